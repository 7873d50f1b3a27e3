// Windows and messages across processes.
//
// Window handles are 32-bit positive integers, the same in every process, never 0, and
// can be written as decimal. Each handle names its owning process, so a send or a post
// to any handle finds its receiver without a broker. Window procedures get
// (hwnd, msg, wParam, lParam) and return a result; the message loop is Qt's event loop.
//
// Everything here runs on the one thread that called init() (the window thread).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::process {
class Process;
}

namespace plat::win {

using HWND = uint32_t;
using UINT = uint32_t;
using UINT_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct POINT {
    int32_t x = 0, y = 0;
};

// WM_COPYDATA: lParam points at this during the call only.
struct COPYDATASTRUCT {
    uintptr_t dwData = 0;
    uint32_t cbData = 0;
    const void* lpData = nullptr;
};

// WM_CREATE: lParam points at this during the call.
struct CREATESTRUCT {
    void* lpCreateParams = nullptr;
    HWND hwndParent = 0;
    int32_t cy = 0, cx = 0, y = 0, x = 0;
    uint32_t style = 0;
    const char* lpszName = "";   // CP932
    const char* lpszClass = "";
};

// ---- word helpers ----------------------------------------------------------------------
constexpr uint16_t LOWORD(uintptr_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
constexpr uint16_t HIWORD(uintptr_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(int lo, int hi) {
    return static_cast<LPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}
constexpr WPARAM MAKEWPARAM(int lo, int hi) {
    return static_cast<WPARAM>(static_cast<uint32_t>(MAKELPARAM(lo, hi)));
}
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(l))); }
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(l))); }

// ---- messages (Win32 values) ----------------------------------------------------------
constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
               WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007,
               WM_KILLFOCUS = 0x0008, WM_ENABLE = 0x000A, WM_SETTEXT = 0x000C,
               WM_GETTEXT = 0x000D, WM_GETTEXTLENGTH = 0x000E, WM_PAINT = 0x000F,
               WM_CLOSE = 0x0010, WM_QUIT = 0x0012,
               WM_ERASEBKGND = 0x0014, WM_SHOWWINDOW = 0x0018, WM_DRAWITEM = 0x002B,
               WM_MEASUREITEM = 0x002C, WM_SETFONT = 0x0030, WM_GETFONT = 0x0031,
               WM_COPYDATA = 0x004A,
               WM_NCMOUSEMOVE = 0x00A0,
               WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102,
               WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105, WM_SYSCHAR = 0x0106,
               WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112, WM_TIMER = 0x0113,
               WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115, WM_INITMENU = 0x0116,
               WM_INITMENUPOPUP = 0x0117,
               WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
               WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205,
               WM_RBUTTONDBLCLK = 0x0206, WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208,
               WM_MBUTTONDBLCLK = 0x0209,
               WM_MOUSEWHEEL = 0x020A, WM_IME_STARTCOMPOSITION = 0x010D,
               WM_IME_ENDCOMPOSITION = 0x010E, WM_IME_COMPOSITION = 0x010F,
               WM_IME_CHAR = 0x0286, WM_USER = 0x0400;

// WM_SIZE wParam
constexpr WPARAM SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
// WM_ACTIVATE wParam (low word)
constexpr WPARAM WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;
// Mouse key flags in wParam of the mouse messages
constexpr WPARAM MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_SHIFT = 0x0004,
                 MK_CONTROL = 0x0008, MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;
// WM_SYSCOMMAND wParam (low four bits cleared)
constexpr WPARAM SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020,
                 SC_MAXIMIZE = 0xF030, SC_CLOSE = 0xF060, SC_RESTORE = 0xF120;

// ---- virtual keys (Win32 values; a Japanese 106/109 keyboard for the OEM keys) --------
constexpr int VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D,
              VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13,
              VK_CAPITAL = 0x14, VK_KANA = 0x15, VK_KANJI = 0x19, VK_ESCAPE = 0x1B,
              VK_CONVERT = 0x1C, VK_NONCONVERT = 0x1D, VK_SPACE = 0x20, VK_PRIOR = 0x21,
              VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
              VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D,
              VK_DELETE = 0x2E, VK_HELP = 0x2F, VK_LWIN = 0x5B, VK_APPS = 0x5D,
              VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SEPARATOR = 0x6C,
              VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70,
              VK_F2 = 0x71, VK_F3 = 0x72, VK_F4 = 0x73, VK_F5 = 0x74, VK_F6 = 0x75,
              VK_F7 = 0x76, VK_F8 = 0x77, VK_F9 = 0x78, VK_F10 = 0x79, VK_F11 = 0x7A,
              VK_F12 = 0x7B, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91, VK_OEM_1 = 0xBA,
              VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD,
              VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB,
              VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE, VK_OEM_102 = 0xE2,
              VK_OEM_COPY = 0xF2;

// ---- window styles and creation -------------------------------------------------------
constexpr uint32_t WS_OVERLAPPED = 0x00000000, WS_POPUP = 0x80000000, WS_CHILD = 0x40000000,
                   WS_MINIMIZE = 0x20000000, WS_VISIBLE = 0x10000000,
                   WS_DISABLED = 0x08000000, WS_MAXIMIZE = 0x01000000,
                   WS_CAPTION = 0x00C00000, WS_BORDER = 0x00800000,
                   WS_VSCROLL = 0x00200000, WS_HSCROLL = 0x00100000,
                   WS_SYSMENU = 0x00080000, WS_THICKFRAME = 0x00040000,
                   WS_MINIMIZEBOX = 0x00020000, WS_MAXIMIZEBOX = 0x00010000,
                   WS_OVERLAPPEDWINDOW = 0x00CF0000;
// Class styles
constexpr uint32_t CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_DBLCLKS = 0x0008;
// WNDCLASS::background of a class without a background brush.
constexpr uint32_t kNoBackground = 0xFFFFFFFFu;
// x or width of create_window: let the system choose.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// ---- show and position ----------------------------------------------------------------
constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_NORMAL = 1, SW_SHOWMINIMIZED = 2,
              SW_SHOWMAXIMIZED = 3, SW_MAXIMIZE = 3, SW_SHOWNOACTIVATE = 4, SW_SHOW = 5,
              SW_MINIMIZE = 6, SW_SHOWMINNOACTIVE = 7, SW_SHOWNA = 8, SW_RESTORE = 9,
              SW_SHOWDEFAULT = 10, SW_FORCEMINIMIZE = 11;
constexpr UINT SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004,
               SWP_NOREDRAW = 0x0008, SWP_NOACTIVATE = 0x0010, SWP_FRAMECHANGED = 0x0020,
               SWP_SHOWWINDOW = 0x0040, SWP_HIDEWINDOW = 0x0080, SWP_NOCOPYBITS = 0x0100,
               SWP_NOOWNERZORDER = 0x0200, SWP_NOSENDCHANGING = 0x0400,
               SWP_ASYNCWINDOWPOS = 0x4000;
constexpr HWND HWND_TOP = 0, HWND_BOTTOM = 1, HWND_TOPMOST = static_cast<HWND>(-1),
               HWND_NOTOPMOST = static_cast<HWND>(-2);

// ---- process set-up and the loop ------------------------------------------------------
// Creates the application object (QApplication) and this process's endpoint in the
// private runtime folder. Call once before any window exists. Returns false when the
// endpoint could not be set up (the reason goes to stderr): the process's windows then
// work inside the process but no other process can reach them.
bool init(int& argc, char** argv);
// Runs the message loop until post_quit_message; returns the quit code. The first loop
// that runs (this one or a modal one) tells the process layer that the process is ready
// for input.
int run_message_loop();
// Ends run_message_loop once the posted messages queued before it are dispatched.
void post_quit_message(int code);
// Ending signals (SIGTERM, SIGHUP, SIGINT, SIGQUIT) become this program's own close: from
// this call on (plat::process::catch_end_signals), the first one posts `msg` (wParam: the
// signal number, lParam 0) to `hwnd`, a window of this process, once; later ones change
// nothing. A signal caught before (a program that called catch_end_signals early, to hold
// signals until its window exists) is posted now. When the window is gone by then, the
// loop ends instead (post_quit_message(128 + signal)). Every window program of the suite
// calls it once its main window exists; until then, and in programs that never call it,
// the signals keep their default action.
void route_end_signals(HWND hwnd, UINT msg);
// Watches a started child (plat::process::Process::end_fd): once it has ended, `msg`
// (wParam as given, lParam the child's process id) is posted to `hwnd`, once. A handle
// without such a descriptor is watched by polling its exit code every 250 ms. The handle
// must live until the message is posted or unwatch_process is called. False for an empty
// handle or a window not of this process.
bool watch_process_end(plat::process::Process& child, HWND hwnd, UINT msg, WPARAM wParam);
// Stops the watch of watch_process_end (before the handle goes away).
void unwatch_process(const plat::process::Process& child);
// Runs a nested loop (as message boxes, menus and dialogs do) that keeps dispatching sent
// and posted messages, timers and socket notifications until done() is true or the
// timeout (ms, < 0: none) passes. Returns whether done() became true; false also when a
// quit message is pending (it stays pending for the outer loop, as on Windows).
bool run_modal_loop(const std::function<bool()>& done, int timeout_ms = -1);

// ---- window classes and windows -------------------------------------------------------
struct WNDCLASS {
    std::string class_name;
    WNDPROC proc = nullptr;
    uint32_t style = 0;  // CS_ values; CS_DBLCLKS turns a second click into a DBLCLK message
    // false: WM_CHAR carries CP932 bytes, a double-byte character as two WM_CHAR messages,
    // lead byte first (an 8-bit window). true: one UTF-16 code unit per WM_CHAR.
    bool unicode = false;
    // The class background (hbrBackground): a solid colour, 0x00BBGGRR; kNoBackground
    // leaves the background alone. The default WM_ERASEBKGND fills with it.
    uint32_t background = kNoBackground;
    // A dialog-style window (a screen, a box): Tab and Shift+Tab move the keyboard focus
    // among its controls (the widgets inside it, in their focus order) and do not reach
    // the procedure, and the window itself is no stop of that walk, as the dialog manager
    // does on Windows. false (host-driven windows): Tab is a key like others.
    bool dialog = false;
};
// Class names match ignoring ASCII case. Registering a name twice fails.
bool register_class(const WNDCLASS& wc);
// Sizes and positions are those of the whole window (frame included), as on Windows.
// parent != 0: a window of this process becomes a child widget (WS_POPUP without WS_CHILD
// makes an owned top-level window); a window of another process is only recorded as the
// parent. Sends WM_CREATE (lParam: CREATESTRUCT; -1 fails the creation), WM_SIZE, WM_MOVE,
// then shows the window when the style holds WS_VISIBLE. 0 on failure.
HWND create_window(std::string_view class_name, std::string_view title_cp932, uint32_t style,
                   int x, int y, int width, int height, HWND parent = 0,
                   void* create_param = nullptr);
// Only windows of this process; WM_DESTROY goes to the window, then to its children.
bool destroy_window(HWND hwnd);
// Per-window values (SetWindowLongPtr / GetWindowLongPtr), windows of this process only:
// GWLP_USERDATA is a slot for the program (its object for the window procedure), 0 at
// creation; GWL_STYLE reads the style given at creation (set is refused). set returns the
// previous value; both return 0 for another process's window or an unknown index.
constexpr int GWL_STYLE = -16, GWLP_USERDATA = -21;
intptr_t set_window_long_ptr(HWND hwnd, int index, intptr_t value);
intptr_t get_window_long_ptr(HWND hwnd, int index);
// The class background of the window's class (SetClassLongPtr(GCL_HBRBACKGROUND) with a
// solid colour; kNoBackground takes it away). Returns the previous one; kNoBackground for
// a window that is not one of this process.
uint32_t set_class_background(HWND hwnd, uint32_t colour);
bool is_window(HWND hwnd);
LRESULT def_window_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- sending and posting --------------------------------------------------------------
// Synchronous, also across processes: returns the receiver's result; 0 at once for a dead
// or unknown handle, and 0 when the receiver dies meanwhile. While it waits it dispatches
// messages sent to this process's windows (so A -> B -> A works); posts that arrive
// meanwhile are queued. WM_COPYDATA, WM_SETTEXT and WM_GETTEXT carry their data across;
// other messages carry wParam and lParam as integers. The wait for another process has the
// bound and the rule of the operations on its windows (set_window_op_bound, waits.h): 0
// once the bound has passed, at once while that process has not answered a request given
// up so; the message still goes out, in order.
LRESULT send_message(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Asynchronous; posts from one sender arrive in order. False for a dead or unknown handle
// and for messages that carry pointers (WM_COPYDATA, WM_SETTEXT, WM_GETTEXT).
bool post_message(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- operations on any window (own or another process's) ------------------------------
// Returns whether the window was visible before.
bool show_window(HWND hwnd, int cmd);
bool set_window_pos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
bool move_window(HWND hwnd, int x, int y, int width, int height, bool repaint = true);
bool set_window_text(HWND hwnd, std::string_view text_cp932);  // sends WM_SETTEXT
std::string get_window_text(HWND hwnd);                         // CP932; "" for a dead handle
bool get_window_rect(HWND hwnd, RECT* rect);                    // screen coordinates
bool get_client_rect(HWND hwnd, RECT* rect);                    // (0, 0, width, height)
// Returns whether the window was disabled before (as Windows does).
bool enable_window(HWND hwnd, bool enable);
bool is_window_enabled(HWND hwnd);
bool is_window_visible(HWND hwnd);
bool is_iconic(HWND hwnd);
// Whether the window system shows the top-level window holding hwnd iconified now, asked
// of the window system itself (is_iconic tells what the window's process last took in,
// which lags behind a window manager that iconifies or restores a family of windows).
bool shown_iconic(HWND hwnd);
// Whether a window manager hands the activation on when a window is iconified (under a
// real display): it activates the next window itself, and iconifies a window's owner and
// owned windows with it as it sees fit. A program that activated the next window itself
// would do it after the iconify, and activate a window the window manager took down with
// the iconified one: that restores it, and its whole family with it.
bool window_manager_activates();
bool set_foreground_window(HWND hwnd);
bool bring_window_to_top(HWND hwnd);
HWND get_parent(HWND hwnd);
// PrintWindow: the window as it is drawn now, with its child windows on it, as PNG bytes;
// the owner draws it (a window of another process too). Empty for a dead handle.
std::string print_window(HWND hwnd);
// Asks the window to close: posts WM_CLOSE (what the close button does). Win32's
// CloseWindow minimizes instead: that is show_window(hwnd, SW_MINIMIZE).
bool request_close(HWND hwnd);
// The process that a handle names (whether or not the window still exists); 0 for 0.
pid_t window_process(HWND hwnd);

// Maximized (IsZoomed).
bool is_zoomed(HWND hwnd);
// Client coordinates <-> screen coordinates of the window's client area. False for a dead
// handle (the point is left as it was).
bool client_to_screen(HWND hwnd, POINT* point);
bool screen_to_client(HWND hwnd, POINT* point);
// Marks part of another process's window (or one of ours) for repainting: the owner runs
// invalidate_rect. False for a dead handle.
bool invalidate_window_rect(HWND hwnd, const RECT* rect, bool erase);
// SetParent: returns the previous parent, 0 on failure (also for a window of another
// process: only the owner reparents its windows). A parent of this process makes the
// window its Qt child (WS_CHILD) as create_window does; a parent of another process
// attaches the window: positions given to set_window_pos / move_window are then relative
// to the parent's client area and the window follows the parent's moves; it stays a
// top-level window of the window system. 0 detaches (top-level again).
HWND set_parent(HWND hwnd, HWND new_parent);

// ---- the desktop: windows of all of this user's processes -----------------------------
// GetWindow over the top-level windows of this user's processes, by the stacking order
// they keep in the runtime folder (top first); 0 when there is none.
constexpr UINT GW_HWNDFIRST = 0, GW_HWNDLAST = 1, GW_HWNDNEXT = 2, GW_HWNDPREV = 3;
HWND get_window(HWND hwnd, UINT cmd);
// All live top-level windows of this user's processes, top first.
std::vector<HWND> top_level_windows();
// The top-level window that was activated last among this user's processes
// (GetForegroundWindow); 0 when none is active.
HWND get_foreground_window();
// The window that has the keyboard focus on the desktop: the focus window of the process
// whose window was activated last (0 when none). get_focus() answers for this process.
HWND get_desktop_focus();
// FindWindow: the highest top-level window whose class (ignoring ASCII case) and title
// (CP932, exact) match; nullptr matches anything. 0 when none.
HWND find_window(const char* class_name, const char* title_cp932);

// ---- screen, cursor and system metrics ------------------------------------------------
constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3,
              SM_CYCAPTION = 4, SM_CYMENU = 15, SM_CXFULLSCREEN = 16, SM_CYFULLSCREEN = 17,
              SM_CXFRAME = 32, SM_CYFRAME = 33;
// GetSystemMetrics for the values above; 0 for others and without a desktop.
int get_system_metrics(int index);
// SystemParametersInfo: only SPI_GETWORKAREA (pv: RECT*). False otherwise.
constexpr UINT SPI_GETWORKAREA = 0x0030;
bool system_parameters_info(UINT action, UINT param, void* pv, UINT win_ini);
// The primary screen's area less its panels (SPI_GETWORKAREA); false without a desktop.
bool get_work_area(RECT* rect);
// The mouse cursor in screen coordinates. set_cursor_pos moves the pointer on a display;
// under the offscreen platform (and without a desktop) the position is this process's own.
bool get_cursor_pos(POINT* point);
bool set_cursor_pos(int x, int y);
// The mouse cursor shown over a window of this process (LoadCursor's system cursors by
// their IDC_ numbers; an unknown number gives the arrow). The shape stays with the window
// until it is set again, as a window that answers WM_SETCURSOR itself keeps it. False for
// a handle that is not a window of this process; get_window_cursor gives the number set
// last (IDC_ARROW when none was, 0 for a handle that is not ours).
constexpr int IDC_ARROW = 32512, IDC_IBEAM = 32513, IDC_WAIT = 32514, IDC_CROSS = 32515,
              IDC_SIZENWSE = 32642, IDC_SIZENESW = 32643, IDC_SIZEWE = 32644, IDC_SIZENS = 32645,
              IDC_SIZEALL = 32646, IDC_HAND = 32649;
bool set_window_cursor(HWND hwnd, int idc);
int get_window_cursor(HWND hwnd);

// MessageBeep: rings the desktop's bell (the window system's bell; nothing under the
// offscreen platform). Every call is counted (beep_count) so tests can see the bell.
bool message_beep(UINT type);
unsigned beep_count();

// ---- focus and keyboard state (windows of this process) -------------------------------
HWND set_focus(HWND hwnd);  // returns the window that had the focus
HWND get_focus();
// High bit set (negative result) while the key is down, as of the input message being
// handled. Known: VK_SHIFT, VK_CONTROL, VK_MENU, VK_LBUTTON (1), VK_RBUTTON (2).
int16_t get_key_state(int vk);

// ---- timers ---------------------------------------------------------------------------
// WM_TIMER (wParam = id, lParam 0) is posted every ms milliseconds (at least 10) to a
// window of this process; at most one is pending per timer. Setting an existing id
// restarts it with the new interval. Returns id, 0 on failure (id 0 is refused).
UINT_PTR set_timer(HWND hwnd, UINT_PTR id, UINT ms);
// Also removes a WM_TIMER of that timer still waiting in the queue.
bool kill_timer(HWND hwnd, UINT_PTR id);

// ---- socket notifications (WSAAsyncSelect) --------------------------------------------
constexpr long FD_READ = 0x01, FD_WRITE = 0x02, FD_OOB = 0x04, FD_ACCEPT = 0x08,
               FD_CONNECT = 0x10, FD_CLOSE = 0x20;
constexpr int SOCKET_ERROR = -1;
constexpr int WSAEINTR = 10004, WSAEBADF = 10009, WSAEACCES = 10013, WSAEFAULT = 10014,
              WSAEINVAL = 10022, WSAEMFILE = 10024, WSAEWOULDBLOCK = 10035,
              WSAEINPROGRESS = 10036, WSAEALREADY = 10037, WSAENOTSOCK = 10038,
              WSAEMSGSIZE = 10040, WSAEADDRINUSE = 10048, WSAENETDOWN = 10050,
              WSAENETUNREACH = 10051, WSAECONNABORTED = 10053, WSAECONNRESET = 10054,
              WSAENOBUFS = 10055, WSAEISCONN = 10056, WSAENOTCONN = 10057,
              WSAESHUTDOWN = 10058, WSAETIMEDOUT = 10060, WSAECONNREFUSED = 10061,
              WSAEHOSTUNREACH = 10065;
constexpr LPARAM WSAMAKESELECTREPLY(long event, int error) {
    return static_cast<LPARAM>((static_cast<uint32_t>(error) << 16) |
                               (static_cast<uint32_t>(event) & 0xFFFF));
}
constexpr long WSAGETSELECTEVENT(LPARAM l) { return static_cast<long>(l & 0xFFFF); }
constexpr int WSAGETSELECTERROR(LPARAM l) { return static_cast<int>((l >> 16) & 0xFFFF); }

// Registers fd (made non-blocking) to post msg to hwnd with wParam = fd and
// lParam = WSAMAKESELECTREPLY(event, error) for the events (FD_READ, FD_WRITE,
// FD_CLOSE); events 0 cancels. FD_READ is posted once, then again only after a
// sock_recv (when data is still waiting); registering again with data waiting posts at
// once. FD_CLOSE is posted once, when the peer has closed and the data before the close
// has been read. FD_WRITE is posted at registration when the socket can take data, then
// after a sock_send that failed with WSAEWOULDBLOCK once it can again. 0, or SOCKET_ERROR.
int wsa_async_select(int fd, HWND hwnd, UINT msg, long events);
// recv/send with Winsock results: the byte count, 0 for a closed connection (recv), or
// SOCKET_ERROR with wsa_get_last_error() set (WSAEWOULDBLOCK when nothing can move now).
// They re-arm FD_READ / FD_WRITE. sock_send never raises SIGPIPE.
long sock_recv(int fd, void* buf, size_t len, int flags = 0);
long sock_send(int fd, const void* buf, size_t len, int flags = 0);
// closesocket: cancels the registration and closes the descriptor.
int sock_close(int fd);
int wsa_get_last_error();
void wsa_set_last_error(int error);

// ---- the window's drawing surface (used by the drawing layer) -------------------------
// Each window of this process has a backing image (32-bit RGB, the size of the client
// area, content kept where it fits on resize) that its device contexts draw on; painting
// the window shows it (window_surface in win_qt.h). This copies its pixels, rows top to
// bottom without padding, each 0xFFRRGGBB; w and h (either may be nullptr) receive the
// size. False (out left empty) for a handle that is not a window of this process.
bool copy_window_surface(HWND hwnd, std::vector<uint32_t>& out, int* w, int* h);
// Marks a part of the window for repainting (nullptr: all of it); erase asks the painter
// to erase the background first (update_needs_erase).
void invalidate_rect(HWND hwnd, const RECT* rect, bool erase);
// ScrollWindow(hwnd, dx, dy, NULL, NULL) on a window of this process: every child window
// of it moves by dx, dy in its client area (WM_MOVE as for set_window_pos), so the fields
// a program placed over its drawing go along with it, and the whole client area waits for
// a repaint with an erase (the drawing is redone rather than shifted). False for no such
// window.
bool scroll_window(HWND hwnd, int dx, int dy);
// The bounding rectangle of the part waiting to be painted; false when nothing waits.
bool get_update_rect(HWND hwnd, RECT* rect);
bool update_needs_erase(HWND hwnd);
// What BeginPaint does first: when the part waiting to be painted waits for an erase, sends
// WM_ERASEBKGND (wParam: the painting DC, as the drawing layer passes it) and takes the
// erase request away. Returns whether the background still needs erasing (the procedure
// returned 0: PAINTSTRUCT's fErase).
bool erase_background(HWND hwnd, uintptr_t dc);
// Takes a part (nullptr: all) out of the part waiting to be painted, and the erase flag.
void validate_rect(HWND hwnd, const RECT* rect);
// Paints at once (WM_PAINT) when part of the window waits to be painted.
void update_window(HWND hwnd);
// Where the input method shows its composition, in client coordinates (for the
// user-interface layer).
void set_ime_cursor_rect(HWND hwnd, const RECT& rect);

// ---- bands outside the client area (for the user-interface layer) ---------------------
// A window of this process can give up a band at the top (its menu bar), at the right
// (its vertical scroll bar) and at the bottom (its horizontal scroll bar). The client
// area, the surface, WM_SIZE, mouse coordinates and get_client_rect are then those of the
// rest, as on Windows where these bars are non-client parts. Changing a band sends
// WM_SIZE with the new client size.
constexpr int BAND_MENU = 0, BAND_VSCROLL = 1, BAND_HSCROLL = 2;
// size in pixels, 0 gives the band back. False for a handle that is not a window of this
// process or a bad band.
bool set_window_band(HWND hwnd, int band, int size);
// Where the band's widget goes, in the coordinates of window_widget(hwnd): the menu band
// spans the width, the vertical band the height between the menu band and the horizontal
// band, the horizontal band the width left of the vertical band. Empty when not reserved.
bool get_band_rect(HWND hwnd, int band, RECT* rect);
// Called for every window of this process that is destroyed, after its WM_DESTROY and
// those of its children, when is_window() already answers false.
void add_destroy_hook(std::function<void(HWND)> hook);

// ---- the endpoint ---------------------------------------------------------------------
// The private runtime folder: QEL_RUNTIME_DIR, else $XDG_RUNTIME_DIR/qel, else
// /tmp/qel-<uid>.
std::filesystem::path runtime_dir();
// Creates the folder (mode 0700, with missing parents) and checks it: a real folder (no
// symbolic link), owned by this user, without group or other permission bits. On refusal
// returns false and says why.
bool prepare_runtime_dir(const std::filesystem::path& dir, std::string* why);
// This process's endpoint (the socket file), or "" when init() did not set one up.
std::filesystem::path endpoint_path();

}  // namespace plat::win
