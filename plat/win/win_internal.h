// Shared state of the window layer's source files (not for callers).
#pragma once

#include "plat/win/win_qt.h"
#include "plat/win/wire.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <deque>
#include <map>
#include <memory>
#include <chrono>
#include <optional>
#include <set>
#include <string>

class QApplication;
class QEventLoop;
class QSocketNotifier;
class QTimer;

namespace plat::win {

// The layer's geometry is the window system's 16-bit coordinate space: window positions,
// points and rectangle edges within COORD_MIN..COORD_MAX. Any window's size is at most
// SIZE_MAX_SIDE per side (its picture is kept in memory: 8192 pixels of client area and
// room for a frame); a top-level window's is further bounded by the desktop's work area
// (fit_window_size), as Windows bounds a window by its maximum tracking size. Whatever int
// a caller hands in, the layer cuts it first (fit_coord, fit_size, fit_rect), so its own
// arithmetic (edges, frame margins, client areas, records) is defined for every value and
// no size asks for gigabytes.
constexpr int32_t COORD_MIN = -32768, COORD_MAX = 32767;
constexpr int32_t SIZE_MAX_SIDE = 8448;
constexpr int32_t fit_coord(int64_t v) { return static_cast<int32_t>(v < COORD_MIN ? COORD_MIN : v > COORD_MAX ? COORD_MAX : v); }
constexpr int32_t fit_size(int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : v > SIZE_MAX_SIDE ? SIZE_MAX_SIDE : v); }
constexpr RECT fit_rect(const RECT& r) {
    return RECT{fit_coord(r.left), fit_coord(r.top), fit_coord(r.right), fit_coord(r.bottom)};
}
// The largest whole window of a top-level window: the work area's width and height (each
// at most SIZE_MAX_SIDE); SIZE_MAX_SIDE a side without a desktop (screen.cpp).
QSize top_level_bound();
// The largest child window of q's parent: what the parent shows (its client area) and at
// most top_level_bound() a side, so no child's picture is larger than the screen.
QSize child_bound(const QWidget* q);
// The widget property that marks the widget of a child window (WS_CHILD), set when it is made.
inline constexpr char kChildProperty[] = "qel_child";
// A window's whole size cx x cy as the layer gives it: fit_size, and at most
// child_bound() (a child window, WS_CHILD) or top_level_bound() (any other) a side.
QSize fit_window_size(const QWidget* q, int64_t cx, int64_t cy);

}  // namespace plat::win

namespace plat::win::detail {

struct Window {
    HWND hwnd = 0;
    std::string class_name;
    WNDPROC proc = nullptr;
    uint32_t class_style = 0;
    bool unicode = false;
    bool dialog = false;  // WNDCLASS::dialog
    uint32_t style = 0;
    HWND parent = 0;
    std::string text;  // CP932
    intptr_t user_data = 0;  // GWLP_USERDATA
    QPointer<QWidget> widget;
    QImage surface;
    QRegion update;
    QRegion erase_area;  // the part of `update` invalidated with an erase
    QRect ime_rect;
    QSize outer_wanted;  // the whole window's size last asked for (top-level)
    // The whole window's top left corner last asked for (top-level), and until when the
    // layer keeps the window there and at outer_wanted while the window manager frames it
    // (settle_frame).
    std::optional<QPoint> outer_pos_wanted;
    std::chrono::steady_clock::time_point settle_until{};
    bool settling = false;
    // The last settle ended before the window manager framed the window: the first move or
    // size that shows the frame settles it once more (a busy window manager frames late).
    bool frame_pending = false;
    bool settle_framed = false;  // the running settle has seen the frame
    bool destroying = false;
    // The last WM_SIZE / WM_MOVE sent, so a Qt event that changes nothing sends nothing.
    int last_size_type = -1, last_w = -1, last_h = -1;
    bool moved_once = false;
    int last_x = 0, last_y = 0;
    // Set while this layer itself changes the window state (minimize, maximize, restore).
    bool own_state_change = false;
    // Set by def_window_proc when a WM_SYSCOMMAND reached it.
    bool syscommand_defaulted = false;
    // Bands given up for the menu bar and the scroll bars (BAND_*), in pixels.
    int band[3] = {0, 0, 0};
    // A top-level window: it is in the desktop's stacking order.
    bool top_level = false;
    // Attached to a parent of another process (set_parent): positions are relative to the
    // parent's client origin, last known as parent_origin.
    bool foreign_parent = false;
    QPoint parent_origin;
    QPoint offset;  // the position in the parent's client coordinates
    // Windows of other processes attached to this one.
    std::vector<HWND> foreign_children;
    // The record last written to the shared registry (registry.cpp).
    std::string reg_bytes;
};

// The client area inside the window's widget (the widget less its bands).
QRect client_in_widget(const Window& w);
// The background of the window's class (kNoBackground when it has none).
uint32_t class_background(const Window& w);
// A COLORREF (0x00BBGGRR) as a Qt colour.
QColor colour_of(uint32_t colorref);
std::string lower_ascii(std::string_view s);

struct Posted {
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    bool timer = false;
};

// One connection: outgoing (we opened it to another process's endpoint and send requests
// on it) or incoming (a peer opened it to ours; we serve its requests).
struct Conn {
    Conn() = default;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    ~Conn();
    int fd = -1;
    bool incoming = false;
    pid_t peer_pid = 0;
    // Outgoing only: the owner's table of live windows (one byte per handle index, mapped
    // read-only from <runtime>/<pid>.live) and a pidfd of the owner (readable once it has
    // ended); nullptr / -1 when the system would not give them.
    const uint8_t* live = nullptr;
    int pidfd = -1;
    std::string in;  // bytes read and not yet taken as frames
    // Bytes waiting to be written (from out_off on): frames the socket had no room for, or
    // frames for an owner whose endpoint has not taken the connection yet (connecting).
    std::string out;
    size_t out_off = 0;
    size_t pending() const { return out.size() - out_off; }
    // Outgoing only: the owner's listener had no room for another connection; connecting
    // is tried again (from the loop and from waits) while frames wait in `out`.
    bool connecting = false;
    bool dead = false;
    uint32_t next_id = 1;
    std::map<uint32_t, std::pair<wire::Header, std::string>> replies;
    // Outgoing only: requests whose sender stopped waiting (a time limit, an ending
    // signal), each with whether it has gone out; their replies are dropped as they come.
    // While one that went out is unanswered the owner is held: it takes no sends (a bounded
    // send does not wait on it), and every later frame waits in `held` (ids of its requests
    // in held_ids), in order, until it has answered them all, so that it never takes a
    // later frame inside its handling of one given up (a box it holds that send in).
    std::map<uint32_t, bool> abandoned;
    std::string held;
    std::set<uint32_t> held_ids;
    bool holding() const {
        if (!held.empty()) return true;
        for (const auto& [id, out] : abandoned)
            if (out) return true;
        return false;
    }
    // Outgoing only: a request was given up on its time limit and the owner has not
    // answered everything since (told on stderr once each way).
    bool stalled = false;
    QSocketNotifier* notifier = nullptr;
    QSocketNotifier* write_notifier = nullptr;  // enabled while bytes wait in `out`
};

struct Frame {
    wire::Header h;
    std::string payload;
};

struct State {
    QApplication* app = nullptr;
    std::map<HWND, std::shared_ptr<Window>> windows;
    std::map<std::string, WNDCLASS> classes;  // key: lower-case name
    uint32_t next_index = 1;
    std::deque<Posted> queue;
    bool pump_pending = false;
    bool quit_pending = false;
    int quit_code = 0;
    bool input_idle_signalled = false;
    struct Level {
        QEventLoop* loop = nullptr;
        const std::function<bool()>* done = nullptr;
        bool modal = false;
    };
    std::vector<Level> levels;
    HWND focus = 0;
    std::vector<std::function<void(HWND)>> destroy_hooks;
};

State& state();
// getpid() without a system call (the value is kept; fork() children take theirs anew).
pid_t own_pid();
std::shared_ptr<Window> find_window(HWND hwnd);
bool is_local(HWND hwnd);
// Calls the window procedure of a window of this process; 0 when there is none.
LRESULT call_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Asks the loop to run the pump (dispatch posted messages, handle buffered frames).
void schedule_pump();
// Exits the innermost modal loop whose condition has come true.
void check_modal_done();
void remove_timers_of(HWND hwnd);
// A queued WM_TIMER of this timer was taken from the queue: the timer may post again.
void timer_taken(HWND hwnd, UINT_PTR id);
void remove_posted_of(HWND hwnd);

// ---- ipc.cpp ---------------------------------------------------------------------------
bool ipc_init(std::string* why);
// The owner of a remote handle still exists and still has that window (as far as the
// window files in the runtime folder tell).
bool remote_alive(HWND hwnd);
// Sends a request to the owner of hwnd and waits for its reply; false when the owner is
// gone or the request could not be delivered.
// timeout_ms >= 0 bounds the wait (send_message_timeout); an ending signal caught before
// or during the wait gives it up (false) once the request is on its way.
bool ipc_request(HWND hwnd, wire::Header req, std::string_view payload, Frame* reply, int timeout_ms = -1);
bool ipc_post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Handles complete frames already read from incoming connections (from the pump).
void ipc_handle_buffered();
void ipc_window_created(HWND hwnd);
void ipc_window_destroyed(HWND hwnd);
// The checked runtime folder, "" when there is none (no endpoint).
std::filesystem::path ipc_dir();
// Whether a handle of this process or another names a live window.
bool alive_anywhere(HWND hwnd);

// The registry file of a window: <runtime>/w<hwnd> ("" without a runtime folder).
std::filesystem::path ipc_window_file(HWND hwnd);
// The owner of a handle (hwnd >> 9) and whether a handle has the form of one.
pid_t owner_of(HWND hwnd);
bool handle_well_formed(HWND hwnd);
bool pid_alive(pid_t pid);

// ---- registry.cpp: what other processes read of this process's windows -----------------
// Something a reader of the registry may ask about (text, visibility, geometry, state,
// parent) changed for some window of this process: the records are rewritten at the next
// reg_flush (the pump runs one; every frame written to another process runs one first).
void reg_mark();
void reg_flush();
// Writes the record of a new window at once; false when the file could not be made.
bool reg_create(HWND hwnd);
// Answers a read-only operation (wire::Op) on another process's window from the record its
// owner keeps, without asking the owner: fills the reply as the owner would. False when
// the window is gone or the operation is not one the registry answers.
bool reg_answer(const wire::Header& req, Frame* reply);
bool reg_answers(uint32_t op);

// ---- desktop.cpp: the stacking order and the active window of this user's processes ----
enum StackWhere { kStackTop, kStackBottom, kStackAfter, kStackRemove };
// Moves (or adds) a top-level window in the shared stacking order.
void desk_stack(HWND hwnd, StackWhere where, HWND after = 0);
void desk_topmost(HWND hwnd, bool on);
// The window top (with the keyboard focus on focus) is now the active one on the desktop.
void desk_active(HWND top, HWND focus);
// top lost the activation: the record is cleared when it still names top.
void desk_inactive(HWND top);
// A window of this process is gone: out of the stacking order and the active record.
void desk_forget(HWND hwnd);

// The bound of an operation's wait for another process (set_window_op_bound, waits.h).
int window_op_bound();
// Runs an operation of wire::Op here or at the window's owner (win.cpp); returns the result
// and fills the reply's extras. At another process it waits at most window_op_bound() by
// the rule of a bounded send; an answer given up leaves the reply's header as it was (its
// type not wire::kReply).
LRESULT op(HWND hwnd, wire::Op code, WPARAM wp = 0, LPARAM lp = 0, const int64_t* a = nullptr,
           Frame* out = nullptr);

// ---- widget.cpp: the Qt widget of a window ---------------------------------------------
// Turns Qt's events on a window's widget into the window's messages.
class QelWidget : public QWidget {
public:
    QelWidget(HWND hwnd, QWidget* parent, Qt::WindowFlags flags);
    HWND hwnd() const { return hwnd_; }

protected:
    // Tab and Shift+Tab: the focus walk of a dialog-style window (WNDCLASS::dialog);
    // in any other window a key like others, for the procedure.
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent*) override {
        sync_size();
        keep_outer_rect();
    }
    void showEvent(QShowEvent* e) override;

public:
    // Surface, WM_SIZE and WM_MOVE follow the geometry now, also while hidden (Qt delays
    // those events for hidden widgets; Windows does not).
    void sync_geometry();

private:
    void sync_size();
    void moveEvent(QMoveEvent*) override {
        send_move();
        keep_outer_rect();
    }
    // A top-level window moved or sized while the layer is not placing it (the user
    // dragged it, the window manager moved it): that whole rectangle is where it stays,
    // so a later show or restore puts it back there rather than where the program last
    // placed it.
    void keep_outer_rect();
    // The frame may come with no move or size of the client area: a window whose settle
    // ended unframed looks again after whatever the window system tells it.
    bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void mousePressEvent(QMouseEvent* e) override { mouse(e, 0); }
    void mouseReleaseEvent(QMouseEvent* e) override { mouse(e, 1); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { mouse(e, 2); }
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override { key(e, true); }
    void keyReleaseEvent(QKeyEvent* e) override { key(e, false); }
    void inputMethodEvent(QInputMethodEvent* e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery q) const override;

private:
    void send_size();
    void send_move();
    void mouse(QMouseEvent* e, int kind);
    void key(QKeyEvent* e, bool down);
    void deliver_chars(const QString& text, UINT msg, LPARAM lp);

    HWND hwnd_;
};

QelWidget* widget_of(const std::shared_ptr<Window>& w);
// The size of the frame around the client area of a top-level widget (0 until the window
// system has told us).
QSize frame_extra(QWidget* q);
// The whole window of a widget: a top-level widget with the frame the window system gives
// it now (asked afresh, not Qt's last cached value), a child its own rectangle on the screen.
QRect outer_rect(QWidget* q);
// Keeps a top-level window of this process at the outer rectangle last asked for
// (outer_pos_wanted, outer_wanted) while its window manager frames it: the frame's size is
// known only some time after the window is shown, so the client area is placed and sized
// again once it is, for a little while after each placement or show.
void settle_frame(HWND hwnd);

// A top-level window with an owner (`parent`, of this process or another) is transient
// for the owner's top-level window (WM_TRANSIENT_FOR): the window manager keeps it above
// its owner, as Windows keeps an owned window. Set after each show, on the X window the
// show mapped (the window system's show of a plain window clears the property, and after
// some flag changes, kept on top or not, the toolkit shows the window in a new X window);
// nothing without an X display.
void keep_above_owner(HWND hwnd);
// The id of the window system's window a top-level widget is shown in now (created when it
// had none; 0 when there is none). QWidget::winId() keeps the id the widget was first
// created with, while the toolkit may show the widget in a new X window later.
uint32_t shown_window_id(QWidget* top);

// Under a real display, activation changes also come from the user and the window
// manager; under offscreen every activation is one of our own calls, recorded there.
bool window_system_activates();

// Whether the top-level window holding hwnd (of this process or another) is iconic as the
// window system shows it now: the window manager's word (WM_STATE) read from the X server
// itself, current even while the window's process, or this one, has not yet taken the
// news; the window's own state where there is no X server.
bool shown_iconic_top(HWND hwnd);

// ---- requests.cpp: operations on a window of this process, asked here or by a peer -----
// An operation of wire::Op on a window of this process.
void run_local_op(const wire::Header& req, wire::Header& reply, std::string& reply_payload);
// ShowWindow on a window of this process; whether it was visible before.
bool local_show(HWND hwnd, int cmd);
// The show state the starter asked for replaces the command of this process's first
// show of a top-level window (STARTUPINFO's wShowWindow); SW_SHOWDEFAULT always means it.
int startup_show(HWND hwnd, int cmd);
// Tells the windows of other processes attached to hwnd where its client area is now.
void notify_foreign_children(HWND hwnd);
// Records the activation of a window's top level in the desktop's shared state (and, with
// raise, takes it to the top of the stacking order).
void note_activated(HWND hwnd, bool raise = true);
// The top-level window that holds hwnd (hwnd itself for a top-level window); 0 if none.
HWND top_of(HWND hwnd);
// WM_SYSCOMMAND's command of the keyboard's way into the menu bar (lParam: the character
// typed with Alt, 0 for F10).
constexpr WPARAM SC_KEYMENU = 0xF100;
// The keyboard's way into the window's menu bar (SC_KEYMENU): a character opens the menu
// whose mnemonic it is (or runs a command of the bar itself), 0 the bar's first menu; the
// menu opens with its first item marked. False when the window has no bar or no title has
// that mnemonic.
bool open_menu_bar(HWND hwnd, unsigned ch);

// ---- toolkit_texts.cpp ----------------------------------------------------------------
// The texts the toolkit draws by itself (the edits' and scroll bars' right-click menus, its
// standard button texts) in the suite's language, and the application's font: a Japanese
// UI face for every character, so a path's separators are drawn alike; once, after the
// application is made.
void install_japanese_ui();

// ---- typeahead.cpp ---------------------------------------------------------------------
// Keys the X server queued for a window that a modal window of this process now blocks
// (typed while the process was busy, before the modal window opened) go to the modal
// window instead of being dropped; once, after the application is made (X only).
void keep_typed_ahead_keys();

}  // namespace plat::win::detail
