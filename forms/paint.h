// Drawing of the form: the whole repaint scpaint_2 of the drawing window with its element
// painters, the input frame newWinPrint with its frame lines, and the rubber band.
#pragma once

#include <cstdint>
#include <string_view>

#include "plat/gdi/gdi.h"

namespace kvgp2 {

struct Kvgp2;
struct Element;

// The fill patterns of pattern boxes: 17 patterns of 8 rows, bit 7 the leftmost pixel.
extern const uint8_t kFillPatterns[17][8];
// The line style codes' pens.
int pen_style(int32_t code);
// The colour of a colour box by its colour index.
uint32_t colour_box_colour(const Kvgp2& k, uint8_t index);

// The 8 x 8 tiles a box is filled with on a repaint: they start at the box's corner (the
// pattern follows the box, not the screen), and only those that meet the update area are
// drawn, so a repaint costs what the area
// shows, whatever size the box has. Tile corners x = first_x, first_x + 8, ... below end_x
// (likewise y), in the display table's pixels before the scroll position is taken off.
struct TileSpan {
    int64_t first_x = 0, end_x = 0, first_y = 0, end_y = 0;
    int64_t columns() const { return end_x > first_x ? (end_x - first_x + 7) / 8 : 0; }
    int64_t rows() const { return end_y > first_y ? (end_y - first_y + 7) / 8 : 0; }
};
TileSpan box_tiles(const Kvgp2& k, const Element& e, const plat::gdi::RECT& update);

void scpaint_2(Kvgp2& k, plat::gdi::HDC dc, const plat::gdi::RECT& update);
void PaintLines(Kvgp2& k, plat::gdi::HDC dc, int32_t from);
void PaintArcs(Kvgp2& k, plat::gdi::HDC dc, int32_t from);
void PaintPatternBoxes(Kvgp2& k, plat::gdi::HDC dc, const plat::gdi::RECT& update, int32_t from);
void PaintColourBoxes(Kvgp2& k, plat::gdi::HDC dc, const plat::gdi::RECT& update, int32_t from);
void PaintMark(Kvgp2& k, plat::gdi::HDC dc, int32_t index);
void paint_moj(Kvgp2& k, plat::gdi::HDC dc, int32_t from);
// The input frame in state 1 on dc, then the input cursor.
void newWinPrint(Kvgp2& k, plat::gdi::HDC dc);
void DrawFrameLines(Kvgp2& k, plat::gdi::HDC dc, int x1, int y1, int x2, int y2);
// The select list's font: fixed pitch, Shift-JIS, proof quality. The caller deletes it.
plat::gdi::HFONT CreateListFont(std::string_view face, int height, int width);
// The rubber band on schwnd: flags 1 erase the last one, 2 draw this one.
void PaintRect(Kvgp2& k, int x1, int y1, int x2, int y2, int flags);

}  // namespace kvgp2
