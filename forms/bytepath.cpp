// WM_COPYDATA blocks, the byte entry, the sequence check and the ESC [ interpreter with
// its window commands, key texts and input-method commands.
#include "forms/bytepath.h"

#include <cstdio>
#include <cstring>

#include "common/core/strfmt.h"
#include "common/get_suuji.h"
#include "common/host_menu.h"
#include "common/host_numbers.h"
#include "common/text_helpers.h"
#include "forms/efile.h"
#include "forms/formcmd.h"
#include "forms/kvgp2.h"
#include "forms/msgs.h"
#include "forms/requests.h"
#include "forms/settings.h"
#include "forms/zoom.h"
#include "plat/base/clock/clock.h"
#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"

namespace kvgp2 {

using namespace plat::win;

namespace {

// Error-log entries at level 0, used by the window commands for their trace lines.
void log0(Kvgp2& k, const std::string& s) { WriteErrorLog(k, s, 0); }

// Closing a sequence only resets the length; gp_crt treats len 0 as idle, so the next byte must
// again be ESC to start a new sequence.
void close_seq(Kvgp2& k) { k.bp.len = 0; }

void gp_esc_check(Kvgp2& k);
void gp_esc_question(Kvgp2& k);
void gp_esc_shori(Kvgp2& k);

// Index k is the host's show kind; any value outside 0..10 logs as an empty name.
const char* show_name(int k) {
    static const char* names[] = {"SW_SHOWDEFAULT", "SW_HIDE", "SW_MINIMIZE", "SW_RESTORE",
                                  "SW_SHOW", "SW_SHOWMAXIMIZED", "SW_SHOWMINIMIZED", "SW_SHOWMINNOACTIVE",
                                  "SW_SHOWNA", "SW_SHOWNOACTIVATE", "SW_SHOWNORMAL"};
    return k >= 0 && k <= 10 ? names[k] : "";
}

// Each entry is the Win32 ShowWindow value for the name at the same index in show_name, so both
// tables must keep one order; any kind outside 0..10 gives 5 (SW_SHOW).
int show_cmd(int k) {
    static const int cmds[] = {10, 0, 6, 9, 5, 3, 2, 7, 8, 4, 1};
    return k >= 0 && k <= 10 ? cmds[k] : 5;
}

}  // namespace

// ---- blocks and bytes -------------------------------------------------------------------

void OnCopyData(Kvgp2& k, uintptr_t code, const uint8_t* data, std::size_t size) {
    // A null pointer is treated as an empty block, so the loops and string views below see no
    // bytes.
    if (!data) size = 0;
    if (error_log_on(k.set, 2)) WriteErrorLog(k, sj("【ｺﾏﾝﾄﾞを受信しました】\n"), 2);
    // Host data is logged and shown with the login password hidden (followed across blocks).
    std::string_view block(reinterpret_cast<const char*>(data), size);
    // Test mode 2 treats every block as host data, both for masking here and for the dispatch
    // below.
    const bool host_data = code == common::CD_CRT_DATA || code == common::CD_TEST_DATA || k.st.test_mode == 2;
    // The mask is for logging and display only; gp_crt still receives the raw bytes from data.
    const std::string shown = host_data ? k.bp.host_mask.apply(block) : std::string(block);
    if (k.set.debug & 2) CommandWrite(k, reinterpret_cast<const uint8_t*>(shown.data()), shown.size());
    if (k.st.datadump == 2) ops(k).message_box(main_window(k), shown, "WM_COPYDATA", 0);
    // Forcing the code here, after logging, means that in test mode even signer messages and
    // window tables are fed through the byte path.
    if (k.st.test_mode == 2) code = common::CD_CRT_DATA;
    switch (code) {
    case common::CD_SIGNER_MSG: {
        std::string text(reinterpret_cast<const char*>(data), size);
        // The signer's text is cut to 4095 bytes before it is shown in the box.
        text = fit(text, 4095);
        ops(k).message_box(main_window(k), text, "Brevant.dll Message", 0);
        break;
    }
    case common::CD_TEST_DATA:
        WriteErrorLog(k, common::fmt_sj("WM_COPYDATA(D) : %d bytes\n", static_cast<int>(size)), 3);
        for (std::size_t i = 0; i < size; ++i) gp_crt(k, data[i]);
        break;
    case common::CD_CRT_DATA:
        for (std::size_t i = 0; i < size; ++i) gp_crt(k, data[i]);
        break;
    case common::CD_HWND_ALL: {
        // Only the first HWND_ALL_BYTES bytes are taken; a shorter block updates only its leading
        // bytes and leaves the rest of the table unchanged.
        std::size_t n = std::min<std::size_t>(size, common::HWND_ALL_BYTES);
        for (std::size_t i = 0; i < n; ++i) {
            // The bytes are packed little-endian into 32-bit slots: byte i=5 lands in slot 1, bits
            // 8..15, and only that byte of the slot is replaced.
            uint32_t& slot = reinterpret_cast<uint32_t&>(k.bp.hwnd_all[i / 4]);
            unsigned shift = (i % 4) * 8;
            slot = (slot & ~(0xFFu << shift)) | (static_cast<uint32_t>(data[i]) << shift);
        }
        int32_t parent = GetParentWindowNo(k);
        // When the table has a zero entry for this window's parent number, the window sends
        // WM_CLOSE to itself.
        if (parent > 0 && parent < WIN_TABLE_SIZE && k.bp.hwnd_all[parent] == 0) {
            WriteErrorLog(k, sj("【自分にｸﾛｰｽﾞを送信しました】\n"), 2);
            ops(k).send(k.st.sitahwnd, WM_CLOSE, 0, 0);
        }
        break;
    }
    default:
        break;
    }
}

// Bytes are fed one at a time into a state machine: each byte rebuilds the NUL-terminated buffer,
// and the parsers re-read it from the start, so a sequence can arrive split across any number of
// blocks.
void gp_crt(Kvgp2& k, uint8_t b) {
    BytePath& bp = k.bp;
    // Idle state: BEL beeps, ESC opens a sequence, and every other byte is dropped.
    if (bp.len <= 0) {
        bp.len = 0;
        if (b == 0x07) ops(k).beep();
        else if (b == 0x1B) {
            bp.buf[0] = 0x1B;
            bp.buf[1] = 0;
            bp.len = 1;
        }
        return;
    }
    // A NUL inside a sequence is skipped, because the parsers use NUL to mean that more bytes are
    // needed.
    if (b == 0) return;
    bp.buf[static_cast<std::size_t>(bp.len)] = b;
    ++bp.len;
    // A sequence longer than SEQ_MAX is dropped whole, with no command run.
    if (bp.len > SEQ_MAX) {
        bp.len = 0;
        return;
    }
    // The terminator is written at index len, up to SEQ_MAX, after each stored byte.
    bp.buf[static_cast<std::size_t>(bp.len)] = 0;
    gp_esc_check(k);
}

void gp_crt_block(Kvgp2& k, std::string_view bytes) {
    for (char c : bytes) gp_crt(k, static_cast<uint8_t>(c));
}

namespace {

// The byte after ESC picks the parser; while it has not arrived, the sequence stays open.
void gp_esc_check(Kvgp2& k) {
    uint8_t c = k.bp.buf[1];
    if (c == 0) return;
    if (c == '?') gp_esc_question(k);
    else if (c == '[') gp_esc_shori(k);
    else close_seq(k);
}

void gp_esc_question(Kvgp2& k) {
    BytePath& bp = k.bp;
    uint8_t c = bp.buf[2];
    if (c == 0) return;
    // The last stored byte is checked for CR, which ends both ESC ? G and ESC ? H.
    uint8_t last = bp.buf[static_cast<std::size_t>(bp.len - 1)];
    // ESC ? G is read up to its CR and then discarded without effect.
    if (c == 'G') {
        if (last == 0x0D) close_seq(k);
        return;
    }
    if (c == 'H') {
        if (last != 0x0D) return;
        // The command is copied out and the sequence closed before it runs: a box or a
        // send inside the command may bring in more host data.
        std::string cmd(reinterpret_cast<const char*>(&bp.buf[3]), static_cast<std::size_t>(bp.len - 4));
        close_seq(k);
        gp_esc_h(k, cmd);
        return;
    }
    close_seq(k);
}

void gp_esc_shori(Kvgp2& k) {
    BytePath& bp = k.bp;
    const char* start = reinterpret_cast<const char*>(&bp.buf[0]);
    const char* p = start + 2;
    EscParams ep;
    for (;;) {
        // Every return on NUL leaves the sequence open and waits for the next byte; the whole
        // parse then starts over.
        if (*p == 0) return;
        bool neg = false;
        if (*p == '-') {
            neg = true;
            ++p;
        }
        int32_t v = common::get_suuji(&p);
        // The value is negated in unsigned arithmetic, so even the smallest int32 negates without
        // signed overflow.
        ep.p[ep.count++] = neg ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
        if (*p == 0) return;
        if (*p == ';') {
            ++p;
            // After ESC_PARAMS parameters, the character following the last ';' is taken as the
            // final byte, so ep.p cannot overrun.
            if (ep.count < ESC_PARAMS) continue;
        }
        break;
    }
    if (*p == 0) return;
    ep.final = *p;
    const std::size_t final_at = static_cast<std::size_t>(p - start);
    const std::size_t stored = static_cast<std::size_t>(bp.len);
    // The text after the final byte runs to the end of the stored bytes; its length grows by one
    // with each new byte.
    std::string_view after(p + 1, stored - final_at - 1);
    switch (ep.final) {
    case '>':
        // An empty tail, or the single byte "3", keeps the sequence open; any other tail closes it
        // with no action.
        if (after.empty()) return;
        if (after.size() == 1 && after[0] == '3') return;
        close_seq(k);
        return;
    case 'A':
    case 'F': {
        int32_t m = ep.p[0];
        close_seq(k);
        // Only modes 0 and 1 switch the input method; any other value just closes the sequence.
        if (m == 0 || m == 1) fep_on(k, m);
        return;
    }
    case 'z': {
        // The key text waits until the tail holds p[1] bytes; since the check runs on every byte,
        // it is taken at exactly that length. A negative count, compared as unsigned, keeps
        // waiting until the SEQ_MAX overflow drops the sequence.
        if (after.size() < static_cast<uint32_t>(ep.p[1])) return;
        std::string text(after);
        close_seq(k);
        int32_t id = ep.p[0];
        std::string t = fit(text, KEY_TEXT_SIZE - 1);
        // Id 0 writes entry 0 directly; it does not search, since many entries hold id 0 after
        // init_key_table.
        if (id == 0) {
            std::memset(k.bp.keys[0].text, 0, KEY_TEXT_SIZE);
            std::memcpy(k.bp.keys[0].text, t.data(), t.size());
            return;
        }
        // Every entry with the id is updated: id 29 sits on two entries, so one sequence sets
        // both.
        for (KeyText& e : k.bp.keys) {
            if (e.id != id) continue;
            std::memset(e.text, 0, KEY_TEXT_SIZE);
            std::memcpy(e.text, t.data(), t.size());
        }
        return;
    }
    case 'W': {
        // The 210 state is reset on every byte of a 210 sequence, even before its text is
        // complete.
        if (ep.p[0] == 210) k.rq.s210 = R210_IDLE;
        // Commands that carry text wait for p[1] bytes after the final byte; all others run at
        // once with an empty text.
        if (w_has_text(ep.p[0]) && after.size() < static_cast<uint32_t>(ep.p[1])) return;
        std::string text = w_has_text(ep.p[0]) ? std::string(after) : std::string();
        close_seq(k);
        w_command(k, ep, text);
        return;
    }
    default:
        close_seq(k);
        return;
    }
}

}  // namespace

// ---- window commands --------------------------------------------------------------------

bool w_has_text(int32_t p0) {
    switch (p0) {
    case 105: case 200: case 201: case 210: case 220: case 230: case 240:
    case 250: case 251: case 252: case 253: case 254: case 300: case 920:
        return true;
    default:
        return false;
    }
}

// Length 0 adds a prefix with the window handles, and a non-zero debug setting adds a logged debug
// prefix. After the text come the two bytes 0x81 0x40, then the configured title or the default
// one, with the whole cut to 1999 bytes.
std::string title_for(Kvgp2& k, int32_t len, std::string_view text) {
    std::string base;
    std::string t = fit(text, 999);
    if (len == 0) {
        base = common::fmt_sj("[105;0;W] hwnd:(%d),schwnd(%d)@%s", static_cast<int>(main_window(k)),
                              static_cast<int>(k.st.schwnd), t.c_str());
    } else if (k.set.debug != 0) {
        base = common::fmt_sj("[RVXDEBUG(%d)] hwnd:(%d),schwnd(%d)@%s", k.set.debug, static_cast<int>(main_window(k)),
                              static_cast<int>(k.st.schwnd), t.c_str());
        WriteErrorLog(k, base, 3);
    } else {
        base = t;
    }
    base += "\x81\x40";
    base += k.set.debug_title.empty() ? sj("Vidode-V OMQ 会計システム") : k.set.debug_title;
    return fit(base, 1999);
}

void w_command(Kvgp2& k, const EscParams& ep, std::string_view text) {
    FormOps& o = ops(k);
    const int32_t* p = ep.p;
    const HWND mw = main_window(k);
    const HWND frame = k.st.f_hwnd;
    // Commands meant for the frame are sent only when the start-up record supplied its window;
    // with 0 they do nothing.
    auto to_frame = [&](UINT msg, WPARAM w, LPARAM l) {
        if (frame) o.send(frame, msg, w, l);
    };
    switch (p[0]) {
    case 100:
        log0(k, sj(">>>>>>>>>>>> 100 Command 無条件非表示 <<<<<<<<<<<\n"));
        if (k.set.logdebug == 6)
            work_log(k, "qel\\work\\kvgp2_showwindow.txt",
                     common::fmt_sj("■win_no[%02d]: [100W : sitahwndに対するShowWindow([0x%x],SW_HIDE)", k.st.win_no,
                                    static_cast<unsigned>(mw)));
        o.show_window(mw, SW_HIDE);
        break;
    case 101:
        log0(k, common::fmt_sj(">>>>>>>>>>>> 101 Command 表示状態変更 101;%d;%dW 101;X;1W(SHOW), 101;X;0W(HIDE) <<<<<<<<<<<\n\n",
                               p[1], p[2]));
        if (k.set.logdebug == 6)
            work_log(k, "qel\\work\\kvgp2_showwindow.txt",
                     common::fmt_sj(p[2] ? "■win_no[%02d]: [101W : sitahwndに対するShowWindow([0x%x],SW_SHOW)"
                              : "■win_no[%02d]: [101W : sitahwndに対するShowWindow([0x%x],SW_HIDE)",
                                    k.st.win_no, static_cast<unsigned>(mw)));
        if (p[2] == 2 || p[2] == 3) {
            // The frame's own minimise (2) and restore (3) passed on: the window is shown
            // without taking the activation from the window the user left active, and a
            // restore overtaken by a later minimise of the frame leaves it down.
            if (p[2] == 3 && frame && o.shown_iconic(frame)) break;
            o.show_window(mw, SW_SHOWNA);
            break;
        }
        o.show_window(mw, p[2] ? SW_SHOW : SW_HIDE);
        break;
    case 102:
        if (k.set.wm_size == 1)
            work_log(k, "qel\\wmsize.log",
                     common::fmt_sj("■win_no[%02d]:[ESC102]SetWindowPos:x(%d),y(%d),w(%d),h(%d)", k.st.win_no, p[1], p[2], 0, 0));
        // Host coordinates are converted by host_coord, and only the position changes
        // (SWP_NOSIZE).
        o.set_window_pos(mw, 0, common::host_coord(p[1]), common::host_coord(p[2]), 0, 0,
                         SWP_NOZORDER | SWP_NOSIZE | SWP_FRAMECHANGED);
        log0(k, sj(">>>>>>>>>>>> 102 Command 表示位置変更 <<<<<<<<<<<\n"));
        log0(k, common::fmt_sj("x=%d, y=%d\n", p[1], p[2]));
        break;
    case 103: {
        log0(k, sj(">>>>>>>>>>>> 103 Command サイズ変更 <<<<<<<<<<<\n"));
        int32_t fw = common::host_coord(p[1]), fh = common::host_coord(p[2]), ww = common::host_coord(p[3]),
                wh = common::host_coord(p[4]);
        // When either form size is below 1, both come from the current client area; a window size
        // below 1 then falls back to the form size.
        if (fw < 1 || fh < 1) {
            RECT c{};
            o.get_client_rect(mw, &c);
            fw = c.right - c.left;
            fh = c.bottom - c.top;
        }
        if (ww < 1) ww = fw;
        if (wh < 1) wh = fh;
        // The zoom is recomputed and the screen redrawn for the new form size before the window
        // itself is resized.
        k.zm.form_w = fw;
        k.zm.form_h = fh;
        k.zm.recompute = 1;
        bai_merge(k);
        fflush_crt(k, 1);
        RECT wa{};
        // When the work area is known, the window size is clipped to it.
        if (o.work_area(&wa)) {
            ww = std::min<int32_t>(ww, wa.right - wa.left);
            wh = std::min<int32_t>(wh, wa.bottom - wa.top);
        }
        std::string line = common::fmt_sj("width=[%d]+SpaceX[%d],height=[%d]+SpaceY[%d]", ww, 0, wh, 0);
        log0(k, line);
        if (k.set.wm_size == 1)
            work_log(k, "qel\\wmsize.log", common::fmt_sj("■win_no[%02d]:[ESC103]SetWindowPos:", k.st.win_no) + line);
        o.set_window_pos(mw, 0, 0, 0, ww, wh, SWP_NOZORDER | SWP_NOMOVE | SWP_FRAMECHANGED);
        break;
    }
    case 104:
        log0(k, sj(">>>>>>>>>>>> 104 Command プライオリティー変更 <<<<<<<<<<<\n"));
        if (p[1] == 0) {
            o.bring_window_to_top(mw);
            o.set_foreground_window(mw);
        } else {
            to_frame(common::WM__TOP_BOT, static_cast<WPARAM>(k.st.win_no), 1);
        }
        break;
    case 105: {
        std::string t(text);
        gaiji_conv(t);
        log0(k, sj(">>>>>>>>>>>> 105 Command タイトル変更 <<<<<<<<<<<\n"));
        o.set_window_text(mw, title_for(k, p[1], t));
        k.st.title_set = true;
        log0(k, sj("呼ばれました\n"));
        break;
    }
    case 106: o.minimize_window(mw); break;
    case 107: o.show_window(mw, SW_RESTORE); break;
    case 111:
        log0(k, sj(">>>>>>>>>>>> 111 Command 表示状態変更 <<<<<<<<<<<\n"));
        // A non-zero p[3] sends 2 and zero sends 3, as the LPARAM for the frame's window number
        // p[1].
        to_frame(common::WM__TOP_BOT, static_cast<WPARAM>(static_cast<uint32_t>(p[1])), p[3] ? 2 : 3);
        break;
    case 112:
        to_frame(common::WM__POS_X, static_cast<WPARAM>(static_cast<uint32_t>(p[1])), p[2]);
        to_frame(common::WM__POS_Y, static_cast<WPARAM>(static_cast<uint32_t>(p[1])), p[3]);
        break;
    case 114: to_frame(common::WM__TOP_BOT, static_cast<WPARAM>(static_cast<uint32_t>(p[1])), p[2] ? 1 : 0); break;
    case 116: to_frame(common::WM__CLOSEWIN, static_cast<WPARAM>(static_cast<uint32_t>(p[1])), 0); break;
    case 117: to_frame(common::WM__RESTOREWIN, static_cast<WPARAM>(static_cast<uint32_t>(p[1])), 0); break;
    case 132:
        // Only kinds 0..2 are stored; fep_point_set handles 0 and 2 and leaves 1 at the bare
        // offsets.
        if (p[1] < 0 || p[1] > 2) break;
        k.st.fepposition = {p[1], common::host_coord(p[2]), common::host_coord(p[3])};
        fep_point_set(k, 1);
        break;
    case 200: esc200(k, p[2], text); break;
    case 201: esc201(k, p[2], text); break;
    case 210: esc210(k, p[1], p[2], text); break;
    case 220: {
        // Only a window of this frame's table, or the own main window, can become the
        // window the commands address; any other number is refused.
        HWND h = static_cast<HWND>(atol32(fit(text, 999)));
        bool known = h != 0 && (h == k.st.sitahwnd);
        for (int i = 1; i < WIN_TABLE_SIZE && !known; ++i)
            known = h != 0 && static_cast<HWND>(k.bp.hwnd_all[static_cast<std::size_t>(i)]) == h;
        if (known) k.st.main_hwnd = h;
        else log0(k, common::fmt_sj("ESC[220W : unknown window (%d) refused\n", static_cast<int>(h)));
        break;
    }
    case 230:
    case 240:
        k.bp.shell_text = fit(text, 999);
        // The text is stored first, because the main window's commands 3000 and 3001 read
        // shell_text when they run.
        o.send(mw, WM_COMMAND, p[0] == 230 ? 3000 : 3001, 0);
        break;
    case 250: case 251: case 252: case 253: case 254: case 259:
        esc250(k, p, text);
        break;
    case 300:
        // Only p[3] values 0 (clear) and 1 (add) change the host menu.
        if (p[3] == 0) common::ClearHostMenu(k.menu);
        else if (p[3] == 1) common::AddHostMenu(k.menu, text, p[2], p[4]);
        break;
    case 330: {
        int kk = p[1];
        log0(k, common::fmt_sj(">>>>>>>>>>>> 330 Command 親ShowWindow(%s) <<<<<<<<<<<\n", show_name(kk)));
        if (k.set.logdebug == 6)
            work_log(k, "qel\\work\\kvgp2_showwindow.txt",
                     common::fmt_sj("■win_no[%02d]: [330W : tmpbuf.f_hwndに対するShowWindow([0x%x],%s)", k.st.win_no,
                                    static_cast<unsigned>(frame), show_name(kk)));
        // An unknown kind still shows the frame, as SW_SHOW.
        if (frame) o.show_window(frame, show_cmd(kk));
        break;
    }
    case 920: esc920(k, text); break;
    default: break;
    }
}

// ---- key texts, external characters, input method, command log -------------------------

void init_key_table(Kvgp2& k) {
    // Every entry is reset first, so entries not listed below keep id 0 and an empty text.
    for (KeyText& e : k.bp.keys) e = KeyText{};
    auto set = [&](int entry, int16_t id, const char* text) {
        KeyText& e = k.bp.keys[static_cast<std::size_t>(entry)];
        e.id = id;
        std::memset(e.text, 0, KEY_TEXT_SIZE);
        std::strncpy(e.text, text, KEY_TEXT_SIZE - 1);
    };
    set(0, 0, "\x03");
    // Entries 0x70..0x79 get ids 1..10, and only entry 0x74 gets a text.
    for (int i = 0; i < 10; ++i) set(0x70 + i, static_cast<int16_t>(1 + i), i == 4 ? "\x18" : "");
    for (int i = 0; i < 10; ++i) set(256 + 0x70 + i, static_cast<int16_t>(11 + i), "");
    // Bit 0 of up_down_invf swaps ids 21 and 22 between two entries, so this must run after the
    // start-up record's value is in k.st.
    bool inv = (k.st.up_down_invf & 1) != 0;
    set(256 + 0x21, inv ? 22 : 21, "");
    set(256 + 0x22, inv ? 21 : 22, "");
    set(0x2D, 23, "");
    set(0x2E, 24, "");
    set(0x26, 25, "\x10");
    set(0x25, 26, "\x02");
    set(0x27, 27, "\x06");
    set(0x28, 28, "\x0E");
    set(0x23, 29, "");
    set(0x0C, 29, "");
    set(0x7B, 30, "");
    set(256 + 0x24, 31, "");
    set(0x7A, 32, "");
    set(256 + 0x25, 40, "");
    set(256 + 0x27, 41, "");
}

void gaiji_conv(std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        // Conversion stops at the first byte below 0x20; anything after it is left as it is.
        if (c < 0x20) break;
        if (!plat::text::is_form_lead(c)) {
            ++i;
            continue;
        }
        // A lead byte at the end (or before a control byte) has no trail: left as it is.
        if (i + 1 >= text.size() || static_cast<uint8_t>(text[i + 1]) < 0x20) break;
        // Lead bytes from 0xED up turn the whole pair into 0x81 0x40.
        if (c >= 0xED) {
            text[i] = '\x81';
            text[i + 1] = '\x40';
        } else {
            unsigned code = (static_cast<unsigned>(c) << 8) | static_cast<uint8_t>(text[i + 1]);
            // Pairs from 0xEB9F to 0xEC9E have their lead raised by 12: for example, 0xEB 0xA0
            // becomes 0xF7 0xA0.
            if (code >= 0xEB9F && code <= 0xEC9E) text[i] = static_cast<char>(c + 12);
        }
        i += 2;
    }
}

void fep_on(Kvgp2& k, int mode) {
    WriteFuncList(k, "fep_on\n");
    // A non-zero fep_auto_disf from the start-up record turns off all automatic switching.
    if (k.st.fep_auto_disf != 0) return;
    if (mode == 1) ops(k).ime_open(main_window(k), true);
    else if (mode == 0) ops(k).ime_open(main_window(k), false);
}

void fep_point_set(Kvgp2& k, int flag) {
    WriteFuncList(k, "fep_point_set\n");
    const auto& fp = k.st.fepposition;
    // With a non-zero flag only kind 2 is placed, since the caret-following kind is the only one
    // that moves after a setting change.
    if (flag != 0 && fp[0] != 2) return;
    int32_t x = 0, y = 0;
    // Kind 0 places the window at the bottom of the client area, and kind 2 under the current
    // field in screen coordinates; then fp[1] is added to y and fp[2] to x.
    if (fp[0] == 0) {
        RECT c{};
        ops(k).get_client_rect(main_window(k), &c);
        y = c.bottom - c.top;
    } else if (fp[0] == 2) {
        RECT r = frame_screen_rect(k);
        x = field_caret_x(k, r);
        y = r.top + k.in.text_y + 23;
    }
    x += fp[2];
    y += fp[1];
    ops(k).ime_set_pos(main_window(k), x, y);
}

void CommandWrite(Kvgp2& k, const uint8_t* data, std::size_t size) {
    WriteFuncList(k, "CommandWrite\n");
    BytePath& bp = k.bp;
    if (!bp.command_log) {
        // The log is opened on first use and then kept open; if opening fails, nothing is written
        // and the next call tries again.
        bp.command_log = plat::fs::open_file(log_folder(k) + "CommandLog.txt", "a+", true);  // 0600: host data
        if (!bp.command_log) return;
    }
    auto t = plat::clock::local_time();
    std::fprintf(bp.command_log, "\n\n<[win_no:%d]:%4d/%2d/%d", k.st.win_no, t.year, t.month, t.day);
    std::fprintf(bp.command_log, " %2d:%2d:%2d>\n", t.hour, t.minute, t.second);
    for (std::size_t i = 0; i < size; ++i) {
        // ESC is written as "(ESC)" and CR as a line break, so each command is readable in the
        // log.
        if (data[i] == 0x1B) std::fputs("(ESC)", bp.command_log);
        else if (data[i] == 0x0D) std::fputc('\n', bp.command_log);
        else std::fputc(data[i], bp.command_log);
    }
    // The log is flushed after each block, so the entries survive an abnormal end.
    std::fflush(bp.command_log);
}

void close_command_log(Kvgp2& k) {
    if (k.bp.command_log) std::fclose(k.bp.command_log);
    // The handle is cleared so that a later CommandWrite opens the file again.
    k.bp.command_log = nullptr;
}

}  // namespace kvgp2
