// Where the print program's screens open, and the cancel button of a screen.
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
// presses the button `button` as a click would: its own handler, close query and all
// (plat::ui::Control::set_cancel). A screen without one takes Escape as its close box.
void SetCancelButton(plat::ui::Screen& s, std::string_view button);

}  // namespace quill::screens
