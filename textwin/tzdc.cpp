// Drawing of the text window: repaint, masks, planes, ruled lines, the caret cell.
#include "textwin/tzdc.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "common/core/strfmt.h"
#include "common/paths_logs.h"
#include "common/text_helpers.h"
#include "plat/base/text/text.h"
#include "plat/ui/clipboard.h"
#include "plat/ui/msgbox.h"
#include "plat/win/win.h"
#include "textwin/kvtw.h"

namespace kvtw {

using namespace plat::gdi;
using plat::win::HWND;

int tr(double v) {
    constexpr double kCoordLimit = 32767.0;
    if (!(v > -kCoordLimit)) return static_cast<int>(-kCoordLimit);
    if (!(v < kCoordLimit)) return static_cast<int>(kCoordLimit);
    return static_cast<int>(v);
}

namespace {

constexpr const char* kCaption = "kvtw:tzdc.cpp";

// Lengths of the ruled-line patterns, in (drawn, skipped) pairs; 0 restarts.
constexpr int kPatterns[LINE_PATTERNS][6] = {
    {0, 0, 0, 0, 0, 0}, {6, 4, 0, 0, 0, 0}, {7, 4, 3, 4, 0, 0}, {4, 5, 0, 0, 0, 0},
    {2, 2, 0, 0, 0, 0}, {2, 2, 4, 2, 0, 0}, {2, 2, 2, 2, 2, 4}, {4, 2, 2, 2, 2, 2},
};

// Distance between the tops of two text rows: cell height plus top gap plus line gap. With h 16,
// top_gap 0 and line_gap 4 the pitch is 20.
double cell_pitch(const Kvtw& k) { return k.st.h + k.scr.top_gap + k.scr.line_gap; }

void fill(HDC dc, int l, int t, int r, int b, HBRUSH br) {
    RECT rc{l, t, r, b};
    fill_rect(dc, &rc, br);
}

// Error box owned by the text window, with this file's caption.
void err_box(const Kvtw& k, const std::string& text) {
    plat::ui::message_box(k.st.hwnd, text, kCaption, plat::ui::MB_ICONERROR);
}

// One run of text: reverse runs opaque with the colours swapped; others opaque or
// transparent as asked.
void text_run(const Kvtw& k, HDC dc, int x, int y, std::string_view bytes, bool reverse,
              bool transparent_normal) {
    // An empty run returns before touching the DC, so its colours and mode stay as they were.
    if (bytes.empty()) return;
    // A reverse run is always opaque with foreground and background swapped, so its cells fill
    // solidly in the foreground colour.
    if (reverse) {
        set_bk_mode(dc, OPAQUE);
        set_bk_color(dc, k.dc.fg);
        set_text_color(dc, k.dc.bg);
    } else {
        set_bk_mode(dc, transparent_normal ? TRANSPARENT : OPAQUE);
        set_bk_color(dc, k.dc.bg);
        set_text_color(dc, k.dc.fg);
    }
    common::wTextOut(dc, x, y, bytes, static_cast<int>(bytes.size()), common::kTextOutBytes);
}

// The text rows of the screen. Normal mode: columns 0..cols-1 at x - xoff; graphics mode:
// columns from the plane column offset, normal runs transparent.
void draw_rows(const Kvtw& k, HDC dc, int xoff, int yoff, bool graphics) {
    const Screen& s = k.scr;
    // The window's font is selected only when one exists; the previous font is put back at the
    // end.
    HFONT old_font = k.dc.font ? select_object(dc, k.dc.font) : nullptr;
    // In graphics mode the rows start at the plane column, and a negative plane column counts as
    // 0.
    int first = graphics ? std::max(0, k.dc.plane_col) : 0;
    // Rows are clamped to SCR_ROWS, and columns below to SCR_COLS, so cell_at and the ch buffer
    // are never read past their size.
    int rows = std::clamp(s.rows, 0, SCR_ROWS);
    for (int r = 0; r < rows; ++r) {
        // Text top of row r: top gap plus r pitches plus the 4-pixel margin, less the scroll. With
        // pitch 20 and no scroll, row 3 starts at y 64.
        int y = tr(s.top_gap + cell_pitch(k) * r + 4 - yoff);
        if (!graphics) {
            // The whole pitch of the row, so no gap line keeps old pixels.
            int bottom = tr(s.top_gap + cell_pitch(k) * (r + 1) + 4 - yoff);
            // The band starts at x 0 with no scroll shift and is cols * w + 8 wide.
            fill(dc, 0, y, s.cols * k.st.w + 8, bottom, k.dc.br_bg);
        }
        int c = first;
        int end = std::min(first + s.cols, SCR_COLS);
        while (c < end) {
            bool rev = cell_at(s, r, c) & ATTR_REVERSE;
            int c0 = c;
            while (c < end && static_cast<bool>(cell_at(s, r, c) & ATTR_REVERSE) == rev) ++c;
            // ch is row-major with a stride of SCR_COLS bytes per row, whatever the current column
            // count.
            std::string run(reinterpret_cast<const char*>(&s.ch[SCR_COLS * r + c0]), c - c0);
            // x is measured from the first drawn column, so in graphics mode the plane column
            // lands at the left margin.
            int x = (c0 - first) * k.st.w + 8 - xoff;
            text_run(k, dc, x, y, run, rev, graphics);
        }
    }
    if (old_font) select_object(dc, old_font);
}

// Frees both the current and the spare planes and clears the graphics flag. The slots are nulled,
// so a second call frees nothing again.
void delete_planes(Kvtw& k) {
    for (auto* set : {&k.dc.planes, &k.dc.spare_planes}) {
        for (auto& p : *set) {
            if (p) delete_object(p);
            p = nullptr;
        }
    }
    k.dc.graphics = false;
}

// The planes become the spares of their slots (a spare still there is freed).
void park_planes(Kvtw& k) {
    for (int n = 0; n < PLANE_SLOTS; ++n) {
        HBITMAP& p = k.dc.planes[n];
        if (!p) continue;
        HBITMAP& spare = k.dc.spare_planes[n];
        if (spare) delete_object(spare);
        spare = p;
        p = nullptr;
    }
    k.dc.graphics = false;
}

// A plane of w x h for slot n: the slot's spare when it has that size, else a new bitmap
// (the spare of another size is freed). nullptr when no bitmap can be made.
HBITMAP plane_bitmap(Kvtw& k, int n, int w, int h) {
    // The spare is taken out of its slot before its size is checked. It is either returned or
    // deleted, so the spare slot is empty afterwards either way.
    HBITMAP& spare = k.dc.spare_planes[n];
    if (spare) {
        HBITMAP b = spare;
        spare = nullptr;
        BITMAP info{};
        if (get_object(b, &info) && info.bmWidth == w && info.bmHeight == h) return b;
        delete_object(b);
    }
    return create_compatible_bitmap(nullptr, w, h);
}

}  // namespace

// Unscrolled pixel top of a row's text (4-pixel top margin). The left edge of a column has an
// 8-pixel margin: with w 8, column 10 starts at x 88.
int row_top(const Kvtw& k, int row) { return tr(k.scr.top_gap + cell_pitch(k) * row + 4); }
int col_left(const Kvtw& k, int col) { return col * k.st.w + 8; }

// ---- colours and start ----------------------------------------------------------------------

void init_colors(Kvtw& k) {
    // Record colours map as follows: 0 is background, 1 is foreground, 2 is palette 7, 3 is the
    // graphics colour, and 4 through 9 are palette 1 through 6. Palette 0 is the background.
    const auto& c = k.st.wcolor;
    k.dc.bg = c[0];
    k.dc.fg = c[1];
    k.dc.palette[0] = c[0];
    // Palette index i takes record colour i + 3: i 1 reads c[4] and i 6 reads c[9].
    for (int i = 1; i <= 6; ++i) k.dc.palette[i] = c[i + 3];
    k.dc.palette[7] = c[2];
    k.dc.gcolor = c[3];
}

void init_screen(Kvtw& k) {
    // Colours come first because the background brush is made from dc.bg. A brush that already
    // exists is kept, so a later call does not recolour it.
    init_colors(k);
    init_key_table(k.keys, k.st.up_down_invf);
    if (!k.dc.br_bg) k.dc.br_bg = create_solid_brush(k.dc.bg);
    if (!k.dc.br_black) k.dc.br_black = create_solid_brush(RGB(0, 0, 0));
    if (!k.dc.br_white) k.dc.br_white = create_solid_brush(RGB(255, 255, 255));
    crt_reset(k);
    k.scr.col = 0;
    k.scr.row = 0;
    k.scr.attr = ATTR_NORMAL;
    k.scr.caret_enabled = true;
    k.scr.caret_visible = 1;
    // Start-up ends in 25-line mode with graphics off. The two IME calls leave the switch at 0.
    set_line_mode(k, 25);
    k.dc.graphics = false;
    ime_switch(k, 1);
    ime_switch(k, 0);
}

// ---- pens -------------------------------------------------------------------------------------

HPEN get_pen(Kvtw& k, int style, int mode, COLORREF color) {
    // Mode 0 deletes every cached pen, empties the slots and returns nullptr; release_drawing uses
    // this.
    if (mode == 0) {
        for (auto& p : k.dc.pens) {
            if (p.pen) delete_object(p.pen);
            p = PenSlot{};
        }
        return nullptr;
    }
    // Cache lookup compares only style and colour, since every pen here is width 1. The first
    // match is returned; otherwise the first empty slot gets a new pen.
    for (auto& p : k.dc.pens) {
        if (p.pen && p.style == style && p.color == color) return p.pen;
        if (!p.pen) {
            p.pen = create_pen(style, 1, color);
            p.style = style;
            p.color = color;
            return p.pen;
        }
    }
    // When every slot holds another pen, the result is nullptr and callers draw with the DC's
    // current pen.
    return nullptr;
}

// ---- masks ------------------------------------------------------------------------------------

namespace {

// A mask emptied: the colour mask black, the black-line mask white, each with its ground as
// the background colour.
void empty_mask(HDC dc, int w, int h, bool white) {
    pat_blt(dc, 0, 0, w, h, white ? WHITENESS : BLACKNESS);
    set_bk_color(dc, white ? RGB(255, 255, 255) : RGB(0, 0, 0));
}

}  // namespace

void make_masks(Kvtw& k, int virtual_w, int virtual_h) {
    Tzdc& d = k.dc;
    // The virtual size comes from host commands: the masks are bounded whatever it says.
    const int x = std::clamp(virtual_w, 0, MASK_SIDE_MAX - 40) + 40;
    const int y = std::clamp(virtual_h, 0, MASK_SIDE_MAX - 40) + 40;
    // The reuse path needs both DCs, both bitmaps and a recorded size. After any failed build
    // mask_w is 0, so the next call rebuilds fully.
    if (d.hmemdc_ && d.hmemdc_N && d.hbitmap_ && d.hbitmap_N && d.mask_w == x && d.mask_h == y) {
        // The same size again: the bitmaps are kept and only emptied, as new ones would be
        // (a host that repeats its size command pays no new pair of bitmaps).
        empty_mask(d.hmemdc_, x, y, false);
        empty_mask(d.hmemdc_N, x, y, true);
        return;
    }
    // The boxes name the handle that failed by its value (decimal, the whole handle).
    auto hv = [](const void* h) { return static_cast<long long>(reinterpret_cast<intptr_t>(h)); };
    // The DC's original bitmap is selected back before the DC is deleted, so the mask bitmap is no
    // longer selected when it is deleted.
    if (d.hmemdc_) {
        if (d.old_) select_object(d.hmemdc_, d.old_);
        if (!delete_dc(d.hmemdc_))
            err_box(k, common::fmt_sj("set_csizエラー:hmemdc_(%lld)をDeleteDC出来ませんでした。\n端末の動作が不安定になる可能性があります。", hv(d.hmemdc_)));
        if (d.hbitmap_ && !delete_object(d.hbitmap_))
            err_box(k, common::fmt_sj("set_csizエラー:hbitmap_(%lld)をDeleteObject出来ませんでした。\n端末の動作が不安定になる可能性があります。", hv(d.hbitmap_)));
    }
    if (d.hmemdc_N) {
        if (d.old_N) select_object(d.hmemdc_N, d.old_N);
        if (!delete_dc(d.hmemdc_N))
            err_box(k, common::fmt_sj("set_csizエラー:hmemdc_N(%lld)をDeleteDC出来ませんでした。\n端末の動作が不安定になる可能性があります。", hv(d.hmemdc_N)));
        if (d.hbitmap_N && !delete_object(d.hbitmap_N))
            err_box(k, common::fmt_sj("set_csizエラー:hbitmap_N(%lld)をDeleteObject出来ませんでした。\n端末の動作が不安定になる可能性があります。", hv(d.hbitmap_N)));
    }
    // Handles are nulled before the rebuild, so a failure below leaves nulls instead of deleted
    // handles.
    d.hmemdc_ = d.hmemdc_N = nullptr;
    d.hbitmap_ = d.hbitmap_N = nullptr;
    d.old_ = d.old_N = nullptr;
    d.mask_w = d.mask_h = 0;

    // The DC is created even if its bitmap then fails; it stays without a mask bitmap until the
    // next rebuild.
    d.hmemdc_ = create_compatible_dc(nullptr);
    d.hbitmap_ = create_compatible_bitmap(nullptr, x, y);
    if (!d.hbitmap_) {
        err_box(k, common::fmt_sj("set_csizエラー:hbitmap_(%lld)に異常があります。errno(%d)\n端末の動作が不安定になる可能性があります。\nx=%d,y=%d", hv(d.hbitmap_), errno, x, y));
    } else {
        d.old_ = select_object(d.hmemdc_, d.hbitmap_);
        empty_mask(d.hmemdc_, x, y, false);
    }
    d.hmemdc_N = create_compatible_dc(nullptr);
    d.hbitmap_N = create_compatible_bitmap(nullptr, x, y);
    if (!d.hbitmap_N) {
        err_box(k, common::fmt_sj("set_csizエラー:hbitmap_N(%lld)に異常があります。errno(%d)\n端末の動作が不安定になる可能性があります。\nx=%d,y=%d", hv(d.hbitmap_N), errno, x, y));
    } else {
        d.old_N = select_object(d.hmemdc_N, d.hbitmap_N);
        empty_mask(d.hmemdc_N, x, y, true);
    }
    // The size is recorded only when both bitmaps exist, which gates the reuse path above.
    if (d.hbitmap_ && d.hbitmap_N) {
        d.mask_w = x;
        d.mask_h = y;
    }
}

// ---- the seam -----------------------------------------------------------------------------------

void tz_make_masks(Kvtw& k) {
    // With a sink set, every drawing entry here forwards to it and draws nothing itself; the same
    // test opens each tz_ function.
    if (k.dc.sink) {
        k.dc.sink->make_masks();
        return;
    }
    make_masks(k, k.scr.virt_w, k.scr.virt_h);
}

void tz_repaint_all(Kvtw& k) {
    if (k.dc.sink) {
        k.dc.sink->repaint_all();
        return;
    }
    if (!k.st.hwnd) return;
    // The window is invalidated without erasing, and update_window then has it repaint at once
    // instead of waiting in the queue.
    plat::win::invalidate_rect(k.st.hwnd, nullptr, false);
    plat::win::update_window(k.st.hwnd);
}

void tz_invert_cell(Kvtw& k, int col, int row, int count) {
    if (k.dc.sink) {
        k.dc.sink->invert_cell(col, row, count);
        return;
    }
    if (!k.st.hwnd) return;
    HDC dc = get_dc(k.st.hwnd);
    if (!dc) return;
    int x = col * k.st.w + 8 - k.wnd.xpos;
    // Row position here comes from scr.pitch, not from cell_pitch, and is shifted by the scroll
    // position.
    int y = tr(row * k.scr.pitch + k.scr.top_gap + 4 - k.wnd.ypos);
    RECT rc{x, y, x + k.st.w * count - 1, y + k.st.h - 1};
    // Inversion is its own inverse, so a second identical call restores the cells.
    invert_rect(dc, &rc);
    release_dc(k.st.hwnd, dc);
}

void tz_draw_run(Kvtw& k, int col, int row, std::string_view bytes, uint8_t attr) {
    if (k.dc.sink) {
        k.dc.sink->draw_run(col, row, bytes, attr);
        return;
    }
    if (!k.st.hwnd || bytes.empty()) return;
    HDC dc = get_dc(k.st.hwnd);
    if (!dc) return;
    HFONT old_font = k.dc.font ? select_object(dc, k.dc.font) : nullptr;
    bool rev = attr & ATTR_REVERSE;
    int len = static_cast<int>(bytes.size());
    // In graphics mode x is relative to the plane column with no scroll shift. The text is drawn
    // transparently over the plane's pixels.
    if (k.dc.graphics) {
        int x = (col - k.dc.plane_col) * k.st.w + 8;
        int y = row_top(k, row);
        int p = k.dc.cur_plane;
        // Only slots 1..PLANE_SLOTS-1 are body planes. enter_graphics never allocates slot 1, so
        // plane 1 has no DC and the run's ground is filled with the background instead.
        HDC pdc = (p > 0 && p < PLANE_SLOTS) ? plane_dc(k, p) : nullptr;
        if (pdc) {
            // The plane pixels under the run are copied first as its ground. The source x uses col
            // itself, since plane 2 is wide enough to hold columns past the view.
            bit_blt(dc, x, y, k.st.w * len, k.st.h, pdc, col * k.st.w, tr(cell_pitch(k) * row), SRCCOPY);
            delete_dc(pdc);
        } else {
            fill(dc, x, y, x + k.st.w * len, y + k.st.h, k.dc.br_bg);
        }
        text_run(k, dc, x, y, bytes, rev, true);
    } else {
        // Normal mode draws opaque and scrolled, so the run overwrites its cells fully.
        int x = col * k.st.w + 8 - k.wnd.xpos;
        int y = row_top(k, row) - k.wnd.ypos;
        text_run(k, dc, x, y, bytes, rev, false);
    }
    if (old_font) select_object(dc, old_font);
    release_dc(k.st.hwnd, dc);
}

// Coordinates are unscrolled. Both masks are reset to their grounds, so ruled lines there vanish,
// and the window area is filled with the background after the scroll shift.
void clear_area(Kvtw& k, int left, int top, int right, int bottom) {
    if (k.dc.sink) {
        k.dc.sink->clear_area(left, top, right, bottom);
        return;
    }
    if (k.dc.hmemdc_ && k.dc.br_black) fill(k.dc.hmemdc_, left, top, right, bottom, k.dc.br_black);
    if (k.dc.hmemdc_N && k.dc.br_white) fill(k.dc.hmemdc_N, left, top, right, bottom, k.dc.br_white);
    if (!k.st.hwnd) return;
    HDC dc = get_dc(k.st.hwnd);
    if (dc) {
        fill(dc, left - k.wnd.xpos, top - k.wnd.ypos, right - k.wnd.xpos, bottom - k.wnd.ypos, k.dc.br_bg);
        release_dc(k.st.hwnd, dc);
    }
    // The update runs even when no window DC could be had.
    plat::win::update_window(k.st.hwnd);
}

void tz_wipe_row(Kvtw& k, int row, int c0, int c1) {
    const int top = row_top(k, row);
    // A start column of 0 or less starts at x 0 to include the left margin. The right edge is
    // column c1's left edge: with w 8, columns 0..80 clear x 0 to 648.
    clear_area(k, c0 <= 0 ? 0 : col_left(k, c0), top, col_left(k, c1), top + k.st.h);
}

void tz_wipe_rows(Kvtw& k, int r0, int r1) {
    const Screen& s = k.scr;
    // An empty range does nothing unless r0 is 0 or less.
    if (r0 > 0 && r1 <= r0) return;
    const int right = col_left(k, SCR_COLS);
    // From the end of row r0 - 1's text (the top of the window for row 0) down to the pixel
    // line above row r1's text, but at least through the last pixel line of row r1 - 1's
    // text; for r1 = rows to the end of the last row's band.
    const int top = r0 <= 0 ? 0 : row_top(k, r0 - 1) + k.st.h;
    int bottom;
    if (r1 >= s.rows)
        bottom = tr(cell_pitch(k) * s.rows + 4);
    else if (r1 <= 0)
        bottom = row_top(k, 0) - 1;
    else
        bottom = std::max(row_top(k, r1) - 1, row_top(k, r1 - 1) + k.st.h);
    clear_area(k, 0, top, right, bottom);
}

// Clears the whole virtual area: masks, and the window under the current scroll.
void tz_wipe_screen(Kvtw& k) { clear_area(k, 0, 0, k.scr.virt_w, k.scr.virt_h); }

void graphics_redraw(Kvtw& k) {
    if (k.dc.sink) {
        k.dc.sink->graphics_redraw();
        return;
    }
    if (!k.st.hwnd) return;
    HDC dc = get_dc(k.st.hwnd);
    if (!dc) return;
    // Body only, no band. graphics_paint returns at once outside graphics mode.
    graphics_paint(k, dc, false, true);
    release_dc(k.st.hwnd, dc);
}

// ---- repaint ----------------------------------------------------------------------------------

void paint(Kvtw& k, HDC target, int width, int height) {
    // Without a target this is the window's paint, with the caret hidden and begin/end paint
    // around it. With a target (screen_image) it draws into that DC, and width and height give the
    // area.
    PAINTSTRUCT ps;
    HDC dc = target;
    try {
        if (!target) {
            if (!k.st.hwnd) return;
            show_caret(k, false);
            dc = begin_paint(k.st.hwnd, &ps);
            if (!dc) return;
        }
        if (k.dc.graphics) {
            graphics_paint(k, dc, true, true);
        } else {
            // A target (the screen image) is drawn unscrolled; the window with its view.
            int xoff = target ? 0 : k.wnd.xpos;
            int yoff = target ? 0 : k.wnd.ypos;
            draw_rows(k, dc, xoff, yoff, false);
            int aw = width, ah = height;
            if (!target) {
                RECT rc;
                plat::win::get_client_rect(k.st.hwnd, &rc);
                aw = rc.right - rc.left;
                ah = rc.bottom - rc.top;
            }
            // Masks are composited only once a ruled-line record has been counted. ANDing the
            // white-ground mask then ORing the black-ground one leaves ground pixels unchanged,
            // while line pixels become black and then the line colour.
            if (k.dc.ruled_count != 0 && k.dc.hmemdc_ && k.dc.hmemdc_N) {
                bit_blt(dc, 0, 0, aw, ah, k.dc.hmemdc_N, xoff, yoff, SRCAND);
                bit_blt(dc, 0, 0, aw, ah, k.dc.hmemdc_, xoff, yoff, SRCPAINT);
            }
        }
    } catch (const std::exception&) {
        // Only std::exception is caught; it is logged to a fixed path, and end_paint below still
        // runs.
        common::AppendLogFile("c:\\qel\\work\\paint.txt", plat::text::sj("paint関数で例外発生"), 1, 1, 0, "a+t");
    }
    // end_paint is needed only when begin_paint gave a DC; the early returns above happen before
    // it.
    if (!target && dc) end_paint(k.st.hwnd, &ps);
}

void graphics_paint(Kvtw& k, HDC dc, bool band, bool body) {
    if (!k.dc.graphics || !dc) return;
    double s = k.st.s;
    if (body) {
        int p = k.dc.cur_plane;
        HDC pdc = (p > 0 && p < PLANE_SLOTS) ? plane_dc(k, p) : nullptr;
        if (pdc) {
            // The current plane goes to (8, 4) at 640s + 8 by 380s, read from plane_col columns
            // in. At s 1.5 that is 968 by 570.
            bit_blt(dc, 8, 4, tr(640 * s + 8), tr(380 * s), pdc, k.dc.plane_col * k.st.w, 0, SRCCOPY);
            delete_dc(pdc);
            // Bands above used_top and below used_bottom of the current plane are blanked with the
            // background.
            if (k.dc.used_top[p] > 0)
                fill(dc, tr(8 * s), tr(4 * s), tr(640 * s + 16), k.dc.used_top[p] + 4, k.dc.br_bg);
            if (k.dc.used_bottom[p] < 380 * s)
                fill(dc, tr(8 * s), k.dc.used_bottom[p] + 4, tr(640 * s + 16), tr(380 * s), k.dc.br_bg);
        } else {
            RECT rc{0, 0, 0, 0};
            if (k.st.hwnd) plat::win::get_client_rect(k.st.hwnd, &rc);
            // With no body plane, the client area is filled down to 380s + 4 at most.
            fill(dc, rc.left, rc.top, rc.right, std::min<int>(rc.bottom, tr(380 * s + 4)), k.dc.br_bg);
        }
        draw_rows(k, dc, 0, 0, true);
    }
    if (band) {
        HDC pdc = plane_dc(k, 0);
        if (pdc) {
            // Band plane 0 is copied from its row 11 to (band_x * s, band_y * s + 11), 50 pixels
            // high.
            bit_blt(dc, tr(k.dc.band_x * s), tr(k.dc.band_y * s + 11), tr(640 * s + 8 + 4), 50, pdc, 0, 11, SRCCOPY);
            delete_dc(pdc);
        }
    }
}

// ---- graphics mode ------------------------------------------------------------------------------

HDC plane_dc(Kvtw& k, int n) {
    // Returns a new memory DC with plane n selected, or nullptr for a bad or empty slot. The
    // caller must delete_dc it; the plane stays owned by the slot.
    if (n < 0 || n >= PLANE_SLOTS || !k.dc.planes[n]) return nullptr;
    HDC dc = create_compatible_dc(nullptr);
    if (!dc) return nullptr;
    if (!select_object(dc, k.dc.planes[n])) {
        delete_dc(dc);
        return nullptr;
    }
    return dc;
}

// Returns 0 when already in graphics mode or on success, and -1 when a plane cannot be made, after
// leaving graphics mode again.
int enter_graphics(Kvtw& k) {
    if (k.dc.graphics) return 0;
    k.dc.graphics = true;
    double s = k.st.s;
    for (int n = 0; n < PLANE_SLOTS; ++n) {
        if (n == 1) continue;
        // At s 1.5 the slot sizes are: slot 0 (band) 1440 by 75, slot 2 3082 by 580, other slots
        // 970 by 580. Slot 1 is skipped.
        int w = n == 0 ? tr(960 * s) : n == 2 ? tr(2048 * s + 10) : tr(640 * s + 10);
        int h = n == 0 ? tr(50 * s) : tr(380 * s + 10);
        HBITMAP b = plane_bitmap(k, n, w, h);
        if (!b) {
            leave_graphics(k);
            return -1;
        }
        k.dc.planes[n] = b;
        HDC pdc = plane_dc(k, n);
        if (pdc) {
            // New planes start as the background, or black when no background brush exists.
            fill(pdc, 0, 0, w, h, k.dc.br_bg ? k.dc.br_bg : k.dc.br_black);
            delete_dc(pdc);
        }
    }
    for (int n = 0; n < PLANE_NUMBERS; ++n) {
        k.dc.used_top[n] = 0;
        // Each plane number's used range starts as the full body height, so graphics_paint blanks
        // nothing at first.
        k.dc.used_bottom[n] = tr(380 * s);
    }
    Screen& sc = k.scr;
    sc.col = 0;
    sc.row = 0;
    k.dc.plane_col = 0;
    k.dc.reverse_text = 0;
    sc.attr = ATTR_NORMAL;
    sc.caret_visible = 1;
    // Graphics text uses 19 rows with no top gap and a 4s line gap; with s 1 and h 16 the cell
    // pitch equals pitch at 20.
    sc.rows = 19;
    sc.bottom = 19;
    sc.pitch = 20 * s;
    sc.top_gap = 0;
    sc.line_gap = 4 * s;
    return 0;
}

void leave_graphics(Kvtw& k) {
    // Planes become spares, so re-entering at the same scale reuses them. The line mode ends at
    // 25.
    park_planes(k);
    set_line_mode(k, 0);
    set_line_mode(k, 25);
}

// ---- ruled lines ----------------------------------------------------------------------------------

void draw_dashed_line(Kvtw& k, int x1, int y1, int x2, int y2, int pattern, HDC dc, COLORREF color) {
    if (!dc) return;
    // The pen comes from the width-1 cache; when it is full, the DC's current pen is used.
    HPEN pen = get_pen(k, PS_SOLID, 1, color);
    HPEN old = pen ? select_object(dc, pen) : nullptr;
    // Endpoints are ordered so y1 <= y2, and horizontal lines run left to right.
    if (y2 < y1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    if (y1 == y2 && x2 < x1) std::swap(x1, x2);
    // Pattern 0 or an index outside the table draws a solid line.
    if (pattern <= 0 || pattern >= LINE_PATTERNS) {
        move_to_ex(dc, x1, y1, nullptr);
        line_to(dc, x2, y2);
    } else {
        const int* len = kPatterns[pattern];
        int i = 0;
        // Yields (drawn, skipped) pairs in turn and restarts at a zero or at the end. Pattern 2
        // draws 7, skips 4, draws 3, skips 4, then draws 7 again.
        auto next_pair = [&](int* on, int* off) {
            if (i >= 6 || len[i] == 0) i = 0;
            *on = len[i];
            *off = i + 1 < 6 ? len[i + 1] : 0;
            i += 2;
        };
        if (x1 == x2 || y1 == y2) {
            bool vertical = x1 == x2;
            int a = vertical ? y1 : x1, end = vertical ? y2 : x2;
            while (a <= end) {
                int on, off;
                next_pair(&on, &off);
                // The last segment is cut at the end point, and it is zero length when a equals
                // end.
                int b = std::min(a + on, end);
                if (vertical) {
                    move_to_ex(dc, x1, a, nullptr);
                    line_to(dc, x1, b);
                } else {
                    move_to_ex(dc, a, y1, nullptr);
                    line_to(dc, b, y1);
                }
                // A pair summing to zero stops the loop instead of repeating forever.
                if (on + off <= 0) break;
                a += on + off;
            }
        } else {
            // Slanted lines step along the major axis, and the minor offset is an integer ratio
            // computed in 64 bits. For (0,0)-(10,4) with 6/4, the first dash runs (0,0)-(6,2)
            // since 6*4/10 is 2.
            int dx = x2 - x1, dy = y2 - y1;  // dy > 0 here
            bool along_x = std::abs(dx) >= dy;
            int span = along_x ? dx : dy;
            int step = span < 0 ? -1 : 1;
            int total = std::abs(span);
            auto point = [&](int t, int* px, int* py) {  // t steps along the major axis
                // span is zero only for a single point, which the straight-line branch takes, so
                // this only guards the division.
                int sp = span == 0 ? 1 : span;
                if (along_x) {
                    *px = x1 + t * step;
                    *py = y1 + static_cast<int>(static_cast<int64_t>(t * step) * dy / sp);
                } else {
                    *py = y1 + t;
                    *px = x1 + static_cast<int>(static_cast<int64_t>(t) * dx / sp);
                }
            };
            int t = 0;
            while (t <= total) {
                int on, off;
                next_pair(&on, &off);
                int te = std::min(t + on, total);
                int ax, ay, bx, by;
                point(t, &ax, &ay);
                point(te, &bx, &by);
                move_to_ex(dc, ax, ay, nullptr);
                line_to(dc, bx, by);
                if (on + off <= 0) break;
                t += on + off;
            }
        }
    }
    if (old) select_object(dc, old);
}

void ruled_line(Kvtw& k, const int32_t* rec, int count) {
    // Missing or absent record fields read as 0. Field 0 is the kind, 1 the colour index, and 2..5
    // the coordinates.
    auto f = [&](int i) -> int64_t { return i < count && rec ? rec[i] : 0; };
    int64_t kind = f(0);
    if (kind == 4) {
        clear_screen(k);
        return;
    }
    if (kind == 18) {
        int64_t p = f(2);
        // Kind 18 sets the dash pattern from field 2; values outside 0..7 are ignored.
        if (p >= 0 && p <= 7) k.dc.pattern = static_cast<int>(p);
        return;
    }
    // Every kind except 4 and 18 is counted, including unknown kinds, and a nonzero count turns on
    // mask compositing in paint.
    ++k.dc.ruled_count;
    if (kind != 5 && kind != 6 && kind != 9 && kind != 40) return;
    // The colour index is wrapped into 0..7 even when negative: -3 gives 5.
    int ci = static_cast<int>(((f(1) % 8) + 8) % 8);
    COLORREF col = k.dc.palette[ci];
    double s = k.st.s;
    int64_t x1 = f(2), y1 = f(3), x2 = f(4), y2 = f(5);
    // Boxes (9) and filled clears (40) give width and height. x1 10 and x2 30 make x2 40.
    if (kind == 9 || kind == 40) {
        x2 = x1 + x2;
        y2 = y1 + y2;
    }
    // Record units are scaled by s and shifted by the 8/4 margins.
    auto mx = [&](int64_t x) { return tr(static_cast<double>(x) * s + 8); };
    auto my = [&](int64_t y) { return tr(static_cast<double>(y) * s + 4); };
    HWND hwnd = k.st.hwnd;
    // A window DC is taken only without a sink; the masks are still drawn either way.
    HDC wdc = (hwnd && !k.dc.sink) ? get_dc(hwnd) : nullptr;
    int sx = k.wnd.xpos, sy = k.wnd.ypos;
    // Each line goes to the colour mask in its colour, to the white-ground mask in black, and to
    // the window shifted by the scroll.
    auto line3 = [&](int64_t ax, int64_t ay, int64_t bx, int64_t by) {
        int X1 = mx(ax), Y1 = my(ay), X2 = mx(bx), Y2 = my(by);
        draw_dashed_line(k, X1, Y1, X2, Y2, k.dc.pattern, k.dc.hmemdc_, col);
        draw_dashed_line(k, X1, Y1, X2, Y2, k.dc.pattern, k.dc.hmemdc_N, RGB(0, 0, 0));
        draw_dashed_line(k, X1 - sx, Y1 - sy, X2 - sx, Y2 - sy, k.dc.pattern, wdc, col);
    };
    switch (kind) {
        case 5: {
            int X = mx(x1), Y = my(y1);
            if (k.dc.hmemdc_) set_pixel(k.dc.hmemdc_, X, Y, col);
            if (k.dc.hmemdc_N) set_pixel(k.dc.hmemdc_N, X, Y, RGB(0, 0, 0));
            if (wdc) set_pixel(wdc, X - sx, Y - sy, col);
            break;
        }
        case 6: line3(x1, y1, x2, y2); break;
        case 9:
            line3(x1, y1, x2, y1);
            line3(x2, y1, x2, y2);
            line3(x1, y2, x2, y2);
            line3(x1, y1, x1, y2);
            break;
        case 40: {
            int L = mx(x1), T = my(y1), R = mx(x2), B = my(y2);
            // The rectangle becomes ground in both masks, so compositing no longer changes it, and
            // it is background on screen.
            if (k.dc.hmemdc_ && k.dc.br_black) fill(k.dc.hmemdc_, L, T, R, B, k.dc.br_black);
            if (k.dc.hmemdc_N && k.dc.br_white) fill(k.dc.hmemdc_N, L, T, R, B, k.dc.br_white);
            if (wdc && k.dc.br_bg) fill(wdc, L - sx, T - sy, R - sx, B - sy, k.dc.br_bg);
            break;
        }
    }
    if (wdc) release_dc(hwnd, wdc);
}

// ---- screen image ---------------------------------------------------------------------------------

plat::image::Bitmap screen_image(Kvtw& k) {
    const Screen& s = k.scr;
    // Margins are 8 on each side across and 4 plus 4 down. 80 columns of 8 give 656, and 25 rows
    // at pitch 20 with no top gap give 508.
    int width = std::clamp(s.cols, 1, COLS_MAX) * k.st.w + 16;
    int height = tr(s.top_gap + cell_pitch(k) * std::clamp(s.rows, 1, ROWS_MAX) + 8);
    HBITMAP bitmap = create_compatible_bitmap(nullptr, width, height);
    if (!bitmap) return {};
    HDC dc = create_compatible_dc(nullptr);
    HBITMAP held = dc ? select_object(dc, bitmap) : nullptr;
    if (!held) {
        if (dc) delete_dc(dc);
        delete_object(bitmap);
        return {};
    }
    // Without a background brush, a temporary one is made and deleted right after the fill.
    HBRUSH bg = k.dc.br_bg ? k.dc.br_bg : create_solid_brush(k.dc.bg);
    fill(dc, 0, 0, width, height, bg);
    if (bg != k.dc.br_bg) delete_object(bg);
    HPEN black = static_cast<HPEN>(get_stock_object(BLACK_PEN));
    HPEN old = select_object(dc, black);
    move_to_ex(dc, 0, 0, nullptr);
    line_to(dc, width - 1, 0);
    line_to(dc, width - 1, height - 1);
    line_to(dc, 0, height - 1);
    line_to(dc, 0, 0);
    if (old) select_object(dc, old);
    paint(k, dc, width, height);
    auto sum = [](COLORREF c) { return get_r_value(c) + get_g_value(c) + get_b_value(c); };
    // When the background is darker than the foreground by channel sum, the whole image is
    // inverted: black (0) under white (765) becomes a light ground.
    if (sum(k.dc.bg) < sum(k.dc.fg)) pat_blt(dc, 0, 0, width, height, DSTINVERT);
    // The bitmap is selected out and its DC deleted before its bits are read and it is freed.
    select_object(dc, held);
    delete_dc(dc);
    plat::image::Bitmap img;
    get_bitmap_bits(bitmap, img.pixels, &img.width, &img.height);
    delete_object(bitmap);
    return img;
}

void copy_screen_image(Kvtw& k) {
    plat::image::Bitmap img = screen_image(k);
    if (img.empty()) return;
    // Nothing is copied when the image is empty or the clipboard cannot be opened; otherwise the
    // clipboard is emptied first.
    if (!plat::ui::open_clipboard(k.st.hwnd)) return;
    plat::ui::empty_clipboard();
    plat::ui::set_clipboard_bitmap_data(img);
    plat::ui::close_clipboard();
}

plat::image::Bitmap window_image(Kvtw& k) {
    plat::image::Bitmap img;
    if (k.st.hwnd) plat::win::copy_window_surface(k.st.hwnd, img.pixels, &img.width, &img.height);
    return img;
}

// ---- end ------------------------------------------------------------------------------------------

void release_drawing(Kvtw& k) {
    Tzdc& d = k.dc;
    // Planes and spares go first. Each mask DC gets its original bitmap back before deletion, and
    // then the brushes, font, class brush and cached pens are freed. Every handle is nulled, so a
    // repeated call frees nothing twice.
    delete_planes(k);
    if (d.hmemdc_) {
        if (d.old_) select_object(d.hmemdc_, d.old_);
        delete_dc(d.hmemdc_);
    }
    if (d.hbitmap_) delete_object(d.hbitmap_);
    if (d.hmemdc_N) {
        if (d.old_N) select_object(d.hmemdc_N, d.old_N);
        delete_dc(d.hmemdc_N);
    }
    if (d.hbitmap_N) delete_object(d.hbitmap_N);
    d.hmemdc_ = d.hmemdc_N = nullptr;
    d.hbitmap_ = d.hbitmap_N = nullptr;
    d.old_ = d.old_N = nullptr;
    for (HBRUSH* b : {&d.br_white, &d.br_black, &d.br_bg}) {
        if (*b) delete_object(*b);
        *b = nullptr;
    }
    if (d.font) delete_object(d.font);
    d.font = nullptr;
    if (d.class_brush) delete_object(d.class_brush);
    d.class_brush = nullptr;
    get_pen(k, 0, 0, 0);
}

}  // namespace kvtw
