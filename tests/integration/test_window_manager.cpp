// Windows under a real window manager: the frame kvt and its text windows kvtw on an X
// server of the test's own (Xvfb, 1024 x 768) with openbox, which frames each window some
// time after it is shown. The host's place (102), show (101) and size (103) commands give
// the same whole window, frame included, whatever their order and the window manager's
// timing: its top left corner at the host's point, its size the asked one. A text window
// and a form window (kvgp2) are each transient for the frame's window (the window manager
// keeps them above the frame); a Tab typed into a text window goes to the host; minimised
// and restored, a text window comes back where the user moved it, not where the host last
// placed it; a form window's input field moves with the form's scroll. A window the window
// manager frames late still gets its place. Every wait ends on a sign the window manager,
// the window layer or the picture states (a window's place, map state and WM_STATE, a menu
// window mapped with its item marked, a field on its cell), never on a picture that merely
// stopped changing. Pictures: wm_order_<order>.png, wm_framed_late.png,
// wm_owned_above_frame.png, wm_text_keys.png, wm_restored_where_moved.png,
// wm_field_scrolled.png, wm_host_minimise_*.png, ... (the X screen).
#include "form_window_fixture.h"
#include "support/x_display.h"

#include "plat/win/win.h"
#include "support/bounds.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace textwin_it;

namespace {

// The frame with kvtw as its text-window program and kvgp2 as its form-window program.
class WindowManagerTest : public form_it::FormWindowTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_wm")); }
    void TearDown() override {
        // The programs first, while their X server runs; then the server.
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        x_.stop_after_children();
        FormWindowTest::TearDown();
    }
    // A new form window and its drawing window.
    void open_form_and_drawing(int* wno, win::HWND* main, win::HWND* draw) {
        *main = open_form(wno);
        ASSERT_NE(*main, 0u) << "no form window";
        *draw = drawing_window_of(*wno, *main);
        ASSERT_NE(*draw, 0u);
    }
    // The programs this test starts use the test's X server.
    void use_x() {
        ASSERT_TRUE(x_.has_server()) << "no Xvfb";
        ASSERT_TRUE(x_.has_window_manager()) << "no openbox";
        xdisplay::use_display(x_, env_);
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
    // On the test's X server, the frame connected to the test host; host window 5: a text
    // window (the frame's window 1); host window 6: a form window (window 2), neither shown yet.
    void open_text_and_form(win::HWND* text, win::HWND* form) {
        ASSERT_NO_FATAL_FAILURE(use_x());
        ASSERT_NO_FATAL_FAILURE(connect());
        *text = open_text_window();
        ASSERT_NE(*text, 0u);
        ASSERT_TRUE(host_.send_block(6, 'N', "1"));
        auto n = host_.expect(frame(6, 'N'), qel_test::kReadyMs);
        ASSERT_TRUE(n) << "no 'N' answer";
        ASSERT_EQ(n->text(), "02");
        *form = find_main_window(qel_test::kReadyMs, "Z0002 :");
        ASSERT_NE(*form, 0u) << "no form window";
    }
    // The frame's window (within kReadyMs; 0 when none came).
    win::HWND frame_hwnd() {
        win::HWND found = 0;
        qel_test::within(qel_test::kReadyMs, [&] {
            for (win::HWND h : runtime_windows())
                if (win::window_process(h) == kvt_->pid() && win::get_parent(h) == 0 && win::is_window_visible(h)) found = h;
            return found != 0;
        });
        return found;
    }
    xdisplay::XDisplay x_{1024, 768, true};
};

using qel_test::within;
using xdisplay::rect_of;
using xdisplay::text_of;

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

// Each window the frame starts for the host, a text window (kvtw) and a form window (kvgp2),
// names the frame's window as its owner (WM_TRANSIENT_FOR) once the host has shown it, and
// the window manager keeps it above the frame: the frame activated as from its task bar
// entry comes up under it. The owner stays named when the host then keeps the window on
// top of all others (the text window's 124 command; a form of file number 0 in the form
// window), for which the toolkit makes the window a new X window at its next show.
TEST_F(WindowManagerTest, TextAndFormWindowsStayAboveTheirFrame) {
    win::HWND text = 0, form = 0;
    ASSERT_NO_FATAL_FAILURE(open_text_and_form(&text, &form));
    xdisplay::XClient xc(x_.name());
    ASSERT_TRUE(xc.ok());

    std::vector<xcb_window_t> frames;
    ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return !(frames = xc.windows_of(kvt_->pid())).empty(); }))
        << "the frame's window is not on the screen";
    ASSERT_EQ(frames.size(), 1u);
    const xcb_window_t frame_window = frames[0];

    const struct {
        const char* name;
        int wno;            // the frame's number of the window
        win::HWND h;
        std::string title;  // the start of its title
        std::string show;   // host data that shows it
        std::string on_top; // host data that keeps it above all other windows
    } owned[] = {
        {"text window", 1, text, "Z0001", "\x1b[102;40;40W\x1b[101;0;1W", "\x1b[124W"},
        {"form window", 2, form, "Z0002", "\x1b[102;300;200W\x1b[101;0;1W", "\x1b?HFN0;JOB$A\r\x1b?HI\r"},
    };
    for (const auto& o : owned) {
        SCOPED_TRACE(o.name);
        const pid_t pid = win::window_process(o.h);
        ASSERT_GT(pid, 0);
        // The window's X window on the screen once `ready` holds for it.
        auto on_screen = [&](auto ready) {
            xcb_window_t shown = 0;
            EXPECT_TRUE(within(qel_test::kReadyMs, [&] {
                shown = 0;
                for (xcb_window_t w : xc.windows_of(pid))
                    if (xc.text(w, "_NET_WM_NAME").rfind(o.title, 0) == 0 && ready(w)) shown = w;
                return shown != 0;
            })) << "not on the screen";
            return shown;
        };
        // It names the frame's window as its owner.
        auto expect_owner = [&](xcb_window_t shown, const char* when) {
            std::vector<uint32_t> owner;
            EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return !(owner = xc.cards(shown, "WM_TRANSIENT_FOR")).empty(); }))
                << "names no owner " << when;
            EXPECT_EQ(owner, std::vector<uint32_t>{frame_window}) << "names another owner " << when;
        };

        if (o.wno == 2) ASSERT_NO_FATAL_FAILURE(send_and_sync(o.wno, o.h, o.show));
        else ASSERT_NO_FATAL_FAILURE(send_screen(o.show));
        const xcb_window_t shown = on_screen([](xcb_window_t) { return true; });
        ASSERT_NE(shown, 0u);
        expect_owner(shown, "once shown");
        // The host's show activates it (its own request, which may reach the window
        // manager after the window is on the screen): activated before the frame is.
        ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return xc.focus() == shown; })) << "the show did not activate it";
        // The window manager raises the frame it activates, and the frame's own windows
        // above it. The sign of the activation is the focus coming to the frame as the X
        // server reports it: the window's own activation that the host's show asked for
        // may reach the window manager only now (the toolkit sends it once the window is
        // mapped, late on a busy machine) and take the focus back, as its owner's window
        // it may; it is raised then, above the frame all the same.
        xc.watch_focus(frame_window);
        xc.watch_focus(shown);
        xc.activate(frame_window);
        std::string seen;
        auto note_changes = [&] {
            bool frame_in = false;
            for (const auto& f : xc.focus_changes()) {
                seen += std::string(f.in ? " in " : " out ") + (f.window == frame_window ? "frame" : "window") + "/" +
                        std::to_string(f.detail);
                frame_in = frame_in || (f.in && f.window == frame_window && f.detail != XCB_NOTIFY_DETAIL_POINTER);
            }
            return frame_in;
        };
        const bool frame_focused = within(qel_test::kReadyMs, note_changes);
        ASSERT_TRUE(frame_focused) << "the frame was not activated: the focus is on " << xc.describe(xc.focus())
                                   << "; changes seen:" << seen;
        EXPECT_GT(xc.stack_place(shown), xc.stack_place(frame_window)) << "the frame came up over it";

        if (o.wno == 2) ASSERT_NO_FATAL_FAILURE(send_and_sync(o.wno, o.h, o.on_top));
        else ASSERT_NO_FATAL_FAILURE(send_screen(o.on_top));
        const xcb_window_t above =
            on_screen([&](xcb_window_t w) { return xc.has_atom(w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"); });
        ASSERT_NE(above, 0u) << "not kept on top";
        expect_owner(above, "when kept on top");
        note_changes();
        std::fprintf(stderr, "%s: focus changes from the frame's activation on:%s\n", o.name, seen.c_str());
    }
    EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / "wm_owned_above_frame.png"));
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

// Tab is the host's key in a text window, as any other.
TEST_F(WindowManagerTest, TextWindowTypesTabToTheHost) {
    const xdisplay::XDisplay& x = x_;
    xdisplay::XClient xc(x.name());
    uint32_t text_window = 0;
    const win::HWND h = shown_text_window(xc, &text_window);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(xc.key(0xff09));
    ASSERT_NO_FATAL_FAILURE(expect_keys({"09"}, "Tab"));
    ASSERT_TRUE(xc.type("a"));
    ASSERT_NO_FATAL_FAILURE(expect_keys({"61"}, "a"));
    EXPECT_TRUE(x.save_png(qel_test::artifacts_dir() / "wm_text_keys.png"));
}

// Whether a client window is on the screen as the window manager holds it: its X window
// mapped, in the normal state (WM_STATE), not marked hidden.
bool shown_by_wm(xdisplay::XClient& xc, xcb_window_t w) {
    return xc.viewable(w) && xc.wm_state(w) == 1 && !xc.has_atom(w, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
}

// Waits (at most kReadyMs) until a top-level window stands at `want` as the window manager
// and the window layer both tell it: the window shown by the window manager
// (shown_by_wm), the frame the window manager put around it at `want` (as its last
// ConfigureNotify left it) and the window layer's whole rectangle the same. "" once that
// holds, else what was seen last. `seen` (when given) gets each place the frame stood at
// while the window was shown at its whole size, in the order seen (the window manager's
// frame passes through smaller sizes as it draws a window coming up from its icon).
std::string wait_shown_at(xdisplay::XClient& xc, xcb_window_t xw, win::HWND h, const QRect& want,
                          std::vector<QRect>* seen = nullptr) {
    std::string last;
    const bool there = within(qel_test::kReadyMs, [&] {
        const bool shown = shown_by_wm(xc, xw);
        const QRect outer = xc.outer_geometry(xw), layer = rect_of(h);
        if (shown && seen && outer.size() == want.size() && (seen->empty() || seen->back() != outer))
            seen->push_back(outer);
        last = std::string(shown ? "shown" : "not shown by the window manager") + ", its frame " + text_of(outer) +
               ", the window layer's rectangle " + text_of(layer);
        return shown && outer == want && layer == want;
    });
    return there ? "" : last;
}

// Moved by the user and then minimised and restored, a text window comes back where the
// user left it, not where the host last placed it; it stands nowhere else on its way back.
// Each step waits for the window manager's word: the frame's place, the window's state.
// Picture: wm_restored_where_moved.png.
TEST_F(WindowManagerTest, RestoredTextWindowComesBackWhereTheUserMovedIt) {
    const xdisplay::XDisplay& x = x_;
    xdisplay::XClient xc(x.name());
    uint32_t text_window = 0;
    const win::HWND h = shown_text_window(xc, &text_window);
    ASSERT_NE(h, 0u);
    // Framed where the host placed it: the window layer's placement is over.
    const QRect placed(40, 40, 500, 300);
    const std::string at_placed = wait_shown_at(xc, text_window, h, placed);
    ASSERT_EQ(at_placed, "") << "never framed at the host's place " << text_of(placed);

    // The user moves it (the window manager moves its frame).
    const QRect moved = placed.translated(260, 160);
    xc.move_frame(text_window, moved.x(), moved.y());
    const std::string at_moved = wait_shown_at(xc, text_window, h, moved);
    ASSERT_EQ(at_moved, "") << "the user's move to " << text_of(moved) << " never took";
    // Minimised by its title bar's button (the window manager iconifies it, with the frame
    // it is transient for): iconic as the window layer and the window manager hold it.
    xc.iconify(text_window);
    ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return win::is_iconic(h) && xc.wm_state(text_window) == 3; }))
        << "not minimised: iconic " << win::is_iconic(h) << ", the window manager's state " << xc.wm_state(text_window);
    // Restored, as from its task bar entry: where the user left it, and nowhere else meanwhile.
    win::show_window(h, win::SW_RESTORE);
    std::vector<QRect> seen;
    const std::string back = wait_shown_at(xc, text_window, h, moved, &seen);
    EXPECT_EQ(back, "") << "not back where the user moved it, " << text_of(moved);
    for (const QRect& r : seen) EXPECT_EQ(r, moved) << "on its way back it stood at " << text_of(r);
    EXPECT_FALSE(win::is_iconic(h));
    EXPECT_TRUE(x.save_png(qel_test::artifacts_dir() / "wm_restored_where_moved.png"));
}

// The box of the screen's pixels of colour `rgb` inside `area` (empty when there are none).
QRect box_of_colour(const QImage& screen, QRgb rgb, const QRect& area) {
    QRect box;
    const QRect in = area.intersected(screen.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            if ((screen.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF)) box |= QRect(x, y, 1, 1);
    return box;
}

// An input field of the style that keeps the field in a window of its own (NU1) moves
// with its form when the form scrolls by the scroll bars' thumbs: the drawing window's
// scroll takes its child windows along. That window is a child widget
// of the toolkit, drawn into the form window's X window, with no X window of its own: the
// test finds the field on the X screen by the colour the host gives fields (palette 20,
// magenta here), in the picture of the screen. Picture: wm_field_scrolled.png.
TEST_F(WindowManagerTest, FormFieldScrollsWithItsForm) {
    ASSERT_NO_FATAL_FAILURE(use_x());
    ASSERT_NO_FATAL_FAILURE(connect());
    int wno = 0;
    win::HWND main = 0, draw = 0;
    ASSERT_NO_FATAL_FAILURE(open_form_and_drawing(&wno, &main, &draw));
    // A form larger than the window at the start ratio, at its top left corner (the thumbs
    // to 0), then a field in view.
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main,
                                          "\x1b[102;0;0W\x1b[101;0;1W\x1b[103;2400;1800;700;500W\x1b?HPL20;255;0;255\r"
                                          "\x1b?HNU1\r\x1b?HI\r\x1b?HGL1;20;70;2380;70;FFFF\r\x1b?HD\r"));
    for (win::UINT msg : {win::WM_HSCROLL, win::WM_VSCROLL}) {
        win::send_message(draw, msg, win::MAKEWPARAM(5 /* SB_THUMBTRACK */, 0), 0);
        win::send_message(draw, msg, 8 /* SB_ENDSCROLL */, 0);
    }
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, "\x1b?HNW600;300;180;26;0;160;12345\r"));
    const QRgb magenta = qRgb(255, 0, 255);
    // The drawing window's client area on the screen.
    win::RECT c{};
    ASSERT_TRUE(win::get_client_rect(draw, &c));
    win::POINT o{0, 0};
    ASSERT_TRUE(win::client_to_screen(draw, &o));
    const QRect area(o.x, o.y, c.right, c.bottom);
    QRect field;
    ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return !(field = box_of_colour(x_.screen(), magenta, area)).isEmpty(); }))
        << "no field on the screen in " << text_of(area);
    std::fprintf(stderr, "field %s in the drawing window's %s\n", text_of(field).c_str(), text_of(area).c_str());

    // The thumbs 120 pixels across, then 80 down: the field moves by what the form moved.
    const struct {
        win::UINT msg;
        int pos;
    } steps[] = {{win::WM_HSCROLL, 120}, {win::WM_VSCROLL, 80}};
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.msg == win::WM_HSCROLL ? "across to " : "down to ") + std::to_string(s.pos));
        const QRect want = s.msg == win::WM_HSCROLL ? field.translated(-s.pos, 0) : field.translated(0, -s.pos);
        win::send_message(draw, s.msg, win::MAKEWPARAM(5 /* SB_THUMBTRACK */, s.pos), 0);
        win::send_message(draw, s.msg, 8 /* SB_ENDSCROLL */, 0);
        EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return (field = box_of_colour(x_.screen(), magenta, area)) == want; }))
            << "the field is at " << text_of(field) << ", not at " << text_of(want) << " where the form took it";
    }
    EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / "wm_field_scrolled.png"));
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}


// The mark of a menu's marked item on the screen: a band across the menu filled with one
// colour that is not the menu's own (its most common), the largest such; empty when no item
// is marked. The mark's colour is the style's, whatever it is: an item's text, a separator
// or the menu's border is no band (too thin, or not filled).
QRect marked_item(const QImage& screen, const QRect& menu) {
    const QRect in = menu.intersected(screen.rect());
    std::map<QRgb, long> count;
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x) ++count[screen.pixel(x, y) & 0xFFFFFF];
    if (count.empty()) return {};
    const QRgb own = std::max_element(count.begin(), count.end(), [](const auto& l, const auto& r) {
                         return l.second < r.second;
                     })->first;
    QRect mark;
    for (const auto& [rgb, n] : count) {
        if (rgb == own) continue;
        const QRect box = box_of_colour(screen, rgb, in);
        const long size = long(box.width()) * box.height();
        if (box.width() * 10 >= in.width() * 7 && box.height() >= 8 && n * 10 >= size * 7 && size > long(mark.width()) * mark.height())
            mark = box;
    }
    return mark;
}

// The frame's menu bar by the keyboard, pressed as a person presses the keys: Alt+H opens
// the help menu (its first item, the version, marked), F10 the bar's first menu, from which
// Right goes along the bar to the help menu; Return chooses the version, whose box
// (answered by the script) is the proof. Each key is followed by the sign of what it does,
// as X tells it, before the next key is pressed: the menu it opens (a new menu window of
// the frame mapped, further along the bar than the one before, or beside its holder for a
// submenu; the others unmapped unless they hold the submenu) with its first item that can
// be chosen marked. A key that does nothing fails its step. Pictures:
// wm_menu_<case>_<step>.png (the screen the sign was seen on).
class FrameMenuKeys : public WindowManagerTest {
protected:
    // What a key opens.
    enum class Opens {
        menu,     // a menu where none was open
        next,     // the next menu along the bar, in place of the open one(s)
        submenu,  // the submenu of the marked item, beside the menu that holds it
        box,      // (Return) the chosen item's box
    };
    struct Step {
        const char* name;
        uint32_t keysym;
        bool alt;
        Opens opens;
        int row;  // the item marked in the menu opened: its first that can be chosen (0: the top)
    };
    void choose_version_by(const char* name, std::vector<Step> steps) {
        tree_.write("ui.txt", "IDOK\n");
        ASSERT_NO_FATAL_FAILURE(use_x());
        ASSERT_NO_FATAL_FAILURE(connect());
        xdisplay::XClient xc(x_.name());
        ASSERT_TRUE(xc.ok());
        // Once connected the frame hides and shows its window again and brings its menus
        // up to date for the link; its title then says it is connected. A key pressed
        // before that goes to a window about to be hidden (the menu it opens closes with
        // it): the keys wait for the title, then for the focus the window gets back.
        std::string title;
        ASSERT_TRUE(within(qel_test::kReadyMs, [&] {
            for (xcb_window_t w : xc.windows_of(kvt_->pid()))
                if ((title = xc.text(w, "_NET_WM_NAME")).find("接続中") != std::string::npos) return true;
            return false;
        })) << "the frame's title never said it is connected: \"" << title << "\"";
        ASSERT_NE(xc.wait_focus(kvt_->pid(), ""), 0u) << "the frame never had the focus";
        std::vector<xcb_window_t> open = xc.menus_of(kvt_->pid());
        ASSERT_TRUE(open.empty()) << open.size() << " menus open before the first key";
        int along = -1;  // the left edge of the last menu opened from the bar
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            ASSERT_TRUE(s.alt ? xc.alt_key(s.keysym) : xc.key(s.keysym));
            if (s.opens == Opens::box) break;
            const std::vector<xcb_window_t> before = open;
            const QRect holder = before.empty() ? QRect() : xc.geometry(before.back());
            std::string seen;
            QImage shown;
            QRect got;
            // The sign of the step on the screen in `shown`, the menu in `got`.
            auto signed_ = [&] {
                open = xc.menus_of(kvt_->pid());
                shown = x_.screen();
                const size_t want = s.opens == Opens::submenu ? before.size() + 1 : 1;
                std::vector<xcb_window_t> fresh;
                for (xcb_window_t w : open)
                    if (std::find(before.begin(), before.end(), w) == before.end()) fresh.push_back(w);
                seen = std::to_string(open.size()) + " menus open, " + std::to_string(fresh.size()) + " new";
                for (xcb_window_t w : open) seen += ", one at " + text_of(xc.geometry(w));
                if (open.size() != want || fresh.size() != 1 || fresh[0] != open.back()) return false;
                if (s.opens == Opens::submenu && !std::equal(before.begin(), before.end(), open.begin())) return false;
                got = xc.geometry(fresh[0]);
                seen += "; the new one at " + text_of(got);
                if (got.isEmpty()) return false;
                if (s.opens == Opens::submenu ? got.left() <= holder.left() : got.left() <= along) return false;
                const QRect mark = marked_item(shown, got);
                const int row = mark.isEmpty() ? -1 : (mark.top() - got.top()) / mark.height();
                seen += mark.isEmpty() ? ", no item marked"
                                       : ", the item at " + text_of(mark) + " marked (row " + std::to_string(row) + ")";
                return row == s.row;
            };
            const bool opened = within(qel_test::kReadyMs, signed_);
            EXPECT_TRUE(shown.save(QString::fromStdString(
                (qel_test::artifacts_dir() / (std::string("wm_menu_") + name + "_" + s.name + ".png")).string())));
            ASSERT_TRUE(opened) << s.name << " did not open its menu with row " << s.row << " marked: " << seen
                                << "; along the bar from " << along << "; the focus is on " << xc.describe(xc.focus())
                                << "; the frame is process " << kvt_->pid() << " on " << x_.name();
            if (s.opens != Opens::submenu) along = got.left();
        }
        const std::string want = "box|ヴォルテンズ端末|V-";
        EXPECT_TRUE(within(qel_test::kReadyMs, [&] {
            const auto log = qel_test::read_file(tree_.root() / "ui.log");
            return log && log->find(want) != std::string::npos;
        })) << "the version was not chosen; UI log:\n"
            << qel_test::read_file(tree_.root() / "ui.log").value_or("");
    }
};

TEST_F(FrameMenuKeys, AltHOpensTheHelpMenu) {
    choose_version_by("alt_h", {{"alt_h", 'h', true, Opens::menu, 0}, {"return", 0xff0d, false, Opens::box, 0}});
}

TEST_F(FrameMenuKeys, F10OpensTheBarsFirstMenu) {
    // The file menu first (its first item, 接続, cannot be chosen while connected); Right
    // goes along the bar: the host menu, the options menu, there into the submenu of its
    // first item (as on Windows), then the printer menu and the help menu, the last of five.
    choose_version_by("f10", {{"f10", 0xffc7 /* F10 */, false, Opens::menu, 1},
                              {"right1", 0xff53 /* Right */, false, Opens::next, 0},
                              {"right2", 0xff53, false, Opens::next, 0},
                              {"right3", 0xff53, false, Opens::submenu, 0},
                              {"right4", 0xff53, false, Opens::next, 0},
                              {"right5", 0xff53, false, Opens::next, 0},
                              {"return", 0xff0d, false, Opens::box, 0}});
}

// Whether the colour dialog is drawn in its window's area of the screen: the basic colours
// and the spectrum make far more colours than an empty or half-drawn window has.
bool colour_dialog_drawn(const QImage& screen, const QRect& area) {
    std::set<QRgb> colours;
    const QRect in = area.intersected(screen.rect());
    for (int y = in.top(); y <= in.bottom() && colours.size() < 1000; ++y)
        for (int x = in.left(); x <= in.right(); ++x) colours.insert(screen.pixel(x, y) & 0xFFFFFF);
    return colours.size() >= 1000;
}

// The frame's colour dialog speaks the suite's language: its caption on the X screen is
// Japanese (the window manager's title), Escape cancels it. Picture: wm_colour_dialog.png
// (once the dialog is drawn).
TEST_F(WindowManagerTest, ColourDialogHasAJapaneseCaption) {
    ASSERT_NO_FATAL_FAILURE(use_x());
    ASSERT_NO_FATAL_FAILURE(connect());
    xdisplay::XClient xc(x_.name());
    ASSERT_TRUE(xc.ok());
    const win::HWND frame_window = frame_hwnd();
    ASSERT_NE(frame_window, 0u) << "no frame window";
    // オプション > 画面色変更指定 > 画面ベース表示色 > サーバー接続前.
    ASSERT_TRUE(win::post_message(frame_window, win::WM_COMMAND, 1700, 0));
    const xcb_window_t dialog = xc.wait_focus(kvt_->pid(), "色の設定");
    ASSERT_NE(dialog, 0u) << "no colour dialog titled 色の設定 on the screen";
    QImage shown;
    ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return colour_dialog_drawn(shown = x_.screen(), xc.geometry(dialog)); }))
        << "the colour dialog " << text_of(xc.geometry(dialog)) << " was never drawn";
    EXPECT_TRUE(shown.save(QString::fromStdString((qel_test::artifacts_dir() / "wm_colour_dialog.png").string())));
    ASSERT_TRUE(xc.key(0xff1b));
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] {
        const auto log = qel_test::read_file(tree_.root() / "ui.log");
        return log && log->find("|IDCANCEL") != std::string::npos && log->find("dialog|") != std::string::npos;
    })) << "Escape did not cancel the dialog; UI log:\n"
        << qel_test::read_file(tree_.root() / "ui.log").value_or("");
}

// A form window's input field in a window of its own (NU1) stays on its cell, a box of the
// form's drawing, when the form window is iconified and restored by the window manager, as
// by its title bar's button and its task bar entry, again and again (and so when the
// window is sized in between). Pictures: wm_field_on_cell_<n>.png.
TEST_F(WindowManagerTest, FormFieldStaysOnItsCellThroughIconifyAndRestore) {
    ASSERT_NO_FATAL_FAILURE(use_x());
    ASSERT_NO_FATAL_FAILURE(connect());
    xdisplay::XClient xc(x_.name());
    ASSERT_TRUE(xc.ok());
    int wno = 0;
    win::HWND main = 0, draw = 0;
    ASSERT_NO_FATAL_FAILURE(open_form_and_drawing(&wno, &main, &draw));
    // A form wider than the window and lower (no vertical scroll bar while the window is
    // shown: iconified, the window has no room and the bar comes, restored it goes, and
    // each time the window is sized again inside the scroll), a green cell (a filled box)
    // near its right end and the field on it, the form scrolled to them.
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main,
                                          "\x1b[102;0;0W\x1b[101;0;1W\x1b[103;2400;600;700;500W\x1b?HPL20;255;0;255\r"
                                          "\x1b?HPL5;0;255;0\r\x1b?HNU1\r\x1b?HI\r\x1b?HGF5;2120;280;2380;340;5\r\x1b?HD\r"));
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, "\x1b?HNW2160;300;180;26;0;160;12345\r"));
    const QRgb magenta = qRgb(255, 0, 255), green = qRgb(0, 255, 0);
    const pid_t pid = win::window_process(main);
    xcb_window_t form_window = 0;
    ASSERT_TRUE(within(qel_test::kReadyMs, [&] {
        const auto shown = xc.windows_of(pid);
        form_window = shown.size() == 1 ? shown[0] : 0;
        return form_window != 0;
    })) << "the form window is not on the screen";
    // The window manager takes a window's iconify request once it has framed the window.
    ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return xc.outer_geometry(form_window) != xc.geometry(form_window); }))
        << "the window manager never framed the form window";
    // The field's place on its cell: the field's box against the cell's box, on the screen.
    auto field_on_cell = [&](QRect* field, QRect* cell) {
        const QImage screen = x_.screen();
        *field = box_of_colour(screen, magenta, screen.rect());
        *cell = box_of_colour(screen, green, screen.rect());
        // Bottom right corners: the form may scroll so that the view's edge cuts both at
        // the top or left.
        return field->isEmpty() || cell->isEmpty() ? QPoint(-9999, -9999) : field->bottomRight() - cell->bottomRight();
    };
    QRect field, cell;
    QPoint at;
    ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return (at = field_on_cell(&field, &cell)) != QPoint(-9999, -9999); }))
        << "no field or no cell on the screen";
    std::fprintf(stderr, "field %s on the cell %s\n", text_of(field).c_str(), text_of(cell).c_str());
    EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / "wm_field_on_cell_0.png"));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("iconified and restored " + std::to_string(round) + " times");
        xc.iconify(form_window);
        ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return win::is_iconic(main); })) << "not iconified";
        xc.activate(form_window);
        // Restored as the window sees it and as the window manager does (the window and its
        // frame mapped again, no longer marked hidden): a request to iconify it again that
        // came before the window manager had finished would be lost.
        ASSERT_TRUE(within(qel_test::kReadyMs, [&] {
            const auto shown = xc.windows_of(pid);
            return !win::is_iconic(main) && win::is_window_visible(main) &&
                   std::find(shown.begin(), shown.end(), form_window) != shown.end() &&
                   !xc.has_atom(form_window, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
        })) << "not restored";
        QPoint now;
        EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return (now = field_on_cell(&field, &cell)) == at; }))
            << "the field " << text_of(field) << " stands " << now.x() - at.x() << "," << now.y() - at.y()
            << " off its place on the cell " << text_of(cell);
        EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / ("wm_field_on_cell_" + std::to_string(round) + ".png")));
    }
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

// A window the user minimises stays down, however soon after bringing it up: the frame with
// a text window and a form window (each kept above the frame, which the window manager
// iconifies and restores with its windows), each of the two brought up from the task bar
// and minimised 0.2 s later, 20 rounds. After each minimise, once the frame has taken its
// own minimise and the form window the data sent before, the whole family stays iconic on
// the screen for as long as anything the minimise set off could take to bring it back
// (three times what the minimise took, plus 2 s). Pictures: wm_family_up_<window>.png
// (the last round's restore), wm_family_down_<window>.png.
TEST_F(WindowManagerTest, MinimisedWindowStaysDown) {
    win::HWND text = 0, form = 0;
    ASSERT_NO_FATAL_FAILURE(open_text_and_form(&text, &form));
    xdisplay::XClient xc(x_.name());
    ASSERT_TRUE(xc.ok());
    ASSERT_NO_FATAL_FAILURE(send_screen("\x1b[102;40;40W\x1b[103;500;300;500;300;0W\x1b[101;0;1W"));
    ASSERT_NO_FATAL_FAILURE(send_and_sync(2, form, "\x1b[102;400;300W\x1b[101;0;1W"));
    const win::HWND frame_window = frame_hwnd();
    ASSERT_NE(frame_window, 0u);

    // The X window of each, once the window manager has framed it.
    auto x_window_of = [&](pid_t pid) {
        xcb_window_t found = 0;
        EXPECT_TRUE(within(qel_test::kReadyMs, [&] {
            const auto shown = xc.windows_of(pid);
            found = shown.size() == 1 && xc.outer_geometry(shown[0]) != xc.geometry(shown[0]) ? shown[0] : 0;
            return found != 0;
        })) << "process " << pid << " shows no framed window";
        return found;
    };
    const xcb_window_t xframe = x_window_of(kvt_->pid());
    const xcb_window_t xtext = x_window_of(win::window_process(text));
    const xcb_window_t xform = x_window_of(win::window_process(form));
    ASSERT_TRUE(xframe && xtext && xform);
    const struct {
        const char* name;
        xcb_window_t w;
    } family[] = {{"frame", xframe}, {"text window", xtext}, {"form window", xform}};
    auto down = [&](xcb_window_t w) { return xc.has_atom(w, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"); };
    // The window of the family that is not iconic on the screen ("" when all are).
    auto one_up = [&]() -> std::string {
        for (const auto& f : family)
            if (!down(f.w)) return f.name;
        return "";
    };

    // Each of the family for a failure's message: down or up, and whom it is transient for.
    auto family_state = [&] {
        std::string out;
        for (const auto& f : family)
            out += std::string(f.name) + (down(f.w) ? " down" : " up") + ", transient for " + xc.describe_owner(f.w) + "; ";
        return out;
    };
    const struct {
        const char* name;
        xcb_window_t w;
    } users[] = {{"text", xtext}, {"form", xform}};
    for (const auto& u : users) {
        for (int round = 1; round <= 20; ++round) {
            SCOPED_TRACE(std::string(u.name) + " window, round " + std::to_string(round));
            xc.activate(u.w);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (round == 20) {
                EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / ("wm_family_up_" + std::string(u.name) + ".png")));
            }
            // Whom the window was transient for as the user minimised it (the window manager
            // takes the frame down with it only when it is the frame's).
            const std::string owner = xc.describe_owner(u.w);
            const auto asked = std::chrono::steady_clock::now();
            xc.iconify(u.w);
            ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return win::is_iconic(frame_window) && one_up().empty(); }))
                << "the " << one_up() << " was not iconified with the window the user minimised, or came back at once; "
                << "the " << u.name << " window was transient for " << owner << " then; now: " << family_state();
            ASSERT_NO_FATAL_FAILURE(send_and_sync(2, form, ""));
            // What the minimise set off in the frame and its windows reaches the window
            // manager through the processes the minimise itself went through (window
            // manager, frame, form window and back): a window it brings back is back within
            // what the minimise cost here, times the suite's allowance.
            const qel_test::ControlBound back{std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - asked)};
            const auto end = asked + back.bound();
            std::string up;
            while (up.empty() && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                up = one_up();
            }
            ASSERT_EQ(up, "") << "came back after the user minimised the " << u.name << " window (watched for "
                              << back.bound().count() << " ms, the minimise took " << back.control.count() << " ms)";
        }
        EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / ("wm_family_down_" + std::string(u.name) + ".png")));
    }
}

// The frame with its text windows of menu kind 1, which take the host's window command 101
// with 0 as a minimise (and with 1 as a restore).
class HostMinimiseTest : public WindowManagerTest {
protected:
    std::string extra_settings() const override { return WindowManagerTest::extra_settings() + "$m_kind = 1\r\n"; }
};

// A text window the host minimises (its window command 101 with 0, as a user's host sends
// it) stays down, however busy the machine: the window manager takes the window down with
// the frame it is transient for, and nothing the minimise sets off (the frame bringing up
// the next window of its own) brings the family back. 20 rounds, each restored as from
// the task bar first; each minimise waits for the window layer's iconic state and the
// window manager's (WM_STATE iconic, the window unmapped) and then watches the text window
// and the frame stay so for as long as anything the minimise set off could take to bring
// them back (three times what the minimise took, plus 2 s). Pictures:
// wm_host_minimise_up.png (the last round's restore), wm_host_minimise_down.png.
TEST_F(HostMinimiseTest, HostsMinimiseKeepsTheTextWindowDown) {
    xdisplay::XClient xc(x_.name());
    uint32_t xtext = 0;
    const win::HWND h = shown_text_window(xc, &xtext);
    ASSERT_NE(h, 0u);
    const win::HWND frame_window = frame_hwnd();
    ASSERT_NE(frame_window, 0u);
    std::vector<xcb_window_t> frames;
    ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return (frames = xc.windows_of(kvt_->pid())).size() == 1; }))
        << "the frame's window is not on the screen";
    const xcb_window_t xframe = frames[0];
    // The window manager takes a window's iconify request once it has framed the window.
    ASSERT_EQ(wait_shown_at(xc, xtext, h, QRect(40, 40, 500, 300)), "") << "never framed at the host's place";

    // What the window layer and the window manager say of the text window and the frame.
    auto states = [&] {
        return "text window: iconic " + std::to_string(win::is_iconic(h)) + ", WM_STATE " +
               std::to_string(xc.wm_state(xtext)) + ", viewable " + std::to_string(xc.viewable(xtext)) +
               "; frame: WM_STATE " + std::to_string(xc.wm_state(xframe)) + ", viewable " +
               std::to_string(xc.viewable(xframe));
    };
    auto down = [&] {
        return win::is_iconic(h) && xc.wm_state(xtext) == 3 && !xc.viewable(xtext) && xc.wm_state(xframe) == 3;
    };
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 1) {
            // Up again, as from its task bar entry.
            xc.activate(xtext);
            ASSERT_TRUE(within(qel_test::kReadyMs, [&] {
                return shown_by_wm(xc, xtext) && !win::is_iconic(h) && xc.focus() == xtext;
            })) << "not restored: "
                << states();
        }
        if (round == 20) {
            EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / "wm_host_minimise_up.png"));
        }
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(send_screen("\x1b[101;0;0W"));
        ASSERT_TRUE(within(qel_test::kReadyMs, down)) << "the host's minimise did not take: " << states();
        // What the minimise set off (the text window's word to the frame, the frame's next
        // window) reaches the window manager through the processes the minimise itself went
        // through (frame, text window, window manager): a window it brings back is back
        // within what the minimise cost here, times the suite's allowance.
        const qel_test::ControlBound back{
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)};
        const auto end = asked + back.bound();
        bool stayed = true;
        while (stayed && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stayed = down();
        }
        ASSERT_TRUE(stayed) << "came back after the host minimised it (watched for " << back.bound().count()
                            << " ms, the minimise took " << back.control.count() << " ms): " << states();
    }
    EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / "wm_host_minimise_down.png"));
}

// Maximised by the window manager (as by its title bar's button), the frame shows the whole
// of its new client area as it draws it now: every pixel of its window on the screen that
// the text window (its title bar and border included) does not cover is the pixel of the
// frame's own picture of itself (print_window) there, so no part keeps what stood there
// before the size changed. Picture: wm_frame_maximised.png.
TEST_F(WindowManagerTest, MaximisedFrameShowsAllItsClientAreaAsItDrawsIt) {
    xdisplay::XClient xc(x_.name());
    uint32_t text_window = 0;
    const win::HWND h = shown_text_window(xc, &text_window);
    ASSERT_NE(h, 0u);
    std::vector<xcb_window_t> frames;
    ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return !(frames = xc.windows_of(kvt_->pid())).empty(); }));
    ASSERT_EQ(frames.size(), 1u);
    const xcb_window_t frame_window = frames[0];
    const win::HWND frame = frame_hwnd();
    ASSERT_NE(frame, 0u);
    xc.maximize(frame_window);
    ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return win::is_zoomed(frame); })) << "the frame was not maximised";
    QRect area, text;
    QPoint first;
    auto differing = [&] {
        const std::string png = win::print_window(frame);
        QImage drawn;
        if (!drawn.loadFromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG")) return -1;
        const QImage screen = x_.screen();
        area = xc.geometry(frame_window);
        text = xc.outer_geometry(text_window);
        const QRect pointer(xc.pointer() - QPoint(2, 2), QSize(36, 36));  // the screen's cursor
        if (area.size() != drawn.size()) return -1;
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (screen.rect().contains(x, y) && !text.contains(x, y) && !pointer.contains(x, y) &&
                    (screen.pixel(x, y) & 0xFFFFFF) != (drawn.pixel(x - area.left(), y - area.top()) & 0xFFFFFF) && n++ == 0)
                    first = QPoint(x, y);
        return n;
    };
    int n = 0;
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return (n = differing()) == 0; }))
        << n << " pixels of the frame's window " << text_of(area) << " beside the text window " << text_of(text)
        << " are not what the frame draws there, the first at " << first.x() << "," << first.y();
    EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / "wm_frame_maximised.png"));
}

}  // namespace
