// Screen model of the text window: the character and attribute cells, cursor, scroll
// region, line geometry, the pending run of written characters and the caret state.
//
// The model is plain data in Kvtw::scr. Everything it wants drawn goes through the drawing
// seam of tzdc.h (tz_draw_run, tz_repaint_all, clear_area, tz_make_masks, tz_invert_cell):
// tests record it with a TzSink, and without a window it draws nothing. Cell size and
// scale are the start-up geometry (k.st.w, k.st.h, k.st.s).
//
// Bounds: every write is checked against the 110 x 300 cell arrays, whatever the cursor
// holds; the screen size is kept inside 1..290 columns and 1..100 rows; scroll counts are
// bounded by the region, so a host-given count of any size costs one move.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvtw {

// ---- sizes and attribute bits ---------------------------------------------------------------
inline constexpr int SCR_ROWS = 110;   // rows held by the arrays
inline constexpr int SCR_COLS = 300;   // bytes per row, whatever the screen's column count
inline constexpr int COLS_MAX = 290;   // set_csiz never gives more columns
inline constexpr int ROWS_MAX = 100;   // ... nor more rows
inline constexpr int RUN_MAX = 300;    // bytes of the pending run

inline constexpr uint8_t ATTR_NORMAL = 7;      // colour 7, not reverse: a blank cell's attribute
inline constexpr uint8_t ATTR_COLOUR = 0x07;   // colour number (stored, not drawn)
inline constexpr uint8_t ATTR_LEAD = 0x10;     // first byte of a double-byte character
inline constexpr uint8_t ATTR_TRAIL = 0x20;    // second byte of a double-byte character
inline constexpr uint8_t ATTR_REVERSE = 0x80;  // reverse video: the one attribute drawn

// The pending run: written characters of one row and one attribute, drawn in one piece.
struct TextRun {
    std::array<char, RUN_MAX> bytes{};
    int32_t col = 0;      // column of its first cell
    int32_t row = 0;
    uint8_t attr = ATTR_NORMAL;
    int32_t len = 0;      // 0: empty
    std::string_view text() const { return {bytes.data(), static_cast<size_t>(len)}; }
};

struct Screen {
    // Cells: row r, column c is index SCR_COLS * r + c. Shift-JIS bytes; a blank is 0x20
    // with attribute 7.
    std::array<uint8_t, SCR_ROWS * SCR_COLS> ch;
    std::array<uint8_t, SCR_ROWS * SCR_COLS> at;

    // Cursor (from 0). The column may equal cols: the next character wraps.
    int32_t col = 0;
    int32_t row = 0;
    // Scroll region: rows top .. bottom - 1.
    int32_t top = 0;
    int32_t bottom = 25;
    int32_t cols = 80;
    int32_t rows = 25;
    uint8_t attr = ATTR_NORMAL;   // given to every written cell

    int32_t line_mode = 0;        // 25 or 20; 0 before the first set_line_mode
    bool nowrap = false;          // graphics commands: no wrap at the right edge

    // Line geometry (cell size and scale: k.st.w, k.st.h, k.st.s).
    double pitch = 16.0;          // line pitch
    double top_gap = 0.0;         // above the text of a line
    double line_gap = 0.0;        // below it
    int32_t virt_w = 656;         // virtual screen, pixels
    int32_t virt_h = 408;

    TextRun run;
    int32_t repaint_req = 0;      // whole-repaint request counter (scrolls)

    // Caret. caret_visible is the flag CSI v switches (and CSI s / u save); caret_shown and
    // blink belong to the window's caret routines.
    bool caret_shown = false;
    bool caret_enabled = false;
    int32_t caret_visible = 1;
    int32_t blink = 0;

    // IME position memory of set_ime_pos.
    bool ime_pos_set = false;
    int32_t ime_x = 0, ime_y = 0;

    // ESC ? H: the last command's text is kept; nothing reads it.
    std::string label;

    Screen() { ch.fill(0x20); at.fill(ATTR_NORMAL); }
};

struct Kvtw;

// ---- geometry ------------------------------------------------------------------------------
// Pixel top of a row is row_top(const Kvtw&, row) of tzdc.h; the caret's is
// trunc(row * pitch + top gap + 4).

// ---- character output ----------------------------------------------------------------------
// One single-byte character at the cursor with the current attribute; wraps first when the
// column is at or past cols (unless nowrap), repairs cut double-byte halves on either side,
// adds the cell to the pending run, column + 1. A cell outside the arrays is never written:
// with nowrap the column stops at SCR_COLS and further characters are dropped. An exception
// while it writes (the drawing of the run) shows the message "ank_writeで例外発生" and
// drops the character; kanji_write's says "kanji_writeで例外発生".
void ank_write(Kvtw& k, uint8_t byte);
// One double-byte character (two cells); wraps already at cols - 1. Leads 0xED..0xFE show
// as the full-width blank; 0xEB9F..0xEC9E show as 0xF79F..0xF89E.
void kanji_write(Kvtw& k, uint8_t lead, uint8_t trail);
// Draws the pending run, then carries out a pending whole repaint.
void flush_text(Kvtw& k);

// ---- rows ----------------------------------------------------------------------------------
// Move rows first .. bottom - 1 up (down) by count; blank rows come in. A count of 0 or less
// is 1; a count beyond the rows moved blanks them all (one move, whatever the count). A
// first row outside the region moves nothing. Both request a whole repaint.
void scroll_up(Kvtw& k, int32_t first, int32_t count);
void scroll_down(Kvtw& k, int32_t first, int32_t count);
// Blanks the cells of the row from column c0 to c1 - 1 (bounded to the row).
void clear_cells(Screen& s, int32_t row, int32_t c0, int32_t c1);

// ---- erase (CSI J and K) ------------------------------------------------------------------
// The cells are blanked (all 300 of a row where the erase runs to its end) and the window
// is told which cells to wipe (tz_wipe_row, tz_wipe_rows); the cursor stays.
// Erase in screen: 0 from the cursor to the end of the screen, 1 from its start up to the
// cursor (the cursor's cell stays), 2 clear_screen; other values nothing.
void erase_in_screen(Kvtw& k, int32_t n);
// Erase in line: 0 from the cursor to the row's end, 1 from its start through the cursor's
// cell, 2 the whole row; other values nothing.
void erase_in_line(Kvtw& k, int32_t n);

// ---- screen --------------------------------------------------------------------------------
// Blanks all cells, drops the ruled lines; from the second call on clears the window too.
void clear_screen(Kvtw& k);
// Cursor into rows 0..rows-1 and columns 0..cols-1.
void clamp_cursor(Screen& s);
// 20 or 25 lines: geometry, set_csiz, region 0..rows, cursor home, clear_screen. The same
// mode again changes nothing; other values (0) keep the geometry but still home and clear.
void set_line_mode(Kvtw& k, int32_t mode);
// Columns and rows from the virtual screen (bounded to 1..290 and 1..100), region bottom =
// rows, the cursor kept on the screen (row within 0..rows-1, column within 0..cols, cols
// being the wrap position), masks made anew (kept and emptied when their size stays).
void set_csiz(Kvtw& k);

// ---- window size ---------------------------------------------------------------------------
// Largest client size resize_window gives the window, per side (a host-given size beyond it
// would ask the window system for an image of gigabytes).
inline constexpr int32_t CLIENT_SIDE_MAX = 8192;
// Sets the window's client area to width x height (each bounded to 1..CLIENT_SIDE_MAX) with
// the frame sizes kept at creation, without moving it or changing its Z-order (a window
// whose client area is smaller gets a size 20 pixels larger first); reports WM__WINSIZE
// (win_no, virtual width << 16 | virtual height, as before the call) to the frame; then
// set_csiz.
void resize_window(Kvtw& k, int32_t width, int32_t height);

// ---- caret and input method (window side) ---------------------------------------------------
// Shows (on) or hides the caret cell; moves the IME window with it (fepposition kind 2).
void show_caret(Kvtw& k, bool on);
// WM__BLINK: about 500 ms on, 500 ms off while the window is active.
void blink_caret(Kvtw& k);
// Opens (1) or closes (0) the input method unless fep_auto_disf is set.
void ime_switch(Kvtw& k, int mode);
// Places the composition window at the client point (a repeat costs nothing).
void set_ime_pos(Kvtw& k, int32_t x, int32_t y);

// ESC ? H: the text after the H (CR included) is kept in the label store.
void esc_h(Screen& s, std::string_view text);

// Cell access for readers (drawing, tests). Rows 0..109, columns 0..299.
inline uint8_t cell_ch(const Screen& s, int32_t row, int32_t col) { return s.ch[SCR_COLS * row + col]; }
inline uint8_t cell_at(const Screen& s, int32_t row, int32_t col) { return s.at[SCR_COLS * row + col]; }
// The characters of one row from column c0, n bytes (bounded to the row; -1: to its end).
std::string row_text(const Screen& s, int32_t row, int32_t c0 = 0, int32_t n = -1);

}  // namespace kvtw
