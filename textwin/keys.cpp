// Keys of the text window: the key table, the decisions of a key-down, the character and
// paste conversions, and the forwarding of key bytes to the frame.
#include "textwin/keys.h"

#include "textwin/kvtw.h"

#include "common/core/strfmt.h"
#include "common/paths_logs.h"
#include "common/messages.h"
#include "plat/base/clock/clock.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "plat/win/win.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

namespace kvtw {

// ---- key table ----------------------------------------------------------------------------

namespace {

void set_entry(Keys& keys, int code, int id, std::string_view text = {}) {
    KeyEntry& e = keys.key_table[static_cast<size_t>(code)];
    e.id = static_cast<int16_t>(id);
    std::memset(e.text, 0, sizeof e.text);
    if (!text.empty()) std::memcpy(e.text, text.data(), std::min(text.size(), KEY_TEXT_MAX));
}

}  // namespace

void init_key_table(Keys& keys, int32_t up_down_invf) {
    keys.key_table.fill(KeyEntry{});
    for (int i = 0; i < 10; ++i) {
        set_entry(keys, 112 + i, 1 + i);            // F1..F10
        set_entry(keys, 112 + KEY_SHIFT + i, 11 + i);  // Shift+F1..Shift+F10
    }
    set_entry(keys, 116, 5, "\x18");  // F5
    const bool swap = (up_down_invf & UPDOWN_SWAP_PAGE_KEYS) != 0;
    set_entry(keys, 33, swap ? 22 : 21);  // Page Up
    set_entry(keys, 34, swap ? 21 : 22);  // Page Down
    set_entry(keys, 45, 23);              // Insert
    set_entry(keys, 46, 24);              // Delete
    set_entry(keys, 38, 25, "\x10");      // Up
    set_entry(keys, 37, 26, "\x02");      // Left
    set_entry(keys, 39, 27, "\x06");      // Right
    set_entry(keys, 40, 28, "\x0e");      // Down
    set_entry(keys, 35, 29);              // End
    set_entry(keys, 12, 29);              // Clear (keypad 5 without NumLock)
    set_entry(keys, 123, 30);             // F12
    set_entry(keys, 36, 31);              // Home
    set_entry(keys, 122, 32);             // F11
}

int key_code(int vk, bool shift, bool ctrl) {
    return (vk & 0xFF) + (shift ? KEY_SHIFT : 0) + (ctrl ? KEY_CTRL : 0);
}

int set_key_text(Keys& keys, int id, std::string_view text) {
    if (id == 0) return 0;
    // The text ends at a NUL, as a copy of a C string would.
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    if (text.size() > KEY_TEXT_MAX) return -1;
    int changed = 0;
    for (int code = 0; code < KEY_TABLE_SIZE; ++code) {
        // Ids beyond 16 bits never match an entry.
        if (keys.key_table[static_cast<size_t>(code)].id != id) continue;
        set_entry(keys, code, id, text);
        ++changed;
    }
    return changed;
}

std::string_view key_text(const Keys& keys, int code) {
    if (code < 0 || code >= KEY_TABLE_SIZE) return {};
    const KeyEntry& e = keys.key_table[static_cast<size_t>(code)];
    // The terminator is always inside the entry; strnlen keeps that true even if an entry
    // was filled by hand.
    return std::string_view(e.text, strnlen(e.text, KEY_TEXT_MAX));
}

KeyDecision keydown_decision(const Keys& keys, int code, int32_t up_down_invf) {
    KeyDecision d;
    if (code < 0) return d;
    if (code < KEY_TABLE_SIZE) {
        if (code == 122 && (up_down_invf & UPDOWN_F11_OFF) != 0) return d;
        if (code == KEY_SHIFT + 123) {
            d.action = KeyAction::copy_screen;
            return d;
        }
        d.bytes = key_text(keys, code);
        if (!d.bytes.empty()) d.action = KeyAction::send;
        return d;
    }
    if (code == KEY_SHIFT + KEY_CTRL + '1') d.action = KeyAction::offer_sjis;
    if (code == KEY_SHIFT + KEY_CTRL + '2') d.action = KeyAction::offer_ujis;
    return d;
}

// ---- key window -----------------------------------------------------------------------------

int key_window(Keys& keys, int win_no, uint8_t byte, uint32_t now) {
    if (keys.key_win == 0) return win_no;
    const bool expired = keys.key_deadline != 0 && static_cast<int32_t>(now - keys.key_deadline) > 0;
    if (byte == 3 || expired) {
        end_key_redirect(keys);
        return win_no;
    }
    return keys.key_win;
}

void set_key_redirect(Keys& keys, int win, int seconds, uint32_t now) {
    // A negative number would reach the frame as a huge wParam (taken there as a login
    // text request): it ends the redirection instead.
    const int n = win % 100;
    if (n <= 0) {
        end_key_redirect(keys);
        return;
    }
    keys.key_win = n;
    keys.key_deadline = 0;
    if (seconds >= 1 && seconds <= 999) {
        keys.key_deadline = now + static_cast<uint32_t>(seconds) * 1000u;
        if (keys.key_deadline == 0) keys.key_deadline = 1;  // 0 means none
    }
}

void end_key_redirect(Keys& keys) {
    keys.key_win = 0;
    keys.key_deadline = 0;
}

// ---- characters and pasted bytes ---------------------------------------------------------------

std::string char_key_bytes(char16_t ch) {
    if (ch >= 0xD800 && ch <= 0xDFFF) return "?";  // half of a surrogate pair: no character
    // The yen sign and the overline of a Japanese keyboard are 0x5C and 0x7E in CP932, as
    // the Windows conversion's best fit gives them (the strict table has no place for them).
    if (ch == 0x00A5) return "\x5c";
    if (ch == 0x203E) return "\x7e";
    std::string b = plat::text::utf16_to_cp932(std::u16string_view(&ch, 1));
    if (b.empty()) return std::string(1, ch == 0 ? '\0' : '?');
    const auto first = static_cast<unsigned char>(b[0]);
    if (!plat::text::is_wide_lead(first)) return b.substr(0, 1);
    if (first >= 0xF0) b[0] = static_cast<char>(first - 12);
    return b.substr(0, 2);
}

uint8_t sjis_paste_byte(Keys& keys, uint8_t byte) {
    if (keys.second_byte) {
        keys.second_byte = false;
        return byte;
    }
    if (plat::text::is_wide_lead(byte)) {
        keys.second_byte = true;
        return byte >= 0xF0 ? static_cast<uint8_t>(byte - 12) : byte;
    }
    return byte;
}

// ---- routines on the window program -------------------------------------------------------------

namespace {

// Developer trace of new_debug 7 (the line layout is ours).
void key_send_trace(Kvtw& k, const std::string& line) {
    keystroke_trace(base_path(k, "qel\\work\\kvtw_key_send.txt"), line);
}

}  // namespace

void key_send(Kvtw& k, uint8_t byte) {
    const int win = key_window(k.keys, k.st.win_no, byte, plat::clock::tick_count());
    // A control byte would put a line break or a NUL into the log line: shown as a blank.
    const int shown = byte < 0x20 || byte == 0x7F ? ' ' : byte;
    const std::string line =
        common::fmt_sj("key_send：SendMessage(kvt_hwnd(%d),WM__KEYIN,keyget_win_no(%d), gkey(0x%x&0xff)=0x%x)=[%c]",
                       static_cast<int>(k.st.f_hwnd), win, byte, byte, shown);
    WriteErrorKVTW(k, "[key_send ---------------]", 1);
    WriteErrorKVTW(k, line, 1);
    const bool trace = k.set.new_debug == 7;
    if (trace) key_send_trace(k, "before " + line);
    // The result is not looked at: without a frame the key vanishes. A frame that does not
    // answer holds this window one send bound (the frame's own for its sends to us), then the
    // key waits in order for the frame to answer and the window goes on.
    plat::win::send_message(k.st.f_hwnd, common::WM__KEYIN, static_cast<plat::win::WPARAM>(win),
                            static_cast<plat::win::LPARAM>(byte));
    if (trace) key_send_trace(k, "after  " + line);
    WriteErrorKVTW(k, "[---------------key_send]", 1);
}

void keycharUni(Kvtw& k, uint32_t ch) {
    // One 16-bit unit per WM_CHAR; a surrogate half converts to '?' on its own.
    for (char c : char_key_bytes(static_cast<char16_t>(ch & 0xFFFF))) key_send(k, static_cast<uint8_t>(c));
}

void Onkeydown(Kvtw& k, uint32_t hwnd, uintptr_t vk) {
    const bool shift = plat::win::get_key_state(plat::win::VK_SHIFT) < 0;
    const bool ctrl = plat::win::get_key_state(plat::win::VK_CONTROL) < 0;
    key_down(k, hwnd, static_cast<int>(vk & 0xFF), shift, ctrl);
}

void key_down(Kvtw& k, uint32_t hwnd, int vk, bool shift, bool ctrl) {
    try {
        vk &= 0xFF;
        if (vk == plat::win::VK_SHIFT || vk == plat::win::VK_CONTROL) return;
        const int code = key_code(vk, shift, ctrl);
        const KeyDecision d = keydown_decision(k.keys, code, k.st.up_down_invf);
        if (new_debug_is(k, {1, 4, 6}))
            keystroke_trace(base_path(k, "qel\\work\\kvtw_onkeydown.txt"),
                          common::fmt("Onkeydown : win_no[%d], vk[0x%x], code[%d], action[%d]", k.st.win_no, vk,
                                      code, static_cast<int>(d.action)));
        switch (d.action) {
        case KeyAction::none: return;
        case KeyAction::send: {
            // The text is copied first: a send may run handlers that reprogram the key.
            const std::string bytes(d.bytes);
            for (char c : bytes) key_send(k, static_cast<uint8_t>(c));
            return;
        }
        case KeyAction::copy_screen: copy_screen_image(k); return;
        case KeyAction::offer_sjis:
        case KeyAction::offer_ujis: {
            const bool ujis = d.action == KeyAction::offer_ujis;
            const int answer = plat::ui::message_box(hwnd, ujis ? "U Jis" : "Shift Jis", " ",
                                                     plat::ui::MB_OKCANCEL | plat::ui::MB_SYSTEMMODAL);
            if (answer == plat::ui::IDOK) k.keys.recv_code = ujis ? RECV_CODE_UJIS : RECV_CODE_SJIS;
            return;
        }
        }
    } catch (const std::exception& e) {
        if (new_debug_is(k, {1, 4, 6}))
            keystroke_trace("c:\\qel\\work\\kvtw_onkeydown.txt",
                          common::fmt_sj("Onkeydown(例外) : win_no[%d], ErroCode[%d], ErrMsg[%s]", k.st.win_no, 0,
                                         e.what()));
    }
}

int on_syskeydown(Kvtw& k, uint32_t hwnd, uintptr_t vk) {
    switch (vk & 0xFF) {
    case plat::win::VK_F4: return 1;  // Alt+F4: the window is not closed from the keyboard
    case plat::win::VK_F10: Onkeydown(k, hwnd, plat::win::VK_F10); return 1;
    default: return 0;
    }
}

void send_sjis_byte(Kvtw& k, uint8_t byte) { key_send(k, sjis_paste_byte(k.keys, byte)); }

}  // namespace kvtw
