// Windows of one process: creation, the default procedure, Qt input turned into window
// messages, the drawing surface, posts, the quit message, timers and modal loops.
#include "win_test_util.h"

#include "plat/base/text/text.h"
#include "plat/win/win_internal.h"
#include "plat/win/win_qt.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

using namespace plat::win;
using win_test::ms_since;
using win_test::wait_for;

namespace {

// One call of the window procedure as proc logged it: the handle, message and both parameters, so
// that later checks can filter by window or by message.
struct Msg {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};
// Holds every call to proc, in order. SetUp clears it, and tests clear it again just before the
// step they check, so that messages from creation or showing don't count.
std::vector<Msg> g_log;
// A dark class background (COLORREF 0x00BBGGRR) and what it looks like on a surface.
constexpr uint32_t kDark = 0x00802010;
// kDark keeps red in its low byte (0x10), then green (0x20), then blue (0x80). A QRgb is
// 0xAARRGGBB, so the same colour reads 0xFF102080 with full alpha.
constexpr QRgb kDarkRgb = 0xFF102080;
// When set, proc answers WM_CLOSE with 0 and skips the default procedure, so the window is not
// destroyed.
bool g_swallow_close = false;
// proc returns this for WM_CREATE. A test sets -1 to make create_window fail.
LRESULT g_create_result = 0;
// The lpCreateParams seen at WM_CREATE, compared with the last argument given to create_window.
void* g_create_param = nullptr;
// The Shift state read inside WM_KEYDOWN. A negative value means Shift was reported as down while
// the message was being handled.
int16_t g_shift_at_keydown = 0;
// The update rectangle and whether one existed, both read in WM_PAINT before the default procedure
// runs.
RECT g_update_at_paint{};
bool g_had_update = false;

// Logs each message first, then handles a few itself. Every message it doesn't end, including
// unswallowed WM_CLOSE, WM_KEYDOWN and WM_PAINT, falls through to def_window_proc, so default
// behaviour such as destroying on close, Alt+F4 and validating after paint still happens.
LRESULT proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    g_log.push_back({h, msg, wp, lp});
    switch (msg) {
    case WM_CREATE:
        // For WM_CREATE, lp points to the CREATESTRUCT built from the create_window arguments.
        g_create_param = reinterpret_cast<const CREATESTRUCT*>(lp)->lpCreateParams;
        // Returns without the default procedure; -1 refuses the creation.
        return g_create_result;
    case WM_CLOSE:
        if (g_swallow_close) return 0;
        break;
    case WM_KEYDOWN:
        g_shift_at_keydown = get_key_state(VK_SHIFT);
        break;
    case WM_PAINT:
        // This has to run before def_window_proc, because the default validates the region;
        // afterwards get_update_rect reports nothing.
        g_had_update = get_update_rect(h, &g_update_at_paint);
        break;
    default: break;
    }
    return def_window_proc(h, msg, wp, lp);
}

// Returns the message numbers that reached h, in arrival order, for checking sequences.
std::vector<UINT> messages_of(HWND h) {
    std::vector<UINT> v;
    for (auto& m : g_log)
        if (m.hwnd == h) v.push_back(m.msg);
    return v;
}
// Returns the logged entries carrying msg, from any window, in arrival order.
std::vector<Msg> only(UINT msg) {
    std::vector<Msg> v;
    for (auto& m : g_log)
        if (m.msg == msg) v.push_back(m);
    return v;
}

class Loop : public ::testing::Test {
protected:
    void SetUp() override {
        win_test::ensure_init();
        // The static lambda registers once per process, because register_class refuses a name that
        // already exists. Classes b to e copy a, so they share proc and change only the name plus
        // a style, unicode or background.
        static bool registered = [] {
            WNDCLASS a;
            a.class_name = "LoopTest";
            a.proc = proc;
            WNDCLASS b = a;
            b.class_name = "LoopTestDbl";
            b.style = CS_DBLCLKS;
            WNDCLASS c = a;
            c.class_name = "LoopTestUnicode";
            c.unicode = true;
            WNDCLASS d = a;
            d.class_name = "LoopTestBg";
            d.background = kDark;
            WNDCLASS e = a;
            e.class_name = "LoopTestBgRedraw";
            e.background = kDark;
            e.style = CS_HREDRAW | CS_VREDRAW;
            return register_class(a) && register_class(b) && register_class(c) && register_class(d) &&
                   register_class(e);
        }();
        ASSERT_TRUE(registered);
        // Resets the state shared with proc, so one test's settings never leak into the next.
        g_log.clear();
        g_swallow_close = false;
        g_create_result = 0;
    }
    // Every window made here has the same 10,10 200x120 geometry and is recorded for TearDown.
    HWND make(const char* cls = "LoopTest", uint32_t style = WS_OVERLAPPEDWINDOW, HWND parent = 0) {
        HWND h = create_window(cls, "w", style, 10, 10, 200, 120, parent);
        made.push_back(h);
        return h;
    }
    void TearDown() override {
        // Handles that a test already destroyed are destroyed again here. destroy_window just
        // returns false for them.
        for (HWND h : made) destroy_window(h);
    }
    std::vector<HWND> made;
};

TEST_F(Loop, HandlesAreLiveIntegersNamingThisProcessAndNotReusedAtOnce) {
    // A handle is a positive 32-bit value and names the creating process, which window_process
    // reports.
    HWND a = make();
    ASSERT_NE(a, 0u);
    EXPECT_GT(static_cast<int32_t>(a), 0);
    EXPECT_EQ(window_process(a), getpid());
    EXPECT_TRUE(is_window(a));
    EXPECT_TRUE(destroy_window(a));
    EXPECT_FALSE(is_window(a));
    // A second destroy of the same handle fails.
    EXPECT_FALSE(destroy_window(a));
    HWND b = make();
    // The new window does not get the handle that was just freed.
    EXPECT_NE(b, a);
    // Refused: "looptest" matches the registered "LoopTest" when case is ignored.
    EXPECT_FALSE(register_class(WNDCLASS{"looptest", proc, 0, false}));  // names ignore case
    // An unknown class yields the 0 handle.
    EXPECT_EQ(create_window("NoSuchClass", "", 0, 0, 0, 1, 1), 0u);
}

// The process id is kept after the first look; a child made by fork() must not take its
// parent's (it would think the parent's windows its own).
TEST(OwnPid, KeptAndTakenAnewInAForkedChild) {
    ASSERT_EQ(detail::own_pid(), getpid());
    // A handle built as the pid shifted left by 9 bits, with 7 in the low bits, counts as local to
    // this process.
    const HWND mine = (static_cast<HWND>(getpid()) << 9) | 7;
    ASSERT_TRUE(detail::is_local(mine));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // In the child, own_pid must report the child's pid, so the parent's handle is foreign and one
    // built from the child's pid is local.
    if (child == 0) {
        bool ok = detail::own_pid() == getpid() && !detail::is_local(mine) &&
                  detail::is_local((static_cast<HWND>(getpid()) << 9) | 7);
        // _exit skips the test framework's exit handlers in the child; the result travels only
        // through the exit status.
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // The parent's kept pid is unaffected by the child.
    EXPECT_EQ(detail::own_pid(), getpid());
}

TEST_F(Loop, CreationAndDestructionMessagesInWindowsOrder) {
    int param = 0;
    // &param travels as lpCreateParams and is read back in proc at WM_CREATE.
    HWND h = create_window("LoopTest", "t", WS_OVERLAPPEDWINDOW, 1, 2, 150, 90, 0, &param);
    made.push_back(h);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(g_create_param, &param);
    auto seq = messages_of(h);
    ASSERT_GE(seq.size(), 3u);
    // WM_CREATE comes first, then WM_SIZE and WM_MOVE, before create_window returns.
    EXPECT_EQ(seq[0], WM_CREATE);
    EXPECT_EQ(seq[1], WM_SIZE);
    EXPECT_EQ(seq[2], WM_MOVE);
    HWND child = make("LoopTest", WS_CHILD | WS_VISIBLE, h);
    ASSERT_NE(child, 0u);
    EXPECT_EQ(get_parent(child), h);
    // The child's Qt widget is parented to the parent window's widget.
    EXPECT_EQ(window_widget(child)->parentWidget(), window_widget(h));
    // Cleared so that only the destruction messages are counted.
    g_log.clear();
    EXPECT_TRUE(destroy_window(h));
    auto d = only(WM_DESTROY);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].hwnd, h);  // the parent first, then its child
    EXPECT_EQ(d[1].hwnd, child);
    EXPECT_FALSE(is_window(child));

    g_create_result = -1;  // a refused creation
    g_log.clear();
    EXPECT_EQ(create_window("LoopTest", "", 0, 0, 0, 10, 10), 0u);
    // A refused creation still sends exactly one WM_DESTROY.
    EXPECT_EQ(only(WM_DESTROY).size(), 1u);
}

TEST_F(Loop, DefaultProcedureClosesSetsTextAndHonoursASwallowedClose) {
    HWND h = make();
    // WM_GETTEXTLENGTH answers the byte length of this stored form, while the Qt title shows the
    // same characters decoded.
    const std::string t = plat::text::sj("売上帳");
    EXPECT_TRUE(set_window_text(h, t));
    EXPECT_EQ(get_window_text(h), t);
    EXPECT_EQ(window_widget(h)->windowTitle(), QString::fromUtf8("売上帳"));
    EXPECT_EQ(send_message(h, WM_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(t.size()));

    // The close button goes through WM_SYSCOMMAND to WM_CLOSE; swallowed, the window stays.
    g_swallow_close = true;
    // Closing the widget sends WM_SYSCOMMAND with SC_CLOSE, and then WM_CLOSE, which proc swallows
    // here.
    window_widget(h)->close();
    EXPECT_TRUE(is_window(h));
    ASSERT_FALSE(only(WM_SYSCOMMAND).empty());
    EXPECT_EQ(only(WM_SYSCOMMAND).back().wp, SC_CLOSE);
    EXPECT_EQ(only(WM_CLOSE).size(), 1u);
    g_swallow_close = false;
    // Not swallowed this time: the default procedure destroys the window.
    window_widget(h)->close();
    EXPECT_FALSE(is_window(h));
    // request_close posts WM_CLOSE; the default destroys.
    HWND k = make();
    EXPECT_TRUE(request_close(k));
    // request_close only posts, so the window exists until wait_for runs the loop.
    EXPECT_TRUE(is_window(k));
    EXPECT_TRUE(wait_for([&] { return !is_window(k); }));
}

// A key event to send and what it should produce. vk is the expected wParam of down_msg, where 0
// means no key-down message at all. chars lists the character messages.
struct KeyCase {
    const char* name;
    int qt_key;
    Qt::KeyboardModifiers mods;
    QString text;
    UINT down_msg;
    int vk;
    std::vector<WPARAM> chars;  // WM_CHAR (or WM_SYSCHAR) values in order
};

TEST_F(Loop, KeysBecomeVirtualKeysAndCp932Characters) {
    // Function keys give only a key-down. F10 and Alt combinations give WM_SYSKEYDOWN, and Ctrl+C
    // gives control character 3. Events that carry only text (key 0) give characters without a
    // key-down: one byte for half-width kana, two WM_CHARs with the lead byte first for a
    // double-byte character.
    const std::vector<KeyCase> cases = {
        {"F1", Qt::Key_F1, Qt::NoModifier, "", WM_KEYDOWN, 112, {}},
        {"F6", Qt::Key_F6, Qt::NoModifier, "", WM_KEYDOWN, 117, {}},
        {"F10 is a system key", Qt::Key_F10, Qt::NoModifier, "", WM_SYSKEYDOWN, 121, {}},
        {"Return", Qt::Key_Return, Qt::NoModifier, "\r", WM_KEYDOWN, 13, {13}},
        {"Left", Qt::Key_Left, Qt::NoModifier, "", WM_KEYDOWN, 37, {}},
        {"Down", Qt::Key_Down, Qt::NoModifier, "", WM_KEYDOWN, 40, {}},
        {"PageUp", Qt::Key_PageUp, Qt::NoModifier, "", WM_KEYDOWN, 33, {}},
        {"a", Qt::Key_A, Qt::NoModifier, "a", WM_KEYDOWN, 'A', {'a'}},
        {"Shift+a", Qt::Key_A, Qt::ShiftModifier, "A", WM_KEYDOWN, 'A', {'A'}},
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, "", WM_KEYDOWN, 'C', {3}},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, "\t", WM_KEYDOWN, 9, {9}},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", WM_KEYDOWN, 27, {27}},
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", WM_KEYDOWN, 8, {8}},
        {"colon key", Qt::Key_Colon, Qt::NoModifier, ":", WM_KEYDOWN, 0xBA, {':'}},
        {"keypad 5", Qt::Key_5, Qt::KeypadModifier, "5", WM_KEYDOWN, 0x65, {'5'}},
        {"half-width kana", 0, Qt::NoModifier, QString::fromUtf8("ｱ"), WM_KEYDOWN, 0, {0xB1}},
        {"double-byte: lead byte first", 0, Qt::NoModifier, QString::fromUtf8("あ"), WM_KEYDOWN, 0, {0x82, 0xA0}},
        {"Alt+x", Qt::Key_X, Qt::AltModifier, "x", WM_SYSKEYDOWN, 'X', {'x'}},
    };
    HWND h = make();
    QWidget* w = window_widget(h);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        QKeyEvent ev(QEvent::KeyPress, c.qt_key, c.mods, c.text);
        // sendEvent delivers synchronously, so the log is complete when it returns.
        QCoreApplication::sendEvent(w, &ev);
        auto downs = only(c.down_msg);
        if (c.vk) {
            ASSERT_EQ(downs.size(), 1u);
            EXPECT_EQ(downs[0].wp, static_cast<WPARAM>(c.vk));
            // Bit 29 of lParam, the context code, must be set exactly when Alt is held.
            EXPECT_EQ((downs[0].lp >> 29) & 1, (c.mods & Qt::AltModifier) ? 1 : 0);
        } else {
            EXPECT_TRUE(only(WM_KEYDOWN).empty());
        }
        // Characters typed with Alt come as WM_SYSCHAR rather than WM_CHAR.
        auto chars = only((c.mods & Qt::AltModifier) ? WM_SYSCHAR : WM_CHAR);
        std::vector<WPARAM> got;
        for (auto& m : chars) got.push_back(m.wp);
        EXPECT_EQ(got, c.chars);
    }
    // A window of a unicode class gets the UTF-16 unit instead.
    HWND u = make("LoopTestUnicode");
    g_log.clear();
    QKeyEvent ev(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("あ"));
    QCoreApplication::sendEvent(window_widget(u), &ev);
    ASSERT_EQ(only(WM_CHAR).size(), 1u);
    // 0x3042 is the single UTF-16 unit of "あ", where the multibyte class got two bytes.
    EXPECT_EQ(only(WM_CHAR)[0].wp, 0x3042u);
    // Key state during the message; key up.
    QKeyEvent sh(QEvent::KeyPress, Qt::Key_F3, Qt::ShiftModifier);
    QCoreApplication::sendEvent(w, &sh);
    EXPECT_LT(g_shift_at_keydown, 0);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_F3, Qt::NoModifier);
    // Cleared after the press, so only the release is counted.
    g_log.clear();
    QCoreApplication::sendEvent(w, &up);
    ASSERT_EQ(only(WM_KEYUP).size(), 1u);
    EXPECT_EQ(only(WM_KEYUP)[0].wp, static_cast<WPARAM>(VK_F3));
    // Alt+F4 closes through the default procedure.
    QKeyEvent altf4(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
    QCoreApplication::sendEvent(w, &altf4);
    // The default procedure turned Alt+F4 into a close and destroyed h.
    EXPECT_FALSE(is_window(h));
}

TEST_F(Loop, MouseMessagesCarryKeyFlagsAndClientCoordinates) {
    HWND plain = make();
    HWND dbl = make("LoopTestDbl");
    // Sends a mouse event at client point p, with its global position from mapToGlobal. A release
    // reports no buttons held, since the button has just gone up.
    auto click = [](HWND h, QEvent::Type t, Qt::MouseButton b, QPoint p, Qt::KeyboardModifiers m) {
        QMouseEvent ev(t, QPointF(p), QPointF(window_widget(h)->mapToGlobal(p)), b,
                       t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b), m);
        QCoreApplication::sendEvent(window_widget(h), &ev);
    };
    click(plain, QEvent::MouseButtonPress, Qt::LeftButton, {12, 34}, Qt::ShiftModifier);
    ASSERT_EQ(only(WM_LBUTTONDOWN).size(), 1u);
    // wParam combines MK_ flags for the buttons down and the modifiers held; lParam packs x in the
    // low word and y in the high word.
    EXPECT_EQ(only(WM_LBUTTONDOWN)[0].wp, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(only(WM_LBUTTONDOWN)[0].lp, MAKELPARAM(12, 34));
    click(plain, QEvent::MouseButtonRelease, Qt::LeftButton, {12, 34}, Qt::NoModifier);
    EXPECT_EQ(only(WM_LBUTTONUP).size(), 1u);
    click(plain, QEvent::MouseButtonPress, Qt::RightButton, {3, 4}, Qt::ControlModifier);
    ASSERT_EQ(only(WM_RBUTTONDOWN).size(), 1u);
    EXPECT_EQ(only(WM_RBUTTONDOWN)[0].wp, MK_RBUTTON | MK_CONTROL);
    // A double click is a second DOWN unless the class asks for CS_DBLCLKS.
    g_log.clear();
    // Without CS_DBLCLKS, a double click arrives as a second WM_LBUTTONDOWN.
    click(plain, QEvent::MouseButtonDblClick, Qt::LeftButton, {5, 5}, Qt::NoModifier);
    EXPECT_EQ(only(WM_LBUTTONDOWN).size(), 1u);
    EXPECT_TRUE(only(WM_LBUTTONDBLCLK).empty());
    click(dbl, QEvent::MouseButtonDblClick, Qt::LeftButton, {5, 5}, Qt::NoModifier);
    EXPECT_EQ(only(WM_LBUTTONDBLCLK).size(), 1u);
}

TEST_F(Loop, SurfaceFollowsTheClientAreaAndIsShownByPainting) {
    HWND h = make();
    // Each window has a 32-bit RGB image the size of its client area. The client rectangle starts
    // at 0,0, so right and bottom are the width and height.
    QImage* s = window_surface(h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->format(), QImage::Format_RGB32);
    RECT c;
    ASSERT_TRUE(get_client_rect(h, &c));
    EXPECT_EQ(s->size(), QSize(c.right, c.bottom));
    // A marker pixel, used to check that content survives the resize.
    s->setPixel(5, 5, qRgb(255, 0, 0));
    // Bigger: the content stays; the procedure hears the new client size.
    EXPECT_TRUE(set_window_pos(h, 0, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER));
    // Fetched again, because the resize may replace the image behind the pointer.
    s = window_surface(h);
    ASSERT_TRUE(get_client_rect(h, &c));
    EXPECT_EQ(s->size(), QSize(c.right, c.bottom));
    EXPECT_EQ(s->pixel(5, 5), qRgb(255, 0, 0));
    ASSERT_FALSE(only(WM_SIZE).empty());
    // WM_SIZE packs the new client width and height in lParam.
    EXPECT_EQ(only(WM_SIZE).back().lp, MAKELPARAM(c.right, c.bottom));
    // Handle 0 has no surface.
    EXPECT_EQ(window_surface(0), nullptr);

    show_window(h, SW_SHOWNORMAL);
    // The first paint after showing is awaited and then cleared from the log, so the next wait
    // sees only the paint caused by the invalidation.
    wait_for([] { return !only(WM_PAINT).empty(); }, 2000);
    g_log.clear();
    s->setPixel(50, 60, qRgb(0, 0, 255));
    RECT r{40, 50, 70, 80};
    // false asks for no erase, so the drawn pixels stay.
    invalidate_rect(h, &r, false);
    EXPECT_TRUE(wait_for([] { return !only(WM_PAINT).empty(); }, 2000));
    EXPECT_TRUE(g_had_update);
    // The update rectangle seen at paint covers at least columns 40 to 70.
    EXPECT_LE(g_update_at_paint.left, 40);
    EXPECT_GE(g_update_at_paint.right, 70);
    RECT after;
    EXPECT_FALSE(get_update_rect(h, &after));  // the default procedure validated it
    // grab renders the widget, so the surface pixels are what is actually shown.
    QImage shown = window_widget(h)->grab().toImage();
    EXPECT_EQ(shown.pixel(50, 60), qRgb(0, 0, 255));
    EXPECT_EQ(shown.pixel(5, 5), qRgb(255, 0, 0));
}

TEST_F(Loop, PostsInOrderThenQuitEndsTheLoopWithItsCode) {
    HWND h = make();
    // 100 posts queue before the quit, and one more after it. The loop dispatches all 101 in order
    // before returning the quit code 7.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(post_message(h, WM_USER + 1, i, 0));
    post_quit_message(7);
    EXPECT_TRUE(post_message(h, WM_USER + 1, 100, 0));  // queued before the quit is taken
    EXPECT_EQ(run_message_loop(), 7);
    auto posted = only(WM_USER + 1);
    ASSERT_EQ(posted.size(), 101u);
    // Each wParam equals its index, so the queue is first in, first out.
    for (size_t i = 0; i < posted.size(); ++i) EXPECT_EQ(posted[i].wp, i);
    EXPECT_FALSE(post_message(h, WM_COPYDATA, 0, 0));  // pointer messages cannot be posted
    // A quit during a modal loop ends it and stays pending for the outer loop.
    post_quit_message(3);
    // The modal loop's condition is never true; it returns false because the pending quit ends it,
    // and the quit then ends the outer loop with 3.
    EXPECT_FALSE(run_modal_loop([] { return false; }, 2000));
    EXPECT_EQ(run_message_loop(), 3);
}

TEST_F(Loop, TimersTickUntilKilledAndDieWithTheirWindow) {
    HWND h = make();
    // Timer id 0 is refused and returns 0.
    EXPECT_EQ(set_timer(h, 0, 10), 0u);
    // A valid set returns the id.
    EXPECT_EQ(set_timer(h, 5, 30), 5u);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for([] { return only(WM_TIMER).size() >= 5; }, 3000));
    // Five ticks at 30 ms take about 150 ms, so at least 100 ms must have passed.
    EXPECT_GE(ms_since(t0), 100.0);
    for (auto& m : only(WM_TIMER)) EXPECT_EQ(m.wp, 5u);
    EXPECT_TRUE(kill_timer(h, 5));
    // Killing an id that no longer exists returns false.
    EXPECT_FALSE(kill_timer(h, 5));
    size_t n = only(WM_TIMER).size();
    // 150 ms of running the loop brings no further ticks after the kill.
    run_modal_loop([] { return false; }, 150);
    EXPECT_EQ(only(WM_TIMER).size(), n);
    // A window's timers end with it.
    EXPECT_EQ(set_timer(h, 6, 10), 6u);
    // Destroying the window while timer 6 runs: its ticks must stop as well.
    destroy_window(h);
    g_log.clear();
    run_modal_loop([] { return false; }, 100);
    EXPECT_TRUE(only(WM_TIMER).empty());
}

TEST_F(Loop, ModalLoopReturnsOnItsConditionOrItsTimeout) {
    HWND h = make();
    // A condition that is already true returns true at once, even with timeout 0.
    EXPECT_TRUE(run_modal_loop([] { return true; }, 0));
    post_message(h, WM_USER + 2, 0, 0);
    // The posted message is dispatched inside the modal loop, which makes its condition true.
    EXPECT_TRUE(run_modal_loop([] { return !only(WM_USER + 2).empty(); }, 5000));
    auto t0 = std::chrono::steady_clock::now();
    // The condition is never met, so the loop returns false after about 120 ms, within the bounds
    // checked below.
    EXPECT_FALSE(run_modal_loop([] { return false; }, 120));
    EXPECT_GE(ms_since(t0), 100.0);
    EXPECT_LT(ms_since(t0), 1000.0);
}

TEST_F(Loop, ShowEnableAndFocusTellTheProcedure) {
    HWND h = make();
    HWND k = make();
    // Returns false because the window was hidden before; WM_SHOWWINDOW carries 1 for showing.
    EXPECT_FALSE(show_window(h, SW_SHOW));
    ASSERT_EQ(only(WM_SHOWWINDOW).size(), 1u);
    EXPECT_EQ(only(WM_SHOWWINDOW)[0].wp, 1u);
    EXPECT_TRUE(is_window_visible(h));
    // Returns false because the window was enabled before. Enabling it again below returns true
    // because it was disabled.
    EXPECT_FALSE(enable_window(h, false));
    ASSERT_EQ(only(WM_ENABLE).size(), 1u);
    EXPECT_EQ(only(WM_ENABLE)[0].wp, 0u);
    EXPECT_TRUE(enable_window(h, true));
    g_log.clear();
    set_focus(h);
    EXPECT_EQ(get_focus(), h);
    set_focus(k);
    EXPECT_EQ(get_focus(), k);
    auto kill = only(WM_KILLFOCUS);
    ASSERT_FALSE(kill.empty());
    EXPECT_EQ(kill.back().hwnd, h);
    auto set = only(WM_SETFOCUS);
    ASSERT_FALSE(set.empty());
    EXPECT_EQ(set.back().hwnd, k);
    // WM_SETFOCUS carries in wParam the window that lost the focus.
    EXPECT_EQ(set.back().wp, h);
}

TEST_F(Loop, UserDataSlotHoldsTheProgramsValuePerWindow) {
    HWND a = make();
    HWND b = make();
    int object_a = 1, object_b = 2;
    EXPECT_EQ(get_window_long_ptr(a, GWLP_USERDATA), 0);  // empty at creation
    // The slot starts at 0, so the first set returns 0.
    EXPECT_EQ(set_window_long_ptr(a, GWLP_USERDATA, reinterpret_cast<intptr_t>(&object_a)), 0);
    EXPECT_EQ(set_window_long_ptr(b, GWLP_USERDATA, reinterpret_cast<intptr_t>(&object_b)), 0);
    EXPECT_EQ(reinterpret_cast<int*>(get_window_long_ptr(a, GWLP_USERDATA)), &object_a);
    EXPECT_EQ(reinterpret_cast<int*>(get_window_long_ptr(b, GWLP_USERDATA)), &object_b);
    // set returns the value it replaces.
    EXPECT_EQ(set_window_long_ptr(a, GWLP_USERDATA, 77), reinterpret_cast<intptr_t>(&object_a));
    EXPECT_EQ(get_window_long_ptr(a, GWLP_USERDATA), 77);
    EXPECT_EQ(get_window_long_ptr(a, GWL_STYLE), static_cast<intptr_t>(WS_OVERLAPPEDWINDOW));
    EXPECT_EQ(set_window_long_ptr(a, GWL_STYLE, 0), 0);  // the style is not changed this way
    EXPECT_EQ(get_window_long_ptr(a, GWL_STYLE), static_cast<intptr_t>(WS_OVERLAPPEDWINDOW));
    // An index with no meaning reads as 0.
    EXPECT_EQ(get_window_long_ptr(a, 12345), 0);
    // Gone windows, foreign and malformed handles have no slot.
    EXPECT_TRUE(destroy_window(b));
    EXPECT_EQ(get_window_long_ptr(b, GWLP_USERDATA), 0);
    EXPECT_EQ(set_window_long_ptr(b, GWLP_USERDATA, 5), 0);
    // A handle built from the parent process's pid is not local, so it is refused like a gone
    // window.
    const HWND foreign = (static_cast<HWND>(getppid()) << 9) | 1;
    EXPECT_EQ(set_window_long_ptr(foreign, GWLP_USERDATA, 5), 0);
    EXPECT_EQ(get_window_long_ptr(foreign, GWLP_USERDATA), 0);
    EXPECT_EQ(get_window_long_ptr(0, GWLP_USERDATA), 0);
}

TEST_F(Loop, WindowWithoutSystemMenuHasNoCloseButtonAndSurvivesCloseEvents) {
    struct Case {
        const char* name;
        uint32_t style;
        bool closable;
    };
    const Case cases[] = {
        {"text window: caption, sizing border, maximize bit", WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX, false},
        {"plain overlapped window", WS_OVERLAPPED, false},
        {"caption only", WS_CAPTION, false},
        {"caption and system menu", WS_CAPTION | WS_SYSMENU, true},
        {"overlapped window", WS_OVERLAPPEDWINDOW, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND h = make("LoopTest", c.style);
        ASSERT_NE(h, 0u);
        show_window(h, SW_SHOWNORMAL);
        QWidget* q = window_widget(h);
        ASSERT_NE(q, nullptr);
        const Qt::WindowFlags f = q->windowFlags();
        // A window counts as closable if it has the close-button hint, or if its flags are not
        // customized, in which case Qt's default decorations include close.
        EXPECT_EQ(bool(f & Qt::WindowCloseButtonHint) || !(f & Qt::CustomizeWindowHint), c.closable)
            << "flags " << std::hex << int(f);
        if (!c.closable) {
            EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
            EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
        }
        g_log.clear();
        // The window manager's close (its button, its menu, Alt+F4 it handles itself): a
        // real close event of the widget.
        q->close();
        ASSERT_FALSE(only(WM_SYSCOMMAND).empty());
        EXPECT_EQ(only(WM_SYSCOMMAND).back().wp, SC_CLOSE);
        EXPECT_EQ(only(WM_CLOSE).size(), c.closable ? 1u : 0u);
        EXPECT_EQ(is_window(h), !c.closable);
        // The closable windows are gone by now; the rest stay and are checked further.
        if (c.closable) continue;
        EXPECT_TRUE(window_widget(h)->isVisible());
        // Alt+F4 typed into the window reaches the default procedure: also no close.
        QKeyEvent alt_f4(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
        QApplication::sendEvent(window_widget(h), &alt_f4);
        EXPECT_TRUE(is_window(h));
        EXPECT_TRUE(only(WM_CLOSE).empty());
        // The program itself can still close it.
        EXPECT_TRUE(request_close(h));
        EXPECT_TRUE(wait_for([&] { return !is_window(h); }));
    }
}

TEST_F(Loop, ClassBackgroundErasesTheWindowAsWindowsDoes) {
    // A class without a background erases nothing: the default answers 0.
    HWND plain = make();
    EXPECT_EQ(send_message(plain, WM_ERASEBKGND, 0, 0), 0);
    // With no background erase, the untouched surface is still white.
    EXPECT_EQ(window_surface(plain)->pixel(3, 3), qRgb(255, 255, 255));

    HWND h = make("LoopTestBg");
    ASSERT_NE(h, 0u);
    QImage* s = window_surface(h);
    ASSERT_NE(s, nullptr);
    show_window(h, SW_SHOWNORMAL);
    ASSERT_TRUE(wait_for([] { return !only(WM_PAINT).empty(); }, 2000));
    // The first paint: WM_ERASEBKGND before the procedure's paint is done, then the class
    // background over all of the client.
    auto seq = messages_of(h);
    // Looks for the erase among the messages of h, counted from creation on.
    auto erase = std::find(seq.begin(), seq.end(), WM_ERASEBKGND);
    ASSERT_NE(erase, seq.end());
    s = window_surface(h);
    // W and H are the size before the resize, used to tell the old area from the added one.
    const int W = s->width(), H = s->height();
    for (QPoint p : {QPoint(0, 0), QPoint(W - 1, 0), QPoint(0, H - 1), QPoint(W - 1, H - 1), QPoint(W / 2, H / 2)})
        EXPECT_EQ(s->pixel(p), kDarkRgb) << p.x() << "," << p.y();
    QImage shown = window_widget(h)->grab().toImage();
    EXPECT_EQ(shown.pixel(W / 2, H / 2), kDarkRgb);
    // The grabbed image is saved to the artifacts directory for inspection.
    shown.save(QString::fromStdString((qel_test::artifacts_dir() / "plat_win_class_background.png").string()));

    // A drawn pixel stays; the area a resize adds takes the background, with an erase.
    s->setPixel(5, 5, qRgb(255, 0, 0));
    g_log.clear();
    // Growing to 400x300 fills the added area with the background at once and leaves an erase
    // pending.
    EXPECT_TRUE(set_window_pos(h, 0, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER));
    s = window_surface(h);
    EXPECT_GT(s->width(), W);
    EXPECT_EQ(s->pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(s->pixel(s->width() - 1, s->height() - 1), kDarkRgb);
    // W + 10 lies in the added strip, so it takes the background.
    EXPECT_EQ(s->pixel(W + 10, 3), kDarkRgb);
    // Stays true until the next paint has sent WM_ERASEBKGND.
    EXPECT_TRUE(update_needs_erase(h));
    ASSERT_TRUE(wait_for([] { return !only(WM_PAINT).empty(); }, 2000));
    EXPECT_FALSE(only(WM_ERASEBKGND).empty());
    EXPECT_FALSE(update_needs_erase(h));
    EXPECT_EQ(s->pixel(5, 5), qRgb(255, 0, 0));  // only the added part was waiting

    // A new class background is used by the next erase; invalidating without erase keeps
    // the pixels.
    EXPECT_EQ(set_class_background(h, 0x0000FF00), kDark);
    // update_window paints synchronously. Without the erase flag, the red marker survives.
    invalidate_rect(h, nullptr, false);
    update_window(h);
    EXPECT_EQ(s->pixel(5, 5), qRgb(255, 0, 0));
    // With the erase flag, the whole client takes the new green, marker included.
    invalidate_rect(h, nullptr, true);
    update_window(h);
    EXPECT_EQ(s->pixel(5, 5), qRgb(0, 255, 0));
    EXPECT_EQ(s->pixel(s->width() - 1, 0), qRgb(0, 255, 0));
    // Restores kDark; the call returns the green set above.
    EXPECT_EQ(set_class_background(h, kDark), 0x0000FF00u);

    // A class that redraws on resize waits for an erase of all of its client.
    HWND r = make("LoopTestBgRedraw");
    g_log.clear();
    show_window(r, SW_SHOWNORMAL);
    ASSERT_TRUE(wait_for([] { return !only(WM_PAINT).empty(); }, 2000));
    window_surface(r)->setPixel(5, 5, qRgb(255, 0, 0));
    // For a CS_HREDRAW | CS_VREDRAW class, the resize invalidates the whole client, not just the
    // added strip.
    EXPECT_TRUE(set_window_pos(r, 0, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER));
    RECT u;
    ASSERT_TRUE(get_update_rect(r, &u));
    // The update region starts at 0,0, covering the old area too.
    EXPECT_EQ(u.left, 0);
    EXPECT_EQ(u.top, 0);
    g_log.clear();
    ASSERT_TRUE(wait_for([] { return !only(WM_PAINT).empty(); }, 2000));
    // The erase painted over the red marker with the background.
    EXPECT_EQ(window_surface(r)->pixel(5, 5), kDarkRgb);
}

TEST_F(Loop, MessageBeepRingsTheBell) {
    const unsigned before = beep_count();
    // Any beep type rings, 0xFFFFFFFF included, and each call adds one to the count.
    EXPECT_TRUE(message_beep(0));
    EXPECT_TRUE(message_beep(0xFFFFFFFF));
    EXPECT_EQ(beep_count(), before + 2);
}

}  // namespace

// The system cursors by their numbers: each window keeps the shape set on it; an unknown
// number is the arrow; a handle that is not a window of this process is refused.
TEST_F(Loop, WindowCursorShapesByTheirSystemNumbers) {
    HWND a = make();
    HWND b = make("LoopTest", WS_CHILD | WS_VISIBLE, a);
    // A new window starts with the arrow.
    EXPECT_EQ(get_window_cursor(a), IDC_ARROW);
    struct Case {
        int idc;
        Qt::CursorShape shape;
    };
    const Case cases[] = {{IDC_IBEAM, Qt::IBeamCursor},        {IDC_WAIT, Qt::WaitCursor},
                          {IDC_SIZENS, Qt::SizeVerCursor},      {IDC_SIZEWE, Qt::SizeHorCursor},
                          {IDC_SIZENWSE, Qt::SizeFDiagCursor},  {IDC_SIZENESW, Qt::SizeBDiagCursor},
                          {IDC_ARROW, Qt::ArrowCursor}};
    for (const Case& c : cases) {
        // Each system number maps to its Qt cursor shape on the widget.
        ASSERT_TRUE(set_window_cursor(b, c.idc));
        EXPECT_EQ(get_window_cursor(b), c.idc);
        EXPECT_EQ(window_widget(b)->cursor().shape(), c.shape) << c.idc;
    }
    ASSERT_TRUE(set_window_cursor(a, IDC_WAIT));
    // Setting the parent's cursor does not change the child's.
    EXPECT_EQ(get_window_cursor(b), IDC_ARROW) << "the child keeps its own";
    // An unknown number is accepted and stored as the arrow.
    EXPECT_TRUE(set_window_cursor(b, 12345));
    EXPECT_EQ(get_window_cursor(b), IDC_ARROW);
    // A handle that names no window here is refused.
    EXPECT_FALSE(set_window_cursor(a + 100000, IDC_WAIT));
    // Handle 0 reads as 0, not as the arrow.
    EXPECT_EQ(get_window_cursor(0), 0);
}
