// Windows and messages across processes.
//
// Window handles are 32-bit positive integers, the same in every process, never 0, and
// can be written as decimal. Each handle names its owning process, so a send or a post
// to any handle finds its receiver without a broker. Window procedures get
// (hwnd, msg, wParam, lParam) and return a result; the message loop is Qt's event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QImage;
class QWidget;

namespace plat::win {

using HWND = uint32_t;
using UINT = uint32_t;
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

// ---- messages (Win32 values) ----------------------------------------------------------
constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
               WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007,
               WM_KILLFOCUS = 0x0008, WM_ENABLE = 0x000A, WM_SETTEXT = 0x000C,
               WM_GETTEXT = 0x000D, WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUIT = 0x0012,
               WM_ERASEBKGND = 0x0014, WM_SHOWWINDOW = 0x0018, WM_COPYDATA = 0x004A,
               WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102,
               WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105, WM_SYSCHAR = 0x0106,
               WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112, WM_TIMER = 0x0113,
               WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115, WM_INITMENUPOPUP = 0x0117,
               WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
               WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205,
               WM_RBUTTONDBLCLK = 0x0206, WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208,
               WM_MOUSEWHEEL = 0x020A, WM_IME_STARTCOMPOSITION = 0x010D,
               WM_IME_ENDCOMPOSITION = 0x010E, WM_IME_COMPOSITION = 0x010F,
               WM_IME_CHAR = 0x0286, WM_USER = 0x0400;

// ---- process set-up and the loop ------------------------------------------------------
// Creates the application object (QApplication) and this process's endpoint in the
// private runtime folder. Call once before any window exists.
void init(int& argc, char** argv);
// Runs the message loop until post_quit_message; returns the quit code.
int run_message_loop();
void post_quit_message(int code);
// Runs a nested loop (as message boxes, menus and dialogs do) that keeps dispatching sent
// and posted messages, timers and socket notifications until done() is true or the
// timeout (ms, < 0: none) passes. Returns whether done() became true.
bool run_modal_loop(const std::function<bool()>& done, int timeout_ms = -1);

// ---- window classes and windows -------------------------------------------------------
struct WNDCLASS {
    std::string class_name;
    WNDPROC proc = nullptr;
    uint32_t style = 0;
};
bool register_class(const WNDCLASS& wc);
HWND create_window(std::string_view class_name, std::string_view title_cp932, uint32_t style,
                   int x, int y, int width, int height, HWND parent = 0);
bool destroy_window(HWND hwnd);
bool is_window(HWND hwnd);
LRESULT def_window_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- sending and posting --------------------------------------------------------------
// Synchronous, also across processes: returns the receiver's result; 0 at once for a dead
// or unknown handle. While it waits it dispatches messages sent to this process.
LRESULT send_message(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Asynchronous; posts from one sender arrive in order. False for a dead or unknown handle.
bool post_message(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- the window's drawing surface (used by the drawing layer) -------------------------
// The backing image that a window's device context draws on; nullptr for a handle that
// is not a window of this process. Painting the window shows this image.
QImage* window_surface(HWND hwnd);
// Marks a part of the window for repainting (nullptr: all of it).
void invalidate_rect(HWND hwnd, const RECT* rect, bool erase);
// The Qt widget of a window of this process (for the user-interface layer); nullptr else.
QWidget* window_widget(HWND hwnd);

}  // namespace plat::win
