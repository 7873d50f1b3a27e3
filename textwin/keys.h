// Keys of the text window and their forwarding to the frame.
//
// The window never interprets a key itself: every key becomes bytes that go one at a time
// to the frame as WM__KEYIN (wParam = key window number, lParam = byte), and the frame
// sends each to the host as a key message.
//   - WM_CHAR: one UTF-16 code unit (the class "kvin" is registered with unicode = true),
//     converted to CP932 (keycharUni).
//   - WM_KEYDOWN: the key code (virtual key + 256 with Shift + 512 with Ctrl) indexes the
//     768-entry key table; the entry's text (at most 9 bytes, host-programmable with
//     ESC [ id ; len z) is sent (Onkeydown).
//   - Shift+F12 copies the screen image; Ctrl+Shift+1 / Ctrl+Shift+2 choose the code of
//     received text (Shift-JIS or EUC-JP).
//
// The pure parts (table, key codes, decisions, conversions) take plain data and are tested
// without a window; the routines taking Kvtw& deliver bytes to the frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvtw {

struct Kvtw;

// ---- key table --------------------------------------------------------------------------
inline constexpr int KEY_TABLE_SIZE = 768;   // codes 0..767; Ctrl+Shift codes never index it
inline constexpr size_t KEY_TEXT_MAX = 9;    // bytes of a key text, without its terminator
inline constexpr int KEY_SHIFT = 256;        // added to the virtual key while Shift is down
inline constexpr int KEY_CTRL = 512;         // added while Ctrl is down

// Bits of the start-up record's up_down_invf that concern keys.
inline constexpr int32_t UPDOWN_SWAP_PAGE_KEYS = 1;  // Page Up / Page Down ids exchanged
inline constexpr int32_t UPDOWN_F11_OFF = 4;         // F11 alone does nothing

// Received-text code (read by the byte interpreter).
inline constexpr int RECV_CODE_SJIS = 0;
inline constexpr int RECV_CODE_UJIS = 1;  // EUC-JP

struct KeyEntry {
    int16_t id = 0;            // the host's number for the key; 0: not programmable
    char text[KEY_TEXT_MAX + 1] = {};  // zero-terminated; always holds its terminator
};

struct Keys {
    std::array<KeyEntry, KEY_TABLE_SIZE> key_table{};
    // Key redirection (ESC [ 131 W / 130 W): key_win != 0 sends keys to that window
    // number; key_deadline is a tick count (plat clock, ms), 0 = none.
    int key_win = 0;
    uint32_t key_deadline = 0;
    int recv_code = RECV_CODE_SJIS;
    bool second_byte = false;  // paste sender: the next byte is a trail byte
};

// Sets the ids and default texts (every other entry: id 0, empty text). Page Up/Down ids
// follow UPDOWN_SWAP_PAGE_KEYS of up_down_invf.
void init_key_table(Keys& keys, int32_t up_down_invf);

// Key code of a virtual key (low 8 bits taken) with the modifier state.
int key_code(int vk, bool shift, bool ctrl);

// ESC [ id ; len z: gives the text to every entry whose id equals id. id 0 changes
// nothing. A text longer than KEY_TEXT_MAX bytes is refused (the entries keep their old
// text): a key code holds 9 bytes, and a cut text would send the host half a command. A
// NUL inside the text ends it. Returns the number of entries changed, or -1 when refused.
int set_key_text(Keys& keys, int id, std::string_view text);

// Text of an entry ("" for codes outside 0..767).
std::string_view key_text(const Keys& keys, int code);

// What a key-down does.
enum class KeyAction { none, send, copy_screen, offer_sjis, offer_ujis };
struct KeyDecision {
    KeyAction action = KeyAction::none;
    std::string_view bytes;  // for send: the entry's text (non-empty)
};
KeyDecision keydown_decision(const Keys& keys, int code, int32_t up_down_invf);

// Key window for one byte: win_no, or the redirect's number. Ends the redirect when the
// byte is 3 (that byte already goes to win_no) or when a deadline has passed (now is the
// tick count; the comparison is wrap-safe).
int key_window(Keys& keys, int win_no, uint8_t byte, uint32_t now);

// ESC [ 131 W: redirect keys to win % 100; seconds 1..999 set a deadline from now, other
// values none. ESC [ 130 W: end_key_redirect.
void set_key_redirect(Keys& keys, int win, int seconds, uint32_t now);
void end_key_redirect(Keys& keys);

// Bytes that one WM_CHAR code unit sends: CP932 of the character; a lead byte of 0xF0
// or above (user-defined rows) is lowered by 12. A lone surrogate gives "?"; the yen sign
// U+00A5 and the overline U+203E give 0x5C and 0x7E (the Windows conversion's best fit).
std::string char_key_bytes(char16_t ch);

// Paste sender's rule for one byte: returns the byte to send and updates second_byte
// (a lead 0x80..0x9F / 0xE0..0xFF starts a pair; a lead of 0xF0 or above is lowered by 12).
uint8_t sjis_paste_byte(Keys& keys, uint8_t byte);

// ---- routines on the window program -------------------------------------------------------
// key_send: WM__KEYIN to the frame (blocking send) with the key window and the byte;
// traces at level 1 and with new_debug 7. A missing frame makes the key vanish.
void key_send(Kvtw& w, uint8_t byte);
// WM_CHAR with one UTF-16 code unit.
void keycharUni(Kvtw& w, uint32_t ch);
// WM_KEYDOWN (and F10 from WM_SYSKEYDOWN). Modifiers from plat::win::get_key_state.
void Onkeydown(Kvtw& w, uint32_t hwnd, uintptr_t vk);
// The same with the modifier state given (tests, and callers that know it).
void key_down(Kvtw& w, uint32_t hwnd, int vk, bool shift, bool ctrl);
// WM_SYSKEYDOWN: 1 when handled (Alt+F4 swallowed, F10 to Onkeydown), else 0.
int on_syskeydown(Kvtw& w, uint32_t hwnd, uintptr_t vk);
// One byte of pasted CP932 text.
void send_sjis_byte(Kvtw& w, uint8_t byte);

}  // namespace kvtw
