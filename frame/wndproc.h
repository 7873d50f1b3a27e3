// The frame window procedure.
#pragma once

#include <cstdint>

#include "plat/win/win.h"

namespace kvt {

struct Kvt;

// Values the window procedure keeps between messages.
struct WndState {
    int32_t minimized = 0;   // 1 after SIZE_MINIMIZED until restored
    int16_t ctrl_seq = 0;    // progress of Ctrl-A, Ctrl-B, Ctrl-C, Ctrl-D
    int32_t screen_w = 0;    // screen size at the last WM_SIZE
    int32_t screen_h = 0;
    uint8_t edge_marks = 0;  // arrow marks of the child edges: low nibble to draw
};

// Bound on the data of WM_COPYDATA code 1000 sent to the host as one 'L' message.
constexpr uint32_t COPYDATA_L_MAX = 1024;

// The procedure of the main object (used by tests and by WndProc).
plat::win::LRESULT frame_wndproc(Kvt& k, plat::win::HWND hwnd, plat::win::UINT msg,
                                 plat::win::WPARAM wParam, plat::win::LPARAM lParam);
// The registered window procedure: frame_wndproc on the window's object (the Kvt
// create_frame_window gives it).
plat::win::LRESULT WndProc(plat::win::HWND hwnd, plat::win::UINT msg,
                           plat::win::WPARAM wParam, plat::win::LPARAM lParam);

}  // namespace kvt
