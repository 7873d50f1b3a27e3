// Screen model and character output of the text window. It speaks in cells: what the
// window must wipe or draw it hands to the drawing seam of tzdc.h by row and column.
#include "textwin/screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/host_numbers.h"
#include "common/messages.h"
#include "plat/base/text/text.h"
#include "plat/ui/ime.h"
#include "plat/ui/msgbox.h"
#include "plat/win/win.h"
#include "textwin/kvtw.h"

namespace kvtw {

namespace {

// Keeps bits 0 to 3 and bit 7; repair_half ANDs it into a cell whose partner half is gone, so the
// cell loses its lead or trail mark and keeps the rest of its attribute.
constexpr uint8_t ATTR_HALF_MASK = 0x8F;   // clears bits 4 to 6 of a cut half

// Checks against the fixed array size SCR_ROWS by SCR_COLS, not the current s.rows and s.cols, so
// a cell past the visible screen but inside the arrays still passes.
bool cell_ok(int32_t row, int32_t col) {
    return row >= 0 && row < SCR_ROWS && col >= 0 && col < SCR_COLS;
}

// Row-major offset with no bounds check: row 2, column 5 gives 2 * SCR_COLS + 5. Callers check
// with cell_ok or clamp first.
size_t idx(int32_t row, int32_t col) { return static_cast<size_t>(SCR_COLS * row + col); }

// Blanks the half-open rows [r0, r1) after clamping them to the arrays; (-1, 3) blanks rows 0 to
// 2, and an empty range does nothing. The rows are contiguous, so one memset per array covers them
// all.
void blank_rows(Screen& s, int32_t r0, int32_t r1) {
    r0 = std::max(r0, 0);
    r1 = std::min(r1, SCR_ROWS);
    if (r1 <= r0) return;
    std::memset(s.ch.data() + idx(r0, 0), 0x20, static_cast<size_t>(r1 - r0) * SCR_COLS);
    std::memset(s.at.data() + idx(r0, 0), ATTR_NORMAL, static_cast<size_t>(r1 - r0) * SCR_COLS);
}

// A half of a double-byte character whose other half is gone becomes a blank.
void repair_half(Screen& s, int32_t row, int32_t col, uint8_t bit) {
    if (!cell_ok(row, col)) return;
    size_t i = idx(row, col);
    // Only a cell that carries the given half mark is changed; a plain cell is left as it is.
    if (s.at[i] & bit) {
        s.at[i] &= ATTR_HALF_MASK;
        s.ch[i] = 0x20;
    }
}

// Wrap to the start of the next row, scrolling the region while the row lies at or below
// its bottom.
void wrap_line(Kvtw& k) {
    Screen& s = k.scr;
    s.col = 0;
    s.row += 1;
    if (s.row >= s.bottom) {
        // The count also covers a row that was already past the bottom: with bottom 25, row 24
        // becomes 25 and one row scrolls; a row of 30 becomes 31 and 7 rows scroll, capped at
        // SCR_ROWS.
        int64_t count = static_cast<int64_t>(s.row) - s.bottom + 1;
        // The max keeps the row at 0 or above when bottom is 0.
        s.row = std::max(s.bottom - 1, 0);
        scroll_up(k, s.top, static_cast<int32_t>(std::min<int64_t>(count, SCR_ROWS)));
    }
    // Draws the pending run, and the repaint that scroll_up asked for, before text goes on the new
    // row.
    flush_text(k);
}

// Adds cells to the pending run, or draws the run and starts a new one there.
void add_to_run(Kvtw& k, int32_t col, const uint8_t* bytes, int32_t n) {
    Screen& s = k.scr;
    TextRun& r = s.run;
    // A run grows only with cells that follow it directly on the same row with the same attribute
    // and still fit RUN_MAX; any other write first draws the old run.
    bool append = r.len > 0 && r.row == s.row && r.col + r.len == col && r.attr == s.attr &&
                  r.len + n <= RUN_MAX;
    if (!append) {
        if (r.len > 0) flush_text(k);
        r.len = 0;
        r.col = col;
        r.row = s.row;
        r.attr = s.attr;
    }
    // The append check keeps r.len + n within RUN_MAX; a new run starts at index 0.
    std::memcpy(r.bytes.data() + r.len, bytes, static_cast<size_t>(n));
    r.len += n;
}

// At least 1, so the column count in set_csiz never divides by zero; a non-positive scale counts
// as 1.0.
int32_t cell_w(const Kvtw& k) { return std::max<int32_t>(k.st.w, 1); }
double scale(const Kvtw& k) { return k.st.s > 0.0 ? k.st.s : 1.0; }

// A write that failed (the drawing of the run, say): the message names the routine; the
// character is dropped and the interpreter goes on with the next byte.
void write_failed(Kvtw& k, const char* routine) {
    // The box is guarded too, so a failure while reporting still does not leave the write.
    try {
        plat::ui::message_box(k.st.hwnd, routine + plat::text::sj("で例外発生"), "", plat::ui::MB_OK);
    } catch (...) {
    }
}

void ank_write_cell(Kvtw& k, uint8_t byte) {
    Screen& s = k.scr;
    // At or past the last column the character wraps first, unless no-wrap is set.
    if (s.col >= s.cols && !s.nowrap) wrap_line(k);
    int32_t col = s.col, row = s.row;
    if (!cell_ok(row, col)) {
        // Off the arrays (a no-wrap run past the last cell): the character is dropped and
        // the column stays at the arrays' edge.
        if (col >= 0 && col < SCR_COLS) s.col = col + 1;
        return;
    }
    s.ch[idx(row, col)] = byte;
    s.at[idx(row, col)] = s.attr;
    // If the left neighbour was a lead byte, its trail was this cell, so that lead becomes a
    // blank.
    if (col > 0) repair_half(s, row, col - 1, ATTR_LEAD);
    // If the right neighbour is a trail byte, its lead was this cell, so that trail becomes a
    // blank.
    repair_half(s, row, col + 1, ATTR_TRAIL);
    add_to_run(k, col, &byte, 1);
    s.col = col + 1;
}

void kanji_write_cells(Kvtw& k, uint8_t lead, uint8_t trail) {
    Screen& s = k.scr;
    // Wraps when fewer than two columns remain, so a pair is never split over two rows: with 80
    // columns, column 79 wraps.
    if (s.col >= s.cols - 1 && !s.nowrap) wrap_line(k);
    uint32_t code = static_cast<uint32_t>(lead) << 8 | trail;
    // The range test below uses the code taken before this replacement; the two ranges do not
    // overlap.
    if (lead >= 0xED && lead <= 0xFE) {
        lead = 0x81;   // full-width blank 0x8140
        trail = 0x40;
    } else if (code >= 0xEB9F && code <= 0xEC9E) {
        // The lead moves by 12 and the trail stays: 0xEB9F becomes 0xF79F.
        lead = static_cast<uint8_t>(lead + 12);
    }
    int32_t col = s.col, row = s.row;
    // Both cells must lie in the arrays; otherwise the pair is dropped and the column moves on by
    // two, capped at SCR_COLS.
    if (!cell_ok(row, col) || !cell_ok(row, col + 1)) {
        if (col >= 0 && col < SCR_COLS) s.col = std::min(col + 2, SCR_COLS);
        return;
    }
    s.ch[idx(row, col)] = lead;
    s.at[idx(row, col)] = static_cast<uint8_t>(s.attr | ATTR_LEAD);
    s.ch[idx(row, col + 1)] = trail;
    s.at[idx(row, col + 1)] = static_cast<uint8_t>(s.attr | ATTR_TRAIL);
    // Same neighbour repair as ank_write_cell, with the right check two cells on.
    if (col > 0) repair_half(s, row, col - 1, ATTR_LEAD);
    repair_half(s, row, col + 2, ATTR_TRAIL);
    const uint8_t pair[2] = {lead, trail};
    add_to_run(k, col, pair, 2);
    s.col = col + 2;
}

}  // namespace

// ---- character output ----------------------------------------------------------------------

void ank_write(Kvtw& k, uint8_t byte) {
    // The cell arrays may already hold the character when the throw comes from drawing the run;
    // the failure is reported and the interpreter goes on.
    try {
        ank_write_cell(k, byte);
    } catch (...) {
        write_failed(k, "ank_write");
    }
}

void kanji_write(Kvtw& k, uint8_t lead, uint8_t trail) {
    try {
        kanji_write_cells(k, lead, trail);
    } catch (...) {
        write_failed(k, "kanji_write");
    }
}

void flush_text(Kvtw& k) {
    Screen& s = k.scr;
    TextRun& r = s.run;
    if (r.len > 0) {
        // The run is drawn as text in text mode, or in graphics mode when text_out_switch is 1.
        if (!k.dc.graphics || k.dc.text_out_switch == 1) {
            show_caret(k, false);
            tz_draw_run(k, r.col, r.row, r.text(), r.attr);
        }
        if (k.dc.graphics) {
            show_caret(k, false);
            int p = k.dc.cur_plane;
            // If the current plane has a used area (top above 0 or bottom below 379), the run is
            // emptied and the whole graphics redrawn.
            if (p > 0 && p < PLANE_SLOTS &&
                (k.dc.used_top[p] > 0 || k.dc.used_bottom[p] < 379)) {
                r.len = 0;
                graphics_redraw(k);
            }
        }
    }
    r.len = 0;
    // repair_req counts scrolls since the last flush, so several scrolls fold into one full
    // repaint.
    if (s.repaint_req) {
        show_caret(k, false);
        s.repaint_req = 0;
        tz_repaint_all(k);
    }
}

// ---- rows ----------------------------------------------------------------------------------

void scroll_up(Kvtw& k, int32_t first, int32_t count) {
    Screen& s = k.scr;
    int32_t bottom = std::min(s.bottom, SCR_ROWS);
    // The region runs from first to bottom, capped at the arrays; a first row outside it scrolls
    // nothing.
    if (first < 0 || first >= bottom) return;
    int32_t n = bottom - first;
    // A count of 0 or less scrolls one row. Example: first 0, bottom 25, count 3 moves rows 3 to
    // 24 up to 0 to 21 and blanks 22 to 24.
    int32_t c = count <= 0 ? 1 : std::min(count, n);
    // When the count covers the whole region, nothing moves and every row is blanked.
    if (c < n) {
        std::memmove(s.ch.data() + idx(first, 0), s.ch.data() + idx(first + c, 0),
                     static_cast<size_t>(n - c) * SCR_COLS);
        std::memmove(s.at.data() + idx(first, 0), s.at.data() + idx(first + c, 0),
                     static_cast<size_t>(n - c) * SCR_COLS);
    }
    blank_rows(s, bottom - c, bottom);
    // Only the model changes here; the window is redrawn by the next flush_text.
    s.repaint_req++;
}

void scroll_down(Kvtw& k, int32_t first, int32_t count) {
    Screen& s = k.scr;
    int32_t bottom = std::min(s.bottom, SCR_ROWS);
    if (first < 0 || first >= bottom) return;
    int32_t n = bottom - first;
    // Mirrors scroll_up: rows move down by c and memmove handles the overlap; the c rows from
    // first are blanked.
    int32_t c = count <= 0 ? 1 : std::min(count, n);
    if (c < n) {
        std::memmove(s.ch.data() + idx(first + c, 0), s.ch.data() + idx(first, 0),
                     static_cast<size_t>(n - c) * SCR_COLS);
        std::memmove(s.at.data() + idx(first + c, 0), s.at.data() + idx(first, 0),
                     static_cast<size_t>(n - c) * SCR_COLS);
    }
    blank_rows(s, first, first + c);
    s.repaint_req++;
}

// Clears the half-open columns [c0, c1) of one row, clamped to the arrays.
void clear_cells(Screen& s, int32_t row, int32_t c0, int32_t c1) {
    if (row < 0 || row >= SCR_ROWS) return;
    c0 = std::max(c0, 0);
    c1 = std::min(c1, SCR_COLS);
    if (c1 <= c0) return;
    std::memset(s.ch.data() + idx(row, c0), 0x20, static_cast<size_t>(c1 - c0));
    std::memset(s.at.data() + idx(row, c0), ATTR_NORMAL, static_cast<size_t>(c1 - c0));
}

// ---- erase -----------------------------------------------------------------------------------

void erase_in_screen(Kvtw& k, int32_t n) {
    Screen& s = k.scr;
    // Array rows past the current screen height are kept.
    const int32_t last = std::min(s.rows, SCR_ROWS);
    switch (n) {
    case 0:
        // Mode 0 clears from the cursor cell to the end of the screen, in the arrays and in the
        // window.
        clear_cells(s, s.row, s.col, SCR_COLS);
        for (int32_t r = std::max(s.row + 1, 0); r < last; ++r) clear_cells(s, r, 0, SCR_COLS);
        tz_wipe_row(k, s.row, s.col, SCR_COLS);
        tz_wipe_rows(k, s.row + 1, s.rows);
        break;
    case 1:
        // Mode 1 clears the rows above and the start of the cursor row up to, but not including,
        // the cursor cell.
        for (int32_t r = 0; r < std::min(s.row, SCR_ROWS); ++r) clear_cells(s, r, 0, SCR_COLS);
        clear_cells(s, s.row, 0, s.col);
        tz_wipe_row(k, s.row, 0, s.col);
        tz_wipe_rows(k, 0, s.row);
        break;
    case 2:
        clear_screen(k);
        break;
    default:
        break;
    }
}

void erase_in_line(Kvtw& k, int32_t n) {
    Screen& s = k.scr;
    // 0 clears from the cursor through the end of the row, 1 from the row start through the cursor
    // cell, and 2 the whole row; other values do nothing.
    switch (n) {
    case 0:
        clear_cells(s, s.row, s.col, SCR_COLS);
        tz_wipe_row(k, s.row, s.col, SCR_COLS);
        break;
    case 1:
        clear_cells(s, s.row, 0, s.col + 1);
        tz_wipe_row(k, s.row, 0, s.col + 1);
        break;
    case 2:
        clear_cells(s, s.row, 0, SCR_COLS);
        tz_wipe_row(k, s.row, 0, SCR_COLS);
        break;
    default:
        break;
    }
}

// ---- screen --------------------------------------------------------------------------------

void clear_screen(Kvtw& k) {
    Screen& s = k.scr;
    s.ch.fill(0x20);
    s.at.fill(ATTR_NORMAL);
    // The first call only marks the count as started and leaves the window unwiped; later calls
    // also wipe it.
    k.dc.ruled_count = 0;
    if (k.dc.clear_count_started)
        tz_wipe_screen(k);
    else
        k.dc.clear_count_started = true;
}

void clamp_cursor(Screen& s) {
    // The max keeps the clamp range valid when rows or cols is 0, since std::clamp needs low at or
    // below high.
    s.row = std::clamp(s.row, 0, std::max(s.rows - 1, 0));
    s.col = std::clamp(s.col, 0, std::max(s.cols - 1, 0));
}

void set_line_mode(Kvtw& k, int32_t mode) {
    Screen& s = k.scr;
    // The same mode does nothing, not even a clear. Modes other than 20 and 25 keep the old
    // metrics but still home the cursor and clear.
    if (mode == s.line_mode) return;
    double sc = scale(k);
    s.line_mode = mode;
    s.top = 0;
    if (mode == 20) {
        // set_csiz reads line_mode, so the mode is stored before it runs. At scale 1.5, mode 20
        // gives a pitch of 30.
        set_csiz(k);
        s.bottom = s.rows;
        s.pitch = 20 * sc;
        s.top_gap = 2 * sc;
        s.line_gap = 2 * sc;
    } else if (mode == 25) {
        set_csiz(k);
        s.bottom = s.rows;
        s.pitch = 16 * sc;
        s.top_gap = 0;
        s.line_gap = 0;
    }
    s.col = 0;
    s.row = 0;
    clear_screen(k);
}

void set_csiz(Kvtw& k) {
    Screen& s = k.scr;
    // Example: virt_w 656 and cell width 8 give 80 columns; virt_h 408 at scale 1 gives 400 / 16 =
    // 25 rows in mode 25 and 20 rows in mode 20.
    int32_t cols = (s.virt_w - 16) / cell_w(k);
    s.cols = std::clamp(cols, 1, COLS_MAX);
    double rows = 0;
    if (s.line_mode > 0) rows = (s.virt_h - 8) / (400.0 * scale(k) / s.line_mode);
    if (!(rows >= 1)) rows = 1;          // also NaN
    s.rows = rows >= ROWS_MAX ? ROWS_MAX : static_cast<int32_t>(rows);
    s.bottom = s.rows;
    if (s.top >= s.bottom) s.top = 0;    // a region always holds a row
    // The cursor stays on the screen: a smaller screen moves it to its last row (the next
    // text shows there, a line feed scrolls one line) and, past the last column, to the
    // column where the next character wraps.
    s.row = std::clamp(s.row, 0, s.rows - 1);
    // The column may equal cols: the wrap position, where the next character goes to a new row.
    s.col = std::clamp(s.col, 0, s.cols);
    tz_make_masks(k);
}

// ---- caret and input method ----------------------------------------------------------------

void show_caret(Kvtw& k, bool on) {
    Screen& s = k.scr;
    if (!on && !s.caret_shown) return;   // hiding a hidden caret (every host byte asks)
    // A cursor at the wrap position shows its caret on the last column.
    int32_t col = std::clamp(s.col, 0, std::max(s.cols - 1, 0));
    int32_t row = s.row;
    int32_t w = cell_w(k);
    double caret_y = row * s.pitch + s.top_gap + 4;
    // With fepposition[0] equal to 2, the input method window follows each show, even when the
    // caret is already shown.
    if (k.st.fepposition[0] == 2 && on) {
        // The offsets are in the coordinate range (common/host_numbers.h); the sum is too.
        set_ime_pos(k, common::host_coord(static_cast<int64_t>(col) * w + k.st.fepposition[2] + 8 - k.wnd.xpos),
                    common::host_coord_scaled(caret_y + k.st.fepposition[1] - k.wnd.ypos));
    }
    if (on == s.caret_shown) return;
    if (on && (k.wnd.scroll_opt & 1) && k.st.hwnd != 0)
        scroll_to_show(k, k.st.hwnd, col * w + 8, static_cast<int>(caret_y));
    // Shows only with focus; caret_shown stays false, so a later blink tries again.
    if (on && (k.st.hwnd == 0 || plat::win::get_focus() != k.st.hwnd)) return;
    s.caret_shown = on;
    // Inverting toggles the cell, so caret_shown must match the screen, or a second show would
    // erase the caret.
    tz_invert_cell(k, col, row, 1);
    s.blink = 0;
}

void blink_caret(Kvtw& k) {
    Screen& s = k.scr;
    if (!s.caret_enabled || !s.caret_visible) return;
    // The fifth call after a toggle toggles again; if show_caret does not toggle, the count keeps
    // growing and each later call retries.
    if (++s.blink < 5) return;
    bool active = (k.wnd.active & 0xFFFF) != 0;
    // An inactive window may only hide a shown caret.
    if (active || s.caret_shown) show_caret(k, !s.caret_shown);
}

void resize_window(Kvtw& k, int32_t width, int32_t height) {
    using namespace plat::win;
    const int32_t vw = k.scr.virt_w, vh = k.scr.virt_h;
    width = std::clamp(width, 1, CLIENT_SIDE_MAX);
    height = std::clamp(height, 1, CLIENT_SIDE_MAX);
    const HWND hwnd = k.st.hwnd;
    if (hwnd) {
        const int fw = k.wnd.frame_w, fh = k.wnd.frame_h;
        RECT cr{};
        get_client_rect(hwnd, &cr);
        const UINT flags = SWP_NOMOVE | SWP_NOZORDER;
        // When the client area is smaller than asked, the window is first sized 20 pixels larger
        // and then to the exact size; frame sizes are added to the client size.
        if (cr.right - cr.left < width || cr.bottom - cr.top < height)
            set_window_pos(hwnd, HWND_TOP, 0, 0, width + fw + 20, height + fh + 20, flags);
        set_window_pos(hwnd, HWND_TOP, 0, 0, width + fw, height + fh, flags);
    }
    if (k.st.f_hwnd)
        send_message(k.st.f_hwnd, common::WM__WINSIZE, static_cast<WPARAM>(k.st.win_no),
                     static_cast<LPARAM>((static_cast<uint32_t>(vw) << 16) + static_cast<uint32_t>(vh)));
    set_csiz(k);
}

void ime_switch(Kvtw& k, int mode) {
    if (k.st.fep_auto_disf || k.st.hwnd == 0) return;
    bool open = plat::ui::ime_get_open_status(k.st.hwnd);
    // Mode 1 opens and 0 closes the input method; other modes and an automatic-off setting do
    // nothing.
    if (mode == 1 && !open) plat::ui::ime_set_open_status(k.st.hwnd, true);
    if (mode == 0 && open) plat::ui::ime_set_open_status(k.st.hwnd, false);
}

void set_ime_pos(Kvtw& k, int32_t x, int32_t y) {
    Screen& s = k.scr;
    if (s.ime_pos_set && s.ime_x == x && s.ime_y == y) return;
    if (k.st.hwnd != 0) {
        plat::ui::COMPOSITIONFORM form;
        form.dwStyle = plat::ui::CFS_POINT;
        form.ptCurrentPos.x = x;
        form.ptCurrentPos.y = y;
        plat::ui::ime_set_composition_window(k.st.hwnd, form);
    }
    // Stored even without a window, so a later call with the same point is skipped.
    s.ime_pos_set = true;
    s.ime_x = x;
    s.ime_y = y;
}

// ---- the rest ------------------------------------------------------------------------------

void esc_h(Screen& s, std::string_view text) { s.label.assign(text); }

std::string row_text(const Screen& s, int32_t row, int32_t c0, int32_t n) {
    if (row < 0 || row >= SCR_ROWS || c0 < 0 || c0 >= SCR_COLS) return {};
    // A negative n reads to the row's end; the text is capped at SCR_COLS, so it may include cells
    // past s.cols.
    int32_t end = n < 0 ? SCR_COLS : std::min(SCR_COLS, c0 + n);
    return std::string(reinterpret_cast<const char*>(s.ch.data() + idx(row, c0)),
                       static_cast<size_t>(end - c0));
}

}  // namespace kvtw
