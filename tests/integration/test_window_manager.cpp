// Windows under a real window manager: the frame kvt and its text windows kvtw on an X
// server of the test's own (Xvfb, 1024 x 768) with openbox, which frames each window some
// time after it is shown. The host's place (102), show (101) and size (103) commands give
// the same whole window, frame included, whatever their order and the window manager's
// timing: its top left corner at the host's point, its size the asked one. A text window
// is transient for the frame's window (the window manager keeps it above the frame) and a
// Tab typed into it goes to the host; minimised and restored, it comes back where the user
// moved it, not where the host last placed it. A window the window manager frames late still
// gets its place. Pictures: wm_order_<order>.png, wm_framed_late.png, wm_text_keys.png
// (the X screen).
#include "test_textwin_fixture.h"
#include "support/x_display.h"

#include "plat/win/win.h"
#include "support/bounds.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QRect>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace textwin_it;

namespace {

class WindowManagerTest : public TextWinProcessTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_wm")); }
    void TearDown() override {
        // The programs first, while their X server runs; then the server.
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        x_.stop_after_children();
        TextWinProcessTest::TearDown();
    }
    // The programs this test starts use the test's X server.
    void use_x() {
        ASSERT_TRUE(x_.has_server()) << "no Xvfb";
        ASSERT_TRUE(x_.has_window_manager()) << "no openbox";
        set_env("DISPLAY", x_.name());
        set_env("QT_QPA_PLATFORM", "xcb");
        set_env("ASAN_OPTIONS", xdisplay::asan_options_for_x());
    }
    // The frame with a text window shown at 40, 40 (500 x 300), once that has the input
    // focus; its X window in *xwin.
    win::HWND shown_text_window(xdisplay::XClient& xc, uint32_t* xwin) {
        EXPECT_NO_FATAL_FAILURE(use_x());
        EXPECT_NO_FATAL_FAILURE(connect());
        if (HasFatalFailure()) return 0;
        const win::HWND h = open_text_window();
        if (!h) return 0;
        EXPECT_TRUE(host_.send_block(1, 'L', "\x1b[102;40;40W\x1b[103;500;300;500;300;0W\x1b[101;0;1W"));
        EXPECT_TRUE(xc.ok());
        *xwin = xc.wait_focus(win::window_process(h), "");
        EXPECT_NE(*xwin, 0u) << "the text window never had the focus";
        return *xwin ? h : 0;
    }
    xdisplay::XDisplay x_{1024, 768, true};
};

using xdisplay::rect_of;
using xdisplay::text_of;

// The window's rectangle once it has stayed the same for a second (at most 20 s).
QRect settled_rect(win::HWND h) {
    QRect last = rect_of(h);
    int same = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (same < 10 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const QRect now = rect_of(h);
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

// Whether the window manager has framed the window: its whole rectangle is taller than its
// client area (the title bar).
bool framed(win::HWND h) {
    win::RECT c{};
    return win::get_client_rect(h, &c) && c.bottom < rect_of(h).height();
}

// The window's whole rectangle once the window manager has framed it and it is `want`: the
// frame comes whenever the window manager gets to it (late on a busy machine), and the
// window layer places the window again once it has. The last rectangle seen when that
// never happens (at most kReadyMs).
QRect framed_rect(win::HWND h, const QRect& want) {
    QRect last;
    qel_test::within(qel_test::kReadyMs, [&] {
        last = rect_of(h);
        return framed(h) && last == want;
    });
    return last;
}

TEST_F(WindowManagerTest, PlaceShowAndSizeGiveTheSameWholeWindowInEitherOrder) {
    const xdisplay::XDisplay& x = x_;
    ASSERT_NO_FATAL_FAILURE(use_x());
    ASSERT_NO_FATAL_FAILURE(connect());

    // One block each: the window takes all three commands before the window manager has
    // framed it.
    const struct {
        const char* name;
        std::string data;
    } orders[] = {
        {"show_then_size", "\x1b[102;0;0W\x1b[101;0;1W\x1b[103;640;400;640;400;0W"},
        {"size_then_show", "\x1b[102;0;0W\x1b[103;640;400;640;400;0W\x1b[101;0;1W"},
        {"show_first", "\x1b[101;0;1W\x1b[102;0;0W\x1b[103;640;400;640;400;0W"},
    };
    std::vector<QRect> outer;
    int n = 0;
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        ++n;
        ASSERT_TRUE(host_.send_block(4 + n, 'N', "0"));
        auto r = host_.expect(frame(4 + n, 'N'), qel_test::kReadyMs);
        ASSERT_TRUE(r) << "no 'N' answer";
        ASSERT_EQ(r->text(), "0" + std::to_string(n));
        const win::HWND h = find_text_window(qel_test::kReadyMs, "Z000" + std::to_string(n));
        ASSERT_NE(h, 0u) << "no text window";
        ASSERT_TRUE(host_.send_block(n, 'L', order.data));
        ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return win::is_window_visible(h); }));
        // Framed (a title bar above the client area) and placed where the host asked.
        const QRect got = framed_rect(h, QRect(0, 0, 640, 400));
        // The frame's own answer tells the host the same rectangle.
        ASSERT_TRUE(host_.send_block(n, 'Q', ""));
        auto q = host_.expect(frame(n, 'Q'), qel_test::kReadyMs);
        ASSERT_TRUE(q) << "no 'Q' answer";
        std::vector<int> v;
        std::istringstream in(q->text());
        for (std::string item; std::getline(in, item, ',');) v.push_back(std::atoi(item.c_str()));
        ASSERT_EQ(v.size(), 9u) << q->text();
        EXPECT_EQ(QRect(v[1], v[2], v[7], v[8]), got) << "'Q' " << q->text() << " for " << text_of(got);
        // The whole window, frame included, at the host's point and of the asked size;
        // the client area inside it.
        EXPECT_EQ(got.topLeft(), QPoint(0, 0)) << text_of(got);
        EXPECT_EQ(got.size(), QSize(640, 400)) << text_of(got);
        win::RECT c{};
        ASSERT_TRUE(win::get_client_rect(h, &c));
        EXPECT_LT(c.bottom, got.height()) << "no title bar: the window manager did not frame the window";
        std::fprintf(stderr, "%s: whole window %s, client %d x %d\n", order.name, text_of(got).c_str(), c.right, c.bottom);
        outer.push_back(got);
        EXPECT_TRUE(x.save_png(qel_test::artifacts_dir() / (std::string("wm_order_") + order.name + ".png")));
        // Out of the way of the next window.
        ASSERT_TRUE(host_.send_block(n, 'L', "\x1b[100W"));
    }
    for (size_t i = 1; i < outer.size(); ++i)
        EXPECT_EQ(outer[i], outer[0]) << orders[i].name << " " << text_of(outer[i]) << " against " << text_of(outer[0]);
}

// A window manager that frames a window only after the window layer has stopped waiting
// for it (openbox stopped meanwhile, as a busy machine stalls it): the whole window still
// goes where the host asked, once the frame is there.
TEST_F(WindowManagerTest, WindowFramedLateStillGoesWhereTheHostAskedIt) {
    ASSERT_NO_FATAL_FAILURE(use_x());
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(host_.send_block(5, 'N', "0"));
    auto r = host_.expect(frame(5, 'N'), qel_test::kReadyMs);
    ASSERT_TRUE(r) << "no 'N' answer";
    const win::HWND h = find_text_window(qel_test::kReadyMs, "Z0001");
    ASSERT_NE(h, 0u) << "no text window";
    const pid_t wm = x_.window_manager_pid();
    ASSERT_GT(wm, 0);
    ASSERT_EQ(::kill(wm, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{wm};
    ASSERT_TRUE(host_.send_block(1, 'L', "\x1b[102;0;0W\x1b[101;0;1W\x1b[103;640;400;640;400;0W"));
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return win::is_window_visible(h); }));
    // The layer places a shown window again while the window manager frames it, for 3 s
    // (plat/win/widget.cpp, settle_frame); the window manager stays stopped well past that.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_FALSE(framed(h)) << "framed by a stopped window manager";
    ASSERT_EQ(::kill(wm, SIGCONT), 0);
    const QRect got = framed_rect(h, QRect(0, 0, 640, 400));
    EXPECT_TRUE(framed(h)) << "the window manager never framed the window";
    EXPECT_EQ(got, QRect(0, 0, 640, 400)) << text_of(got);
    EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / "wm_framed_late.png"));
}

TEST_F(WindowManagerTest, TextWindowStaysAboveItsFrameAndTypesTabToTheHost) {
    const xdisplay::XDisplay& x = x_;
    xdisplay::XClient xc(x.name());
    uint32_t text_window = 0;
    const win::HWND h = shown_text_window(xc, &text_window);
    ASSERT_NE(h, 0u);

    // Transient for the frame's window, which the frame's process shows.
    std::vector<uint32_t> owner;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((owner = xc.cards(text_window, "WM_TRANSIENT_FOR")).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(owner.size(), 1u) << "the text window names no owner";
    const auto frames = xc.windows_of(kvt_->pid());
    EXPECT_NE(std::find(frames.begin(), frames.end(), owner[0]), frames.end())
        << "WM_TRANSIENT_FOR names " << owner[0] << ", no window of the frame";

    // Tab is the host's key in a text window, as any other.
    ASSERT_TRUE(xc.key(0xff09));
    ASSERT_NO_FATAL_FAILURE(expect_keys({"09"}, "Tab"));
    ASSERT_TRUE(xc.type("a"));
    ASSERT_NO_FATAL_FAILURE(expect_keys({"61"}, "a"));
    EXPECT_TRUE(x.save_png(qel_test::artifacts_dir() / "wm_text_keys.png"));
}

TEST_F(WindowManagerTest, RestoredTextWindowComesBackWhereTheUserMovedIt) {
    const xdisplay::XDisplay& x = x_;
    xdisplay::XClient xc(x.name());
    uint32_t text_window = 0;
    const win::HWND h = shown_text_window(xc, &text_window);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(settled_rect(h).topLeft(), QPoint(40, 40));

    // The user moves it (the window manager moves its frame).
    xc.move_frame(text_window, 300, 200);
    const QRect moved = settled_rect(h);
    ASSERT_EQ(moved.topLeft(), QPoint(300, 200)) << text_of(moved);
    // Minimised and restored, as from its task bar entry: where the user left it.
    win::show_window(h, win::SW_MINIMIZE);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!win::is_iconic(h) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(win::is_iconic(h));
    win::show_window(h, win::SW_RESTORE);
    until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (win::is_iconic(h) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(win::is_iconic(h));
    const QRect back = settled_rect(h);
    EXPECT_EQ(back, moved) << text_of(back) << " against " << text_of(moved);
    EXPECT_TRUE(x.save_png(qel_test::artifacts_dir() / "wm_restored_where_moved.png"));
}

}  // namespace
