// The private window commands ESC [ n ; ... W.
#include "textwin/wcmd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/host_menu.h"
#include "common/host_numbers.h"
#include "common/paths_logs.h"
#include "common/text_helpers.h"
#include "common/messages.h"
#include "plat/base/clock/clock.h"
#include "plat/base/text/text.h"
#include "textwin/kvtw.h"
#include "textwin/printstart.h"
#include "common/core/strfmt.h"

namespace kvtw {

using namespace plat::win;

// ---- the window layer's operations ------------------------------------------------------------

LRESULT WinOps::send(HWND to, UINT msg, WPARAM wp, LPARAM lp) {
    // A null target gives 0 without sending anything, so a command whose frame or window handle is
    // 0 does nothing here.
    return to ? send_message(to, msg, wp, lp) : 0;
}
bool WinOps::show_window(HWND hwnd, int cmd) { return plat::win::show_window(hwnd, cmd); }
bool WinOps::show_window_async(HWND hwnd, int cmd) {
    // The layer's request to a window of this process acts at once; to another process it is
    // a request its owner carries out. Either way the result is whether it was visible.
    return plat::win::show_window(hwnd, cmd);
}
bool WinOps::set_window_pos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    return plat::win::set_window_pos(hwnd, after, x, y, cx, cy, flags);
}
bool WinOps::set_foreground_window(HWND hwnd) { return plat::win::set_foreground_window(hwnd); }
bool WinOps::shown_iconic(HWND hwnd) { return plat::win::shown_iconic(hwnd); }
bool WinOps::bring_window_to_top(HWND hwnd) { return plat::win::bring_window_to_top(hwnd); }
HWND WinOps::set_focus(HWND hwnd) { return plat::win::set_focus(hwnd); }
bool WinOps::set_window_text(HWND hwnd, std::string_view text) { return plat::win::set_window_text(hwnd, text); }
HWND WinOps::set_parent(HWND hwnd, HWND parent) { return plat::win::set_parent(hwnd, parent); }
bool WinOps::get_client_rect(HWND hwnd, RECT* rect) { return plat::win::get_client_rect(hwnd, rect); }
bool WinOps::work_area(RECT* rect) { return plat::win::get_work_area(rect); }
int WinOps::system_metrics(int index) { return get_system_metrics(index); }
void WinOps::sleep_ms(uint32_t ms) { plat::clock::sleep_ms(ms); }
uint32_t WinOps::tick_count() { return plat::clock::tick_count(); }
void WinOps::resize_window(Kvtw& k, int32_t width, int32_t height) { kvtw::resize_window(k, width, height); }
void WinOps::ime_switch(Kvtw& k, int mode) { kvtw::ime_switch(k, mode); }
void WinOps::set_ime_pos(Kvtw& k, int32_t x, int32_t y) { kvtw::set_ime_pos(k, x, y); }
void WinOps::select_printer(Kvtw& k, int mode) { CallSelectPrinter(k, mode); }
void WinOps::print_start(Kvtw& k, int code, std::string_view text) { kvtw::print_start(k, code, text); }
void WinOps::transfer_start(Kvtw& k, std::string_view text) { kvtw::transfer_start(k, text); }

// The layer object is made once, on first use, and shared by every Kvtw. An ops pointer set in
// k.wnd.ops is checked on each call, so a recorder installed between two commands takes effect at
// once.
WinOps& win_ops(Kvtw& k) {
    static WinOps layer;
    return k.wnd.ops ? *k.wnd.ops : layer;
}

// ---- helpers ------------------------------------------------------------------------------------

namespace {

using common::fmt;
using common::fmt_sj;
using plat::text::sj;

// The relative path is resolved against the program's base path. Each line is appended in text
// mode to the file named by rel.
void log_to(Kvtw& k, std::string_view rel, std::string_view line) {
    common::AppendLogFile(base_path(k, rel), line, 1, 1, 0, "a+t");
}

// A host-given size or position times s, in the coordinate range (common/host_numbers.h).
int32_t scaled(int32_t v, double s) { return common::host_coord_scaled(std::trunc(static_cast<double>(v) * s)); }

}  // namespace

// The NUL cut comes first, so the size test and the character walk see only the text before the
// NUL.
std::string bounded_text(std::string_view text, std::size_t max) {
    std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    // A text already within max is returned as it stands, without the character walk.
    if (text.size() <= max) return std::string(text);
    // Walk the characters: a double-byte character that does not fit whole is left out.
    std::size_t i = 0;
    while (i < max) {
        // A lead byte always takes its trail byte with it. Because the walk runs only while text
        // is longer than max, a trail byte is always there.
        std::size_t len = plat::text::is_lead_byte(static_cast<uint8_t>(text[i])) && i + 1 < text.size() ? 2 : 1;
        // Example with max 3 and text "AB" plus a double-byte pair plus "C": i goes 0 to 1 to 2.
        // At i 2 the pair needs 2 + 2 > 3, so the walk stops and "AB" is returned.
        if (i + len > max) break;
        i += len;
    }
    return std::string(text.substr(0, i));
}

// Nothing is cut here. An overlong text or one with a NUL gives nullopt, so the caller either has
// the whole name or none.
std::optional<std::string> whole_text(std::string_view text, std::size_t max) {
    if (text.size() > max || text.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(text);
}

// The cut to WCMD_TEXT_MAX comes before the trim and the suffixes. The finished title can
// therefore be longer than WCMD_TEXT_MAX by the blank, the name and the debug part.
std::string title_from_host(const Kvtw& k, std::string_view text) {
    std::string t = bounded_text(text, WCMD_TEXT_MAX);
    common::TrimText(t, 1);
    t += sj("　");
    t += k.set.debug_title.empty() ? sj(WCMD_SYSTEM_NAME) : k.set.debug_title;
    if (k.set.new_debug != 0) t += fmt(" myhwnd[%d]", static_cast<int>(k.st.hwnd));
    return t;
}

// ---- the commands ----------------------------------------------------------------------------

namespace {

// Without a frame handle the message is dropped. With one, the send blocks until the frame has
// handled it.
void to_frame(Kvtw& k, UINT msg, WPARAM wp, LPARAM lp) {
    if (k.st.f_hwnd) win_ops(k).send(k.st.f_hwnd, msg, wp, lp);
}

// Window numbers of other windows come from the host: a negative one names no window (it
// would reach the frame as a huge wParam), so the request is not passed on.
bool window_number_ok(int32_t n) { return n >= 0; }

// p3 nonzero shows the window and brings it forward. p3 zero acts by m_kind: 1 minimises, 2 hides,
// and any other kind leaves the window as it is. Either way it logs only when new_debug is 2.
void cmd_101(Kvtw& k, int32_t p3) {
    WinOps& o = win_ops(k);
    const HWND h = k.st.hwnd;
    const int mk = k.st.m_kind;
    if (p3 != 0) {
        // The frame passes its own restore on to its windows; one that arrives once the
        // frame is iconic again was overtaken by a later minimise: the window stays down
        // with its frame.
        if (k.st.f_hwnd && o.shown_iconic(k.st.f_hwnd)) return;
        // Only kind 1 minimises in the zero form, so only kind 1 needs the restore before the
        // show.
        if (mk == 1) o.show_window(h, SW_RESTORE);
        // r is used only in the log line below; the window is brought forward whatever it returns.
        bool r = o.show_window_async(h, SW_SHOW);
        o.set_foreground_window(h);
        if (k.set.new_debug == 2)
            log_to(k, "qel\\work\\kvtw101.txt",
                   fmt_sj("myhwnd[%d], ret=%s(%d), [101;未使用;1W を取得 : menu_kind = %d[1:SW_RESTOREもする], "
                          "SW_SHOW, SetForegroundWindowを実行",
                       static_cast<int>(h), r ? "true" : "false", r ? 1 : 0, mk));
        return;
    }
    if (mk == 1) o.show_window(h, SW_MINIMIZE);
    else if (mk == 2) o.show_window(h, SW_HIDE);
    if (k.set.new_debug == 2)
        log_to(k, "qel\\work\\kvtw101.txt",
               fmt_sj("myhwnd[%d], menu_kind = %d[0:何もしない,1:SW_MINIMIZE,2:SW_HIDE], "
                      "[101;未使用;0(1以外)W を取得した。",
                   static_cast<int>(h), mk));
}

// q[1], q[2] are the virtual size, q[3], q[4] the window size and q[5] the scroll option. Example:
// q1 800 and q2 0 make both come from a 640x480 client. q3 0 then takes 640, and with s 1.5 it
// becomes 960.
void cmd_103(Kvtw& k, const CsiParams& p) {
    WinOps& o = win_ops(k);
    int32_t q[6];
    for (int i = 0; i < 6; ++i) q[i] = p.p[static_cast<size_t>(i)];
    // Both sides are replaced when either one is not positive, so a given width is never paired
    // with the client's height.
    if (q[1] <= 0 || q[2] <= 0) {
        RECT cr{};
        o.get_client_rect(k.st.hwnd, &cr);
        q[1] = cr.right - cr.left;
        q[2] = cr.bottom - cr.top;
    }
    if (q[3] <= 0) q[3] = q[1];
    if (q[4] <= 0) q[4] = q[2];
    const double s = k.st.s;
    int32_t vw = scaled(q[1], s), vh = scaled(q[2], s), ww = scaled(q[3], s), wh = scaled(q[4], s);
    // The screen and the window are cut to the desktop's work area (the window with its
    // frame): more could not be shown, and both are kept in memory pixel by pixel (the
    // ruled-line masks at the virtual size, the window's picture at its size).
    RECT wa{};
    if (o.work_area(&wa)) {
        // Worked in 64 bits so extreme work-area values cannot overflow. Example: work area
        // 0..1920 with frame_w 16 gives 1904, and the result is always in 1..32767.
        auto side = [](int64_t a, int64_t b, int64_t frame) {
            return static_cast<int32_t>(std::clamp<int64_t>(b - a - frame, 1, 32767));
        };
        vw = std::min(vw, side(wa.left, wa.right, 0));
        vh = std::min(vh, side(wa.top, wa.bottom, 0));
        ww = std::min(ww, side(wa.left, wa.right, k.wnd.frame_w));
        wh = std::min(wh, side(wa.top, wa.bottom, k.wnd.frame_h));
    }
    // Without a work area the virtual screen is bounded like the layer's coordinates.
    k.scr.virt_w = std::clamp(vw, 1, 32767);
    // The clamp also lifts a zero or negative scaled size to 1.
    k.scr.virt_h = std::clamp(vh, 1, 32767);
    if (k.set.scr_debug != 0) {
        std::string log = k.st.log_scroll.empty() ? base_path(k, "qel\\kvtw_scroll.log") : k.st.log_scroll;
        common::AppendLogFile(log,
                              fmt("winno(%d), suuji[0]=%d, suuji[1]=%d, suuji[2]=%d, suuji[3]=%d, suuji[4]=%d, "
                                  "suuji[5]=%d",
                                  k.st.win_no, q[0], q[1], q[2], q[3], q[4], q[5]),
                              1, 1, 0, "a+t");
        common::AppendLogFile(log, fmt("  scroll_size( %d, %d ), %d * %f, %d * %f", k.scr.virt_w, k.scr.virt_h,
                                       q[1], s, q[2], s),
                              1, 1, 0, "a+t");
        common::AppendLogFile(log, fmt("  window_size( %d, %d ), %d * %f, %d * %f", ww, wh, q[3], s, q[4], s), 1,
                              1, 0, "a+t");
    }
    // The scroll option is stored narrowed to 16 bits, like the one ESC [ 108 W sets.
    k.wnd.scroll_opt = static_cast<int16_t>(q[5]);
    // The window gets the window size ww x wh. The virtual size is already stored in k.scr before
    // this call.
    o.resize_window(k, ww, wh);
    // The input method is switched on and then off, so it ends closed.
    o.ime_switch(k, 1);
    o.ime_switch(k, 0);
}

// The esc104_wait setting decides the path. A positive value waits that many milliseconds first.
// Exactly 1 takes the full bring-forward path and ignores p2. Otherwise p2 0 raises the window
// here, and any other p2 asks the frame with WM__TOP_BOT for the own win_no.
void cmd_104(Kvtw& k, int32_t p2) {
    WinOps& o = win_ops(k);
    const HWND h = k.st.hwnd;
    const int32_t w = k.set.esc104_wait;
    if (k.set.new_debug == 2) {
        const char* f = "qel\\work\\kvtw104.txt";
        log_to(k, f, fmt_sj("myhwnd[%d], [104W を取得 : プライオリティ指定値[%d]( 0:先頭、0以外:最下位 )",
                         static_cast<int>(h), p2));
        log_to(k, f, sj("  0の場合は、BringWindwToTop, SetForegroundWindow を実行"));
        log_to(k, f, fmt_sj("  0以外の場合は、WM__TOP_BOTメッセージ送信 : SendMessage( kvt_hwnd(0x%x), WM__TOP_BOT, "
                            "win_no(%d), 1 )",
                         static_cast<unsigned>(k.st.f_hwnd), k.st.win_no));
        log_to(k, f, fmt_sj("  ESC104の実行前待機時間指定値[%lu(ﾐﾘ秒)] : 0以上の場合はSleep(%lu)を行ってからESC104を実行",
                         static_cast<unsigned long>(static_cast<uint32_t>(w)),
                         static_cast<unsigned long>(static_cast<uint32_t>(w))));
    }
    // A zero or negative wait sleeps not at all. The value becomes unsigned only after it is known
    // to be positive.
    if (w > 0) o.sleep_ms(static_cast<uint32_t>(w));
    if (w == 1) {
        o.set_foreground_window(h);
        o.set_window_pos(h, HWND_TOP, 0, 0, 0, 0, SWP_ASYNCWINDOWPOS | SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
        o.bring_window_to_top(h);
        o.show_window_async(h, SW_SHOW);
        o.set_focus(h);
        return;
    }
    if (p2 == 0) {
        o.bring_window_to_top(h);
        o.set_foreground_window(h);
        return;
    }
    to_frame(k, common::WM__TOP_BOT, static_cast<WPARAM>(k.st.win_no), 1);
}

// x is measured from the right edge, less nc_width. With a reference window, x is p2 scaled plus
// that window's client width, and y is p3 unchanged. Without one, the screen size is used and
// neither value is scaled. Example: screen width 1920, nc_width 200, p2 -100 give x 1620.
void cmd_122(Kvtw& k, int32_t p2, int32_t p3) {
    WinOps& o = win_ops(k);
    int64_t x, y;
    const int32_t ncw = k.st.nc_width;
    if (k.wnd.ref_hwnd) {
        RECT cr{};
        o.get_client_rect(k.wnd.ref_hwnd, &cr);
        x = static_cast<int64_t>(scaled(p2, k.st.s)) + (cr.right - cr.left) - ncw;
        y = p3;
    } else {
        x = static_cast<int64_t>(p2) + o.system_metrics(SM_CXSCREEN) - ncw;
        y = static_cast<int64_t>(p3) + o.system_metrics(SM_CYSCREEN);
    }
    // The sums are 64-bit; the position passed on is bounded to -32768..32767.
    auto fit = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -32768, 32767)); };
    o.set_window_pos(k.st.hwnd, HWND_TOP, fit(x), fit(y), 0, 0, SWP_NOSIZE | SWP_FRAMECHANGED);
}

void cmd_126(Kvtw& k, int32_t p2) {
    // The slot number must name one of the 100 entries; a negative number names none and the
    // command is refused (the reference window stays as it was).
    if (p2 < 0) return;
    // The slot wraps modulo 100, so 105 names slot 5. The stored 32-bit value becomes the handle.
    const HWND ref = static_cast<HWND>(static_cast<uint32_t>(k.wnd.hwnd_all[static_cast<size_t>(p2 % 100)]));
    // The own window cannot be its own parent.
    if (ref != 0 && ref == k.st.hwnd) return;
    // A zero slot still gets here: ref_hwnd becomes 0, and 0 goes to set_parent and to the frame.
    k.wnd.ref_hwnd = ref;
    win_ops(k).set_parent(k.st.hwnd, ref);
    to_frame(k, common::WM__SETPARENT, static_cast<WPARAM>(k.st.win_no), static_cast<LPARAM>(ref));
}

// A kind outside 0..2 is refused and fepposition keeps its old value. Kind 2 is only stored; kinds
// 0 and 1 also move the input window now, with x from p4 and y from p3.
void cmd_132(Kvtw& k, int32_t kind, int32_t p3, int32_t p4) {
    if (kind < 0 || kind > 2) return;
    // The offsets are geometry: kept in the coordinate range, so the resize and the caret
    // that apply them later add them to their own positions without overflow.
    p3 = common::host_coord(p3);
    p4 = common::host_coord(p4);
    k.st.fepposition = {kind, p3, p4};
    WinOps& o = win_ops(k);
    if (kind == 1) {
        o.set_ime_pos(k, p4, p3);
    } else if (kind == 0) {
        RECT cr{};
        o.get_client_rect(k.st.hwnd, &cr);
        // For kind 0, y counts from the client's bottom. Example: client height 400 and p3 -30
        // give y 370, with the sum done in 64 bits and then bounded.
        o.set_ime_pos(k, p4, common::host_coord(static_cast<int64_t>(cr.bottom) - cr.top + p3));
    }
}

}  // namespace

// The flag is set before the send, so this request goes out at most once per Kvtw, whatever
// command comes first.
void w_command_recognised(Kvtw& k) {
    if (k.wnd.first_w) return;
    k.wnd.first_w = true;
    to_frame(k, common::WM__KEYIN, common::KEYIN_LOGIN_FLAG + static_cast<WPARAM>(k.st.win_no), 0);
}

// The login request is made before the code is looked at, so even an unknown code triggers it on
// the first command.
void w_command(Kvtw& k, const CsiParams& p, std::string_view text) {
    WinOps& o = win_ops(k);
    w_command_recognised(k);
    const HWND h = k.st.hwnd;
    const int32_t n = p.p[0], p2 = p.p[1], p3 = p.p[2], p4 = p.p[3], p5 = p.p[4];
    switch (n) {
    case 100:
        o.show_window(h, SW_HIDE);
        if (k.set.new_debug == 2)
            log_to(k, "qel\\work\\kvtw101.txt",
                   fmt_sj("myhwnd[%d], [100W を取得 : SW_HIDEを実行", static_cast<int>(h)));
        break;
    case 101: cmd_101(k, p3); break;
    case 102:
        // Both coordinates are bounded to the host coordinate range; SWP_NOSIZE keeps the size.
        o.set_window_pos(h, HWND_TOP, common::host_coord(p2), common::host_coord(p3), 0, 0,
                         SWP_NOSIZE | SWP_FRAMECHANGED);
        break;
    case 103: cmd_103(k, p); break;
    case 104: cmd_104(k, p2); break;
    case 105: o.set_window_text(h, title_from_host(k, text)); break;
    case 106: o.show_window(h, SW_MINIMIZE); break;
    case 107: o.show_window(h, SW_RESTORE); break;
    // Only the option is stored; unlike ESC [ 103 W, the window is not resized.
    case 108: k.wnd.scroll_opt = static_cast<int16_t>(p2); break;
    case 111:
        // The frame gets lParam 2 when p4 is nonzero, else 3. ESC [ 114 W sends 0 or 1, and ESC [
        // 104 W sends 1 for its own window.
        if (window_number_ok(p2)) to_frame(k, common::WM__TOP_BOT, static_cast<WPARAM>(p2), p4 != 0 ? 2 : 3);
        break;
    case 112:
        if (!window_number_ok(p2)) break;
        // Two sends, X first, then Y, both for window p2.
        to_frame(k, common::WM__POS_X, static_cast<WPARAM>(p2), p3);
        to_frame(k, common::WM__POS_Y, static_cast<WPARAM>(p2), p4);
        break;
    case 114:
        if (window_number_ok(p2)) to_frame(k, common::WM__TOP_BOT, static_cast<WPARAM>(p2), p3 == 0 ? 0 : 1);
        break;
    case 116:
        if (window_number_ok(p2)) to_frame(k, common::WM__CLOSEWIN, static_cast<WPARAM>(p2), 0);
        break;
    case 117:
        if (window_number_ok(p2)) to_frame(k, common::WM__RESTOREWIN, static_cast<WPARAM>(p2), 0);
        break;
    // This sends the same login message with p2 as lParam. It neither checks nor sets first_w.
    case 119: to_frame(k, common::WM__KEYIN, common::KEYIN_LOGIN_FLAG + static_cast<WPARAM>(k.st.win_no), p2); break;
    case 120: k.wnd.size_lock = static_cast<int16_t>(p2); break;
    case 121: k.wnd.move_lock = static_cast<int16_t>(p2); break;
    case 122: cmd_122(k, p2, p3); break;
    case 124: o.set_window_pos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE); break;
    case 126: cmd_126(k, p2); break;
    case 130: end_key_redirect(k.keys); break;
    // The current tick count is passed along with the two parameters.
    case 131: set_key_redirect(k.keys, p2, p3, o.tick_count()); break;
    case 132: cmd_132(k, p2, p3, p4); break;
    case 230:
    case 240:
        k.wnd.file_name = std::string(text);  // whole: the window refuses a name it cannot use whole
        // The send to the own window blocks, so WM_COMMAND 3000 for 230 or 3001 for 240 is handled
        // while file_name holds this text.
        o.send(h, WM_COMMAND, n == 230 ? 3000 : 3001, 0);
        break;
    case 250:
        // The name and excel_val slots 0 and 3 are stored before WM_COMMAND 3002 is sent. Codes
        // 251 and 252 only store their text and slots 1 and 2; they send nothing.
        k.wnd.file_name = std::string(text);
        k.wnd.excel_val[0] = p3;
        k.wnd.excel_val[3] = p4;
        o.send(h, WM_COMMAND, 3002, 0);
        break;
    case 251:
        k.wnd.excel_text1 = std::string(text);
        k.wnd.excel_val[1] = p3;
        break;
    case 252:
        k.wnd.excel_text2 = std::string(text);
        k.wnd.excel_val[2] = p3;
        break;
    case 259: k.wnd.excel_skip = 99; break;
    case 300:
        // p4 0 clears the host menu and p4 1 adds an item from the text, p3 and p5; any other p4
        // is ignored.
        if (p4 == 0) common::ClearHostMenu(k.wnd.host_menu);
        else if (p4 == 1) common::AddHostMenu(k.wnd.host_menu, text, p3, p5);
        break;
    case WCMD_PRINT:
    case WCMD_PRINT_FOLDER:
    case WCMD_PREVIEW: o.print_start(k, n, text); break;
    case WCMD_PRINTER_CHOICE: {
        const int32_t sel = k.st.printer_sel;
        // printer_sel 0 or 1 goes straight to the printer choice, 2 asks the own window with
        // WM__SELECTPRINTER, and any other value does nothing.
        if (sel == 0 || sel == 1) o.select_printer(k, sel);
        else if (sel == 2) o.send(h, common::WM__SELECTPRINTER, 0, 0);
        break;
    }
    case WCMD_TRANSFER: o.transfer_start(k, text); break;
    // An unknown code has no effect beyond the login request made at the top.
    default: break;
    }
}

}  // namespace kvtw
