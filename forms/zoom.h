// Zoom and screen geometry: the zoom steps (set_ba), the merge of the G and M tables into
// the scaled display table (bai_merge), repaint requests (fflush_crt, set_change_rect),
// the placement of the input frame (setNewWindow) with the scroll checks that keep it
// visible, the popup lists' reset and the face of a text element's font number. Also the
// drawing window's scroll requests and their common step.
#pragma once

#include <cstdint>
#include <string>

#include "plat/win/win.h"

namespace kvgp2 {

struct Kvgp2;
struct Zoom;
using plat::win::RECT;

// The scaling rule: (muld * v + divd / 2) / divd, both divisions toward zero; 64-bit
// inside, the result kept within the int32 range.
int32_t scale(int32_t v, int32_t muld, int32_t divd);
int32_t scale(const Kvgp2& k, int32_t v);

void set_ba(Kvgp2& k, unsigned mode);
// bai_no := the step of muld / divd in the zoom table (0 when absent; the table ends at
// its first zero ratio).
void find_bai_no(Zoom& z);
void bai_merge(Kvgp2& k);
void fflush_crt(Kvgp2& k, int32_t all);
void set_change_rect(Kvgp2& k, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void setNewWindow(Kvgp2& k, int mode, int32_t x, int32_t y, int32_t w, int32_t h, int32_t cur);
// (x, y) scroll position that shows the rectangle (client coordinates of schwnd); 0 in a
// coordinate: no scroll needed there.
struct ScrollPoint {
    int32_t x = 0, y = 0;
};
ScrollPoint CheckScrollRange(Kvgp2& k, int32_t left, int32_t top, int32_t right, int32_t bottom);
RECT InputPointMove(Kvgp2& k, RECT r, int32_t x, int32_t y);
void SetScreenPosotion(Kvgp2& k, int32_t left, int32_t top, int32_t right, int32_t bottom);
void ClearPopUp(Kvgp2& k);
std::string font_face(const Kvgp2& k, int font_no);

// The input frame's screen position (x - posx + 8, ...), moved into the visible area.
RECT frame_screen_rect(Kvgp2& k);
// The x of the field's caret on the drawing window (the cursor's character index times
// the cell width from the frame's text start), in the coordinate range of
// common/host_numbers.h whatever index and zoom the host gave.
int32_t field_caret_x(const Kvgp2& k, const RECT& frame);
// The same without the range corrections.
RECT frame_screen_rect_raw(const Kvgp2& k);

// Scroll requests of schwnd (WM_VSCROLL / WM_HSCROLL with the code in the low word of
// wparam) and the common step after every message of schwnd: after_size re-lays the
// scroll ranges (WM_SIZE, message 1025; page size from the client of schwnd).
int32_t vscroll_increment(const Kvgp2& k, uint32_t wparam);
int32_t hscroll_increment(const Kvgp2& k, uint32_t wparam);
void scroll_common(Kvgp2& k, bool after_size, int32_t client_w, int32_t client_h, int32_t xinc,
                   int32_t yinc);
void XScrollMove(Kvgp2& k, int32_t xinc, int32_t yinc);
void YScrollMove(Kvgp2& k, int32_t xinc, int32_t yinc);

// Form units of a point of schwnd's client area (mouse clicks).
int32_t to_form_x(const Kvgp2& k, int32_t px);
int32_t to_form_y(const Kvgp2& k, int32_t py);

}  // namespace kvgp2
