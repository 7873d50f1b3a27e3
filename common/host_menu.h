// The host popup menu: items the host defines with ESC [ 300 W, shown at the mouse cursor.
//
// One table per window process, owned by the window program's main object. The record
// layout is the one the windows keep: records of 208 bytes (id, menu flags, a 200-byte
// NUL-terminated CP932 text). A menu holds at most 50 items, so the table holds 50 records
// (nothing else reads the table: it never goes into a file or a message).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "plat/win/win.h"

namespace common {

constexpr int kHostMenuMaxItems = 50;
constexpr int kHostMenuTextSize = 200;  // 199 bytes of text and the terminator

// Menu flags of a record (Win32 values).
constexpr uint32_t kHostMenuString = 0x0000;     // MF_STRING
constexpr uint32_t kHostMenuSeparator = 0x0800;  // MF_SEPARATOR

struct HostMenuRecord {
    int32_t id = 0;
    uint32_t flags = 0;
    char text[kHostMenuTextSize] = {};
};
static_assert(sizeof(HostMenuRecord) == 208);

struct HostMenu {
    std::array<HostMenuRecord, kHostMenuMaxItems> records{};
    int32_t count = 0;
};

// Empties the table: count 0 and every record zeroed.
void ClearHostMenu(HostMenu& menu);

// Stores one item at the end: kind 0 a string item (the given id and text), kind 1 a
// separator (id 0, MF_SEPARATOR, no text, whatever text came). Ignored when 50 items are
// stored already or the kind is neither 0 nor 1. The text ends at its first NUL and is cut
// to 199 bytes, never inside a double-byte character (a lead byte that would be the 199th
// byte is dropped with its trail byte).
void AddHostMenu(HostMenu& menu, std::string_view text, int32_t id, int kind);

// Shows the stored items as a popup menu for menu_window (the text window itself, or the
// form window's drawing window) near the mouse cursor and returns when it closes. The
// chosen item reaches menu_window as WM_COMMAND with its id; nothing arrives when the menu
// is cancelled or empty.
void ShowHostMenu(const HostMenu& menu, plat::win::HWND menu_window);

// Where ShowHostMenu puts the menu: the mouse cursor in screen coordinates, moved once more
// by the screen position of menu_window's client area, less (window left + 10, window
// top + 40). With a usual frame this is a few pixels left of and above the cursor.
plat::win::POINT HostMenuPoint(plat::win::HWND menu_window);

}  // namespace common
