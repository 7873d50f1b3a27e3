// Where the print program's screens open, and the Escape key of a screen with a cancel
// button.
#pragma once

#include <string_view>

#include "plat/ui/screen.h"

namespace quill::screens {

// Moves a screen that is about to be shown into the middle of the desktop's work area,
// title bar and border included; on a side where it is larger than the work area it stands
// at the work area's left or top edge. Its size stays as designed. A maximised screen is left
// to the window system.
void PlaceOnWorkArea(plat::ui::Screen& s);

// Moves a shown screen's top left corner to the work area's top left corner (a screen that
// grows while shown and needs all the room).
void MoveToWorkAreaCorner(plat::ui::Screen& s);

// Escape pressed anywhere in the screen (and left alone by the control that has the focus)
// presses the button `button` as a click would: its own handler, close query and all. The
// button must be on the screen already.
void SetCancelButton(plat::ui::Screen& s, std::string_view button);

}  // namespace quill::screens
