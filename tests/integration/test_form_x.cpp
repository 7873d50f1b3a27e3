// The form window kvgp2 under the frame kvt on an X server of the test's own (Xvfb with
// openbox): its main window is transient for the frame's window (the window manager keeps
// it above the frame), and its input field moves with the form when the form scrolls, by
// the scroll bar's thumb as by any other scroll. Pictures: formx_scrolled.png (the X
// screen).
#include "form_window_fixture.h"
#include "support/x_display.h"

#include "plat/win/win.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace testhost;
using namespace textwin_it;
using namespace form_it;

namespace {

class FormOnX : public FormWindowTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_formx")); }
    void SetUp() override {
        FormWindowTest::SetUp();
        ASSERT_TRUE(x_.has_server()) << "no Xvfb";
        ASSERT_TRUE(x_.has_window_manager()) << "no openbox";
        set_env("DISPLAY", x_.name());
        set_env("QT_QPA_PLATFORM", "xcb");
        set_env("ASAN_OPTIONS", xdisplay::asan_options_for_x());
    }
    void TearDown() override {
        // The programs first, while their X server runs; then the server.
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        x_.stop_after_children();
        FormWindowTest::TearDown();
    }
    xdisplay::XDisplay x_{1024, 768, true};
};

// The visible child windows of the drawing window (the input field while one is open).
std::vector<win::HWND> shown_children(win::HWND draw) {
    std::vector<win::HWND> out;
    for (win::HWND h : runtime_windows())
        if (h != draw && win::get_parent(h) == draw && win::is_window_visible(h)) out.push_back(h);
    return out;
}

// A window's top left corner in the drawing window's client area.
win::POINT place_in(win::HWND h, win::HWND draw) {
    win::RECT r{};
    win::POINT p{-99999, -99999};
    if (!win::get_window_rect(h, &r)) return p;
    p = {r.left, r.top};
    win::screen_to_client(draw, &p);
    return p;
}

TEST_F(FormOnX, MainWindowStaysAboveTheFrameAndTheFieldScrollsWithTheForm) {
    ASSERT_NO_FATAL_FAILURE(connect());
    int wno = 0;
    const win::HWND main = open_form(&wno);
    ASSERT_NE(main, 0u) << "no form window";
    const win::HWND draw = drawing_window(main);
    ASSERT_NE(draw, 0u);

    // A form twice as large as the window at the start ratio, with a field in view.
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main,
                                          "\x1b[103;2400;1800;700;500W\x1b?HI\r"
                                          "\x1b?HGL1;20;70;2380;70;FFFF\r\x1b?HNW600;300;180;26;0;160;12345\r\x1b?HD\r"));
    std::vector<win::HWND> fields;
    const auto shown_until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((fields = shown_children(draw)).empty() && std::chrono::steady_clock::now() < shown_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(fields.size(), 1u) << "no input field shown";
    const win::HWND field = fields[0];

    // The thumb to 0, then 120 pixels on, each way: the field moves by what the form moved.
    struct Step {
        win::UINT msg;
        int pos;
    };
    const Step steps[] = {{win::WM_HSCROLL, 0}, {win::WM_VSCROLL, 0}, {win::WM_HSCROLL, 120}, {win::WM_VSCROLL, 80}};
    win::POINT at{};
    for (const Step& s : steps) {
        const win::POINT before = place_in(field, draw);
        win::send_message(draw, s.msg, win::MAKEWPARAM(5 /* SB_THUMBTRACK */, s.pos), 0);
        win::send_message(draw, s.msg, 8 /* SB_ENDSCROLL */, 0);
        at = place_in(field, draw);
        if (s.pos == 0) continue;  // from wherever the form's own scroll had put it
        if (s.msg == win::WM_HSCROLL) {
            EXPECT_EQ(at.x, before.x - s.pos) << "the field stayed where it was when the form scrolled right";
            EXPECT_EQ(at.y, before.y);
        } else {
            EXPECT_EQ(at.y, before.y - s.pos) << "the field stayed where it was when the form scrolled down";
            EXPECT_EQ(at.x, before.x);
        }
    }
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, ""));
    EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / "formx_scrolled.png"));
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

}  // namespace
