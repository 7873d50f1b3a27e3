// Graphics commands of the text window: ESC ? G ... CR, drawn on the graphics planes.
//
// The interpreter collects the sequence up to its CR (at most 200 bytes) and hands the text
// after the G to graph_command. The first letter picks the command (and the second one for
// the G and M families); numbers are decimal (get_suuji: blanks and commas skipped, no
// sign), fields separated by ':'. Where a ':' (or a closing 0) is missing the command ends
// without drawing; the target plane it stored first stays stored.
//
//   I                    graphics mode on (planes made), 0x7F to the frame (20 blanks when
//                        a plane could not be made), window sized to 640 s + 16 by 400 s + 8
//   E                    graphics mode off (25-line text screen, cleared)
//   C n                  clear plane n to the background; C 1 clears the text cells
//   D 0 | D a:0 | D a:b:0  plane shown behind the text, text output over it on or off
//   GM p:x:y:text        text on plane p (graphics colour; reversed after MA 1)
//   GL p:x1:y1:x2:y2:h   line, solid when the low 16 bits of hex h are FFFF, else dotted
//   GF p:x1:y1:x2:y2:k   rectangle (ends included) in fill pattern k (1..15); k <= 0:
//                        background (right and bottom edges excluded)
//   GC p:x1:y1:x2:y2:xc:yc  the shorter arc around (xc, yc) from point 1 to point 2
//   GY p:y1:y2           rows of plane p that the repaint shows
//   MM 1:col:row:text    text into the text cells, no wrap, cursor kept
//   ML 1:r1:r2:0         blank text rows r1..r2
//   MS col:row           cursor (col <= 79, row < rows); the caret flag set
//   MR n                 plane column offset (0..176 cells)
//   MC n                 caret flag := n
//   MA n                 reverse plane text and reverse attribute on (n != 0) or off
//
// Only I works outside graphics mode. Coordinates are base-plane dots (640 x 400, plane 2
// 2048 wide) times the scale s, clamped to the plane; plane 0 is the band under the text.
// The graphics colour is the start-up record's wcolor 3 (Tzdc::gcolor).
#pragma once

#include <cstdint>
#include <string_view>

namespace kvtw {

struct Kvtw;

// One complete graphics command: the text after the G, CR included.
void graph_command(Kvtw& k, std::string_view text);

// The fill pattern k (1..15) as 8 row bytes: bit i of byte r is the pixel at x % 8 == i,
// y % 8 == r. nullptr outside 1..15.
const uint8_t* graph_fill_pattern(int k);

}  // namespace kvtw
