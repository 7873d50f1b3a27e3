// The user-interface layer: message boxes, menus and popup menus, dialogs, controls,
// scroll bars, the clipboard and the input method, over Qt Widgets.
//
// Every modal element (box, popup menu, dialog) is scriptable and logged, so tests and
// headless runs never wait for a person (see script.h). Win32 names and values of the
// constants are kept so callers read as they would on Windows.
#pragma once

#include "plat/ui/clipboard.h"
#include "plat/ui/controls.h"
#include "plat/ui/dialogs.h"
#include "plat/ui/ime.h"
#include "plat/ui/menu.h"
#include "plat/ui/msgbox.h"
#include "plat/ui/screen.h"
#include "plat/ui/script.h"
#include "plat/ui/scroll.h"
