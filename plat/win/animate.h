// AnimateWindow: a window of this process fades out over a given time and is hidden then.
#pragma once

#include "plat/win/win.h"

namespace plat::win {

constexpr UINT AW_HOR_POSITIVE = 0x00000001, AW_HOR_NEGATIVE = 0x00000002, AW_VER_POSITIVE = 0x00000004,
                AW_VER_NEGATIVE = 0x00000008, AW_CENTER = 0x00000010, AW_HIDE = 0x00010000,
                AW_ACTIVATE = 0x00020000, AW_SLIDE = 0x00040000, AW_BLEND = 0x00080000;

// AW_BLEND | AW_HIDE: the window's opacity goes from full to none over time_ms, then the
// window is hidden (show_window SW_HIDE) and its opacity is full again for its next showing.
// The caller waits meanwhile, as on Windows: no message of the window layer is dispatched
// (posts, sends, timers and sockets wait), only painting goes on. False (and nothing done)
// for a window that is not one of this process's or not shown, or for other flags (the
// other animations are not built).
bool animate_window(HWND hwnd, UINT time_ms, UINT flags);

}  // namespace plat::win
