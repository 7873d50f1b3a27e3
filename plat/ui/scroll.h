// Scroll bars with the Win32 range, page and position rules: a window's own bars
// (SB_HORZ, SB_VERT) and scroll-bar controls (SB_CTL on a "SCROLLBAR" control).
#pragma once

#include "plat/win/win.h"

#include <cstdint>

namespace plat::ui {

using plat::win::HWND;
using plat::win::UINT;

constexpr int SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2, SB_BOTH = 3;

// Request codes of WM_HSCROLL / WM_VSCROLL (low word of wParam; the high word carries the
// position for SB_THUMBPOSITION and SB_THUMBTRACK).
constexpr UINT SB_LINEUP = 0, SB_LINELEFT = 0, SB_LINEDOWN = 1, SB_LINERIGHT = 1,
               SB_PAGEUP = 2, SB_PAGELEFT = 2, SB_PAGEDOWN = 3, SB_PAGERIGHT = 3,
               SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5, SB_TOP = 6, SB_LEFT = 6,
               SB_BOTTOM = 7, SB_RIGHT = 7, SB_ENDSCROLL = 8;

// Hit-test codes of a window's bars: wParam of WM_NCMOUSEMOVE while the mouse moves over
// one (lParam: the point in screen coordinates).
constexpr plat::win::WPARAM HTHSCROLL = 6, HTVSCROLL = 7;

constexpr UINT SIF_RANGE = 0x1, SIF_PAGE = 0x2, SIF_POS = 0x4, SIF_DISABLENOSCROLL = 0x8,
               SIF_TRACKPOS = 0x10, SIF_ALL = 0x17;

constexpr UINT ESB_ENABLE_BOTH = 0x0, ESB_DISABLE_LEFT = 0x1, ESB_DISABLE_UP = 0x1,
               ESB_DISABLE_RIGHT = 0x2, ESB_DISABLE_DOWN = 0x2, ESB_DISABLE_BOTH = 0x3;

struct SCROLLINFO {
    UINT cbSize = sizeof(SCROLLINFO);
    UINT fMask = 0;
    int nMin = 0;
    int nMax = 0;
    UINT nPage = 0;
    int nPos = 0;
    int nTrackPos = 0;
};

// The state of one bar and the rules that change it (no window needed).
struct ScrollState {
    int min = 0, max = 0;
    UINT page = 0;
    int pos = 0;
    int track = 0;
    UINT disabled_arrows = 0;  // ESB_DISABLE_* bits
    bool disable_no_scroll = false;
    // Applies the fields fMask names, in the Win32 order: page and range first (an invalid
    // range, min > max or wider than INT_MAX, becomes 0..0), the page is cut to
    // max - min + 1, then the position is clamped to min .. max - max(page - 1, 0).
    // Returns the new position.
    int apply(const SCROLLINFO& si);
    // Whether the bar can scroll at all (its range is wider than a page).
    bool scrollable() const;
    int max_pos() const;
};

// SetScrollInfo: returns the new position (0 for an unknown window).
int set_scroll_info(HWND hwnd, int bar, const SCROLLINFO& si, bool redraw = true);
// GetScrollInfo: fills the fields si.fMask asks for; false when the window has no such
// bar (never set and not a scroll-bar control).
bool get_scroll_info(HWND hwnd, int bar, SCROLLINFO& si);
// SetScrollPos: returns the previous position; the new one is clamped as above.
int set_scroll_pos(HWND hwnd, int bar, int pos, bool redraw = true);
int get_scroll_pos(HWND hwnd, int bar);
// SetScrollRange: false when max - min exceeds INT_MAX (nothing changes).
bool set_scroll_range(HWND hwnd, int bar, int min, int max, bool redraw = true);
bool get_scroll_range(HWND hwnd, int bar, int* min, int* max);
// ShowScrollBar (bar SB_HORZ, SB_VERT, SB_BOTH or SB_CTL).
bool show_scroll_bar(HWND hwnd, int bar, bool show);
// EnableScrollBar with ESB_* arrows.
bool enable_scroll_bar(HWND hwnd, int bar, UINT arrows);

}  // namespace plat::ui
