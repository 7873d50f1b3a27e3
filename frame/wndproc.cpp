#include "frame/wndproc.h"

#include "frame/kvt.h"

plat::win::LRESULT frame_wndproc(Kvt&, plat::win::HWND hwnd, plat::win::UINT msg,
                                 plat::win::WPARAM wParam, plat::win::LPARAM lParam) {
    return plat::win::def_window_proc(hwnd, msg, wParam, lParam);
}
plat::win::LRESULT WndProc(plat::win::HWND hwnd, plat::win::UINT msg, plat::win::WPARAM wParam,
                           plat::win::LPARAM lParam) {
    return frame_wndproc(*g_kvt, hwnd, msg, wParam, lParam);
}
