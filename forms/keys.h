// Keys of the form window: the key down routine, system keys, characters, the byte sender
// with the double-byte rule, and the input cursor.
#pragma once

#include <cstdint>

#include "plat/gdi/gdi.h"
#include "plat/win/win.h"

namespace kvgp2 {

struct Kvgp2;

void Onkeydown(Kvgp2& k, plat::win::HWND hwnd, unsigned vk);
// 1 when the key was taken.
int OnSyskeyDown(Kvgp2& k, plat::win::HWND hwnd, unsigned vk);
void keycharUni2(Kvgp2& k, plat::win::HWND hwnd, char16_t c);
void keychar(Kvgp2& k, uint8_t b);
void key_send(Kvgp2& k, uint8_t key);
// The input cursor on dc (nullptr: a DC of the drawing window).
void DispCursor(Kvgp2& k, plat::gdi::HDC dc);
// Trailing blanks (text fields) or leading blanks (number fields) removed.
void buffTrimStr(std::string& text);
void buffTrimNum(std::string& text);
int32_t CountInputChars(const Kvgp2& k);
// The input field's text to the clipboard, or (with an empty field) the clipboard's text
// typed into it (a Shift+left press in the field).
void CBProcess(Kvgp2& k);
// The main window's picture to the clipboard (Shift+F12).
void hard_copy(Kvgp2& k);
// Ctrl+Home: the field's text, trimmed, to the clipboard. Ctrl+End: the clipboard's text,
// trimmed, shown in a box and then typed into the field.
void copy_field_to_clipboard(Kvgp2& k);
void paste_clipboard_to_field(Kvgp2& k);

}  // namespace kvgp2
