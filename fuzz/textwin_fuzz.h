// Shared pieces of the text window's fuzz targets: a trap that any build keeps, a drawing
// sink that draws nothing but holds the interpreter to its run contract, the character
// size set-up the window derives from its font height, and the cursor bounds the rest of
// the window relies on after every step.
#pragma once

#include <cstdint>
#include <string_view>

#include "textwin/kvtw.h"
#include "textwin/screen.h"
#include "fuzz_support.h"

namespace textwin_fuzz {

using namespace kvtw;

// Drawing switched off; every text run handed over is non-empty and at most RUN_MAX bytes.
struct NoDraw : TzSink {
    void draw_run(int, int, std::string_view bytes, uint8_t) override {
        CHECK(!bytes.empty() && bytes.size() <= RUN_MAX);
    }
    void repaint_all() override {}
    void invert_cell(int, int, int) override {}
    void make_masks() override {}
    void clear_area(int, int, int, int) override {}
    void graphics_redraw() override {}
};

// The four character sizes of the window (font height 16, 20, 24 or 32 dots), picked by
// the two low bits of sel.
inline int char_size(unsigned sel) {
    static const int sizes[4] = {16, 20, 24, 32};
    return sizes[sel & 3];
}

// A character cell of cs dots high, half as wide, at scale cs / 16.
inline void set_char_size(Kvtw& k, int cs) {
    k.st.h = cs;
    k.st.w = cs / 2;
    k.st.s = cs / 16.0;
}

// The screen size and cursor stay within the screen.
inline void check_cursor(const Kvtw& k) {
    const Screen& s = k.scr;
    CHECK(s.rows >= 1 && s.rows <= ROWS_MAX);
    CHECK(s.cols >= 1 && s.cols <= COLS_MAX);
    CHECK(s.row >= 0 && s.row < s.rows);
    CHECK(s.col >= 0 && s.col <= SCR_COLS);
}

}  // namespace textwin_fuzz
