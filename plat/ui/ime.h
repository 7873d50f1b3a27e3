// Input method state per window: open state, conversion and sentence modes, and the
// composition window position (ImmGetOpenStatus, ImmSetOpenStatus, ImmGetConversionStatus,
// ImmSetConversionStatus, ImmSetCompositionWindow).
//
// The state is kept here for each window and applied to Qt where Qt allows it: a closed
// input method turns input-method input off for the window's widget (keys arrive
// directly), an open one turns it on; the composition position is what the window reports
// to the input method as its cursor rectangle. Qt cannot switch the system input method's
// own conversion mode, so the conversion and sentence modes are only kept and reported.
// The rectangle goes to the window layer (set_ime_cursor_rect), which answers Qt.
#pragma once

#include "plat/win/win.h"

#include <cstdint>

namespace plat::ui {

using plat::win::HWND;
using plat::win::POINT;
using plat::win::RECT;
using plat::win::UINT;

// Conversion mode bits.
constexpr UINT IME_CMODE_ALPHANUMERIC = 0x0, IME_CMODE_NATIVE = 0x1, IME_CMODE_KATAKANA = 0x2,
               IME_CMODE_FULLSHAPE = 0x8, IME_CMODE_ROMAN = 0x10, IME_CMODE_CHARCODE = 0x20,
               IME_CMODE_HANJACONVERT = 0x40, IME_CMODE_SOFTKBD = 0x80,
               IME_CMODE_NOCONVERSION = 0x100, IME_CMODE_EUDC = 0x200,
               IME_CMODE_SYMBOL = 0x400;
// Sentence modes.
constexpr UINT IME_SMODE_NONE = 0x0, IME_SMODE_PLAURALCLAUSE = 0x1,
               IME_SMODE_SINGLECONVERT = 0x2, IME_SMODE_AUTOMATIC = 0x4,
               IME_SMODE_PHRASEPREDICT = 0x8;
// Composition window styles.
constexpr UINT CFS_DEFAULT = 0x0, CFS_RECT = 0x1, CFS_POINT = 0x2, CFS_FORCE_POSITION = 0x20;

struct COMPOSITIONFORM {
    UINT dwStyle = CFS_DEFAULT;
    POINT ptCurrentPos;  // client coordinates of the window
    RECT rcArea;
};

// Open state; a window starts closed. set returns false for an unknown window.
bool ime_get_open_status(HWND hwnd);
bool ime_set_open_status(HWND hwnd, bool open);
// Conversion and sentence modes; a window starts with NATIVE | FULLSHAPE | ROMAN and
// PHRASEPREDICT, the Japanese input method's usual state.
bool ime_get_conversion_status(HWND hwnd, UINT* conversion, UINT* sentence);
bool ime_set_conversion_status(HWND hwnd, UINT conversion, UINT sentence);
// Where the composition appears; applied at once to the input method when the window has
// the focus.
bool ime_set_composition_window(HWND hwnd, const COMPOSITIONFORM& form);
bool ime_get_composition_window(HWND hwnd, COMPOSITIONFORM* form);

}  // namespace plat::ui
