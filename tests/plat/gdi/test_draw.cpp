// Lines, shapes, brushes, raster operations, pixels and blits on memory bitmaps.
#include <QImage>

#include <cstdint>
#include <vector>

#include "support/gdi_fixture.h"

using namespace plat::gdi;
using gdi_test::Surface;

namespace {
// Tests for the plat::gdi drawing layer. Each test draws on a fixture Surface and checks the
// resulting pixels through Surface::at or count_not. The expectations assume a new Surface is
// white. Parameterised suites cover line end points, dash patterns and raster-operation truth
// tables. The helpers runs, quadrants, pattern_bitmap and pat_on work out the expected pixels
// independently of the code under test. Tests usually select a stock object back into a DC before
// deleting their own pen, brush or bitmap, because a bitmap that is still selected cannot be
// deleted.
constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = 0, kRed = RGB(255, 0, 0),
                   kBlue = RGB(0, 0, 255), kGreen = RGB(0, 255, 0);

// Runs of equal "painted" state along row y from x0 up to x1 (exclusive).
std::vector<int> runs(const Surface& s, int y, int x0, int x1, COLORREF on) {
    // Returns run lengths along the row, alternating between painted and unpainted. The first run
    // has whatever state the pixel at x0 has. Example: pixels 0..2 painted and 3..5 not, with x0 =
    // 0 and x1 = 6, gives {3, 3}. If x0 >= x1 the result is {0}.
    std::vector<int> out;
    bool cur = s.at(x0, y) == on;
    int len = 0;
    // At x0 the pixel matches cur, so the first iteration only starts counting and never pushes an
    // empty run.
    for (int x = x0; x < x1; ++x) {
        bool v = s.at(x, y) == on;
        if (v != cur) {
            out.push_back(len);
            len = 0;
            cur = v;
        }
        ++len;
    }
    // The last run is never closed inside the loop, so it is pushed here.
    out.push_back(len);
    return out;
}
}  // namespace

// ---- lines --------------------------------------------------------------------------------------
struct LineCase {
    // The line runs from (x0, y0) to (x1, y1) in device pixels on a 40 x 40 surface.
    int x0, y0, x1, y1;
};
// gtest calls this overload to show a LineCase in test names and failure messages.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.x0 << "," << c.y0 << "-" << c.x1 << "," << c.y1;
}
// A parameterised fixture with no state of its own; each LineCase from the Lines instantiation
// runs through it.
class LineEnd : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineEnd, EndPixelIsNotPaintedStartIs) {
    const LineCase c = GetParam();
    // A 40 x 40 surface holds every case's start and end point.
    Surface s(40, 40);
    HPEN pen = create_pen(PS_SOLID, 1, kBlack);
    HPEN old = select_object(s.dc, pen);
    POINT prev{};
    ASSERT_TRUE(move_to_ex(s.dc, c.x0, c.y0, &prev));
    ASSERT_TRUE(line_to(s.dc, c.x1, c.y1));
    // The start pixel is drawn and the end pixel is left out.
    EXPECT_EQ(s.at(c.x0, c.y0), kBlack);
    EXPECT_EQ(s.at(c.x1, c.y1), kWhite);
    // Because the end point is excluded, a one-pixel line paints one pixel per step along its
    // longer axis. For example, 25,3 to 4,17 has |dx| = 21 and |dy| = 14, so 21 pixels.
    int expected = std::max(std::abs(c.x1 - c.x0), std::abs(c.y1 - c.y0));
    EXPECT_EQ(s.count_not(kWhite), expected);
    POINT cp{};
    // After line_to the current position is the end point, so a following line_to would continue
    // from there.
    ASSERT_TRUE(get_current_position_ex(s.dc, &cp));
    EXPECT_EQ(cp.x, c.x1);
    EXPECT_EQ(cp.y, c.y1);
    select_object(s.dc, old);
    delete_object(pen);
}

// The cases cover horizontal, vertical, 45-degree and two steep or shallow diagonals, each drawn
// in both directions.
INSTANTIATE_TEST_SUITE_P(Lines, LineEnd,
                         ::testing::Values(LineCase{2, 5, 30, 5}, LineCase{30, 5, 2, 5},
                                           LineCase{7, 1, 7, 33}, LineCase{7, 33, 7, 1},
                                           LineCase{1, 1, 21, 21}, LineCase{25, 3, 4, 17},
                                           LineCase{3, 30, 12, 2}));

TEST(Lines, ConsecutiveSegmentsPaintEachJointOnce) {
    // With an XOR pen a pixel painted twice would vanish: joints must stay painted.
    Surface s(30, 30);
    // XOR with a white pen turns white pixels black and turns a pixel drawn twice back to white.
    set_rop2(s.dc, R2_XORPEN);
    HPEN pen = create_pen(PS_SOLID, 1, kWhite);
    select_object(s.dc, pen);
    move_to_ex(s.dc, 2, 2, nullptr);
    line_to(s.dc, 20, 2);
    line_to(s.dc, 20, 20);
    line_to(s.dc, 2, 20);
    line_to(s.dc, 2, 2);
    for (int i = 2; i <= 20; ++i) {
        EXPECT_EQ(s.at(i, 2), kBlack) << i;
        EXPECT_EQ(s.at(20, i), kBlack) << i;
        EXPECT_EQ(s.at(i, 20), kBlack) << i;
        EXPECT_EQ(s.at(2, i), kBlack) << i;
    }
    // Each of the four segments is 18 pixels long and leaves out its end point, which the next
    // segment starts on, so 4 * 18 = 72 pixels are painted.
    EXPECT_EQ(s.count_not(kWhite), 4 * 18);
    // The pen is swapped for a stock one before deletion so the DC no longer holds it.
    select_object(s.dc, static_cast<HPEN>(get_stock_object(BLACK_PEN)));
    delete_object(pen);
}

struct DashCase {
    int style;
    // The lengths sum to one repeat of the pattern. The first entry is the painted run at the
    // start of the line.
    std::vector<int> period;  // on, off, on, off ...
};
// gtest prints a dash case by its pen style only.
void PrintTo(const DashCase& c, std::ostream* os) { *os << "style " << c.style; }
// A parameterised fixture with no state, fed the four dash styles by the Pens instantiation.
class Dashes : public ::testing::TestWithParam<DashCase> {};

TEST_P(Dashes, RunsFollowThePattern) {
    const DashCase c = GetParam();
    // One repeat is 24 pixels for the dash, dash-dot and dash-dot-dot cases and 6 for the dot
    // case.
    int period = 0;
    for (int v : c.period) period += v;
    // The line is drawn from 0 to len and its end pixel is excluded, so it covers exactly three
    // repeats.
    const int len = 3 * period;
    for (bool vertical : {false, true}) {
        Surface s(len + 4, len + 4);
        // In transparent mode the gaps stay white, so runs sees only black and white.
        set_bk_mode(s.dc, TRANSPARENT);
        HPEN pen = create_pen(c.style, 1, kBlack);
        select_object(s.dc, pen);
        if (vertical) {
            move_to_ex(s.dc, 1, 0, nullptr);
            line_to(s.dc, 1, len);
        } else {
            move_to_ex(s.dc, 0, 1, nullptr);
            line_to(s.dc, len, 1);
        }
        std::vector<int> got;
        if (vertical) {
            // read the column as a row
            Surface t(len, 1);
            // The vertical line is copied into a one-row surface so runs, which only reads rows,
            // can measure it as well.
            for (int y = 0; y < len; ++y) set_pixel(t.dc, y, 0, s.at(1, y));
            got = runs(t, 0, 0, len, kBlack);
        } else {
            got = runs(s, 1, 0, len, kBlack);
        }
        std::vector<int> want;
        // The expectation is three back-to-back repeats. This only matches if the pattern restarts
        // at the first pixel of the line.
        for (int k = 0; k < 3; ++k) want.insert(want.end(), c.period.begin(), c.period.end());
        EXPECT_EQ(got, want) << "style " << c.style << (vertical ? " vertical" : " horizontal");
        select_object(s.dc, static_cast<HPEN>(get_stock_object(BLACK_PEN)));
        delete_object(pen);
    }
}

INSTANTIATE_TEST_SUITE_P(Pens, Dashes,
                         ::testing::Values(DashCase{PS_DASH, {18, 6}}, DashCase{PS_DOT, {3, 3}},
                                           DashCase{PS_DASHDOT, {9, 6, 3, 6}},
                                           DashCase{PS_DASHDOTDOT, {9, 3, 3, 3, 3, 3}}));

TEST(Lines, OpaqueModeFillsDashGapsWithTheBackgroundColour) {
    Surface s(40, 3);
    // In opaque mode the dash gaps are painted with the background colour instead of being
    // skipped.
    set_bk_mode(s.dc, OPAQUE);
    set_bk_color(s.dc, kRed);
    HPEN pen = create_pen(PS_DOT, 1, kBlue);
    select_object(s.dc, pen);
    move_to_ex(s.dc, 0, 1, nullptr);
    line_to(s.dc, 12, 1);
    // The dot style is 3 on, 3 off. The 12-pixel line shows two full repeats, pen blue, gaps red.
    const COLORREF want[12] = {kBlue, kBlue, kBlue, kRed, kRed, kRed,
                               kBlue, kBlue, kBlue, kRed, kRed, kRed};
    for (int x = 0; x < 12; ++x) EXPECT_EQ(s.at(x, 1), want[x]) << x;
    // x = 12 is the excluded end point and row 0 is never touched, so both stay white.
    EXPECT_EQ(s.at(12, 1), kWhite);
    EXPECT_EQ(s.at(5, 0), kWhite);
    select_object(s.dc, static_cast<HPEN>(get_stock_object(BLACK_PEN)));
    delete_object(pen);
}

TEST(Lines, WidePensAndNullPen) {
    Surface s(40, 20);
    // A dashed pen wider than one pixel draws solid, width 3 across the line.
    HPEN wide = create_pen(PS_DASH, 3, kBlack);
    select_object(s.dc, wide);
    move_to_ex(s.dc, 5, 10, nullptr);
    line_to(s.dc, 35, 10);
    for (int x = 8; x <= 32; ++x) {
        EXPECT_EQ(s.at(x, 9), kBlack) << x;
        EXPECT_EQ(s.at(x, 10), kBlack) << x;
        EXPECT_EQ(s.at(x, 11), kBlack) << x;
        EXPECT_EQ(s.at(x, 8), kWhite) << x;
        EXPECT_EQ(s.at(x, 12), kWhite) << x;
    }
    // A separate surface for the null pen shows that line_to reports success while painting
    // nothing.
    Surface n(20, 20);
    select_object(n.dc, static_cast<HPEN>(get_stock_object(NULL_PEN)));
    move_to_ex(n.dc, 0, 0, nullptr);
    EXPECT_TRUE(line_to(n.dc, 19, 19));
    EXPECT_EQ(n.count_not(kWhite), 0);
    // Only s gets a stock pen back. n still holds the stock null pen, which needs no deletion.
    select_object(s.dc, static_cast<HPEN>(get_stock_object(BLACK_PEN)));
    delete_object(wide);
}

// ---- rectangles, ellipses, polygons -----------------------------------------------------------
TEST(Shapes, RectangleExcludesRightAndBottom) {
    Surface s(30, 30);
    HBRUSH br = create_solid_brush(kRed);
    select_object(s.dc, br);  // the black stock pen outlines
    // The black outline is drawn inside the box on columns 5..14 and rows 6..15. Right and bottom
    // are exclusive.
    ASSERT_TRUE(rectangle(s.dc, 5, 6, 15, 16));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            // in is the 10 x 10 block that is covered, and edge is its one-pixel border, where the
            // pen draws.
            bool in = x >= 5 && x <= 14 && y >= 6 && y <= 15;
            bool edge = in && (x == 5 || x == 14 || y == 6 || y == 15);
            COLORREF want = !in ? kWhite : edge ? kBlack : kRed;
            ASSERT_EQ(s.at(x, y), want) << x << "," << y;
        }
    // With the null pen the brush covers left..right-2, top..bottom-2.
    Surface n(30, 30);
    select_object(n.dc, br);
    select_object(n.dc, static_cast<HPEN>(get_stock_object(NULL_PEN)));
    // Without an outline the brush fills columns 5..13 and rows 6..14, one pixel less on each far
    // side.
    rectangle(n.dc, 5, 6, 15, 16);
    // A 9 x 9 fill is 81 pixels.
    EXPECT_EQ(n.count_not(kWhite), 9 * 9);
    EXPECT_EQ(n.at(5, 6), kRed);
    EXPECT_EQ(n.at(13, 14), kRed);
    EXPECT_EQ(n.at(14, 14), kWhite);
    // The white stock brush goes back into both DCs before the red brush is deleted.
    select_object(s.dc, static_cast<HBRUSH>(get_stock_object(WHITE_BRUSH)));
    select_object(n.dc, static_cast<HBRUSH>(get_stock_object(WHITE_BRUSH)));
    delete_object(br);
}

TEST(Shapes, EllipseStaysInItsBoxAndIsSymmetric) {
    Surface s(40, 30);
    HBRUSH br = create_solid_brush(kRed);
    select_object(s.dc, br);
    // As with rectangle, the right and bottom coordinates are exclusive.
    ASSERT_TRUE(ellipse(s.dc, 4, 3, 35, 24));  // pixels 4..34 x 3..23
    // The sentinels 99 and -1 lie outside any coordinate, so the first painted pixel sets all four
    // bounds.
    int minx = 99, maxx = -1, miny = 99, maxy = -1;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            if (s.at(x, y) != kWhite) {
                minx = std::min(minx, x);
                maxx = std::max(maxx, x);
                miny = std::min(miny, y);
                maxy = std::max(maxy, y);
                // mirror images across both axes of the box
                EXPECT_EQ(s.at(38 - x, y), s.at(x, y)) << x << "," << y;
                EXPECT_EQ(s.at(x, 26 - y), s.at(x, y)) << x << "," << y;
            }
    EXPECT_EQ(minx, 4);
    EXPECT_EQ(maxx, 34);
    EXPECT_EQ(miny, 3);
    EXPECT_EQ(maxy, 23);
    // (19, 13) is the middle of the pixel box: (4 + 34) / 2 and (3 + 23) / 2.
    EXPECT_EQ(s.at(19, 13), kRed);  // filled centre
    EXPECT_EQ(s.at(4, 13), kBlack);  // outline at the left extreme
    EXPECT_EQ(s.at(4, 3), kWhite);   // the box corner is outside
    select_object(s.dc, static_cast<HBRUSH>(get_stock_object(WHITE_BRUSH)));
    delete_object(br);
}

TEST(Shapes, PolygonFillsInsideAndOutlinesWithThePen) {
    Surface s(30, 30);
    HBRUSH br = create_solid_brush(kGreen);
    select_object(s.dc, br);
    // This is a right triangle. Its long side runs from (26, 2) to (2, 26), along the line x + y =
    // 28.
    POINT tri[3] = {{2, 2}, {26, 2}, {2, 26}};
    ASSERT_TRUE(polygon(s.dc, tri, 3));
    EXPECT_EQ(s.at(2, 2), kBlack);
    EXPECT_EQ(s.at(26, 2), kBlack);  // closed outline reaches every vertex
    EXPECT_EQ(s.at(2, 26), kBlack);
    // 8 + 8 = 16 < 28, so (8, 8) lies inside and gets the brush.
    EXPECT_EQ(s.at(8, 8), kGreen);
    // 20 + 20 = 40 > 28, so (20, 20) lies outside and stays white.
    EXPECT_EQ(s.at(20, 20), kWhite);
    select_object(s.dc, static_cast<HBRUSH>(get_stock_object(WHITE_BRUSH)));
    delete_object(br);
}

// ---- arcs -----------------------------------------------------------------------------------
namespace {
// Painted pixels of a 41 x 41 circle per quadrant: [upper-right, upper-left, lower-left,
// lower-right], counted away from the axes.
std::array<int, 4> quadrants(const Surface& s) {
    // The quadrants are counted counter-clockwise from the upper-right. Since y grows downward, dy
    // < 0 means above the centre.
    std::array<int, 4> q{};
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) {
            if (s.at(x, y) == kWhite) continue;
            // The centre of a 41 x 41 box is pixel (20, 20).
            int dx = x - 20, dy = y - 20;
            // Pixels within two of either axis are skipped so that arc end points near the axes do
            // not land in a neighbouring quadrant.
            if (std::abs(dx) < 3 || std::abs(dy) < 3) continue;
            // The final else takes only dx > 0 and dy > 0, because pixels near the axes were
            // already skipped.
            if (dx > 0 && dy < 0) ++q[0];
            else if (dx < 0 && dy < 0) ++q[1];
            else if (dx < 0 && dy > 0) ++q[2];
            else ++q[3];
        }
    return q;
}
}  // namespace

TEST(Arcs, DrawnCounterClockwiseFromStartToEnd) {
    {  // from the right (3 o'clock) to the top (12 o'clock): the upper-right quarter only
        Surface s(41, 41);
        // The start radial points at (40, 20), to the right of the centre, and the end radial at
        // (20, 0), above it.
        ASSERT_TRUE(arc(s.dc, 0, 0, 41, 41, 40, 20, 20, 0));
        auto q = quadrants(s);
        // The check is "more than 10" rather than an exact pixel count, so it does not depend on
        // the exact rasterisation.
        EXPECT_GT(q[0], 10);
        EXPECT_EQ(q[1], 0);
        EXPECT_EQ(q[2], 0);
        EXPECT_EQ(q[3], 0);
        EXPECT_EQ(s.at(20, 0), kBlack);  // the top and the right point lie on it
        EXPECT_EQ(s.at(40, 20), kBlack);
    }
    {  // from the top round to the right: three quarters, the upper-right one left out
        Surface s(41, 41);
        // Swapping start and end makes the counter-clockwise sweep go the long way round.
        arc(s.dc, 0, 0, 41, 41, 20, 0, 40, 20);
        auto q = quadrants(s);
        EXPECT_EQ(q[0], 0);
        EXPECT_GT(q[1], 10);
        EXPECT_GT(q[2], 10);
        EXPECT_GT(q[3], 10);
    }
    {  // the same radial twice: the whole circle, radial points far outside the box
        Surface s(41, 41);
        // Both radial points lie on y = 20 to the right of the centre, so they share a direction
        // even though they lie outside the box.
        arc(s.dc, 0, 0, 41, 41, 100, 20, 300, 20);
        auto q = quadrants(s);
        for (int v : q) EXPECT_GT(v, 10);
        // An arc is only outlined, so the centre keeps the initial white.
        EXPECT_EQ(s.at(20, 20), kWhite);  // an arc fills nothing
    }
}

// ---- brushes ------------------------------------------------------------------------------
namespace {
// An asymmetric 8 x 8 pattern: row r has bit (7 - r) and bit 0 set, and row 0 is full.
const uint8_t kPat[8] = {0xFF, 0x41, 0x21, 0x11, 0x09, 0x05, 0x03, 0x01};
// 1-bit bitmap rows are padded to 2 bytes; a set bit is white.
HBITMAP pattern_bitmap() {
    // There are 8 rows of 2 bytes each: one byte for the 8 pixels and one padding byte.
    uint8_t bits[16];
    for (int r = 0; r < 8; ++r) {
        // Inverting makes each set pattern bit a cleared bit, which is a black pixel.
        bits[2 * r] = uint8_t(~kPat[r]);  // pattern bits black
        bits[2 * r + 1] = 0;
    }
    return create_bitmap(8, 8, 1, 1, bits);
}
// Wraps negative coordinates into 0..7. For example, x = -3 gives ((-3 % 8) + 8) % 8 = 5. The
// column bit is read from the most significant bit down, and true means a black pattern pixel.
bool pat_on(int x, int y) { return kPat[((y % 8) + 8) % 8] & (0x80 >> (((x % 8) + 8) % 8)); }
}  // namespace

TEST(Brushes, PatternFollowsDeviceCoordinatesAndBrushOrigin) {
    Surface s(48, 48);
    HBITMAP pb = pattern_bitmap();
    HBRUSH br = create_pattern_brush(pb);
    ASSERT_NE(br, nullptr);
    set_text_color(s.dc, kBlue);  // black pattern pixels
    set_bk_color(s.dc, kRed);     // white pattern pixels
    // b starts at (19, 5), not on a multiple of 8. The check below uses absolute x and y, so the
    // pattern phase must follow device coordinates, not the rectangle's corner.
    RECT a{0, 0, 16, 16}, b{19, 5, 40, 29};
    // The brush is passed directly and is never selected into the DC.
    ASSERT_EQ(fill_rect(s.dc, &a, br), 1);
    ASSERT_EQ(fill_rect(s.dc, &b, br), 1);
    for (const RECT& r : {a, b})
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                ASSERT_EQ(s.at(x, y), pat_on(x, y) ? kBlue : kRed) << x << "," << y;
    // The right edge of a is excluded.
    EXPECT_EQ(s.at(16, 0), kWhite);
    // Moving the brush origin moves the phase.
    set_brush_org_ex(s.dc, 3, 2, nullptr);
    // After the origin moves to (3, 2), pixel (x, y) takes pattern cell (x - 3, y - 2).
    RECT c{0, 32, 24, 48};
    fill_rect(s.dc, &c, br);
    for (int y = c.top; y < c.bottom; ++y)
        for (int x = c.left; x < c.right; ++x)
            ASSERT_EQ(s.at(x, y), pat_on(x - 3, y - 2) ? kBlue : kRed) << x << "," << y;
    delete_object(br);
    delete_object(pb);
}

TEST(Brushes, HatchGapsFollowTheBackgroundMode) {
    Surface s(32, 16);
    // The hatch lines are blue. The gaps depend on the background mode set for each rectangle.
    HBRUSH br = create_hatch_brush(HS_HORIZONTAL, kBlue);
    select_object(s.dc, br);
    select_object(s.dc, static_cast<HPEN>(get_stock_object(NULL_PEN)));
    set_bk_color(s.dc, kRed);
    set_bk_mode(s.dc, TRANSPARENT);
    // With the null pen the rectangle fills up to right - 2 and bottom - 2, so this covers columns
    // and rows 0..15.
    rectangle(s.dc, 0, 0, 17, 17);  // fills 0..15
    // The second rectangle covers columns 16..31 and is filled in opaque mode, so its gaps take
    // the red background.
    set_bk_mode(s.dc, OPAQUE);
    rectangle(s.dc, 16, 0, 33, 17);
    for (int y = 0; y < 16; ++y) {
        // The expectation puts the horizontal hatch line on rows where y % 8 is 6, repeating every
        // 8 rows.
        bool line = y % 8 == 6;
        EXPECT_EQ(s.at(3, y), line ? kBlue : kWhite) << y;
        EXPECT_EQ(s.at(20, y), line ? kBlue : kRed) << y;
    }
    select_object(s.dc, static_cast<HBRUSH>(get_stock_object(WHITE_BRUSH)));
    delete_object(br);
}

// ---- raster operations ------------------------------------------------------------------------
struct RopCase {
    // Used as the test-name suffix and in failure messages.
    const char* name;
    // The raster-operation code passed to bit_blt.
    DWORD rop;
    // The expected result from pattern, source and destination colours. Its result is masked to 24
    // bits by the callers because ~ also sets the top byte.
    uint32_t (*f)(uint32_t p, uint32_t s, uint32_t d);
};
// gtest prints a raster-operation case by its name.
void PrintTo(const RopCase& c, std::ostream* os) { *os << c.name; }
// A parameterised fixture with no state. Both the colour and the monochrome tests below run every
// case of the Blits instantiation.
class Rops : public ::testing::TestWithParam<RopCase> {};

TEST_P(Rops, ColourPixelsFollowTheTruthTable) {
    const RopCase c = GetParam();
    // Every combination of source and destination bit in each channel.
    const COLORREF S = RGB(0xF0, 0xCC, 0x0F), D = RGB(0xAA, 0x55, 0x3C), P = RGB(0x96, 0x69, 0xE1);
    // Each surface is 4 x 4. Only its inner 2 x 2 block is blitted, so the corners show whether
    // anything leaked.
    Surface src(4, 4), dst(4, 4);
    src.fill(S);
    dst.fill(D);
    // The brush is selected into the destination DC, which is where pattern-using operations take
    // P from.
    HBRUSH br = create_solid_brush(P);
    select_object(dst.dc, br);
    // Copies the 2 x 2 source block at (0, 0) to destination pixels (1, 1)..(2, 2).
    ASSERT_TRUE(bit_blt(dst.dc, 1, 1, 2, 2, src.dc, 0, 0, c.rop));
    EXPECT_EQ(dst.at(1, 1), c.f(P, S, D) & 0xFFFFFF) << c.name;
    EXPECT_EQ(dst.at(2, 2), c.f(P, S, D) & 0xFFFFFF) << c.name;
    // Pixels outside the blitted block keep the destination colour D.
    EXPECT_EQ(dst.at(0, 0), D);
    EXPECT_EQ(dst.at(3, 3), D);
    select_object(dst.dc, static_cast<HBRUSH>(get_stock_object(WHITE_BRUSH)));
    delete_object(br);
}

TEST_P(Rops, MonochromeTruthTable) {
    const RopCase c = GetParam();
    // Source columns 0 1 0 1, destination rows 0 0 1 1 (as black 0 / white 1).
    Surface src(4, 1, true), dst(4, 1, true);
    // Across the four pixels, the source and destination bits together give every pair: (0, 0),
    // (1, 0), (0, 1) and (1, 1).
    const bool sb[4] = {false, true, false, true}, db[4] = {false, false, true, true};
    for (int i = 0; i < 4; ++i) {
        set_pixel(src.dc, i, 0, sb[i] ? kWhite : kBlack);
        set_pixel(dst.dc, i, 0, db[i] ? kWhite : kBlack);
    }
    // The black brush makes the pattern 0 in the expected value.
    select_object(dst.dc, static_cast<HBRUSH>(get_stock_object(BLACK_BRUSH)));
    ASSERT_TRUE(bit_blt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, c.rop));
    for (int i = 0; i < 4; ++i) {
        // Black and white map to all-zero and all-one 24-bit values. For SRCERASE, s & ~d is white
        // only at pixel 1, where S = 1 and D = 0.
        uint32_t want = c.f(0, sb[i] ? 0xFFFFFF : 0, db[i] ? 0xFFFFFF : 0) & 0xFFFFFF;
        EXPECT_EQ(dst.at(i, 0), want) << c.name << " S=" << sb[i] << " D=" << db[i];
    }
}

// The name generator makes each instance's test name the operation's name.
INSTANTIATE_TEST_SUITE_P(
    Blits, Rops,
    ::testing::Values(
        RopCase{"SRCCOPY", SRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return s; }},
        RopCase{"SRCAND", SRCAND, [](uint32_t, uint32_t s, uint32_t d) { return s & d; }},
        RopCase{"SRCPAINT", SRCPAINT, [](uint32_t, uint32_t s, uint32_t d) { return s | d; }},
        RopCase{"SRCINVERT", SRCINVERT, [](uint32_t, uint32_t s, uint32_t d) { return s ^ d; }},
        RopCase{"DSTINVERT", DSTINVERT, [](uint32_t, uint32_t, uint32_t d) { return ~d; }},
        RopCase{"NOTSRCCOPY", NOTSRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return ~s; }},
        RopCase{"SRCERASE", SRCERASE, [](uint32_t, uint32_t s, uint32_t d) { return s & ~d; }},
        RopCase{"PATCOPY", PATCOPY, [](uint32_t p, uint32_t, uint32_t) { return p; }},
        RopCase{"PATINVERT", PATINVERT, [](uint32_t p, uint32_t, uint32_t d) { return p ^ d; }},
        RopCase{"MERGECOPY", MERGECOPY, [](uint32_t p, uint32_t s, uint32_t) { return p & s; }},
        RopCase{"BLACKNESS", BLACKNESS, [](uint32_t, uint32_t, uint32_t) { return 0u; }},
        RopCase{"WHITENESS", WHITENESS, [](uint32_t, uint32_t, uint32_t) { return ~0u; }}),
    [](const ::testing::TestParamInfo<RopCase>& i) { return std::string(i.param.name); });

TEST(Rops, XorPenDrawnTwiceRestoresEveryPixel) {
    Surface s(64, 64);
    // The channel values stay at 252 or below for x and y under 64, so the background is a
    // gradient with no byte overflow.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) set_pixel(s.dc, x, y, RGB(x * 4, y * 4, (x ^ y) * 4));
    std::vector<COLORREF> before;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) before.push_back(s.at(x, y));
    // XOR drawing is its own inverse: running the same draw sequence again XORs every pixel by the
    // same amount, however the shapes overlap.
    set_rop2(s.dc, R2_XORPEN);
    // A 2-pixel yellow pen.
    HPEN pen = create_pen(PS_SOLID, 2, RGB(0xFF, 0xFF, 0x00));
    select_object(s.dc, pen);
    // The null brush keeps the rectangle and ellipse interiors untouched, so only outlines change.
    select_object(s.dc, static_cast<HBRUSH>(get_stock_object(NULL_BRUSH)));
    POINT zig[4] = {{3, 60}, {30, 5}, {40, 58}, {61, 2}};
    auto draw = [&] {
        rectangle(s.dc, 5, 5, 50, 40);
        ellipse(s.dc, 10, 12, 60, 62);
        polyline(s.dc, zig, 4);
        move_to_ex(s.dc, 0, 33, nullptr);
        line_to(s.dc, 63, 20);
        arc(s.dc, 0, 0, 64, 64, 63, 32, 0, 32);
    };
    draw();
    int changed = 0;
    for (int y = 0, i = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x, ++i) changed += s.at(x, y) != before[size_t(i)];
    // At least 300 changed pixels shows the first pass really drew, so the restore check below is
    // not passing trivially.
    EXPECT_GT(changed, 300);
    draw();
    for (int y = 0, i = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x, ++i) ASSERT_EQ(s.at(x, y), before[size_t(i)]) << x << "," << y;
    select_object(s.dc, static_cast<HPEN>(get_stock_object(BLACK_PEN)));
    delete_object(pen);
}

TEST(Rops, NotAndNotXorPens) {
    Surface s(10, 3);
    set_pixel(s.dc, 2, 1, RGB(0x12, 0x34, 0x56));
    // R2_NOT ignores the pen colour and inverts each destination pixel. For example, 0x12 becomes
    // 0xED.
    set_rop2(s.dc, R2_NOT);
    move_to_ex(s.dc, 0, 1, nullptr);
    line_to(s.dc, 5, 1);
    // The line covers x = 0..4, so x = 5 keeps its white.
    EXPECT_EQ(s.at(0, 1), kBlack);  // white inverted
    EXPECT_EQ(s.at(2, 1), RGB(0xED, 0xCB, 0xA9));
    EXPECT_EQ(s.at(5, 1), kWhite);
    // Over white, pen ^ white is ~pen, so ~(pen ^ white) is the pen colour itself.
    set_rop2(s.dc, R2_NOTXORPEN);
    HPEN pen = create_pen(PS_SOLID, 1, RGB(0x0F, 0xF0, 0x00));
    select_object(s.dc, pen);
    move_to_ex(s.dc, 0, 0, nullptr);
    line_to(s.dc, 1, 0);
    EXPECT_EQ(s.at(0, 0), RGB(0x0F, 0xF0, 0x00));  // ~(pen ^ white)
    select_object(s.dc, static_cast<HPEN>(get_stock_object(BLACK_PEN)));
    delete_object(pen);
}

TEST(Rops, InvertRectAndPatBlt) {
    Surface s(10, 10);
    RECT r{2, 3, 6, 8};
    // Inverts columns 2..5 and rows 3..7.
    ASSERT_TRUE(invert_rect(s.dc, &r));
    // The inverted block is 4 x 5 = 20 pixels, all turned from white to black.
    EXPECT_EQ(s.count_not(kWhite), 4 * 5);
    EXPECT_EQ(s.at(2, 3), kBlack);
    EXPECT_EQ(s.at(6, 3), kWhite);
    HBRUSH br = create_solid_brush(kGreen);
    select_object(s.dc, br);
    ASSERT_TRUE(pat_blt(s.dc, 9, 9, -3, -2, PATCOPY));  // negative sizes extend up and left
    // The filled block is columns 6..8 and rows 7..8. The corner (9, 9) given as origin is
    // excluded.
    EXPECT_EQ(s.at(6, 7), kGreen);
    EXPECT_EQ(s.at(8, 8), kGreen);
    EXPECT_EQ(s.at(9, 9), kWhite);
    // A source-using operation with no source DC fails.
    EXPECT_FALSE(pat_blt(s.dc, 0, 0, 2, 2, SRCCOPY));  // needs a source
    select_object(s.dc, static_cast<HBRUSH>(get_stock_object(WHITE_BRUSH)));
    delete_object(br);
}

// Operations of pattern and destination, with a pattern brush (brush origin moved) and a
// solid one, on part of a surface and on all of it: every pixel is the operation's truth
// table applied bit by bit to the brush pixel and the pixel that was there, the pixels
// outside the rectangle stay as they were.
TEST(Rops, PatternAndDestinationOperationsFollowTheTruthTable) {
    // The truth table of op over (pattern, source 0, destination), bit by bit.
    auto expect = [](uint8_t op, COLORREF p, COLORREF d) {
        // The operation byte is indexed by (pattern << 2) | (source << 1) | destination, with the
        // source bit always 0. For example, 0xA0 has bit 5 set, so p = 1 and d = 1 give 1, while p
        // = 1 and d = 0 (index 4) give 0.
        COLORREF r = 0;
        for (int bit = 0; bit < 24; ++bit) {
            const unsigned pb = (p >> bit) & 1, db = (d >> bit) & 1;
            if ((op >> ((pb << 2) | db)) & 1) r |= COLORREF(1) << bit;
        }
        return r;
    };
    // The uint8_t casts wrap each channel into 0..255, so every pixel has a different, easily
    // computed background.
    auto ground = [](int x, int y) { return RGB(uint8_t(x * 37 + y), uint8_t(y * 53), uint8_t(x ^ (y * 7))); };
    const uint8_t ops[] = {0xA0, 0xFA, 0x5A, 0x55, 0x0F, 0xF0, 0x00, 0xFF, 0x50, 0xAF};
    // The pattern brush uses the same 8 x 8 bitmap as the brush-origin test, so pat_on predicts
    // its pixels.
    HBITMAP pb = pattern_bitmap();
    HBRUSH pattern = create_pattern_brush(pb);
    HBRUSH solid = create_solid_brush(RGB(0x3C, 0xA5, 0x96));
    ASSERT_NE(pattern, nullptr);
    for (bool use_pattern : {true, false}) {
        // Both a partial rectangle and the whole surface are tested, so fills up to the surface
        // edge are covered as well as bounded ones.
        for (bool whole : {false, true}) {
            for (uint8_t op : ops) {
                SCOPED_TRACE(testing::Message() << "op " << int(op) << (use_pattern ? " pattern" : " solid")
                                                << (whole ? " whole" : " part"));
                // The odd 37 x 21 size keeps rows from lining up with the 8-pixel pattern.
                Surface s(37, 21);
                for (int y = 0; y < s.h; ++y)
                    for (int x = 0; x < s.w; ++x) set_pixel(s.dc, x, y, ground(x, y));
                // With a monochrome pattern brush, black pattern pixels take the text colour and
                // white ones the background colour.
                set_text_color(s.dc, kBlue);  // black pattern pixels
                set_bk_color(s.dc, kRed);     // white pattern pixels
                // The brush origin at (3, 5) shifts the pattern phase. This is why the check below
                // reads pat_on(x - 3, y - 5).
                set_brush_org_ex(s.dc, 3, 5, nullptr);
                HBRUSH old = select_object(s.dc, use_pattern ? pattern : solid);
                const RECT r = whole ? RECT{0, 0, s.w, s.h} : RECT{5, 2, 31, 17};
                // Shifting op into bits 16..23 forms the raster-operation value that pat_blt
                // takes.
                ASSERT_TRUE(pat_blt(s.dc, r.left, r.top, r.right - r.left, r.bottom - r.top, DWORD(op) << 16));
                // The previous brush is restored so the DC no longer holds pattern or solid when
                // they are deleted at the end.
                select_object(s.dc, old);
                for (int y = 0; y < s.h; ++y) {
                    for (int x = 0; x < s.w; ++x) {
                        const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                        const COLORREF brush = use_pattern ? (pat_on(x - 3, y - 5) ? kBlue : kRed) : RGB(0x3C, 0xA5, 0x96);
                        ASSERT_EQ(s.at(x, y), in ? expect(op, brush, ground(x, y)) : ground(x, y)) << x << "," << y;
                    }
                }
            }
        }
    }
    delete_object(solid);
    delete_object(pattern);
    delete_object(pb);
}

// ---- pixels, monochrome bitmaps and blits -----------------------------------------------------
TEST(Pixels, OutsideTheSurfaceIsInvalid) {
    Surface s(5, 5);
    // A 5 x 5 surface has valid coordinates 0..4, so x = 5 and x = -1 are both out of range.
    EXPECT_EQ(get_pixel(s.dc, 5, 0), CLR_INVALID);
    EXPECT_EQ(get_pixel(s.dc, -1, 2), CLR_INVALID);
    EXPECT_EQ(set_pixel(s.dc, 0, 5, kRed), CLR_INVALID);
    // On success set_pixel returns the colour it stored.
    EXPECT_EQ(set_pixel(s.dc, 4, 4, kRed), kRed);
    EXPECT_EQ(get_pixel(s.dc, 4, 4), kRed);
    // A null DC also gives CLR_INVALID.
    EXPECT_EQ(get_pixel(nullptr, 0, 0), CLR_INVALID);
}

TEST(Monochrome, GetPixelGivesBlackOrWhite) {
    // Rows of 12 pixels take 2 bytes; bits set = white.
    const uint8_t bits[4] = {0xA5, 0xF0, 0x0F, 0x30};
    HBITMAP bm = create_bitmap(12, 2, 1, 1, bits);
    BITMAP info;
    // get_object fills a BITMAP and returns its size on success.
    ASSERT_EQ(get_object(bm, &info), int(sizeof(BITMAP)));
    EXPECT_EQ(info.bmBitsPixel, 1);
    EXPECT_EQ(info.bmWidthBytes, 2);
    // A compatible DC made with no reference DC accepts the 1-bit bitmap.
    HDC dc = create_compatible_dc(nullptr);
    HBITMAP old = select_object(dc, bm);
    ASSERT_NE(old, nullptr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 12; ++x) {
            // Bits are read from the most significant bit, two bytes per row. For example, x = 9
            // in row 0 is bit 0x40 of bits[1].
            bool white = bits[2 * y + x / 8] & (0x80 >> (x % 8));
            EXPECT_EQ(get_pixel(dc, x, y), white ? kWhite : kBlack) << x << "," << y;
        }
    // Colours drawn onto a 1-bit bitmap become the nearer of black and white.
    EXPECT_EQ(set_pixel(dc, 0, 0, RGB(200, 180, 190)), kWhite);
    // (100, 120, 90) is nearer black. set_pixel returns the colour actually stored, not the one
    // asked for.
    EXPECT_EQ(set_pixel(dc, 1, 0, RGB(100, 120, 90)), kBlack);
    // The DC's reported depth follows the bitmap currently selected into it.
    EXPECT_EQ(get_device_caps(dc, BITSPIXEL), 1);
    // A bitmap compatible with this DC is 1-bit as well.
    HBITMAP comp = create_compatible_bitmap(dc, 4, 4);
    ASSERT_EQ(get_object(comp, &info), int(sizeof(BITMAP)));
    EXPECT_EQ(info.bmBitsPixel, 1);
    // A bitmap still selected into a DC cannot be deleted.
    EXPECT_FALSE(delete_object(bm));  // still selected
    // Restoring the DC's original bitmap releases bm so it can be deleted.
    select_object(dc, old);
    EXPECT_TRUE(delete_object(bm));
    EXPECT_TRUE(delete_object(comp));
    delete_dc(dc);
}

TEST(Monochrome, BlitsConvertWithTextAndBackgroundColours) {
    // The monochrome surface starts all white. Pixels 1 and 3 are set to black.
    Surface mono(4, 1, true);
    set_pixel(mono.dc, 1, 0, kBlack);
    set_pixel(mono.dc, 3, 0, kBlack);
    Surface col(4, 1);
    set_text_color(col.dc, kBlue);
    set_bk_color(col.dc, kRed);
    // Going from 1-bit to colour, black pixels take the destination's text colour (blue) and white
    // pixels its background colour (red).
    ASSERT_TRUE(bit_blt(col.dc, 0, 0, 4, 1, mono.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(col.at(0, 0), kRed);
    EXPECT_EQ(col.at(1, 0), kBlue);
    EXPECT_EQ(col.at(2, 0), kRed);
    EXPECT_EQ(col.at(3, 0), kBlue);
    // Colour to 1-bit: the source background colour becomes white, the rest black.
    Surface c2(3, 1), m2(3, 1, true);
    set_pixel(c2.dc, 0, 0, kGreen);
    set_pixel(c2.dc, 1, 0, kRed);
    set_pixel(c2.dc, 2, 0, kWhite);
    // The background colour is set on the source DC. It decides which source pixels become white.
    set_bk_color(c2.dc, kGreen);
    ASSERT_TRUE(bit_blt(m2.dc, 0, 0, 3, 1, c2.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(m2.at(0, 0), kWhite);
    EXPECT_EQ(m2.at(1, 0), kBlack);
    EXPECT_EQ(m2.at(2, 0), kBlack);
}

TEST(Blits, StretchIsNearestNeighbourAndMirrors) {
    Surface src(2, 2);
    const COLORREF q[2][2] = {{kRed, kGreen}, {kBlue, kBlack}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) set_pixel(src.dc, x, y, q[y][x]);
    Surface dst(8, 8);
    // set_stretch_blt_mode returns the mode that was set before.
    EXPECT_EQ(set_stretch_blt_mode(dst.dc, COLORONCOLOR), BLACKONWHITE);
    ASSERT_TRUE(stretch_blt(dst.dc, 0, 0, 6, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
    // A 2 x 2 source stretched to 6 x 4 is 3 times wider and 2 times taller, so destination (x, y)
    // takes source (x / 3, y / 2).
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(dst.at(x, y), q[y / 2][x / 3]) << x << "," << y;
    // Column 6 and row 4 lie outside the 6 x 4 target and stay white.
    EXPECT_EQ(dst.at(6, 0), kWhite);
    EXPECT_EQ(dst.at(0, 4), kWhite);
    // Negative destination width mirrors left to right.
    Surface m(4, 2);
    // The target spans x = 3 down to 0. Columns 0..1 take source column 1 (green) and columns 2..3
    // take source column 0.
    ASSERT_TRUE(stretch_blt(m.dc, 3, 0, -4, 2, src.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(m.at(0, 0), kGreen);
    EXPECT_EQ(m.at(1, 0), kGreen);
    EXPECT_EQ(m.at(2, 0), kRed);
    EXPECT_EQ(m.at(3, 1), kBlue);
    // Shrinking takes every other source pixel.
    Surface wide(6, 1), one(3, 1);
    // The shrink picks pixels 0, 2 and 4. The white pixels in between show that no neighbouring
    // pixel is used.
    const COLORREF row[6] = {kRed, kWhite, kGreen, kWhite, kBlue, kWhite};
    for (int x = 0; x < 6; ++x) set_pixel(wide.dc, x, 0, row[x]);
    // Each destination pixel takes source pixel 2 * x.
    stretch_blt(one.dc, 0, 0, 3, 1, wide.dc, 0, 0, 6, 1, SRCCOPY);
    EXPECT_EQ(one.at(0, 0), kRed);
    EXPECT_EQ(one.at(1, 0), kGreen);
    EXPECT_EQ(one.at(2, 0), kBlue);
}

TEST(Blits, OverlappingCopyWithinOneBitmap) {
    Surface s(8, 1);
    // Pixels 0..3 get red values 0, 50, 100 and 150.
    for (int x = 0; x < 4; ++x) set_pixel(s.dc, x, 0, RGB(x * 50, 0, 0));
    // The target 2..5 overlaps the source 0..3. Source pixels 2 and 3 must be read before they are
    // overwritten.
    ASSERT_TRUE(bit_blt(s.dc, 2, 0, 4, 1, s.dc, 0, 0, SRCCOPY));
    for (int x = 0; x < 4; ++x) EXPECT_EQ(s.at(x + 2, 0), RGB(x * 50, 0, 0)) << x;
}

// ---- objects ----------------------------------------------------------------------------------
TEST(Objects, SelectionAndDeletion) {
    // Two memory DCs are made with no reference DC.
    HDC a = create_compatible_dc(nullptr), b = create_compatible_dc(nullptr);
    // A compatible bitmap with no reference DC. The test below shows it can be selected into a
    // memory DC.
    HBITMAP bm = create_compatible_bitmap(nullptr, 4, 4);
    ASSERT_NE(select_object(a, bm), nullptr);
    // Selecting a bitmap already held by another DC fails and returns null.
    EXPECT_EQ(select_object(b, bm), nullptr);  // one DC at a time
    HPEN p1 = create_pen(PS_SOLID, 1, kRed);
    // The first pen selected into a new DC replaces the stock black pen, which is returned.
    HPEN first = select_object(a, p1);
    EXPECT_EQ(first, get_stock_object(BLACK_PEN));
    // A pen deleted while selected keeps drawing until it is replaced.
    EXPECT_TRUE(delete_object(p1));
    // p1 was deleted on the line above. It still draws red because it stays selected in a.
    move_to_ex(a, 0, 1, nullptr);
    line_to(a, 3, 1);
    EXPECT_EQ(get_pixel(a, 0, 1), kRed);
    // A pen deleted while selected cannot be selected into another DC.
    EXPECT_EQ(select_object(b, p1), nullptr);  // no longer selectable
    // Selecting another pen into a returns the handle of the deleted pen, and only then is it
    // freed.
    EXPECT_EQ(select_object(a, first), static_cast<HGDIOBJ>(p1));
    EXPECT_FALSE(delete_object(p1));  // gone now
    // Deleting a stock object reports success but leaves it usable, as the next selection shows.
    EXPECT_TRUE(delete_object(get_stock_object(WHITE_BRUSH)));  // stock: kept
    EXPECT_NE(select_object(b, static_cast<HBRUSH>(get_stock_object(WHITE_BRUSH))), nullptr);
    // A second delete_dc on the same handle fails.
    EXPECT_TRUE(delete_dc(a));
    EXPECT_FALSE(delete_dc(a));
    // Deleting DC a releases its bitmap, so bm can now be deleted.
    EXPECT_TRUE(delete_object(bm));  // freed with the DC's selection
    delete_dc(b);
    // Each of these creation calls is expected to fail and return null.
    EXPECT_EQ(create_hatch_brush(9, kRed), nullptr);
    EXPECT_EQ(create_bitmap(4, 4, 1, 8, nullptr), nullptr);
    EXPECT_EQ(create_bitmap(100000, 4, 1, 32, nullptr), nullptr);
}

TEST(Objects, ImageDcDrawsOnTheCallersImage) {
    // The image is 6 x 4 in a 32-bit premultiplied format.
    QImage img(6, 4, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    // The DC draws directly into img rather than into a copy, which is why the checks below read
    // img itself.
    HDC dc = create_image_dc(&img);
    ASSERT_NE(dc, nullptr);
    // HORZRES reports the image width.
    EXPECT_EQ(get_device_caps(dc, HORZRES), 6);
    EXPECT_EQ(get_device_caps(dc, BITSPIXEL), 32);
    // The line is drawn from 0 to 6 on row 1. Its excluded end point lies just past the last
    // column, so columns 0..5 are painted.
    move_to_ex(dc, 0, 1, nullptr);
    line_to(dc, 6, 1);
    // QImage::pixel returns ARGB, so opaque black reads as 0xFF000000.
    EXPECT_EQ(img.pixel(0, 1), 0xFF000000u);
    EXPECT_EQ(img.pixel(5, 1), 0xFF000000u);
    EXPECT_EQ(img.pixel(0, 0), 0xFFFFFFFFu);
    // Images of other formats are turned into 32-bit ones first.
    QImage small(3, 3, QImage::Format_RGB16);
    small.fill(Qt::white);
    // A 16-bit image is converted in place, so after this call small is a 32-bit image.
    HDC dc2 = create_image_dc(&small);
    EXPECT_EQ(set_pixel(dc2, 1, 1, kRed), kRed);
    // The caller's QImage object itself now has Format_RGB32.
    EXPECT_EQ(small.format(), QImage::Format_RGB32);
    EXPECT_EQ(small.pixel(1, 1), 0xFFFF0000u);
    delete_dc(dc);
    delete_dc(dc2);
}
