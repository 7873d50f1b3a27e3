// Where the print program's screens open, and the Escape key of a screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plat/ui/screen.h"

namespace quill::screens {

// Moves a screen that is about to be shown into the middle of the desktop's work area,
// title bar and border included. A screen larger than the work area is fitted into it
// (plat::ui::Screen::fit_within): its controls in a scroll area, the controls named in
// `actions` (its action buttons) in a row along the bottom that stays in view; it then
// stands at the work area's left or top edge. A maximised screen is left to the window
// system.
void PlaceOnWorkArea(plat::ui::Screen& s, std::vector<std::string> actions = {});

// Moves a shown screen's top left corner to the work area's top left corner (a screen that
// grows while shown and needs all the room).
void MoveToWorkAreaCorner(plat::ui::Screen& s);

// Escape pressed anywhere in the screen (and left alone by the control that has the focus)
// presses the button `button` as a click would: its own handler, close query and all. The
// button must be on the screen already.
void SetCancelButton(plat::ui::Screen& s, std::string_view button);

// Escape pressed anywhere in the screen (and left alone by the focused control) acts as the
// window's close box: the screen's close query decides, as for a click on the box. For the
// screens that have no cancel button.
void SetEscapeAsCloseBox(plat::ui::Screen& s);

}  // namespace quill::screens
