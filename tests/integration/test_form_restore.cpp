// A form window (kvgp2 under the frame kvt) on an X server of the test's own (Xvfb,
// 1024 x 768) with openbox: the user scrolls the form, minimises the window as by its
// title bar's button and brings it back as by its task bar entry, three times; each time
// the form comes back as the user left it. Read two ways: a click at one point of the
// drawing window names the same form point to the host before and after (the scroll
// position in form units), and a filled cell of the form stands at the same place on the
// screen. Once with the input field still in view after the user's scroll, once with it
// scrolled out of view. Pictures: form_restore_<case>_<before|after_n>.png (the X screen).
#include "form_window_fixture.h"
#include "support/x_display.h"

#include "plat/win/win.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

namespace win = plat::win;
using qel_test::within;
using testhost::frame;

class FormRestore : public form_it::FormWindowTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(textwin_it::init_window_process("integration_formrestore")); }
    void TearDown() override {
        // The programs first, while their X server runs; then the server.
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        x_.stop_after_children();
        FormWindowTest::TearDown();
    }
    xdisplay::XDisplay x_{1024, 768, true};
};

// The first pixel of colour `rgb` inside `area`, row by row from the top left (the top left
// corner of the cell); (-1, -1) when there is none.
QPoint first_of(const QImage& screen, QRgb rgb, const QRect& area) {
    const QRect in = area.intersected(screen.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            if ((screen.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF)) return QPoint(x, y);
    return QPoint(-1, -1);
}

TEST_F(FormRestore, MinimiseAndRestoreKeepTheFormWhereTheUserScrolledIt) {
    ASSERT_TRUE(x_.has_server()) << "no Xvfb";
    ASSERT_TRUE(x_.has_window_manager()) << "no openbox";
    xdisplay::use_display(x_, env_);
    ASSERT_NO_FATAL_FAILURE(connect());
    xdisplay::XClient xc(x_.name());
    ASSERT_TRUE(xc.ok());
    int wno = 0;
    const win::HWND main = open_form(&wno);
    ASSERT_NE(main, 0u) << "no form window";
    const win::HWND draw = drawing_window_of(wno, main);
    ASSERT_NE(draw, 0u);
    // A form of 2400 x 1800 (1200 x 900 pixels at the start ratio 1/2) in a window of
    // 700 x 500, a green cell (a filled box) at 1000, 700 - 1100, 760 and the input field
    // at 600, 300 (pixels 308, 154 of the form).
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main,
                                          "\x1b[102;40;40W\x1b[101;0;1W\x1b[103;2400;1800;700;500W\x1b?HPL5;0;255;0\r"
                                          "\x1b?HI\r\x1b?HGF5;1000;700;1100;760;5\r\x1b?HD\r"));
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, "\x1b?HNW600;300;180;26;0;160;12345\r"));
    const pid_t pid = win::window_process(main);
    xcb_window_t form_window = 0;
    ASSERT_TRUE(within(qel_test::kReadyMs, [&] {
        const auto shown = xc.windows_of(pid);
        form_window = shown.size() == 1 ? shown[0] : 0;
        return form_window != 0 && xc.outer_geometry(form_window) != xc.geometry(form_window);
    })) << "the form window was never framed on the screen";
    const QRgb green = qRgb(0, 255, 0);

    // The form point a click at the drawing window's pixel (200, 100) names to the host:
    // (200 - 8 + scroll x) x 2, (100 - 4 + scroll y) x 2 at 1/2.
    auto clicked_point = [&]() -> std::string {
        win::send_message(draw, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MAKELPARAM(200, 100));
        win::send_message(draw, win::WM_LBUTTONUP, 0, win::MAKELPARAM(200, 100));
        auto m = host_.expect(frame(-1, 'M'), qel_test::kReadyMs);
        return m ? m->text() : "no click report";
    };
    // Where the cell is on the screen, inside the drawing window's client area.
    auto cell = [&] {
        win::RECT c{};
        win::POINT o{0, 0};
        if (!win::get_client_rect(draw, &c) || !win::client_to_screen(draw, &o)) return QPoint(-1, -1);
        return first_of(x_.screen(), green, QRect(o.x, o.y, c.right, c.bottom));
    };
    // Minimised as the window manager marks it; up again as the window sees it (its
    // process took the restore in) and as the window manager shows it (mapped, unmarked).
    auto hidden = [&] { return xc.has_atom(form_window, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"); };
    auto up = [&] {
        const auto mapped = xc.windows_of(pid);
        const bool on_screen = std::find(mapped.begin(), mapped.end(), form_window) != mapped.end();
        return on_screen && !hidden() && !win::is_iconic(main) && win::is_window_visible(main);
    };
    auto text = [](const QPoint& p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); };

    const struct {
        const char* name;
        int x, y;  // the scroll the user chose, in pixels
    } cases[] = {{"field_in_view", 120, 80}, {"field_out_of_view", 420, 300}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The user drags the thumbs.
        for (auto [msg, pos] : {std::pair{win::WM_HSCROLL, k.x}, std::pair{win::WM_VSCROLL, k.y}}) {
            win::send_message(draw, msg, win::MAKEWPARAM(5 /* SB_THUMBTRACK */, pos), 0);
            win::send_message(draw, msg, 8 /* SB_ENDSCROLL */, 0);
        }
        const std::string want = "0,2," + std::to_string((192 + k.x) * 2) + "," + std::to_string((96 + k.y) * 2) + ",0,1";
        ASSERT_EQ(clicked_point(), want) << "the user's scroll did not take";
        QPoint before;
        ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return (before = cell()).x() >= 0; })) << "no cell on the screen";
        std::fprintf(stderr, "%s: cell at %s\n", k.name, text(before).c_str());
        EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / (std::string("form_restore_") + k.name + "_before.png")));
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE("minimised and restored " + std::to_string(round) + " times");
            xc.iconify(form_window);
            ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return win::is_iconic(main) && hidden(); })) << "not minimised";
            xc.activate(form_window);
            ASSERT_TRUE(within(qel_test::kReadyMs, up)) << "not restored";
            // Everything the window was told before has been taken (the frame's forwarded
            // minimise and restore included).
            ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, ""));
            ASSERT_EQ(clicked_point(), want) << "the form's scroll changed";
            QPoint now;
            EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return (now = cell()) == before; }))
                << "the cell stands at " << text(now) << ", not at " << text(before) << " where the user left it";
            EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() /
                                    (std::string("form_restore_") + k.name + "_after_" + std::to_string(round) + ".png")));
        }
    }
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

}  // namespace
