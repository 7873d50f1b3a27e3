// The window procedure of "kvin".
#include "textwin/wndproc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/host_numbers.h"
#include "common/paths_logs.h"
#include "common/program_starts.h"
#include "common/messages.h"
#include "plat/base/text/text.h"
#include "plat/ui/clipboard.h"
#include "plat/ui/ime.h"
#include "plat/ui/msgbox.h"
#include "plat/ui/scroll.h"
#include "plat/win/win.h"
#include "plat/win/window_object.h"
#include "textwin/graph.h"
#include "textwin/kvtw.h"
#include "textwin/printstart.h"
#include "textwin/wcmd.h"
#include "common/core/strfmt.h"

namespace kvtw {

using namespace plat::win;

namespace {

using common::fmt;
using common::fmt_sj;
using plat::text::sj;

// A send to the frame, with the layer's bound: a frame that does not answer (stopped) holds
// the window once for that bound; later sends wait in order without holding it.
void to_frame(Kvtw& k, UINT msg, WPARAM wp, LPARAM lp) {
    // Sends only when a frame handle is known; with st.f_hwnd zero the message is dropped, so
    // every to_frame call in this file does nothing for a window that has no frame.
    if (k.st.f_hwnd) send_message(k.st.f_hwnd, msg, wp, lp);
}

// Appends one line to the file called name in the kvtw_crt work folder under base_path. Callers
// pass the same name for every line of one message, so its trace stays together; hwnd is not used.
void crt_trace(Kvtw& k, HWND hwnd, std::string_view name, std::string_view text) {
    std::string file = base_path(k, "qel\\work\\kvtw_crt\\") + std::string(name);
    keystroke_trace(file, text);   // host data: a private log (settings.h)
    (void)hwnd;
}

// Sets the bar's range to 0..max with the given page and position, redraws it, and then enables
// both arrows. For example, with virt_h 2000, yclient 600 and jubun 0, the vertical bar gets range
// 0..2000 and page 600.
void set_bar(HWND hwnd, int bar, int max, int page, int pos) {
    plat::ui::SCROLLINFO si;
    si.fMask = plat::ui::SIF_RANGE | plat::ui::SIF_PAGE | plat::ui::SIF_POS;
    si.nMin = 0;
    si.nMax = max;
    // nPage is unsigned, so a negative page is clamped to 0 rather than wrapping to a huge value.
    si.nPage = static_cast<UINT>(std::max(0, page));
    si.nPos = pos;
    plat::ui::set_scroll_info(hwnd, bar, si, true);
    // Both arrows are enabled again on every update, which undoes the disabling that wm_size does
    // on minimize.
    plat::ui::enable_scroll_bar(hwnd, bar, plat::ui::ESB_ENABLE_BOTH);
}

// Callers add the result to the page size. Example: an 800x600 client over a 640x480 virtual
// screen covers it, so the vertical page becomes 600+3000 against a range of 0..480. If scroll_opt
// is 0, the padding is added whatever the sizes.
int extra_page(const Kvtw& k) {
    bool covers = k.wnd.xclient >= k.scr.virt_w && k.wnd.yclient >= k.scr.virt_h;
    return (covers || k.wnd.scroll_opt == 0) ? 3000 : 0;
}

// Writes only when scr_debug is set, to st.log_scroll or, when that is empty, to the default
// kvtw_scroll.log under base_path.
void scroll_log(Kvtw& k, const char* what, int max, int client) {
    if (!k.set.scr_debug) return;
    std::string line = fmt("%s：winno(%d), si.nMax(%d), yclient(%d), jubun(%d)", sj(what).c_str(),
                           k.st.win_no, max, client, k.wnd.jubun);
    common::AppendLogFile(k.st.log_scroll.empty() ? base_path(k, "qel\\kvtw_scroll.log") : k.st.log_scroll,
                          line, 1, 1, 0, "a+t");
}

// One scroll handler for both bars.
void scroll_ex(Kvtw& k, HWND hwnd, bool vertical, int code, int pos) {
    // In graphics mode, or with scroll_opt 0, every scroll code is ignored: the position and the
    // bar stay as they were.
    if (k.dc.graphics || k.wnd.scroll_opt == 0) return;
    int virt = vertical ? k.scr.virt_h : k.scr.virt_w;
    int client = vertical ? k.wnd.yclient : k.wnd.xclient;
    int& cur = vertical ? k.wnd.ypos : k.wnd.xpos;
    // range is the furthest allowed position, and it is 0 when the client is at least as large as
    // the virtual screen.
    int range = std::max(0, virt - client);
    int d = 0;
    switch (code) {
        // A line step is a tenth of the range. Example: virt 1000 and client 600 give range 400
        // and a step of 40. A range below 10 gives a step of 0, and the early return below then
        // makes the line arrows do nothing.
        case plat::ui::SB_LINEUP: d = -(range / 10); break;
        case plat::ui::SB_LINEDOWN: d = range / 10; break;
        // A page step is the client size, at least 1, so a page code still moves when the client
        // has zero size.
        case plat::ui::SB_PAGEUP: d = -std::max(1, client); break;
        case plat::ui::SB_PAGEDOWN: d = std::max(1, client); break;
        // The thumb position is turned into a delta so it goes through the same clamping.
        // scroll_to_show also uses this code to reach an absolute target.
        case plat::ui::SB_THUMBPOSITION: d = pos - cur; break;
        case plat::ui::SB_TOP: d = -cur; break;
        case plat::ui::SB_BOTTOM: d = range - cur; break;
        default: d = 0; break;
    }
    // With a zero delta the bar is not rewritten and nothing is repainted.
    if (d == 0) return;
    // The new position is clamped to range and rounded down to an even value (C++ division
    // truncates toward zero), then floored at 0. Example: cur 0, range 401, SB_BOTTOM gives 401,
    // then 400. Example: cur 10 with d -40 gives -30, then 0.
    int np = std::min(cur + d, range);
    np = np / 2 * 2;
    if (np < 0) np = 0;
    int old = cur;
    cur = np;
    // Repaints only when the position really changed. The bar is still refreshed below, for
    // example on page down when already at the bottom.
    if (np != old) tz_repaint_all(k);
    // jubun is computed again because the client size may have changed since the last WM_SIZE.
    k.wnd.jubun = extra_page(k);
    set_bar(hwnd, vertical ? plat::ui::SB_VERT : plat::ui::SB_HORZ, virt, client + k.wnd.jubun, cur);
    // Only the vertical bar is logged.
    if (vertical) scroll_log(k, "wm_vscroll_ex", virt, client);
}

// Unless Shift is held, the frame gets the press at the clicked dot with this window's number. The
// window is raised and focused in every case.
void click(Kvtw& k, HWND hwnd, WPARAM wp, LPARAM lp) {
    if (!(wp & MK_SHIFT)) to_frame(k, common::WM__LBUTTONDOWN, static_cast<WPARAM>(k.st.win_no), click_dot(k, lp));
    bring_window_to_top(hwnd);
    set_focus(hwnd);
}

// The frame is told about the popup first, for every right click, before the corner test below.
void right_click(Kvtw& k, HWND hwnd, LPARAM lp) {
    to_frame(k, common::WM__POPUP, 1, k.st.win_no);
    LPARAM dot = click_dot(k, lp);
    int cx = LOWORD(static_cast<uintptr_t>(lp)), cy = HIWORD(static_cast<uintptr_t>(lp));
    // A click with x from 1 to 9 ends here. Only when y is also from 1 to 9 does it show the IME
    // status of this window and of the frame; without a frame, the frame's values stay 0. The rest
    // of this strip gets no button notice, no menu and no focus.
    if (cx >= 1 && cx <= 9) {
        if (cy >= 1 && cy <= 9) {
            UINT oc = 0, os = 0, fc = 0, fs = 0;
            plat::ui::ime_get_conversion_status(hwnd, &oc, &os);
            if (k.st.f_hwnd) plat::ui::ime_get_conversion_status(k.st.f_hwnd, &fc, &fs);
            plat::ui::message_box(hwnd, ime_status_text(oc, os, fc, fs), "WM_RBUTTONDOWN", 0);
        }
        return;
    }
    // Other right clicks report the button at the dot and show the host menu (set by ESC [ 300 W)
    // when it has entries.
    to_frame(k, common::WM__RBUTTONDOWN, static_cast<WPARAM>(k.st.win_no), dot);
    if (k.wnd.host_menu.count > 0) common::ShowHostMenu(k.wnd.host_menu, hwnd);
    bring_window_to_top(hwnd);
    set_focus(hwnd);
}

}  // namespace

// ---- the procedure --------------------------------------------------------------------------

LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return object_window_proc<Kvtw, kvtw_wndproc>(hwnd, msg, wp, lp);
}

LRESULT kvtw_wndproc(Kvtw& k, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE:
            // The created flag makes start-up run once even if WM_CREATE comes again. A st.hwnd
            // that was already set is kept.
            if (!k.wnd.created) {
                k.wnd.created = true;
                if (!k.st.hwnd) k.st.hwnd = hwnd;
                save_frame_size(k, hwnd);
                init_screen(k);
            }
            return 0;
        // Destruction and the frame's exit message share one clean-up: print programs are
        // forgotten, drawing is released and the message loop is told to quit before default
        // handling.
        case WM_DESTROY:
        case common::WM__EXIT:
            forget_print_programs(k);
            release_drawing(k);
            post_quit_message(0);
            return def_window_proc(hwnd, msg, wp, lp);
        case WM_SIZE:
            wm_size(k, hwnd, wp, lp);
            // When minimized, wm_size has already disabled the bars and told the frame, and
            // returning 0 skips default handling.
            if (wp == SIZE_MINIMIZED) return 0;
            return def_window_proc(hwnd, msg, wp, lp);
        case WM_ACTIVATE:
            // The whole wParam is stored. Focus is taken on every WM_ACTIVATE, deactivation
            // included.
            k.wnd.active = wp;
            set_focus(hwnd);
            return 0;
        case WM_PAINT:
            paint(k, nullptr, 0, 0);
            return 0;
        case WM_COPYDATA:
            wm_copydata_ex(k, hwnd, msg, wp, reinterpret_cast<const COPYDATASTRUCT*>(lp));
            return 0;
        case WM_NCMOUSEMOVE:
            // Non-client moves go to the frame as the same message as client moves, with wParam
            // and lParam unchanged.
            to_frame(k, common::WM__CHILD_MOUSEMOVE, wp, lp);
            return 0;
        case WM_KEYDOWN:
            Onkeydown(k, hwnd, wp);
            return 0;
        case WM_CHAR:
            keycharUni(k, static_cast<uint32_t>(wp));
            return 0;
        case WM_SYSKEYDOWN:
            // on_syskeydown returns true when it used the key; any other key gets default
            // handling.
            if (on_syskeydown(k, hwnd, wp)) return 0;
            return def_window_proc(hwnd, msg, wp, lp);
        case WM_COMMAND: {
            WPARAM id = wp;
            // 3000 and 3001 open file_name through the shell with 0 or 1 as the last argument, and
            // only when the name passes names_whole. 3002 starts the Excel output. 6000..6180 go
            // to the frame as menu index 0..180 (6012 gives 12). Every id still reaches default
            // handling.
            if (id == 3000 || id == 3001) {
                if (names_whole(k, {k.wnd.file_name})) common::DoShellExecute(hwnd, k.wnd.file_name, id == 3001 ? 1 : 0);
            }
            else if (id == 3002) start_excel_output(k);
            else if (id >= 6000 && id <= 6180) to_frame(k, common::WM__MENUCMD, id - 6000, 0);
            return def_window_proc(hwnd, msg, wp, lp);
        }
        case WM_SYSCOMMAND: {
            // The low four bits of a system command are masked off before comparing. Maximize is
            // always refused; size and move are refused while their lock is nonzero.
            WPARAM cmd = wp & 0xFFF0;
            if (cmd == SC_MAXIMIZE) return 0;
            if (cmd == SC_SIZE && k.wnd.size_lock) return 0;
            if (cmd == SC_MOVE && k.wnd.move_lock) return 0;
            return def_window_proc(hwnd, msg, wp, lp);
        }
        case WM_HSCROLL:
            // The low word is the scroll code and the high word the 16-bit thumb position.
            wm_hscroll_ex(k, hwnd, LOWORD(wp), HIWORD(wp));
            return 0;
        case WM_VSCROLL:
            wm_vscroll_ex(k, hwnd, LOWORD(wp), HIWORD(wp));
            return 0;
        case WM_MOUSEMOVE:
            to_frame(k, common::WM__CHILD_MOUSEMOVE, wp, lp);
            return def_window_proc(hwnd, msg, wp, lp);
        case WM_LBUTTONDOWN:
            click(k, hwnd, wp, lp);
            return 0;
        case WM_LBUTTONDBLCLK:
            // A Shift double click pastes or copies a word; any other double click counts as a
            // single click.
            if (wp & MK_SHIFT) paste_or_copy_word(k, lp);
            else click(k, hwnd, wp, lp);
            return 0;
        case WM_RBUTTONDOWN:
            right_click(k, hwnd, lp);
            return 0;
        case WM_USER:
            return 0;
        case common::WM__BLINK:
            update_window(hwnd);
            flush_text(k);
            blink_caret(k);
            return def_window_proc(hwnd, msg, wp, lp);
        case common::WM__REPAINT:
            flush_text(k);
            return def_window_proc(hwnd, msg, wp, lp);
        case common::WM__PRINTOUT:
            print_reply(k);
            return 0;
        case WM__PRINT_ENDED:
            // lParam carries the process id of the print program that ended.
            print_program_ended(k, static_cast<pid_t>(lp));
            return 0;
        case common::WM__SELECTPRINTER:
            // Mode 1 runs the printer choice; see CallSelectPrinter.
            CallSelectPrinter(k, 1);
            return 0;
        case common::WM__SHOWNOTE:
            // Only shows a fixed notice box.
            plat::ui::message_box(hwnd, sj("今は利用していないメッセージ"), "", 0);
            return 0;
        default:
            return def_window_proc(hwnd, msg, wp, lp);
    }
}

// ---- host data and the handle table ----------------------------------------------------------

void wm_copydata_ex(Kvtw& k, HWND hwnd, UINT msg, WPARAM, const COPYDATASTRUCT* block) {
    // A null block is ignored. A block with null data or a zero size gives an empty view, and CRT
    // data is still handled with it.
    if (!block) return;
    // The data is exactly cbData bytes: nothing after them is read (no terminator exists).
    std::string_view data;
    if (block->lpData && block->cbData) data = {static_cast<const char*>(block->lpData), block->cbData};
    // CRT data is taken only when msg is WM_COPYDATA. It is logged, traced when debugging is on,
    // and then fed to crt_block.
    if (block->dwData == common::CD_CRT_DATA) {
        if (msg != WM_COPYDATA) return;
        WriteErrorKVTW(k, data, 1);
        // Debug levels 3, 4 and 6 trace the whole block, and 5 and 6 trace each byte, so level 6
        // writes both.
        if (new_debug_is(k, {3, 4, 6})) {
            std::string name = fmt("kvtw_crt_sig_0x%x_wno%d.txt", hwnd, k.st.win_no);
            std::string line = fmt("crt(ALL) 'C' : win_no[%d], hwnd[0x%x], dblock->lpData[", k.st.win_no, hwnd);
            crt_trace(k, hwnd, name, "-----");
            crt_trace(k, hwnd, name, line + std::string(data) + "]");
        }
        if (new_debug_is(k, {5, 6})) {
            std::string name = fmt("kvtw_crt_0x%x_wno%d.txt", hwnd, k.st.win_no);
            // One trace line per byte. A zero byte is shown as a space for %c; byte 0x41 gives
            // int=65 and chr=A.
            for (unsigned char b : data)
                crt_trace(k, hwnd, name,
                          fmt_sj("crt(1byte) 'C' : win_no[%d], hwnd[0x%x], 引数[int=%d,chr=%c]",
                              k.st.win_no, hwnd, static_cast<int>(b), b ? b : ' '));
        }
        crt_block(k, data);
    } else if (block->dwData == common::CD_HWND_ALL) {
        // At most HWND_ALL_BYTES are copied. A shorter block leaves the rest of the table as it
        // was, and a longer one is cut.
        std::size_t n = std::min<std::size_t>(data.size(), common::HWND_ALL_BYTES);
        std::memcpy(k.wnd.hwnd_all.data(), data.data(), n);
        if (new_debug_is(k, {3, 4, 5, 6})) {
            std::string name = fmt("kvtw_crt_sig_0x%x_wno%d.txt", hwnd, k.st.win_no);
            crt_trace(k, hwnd, name, "-----");
            crt_trace(k, hwnd, name,
                      fmt("crt(ALL) 'H' : win_no[%d], myhwnd[0x%x], memcpy( hwnd_all, dblock->lpData, sii[%u])",
                          k.st.win_no, hwnd, static_cast<unsigned>(n)));
            // Only nonzero slots are traced.
            for (int i = 0; i < common::HWND_ALL_SLOTS; ++i)
                if (k.wnd.hwnd_all[i]) crt_trace(k, hwnd, name, fmt("  hwnd_all[%d]=0x%x", i, k.wnd.hwnd_all[i]));
        }
    }
}

// ---- size and scrolling -----------------------------------------------------------------------

void wm_size(Kvtw& k, HWND hwnd, WPARAM wp, LPARAM lp) {
    // When minimized, the sizes and scroll positions are left alone; the bars are disabled and the
    // frame gets this handle with WM__NEXT_TOP.
    if (wp == SIZE_MINIMIZED) {
        plat::ui::enable_scroll_bar(hwnd, plat::ui::SB_BOTH, plat::ui::ESB_DISABLE_BOTH);
        bring_window_to_top(hwnd);
        to_frame(k, common::WM__NEXT_TOP, 0, static_cast<LPARAM>(hwnd));
        return;
    }
    // The low word of lParam is the client width and the high word the height.
    k.wnd.yclient = HIWORD(static_cast<uintptr_t>(lp));
    k.wnd.xclient = LOWORD(static_cast<uintptr_t>(lp));
    k.wnd.jubun = extra_page(k);
    // The position is clamped to the new range. Example: virt_h 1000, ypos 400, and the client
    // grows to 800, so the range is 200 and ypos becomes 200.
    int vr = std::max(0, k.scr.virt_h - k.wnd.yclient);
    k.wnd.ypos = std::min(k.wnd.ypos, vr);
    set_bar(hwnd, plat::ui::SB_VERT, k.scr.virt_h, k.wnd.yclient + k.wnd.jubun, k.wnd.ypos);
    scroll_log(k, "WM_SIZE", k.scr.virt_h, k.wnd.yclient);
    int hr = std::max(0, k.scr.virt_w - k.wnd.xclient);
    k.wnd.xpos = std::min(k.wnd.xpos, hr);
    set_bar(hwnd, plat::ui::SB_HORZ, k.scr.virt_w, k.wnd.xclient + k.wnd.jubun, k.wnd.xpos);
    // fepposition[0] chooses the IME placement. 0 counts fp[1] from the client's height (yclient
    // 600 with fp[1] -40 gives 560, before host_coord), 1 uses fp[1] as it is, and 2 shows the
    // caret again. Other values do nothing.
    const auto& fp = k.st.fepposition;
    if (fp[0] == 0) set_ime_pos(k, fp[2], common::host_coord(static_cast<int64_t>(k.wnd.yclient) + fp[1]));
    else if (fp[0] == 1) set_ime_pos(k, fp[2], fp[1]);
    else if (fp[0] == 2) show_caret(k, k.scr.caret_shown);
    update_window(hwnd);
}

void wm_vscroll_ex(Kvtw& k, HWND hwnd, int code, int pos) { scroll_ex(k, hwnd, true, code, pos); }
void wm_hscroll_ex(Kvtw& k, HWND hwnd, int code, int pos) { scroll_ex(k, hwnd, false, code, pos); }

// Keeps a margin of 20 at the bottom and 4 at the right. Example: ypos 0, yclient 600, y 590
// exceeds 580, so the target is 10.
void scroll_to_show(Kvtw& k, HWND hwnd, int x, int y) {
    bool has_v = false, has_h = false;
    int vt = 0, ht = 0;
    if (y > k.wnd.ypos + k.wnd.yclient - 20) has_v = true, vt = y - k.wnd.yclient + 20;
    else if (y < k.wnd.ypos) has_v = true, vt = y;
    if (x > k.wnd.xpos + k.wnd.xclient - 4) has_h = true, ht = x - k.wnd.xclient + 4;
    else if (x < k.wnd.xpos) has_h = true, ht = x;
    // A request for the same point as the last one that scrolled is ignored, even if the view has
    // moved since.
    if (k.wnd.have_last_show && k.wnd.last_show_x == x && k.wnd.last_show_y == y) return;
    if (has_v) wm_vscroll_ex(k, hwnd, plat::ui::SB_THUMBPOSITION, vt);
    if (has_h) wm_hscroll_ex(k, hwnd, plat::ui::SB_THUMBPOSITION, ht);
    // The point is remembered only when a scroll was asked for.
    if (has_v || has_h) {
        k.wnd.have_last_show = true;
        k.wnd.last_show_x = x;
        k.wnd.last_show_y = y;
    }
}

// ---- clicks, copy and paste --------------------------------------------------------------------

LPARAM click_dot(const Kvtw& k, LPARAM lp) {
    int cx = LOWORD(static_cast<uintptr_t>(lp)), cy = HIWORD(static_cast<uintptr_t>(lp));
    // A click in the left or top margin is at dot 0, not a negative dot.
    int x = std::max(0, static_cast<int>((cx + k.wnd.xpos - 8) / k.st.s));
    int y = std::max(0, static_cast<int>((cy + k.wnd.ypos - 4) / k.st.s));
    return static_cast<LPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) | (static_cast<uint32_t>(x) & 0xFFFF));
}

void paste_or_copy_word(Kvtw& k, LPARAM lp) {
    // Debug level 9 logs every Shift double click.
    if (k.set.new_debug == 9)
        common::AppendLogFile(base_path(k, "qel\\work\\kvtw_strpaste.txt"),
                              fmt("myhwnd[%d], doubleclick()", k.st.hwnd), 1, 1, 0, "a+t");
    int x = LOWORD(static_cast<uintptr_t>(lp)), y = HIWORD(static_cast<uintptr_t>(lp));
    // One text row spans top_gap + h + line_gap. Example: 2+16+2 gives 20; y 45 with ypos 0 gives
    // (45-2-4)/20 = 1.95, so row 1.
    double pitch = k.scr.top_gap + k.st.h + k.scr.line_gap;
    double fr = (y + k.wnd.ypos - k.scr.top_gap - 4) / pitch;
    int col_num = x + k.wnd.xpos - 8;
    // The test comes before truncation because casting -0.5 to int would give row 0.
    if (fr < 0 || col_num < 0) return;  // the margins hold no cell
    int row = static_cast<int>(fr);
    int col = col_num / k.st.w;
    if (row >= std::min(k.scr.rows, SCR_ROWS) || col >= std::min(k.scr.cols, SCR_COLS)) return;
    uint8_t ch = cell_ch(k.scr, row, col);
    // At the caret's cell, a blank cell (byte at most 0x20) pastes the clipboard to the host as
    // bytes, and any other cell does nothing. Every other cell copies a word.
    if (row == k.scr.row && col == k.scr.col) {
        if (ch > 0x20) return;
        if (!plat::ui::open_clipboard(k.st.hwnd)) return;
        auto text = plat::ui::get_clipboard_text_data();
        plat::ui::close_clipboard();
        // A missing clipboard text, or one over 256 bytes, sends nothing.
        if (!text || text->size() > 256) return;
        for (unsigned char b : *text) send_sjis_byte(k, b);
        return;
    }
    if (ch <= 0x20) return;
    // A click on the second half of a double-byte character copies from its first half.
    if (col > 0 && (cell_at(k.scr, row, col) & ATTR_TRAIL)) --col;
    std::string word;
    // The word runs to the first byte at most 0x20, the end of the row, or 140 bytes, whichever
    // comes first.
    for (int c = col; c < SCR_COLS && word.size() < 140; ++c) {
        uint8_t b = cell_ch(k.scr, row, c);
        if (b <= 0x20) break;
        word += static_cast<char>(b);
    }
    // Never end the copy on half a double-byte character.
    if (!word.empty()) {
        // If the last collected cell is a lead byte, for example when the 140-byte limit lands on
        // it, that byte is dropped.
        int last = col + static_cast<int>(word.size()) - 1;
        if (cell_at(k.scr, row, last) & ATTR_LEAD) word.pop_back();
    }
    if (word.empty()) return;
    if (!plat::ui::open_clipboard(k.st.hwnd)) return;
    // The clipboard is emptied before the text is set, with st.hwnd given as its owner when it is
    // opened.
    plat::ui::empty_clipboard();
    plat::ui::set_clipboard_text_data(plat::ui::CF_TEXT, word);
    plat::ui::close_clipboard();
}

void save_frame_size(Kvtw& k, HWND hwnd) {
    RECT cr;
    if (!get_client_rect(hwnd, &cr)) return;
    // The frame is the start-up size minus the client. For example, W 800 with a client width of
    // 784 gives frame_w 16. If get_client_rect fails, the old values stay.
    k.wnd.frame_h = k.st.H - (cr.bottom - cr.top);
    k.wnd.frame_w = k.st.W - (cr.right - cr.left);
}

bool names_whole(Kvtw& k, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (whole_text(name, WCMD_TEXT_MAX)) continue;
        plat::ui::message_box(k.st.hwnd, sj("ホストから指定されたファイル名に異常があるため(NULを含むか長すぎます)、実行できませんでした。"),
                              "EXECUTE ERROR(message from kvtw)", plat::ui::MB_OK | plat::ui::MB_ICONERROR);
        return false;
    }
    return true;
}

void start_excel_output(Kvtw& k) {
    // A value of 99 uses up this start: it is reset and nothing is checked or run.
    if (k.wnd.excel_skip == 99) {
        k.wnd.excel_skip = 0;
        return;
    }
    if (!names_whole(k, {k.wnd.file_name, k.wnd.excel_text1, k.wnd.excel_text2})) return;
    std::string text1 = k.wnd.excel_text1;
    // Starts TabWright from base_path with the file name, the four values and the two texts.
    common::DoExcel(base_path(k, "qel\\DoExcel\\TabWright.exe"), k.wnd.file_name, k.wnd.excel_val[0],
                    k.wnd.excel_val[1], k.wnd.excel_val[2], k.wnd.excel_val[3], text1, k.wnd.excel_text2, 1);
}

void CallSelectPrinter(Kvtw& k, int mode) {
    // Mode 1 runs the print program's printer choice and waits for its end. This window
    // keeps handling sent messages meanwhile, so a second choice asked for during the wait
    // starts no second program; its end key is still sent.
    if (mode == 1 && !k.wnd.choosing_printer) {
        k.wnd.choosing_printer = true;
        quillmark_printer_choice(k);
        k.wnd.choosing_printer = false;
    }
    // The end key is sent and logged in every mode, not only after a choice has run.
    key_send(k, 0x47);
    WriteErrorKVTW(k, fmt_sj("CallSelectPrinter:key_send(0x47)：key_sendで印刷終了コード送信処理通過:処理モード[%d]",
                          k.st.printer_sel), 1);
}

std::string ime_status_text(unsigned oc, unsigned os, unsigned fc, unsigned fs) {
    // Builds one section: two lines that pick a label by a flag and show the masked value, lines
    // marked ON or OFF, then the sentence mode. Example: conv 0x0009 picks the first label of the
    // first pair and shows ON for 0x0008. Sentence values other than 0, 1, 2, 4 and 8 add no line.
    auto section = [](unsigned conv, unsigned sent) {
        std::string t;
        auto pair = [&](unsigned flag, const char* on, const char* off) {
            t += fmt_sj("%-s：(0x%04x)\n", sj((conv & flag) ? on : off).c_str(), conv & flag);
        };
        auto onoff = [&](unsigned flag, const char* name, bool colon_before_paren) {
            t += fmt_sj("%-s%s(0x%04x)：%s\n", sj(name).c_str(), colon_before_paren ? sj("：").c_str() : "", conv & flag,
                        (conv & flag) ? "ON" : "OFF");
        };
        pair(0x0001, "対応言語モード", "英数入力モード");
        pair(0x0002, "カタカナモード", "ひらがなモード");
        onoff(0x0008, "全角モード", true);
        onoff(0x0010, "ローマ字モード", true);
        onoff(0x0020, "キャラクタ入力モード", true);
        onoff(0x0040, "ハングル文字変換モード", true);
        onoff(0x0080, "ソフトキーボード入力モード", true);
        onoff(0x0100, "無変換モード", false);
        onoff(0x0200, "EUD変換モード", false);
        onoff(0x0400, "シンボルモード", false);
        switch (sent) {
            case 0: t += sj("変換モード：IME_SMODE_NONE\n"); break;
            case 1: t += sj("変換モード：IME_SMODE_PLAURALCLAUSE\n"); break;
            case 2: t += sj("変換モード：IME_SMODE_SINGLECONVERT\n"); break;
            case 4: t += sj("変換モード：IME_SMODE_AUTOMATIC\n"); break;
            case 8: t += sj("変換モード：IME_SMODE_PHRASEPREDICT\n"); break;
            default: break;
        }
        t += "------------------------------- \n";
        return t;
    };
    return sj("子Windowの設定値\n") + section(oc, os) + sj("親Windowの設定値\n") + section(fc, fs);
}

// ---- interpreter hooks of the program ----------------------------------------------------------

namespace {
// Holds a reference to its Kvtw. Some hooks act on that k, and others on the kw their caller
// passes.
struct WindowHooks : CrtHooks {
    explicit WindowHooks(Kvtw& k) : k(k) {}
    Kvtw& k;
    void beep() override { plat::win::message_beep(0); }
    void ime_switch(int open) override { kvtw::ime_switch(k, open); }
    void key_in(uint8_t key) override {
        to_frame(k, common::WM__KEYIN, static_cast<WPARAM>(k.st.win_no), key);
    }
    // Passes the whole parameter array with CSI_PARAM_MAX as its count.
    void ruled_line(const CsiParams& p) override { kvtw::ruled_line(k, p.p.data(), CSI_PARAM_MAX); }
    void w_command(Kvtw& kw, const CsiParams& p, std::string_view text) override { kvtw::w_command(kw, p, text); }
    void w_recognised(Kvtw& kw, const CsiParams&) override { w_command_recognised(kw); }
    void graph_cmd(Kvtw& kw, std::string_view text) override { graph_command(kw, text); }
};
}  // namespace

void install_crt_hooks(Kvtw& k) {
    // wnd.hooks owns the object and crt.hooks only borrows it, so wnd.hooks must stay set while
    // the interpreter can call hooks. Calling this again replaces the object and points crt.hooks
    // at the new one.
    k.wnd.hooks = std::make_unique<WindowHooks>(k);
    k.crt.hooks = k.wnd.hooks.get();
}

}  // namespace kvtw
