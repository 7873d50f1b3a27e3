// Styled pens along arcs, wide (geometric) pens, clipping of big figures, the bulk pixel read,
// face lookup and the external-character pattern files.
#include <QFontDatabase>

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "support/gdi_fixture.h"

using namespace plat::gdi;
using gdi_test::Surface;

namespace {
constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = 0, kRed = RGB(255, 0, 0),
                   kBlue = RGB(0, 0, 255);

int count(const Surface& s, COLORREF c) {
    int n = 0;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) n += s.at(x, y) == c;
    return n;
}

// Selects a new pen into the surface and deletes it at the end of the scope.
struct PenIn {
    const Surface& s;
    HPEN pen, old;
    PenIn(const Surface& surface, int style, int width, COLORREF c)
        : s(surface), pen(create_pen(style, width, c)), old(select_object(s.dc, pen)) {}
    ~PenIn() {
        select_object(s.dc, old);
        delete_object(pen);
    }
};
}  // namespace

// ---- styled pens along arcs and ellipses ----------------------------------------------------
struct ArcDashCase {
    int style;
    double on_share;  // share of the pattern that is drawn
};
class ArcDashes : public ::testing::TestWithParam<ArcDashCase> {};

TEST_P(ArcDashes, OutlineLeavesThePatternGaps) {
    const ArcDashCase c = GetParam();
    Surface solid(120, 120), styled(120, 120);
    {
        PenIn p(solid, PS_SOLID, 1, kBlack);
        arc(solid.dc, 10, 10, 110, 100, 60, 0, 60, 0);
    }
    {
        PenIn p(styled, c.style, 1, kBlack);
        set_bk_mode(styled.dc, TRANSPARENT);
        arc(styled.dc, 10, 10, 110, 100, 60, 0, 60, 0);
    }
    const int s = count(solid, kBlack), d = count(styled, kBlack);
    ASSERT_GT(s, 250);
    EXPECT_NEAR(double(d) / s, c.on_share, 0.06) << d << " of " << s;
    // Every styled pixel lies on the solid outline.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x)
            if (styled.at(x, y) == kBlack) {
                ASSERT_EQ(solid.at(x, y), kBlack) << x << "," << y;
            }
}

INSTANTIATE_TEST_SUITE_P(Pens, ArcDashes,
                         ::testing::Values(ArcDashCase{PS_DASH, 18.0 / 24}, ArcDashCase{PS_DOT, 0.5},
                                           ArcDashCase{PS_DASHDOT, 12.0 / 24},
                                           ArcDashCase{PS_DASHDOTDOT, 15.0 / 24}));

TEST(ArcDashes, PatternStartsOnAtTheStartRadialAndGapsFollowTheBackgroundMode) {
    // A circle of radius 40 about (50, 50); start at 3 o'clock: the first dash covers the
    // start pixel and its neighbours counter-clockwise (upwards).
    Surface s(101, 101);
    PenIn p(s, PS_DOT, 1, kBlack);
    set_bk_color(s.dc, kRed);
    set_bk_mode(s.dc, OPAQUE);
    ASSERT_TRUE(arc(s.dc, 10, 10, 90, 90, 90, 50, 90, 50));
    EXPECT_EQ(s.at(89, 49), kBlack);
    EXPECT_EQ(s.at(89, 48), kBlack);
    // Opaque gaps are in the background colour; no pixel is left white on the outline.
    const int on = count(s, kBlack), gap = count(s, kRed);
    EXPECT_GT(gap, on / 2);
    EXPECT_LT(gap, on * 3 / 2);
    Surface solid(101, 101);
    arc(solid.dc, 10, 10, 90, 90, 90, 50, 90, 50);
    EXPECT_EQ(on + gap, count(solid, kBlack));
}

TEST(ArcDashes, EllipseIsStyledAndItsFillKeepsTheGapsInTransparentMode) {
    Surface s(80, 60);
    PenIn p(s, PS_DASH, 1, kBlack);
    HBRUSH br = create_solid_brush(kBlue);
    HBRUSH old = select_object(s.dc, br);
    set_bk_mode(s.dc, TRANSPARENT);
    ellipse(s.dc, 5, 5, 75, 55);
    const int on = count(s, kBlack);
    Surface solid(80, 60);
    HBRUSH old2 = select_object(solid.dc, br);
    ellipse(solid.dc, 5, 5, 75, 55);
    const int ring = count(solid, kBlack);
    EXPECT_NEAR(double(on) / ring, 0.75, 0.08);
    // The gaps show the white surface, not the brush: the fill stays inside the outline.
    EXPECT_EQ(count(s, kBlue), count(solid, kBlue));
    EXPECT_EQ(count(s, kWhite), count(solid, kWhite) + ring - on);
    select_object(s.dc, old);
    select_object(solid.dc, old2);
    delete_object(br);
}

TEST(ArcDashes, ClippedPartsKeepThePhase) {
    // The same ellipse drawn on a big surface and on a small one that shows only its top
    // left: the pixels the small one shows are identical (the pattern counts the hidden part).
    Surface big(300, 300), small(90, 70);
    for (const Surface* s : {&big, &small}) {
        PenIn p(*s, PS_DASHDOT, 1, kBlack);
        set_bk_mode(s->dc, TRANSPARENT);
        arc(s->dc, 10, 10, 290, 250, 200, 300, 200, 300);  // starts near 5 o'clock
    }
    int on = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) {
            ASSERT_EQ(small.at(x, y), big.at(x, y)) << x << "," << y;
            on += small.at(x, y) == kBlack;
        }
    EXPECT_GT(on, 20);
}

TEST(ArcDashes, XorStyledArcDrawnTwiceRestores) {
    Surface s(100, 100);
    for (int y = 0; y < 100; y += 3) set_pixel(s.dc, y, y, kRed);
    std::vector<COLORREF> before;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) before.push_back(s.at(x, y));
    PenIn p(s, PS_DOT, 1, kBlack);
    set_rop2(s.dc, R2_NOT);
    arc(s.dc, 5, 5, 95, 90, 0, 0, 100, 0);
    EXPECT_GT(s.count_not(kWhite), 40);
    arc(s.dc, 5, 5, 95, 90, 0, 0, 100, 0);
    size_t i = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(s.at(x, y), before[i++]) << x << "," << y;
}

// ---- wide pens ---------------------------------------------------------------------------------
// A pen of width w covers w pixels across a line: (w - 1) / 2 on each side, and for an even
// width one more above (horizontal) or to the left (vertical).
class WidePens : public ::testing::TestWithParam<int> {};

TEST_P(WidePens, HorizontalAndVerticalLinesAreCentred) {
    const int w = GetParam();
    const int lo = 20 - w / 2, hi = lo + w - 1;
    for (bool backwards : {false, true}) {
        Surface s(50, 50);
        PenIn p(s, PS_SOLID, w, kBlack);
        move_to_ex(s.dc, backwards ? 35 : 10, 20, nullptr);
        line_to(s.dc, backwards ? 10 : 35, 20);
        for (int y = 10; y < 30; ++y) EXPECT_EQ(s.at(22, y) == kBlack, y >= lo && y <= hi) << "w " << w << " y " << y;
        // Round caps: the end points are drawn, the cap reaching (w - 1) / 2 beyond them.
        const int cap = (w - 1) / 2;
        EXPECT_EQ(s.at(10 - cap, 20), kBlack) << w;
        EXPECT_EQ(s.at(35 + cap, 20), kBlack) << w;
        EXPECT_EQ(s.at(10 - cap - 1, 20) == kBlack, w % 2 == 0) << w;  // even: one more left
        EXPECT_EQ(s.at(35 + cap + 1, 20), kWhite) << w;
    }
    Surface v(50, 50);
    PenIn p(v, PS_SOLID, w, kBlack);
    move_to_ex(v.dc, 20, 10, nullptr);
    line_to(v.dc, 20, 35);
    for (int x = 10; x < 30; ++x) EXPECT_EQ(v.at(x, 22) == kBlack, x >= lo && x <= hi) << "w " << w << " x " << x;
}

TEST_P(WidePens, DiagonalLineIsSymmetric) {
    const int w = GetParam();
    Surface s(50, 50);
    PenIn p(s, PS_SOLID, w, kBlack);
    move_to_ex(s.dc, 5, 5, nullptr);
    line_to(s.dc, 40, 40);
    // Across the 45-degree line the covered run on a row is |x - y| < w / sqrt(2).
    for (int x = 10; x < 30; ++x) {
        const double off = std::abs(x - 20) / std::sqrt(2.0);
        EXPECT_EQ(s.at(x, 20) == kBlack, off < w / 2.0) << "w " << w << " x " << x;
    }
    // Mirrored line: the same run.
    Surface m(50, 50);
    PenIn q(m, PS_SOLID, w, kBlack);
    move_to_ex(m.dc, 40, 5, nullptr);
    line_to(m.dc, 5, 40);
    int a = 0, b = 0;
    for (int x = 0; x < 50; ++x) {
        a += s.at(x, 20) == kBlack;
        b += m.at(x, 25) == kBlack;
    }
    EXPECT_EQ(a, b);
}

TEST_P(WidePens, RectangleBordersAreCentredOnTheOutline) {
    const int w = GetParam();
    Surface s(60, 60);
    PenIn p(s, PS_SOLID, w, kBlack);
    HBRUSH br = create_solid_brush(kRed);
    HBRUSH old = select_object(s.dc, br);
    ASSERT_TRUE(rectangle(s.dc, 15, 15, 45, 40));  // outline x 15..44, y 15..39
    auto expect = [&](int v, int edge_lo, int edge_hi) {  // pen / brush / outside along an axis
        const int out_lo = edge_lo - w / 2, in_lo = edge_lo + (w - 1) / 2;
        const int in_hi = edge_hi - w / 2, out_hi = edge_hi + (w - 1) / 2;
        if (v < out_lo || v > out_hi) return kWhite;
        if (v <= in_lo || v >= in_hi) return kBlack;
        return kRed;
    };
    for (int x = 5; x < 55; ++x) EXPECT_EQ(s.at(x, 27), expect(x, 15, 44)) << "w " << w << " x " << x;
    for (int y = 5; y < 50; ++y) EXPECT_EQ(s.at(30, y), expect(y, 15, 39)) << "w " << w << " y " << y;
    // Inner corners are square; the outer corner is round (round joins): the corner pixel of
    // the band's square is drawn only while it lies within w / 2 of the outline's corner.
    EXPECT_EQ(s.at(15 + (w - 1) / 2, 15 + (w - 1) / 2), kBlack);
    EXPECT_EQ(s.at(15 + (w - 1) / 2 + 1, 15 + (w - 1) / 2 + 1), kRed);
    const int o = w / 2;
    EXPECT_EQ(s.at(15 - o, 15 - o) == kBlack, 8 * o * o < w * w) << w;
    select_object(s.dc, old);
    delete_object(br);
}

TEST_P(WidePens, InsideFrameStaysInTheBox) {
    const int w = GetParam();
    Surface s(60, 60);
    PenIn p(s, PS_INSIDEFRAME, w, kBlack);
    ASSERT_TRUE(rectangle(s.dc, 15, 15, 45, 40));
    for (int x = 5; x < 55; ++x) {
        const bool pen = x >= 15 && x <= 44 && (x < 15 + w || x > 44 - w);
        EXPECT_EQ(s.at(x, 27) == kBlack, pen) << "w " << w << " x " << x;
    }
    EXPECT_EQ(s.at(15, 15), kBlack);  // square corners
    EXPECT_EQ(s.at(14, 27), kWhite);
}

INSTANTIATE_TEST_SUITE_P(Widths, WidePens, ::testing::Values(2, 3, 4, 5));

// ---- big figures cost what they show ------------------------------------------------------------
TEST(Clipping, HugeRectanglesDrawOnlyTheirVisiblePart) {
    // Borders far outside the surface: only the brush shows; the call must not walk the
    // whole figure (it would take hours).
    for (int w : {1, 3, 4}) {
        Surface s(40, 30);
        PenIn p(s, PS_SOLID, w, kBlack);
        HBRUSH br = create_solid_brush(kRed);
        HBRUSH old = select_object(s.dc, br);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(rectangle(s.dc, INT_MIN / 2, -2000000000, 2000000000, INT_MAX / 2));
        ASSERT_TRUE(rectangle(s.dc, -1000000000, 10, 20, 1000000000));  // right border visible
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_EQ(s.at(0, 0), kRed) << w;
        EXPECT_EQ(s.at(19, 20), kBlack) << w;  // outline x = 19
        EXPECT_EQ(s.at(30, 20), kRed) << w;
        select_object(s.dc, old);
        delete_object(br);
    }
    // A styled one-pixel rectangle seen partly: the same pixels as on a surface that holds
    // it whole.
    Surface big(200, 200), small(50, 50);
    for (const Surface* s : {&big, &small}) {
        PenIn p(*s, PS_DASHDOTDOT, 1, kBlack);
        set_bk_mode(s->dc, TRANSPARENT);
        select_object(s->dc, static_cast<HBRUSH>(get_stock_object(NULL_BRUSH)));
        rectangle(s->dc, 7, 9, 190, 180);
        move_to_ex(s->dc, 180, 30, nullptr);
        line_to(s->dc, 3, 30);
    }
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) ASSERT_EQ(small.at(x, y), big.at(x, y)) << x << "," << y;
}

// ---- bulk pixel read ---------------------------------------------------------------------------
TEST(BitmapBits, SameValuesAsGetPixelInOneRead) {
    for (bool mono : {false, true}) {
        Surface s(13, 7, mono);
        set_pixel(s.dc, 0, 0, kRed);
        set_pixel(s.dc, 12, 6, RGB(1, 2, 3));
        set_pixel(s.dc, 5, 3, kBlue);
        std::vector<uint32_t> bits{1, 2, 3};
        int w = 0, h = 0;
        ASSERT_TRUE(get_bitmap_bits(s.bmp, bits, &w, &h));  // while selected
        ASSERT_EQ(w, 13);
        ASSERT_EQ(h, 7);
        ASSERT_EQ(bits.size(), 13u * 7u);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                const COLORREF c = s.at(x, y);
                const uint32_t want = 0xFF000000u | (get_r_value(c) << 16) | (get_g_value(c) << 8) | get_b_value(c);
                ASSERT_EQ(bits[size_t(y) * 13 + size_t(x)], want) << mono << " " << x << "," << y;
            }
        if (!mono) {
            EXPECT_EQ(bits[size_t(6) * 13 + 12], 0xFF010203u);
        }
    }
    std::vector<uint32_t> bits{7};
    EXPECT_FALSE(get_bitmap_bits(nullptr, bits, nullptr, nullptr));
    EXPECT_TRUE(bits.empty());
}

// ---- faces ------------------------------------------------------------------------------------
TEST(Faces, InstalledFacesByTableAndFontDatabase) {
    const std::string gothic_sj = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";  // ＭＳ ゴシック
    EXPECT_EQ(face_installed(gothic_sj), QFontDatabase::hasFamily("IPAGothic"));
    EXPECT_EQ(face_installed("MS Mincho"), QFontDatabase::hasFamily("IPAMincho"));
    EXPECT_EQ(face_installed("OCR-B"), QFontDatabase::hasFamily("OCR B"));
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    EXPECT_TRUE(face_installed(families.front().toStdString()));
    EXPECT_FALSE(face_installed("Qel No Such Face 4711"));
    EXPECT_FALSE(face_installed(""));
    EXPECT_FALSE(face_installed("   "));
}

TEST(Faces, LongNamesAreCutOnACharacterBoundary) {
    const std::string mei = "\x96\xbe";  // 明, two bytes
    struct Case {
        std::string face;
        std::string kept;
    };
    std::string sixteen, a_fifteen, thirty_one_ascii(40, 'x');
    for (int i = 0; i < 16; ++i) sixteen += mei;
    const std::vector<Case> cases = {
        {sixteen, sixteen.substr(0, 30)},                 // 32 bytes: the 16th character goes
        {"a" + sixteen, "a" + sixteen.substr(0, 30)},     // 33 bytes: 31 kept, on a boundary
        {thirty_one_ascii, std::string(31, 'x')},
        {"ab" + sixteen.substr(0, 28) + "c", "ab" + sixteen.substr(0, 28) + "c"},  // 31: whole
    };
    for (const Case& c : cases) {
        HFONT f = create_font(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, c.face);
        LOGFONT lf;
        ASSERT_GT(get_object(f, &lf), 0);
        EXPECT_EQ(lf.lfFaceName, c.kept) << c.face.size();
        delete_object(f);
    }
}

// ---- external-character pattern files -------------------------------------------------------------
namespace {
std::string record(const char* head, size_t bytes, uint8_t fill) { return std::string(head) + std::string(bytes, char(fill)); }
}  // namespace

TEST(ExternalCharFiles, RecordsUpToTheEndMarkOrTheFirstBadRecord) {
    const std::string r16 = record("07621:0032:0016:", 32, 0x01);
    const std::string r24 = record("0777e:0072:0024:", 72, 0x80);
    struct Case {
        const char* name;
        std::string file;
        size_t records;
    };
    const std::vector<Case> cases = {
        {"two and the end mark", r16 + r24 + "FFFF:", 2},
        {"no end mark", r16 + r24, 2},
        {"records after the end mark are not read", r16 + "FFFF:" + r24, 1},
        {"pattern cut off", r16 + r24.substr(0, 40), 1},
        {"head cut off", r16 + "0762", 1},
        {"size not one of the four", r16 + record("07622:0040:0020:", 40, 0), 1},
        {"count not the size's", r16 + record("07622:0031:0016:", 31, 0), 1},
        {"count too big for the data", r16 + record("07622:9999:0064:", 10, 0), 1},
        {"non-digit in the head", record("07x21:0032:0016:", 32, 0), 0},
        {"missing colon", record("07621-0032:0016:", 32, 0), 0},
        {"sign in a number", record("07621:+032:0016:", 32, 0), 0},
        {"empty", "", 0},
        {"36 and 64 dots", record("02D21:0180:0036:", 180, 3) + record("02D7C:0512:0064:", 512, 4), 2},
    };
    for (const Case& c : cases) {
        const auto recs = read_external_char_records(c.file);
        EXPECT_EQ(recs.size(), c.records) << c.name;
    }
    const auto recs = read_external_char_records(r16 + r24);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].jis, 0x7621);
    EXPECT_EQ(recs[0].size, 16);
    EXPECT_EQ(recs[0].bits, std::vector<uint8_t>(32, 0x01));
    EXPECT_EQ(recs[1].jis, 0x777E);
    EXPECT_EQ(recs[1].size, 24);
    EXPECT_EQ(recs[1].bits, std::vector<uint8_t>(72, 0x80));
}

TEST(ExternalCharFiles, JisRowsMapOntoTheUserDefinedCodes) {
    const std::vector<std::pair<int, uint16_t>> cases = {
        {0x7621, 0xF79F}, {0x767E, 0xF7FC}, {0x7721, 0xF840}, {0x775E, 0xF87D}, {0x775F, 0xF87E},
        {0x7760, 0xF880}, {0x777E, 0xF89E}, {0x2D21, 0xF9A1}, {0x2D7C, 0xF9FC}, {0x2D7D, 0},
        {0x7620, 0},      {0x767F, 0},      {0x7720, 0},      {0x777F, 0},      {0, 0},
    };
    for (const auto& [jis, sj] : cases) EXPECT_EQ(external_char_sjis_from_jis(jis), sj) << std::hex << jis;
}

TEST(ExternalCharFiles, RegisteringDrawsThePattern) {
    clear_external_char_patterns();
    // 0x7621 -> 0xF79F; a 16-dot pattern with every dot set; 0x2D7D maps nowhere.
    const std::string file =
        record("07621:0032:0016:", 32, 0xFF) + record("02D7D:0032:0016:", 32, 0xFF) + "FFFF:";
    EXPECT_EQ(register_external_char_file(file), 1);
    EXPECT_EQ(register_external_char_file("junk"), 0);
    Surface s(40, 20);
    HFONT f = create_font(16, 8, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, FIXED_PITCH, "MS Gothic");
    HFONT old = select_object(s.dc, f);
    set_bk_mode(s.dc, TRANSPARENT);
    ASSERT_TRUE(text_out(s.dc, 2, 2, "\xF7\x9F"));
    EXPECT_EQ(count(s, kBlack), 16 * 16);  // two cells of 8 x 16, all set
    select_object(s.dc, old);
    delete_object(f);
    clear_external_char_patterns();
}
