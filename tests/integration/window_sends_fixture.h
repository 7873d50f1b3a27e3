// The fixture of the tests of a window's sends to a frame that does not answer, on an X
// server of the test's own (Xvfb, 1024 x 768) with openbox: the real frame kvt (stopped and
// continued by the test), a text window kvtw and a form window kvgp2 on the screen, what a
// person does on the X server (pointer moves, keys, a window manager's close, parts of the
// screen covered and uncovered), and how the test tells that a window painted again.
// Each test program derives its fixture from WindowSendsTest and sets up its window
// process (init_window_process) with its own name.
#pragma once

#include "form_window_fixture.h"
#include "support/x_display.h"

#include "frame/link.h"
#include "plat/win/win.h"
#include "support/bounds.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace winsends_it {

using namespace textwin_it;
using qel_test::within;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The colour of the test's covering window (magenta: in neither window's picture).
constexpr uint32_t kCoverPixel = 0xFF00FF;

// What a person does on the X server besides typing (support/x_display.h types): the
// pointer moved (a real motion, as a mouse's), a close asked of the window manager as the
// title bar's close button asks, and a window of the test's own laid over parts of the
// screen and taken away again: what was under it is exposed, and its owner has to paint it
// anew (neither window has a background the server could fill in).
class XActs {
public:
    explicit XActs(const std::string& display) {
        int n = 0;
        c_ = xcb_connect(display.c_str(), &n);
        if (xcb_connection_has_error(c_)) return;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < n && it.rem; ++i) xcb_screen_next(&it);
        if (it.rem) screen_ = it.data;
    }
    ~XActs() { xcb_disconnect(c_); }
    XActs(const XActs&) = delete;
    XActs& operator=(const XActs&) = delete;
    bool ok() const { return screen_ != nullptr; }

    void move_pointer(QPoint p) {
        xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, int16_t(p.x()), int16_t(p.y()));
        sync();
    }
    // _NET_CLOSE_WINDOW from a pager: the window manager asks the client (WM_DELETE_WINDOW)
    // and watches whether it answers (_NET_WM_PING).
    void close(xcb_window_t w) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = atom("_NET_CLOSE_WINDOW");
        ev.data.data32[0] = XCB_CURRENT_TIME;
        ev.data.data32[1] = 2;
        xcb_send_event(c_, 0, screen_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        sync();
    }
    // Covers each rectangle with the cover colour for a moment, then uncovers it; *uncovered:
    // when the uncover reached the X server.
    void cover_and_uncover(const std::vector<QRect>& parts, std::chrono::steady_clock::time_point* uncovered = nullptr) {
        std::vector<xcb_window_t> made;
        for (const QRect& r : parts) {
            const xcb_window_t w = xcb_generate_id(c_);
            const uint32_t values[] = {kCoverPixel, 1};
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, int16_t(r.x()), int16_t(r.y()),
                              uint16_t(r.width()), uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(c_, w);
            made.push_back(w);
        }
        sync();
        std::this_thread::sleep_for(milliseconds(300));
        for (xcb_window_t w : made) xcb_destroy_window(c_, w);
        sync();
        if (uncovered) *uncovered = std::chrono::steady_clock::now();
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(r);
        return a;
    }
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

// The pixels of part r of a screen picture in the cover colour.
inline int cover_pixels(const QImage& screen, const QRect& r) {
    int n = 0;
    const QRect in = r.intersected(screen.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            if ((screen.pixel(x, y) & 0xFFFFFF) == kCoverPixel) ++n;
    return n;
}

// Whether a window's part r is painted as it was before it was covered: no pixel of the
// cover left, and at most a tenth of the pixels other than before (a blinking caret).
inline bool painted_as_before(const QImage& screen, const QImage& before, const QRect& r) {
    if (screen.isNull() || cover_pixels(screen, r) > 0) return false;
    const QImage now = screen.copy(r);
    if (now.size() != before.size()) return false;
    int other = 0;
    for (int y = 0; y < now.height(); ++y)
        for (int x = 0; x < now.width(); ++x)
            if ((now.pixel(x, y) & 0xFFFFFF) != (before.pixel(x, y) & 0xFFFFFF)) ++other;
    return other * 10 <= now.width() * now.height();
}

// Whether a picture holds more than one colour (a window's part that shows something).
inline bool shows_something(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) != (img.pixel(0, 0) & 0xFFFFFF)) return true;
    return false;
}

inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class WindowSendsTest : public form_it::FormWindowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FormWindowTest::SetUp());
        ASSERT_TRUE(x_.has_server()) << "no Xvfb";
        ASSERT_TRUE(x_.has_window_manager()) << "no openbox";
        xdisplay::use_display(x_, env_);
        errors_ = tree_.root() / "programs.err";
    }
    void TearDown() override {
        // The programs first (stopped ones too), while their X server runs; then the server.
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        x_.stop_after_children();
        // What the programs wrote to stderr (their lines about sends given up, and anything
        // a sanitizer reported).
        std::fprintf(stderr, "---- stderr of the frame and its windows\n%s", errors().c_str());
        FormWindowTest::TearDown();
    }
    std::string errors() { return qel_test::read_file(errors_).value_or(""); }

    // The frame (its stderr, and so its windows', into errors_) with a text window (window 1)
    // at 10, 10 showing two lines of text, and a form window (window 2) at 460, 10 with a
    // form, its close key Q; both on the screen, the text window with the keyboard. tx_, fx_:
    // their X windows; tpid_, fpid_: their processes; parts_: a part of each's client area.
    void open_windows() {
        ASSERT_TRUE(xc_.ok());
        ASSERT_TRUE(xa_.ok());
        auto& xc = xc_;
        const int saved = dup(2);
        const int log = ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(saved, 0);
        ASSERT_GE(log, 0);
        dup2(log, 2);
        close(log);
        connect();
        dup2(saved, 2);
        close(saved);
        ASSERT_FALSE(HasFatalFailure());
        text_ = open_text_window();
        ASSERT_NE(text_, 0u);
        ASSERT_TRUE(host_.send_block(6, 'N', "1"));
        auto n = host_.expect(frame(6, 'N'), qel_test::kReadyMs);
        ASSERT_TRUE(n) << "no form window";
        ASSERT_EQ(std::atoi(n->text().c_str()), 2);
        form_ = find_main_window(qel_test::kReadyMs, "Z0002 :");
        ASSERT_NE(form_, 0u);
        ASSERT_NO_FATAL_FAILURE(send_and_sync(2, form_, "\x1b[102;460;10W\x1b[101;0;1W\x1b?HFN1;JOB$A\r\x1b[0;1zQ"));
        // The text window's data, then CSI 2 F: its keys 7f and 41 come once it has taken it all.
        send_screen("\x1b[102;10;10W\x1b[103;420;300;420;300;0W\x1b[101;0;1WSEND BOUND 0123456789\r\n"
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ\x1b[2F");
        ASSERT_TRUE(host_.expect(frame(1, 'K', "7f"), qel_test::kReadyMs)) << "the text window did not take its data";
        ASSERT_TRUE(host_.expect(frame(1, 'K', "41"), qel_test::kReadyMs)) << "the text window did not take its data";
        tpid_ = win::window_process(text_);
        fpid_ = win::window_process(form_);
        auto x_window = [&](pid_t pid, const std::string& title) {
            xcb_window_t found = 0;
            EXPECT_TRUE(within(qel_test::kReadyMs, [&] {
                for (xcb_window_t w : xc.windows_of(pid))
                    if (xc.text(w, "_NET_WM_NAME").rfind(title, 0) == 0) found = w;
                return found != 0;
            })) << title << " is not on the screen";
            return found;
        };
        tx_ = x_window(tpid_, "Z0001");
        fx_ = x_window(fpid_, "Z0002");
        ASSERT_NE(tx_, 0u);
        ASSERT_NE(fx_, 0u);
        parts_ = {inner(xc, tx_), inner(xc, fx_)};
        // The text window has the keyboard; both have painted what they were given.
        ASSERT_NE(xc.wait_focus(tpid_, ""), 0u) << "the text window never had the focus";
        std::this_thread::sleep_for(milliseconds(1000));
        // What painting a part uncovered costs the windows here and now, with the frame
        // running (from the uncover to both painted as before): the bound within which a
        // window that does not wait for the frame paints it (hold_both).
        std::vector<QImage> before;
        for (const QRect& r : parts_) before.push_back(x_.screen().copy(r));
        Clock::time_point uncovered;
        xa_.cover_and_uncover(parts_, &uncovered);
        const Painted p = wait_painted(parts_, before, qel_test::kReadyMs);
        ASSERT_TRUE(p.text && p.form) << "the running windows did not paint what was uncovered";
        paint_control_ = std::chrono::duration_cast<milliseconds>(std::max(*p.text, *p.form) - uncovered);
        std::fprintf(stderr, "the running windows painted %lld ms after the uncover\n",
                     static_cast<long long>(paint_control_.count()));
    }

    // A part inside a window's client area on the screen, and a point inside it.
    static QRect inner(xdisplay::XClient& xc, xcb_window_t w) { return xc.geometry(w).adjusted(20, 20, -20, -20); }

    // Both windows' parts painted as before (at most ms); whether they were, each's time.
    struct Painted {
        std::optional<Clock::time_point> text, form;
    };
    Painted wait_painted(const std::vector<QRect>& parts, const std::vector<QImage>& before, int ms,
                         const std::function<void()>& each = [] {}) {
        Painted p;
        within(ms, [&] {
            each();
            const QImage s = x_.screen();
            const auto now = Clock::now();
            if (!p.text && painted_as_before(s, before[0], parts[0])) p.text = now;
            if (!p.form && painted_as_before(s, before[1], parts[1])) p.form = now;
            return p.text && p.form;
        });
        return p;
    }

    // Stops the frame, then a key typed into the text window and the mouse moved to `to`
    // over the form window: both are held in their sends to the frame, so neither paints
    // what is uncovered (picture winsends_<name>.png). *typed, *moved: when key and move went.
    // A window that was not held paints the uncovered part within what painting costs the
    // running windows (open_windows' control) times the suite's allowance: each look of the
    // screen until then finds the cover on both, and the watch ends inside the send bound,
    // after which a held window paints again.
    void hold_both(QPoint to, const char* name, Clock::time_point* typed, Clock::time_point* moved) {
        ASSERT_EQ(kill(kvt_->pid(), SIGSTOP), 0);
        *typed = Clock::now();
        ASSERT_TRUE(xc_.type("b"));
        *moved = Clock::now();
        xa_.move_pointer(to);
        std::this_thread::sleep_for(milliseconds(1000));
        Clock::time_point uncovered;
        xa_.cover_and_uncover(parts_, &uncovered);
        const qel_test::ControlBound paints{paint_control_};
        const auto watch_end = uncovered + paints.bound();
        ASSERT_LT(watch_end, *typed + milliseconds(kvt::kSendStallMs))
            << "the machine is too busy to tell a held window from one that gave its send up: painting took "
            << paint_control_.count() << " ms with the frame running";
        bool text_held = true, form_held = true;
        do {
            const QImage s = x_.screen();
            text_held = cover_pixels(s, parts_[0]) > 0;
            form_held = cover_pixels(s, parts_[1]) > 0;
            if (!text_held || !form_held) break;
            std::this_thread::sleep_for(milliseconds(50));
        } while (Clock::now() < watch_end);
        picture(name);
        const auto watched = std::chrono::duration_cast<milliseconds>(Clock::now() - uncovered).count();
        EXPECT_TRUE(text_held) << "the text window painted " << watched
                               << " ms after the uncover: its key was not held by the frame";
        EXPECT_TRUE(form_held) << "the form window painted " << watched
                               << " ms after the uncover: its move was not held by the frame";
    }

    std::string picture(const char* name) {
        const auto path = qel_test::artifacts_dir() / (pictures_ + name + ".png");
        EXPECT_TRUE(x_.save_png(path));
        return path.string();
    }

    // The line a window's process writes once it gave a send to the frame up.
    std::string given_up_line(pid_t window) const {
        return "qel[" + std::to_string(window) + "]: process " + std::to_string(kvt_->pid()) + " did not answer within " +
               std::to_string(kvt::kSendStallMs) + " ms";
    }
    std::string answers_again_line(pid_t window) const {
        return "qel[" + std::to_string(window) + "]: process " + std::to_string(kvt_->pid()) + " answers again";
    }

    // The texts of the key frames of window n the host received after the first `from`
    // frames of the connection.
    std::vector<std::string> keys_of(int n, size_t from) {
        std::vector<std::string> out;
        const auto all = host_.frames();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].win == n && all[i].letter == 'K') out.push_back(all[i].text());
        return out;
    }

    std::string pictures_ = "winsends_";  // what the names of the pictures begin with
    xdisplay::XDisplay x_{1024, 768, true};
    xdisplay::XClient xc_{x_.name()};
    XActs xa_{x_.name()};
    xcb_window_t tx_ = 0, fx_ = 0;
    std::vector<QRect> parts_;
    // What painting an uncovered part cost the running windows (open_windows).
    milliseconds paint_control_{0};
    fs::path errors_;
    win::HWND text_ = 0, form_ = 0;
    pid_t tpid_ = 0, fpid_ = 0;
};

}  // namespace winsends_it
