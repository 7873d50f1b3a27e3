// The clipboard: text (CF_TEXT as CP932, CF_UNICODETEXT as UTF-16) and bitmaps
// (CF_BITMAP / CF_DIB as a plat::image::Bitmap), with the open / empty / set / close
// protocol.
#pragma once

#include "plat/image/image.h"
#include "plat/win/win.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plat::ui {

using plat::win::HWND;
using plat::win::UINT;

constexpr UINT CF_TEXT = 1, CF_BITMAP = 2, CF_DIB = 8, CF_UNICODETEXT = 13;

// OpenClipboard: false when this process has it open already (until close_clipboard) or
// there is no Qt application.
bool open_clipboard(HWND owner);
bool close_clipboard();
// EmptyClipboard: only while open; clears every format and makes the opener the owner.
bool empty_clipboard();
bool is_clipboard_format_available(UINT format);

// SetClipboardData for text and bitmaps: only while open. CF_TEXT takes CP932 bytes,
// CF_UNICODETEXT UTF-16; either is readable in both forms afterwards. The text ends at
// its first NUL, as a C string on the clipboard does.
bool set_clipboard_text_data(UINT format, std::string_view cp932);
bool set_clipboard_unicode_data(std::u16string_view text);
// CF_BITMAP (CF_DIB alike): the bitmap's pixels; opaque unless it has_alpha. False for an
// empty bitmap.
bool set_clipboard_bitmap_data(const plat::image::Bitmap& bitmap);

// GetClipboardData: only while open; nullopt when the format is not there.
std::optional<std::string> get_clipboard_text_data();        // CF_TEXT, CP932
std::optional<std::u16string> get_clipboard_unicode_data();  // CF_UNICODETEXT
std::optional<plat::image::Bitmap> get_clipboard_bitmap_data();  // CF_BITMAP / CF_DIB

// The two helpers the terminal programs share:
// copies the clipboard's Unicode text with its NUL into buffer when it has fewer than size
// characters and returns 1; returns 0 (buffer untouched) when the clipboard cannot be
// opened, holds no text, or the text has size characters or more.
int get_clipboard_text(char16_t* buffer, size_t size);
// Empties the clipboard and puts the text on it as CF_UNICODETEXT; 1 on success, 0 for
// no text (nullptr) or when the clipboard cannot be opened.
int set_clipboard_text(const char16_t* text);

}  // namespace plat::ui
