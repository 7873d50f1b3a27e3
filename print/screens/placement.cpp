// Screens inside the work area; their cancel buttons.
#include "print/screens/placement.h"

#include <algorithm>
#include <string>

#include "plat/win/win.h"

namespace quill::screens {

namespace {

namespace win = plat::win;

// What the window's frame adds to its client area: the title bar and the borders. Before
// the window is shown first the window system may not know its frame yet, so the frame of
// a captioned window is allowed for whichever is larger.
void frame_size(const plat::ui::Screen& s, int* w, int* h) {
    const int border = std::max(0, win::get_system_metrics(win::SM_CXFRAME));
    const int caption = std::max(0, win::get_system_metrics(win::SM_CYCAPTION));
    *w = 2 * border;
    *h = caption + 2 * border;
    win::RECT r{}, c{};
    if (win::get_window_rect(s.hwnd(), &r) && win::get_client_rect(s.hwnd(), &c)) {
        *w = std::max(*w, static_cast<int>((r.right - r.left) - c.right));
        *h = std::max(*h, static_cast<int>((r.bottom - r.top) - c.bottom));
    }
}

// The top left corner that keeps a length inside [lo, hi): the middle, or lo when it does
// not fit.
int centred(int lo, int hi, int length) { return lo + std::max(0, ((hi - lo) - length) / 2); }

}  // namespace

void PlaceOnWorkArea(plat::ui::Screen& s, std::vector<std::string> actions) {
    if (s.maximized()) return;
    win::RECT area{};
    if (!win::get_work_area(&area)) return;
    int fw = 0, fh = 0;
    frame_size(s, &fw, &fh);
    s.fit_within(area.right - area.left - fw, area.bottom - area.top - fh, std::move(actions));
    win::RECT c{};
    if (!win::get_client_rect(s.hwnd(), &c)) c = {0, 0, s.width(), s.height()};
    s.move(centred(area.left, area.right, c.right + fw), centred(area.top, area.bottom, c.bottom + fh));
}

void MoveToWorkAreaCorner(plat::ui::Screen& s) {
    win::RECT area{};
    if (win::get_work_area(&area))
        s.move(area.left, area.top);
    else
        s.move(0, 0);
}

void SetCancelButton(plat::ui::Screen& s, std::string_view button) {
    if (plat::ui::Control* c = s.find(button)) c->set_cancel();
}

}  // namespace quill::screens
