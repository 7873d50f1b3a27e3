// The mouse cursor position, a client origin in screen coordinates and the desktop's work
// area for the shared helpers: forwarders to the window layer, which owns them.
#pragma once

#include "plat/win/win.h"

namespace common::desktop {

// The mouse cursor in screen coordinates; false without a desktop (no GUI application).
inline bool cursor_pos(plat::win::POINT* point) { return plat::win::get_cursor_pos(point); }
// Adds the screen position of the window's client area to the point; false for a dead
// handle.
inline bool client_to_screen(plat::win::HWND hwnd, plat::win::POINT* point) {
    return plat::win::client_to_screen(hwnd, point);
}
// The primary screen's area less its panels; false without a desktop.
inline bool work_area(plat::win::RECT* rect) { return plat::win::get_work_area(rect); }

}  // namespace common::desktop
