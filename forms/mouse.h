// The mouse in the drawing window and in the input-frame window: clicks on the form and in
// the input frame, double clicks that centre the view, right clicks that open the popups,
// and the drag of the sizeable input frame whose new rectangle is typed to the host. Also
// the geometry helpers around them: the frame's edge test and cursors, centring, the fit
// of the main window to the form on maximise and the drawing window's spacing.
#pragma once

#include <cstdint>

#include "plat/win/win.h"

namespace kvgp2 {

struct Kvgp2;

// Edge test of a point of the input-frame window (client coordinates in lParam): 1 inside,
// bits left 8, right 12, top 2, bottom 3 ORed.
int32_t GetChkBit(Kvgp2& k, plat::win::LPARAM lp);
// The cursor of an edge test result (20: the hourglass; others: the arrow).
void SetChkCursor(Kvgp2& k, int32_t result);
// Scrolls the drawing window so that its client point (x, y) lies in the middle; (0, 0):
// the centre of the input frame.
void SetCenter(Kvgp2& k, int32_t x, int32_t y);
// Maximise of the main window: true when the window was fitted to the form here.
bool CheckWindowSize(Kvgp2& k);
// The drawing window's spacing (first size of the main window).
void GetWindowRec(Kvgp2& k);

// Messages of the drawing window (client point px, py; keys in wp).
void form_click(Kvgp2& k, int px, int py, plat::win::WPARAM keys);
void form_right_click(Kvgp2& k, int px, int py, plat::win::WPARAM keys, plat::win::LPARAM lp);
void form_mouse_move(Kvgp2& k, plat::win::WPARAM keys, plat::win::LPARAM lp);
void form_nc_mouse_move(Kvgp2& k, plat::win::WPARAM keys, plat::win::LPARAM lp);
// True when a drag ended (the message then answers 0).
bool form_button_up(Kvgp2& k);
// A mouse move over the main window drops a drag.
void main_mouse_move(Kvgp2& k);
// Messages of the input-frame window; the result is the window procedure's answer, or -1
// when the message goes on to the default handling.
plat::win::LRESULT frame_window_mouse(Kvgp2& k, plat::win::UINT msg, plat::win::WPARAM wp, plat::win::LPARAM lp);

}  // namespace kvgp2
