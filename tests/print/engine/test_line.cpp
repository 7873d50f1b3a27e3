// Lines and circles drawn by the engine onto a memory bitmap page: pen widths by resolution
// and rounding, dash patterns, the pen style carried from record to record, end points,
// arcs by start and end angle, clipping, out-of-range values and the analysis lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "print/engine/engine.h"
#include "print/engine/engine_fixture.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"

using namespace quill;

namespace {

namespace gdi = plat::gdi;
using plat::text::sj;

using engine_test::kGrey;
using engine_test::kRed;
constexpr gdi::COLORREF kBlack = gdi::RGB(0, 0, 0);

// An engine drawing onto a grey w x h page at a scale with a rounding rule for pen widths;
// palette entry 1 is red.
struct PageFixture : engine_test::EnginePage {
    PageFixture(int width, int height, double scale = 1.0, int width_flg = 1) : EnginePage(width, height, scale) {
        eng->set.width_flg = width_flg;
    }
    // Loads the records and draws the lines and circles in file order.
    void draw(const PdatBuilder& b) {
        eng->data.Load(b.bytes());
        for (std::size_t i = 0; i < eng->data.visit_count(); ++i) {
            if (eng->data.opcode(i) == CMD_LINE) eng->gprint_line(i);
            if (eng->data.opcode(i) == CMD_CIRCLE) eng->gprint_circle(i);
        }
    }
    int column_run(int x, gdi::COLORREF c) const {  // painted pixels in one column
        int n = 0;
        for (int y = 0; y < h; ++y) n += px(x, y) == c;
        return n;
    }
    // "1" painted, "0" not, along row y from x0 for n pixels.
    std::string row(int y, int x0, int n, gdi::COLORREF c) const {
        std::string s;
        for (int x = x0; x < x0 + n; ++x) s += px(x, y) == c ? '1' : '0';
        return s;
    }
};

std::string runs(std::vector<int> on_off, int n) {  // "1" x on, "0" x off, repeated to n
    std::string s;
    for (std::size_t i = 0; s.size() < std::size_t(n); i = (i + 1) % on_off.size())
        s += std::string(std::size_t(on_off[i]), i % 2 == 0 ? '1' : '0');
    return s.substr(0, std::size_t(n));
}

// ---- pen widths -------------------------------------------------------------------------------

struct WidthCase {
    double scale;
    int width_flg, expected;
};

class SolidWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(SolidWidth, OneUnitBecomesWholePixelsByTheRounding) {
    const WidthCase c = GetParam();
    PageFixture page(200, 120, c.scale, c.width_flg);
    EXPECT_EQ(int(page.eng->ScaleWidth(1)), c.expected);
    PdatBuilder b;
    b.line(1, 2, 10, 20, 10, 0xFFFF).end();
    page.draw(b);
    EXPECT_EQ(page.eng->pen.width, c.expected);
    const int mid = int(11 * c.scale);
    EXPECT_EQ(page.column_run(mid, kRed), c.expected) << "scale " << c.scale << " flag " << c.width_flg;
    // The same line dashed is one pixel wide.
    PageFixture dashed(200, 120, c.scale, c.width_flg);
    PdatBuilder d;
    d.line(1, 2, 10, 20, 10, 0xF0F0).end();
    dashed.draw(d);
    EXPECT_EQ(dashed.eng->pen.width, 1);
    EXPECT_EQ(dashed.column_run(int(2 * c.scale) + 1, kRed), 1);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, SolidWidth,
                         ::testing::Values(WidthCase{1.875, 0, 2}, WidthCase{1.875, 1, 1}, WidthCase{1.875, 2, 2},
                                           WidthCase{3.75, 0, 4}, WidthCase{3.75, 1, 3}, WidthCase{3.75, 2, 4},
                                           WidthCase{7.5, 0, 8}, WidthCase{7.5, 1, 7}, WidthCase{7.5, 2, 8},
                                           WidthCase{3.75, 9, 4}));

// ---- dash patterns -----------------------------------------------------------------------------

struct DashCase {
    uint16_t pattern;
    std::vector<int> runs;  // on, off, on, off, ... in pixels
};

class DashPattern : public ::testing::TestWithParam<DashCase> {};

TEST_P(DashPattern, OnePixelLineWithTheStylesDashes) {
    const DashCase c = GetParam();
    PageFixture page(130, 20);
    PdatBuilder b;
    b.line(1, 0, 5, 120, 5, c.pattern).end();
    page.draw(b);
    EXPECT_EQ(page.row(5, 0, 120, kRed), runs(c.runs, 120));
    EXPECT_EQ(page.px(120, 5), kGrey);  // the end point is not painted
    EXPECT_EQ(page.row(4, 0, 120, kRed), std::string(120, '0'));
    EXPECT_EQ(page.row(6, 0, 120, kRed), std::string(120, '0'));
    // The gaps keep what lay below.
    EXPECT_EQ(page.count(kGrey), page.w * page.h - page.count(kRed));
}

INSTANTIATE_TEST_SUITE_P(Patterns, DashPattern,
                         ::testing::Values(DashCase{0xFFFF, {120}}, DashCase{0xF0F0, {18, 6}}, DashCase{0x3333, {3, 3}},
                                           DashCase{0xFAFA, {9, 6, 3, 6}}, DashCase{0xEAEA, {9, 3, 3, 3, 3, 3}},
                                           DashCase{0x1234, {120}}));  // a new page's pen is solid

TEST(PenState, UnlistedPatternKeepsTheStyleOfThePreviousLine) {
    PageFixture page(130, 40, 3.75);  // one unit = 3 pixels
    PdatBuilder b;
    b.line(1, 0, 2, 30, 2, 0x3333).line(1, 0, 6, 30, 6, 0x1234).end();  // dotted, then unlisted
    page.draw(b);
    EXPECT_EQ(page.row(22, 0, 60, kRed), runs({3, 3}, 60));
    EXPECT_EQ(page.column_run(1, kRed), 2);  // both one pixel wide
    // A solid line leaves a solid pen: the unlisted line after it is solid and one pixel.
    PdatBuilder c;
    c.line(1, 0, 2, 30, 2, 0xFFFF).line(1, 0, 8, 30, 8, 0x4321).end();
    PageFixture p2(130, 40, 3.75);
    p2.draw(c);
    EXPECT_EQ(p2.row(30, 0, 100, kRed), std::string(100, '1'));
    EXPECT_EQ(p2.px(50, 29), kGrey);
    EXPECT_EQ(p2.px(50, 31), kGrey);
    EXPECT_EQ(p2.eng->pen.width, 1);
}

TEST(PenState, StyleCarriesToTheNextPageOfTheSameEngine) {
    PageFixture page(100, 20);
    PdatBuilder b;
    b.line(1, 0, 5, 60, 5, 0x3333).end();
    page.draw(b);
    page.eng->data.Clear();  // next page: a line of unknown pattern
    PdatBuilder next;
    next.line(1, 0, 10, 60, 10, 0x0000).end();
    page.draw(next);
    EXPECT_EQ(page.row(10, 0, 60, kRed), runs({3, 3}, 60));
}

TEST(Line, EndPointIsNotPaintedAndOffsetsApplyBeforeScaling) {
    PageFixture page(200, 20, 1.0);
    page.eng->ofs.offsetX = 10;
    page.eng->ofs.offsetY = 2.5;
    PdatBuilder b;
    b.line(1, 0, 5, 160, 5, 0xF0F0).line(1, 0, 0, 160, 0, 0xFFFF).end();
    page.draw(b);
    EXPECT_EQ(page.row(2, 0, 12, kRed), "000000000011");  // row 2 = trunc(2.5), from x 10
    EXPECT_EQ(page.px(169, 2), kRed);
    EXPECT_EQ(page.px(170, 2), kGrey);
    EXPECT_EQ(page.px(27, 7), kRed);  // dashed line at row 7: pixel 10 + 18 starts the gap
    EXPECT_EQ(page.px(28, 7), kGrey);
}

TEST(Line, ColourIndexBeyondThePaletteIsBlack) {
    PageFixture page(50, 10);
    PdatBuilder b;
    b.line(77, 0, 5, 40, 5, 0xFFFF).end();
    page.draw(b);
    EXPECT_EQ(page.row(5, 0, 40, kBlack), std::string(40, '1'));
}

TEST(Line, FarCoordinatesAreClippedToThePage) {
    PageFixture page(200, 200, 7.5);  // 1200 dpi: 65535 units are 491,512 pixels
    page.eng->ofs.offsetX = -20000;
    PdatBuilder b;
    for (int i = 0; i < 50; ++i) b.line(1, 0, 0, 65535, 65535, 0xF0F0).line(1, 65535, 0, 0, 65535, 0xFFFF);
    b.end();
    const auto t0 = std::chrono::steady_clock::now();
    page.draw(b);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_LT(ms.count(), 3000);
    // The first line runs through device (-150000 + 7.5 t, 7.5 t): it crosses the page?
    // It reaches x >= 0 only at y >= 150000, so it never shows; the second one shows nowhere
    // either. A line that does cross the page is drawn where it crosses:
    PageFixture p2(200, 200, 7.5);
    PdatBuilder c;
    c.line(1, 0, 10, 65535, 10, 0xFFFF).end();  // horizontal at device y 75, 7 pixels wide
    p2.draw(c);
    EXPECT_EQ(p2.row(75, 0, 200, kRed), std::string(200, '1'));
}

TEST(Line, FirstLineOptionLogsTheProcessWideFlag) {
    qel_test::TempDir dir;
    const std::string path = (dir.path() / "a.txt").string();
    {
        PageFixture page(50, 20);
        page.eng->set.first_line = 1;
        page.eng->log.analysis = 1;  // trace lines reach the analysis log too
        page.eng->log.analysis_stream = std::fopen(path.c_str(), "wb");
        PdatBuilder b;
        b.line(1, 0, 5, 40, 5, 0xFFFF).line(1, 0, 9, 40, 9, 0xFFFF).end();
        page.draw(b);
        EXPECT_EQ(page.row(5, 0, 40, kRed), std::string(40, '1'));  // drawn again in its colour
    }
    {
        // A second engine of the same process draws no extra line.
        PageFixture page(50, 20);
        page.eng->set.first_line = 1;
        page.eng->log.analysis = 1;
        page.eng->log.analysis_stream = std::fopen(path.c_str(), "ab");
        PdatBuilder b;
        b.line(1, 0, 5, 40, 5, 0xFFFF).end();
        page.draw(b);
    }
    const std::string text = qel_test::read_file(path).value_or("");
    const std::string zero = sj("【first_line処理】cflg = [0]\n\n"), one = sj("【first_line処理】cflg = [1]\n\n");
    EXPECT_EQ(text.substr(0, zero.size()), zero) << text;
    EXPECT_EQ(text.find(zero, 1), std::string::npos);
    std::size_t ones = 0;
    for (std::size_t at = text.find(one); at != std::string::npos; at = text.find(one, at + 1)) ++ones;
    EXPECT_EQ(ones, 2u);
}

// ---- circles and arcs --------------------------------------------------------------------------

// Whether the circle of centre (cx, cy) and radius r has a red pixel near the angle (degrees
// clockwise from 12 o'clock).
bool red_near(const PageFixture& p, double cx, double cy, double r, double deg) {
    const double a = deg * M_PI / 180;
    const int x = int(std::lround(cx + std::sin(a) * r)), y = int(std::lround(cy - std::cos(a) * r));
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (p.px(x + dx, y + dy) == kRed) return true;
    return false;
}

struct ArcCase {
    uint16_t start, end;
    bool ne, se, sw, nw;  // the four quadrant midpoints (45, 135, 225, 315 degrees)
};

class Arc : public ::testing::TestWithParam<ArcCase> {};

TEST_P(Arc, CounterClockwiseFromStartToEnd) {
    const ArcCase c = GetParam();
    PageFixture page(120, 120);
    PdatBuilder b;
    b.circle(1, 60, 60, c.end, c.start, 40);
    b.end();
    page.draw(b);
    EXPECT_EQ(red_near(page, 60, 60, 40, 45), c.ne);
    EXPECT_EQ(red_near(page, 60, 60, 40, 135), c.se);
    EXPECT_EQ(red_near(page, 60, 60, 40, 225), c.sw);
    EXPECT_EQ(red_near(page, 60, 60, 40, 315), c.nw);
    // Nothing inside or far outside the ring.
    EXPECT_EQ(page.px(60, 60), kGrey);
    EXPECT_EQ(page.px(5, 5), kGrey);
}

INSTANTIATE_TEST_SUITE_P(Angles, Arc,
                         ::testing::Values(ArcCase{0, 0, true, true, true, true},      // whole circle
                                           ArcCase{0, 90, false, true, true, true},    // 12 -> 9 -> 6 -> 3
                                           ArcCase{90, 0, true, false, false, false},  // 3 -> 12
                                           ArcCase{180, 270, true, true, false, true},
                                           ArcCase{270, 180, false, false, true, false},
                                           ArcCase{360, 720, true, true, true, true},  // same ray
                                           ArcCase{45, 405, true, true, true, true}));

TEST(Circle, EndPointsOfAQuarterArc) {
    PageFixture page(120, 120);
    PdatBuilder b;
    b.circle(1, 60, 60, 180, 90, 40);  // 3 o'clock counter-clockwise to 6 o'clock: 3/4
    b.end();
    page.draw(b);
    EXPECT_TRUE(red_near(page, 60, 60, 40, 90));
    EXPECT_TRUE(red_near(page, 60, 60, 40, 180));
    EXPECT_TRUE(red_near(page, 60, 60, 40, 0));
    EXPECT_FALSE(red_near(page, 60, 60, 40, 135));
}

// Whether a one-pixel dashed pen leaves gaps in an arc of the drawing layer itself.
bool gdi_draws_dashed_arcs() {
    gdi::HBITMAP bmp = gdi::create_bitmap(100, 100, 1, 32, nullptr);
    gdi::HDC dc = gdi::create_compatible_dc(nullptr);
    gdi::HBITMAP old = gdi::select_object(dc, bmp);
    gdi::HPEN pen = gdi::create_pen(gdi::PS_DASH, 1, kRed);
    gdi::HPEN old_pen = gdi::select_object(dc, pen);
    gdi::arc(dc, 10, 10, 90, 90, 50, 0, 50, 0);
    int n = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) n += gdi::get_pixel(dc, x, y) == kRed;
    gdi::select_object(dc, old_pen);
    gdi::delete_object(pen);
    gdi::select_object(dc, old);
    gdi::delete_dc(dc);
    gdi::delete_object(bmp);
    return n > 0 && n < 200;  // a solid ring of this size has about 220 pixels
}

TEST(Circle, KeepsTheDashStyleAndTakesTheUnitWidth) {
    auto ring = [](uint16_t style_line) {
        auto page = std::make_unique<PageFixture>(200, 200);
        PdatBuilder b;
        b.line(1, 0, 195, 100, 195, style_line);
        b.circle(1, 100, 90, 0, 0, 80);
        b.line(1, 0, 198, 100, 198, 0x9999);
        b.end();
        page->draw(b);
        return page;
    };
    auto solid = ring(0xFFFF), dashed = ring(0xF0F0);
    EXPECT_EQ(dashed->eng->pen.style, gdi::PS_DASH);
    EXPECT_EQ(dashed->eng->pen.width, 1);
    // The next unlisted line is still dashed.
    EXPECT_EQ(dashed->row(198, 0, 48, kRed), runs({18, 6}, 48));
    EXPECT_EQ(solid->row(198, 0, 48, kRed), std::string(48, '1'));
    if (!gdi_draws_dashed_arcs()) GTEST_SKIP() << "the drawing layer draws styled arcs solid";
    auto ring_pixels = [](const PageFixture& p) {
        int n = 0;
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 200; ++x) n += p.px(x, y) == kRed;
        return n;
    };
    // One pixel wide both times (scale 1), the dashed ring with its gaps: 18 of every 24.
    const int s = ring_pixels(*solid), d = ring_pixels(*dashed);
    EXPECT_GT(s, 400);
    EXPECT_GT(d, s * 6 / 10);
    EXPECT_LT(d, s * 9 / 10);
}

TEST(Circle, WideStyledPenDrawsSolid) {
    PageFixture page(260, 260, 3.75);  // unit width 3
    PdatBuilder b;
    b.line(1, 0, 60, 10, 60, 0xF0F0);
    b.circle(1, 34, 34, 0, 0, 30);
    b.end();
    page.draw(b);
    EXPECT_EQ(page.eng->pen.width, 3);
    int missing = 0;
    for (int d = 0; d < 360; d += 3) missing += !red_near(page, 34 * 3.75, 34 * 3.75, 30 * 3.75, d);
    EXPECT_EQ(missing, 0);
}

TEST(Circle, BoxAboveAndLeftOfThePageIsClippedNotWrapped) {
    PageFixture page(100, 100);
    PdatBuilder b;
    b.circle(1, 10, 10, 0, 0, 40);
    b.end();
    page.draw(b);
    EXPECT_TRUE(red_near(page, 10, 10, 40, 180));  // bottom of the circle
    EXPECT_TRUE(red_near(page, 10, 10, 40, 90));   // right of it
    EXPECT_EQ(page.px(99, 99), kGrey);
    EXPECT_EQ(page.px(0, 0), kGrey);
}

TEST(Circle, HugeRadiusCostsAtMostThePage) {
    PageFixture page(150, 150, 7.5);
    PdatBuilder b;
    for (int i = 0; i < 20; ++i) b.circle(1, 65535, 65535, 65535, 12345, 65535);
    b.circle(1, 0, 0, 0, 0, 10);  // and a small one at the corner
    b.end();
    const auto t0 = std::chrono::steady_clock::now();
    page.draw(b);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_LT(ms.count(), 5000);
    EXPECT_GT(page.count(kRed), 0);
}

// ---- analysis lines ----------------------------------------------------------------------------

struct AnalysisFixture : engine_test::WithAnalysis<PageFixture> {
    AnalysisFixture() : WithAnalysis(200, 200, 2.0) {}
};

TEST(LineAnalysis, ColourPatternCodeWidthAndBothRanges) {
    AnalysisFixture f;
    f.eng->ofs.offsetX = 1.5;
    PdatBuilder b;
    b.line(1, 10, 20, 30, 20, 0xFAFA).end();
    f.draw(b);
    EXPECT_EQ(f.text(), sj("【線】：色(0xff), パターン(0x4), 太さ(1)\n"
                           "範囲（計算前）：x0(12),y0(20) - x1(32),y1(20)\n"
                           "範囲（計算後）：x0(23),y0(40) - x1(63),y1(40)\n"
                           "\n"));
}

TEST(LineAnalysis, FilterByPatternCode) {
    AnalysisFixture f;
    f.eng->log.filters[1] = "1 3";
    PdatBuilder b;
    b.line(1, 0, 0, 10, 0, 0xFFFF).line(1, 0, 0, 10, 0, 0x3333).line(1, 0, 0, 10, 0, 0x1234).end();
    f.draw(b);
    EXPECT_EQ(f.text(), "");
    f.eng->log.filters[1] = "1,?";
    PdatBuilder c;
    c.line(1, 0, 0, 10, 0, 0xF0F0).end();
    f.draw(c);
    EXPECT_EQ(f.text(), sj("解析ログ処理中にgprint_lineで例外が発生し正しいログは出力されませんでした。\n"));
}

TEST(CircleAnalysis, BoxAndPointsBeforeAndAfterScaling) {
    AnalysisFixture f;
    PdatBuilder b;
    b.circle(1, 50, 60, 0, 90, 10);
    b.end();
    f.draw(b);
    // R = 20 device pixels; the start ray (90) point lies at cx + 20.5, the end ray (0) at
    // cy - 20.5, in data units before scaling.
    const double a = 90 * 3.1415 / 180;
    const unsigned sx = unsigned(50 + std::sin(a) * 20.5), sy = unsigned(60 - std::cos(a) * 20.5);
    const std::string want =
        sj("【円】：色(0xff), 太さ(2)\n") + sj("半径の長さ（計算前）：r(10)\n") +
        sj("外接円を引くための四角領域（計算前）：x1(40),y1(50) - x2(60),y2(70)\n") +
        plat::text::utf8_to_cp932("楕円の始点座標（計算前）：xx0(" + std::to_string(sx) + "), yy0(" + std::to_string(sy) +
                                  ")\n") +
        sj("楕円の終点座標（計算前）：xx1(50), yy1(39)\n") + sj("半径の長さ（計算後）：r(20)\n") +
        sj("外接円を引くための四角領域（計算後）：x1(80),y1(100) - x2(120),y2(140)\n") +
        plat::text::utf8_to_cp932("楕円の始点座標（計算後）：xx0(" + std::to_string(unsigned((50 + std::sin(a) * 20.5) * 2)) +
                                  "), yy0(" + std::to_string(unsigned((60 - std::cos(a) * 20.5) * 2)) + ")\n") +
        sj("楕円の終点座標（計算後）：xx1(100), yy1(79)\n") + "\n";
    EXPECT_EQ(f.text(), want);
}

TEST(CircleAnalysis, NegativeBoxPrintsAsUnsigned) {
    AnalysisFixture f;
    PdatBuilder b;
    b.circle(1, 5, 5, 0, 0, 10);
    b.end();
    f.draw(b);
    EXPECT_NE(f.text().find(sj("（計算前）：x1(4294967291),y1(4294967291) - x2(15),y2(15)")), std::string::npos) << f.text();
}

}  // namespace
