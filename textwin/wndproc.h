// The window procedure of the class "kvin" and the operations it owns: host data and
// the handle table from the frame, scrolling, clicks, copy and paste, the print-end reply.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/host_menu.h"
#include "plat/base/process/process.h"
#include "plat/win/win.h"
#include "textwin/crt.h"
#include "textwin/wcmd.h"

namespace kvtw {

struct Kvtw;

struct TwWnd {
    int xclient = 0, yclient = 0;   // client size from WM_SIZE
    int xpos = 0, ypos = 0;         // scroll positions (even, >= 0)
    int jubun = 0;                  // extra page: 0 or 3000
    plat::win::WPARAM active = 0;   // last WM_ACTIVATE
    int frame_w = 0, frame_h = 0;   // start-up window minus client (save_frame_size)
    std::array<int32_t, 100> hwnd_all{};
    bool created = false;
    bool have_last_show = false;    // scroll_to_show's remembered point
    int last_show_x = 0, last_show_y = 0;

    // Set by the private window commands (ESC [ n W, wcmd.h).
    bool first_w = false;           // the first W command asked the frame for login text 0
    plat::win::HWND ref_hwnd = 0;   // reference window of ESC [ 122 W (ESC [ 126 W)
    std::string print_text;         // ESC [ 900/901/960 W (at most PRINT_TEXT_MAX bytes)
    std::string transfer_text;      // ESC [ 920 W (at most TRANSFER_TEXT_MAX bytes)
    std::unique_ptr<WinOps> ops;    // outside effects of the commands; null: the window layer
    bool choosing_printer = false;  // the print program's printer choice runs (CallSelectPrinter)
    int16_t scroll_opt = 0;         // 0: scroll bars do nothing; bit 1 keeps the caret in view
    int16_t size_lock = 0;
    int16_t move_lock = 0;
    std::string file_name;          // ESC [ 230/240/250 W
    std::array<int32_t, 4> excel_val{};
    std::string excel_text1, excel_text2;
    int32_t excel_skip = 0;         // 99: the next Excel start only resets it
    common::HostMenu host_menu;     // ESC [ 300 W
    std::unique_ptr<CrtHooks> hooks;  // the program's interpreter hooks (install_crt_hooks)
    // Print programs started for the host that have not ended, each with the count of end
    // replies (WM__PRINTOUT) seen when it started; print_replies counts them all.
    struct PrintRun {
        std::unique_ptr<plat::process::Process> proc;
        uint64_t replies_at_start = 0;
    };
    std::vector<PrintRun> print_runs;
    uint64_t print_replies = 0;
};

// The registered procedure (kvtw_wndproc on the window's object, the Kvtw that
// create_text_window gives it) and the procedure on a given object.
plat::win::LRESULT WndProc(plat::win::HWND hwnd, plat::win::UINT msg, plat::win::WPARAM wp,
                           plat::win::LPARAM lp);
plat::win::LRESULT kvtw_wndproc(Kvtw& k, plat::win::HWND hwnd, plat::win::UINT msg,
                                plat::win::WPARAM wp, plat::win::LPARAM lp);

void wm_copydata_ex(Kvtw& k, plat::win::HWND hwnd, plat::win::UINT msg, plat::win::WPARAM wp,
                    const plat::win::COPYDATASTRUCT* block);
void wm_vscroll_ex(Kvtw& k, plat::win::HWND hwnd, int code, int pos);
void wm_hscroll_ex(Kvtw& k, plat::win::HWND hwnd, int code, int pos);
void wm_size(Kvtw& k, plat::win::HWND hwnd, plat::win::WPARAM wp, plat::win::LPARAM lp);
void scroll_to_show(Kvtw& k, plat::win::HWND hwnd, int x, int y);
void paste_or_copy_word(Kvtw& k, plat::win::LPARAM lp);
void save_frame_size(Kvtw& k, plat::win::HWND hwnd);
// Whether each name the host gave is usable whole (whole_text with WCMD_TEXT_MAX); at the
// first that is not, a box says so and nothing is opened or started.
bool names_whole(Kvtw& k, std::initializer_list<std::string_view> names);
void start_excel_output(Kvtw& k);
void CallSelectPrinter(Kvtw& k, int mode);
// The click's base-plane dot as lParam for the frame: (y' << 16) | (x' & 0xFFFF).
plat::win::LPARAM click_dot(const Kvtw& k, plat::win::LPARAM lp);
// Connects the byte interpreter to the window (k.crt.hooks): beep, input method, keys to
// the frame, ruled lines, the window commands (w_command of wcmd.h) and the graphics
// commands (graph_command of graph.h).
void install_crt_hooks(Kvtw& k);
// The IME status box text (two sections: this window, then the frame window).
std::string ime_status_text(unsigned own_conv, unsigned own_sent, unsigned frame_conv,
                            unsigned frame_sent);

}  // namespace kvtw
