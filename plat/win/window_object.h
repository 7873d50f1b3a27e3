// A program's object reached through its window's user-data slot.
//
// A program creates its window with its object as create_window's create_param; the
// registered procedure takes it from there into GWLP_USERDATA at WM_CREATE (the first
// message a window gets) and finds it in the slot for every later message. So each window
// reaches the object it was made for, and two objects on two windows of one process never
// see each other's messages.
#pragma once

#include <cstdint>

#include "plat/win/win.h"

namespace plat::win {

// The object of hwnd for a message of its procedure (nullptr for a window made without one).
template <class T>
T* window_object(HWND hwnd, UINT msg, LPARAM lParam) {
    if (msg == WM_CREATE && lParam) {
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        if (cs->lpCreateParams)
            set_window_long_ptr(hwnd, GWLP_USERDATA, reinterpret_cast<intptr_t>(cs->lpCreateParams));
    }
    return reinterpret_cast<T*>(get_window_long_ptr(hwnd, GWLP_USERDATA));
}

// The registered procedure of a program whose procedure takes its object first: Proc on the
// window's object, the default handling for a window without one.
template <class T, LRESULT (*Proc)(T&, HWND, UINT, WPARAM, LPARAM)>
LRESULT object_window_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (T* object = window_object<T>(hwnd, msg, lParam)) return Proc(*object, hwnd, msg, wParam, lParam);
    return def_window_proc(hwnd, msg, wParam, lParam);
}

}  // namespace plat::win
