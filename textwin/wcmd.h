// The host's private window commands ESC [ n ; p2 ; ... W (and a text after the W for the
// codes of w_command_has_text): show, hide, move, size, stack and title the window;
// Z-order and position requests for other windows through the frame; key redirection;
// scroll, lock and input-method options; shell opens and spreadsheet output; the host
// popup menu; the printer choice; and the starts of the print program and of the file
// get/put program (printstart.h).
//
// The byte interpreter hands every complete W sequence to w_command (the program's hook,
// installed by install_crt_hooks). Outside effects go through WinOps: the program uses the
// window layer; tests put a recorder in k.wnd.ops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plat/win/win.h"
#include "textwin/crt.h"

namespace kvtw {

struct Kvtw;

// Texts of the commands are kept in buffers of this many bytes (without the terminator);
// a longer text is cut (never in the middle of a double-byte character). A NUL ends a text.
inline constexpr std::size_t WCMD_TEXT_MAX = 999;

// The fixed system name that ESC [ 105 W appends to a title (UTF-8; CP932 at run time).
inline constexpr const char* WCMD_SYSTEM_NAME = "Vidode-V OMQ 会計システム";

// Outside effects of the window commands. Every method has the window layer's behaviour;
// a test derives, records and (if it likes) calls the base.
struct WinOps {
    virtual ~WinOps() = default;
    // A blocking send (to the frame, or to the window itself).
    virtual plat::win::LRESULT send(plat::win::HWND to, plat::win::UINT msg, plat::win::WPARAM wp,
                                    plat::win::LPARAM lp);
    virtual bool show_window(plat::win::HWND hwnd, int cmd);
    // ShowWindowAsync: the same request without waiting for the window to act on it.
    virtual bool show_window_async(plat::win::HWND hwnd, int cmd);
    virtual bool set_window_pos(plat::win::HWND hwnd, plat::win::HWND after, int x, int y, int cx, int cy,
                                plat::win::UINT flags);
    virtual bool set_foreground_window(plat::win::HWND hwnd);
    // Whether the window system shows the window iconified now (plat::win::shown_iconic).
    virtual bool shown_iconic(plat::win::HWND hwnd);
    virtual bool bring_window_to_top(plat::win::HWND hwnd);
    virtual plat::win::HWND set_focus(plat::win::HWND hwnd);
    virtual bool set_window_text(plat::win::HWND hwnd, std::string_view text_cp932);
    virtual plat::win::HWND set_parent(plat::win::HWND hwnd, plat::win::HWND parent);
    virtual bool get_client_rect(plat::win::HWND hwnd, plat::win::RECT* rect);
    // The desktop's work area (false without a desktop).
    virtual bool work_area(plat::win::RECT* rect);
    virtual int system_metrics(int index);
    virtual void sleep_ms(uint32_t ms);
    virtual uint32_t tick_count();
    // Screen routines of the window (screen.h) and the printer choice (wndproc.h).
    virtual void resize_window(Kvtw& k, int32_t width, int32_t height);
    virtual void ime_switch(Kvtw& k, int mode);
    virtual void set_ime_pos(Kvtw& k, int32_t x, int32_t y);
    virtual void select_printer(Kvtw& k, int mode);
    // The program starts of ESC [ 900/901/960 W and 920 W (printstart.h).
    virtual void print_start(Kvtw& k, int code, std::string_view text);
    virtual void transfer_start(Kvtw& k, std::string_view text);
};

// The operations in use: k.wnd.ops, or the window layer's when none is set.
WinOps& win_ops(Kvtw& k);

// One complete window command: p.p[0] is the code, p.p[1].. the further parameters; text
// is what followed the W (for codes with a text, exactly p2 bytes as the CSI handler took
// them). Unknown codes do nothing (after the first-command login request).
void w_command(Kvtw& k, const CsiParams& p, std::string_view text);
// A window command has reached its final byte W (a command with a text may still wait for
// it): the first one of the process, whatever its code, asks the frame for login text 0
// (WM__KEYIN, 0x1000 + win_no, 0) now. Later calls do nothing.
void w_command_recognised(Kvtw& k);

// A host text as a command keeps it: up to the first NUL, at most max bytes, and never
// ending on the lead byte of a cut double-byte character.
std::string bounded_text(std::string_view text, std::size_t max);
// A host text that names files or programs, used whole: the text when it is at most max
// bytes and holds no NUL; nullopt otherwise (the command is refused, never run on a
// shorter name).
std::optional<std::string> whole_text(std::string_view text, std::size_t max);

// The title ESC [ 105 W makes of a host text (CP932): trailing blanks and controls
// removed, cut to WCMD_TEXT_MAX, then the full-width blank and debug_title (or the system
// name), then " myhwnd[%d]" with new_debug set.
std::string title_from_host(const Kvtw& k, std::string_view text);

}  // namespace kvtw
