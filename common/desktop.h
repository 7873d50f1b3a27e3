// What the window layer does not offer yet and the shared helpers need: the mouse cursor
// position (GetCursorPos), a client origin in screen coordinates (ClientToScreen) and the
// desktop's work area (SPI_GETWORKAREA). A small adapter over the window layer's widgets;
// it moves into the window layer when that offers these calls.
#pragma once

#include "plat/win/win.h"

namespace common::desktop {

// The mouse cursor in screen coordinates; false without a desktop (no GUI application).
bool cursor_pos(plat::win::POINT* point);
// Adds the screen position of the window's client area to the point; false for a handle
// that is not a window of this process.
bool client_to_screen(plat::win::HWND hwnd, plat::win::POINT* point);
// The primary screen's area less its panels; false without a desktop.
bool work_area(plat::win::RECT* rect);

}  // namespace common::desktop
