// Drawing of the text window (`tzdc`): colours, brushes, the pen cache, the two ruled-line
// masks, the graphics planes, the repaint, ruled lines, the caret cell and the screen image
// for the clipboard.
//
// The drawing seam: the screen model (screen.h) never draws itself; it calls the tz_*
// routines below. Each of them goes to k.dc.sink when a sink is set (tests record the
// calls or switch drawing off), else draws on the window; before the window exists
// (k.st.hwnd == 0) they do nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "plat/gdi/gdi.h"
#include "plat/image/image.h"

namespace kvtw {

struct Kvtw;

// Calls of the screen model, in pixels of the client area unless said otherwise.
struct TzSink {
    virtual ~TzSink() = default;
    // A run of cells of one attribute, bytes as stored (CP932), at (col, row). In graphics
    // mode col is the unreduced screen column.
    virtual void draw_run(int col, int row, std::string_view bytes, uint8_t attr) = 0;
    // Whole client area invalidated (no erase) and painted now.
    virtual void repaint_all() = 0;
    // The caret: count cells inverted at (col, row).
    virtual void invert_cell(int col, int row, int count) = 0;
    // The masks made anew for the current virtual size (set_csiz).
    virtual void make_masks() = 0;
    // clear_area in virtual-screen pixels.
    virtual void clear_area(int left, int top, int right, int bottom) = 0;
    // graphics_redraw.
    virtual void graphics_redraw() = 0;
};

inline constexpr int PEN_SLOTS = 100;
inline constexpr int PLANE_SLOTS = 13;
// Plane numbers the graphics commands name: 0 to 13 (slot 1 and plane 13 are never made;
// the used rows are still kept for every number).
inline constexpr int PLANE_NUMBERS = 14;
inline constexpr int LINE_PATTERNS = 8;
// Mask bitmaps are (virtual width + 40) x (virtual height + 40); a virtual size the host
// sets is bounded so that a mask never exceeds this side (the drawing layer refuses
// bitmaps beyond 32768 per side; a huge mask would also take gigabytes).
inline constexpr int MASK_SIDE_MAX = 8192;

struct PenSlot {
    plat::gdi::HPEN pen = nullptr;
    int style = 0;
    plat::gdi::COLORREF color = 0;
};

struct Tzdc {
    TzSink* sink = nullptr;

    // Colours (init_colors).
    plat::gdi::COLORREF bg = 0, fg = 0;
    std::array<plat::gdi::COLORREF, 8> palette{};

    // Brushes and the window font.
    plat::gdi::HBRUSH br_bg = nullptr, br_black = nullptr, br_white = nullptr;
    plat::gdi::HBRUSH class_brush = nullptr;
    plat::gdi::HFONT font = nullptr;

    std::array<PenSlot, PEN_SLOTS> pens{};

    // Ruled-line masks: hmemdc_ (black ground, lines in colour) and hmemdc_N (white ground,
    // lines black). old_* are the DCs' initial bitmaps, restored before deletion.
    plat::gdi::HDC hmemdc_ = nullptr, hmemdc_N = nullptr;
    plat::gdi::HBITMAP hbitmap_ = nullptr, hbitmap_N = nullptr;
    plat::gdi::HBITMAP old_ = nullptr, old_N = nullptr;
    int mask_w = 0, mask_h = 0;
    uint16_t ruled_count = 0;   // ruled-line commands since the last clear
    int pattern = 0;            // current ruled-line pattern 0..7

    // Graphics planes 0..12 (slot 1 stays empty).
    std::array<plat::gdi::HBITMAP, PLANE_SLOTS> planes{};
    // The planes of the last graphics-mode end, slot by slot: the next start takes those of
    // the size it needs (cleared to the background like new ones) instead of making them
    // again; the window end frees them.
    std::array<plat::gdi::HBITMAP, PLANE_SLOTS> spare_planes{};
    // Used rows of each plane number 0..13, in pixels: what the repaint shows.
    std::array<int, PLANE_NUMBERS> used_top{};
    std::array<int, PLANE_NUMBERS> used_bottom{};
    int cur_plane = 0;          // plane shown behind the text: 0 none, else 2..13 (or 1)
    int plane_col = 0;          // plane column offset, in cells: 0..176
    int band_x = 10, band_y = 373; // band position in base dots (fixed)
    bool graphics = false;      // graphics mode
    plat::gdi::COLORREF gcolor = 0;  // wcolor 3: graphics colour

    // State of the graphics commands (graph.h); zero when the window starts. enter_graphics
    // resets the reverse flag (and the used rows, the plane column offset).
    int text_out_switch = 0;    // 1: text runs are drawn over the plane in graphics mode
    int32_t target_plane = 0;   // plane named by the last command that names one
    int32_t disp_a = 0, disp_b = 0;  // the two numbers of the last D command
    int32_t reverse_text = 0;   // 1 after MA n (n != 0): plane text drawn reversed

    bool clear_count_started = false;  // clear_screen's "from the second call on"
};

// A pixel value from a host number: truncated, and kept inside -32767..32767, a range every
// drawing call handles at a bounded cost (a line across the whole range is still cheap);
// NaN gives -32767. The graphics commands' clamping rules narrow it further.
int tr(double v);

// ---- the seam (called by the screen model) ------------------------------------------------
void tz_draw_run(Kvtw& k, int col, int row, std::string_view bytes, uint8_t attr);
void tz_repaint_all(Kvtw& k);
void tz_invert_cell(Kvtw& k, int col, int row, int count);
void tz_make_masks(Kvtw& k);
void clear_area(Kvtw& k, int left, int top, int right, int bottom);
void graphics_redraw(Kvtw& k);
// Wiping erased cells off the window (and the ruled-line masks), in cells; the pixels are
// the drawing's business (clear_area of the rectangle below).
//   tz_wipe_row: cells c0 .. c1 - 1 of one row, from the row's top pixel over the cell
//     height; a span from column 0 takes the left margin along.
//   tz_wipe_rows: whole rows r0 .. r1 - 1 (300 cells wide, the left margin along), from
//     the end of row r0 - 1's text (the window's top for r0 0) to the pixel line above row
//     r1's text, at least through the last pixel line of row r1 - 1's text (r1 = rows: to
//     the end of the last row's band); nothing when r1 <= r0, except for r0 0: the top
//     margin.
//   tz_wipe_screen: the whole virtual screen.
void tz_wipe_row(Kvtw& k, int row, int c0, int c1);
void tz_wipe_rows(Kvtw& k, int r0, int r1);
void tz_wipe_screen(Kvtw& k);

// ---- routines of the drawing area ---------------------------------------------------------
// Colours and palette from the start-up record's wcolor.
void init_colors(Kvtw& k);
// The first WM_CREATE: colours, key table, brushes, interpreter reset, cursor, caret,
// 25-line mode (masks), graphics off, IME open then closed.
void init_screen(Kvtw& k);
// Repaint of the text screen. target nullptr: the window (WM_PAINT); else that DC with
// width x height as the mask area.
void paint(Kvtw& k, plat::gdi::HDC target, int width, int height);
void graphics_paint(Kvtw& k, plat::gdi::HDC dc, bool band, bool body);
// 0 on success or when already on; -1 when a plane cannot be made (mode off, no planes).
// Every plane starts in the background colour, a spare one of the right size included.
int enter_graphics(Kvtw& k);
// Graphics mode off: the planes become the spares, the screen the cleared 25-line screen.
void leave_graphics(Kvtw& k);
// A memory DC with plane n selected; the caller deletes it (delete_dc). nullptr when the
// plane does not exist.
plat::gdi::HDC plane_dc(Kvtw& k, int n);
// record: kind, colour, x1, y1, x2 or width, y2 or height (base-plane dots).
void ruled_line(Kvtw& k, const int32_t* record, int count);
void draw_dashed_line(Kvtw& k, int x1, int y1, int x2, int y2, int pattern,
                      plat::gdi::HDC dc, plat::gdi::COLORREF color);
// The screen image on the clipboard (Shift+F12).
void copy_screen_image(Kvtw& k);
// The screen image as copy_screen_image makes it (before the clipboard).
plat::image::Bitmap screen_image(Kvtw& k);
// mode 0: deletes every pen and returns nullptr; else the cached pen (nullptr when all
// 100 slots hold other pens).
plat::gdi::HPEN get_pen(Kvtw& k, int style, int mode, plat::gdi::COLORREF color);
// The masks made anew at (virtual width + 40) x (virtual height + 40), bounded; when both
// already have that size they are kept and emptied (black and white) instead.
void make_masks(Kvtw& k, int virtual_w, int virtual_h);
// Window end: planes (spares too), masks, brushes, font, class brush, in that order.
void release_drawing(Kvtw& k);

// A copy of what the window shows (its backing surface); an empty bitmap without a window.
plat::image::Bitmap window_image(Kvtw& k);

// Pixel geometry shared by the drawing and the window procedure.
int row_top(const Kvtw& k, int row);     // top gap + (h + top gap + line gap) * r + 4
int col_left(const Kvtw& k, int col);    // col * w + 8

}  // namespace kvtw
