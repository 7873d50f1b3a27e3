// A window's sends to a frame that does not answer, on an X server of the test's own (Xvfb,
// 1024 x 768) with openbox: the real frame kvt, a text window kvtw and a form window kvgp2.
// The frame is stopped (SIGSTOP); then a key is typed into the text window and the mouse
// moved over the form window, as a person does, and each window's send to the frame waits.
// Each window waits one send bound (the frame's own for its sends to them), gives the send
// up (one line on stderr naming the frame's process and the bound) and paints again: a
// part of it uncovered is painted anew, the form window takes its close from the window
// manager, which does not call it unanswering; from then on what either sends the frame
// goes out in order behind the given-up send without a wait, so the windows keep painting.
// The frame, continued, takes it all in order (the keys reach the host), and the windows'
// sends are answered as ever. An ending signal ends a window at once also inside its send.
// Pictures: winsends_running.png (both windows with the frame running),
// winsends_stopped_frame.png (both held in their sends: the part uncovered not painted),
// winsends_given_up.png (both painted again after the bound), winsends_continued.png,
// winsends_sigterm.png.
#include "form_window_fixture.h"
#include "support/x_display.h"

#include "frame/link.h"
#include "plat/win/waits.h"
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

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace textwin_it;

namespace {

using qel_test::within;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A child window's send to its frame has the bound of the frame's sends to its children.
static_assert(kvt::kSendStallMs == plat::win::kWindowOpBoundMs, "the windows' send bound is the frame's");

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
    // Covers each rectangle with the cover colour for a moment, then uncovers it.
    void cover_and_uncover(const std::vector<QRect>& parts) {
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
int cover_pixels(const QImage& screen, const QRect& r) {
    int n = 0;
    const QRect in = r.intersected(screen.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            if ((screen.pixel(x, y) & 0xFFFFFF) == kCoverPixel) ++n;
    return n;
}

// Whether a window's part r is painted as it was before it was covered: no pixel of the
// cover left, and at most a tenth of the pixels other than before (a blinking caret).
bool painted_as_before(const QImage& screen, const QImage& before, const QRect& r) {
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
bool shows_something(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) != (img.pixel(0, 0) & 0xFFFFFF)) return true;
    return false;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class WindowSends : public form_it::FormWindowTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_winsends")); }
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
    void hold_both(QPoint to, const char* name, Clock::time_point* typed, Clock::time_point* moved) {
        ASSERT_EQ(kill(kvt_->pid(), SIGSTOP), 0);
        *typed = Clock::now();
        ASSERT_TRUE(xc_.type("b"));
        *moved = Clock::now();
        xa_.move_pointer(to);
        std::this_thread::sleep_for(milliseconds(1000));
        xa_.cover_and_uncover(parts_);
        std::this_thread::sleep_for(milliseconds(1500));
        const QImage s = x_.screen();
        picture(name);
        EXPECT_GT(cover_pixels(s, parts_[0]), 0) << "the text window painted: its key was not held by the frame";
        EXPECT_GT(cover_pixels(s, parts_[1]), 0) << "the form window painted: its move was not held by the frame";
    }

    std::string picture(const char* name) {
        const auto path = qel_test::artifacts_dir() / (std::string("winsends_") + name + ".png");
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

    xdisplay::XDisplay x_{1024, 768, true};
    xdisplay::XClient xc_{x_.name()};
    XActs xa_{x_.name()};
    xcb_window_t tx_ = 0, fx_ = 0;
    std::vector<QRect> parts_;
    fs::path errors_;
    win::HWND text_ = 0, form_ = 0;
    pid_t tpid_ = 0, fpid_ = 0;
};

// The frame stopped: a key in the text window and the mouse over the form window each hold
// that window in its send for the frame's send bound, not for good. Then the window gives the
// send up (said once on stderr), paints what was uncovered, the form window takes its
// close from the window manager (which then does not call it unanswering), and further keys
// and moves cost no second bound. The frame, continued, takes what both sent meanwhile, in
// order, and answers their sends as ever.
TEST_F(WindowSends, AStoppedFrameCostsEachWindowOneSendBound) {
    ASSERT_NO_FATAL_FAILURE(open_windows());
    auto& xc = xc_;
    auto& xa = xa_;
    const xcb_window_t fx = fx_;
    const std::vector<QRect>& parts = parts_;
    const QPoint over_form = parts[1].center(), off_windows(5, 760);

    // The control: the same acts with the frame running, each taken at once (the key and the
    // close key reach the host; both windows paint what was uncovered).
    std::vector<QImage> before;
    for (const QRect& r : parts) before.push_back(x_.screen().copy(r));
    for (const QImage& img : before) ASSERT_TRUE(shows_something(img)) << "a window shows nothing to compare";
    const auto control = qel_test::time_of([&] {
        ASSERT_TRUE(xc.type("a"));
        ASSERT_TRUE(host_.expect(frame(1, 'K', "61"), qel_test::kReadyMs)) << "the typed key did not reach the host";
        xa.move_pointer(over_form);
        xa.close(fx);
        ASSERT_TRUE(host_.expect(frame(2, 'K', "51"), qel_test::kReadyMs)) << "the form window's close key did not come";
        xa.cover_and_uncover(parts);
        const Painted p = wait_painted(parts, before, qel_test::kReadyMs);
        ASSERT_TRUE(p.text && p.form) << "the running windows did not paint what was uncovered";
    });
    ASSERT_FALSE(HasFatalFailure());
    picture("running");
    xa.move_pointer(off_windows);
    ASSERT_NE(xc.wait_focus(tpid_, ""), 0u);
    EXPECT_EQ(count_of(errors(), "did not answer"), 0u) << errors();
    const size_t frames_before_stop = host_.frames().size();

    // (another point than the control's: the toolkit passes no move to the point it was at)
    Clock::time_point typed, moved;
    ASSERT_NO_FATAL_FAILURE(hold_both(over_form + QPoint(10, 10), "stopped_frame", &typed, &moved));
    // The window manager's close while the form window waits.
    xa.close(fx);
    // Each paints once its send is given up: the bound, and what the same acts cost here.
    const qel_test::ControlBound bound{control, milliseconds(kvt::kSendStallMs)};
    const auto limit = typed + bound.bound();
    bool called_unanswering = false;  // by the window manager, meanwhile
    const Painted p = wait_painted(
        parts, before, int(std::chrono::duration_cast<milliseconds>(limit - Clock::now()).count()), [&] {
            if (xc.text(fx, "_NET_WM_VISIBLE_NAME").find("Not Responding") != std::string::npos) called_unanswering = true;
        });
    picture("given_up");
    ASSERT_TRUE(p.text) << "the text window did not paint again within " << bound.bound().count()
                        << " ms of its key (control " << control.count() << " ms)";
    ASSERT_TRUE(p.form) << "the form window did not paint again within " << bound.bound().count()
                        << " ms of the mouse move (control " << control.count() << " ms)";
    const auto text_after = std::chrono::duration_cast<milliseconds>(*p.text - typed);
    const auto form_after = std::chrono::duration_cast<milliseconds>(*p.form - moved);
    std::fprintf(stderr,
                 "painted again: the text window %lld ms after its key, the form window %lld ms after the move "
                 "(called unanswering by the window manager meanwhile: %s)\n",
                 static_cast<long long>(text_after.count()), static_cast<long long>(form_after.count()),
                 called_unanswering ? "yes" : "no");
    EXPECT_GE(text_after.count(), kvt::kSendStallMs) << "the text window gave its send up before the bound";
    EXPECT_GE(form_after.count(), kvt::kSendStallMs) << "the form window gave its send up before the bound";
    // Each said so once, naming the frame's process and the bound.
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return count_of(errors(), "did not answer") >= 2; })) << errors();
    EXPECT_EQ(count_of(errors(), given_up_line(tpid_)), 1u) << errors();
    EXPECT_EQ(count_of(errors(), given_up_line(fpid_)), 1u) << errors();
    // The window manager's close was taken: it does not call the form window unanswering.
    std::string shown;
    EXPECT_TRUE(within(int(bound.bound().count()), [&] {
        shown = xc.text(fx, "_NET_WM_VISIBLE_NAME");
        return shown.find("Not Responding") == std::string::npos;
    })) << "the window manager still calls the form window unanswering: " << shown;
    EXPECT_TRUE(process_alive(tpid_));
    EXPECT_TRUE(process_alive(fpid_));

    // More keys and moves for the stopped frame cost no second bound: the windows paint what
    // is uncovered after them within the control's bound.
    ASSERT_NE(xc.wait_focus(tpid_, ""), 0u);
    const qel_test::ControlBound again{control};
    const auto held = qel_test::time_of([&] {
        ASSERT_TRUE(xc.type("c"));
        xa.move_pointer(over_form + QPoint(25, 25));
        xa.cover_and_uncover(parts);
        const Painted q = wait_painted(parts, before, int(again.bound().count()));
        EXPECT_TRUE(q.text) << "the text window waited for the frame again";
        EXPECT_TRUE(q.form) << "the form window waited for the frame again";
    });
    std::fprintf(stderr, "later acts: painted after %lld ms (control %lld ms)\n", static_cast<long long>(held.count()),
                 static_cast<long long>(control.count()));
    EXPECT_EQ(count_of(errors(), "did not answer"), 2u) << "a later send was given up once more\n" << errors();

    // Continued, the frame takes what both windows sent meanwhile, in order: the text
    // window's keys, the form window's close key; and their sends are answered again.
    ASSERT_EQ(kill(kvt_->pid(), SIGCONT), 0);
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return keys_of(1, frames_before_stop).size() >= 2; }));
    EXPECT_EQ(keys_of(1, frames_before_stop), (std::vector<std::string>{"62", "63"}));
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return !keys_of(2, frames_before_stop).empty(); }));
    EXPECT_EQ(keys_of(2, frames_before_stop), std::vector<std::string>{"51"});
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] {
        const std::string e = errors();
        return count_of(e, answers_again_line(tpid_)) == 1 && count_of(e, answers_again_line(fpid_)) == 1;
    })) << errors();
    ASSERT_TRUE(xc.type("d"));
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return keys_of(1, frames_before_stop).size() >= 3; }));
    EXPECT_EQ(keys_of(1, frames_before_stop), (std::vector<std::string>{"62", "63", "64"}));
    picture("continued");
    EXPECT_EQ(count_of(errors(), "did not answer"), 2u) << errors();
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT);
}

// An ending signal to a window held in its send to the stopped frame ends it at once (its
// close runs; nothing it sends the frame then waits): as soon as a window that waits for
// nothing ends on it (the control), far from the send bound.
TEST_F(WindowSends, AnEndingSignalEndsAWindowInsideItsSend) {
    ASSERT_NO_FATAL_FAILURE(open_windows());
    // The control: another text window (window 3) ended by SIGTERM with the frame running.
    ASSERT_TRUE(host_.send_block(7, 'N', "0"));
    auto n = host_.expect(frame(7, 'N'), qel_test::kReadyMs);
    ASSERT_TRUE(n) << "no third window";
    ASSERT_EQ(n->text(), "03");
    const win::HWND third = find_text_window(qel_test::kReadyMs, "Z0003");
    ASSERT_NE(third, 0u);
    const pid_t third_pid = win::window_process(third);
    const auto control = qel_test::time_of([&] {
        ASSERT_EQ(kill(third_pid, SIGTERM), 0);
        ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return !process_alive(third_pid); })) << "no end on SIGTERM";
    });
    ASSERT_FALSE(HasFatalFailure());
    xa_.move_pointer(parts_[1].center());
    xa_.move_pointer(QPoint(5, 760));
    ASSERT_NE(xc_.wait_focus(tpid_, ""), 0u);

    Clock::time_point typed, moved;
    ASSERT_NO_FATAL_FAILURE(hold_both(parts_[1].center() + QPoint(10, 10), "sigterm", &typed, &moved));
    const qel_test::ControlBound bound{control};
    const auto took = qel_test::time_of([&] {
        ASSERT_EQ(kill(tpid_, SIGTERM), 0);
        ASSERT_EQ(kill(fpid_, SIGTERM), 0);
        EXPECT_TRUE(within(int(bound.bound().count()), [&] { return !process_alive(tpid_); }))
            << "the text window did not end on SIGTERM within " << bound.bound().count() << " ms";
        EXPECT_TRUE(within(int(bound.bound().count()), [&] { return !process_alive(fpid_); }))
            << "the form window did not end on SIGTERM within " << bound.bound().count() << " ms";
    });
    std::fprintf(stderr, "ended %lld ms after SIGTERM (control %lld ms)\n", static_cast<long long>(took.count()),
                 static_cast<long long>(control.count()));
    EXPECT_LT(took.count(), kvt::kSendStallMs) << "a window waited out its send bound";
    // Ended, not given up.
    EXPECT_EQ(count_of(errors(), "did not answer"), 0u) << errors();
}

}  // namespace
