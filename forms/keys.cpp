// Keys, the byte sender and the input cursor.
#include "forms/keys.h"

#include <cstdio>
#include <string>

#include "common/core/strfmt.h"
#include "forms/bytepath.h"
#include "forms/kvgp2.h"
#include "forms/msgs.h"
#include "forms/popups.h"
#include "forms/settings.h"
#include "forms/zoom.h"
#include "plat/base/text/text.h"

namespace kvgp2 {

using namespace plat::win;

// Strips trailing spaces and also trailing NUL bytes. An empty or all-blank text ends up empty.
void buffTrimStr(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
}

void buffTrimNum(std::string& text) {
    // An all-blank text becomes empty. Otherwise the leading blanks are dropped and fit cuts the
    // rest at its first NUL and to 119 bytes, never inside a double-byte character.
    std::size_t i = text.find_first_not_of(' ');
    text = i == std::string::npos ? std::string() : fit(text.substr(i), HELD_TEXT_SIZE - 1);
}

// Counts every byte that is not a space, so a double-byte character counts as two.
int32_t CountInputChars(const Kvgp2& k) {
    int32_t n = 0;
    for (char c : k.in.held_text)
        if (c != ' ') ++n;
    return n;
}

void key_send(Kvgp2& k, uint8_t key) {
    WriteFuncList(k, "key_send\n");
    WriteErrorLog(k,
                  common::fmt_sj("【ＧＰにキー入力を送信しました。SendMessage(tmpbuf.f_hwnd(%d), WM__KEYIN, keyget_win_no(%d), gkey(%d), gkey&0xff(%d[%x]))】\n",
                                 static_cast<int>(k.st.f_hwnd), k.st.win_no, key, key, key),
                  2);
    WriteErrorLog(k,
                  common::fmt_sj("【Key_Send】SendMessage(tmpbuf.f_hwnd(%d), WM__KEYIN, keyget_win_no(%d), gkey(%d), gkey&0xff(%d[%x]))】\n",
                                 static_cast<int>(k.st.f_hwnd), k.st.win_no, key, key, key),
                  5);
    // In select mode 1, a space does not reach the host. It moves the mode to 2 and presses the
    // left button on the drawing window. Other bytes are dropped unless the last key down set
    // fkey, or the byte is 24.
    if (k.in.select_mode == 1) {
        if (key == 32) {
            k.in.select_mode = 2;
            ops(k).send(k.st.schwnd, WM_LBUTTONDOWN, 0, 0);
            return;
        }
        if (!k.keys.fkey && key != 24) return;
    }
    if (k.set.logdebug == 5) {
        work_log(k, "qel\\work\\X_CLOSE.txt",
                 common::fmt_sj("■win_no[%02d]: SendMessage( 親hwnd(%d), wParam(%d), lParam(%d) )", k.st.win_no,
                                static_cast<int>(k.st.f_hwnd), k.st.win_no, key));
    }
    // Nothing is sent without a parent window. The window number goes in wParam and the byte in
    // lParam.
    if (k.st.f_hwnd) ops(k).send(k.st.f_hwnd, common::WM__KEYIN, static_cast<WPARAM>(k.st.win_no), key);
}

// Keeps the double-byte state across calls. A lead byte of 0xF0 or more is sent 12 lower (for
// example, 0xF0 is sent as 0xE4) and dbcs is set. The next byte is then sent unchanged and dbcs is
// cleared.
void keychar(Kvgp2& k, uint8_t b) {
    if (k.keys.dbcs) {
        k.keys.dbcs = 0;
        key_send(k, b);
        return;
    }
    if (!plat::text::is_wide_lead(b)) {
        key_send(k, b);
        return;
    }
    key_send(k, static_cast<uint8_t>(b >= 0xF0 ? b - 12 : b));
    k.keys.dbcs = 1;
}

// Takes one UTF-16 unit. If it converts to no CP932 bytes, nothing is sent. A two-byte result gets
// the same lead-byte shift as keychar, but both bytes are sent at once, so keychar's dbcs state is
// left untouched.
void keycharUni2(Kvgp2& k, HWND, char16_t c) {
    std::string s = plat::text::utf16_to_cp932(std::u16string(1, c));
    if (s.empty()) return;
    uint8_t a = static_cast<uint8_t>(s[0]);
    if (!plat::text::is_wide_lead(a) || s.size() < 2) {
        key_send(k, a);
        return;
    }
    key_send(k, static_cast<uint8_t>(a >= 0xF0 ? a - 12 : a));
    key_send(k, static_cast<uint8_t>(s[1]));
}

// F4 is swallowed with no action. F10 is treated as an ordinary key down.
int OnSyskeyDown(Kvgp2& k, HWND hwnd, unsigned vk) {
    if (vk == VK_F4) return 1;
    if (vk == VK_F10) {
        Onkeydown(k, hwnd, vk);
        return 1;
    }
    return 0;
}

void Onkeydown(Kvgp2& k, HWND, unsigned wp) {
    WriteFuncList(k, "Onkeydown\n");
    FormOps& o = ops(k);
    // Only the low byte of the key code is used. Shift and Ctrl on their own return before fkey is
    // set, so pressing a modifier keeps the fkey value of the key before it.
    const unsigned key = wp & 0xFF;
    if (key == VK_SHIFT || key == VK_CONTROL) return;
    // Arrows are 37..40 and F1..F24 are 112..135. key_send reads this flag in select mode 1 to
    // decide whether other bytes may pass.
    k.keys.fkey = (key == VK_RETURN || key == VK_PRIOR || key == VK_NEXT || (key >= 37 && key <= 40) ||
                   (key >= 112 && key <= 135)) ? 1 : 0;
    const bool shift = o.key_down(VK_SHIFT), ctrl = o.key_down(VK_CONTROL);
    if (key == VK_TAB) WriteErrorLog(k, sj("＠＠＠＠＠＠ここからテスト操作します＠＠＠＠＠＠\n"), 4);
    if (key == VK_SPACE && ctrl) FieldPopup(k);
    // Insert works both ways. With text in the field, it stores that text, trimmed by the field's
    // kind, as the paste buffer. With an empty field, it types the buffer, and number fields skip
    // commas and spaces.
    if (key == VK_INSERT) {
        if (CountInputChars(k) > 0) {
            k.in.paste = k.in.held_text;
            if (k.in.input_kind == 0) buffTrimStr(k.in.paste);
            else buffTrimNum(k.in.paste);
        } else {
            for (char c : k.in.paste) {
                if (k.in.input_kind == 1 && (c == ',' || c == ' ')) continue;
                keychar(k, static_cast<uint8_t>(c));
            }
        }
    }
    if (key == VK_HOME && !shift && !ctrl) {
        WriteErrorLog(k, sj("【自分に拡大処理メッセージを送信しました】\n"), 2);
        o.send(main_window(k), WM_COMMAND, 1500, 0);
        return;
    }
    // When special button 18 or 17 is shown, Page Down or Page Up sends that button's command
    // instead of scrolling.
    const bool b17 = k.ft.button_shown[17], b18 = k.ft.button_shown[18];
    if (b18 && key == VK_NEXT) {
        o.send(main_window(k), WM_COMMAND, 1018, 1018);
        return;
    }
    if (b17 && key == VK_PRIOR) {
        o.send(main_window(k), WM_COMMAND, 1017, 1017);
        return;
    }
    unsigned k2 = key;
    bool from_ctrl = false, horizontal = false;
    // Ctrl+Up and Ctrl+Left become Page Up, and Ctrl+Down and Ctrl+Right become Page Down. Left
    // and Right are marked horizontal.
    if (ctrl && key == VK_UP) k2 = VK_PRIOR, from_ctrl = true;
    else if (ctrl && key == VK_DOWN) k2 = VK_NEXT, from_ctrl = true;
    else if (ctrl && key == VK_RIGHT) k2 = VK_NEXT, from_ctrl = true, horizontal = true;
    else if (ctrl && key == VK_LEFT) k2 = VK_PRIOR, from_ctrl = true, horizontal = true;
    if (k2 == VK_PRIOR || k2 == VK_NEXT) {
        // A plain page key is dropped when either special button is shown, even if it is not that
        // key's button.
        if (!from_ctrl && (b17 || b18)) return;
        // A page key with Shift and without Ctrl falls through to the key table below.
        if (from_ctrl || !shift || ctrl) {
            int dir = k2 == VK_NEXT ? 1 : -1;
            // Bit 0 of up_down_invf reverses the direction. For example, Page Down gives 1, which
            // becomes -1 and sends code 100.
            if (k.st.up_down_invf & 1) dir = -dir;
            const WPARAM code = dir < 0 ? 100 : 101;
            // Vertical scroll for plain page keys and Ctrl+Up/Down. Horizontal scroll for
            // Ctrl+Left/Right and for Ctrl with a page key.
            if (!from_ctrl && !ctrl) o.send(k.st.schwnd, WM_VSCROLL, code, 0);
            else if (from_ctrl && !horizontal) o.send(k.st.schwnd, WM_VSCROLL, code, 0);
            else o.send(k.st.schwnd, WM_HSCROLL, code, 0);
            return;
        }
    }
    // Shift adds 256 and Ctrl adds 512. For example, Shift+F1 is 112+256=368. With both modifiers
    // the entry is at least 768, so every such key is ignored.
    const unsigned entry = key + (shift ? 256 : 0) + (ctrl ? 512 : 0);
    if (entry >= KEY_TABLE_SIZE) return;
    if (entry == VK_F11 && (k.st.up_down_invf & 4)) return;
    if (entry == 256 + VK_F12) {
        hard_copy(k);
        return;
    }
    const KeyText& t = k.bp.keys[entry];
    // Sends at most 10 bytes and stops at the first zero. Each byte goes straight to key_send, so
    // keychar's lead-byte shift is not applied.
    for (int i = 0; i < KEY_TEXT_SIZE && t.text[i]; ++i) key_send(k, static_cast<uint8_t>(t.text[i]));
}

void DispCursor(Kvgp2& k, plat::gdi::HDC dc) {
    WriteFuncList(k, "DispCursor\n");
    FormOps& o = ops(k);
    // Focus on the drawing window is moved to the main window. The cursor is drawn only while the
    // main window holds focus.
    if (o.focus() == k.st.schwnd) o.set_focus(k.st.sitahwnd);
    if (o.focus() != k.st.sitahwnd) {
        WriteErrorLog(k, sj("≪GetFocus()!=sitahwndなのでDispCursor処理をしない≫\n"), 4);
        return;
    }
    const InputFrame& in = k.in;
    if (in.curpos >= 1000) {
        WriteErrorLog(k, common::fmt_sj("≪curpos(%d)>=1000なのでDispCursor処理をしない≫\n", in.curpos), 4);
        return;
    }
    // The cursor colour is palette entries 23 and 20 XORed together, kept to 24 bits.
    const uint32_t c = (k.st.palette[23] ^ k.st.palette[20]) & 0xFFFFFF;
    WriteErrorLog(k, common::fmt_sj("≪■■■DiscCursor が呼ばれました■■■:カーソル色(%x)≫\n", c), 4);
    WriteErrorLog(k, common::fmt_sj("≪win_state(%d)：0:入力枠削除、1：カーソル入力枠、2:サイズ変更可能入力枠≫\n", in.win_state), 4);
    const RECT raw = frame_screen_rect_raw(k);
    WriteErrorLog(k, common::fmt_sj("≪入力枠(補正前)：rwin(%d,%d,%d,%d)≫\n", raw.left, raw.top, raw.right, raw.bottom), 4);
    RECT fr = frame_screen_rect(k);
    WriteErrorLog(k, common::fmt_sj("≪入力枠(補正後)：rwin(%d,%d,%d,%d)≫\n", fr.left, fr.top, fr.right, fr.bottom), 4);
    const int left = field_caret_x(k, fr), top = fr.top + in.text_y;
    const int right = left + 2, bottom = top + in.cell_h;
    WriteErrorLog(k, common::fmt_sj("≪カーソル情報：x(%d),y(%d),width(%d),height(%d), curpos(%d)≫\n", left, top, right - left,
                                    bottom - top, in.curpos),
                  4);
    // With no DC passed in, one of the drawing window is taken here and released after drawing.
    const bool own = dc == nullptr;
    if (own) dc = plat::gdi::get_dc(k.st.schwnd);
    if (!dc) return;
    const int mode = k.set.inputcursor;
    // Mode 2 fills the 2-pixel caret white. Mode 3 alternates on each call between the cursor
    // colour and palette entry 20. Any other mode XORs each pixel, so drawing twice restores the
    // picture.
    if (mode == 2 || mode == 3) {
        uint32_t fill = 0xFFFFFF;
        if (mode == 3) {
            k.in.cursor_on = !k.in.cursor_on;
            fill = k.in.cursor_on ? c : k.st.palette[20];
        }
        plat::gdi::HBRUSH b = plat::gdi::create_solid_brush(fill);
        RECT r{left, top, right, bottom};
        plat::gdi::fill_rect(dc, &r, b);
        plat::gdi::delete_object(b);
    } else {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                uint32_t p = plat::gdi::get_pixel(dc, x, y);
                if (p != plat::gdi::CLR_INVALID) plat::gdi::set_pixel(dc, x, y, (p ^ c) & 0xFFFFFF);
            }
    }
    if (own) plat::gdi::release_dc(k.st.schwnd, dc);
    if (!k.in.blink && in.curpos < 1000) {
        if (left > k.zm.page_w) {
            WriteErrorLog(k, sj("≪ｶｰｿﾙが表示領域右端を越えた＆ｶｰｿﾙが表示状態＆ｶｰｿﾙﾌﾞﾘﾝｸ以外≫\n"), 4);
            WriteErrorLog(k, sj("【自分に水平ｽｸﾛｰﾙﾊﾞｰ移動メッセージを送信しました】\n"), 2);
            // The new scroll position goes in the high word and code 5 in the low word.
            o.send(k.st.schwnd, WM_HSCROLL, (static_cast<WPARAM>(static_cast<uint16_t>(k.zm.posx + 100)) << 16) | 5, 0);
        } else if (left < 0) {
            WriteErrorLog(k, sj("≪ｶｰｿﾙが表示領域左端を越えた＆ｶｰｿﾙが表示状態＆ｶｰｿﾙﾌﾞﾘﾝｸ以外≫\n"), 4);
            WriteErrorLog(k, sj("【自分に水平ｽｸﾛｰﾙﾊﾞｰ移動メッセージを送信しました】\n"), 2);
            // Scrolls back far enough to show the caret plus 100 pixels, clamped at 0. For
            // example, posx 300 and left -20 give 180.
            o.send(k.st.schwnd, WM_HSCROLL,
                   (static_cast<WPARAM>(static_cast<uint16_t>(std::max(0, k.zm.posx - (-left + 100)))) << 16) | 5, 0);
        }
    }
    // Each call with a positive count sets the IME position once and lowers the count by one.
    if (k.in.pending_ime > 0) {
        WriteErrorLog(k, sj("≪表示内容に変更（移動）がある≫\n"), 4);
        fep_point_set(k, 1);
        --k.in.pending_ime;
    }
}

namespace {

// Characters of code 32 or less removed at both ends (a trail byte is never below 0x40).
std::string trim_controls(std::string_view t) {
    std::size_t a = 0, b = t.size();
    while (a < b && static_cast<uint8_t>(t[a]) <= 32) ++a;
    while (b > a && static_cast<uint8_t>(t[b - 1]) <= 32) --b;
    return std::string(t.substr(a, b - a));
}

// Types a text byte by byte; number fields leave out commas. The text's end is no key:
// a NUL is never sent.
void type_text(Kvgp2& k, std::string_view t) {
    for (char c : t) {
        if (c == '\0') break;
        if (k.in.input_kind == 1 && c == ',') continue;
        keychar(k, static_cast<uint8_t>(c));
    }
}

}  // namespace

void CBProcess(Kvgp2& k) {
    WriteFuncList(k, "CBProcess\n");
    if (CountInputChars(k) > 0) {
        std::string t = k.in.held_text;
        // Number fields drop their leading bytes of code 32 or less. The text put on the clipboard
        // is cut to 299 bytes.
        if (k.in.input_kind == 1) {
            std::size_t i = 0;
            while (i < t.size() && static_cast<uint8_t>(t[i]) <= 32) ++i;
            t.erase(0, i);
        }
        ops(k).clipboard_put(fit(t, 299));
        return;
    }
    auto t = ops(k).clipboard_get(0);
    if (!t) return;
    type_text(k, trim_controls(*t));
}

void hard_copy(Kvgp2& k) {
    WriteFuncList(k, "hard_copy\n");
    FormOps& o = ops(k);
    // The screen size is replaced by the work area when one is available.
    int sw = k.st.screen_w, sh = k.st.screen_h;
    RECT wa{};
    if (o.work_area(&wa)) {
        sw = wa.right - wa.left;
        sh = wa.bottom - wa.top;
    }
    RECT r{};
    if (!o.get_window_rect(k.st.sitahwnd, &r)) return;
    // Parts of the window past the top-left or bottom-right edge are cut off. For example, a
    // window from left -10 to right 500 copies 500 pixels starting at x 10.
    const int sx = r.left < 0 ? -r.left : 0, sy = r.top < 0 ? -r.top : 0;
    const int w = r.right > sw ? sw - r.left : r.right - r.left;
    const int h = r.bottom > sh ? sh - r.top : r.bottom - r.top;
    if (w - sx <= 0 || h - sy <= 0) return;
    o.copy_picture(k.st.sitahwnd, sx, sy, w - sx, h - sy);
}

void copy_field_to_clipboard(Kvgp2& k) {
    // The field's own text is replaced by its trimmed form before it is copied.
    k.in.held_text = fit(trim_controls(k.in.held_text), HELD_TEXT_SIZE - 1);
    ops(k).clipboard_put(k.in.held_text);
}

void paste_clipboard_to_field(Kvgp2& k) {
    auto t = ops(k).clipboard_get(100);
    if (!t) return;
    const std::string text = trim_controls(*t);
    // The trimmed clipboard text is shown in a box before it is typed in.
    ops(k).message_box(0, text, "", 0);
    type_text(k, text);
}

}  // namespace kvgp2
