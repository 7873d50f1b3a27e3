// Shapes walked row by row give the pixels of the per-pixel rules: ellipses against a
// direct evaluation of the pixel-centre rule on every pixel, thin figures on a surface that
// shows only part of them against the same figure on a surface that holds it whole.
#include <QImage>

#include <cstdint>
#include <ostream>
#include <vector>

#include "support/gdi_fixture.h"

using namespace plat::gdi;
using gdi_test::Surface;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255), kPenColour = RGB(200, 0, 0),
                   kBrushColour = RGB(0, 0, 180);

// The ellipse rule, pixel by pixel: a pixel belongs to the ellipse of the box (right and
// bottom excluded) when its centre lies inside; a one-pixel outline takes the pixels inside
// with a 4-neighbour outside, a wider pen the ring of its width across the path.
struct EllipseRule {
    double cx, cy, a, b;
    int w;
    EllipseRule(int l, int t, int r, int btm, int pen_width)
        : cx((l + r) / 2.0), cy((t + btm) / 2.0), a((r - l) / 2.0), b((btm - t) / 2.0), w(pen_width) {}
    bool inside(int64_t x, int64_t y, double grow) const {
        const double aa = a + grow, bb = b + grow;
        if (aa <= 0 || bb <= 0) return false;
        const double u = (x + 0.5 - cx) / aa, v = (y + 0.5 - cy) / bb;
        return u * u + v * v <= 1.0;
    }
    // The colour pixel (x, y) ends up with over a white ground.
    COLORREF colour(int x, int y, bool fill) const {
        if (w > 1) {
            const double outer = (w - 1) / 2.0, inner = -(w + 1) / 2.0;
            if (inside(x, y, inner)) return fill ? kBrushColour : kWhite;
            return inside(x, y, outer) ? kPenColour : kWhite;
        }
        if (!inside(x, y, 0)) return kWhite;
        const bool edge = !inside(x - 1, y, 0) || !inside(x + 1, y, 0) || !inside(x, y - 1, 0) ||
                          !inside(x, y + 1, 0);
        if (edge) return kPenColour;
        return fill ? kBrushColour : kWhite;
    }
};

struct EllipseCase {
    int l, t, r, b;
    int pen_width;
    bool fill;
};
void PrintTo(const EllipseCase& c, std::ostream* os) {
    *os << c.l << "," << c.t << "-" << c.r << "," << c.b << " pen " << c.pen_width
        << (c.fill ? " filled" : " hollow");
}

class EllipseRows : public ::testing::TestWithParam<EllipseCase> {};

TEST_P(EllipseRows, EveryPixelFollowsTheCentreRule) {
    const EllipseCase c = GetParam();
    Surface s(160, 120);
    HPEN pen = create_pen(PS_SOLID, c.pen_width, kPenColour);
    HBRUSH br = c.fill ? create_solid_brush(kBrushColour) : static_cast<HBRUSH>(get_stock_object(NULL_BRUSH));
    select_object(s.dc, pen);
    select_object(s.dc, br);
    ASSERT_TRUE(ellipse(s.dc, c.l, c.t, c.r, c.b));
    const EllipseRule rule(std::min(c.l, c.r), std::min(c.t, c.b), std::max(c.l, c.r), std::max(c.t, c.b),
                           std::max(1, c.pen_width));
    int wrong = 0, drawn = 0;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const COLORREF want = rule.colour(x, y, c.fill);
            drawn += want != kWhite;
            if (s.at(x, y) != want && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(drawn, 0);  // every case shows part of its figure
    select_object(s.dc, static_cast<HPEN>(get_stock_object(BLACK_PEN)));
    select_object(s.dc, static_cast<HBRUSH>(get_stock_object(WHITE_BRUSH)));
    delete_object(pen);
    if (c.fill) delete_object(br);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, EllipseRows,
    ::testing::Values(EllipseCase{10, 10, 70, 50, 1, true},         // inside the surface
                      EllipseCase{10, 10, 71, 51, 1, false},        // odd sizes, hollow
                      EllipseCase{70, 50, 10, 10, 1, true},         // corners given reversed
                      EllipseCase{5, 5, 150, 9, 1, true},           // flat: rows of outline
                      EllipseCase{5, 5, 7, 100, 1, false},          // two columns
                      EllipseCase{20, 20, 21, 21, 1, true},         // one pixel
                      EllipseCase{10, 10, 90, 70, 2, true},         // even pen width
                      EllipseCase{10, 10, 91, 71, 5, false},        // odd wide pen, hollow
                      EllipseCase{30, 30, 40, 36, 9, true},         // pen wider than the box
                      EllipseCase{-200, -150, 100, 80, 1, false},  // clipped at the top left
                      EllipseCase{-200, -150, 100, 80, 3, true},
                      EllipseCase{-100, -100, 260, 220, 2, true},  // clipped on every side
                      EllipseCase{-30000, 40, 30000, 100, 1, true},  // huge, a band shows
                      EllipseCase{100, -20000, 20200, 20000, 4, false}));

// The same figure on a surface that shows only a window of it and on one that holds it
// whole, moved so that the window falls at the same place: the window's pixels agree.
struct Figure {
    const char* name;
    void (*draw)(HDC dc, int dx, int dy);
};
void PrintTo(const Figure& f, std::ostream* os) { *os << f.name; }

class ClippedFigures : public ::testing::TestWithParam<Figure> {};

TEST_P(ClippedFigures, WindowMatchesTheWholeFigure) {
    const Figure f = GetParam();
    constexpr int kOff = 300;  // where the window lies on the big surface
    Surface small(120, 90), big(800, 700);
    for (Surface* s : {&small, &big}) {
        HPEN pen = create_pen(PS_SOLID, 1, kPenColour);
        select_object(s->dc, pen);
        delete_object(pen);  // goes when the surface lets go of it
        select_object(s->dc, static_cast<HBRUSH>(get_stock_object(NULL_BRUSH)));
        set_bk_mode(s->dc, OPAQUE);
        set_bk_color(s->dc, kBrushColour);
    }
    f.draw(small.dc, 0, 0);
    f.draw(big.dc, kOff, kOff);
    int wrong = 0, drawn = 0;
    for (int y = 0; y < small.h; ++y)
        for (int x = 0; x < small.w; ++x) {
            drawn += small.at(x, y) != kWhite;
            if (small.at(x, y) != big.at(x + kOff, y + kOff) && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(drawn, 0);
}

void line(HDC dc, int x0, int y0, int x1, int y1) {
    move_to_ex(dc, x0, y0, nullptr);
    line_to(dc, x1, y1);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ClippedFigures,
    ::testing::Values(
        Figure{"diagonal", [](HDC dc, int dx, int dy) { line(dc, dx - 250, dy - 200, dx + 300, dy + 260); }},
        Figure{"steep_and_flat",
               [](HDC dc, int dx, int dy) {
                   line(dc, dx - 40, dy + 280, dx + 70, dy - 250);
                   line(dc, dx - 260, dy + 70, dx + 330, dy + 20);
               }},
        Figure{"dashed_star",
               [](HDC dc, int dx, int dy) {
                   HPEN pen = create_pen(PS_DASHDOT, 1, kPenColour);
                   HPEN old = select_object(dc, pen);
                   for (int k = 0; k < 8; ++k) line(dc, dx + 60, dy + 45, dx + 60 + (k - 4) * 90, dy - 250 + k * 70);
                   select_object(dc, old);
                   delete_object(pen);
               }},
        Figure{"wide_polyline",
               [](HDC dc, int dx, int dy) {
                   HPEN pen = create_pen(PS_SOLID, 4, kPenColour);
                   HPEN old = select_object(dc, pen);
                   const POINT pts[4] = {{dx - 200, dy - 100}, {dx + 100, dy + 60}, {dx + 20, dy + 290}, {dx + 280, dy - 40}};
                   polyline(dc, pts, 4);
                   select_object(dc, old);
                   delete_object(pen);
               }},
        Figure{"hollow_rectangle", [](HDC dc, int dx, int dy) { rectangle(dc, dx - 100, dy + 10, dx + 90, dy + 400); }},
        Figure{"arc", [](HDC dc, int dx, int dy) { arc(dc, dx - 280, dy - 200, dx + 150, dy + 130, dx, dy - 200, dx + 150, dy); }},
        Figure{"dashed_arc",
               [](HDC dc, int dx, int dy) {
                   HPEN pen = create_pen(PS_DOT, 1, kPenColour);
                   HPEN old = select_object(dc, pen);
                   arc(dc, dx - 100, dy - 60, dx + 100, dy + 140, dx + 100, dy, dx + 100, dy);
                   select_object(dc, old);
                   delete_object(pen);
               }}));

}  // namespace
