// Device contexts over windows: the backing image of a window of this process.
//
// This file is the only one that calls the window layer, so programs that draw only on
// memory bitmaps do not pull it in.
#include "plat/gdi/gdi_internal.h"

#include "plat/win/win.h"
#include "plat/win/win_qt.h"

namespace plat::gdi {

namespace detail {
HDC new_window_dc(HWND hwnd, QImage* (*surface)(HWND), bool paint);
void free_dc(HDC d);
}  // namespace detail

namespace {
// Hands the area drawn through a DC to the window, so that it shows the new pixels.
void flush(HDC__* d) {
    if (d->dirty.isEmpty()) return;
    RECT r{d->dirty.left(), d->dirty.top(), d->dirty.right() + 1, d->dirty.bottom() + 1};
    d->dirty = QRect();
    plat::win::invalidate_rect(d->hwnd, &r, false);
}
}  // namespace

HDC get_dc(HWND hwnd) {
    if (!plat::win::window_surface(hwnd)) return nullptr;
    return detail::new_window_dc(hwnd, &plat::win::window_surface, false);
}

int release_dc(HWND hwnd, HDC hdc) {
    HDC__* d = detail::dc(hdc);
    if (!d || d->kind != HDC__::Window || d->paint || d->hwnd != hwnd) return 0;
    flush(d);
    detail::free_dc(d);
    return 1;
}

HDC begin_paint(HWND hwnd, PAINTSTRUCT* ps) {
    QImage* img = plat::win::window_surface(hwnd);
    if (!img || !ps) return nullptr;
    HDC d = detail::new_window_dc(hwnd, &plat::win::window_surface, true);
    ps->hdc = d;
    // The background first (WM_ERASEBKGND with this DC) when the window waits for it.
    ps->fErase = plat::win::erase_background(hwnd, reinterpret_cast<uintptr_t>(d));
    img = plat::win::window_surface(hwnd);
    if (!img) {
        detail::free_dc(d);
        ps->hdc = nullptr;
        return nullptr;
    }
    ps->rcPaint = RECT{0, 0, img->width(), img->height()};
    return d;
}

bool end_paint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps) return false;
    HDC__* d = detail::dc(ps->hdc);
    if (!d || d->kind != HDC__::Window || !d->paint || d->hwnd != hwnd) return false;
    // The window is being painted from its surface right now: nothing to hand over.
    detail::free_dc(d);
    return true;
}

}  // namespace plat::gdi
