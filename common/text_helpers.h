// Text helpers shared by the terminal programs: CP932 <-> UTF-16, trimming, text output on
// a device context with exception logs, a box for CP932 texts and thin system helpers.
//
// All 8-bit texts are CP932 bytes. Results are returned as values the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plat/gdi/gdi.h"
#include "plat/win/win.h"

namespace common {

// ---- trimming -----------------------------------------------------------------------------
// Removes characters of code U+0020 or below: mode 0 leading, 1 trailing, 2 (and any mode
// outside 0..2) both. Other characters stay, the ideographic space among them. The text
// ends at its first NUL (as the C text it stands for) and is changed in place.
void TrimText(std::string& text, int mode);
// The same on a NUL-terminated buffer, changed in place (never longer than before).
void TrimText(char* text, int mode);

// The text without the tail when it ends with it, else the whole text. The tail must start
// on a character boundary: the byte 0x5C that is the second byte of a double-byte
// character (as in "ソ", 0x83 0x5C) is no backslash, so "C:\\ソ" keeps its last byte.
std::string CutTailString(std::string_view text, std::string_view tail);

// ---- text output ---------------------------------------------------------------------------
// wTextOut modes.
constexpr int kTextOutWide = 0, kTextOutBytes = 1, kTextOutWideLogged = 10,
              kTextOutBytesLogged = 11;

// Draws a CP932 text: mode 0 through wTextOutW, 1 through wTextOutA, 10 and 11 the same
// after logging the text to \qel\work\wTextOut.txt on the current drive; any other mode
// draws nothing and logs nothing. length <= 0 draws the whole text, > 0 that many bytes.
void wTextOut(plat::gdi::HDC dc, int x, int y, std::string_view text, int length, int mode);
// Draws the text (or its first length bytes, converted to UTF-16) with the UTF-16 text
// call. A length that ends inside a double-byte character draws the characters before
// it; a length beyond the text draws the whole text. A failure inside is logged to
// c:\qel\work\wTextOut_exception.txt and never passed on. Non-zero when drawn.
int wTextOutW(plat::gdi::HDC dc, int x, int y, std::string_view text, int length);
// The same with the byte text call (no conversion); failures go to
// c:\qel\work\wTextOutA_exception.txt.
int wTextOutA(plat::gdi::HDC dc, int x, int y, std::string_view text, int length);

// ---- boxes and system helpers ------------------------------------------------------------
// A box for CP932 texts: no owner, OK button. Returns the answer.
int MessageBoxAtoW(std::string_view text, std::string_view caption);

// The desktop's work area (the screen less its panels): non-zero with rect filled; 0 on
// failure (no desktop), rect unchanged and the reason in the last error.
uint32_t GetWorkArea(plat::win::RECT* rect);

// Copies the clipboard's text (UTF-16, with its terminator) into buffer when it has fewer
// than size characters: 1; else 0 and the buffer untouched.
// (Text goes on the clipboard through plat::ui::set_clipboard_text.)
int GetClipboardText(char16_t* buffer, std::size_t size);

// ---- system version -------------------------------------------------------------------
// Win32 platform ids.
constexpr uint32_t VER_PLATFORM_WIN32s = 0;
constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

// The class of a reported system version: 3 NT family, 4 Win32s, -1 any other platform;
// for the 9x platform, by v = major + minor / 100: 0 (v <= 4.0), 1 (4.0 < v < 4.9),
// 2 (v >= 4.9).
int WindowsVersionClass(uint32_t platform_id, uint32_t major, uint32_t minor);
// The class of this system: it reports the NT platform, so 3.
int GetWindowsVersion();

}  // namespace common
