// Fonts, the face table, text metrics, CP932 text in fixed cells and external characters.
#include <QFontDatabase>

#include <string>
#include <vector>

#include "support/gdi_fixture.h"
#include "plat/base/text/text.h"

using namespace plat::gdi;
using gdi_test::Surface;
using plat::text::sj;

namespace {
// Pixels are read back through Surface::at and compared with these exact COLORREF values, so any
// blended or antialiased pixel fails the comparison rather than coming close.
constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = 0, kRed = RGB(255, 0, 0),
                   kBlue = RGB(0, 0, 255);

// The face is passed through sj to CP932 bytes, as callers of create_font hold it. The Metrics
// test shows the contract: a positive h becomes tmHeight exactly, and w becomes the half-width
// cell, with full-width characters taking 2 * w.
HFONT cell_font(int h, int w, const std::string& face_utf8) {
    return create_font(h, w, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, sj(face_utf8));
}

// Painted (non-white) pixels in the columns [x0, x1) of rows [y0, y1).
int painted(const Surface& s, int x0, int x1, int y0, int y1, COLORREF bg = kWhite) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += s.at(x, y) != bg;
    return n;
}
}  // namespace

// ---- faces --------------------------------------------------------------------------------------
struct FaceCase {
    const char* face;  // UTF-8, converted to CP932 as callers hold it
    // This only decides the result for names not in the face table. The cases show FF_ROMAN
    // falling back to IPAMincho and FF_MODERN | FIXED_PITCH to IPAGothic.
    unsigned pitch_family;
    const char* family;
};
// gtest uses this to print the parameter in failure messages instead of raw bytes.
void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.face << " " << c.pitch_family; }
class Faces : public ::testing::TestWithParam<FaceCase> {};

TEST_P(Faces, MapOntoInstalledFamilies) {
    const FaceCase c = GetParam();
    EXPECT_EQ(resolve_face(sj(c.face), c.pitch_family), c.family) << c.face;
}

// The table accepts spaced and unspaced, full-width and ASCII spellings of the same face. An
// unknown or empty name resolves only by pitch_family.
INSTANTIATE_TEST_SUITE_P(
    Table, Faces,
    ::testing::Values(FaceCase{"ＭＳ 明朝", 0, "IPAMincho"}, FaceCase{"ＭＳ明朝", 0, "IPAMincho"},
                      FaceCase{"MS Mincho", 0, "IPAMincho"}, FaceCase{"標準明朝", 0, "IPAMincho"},
                      FaceCase{"ＭＳ ゴシック", 0, "IPAGothic"},
                      FaceCase{"MS Gothic", 0, "IPAGothic"},
                      FaceCase{"標準ゴシック", 0, "IPAGothic"},
                      FaceCase{"ＭＳ Ｐゴシック", 0, "IPAPGothic"},
                      FaceCase{"ＭＳ Ｐ明朝", 0, "IPAPMincho"},
                      FaceCase{"Terminal", 0, "IPAGothic"}, FaceCase{"FixedSys", 0, "IPAGothic"},
                      FaceCase{"System", 0, "IPAGothic"},
                      FaceCase{"No Such Face 123", FF_ROMAN, "IPAMincho"},
                      FaceCase{"No Such Face 123", FF_MODERN | FIXED_PITCH, "IPAGothic"},
                      FaceCase{"", FF_ROMAN, "IPAMincho"}));

TEST(Faces, OcrFacesUseTheOcrBFontWhenInstalled) {
    // The expectation follows what the machine has installed, so the test holds both with and
    // without the OCR B font.
    std::string want = QFontDatabase::hasFamily("OCR B") ? "OCR B" : "IPAGothic";
    for (const char* f : {"ベルモラＯＣＲ－Ｂ", "VELMORAC OCR-B", "OCR-B", "ＯＣＲ－Ｂ"})
        EXPECT_EQ(resolve_face(sj(f)), want) << f;
}

// ---- metrics --------------------------------------------------------------------------------------
TEST(Metrics, CellHeightAndAverageWidth) {
    Surface s(10, 10);
    for (const char* face : {"ＭＳ 明朝", "ＭＳ ゴシック"}) {
        // 16x6 is narrower than half the height, so the width is really applied, not derived from
        // the height.
        for (auto [h, w] : {std::pair{16, 8}, std::pair{24, 12}, std::pair{16, 6}}) {
            HFONT f = cell_font(h, w, face);
            HFONT old = select_object(s.dc, f);
            TEXTMETRIC tm;
            ASSERT_TRUE(get_text_metrics(s.dc, &tm));
            EXPECT_EQ(tm.tmHeight, h) << face;
            EXPECT_EQ(tm.tmAscent + tm.tmDescent, h) << face;
            EXPECT_GT(tm.tmAscent, tm.tmDescent) << face;
            EXPECT_EQ(tm.tmAveCharWidth, w) << face;
            // The widest character is a full-width one of two cells.
            EXPECT_EQ(tm.tmMaxCharWidth, 2 * w) << face;
            EXPECT_GE(tm.tmInternalLeading, 0);
            SIZE sz;
            // The string takes 1 + 2 + 1 = 4 cells, so 24x12 gives cx 48 and cy 24.
            ASSERT_TRUE(get_text_extent_point(s.dc, sj("A漢B"), &sz));
            EXPECT_EQ(sz.cx, 4 * w);
            EXPECT_EQ(sz.cy, h);
            select_object(s.dc, old);
            delete_object(f);
        }
    }
    // A negative height is the character height: the cell is at least that tall.
    HFONT f = cell_font(-20, 0, "ＭＳ ゴシック");
    select_object(s.dc, f);
    TEXTMETRIC tm;
    ASSERT_TRUE(get_text_metrics(s.dc, &tm));
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 20);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    SIZE a, b;
    get_text_extent_point(s.dc, "AB", &a);
    get_text_extent_point(s.dc, sj("漢字"), &b);
    EXPECT_GT(a.cx, 0);
    EXPECT_GT(b.cx, a.cx);  // full-width characters are wider
    // The stock font is selected before the delete, so the DC never holds a deleted font.
    select_object(s.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    delete_object(f);
}

// ---- fixed cells ----------------------------------------------------------------------------------
struct CellCase {
    const char* face;
    int h, w;
};
void PrintTo(const CellCase& c, std::ostream* os) { *os << c.face << " " << c.h << "x" << c.w; }
class Cells : public ::testing::TestWithParam<CellCase> {};

TEST_P(Cells, EachCharacterPaintsOnlyInsideItsCells) {
    const CellCase c = GetParam();
    const int x0 = 8, y0 = 4;
    // There are 7 cells of text plus room for one more and a margin. For 16x8 the surface is 8 +
    // 64 + 16 = 88 by 32.
    Surface s(x0 + 8 * c.w + 16, c.h + 16);
    HFONT f = cell_font(c.h, c.w, c.face);
    select_object(s.dc, f);
    set_bk_mode(s.dc, TRANSPARENT);
    set_text_color(s.dc, kBlack);
    // "A" one cell, "漢" two, "B" one, half-width katakana "ｱ" one, "田" two.
    const std::string text = sj("A漢Bｱ田");
    ASSERT_TRUE(text_out(s.dc, x0, y0, text));
    // These are half-open cell ranges per character: A 0..1, 漢 1..3, B 3..4, ｱ 4..5 and 田 5..7.
    const int cells[][2] = {{0, 1}, {1, 3}, {3, 4}, {4, 5}, {5, 7}};
    for (auto [from, to] : cells) {
        EXPECT_GT(painted(s, x0 + from * c.w, x0 + to * c.w, y0, y0 + c.h), 0)
            << c.face << " cells " << from << ".." << to;
    }
    // The kanji covers both of its cells.
    EXPECT_GT(painted(s, x0 + 1 * c.w, x0 + 2 * c.w, y0, y0 + c.h), 0);
    EXPECT_GT(painted(s, x0 + 2 * c.w, x0 + 3 * c.w, y0, y0 + c.h), 0);
    EXPECT_GT(painted(s, x0 + 5 * c.w, x0 + 6 * c.w, y0, y0 + c.h), 0);
    EXPECT_GT(painted(s, x0 + 6 * c.w, x0 + 7 * c.w, y0, y0 + c.h), 0);
    // Nothing outside the row of cells.
    const int all = painted(s, 0, s.w, 0, s.h);
    // Equal counts mean no ink falls outside the 7-cell row, for example above y0 or in the spare
    // eighth cell.
    EXPECT_EQ(all, painted(s, x0, x0 + 7 * c.w, y0, y0 + c.h));
    // Every glyph stays in its own cells: drawing the characters one by one at their cell
    // positions gives the same picture.
    Surface t(s.w, s.h);
    select_object(t.dc, f);
    set_bk_mode(t.dc, TRANSPARENT);
    text_out(t.dc, x0 + 0 * c.w, y0, "A");
    text_out(t.dc, x0 + 1 * c.w, y0, sj("漢"));
    text_out(t.dc, x0 + 3 * c.w, y0, "B");
    text_out(t.dc, x0 + 4 * c.w, y0, sj("ｱ"));
    text_out(t.dc, x0 + 5 * c.w, y0, sj("田"));
    // Whole-surface equality shows that drawing the string places each glyph exactly where a
    // separate call at its cell origin would.
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) ASSERT_EQ(s.at(x, y), t.at(x, y)) << x << "," << y;
    select_object(s.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    select_object(t.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    delete_object(f);
}

// 20x13 makes the half-width cell wider than half the height, and 標準 names go through the face
// table.
INSTANTIATE_TEST_SUITE_P(Faces, Cells,
                         ::testing::Values(CellCase{"ＭＳ ゴシック", 16, 8},
                                           CellCase{"ＭＳ 明朝", 16, 8},
                                           CellCase{"標準明朝", 24, 12},
                                           CellCase{"標準ゴシック", 16, 6},
                                           CellCase{"ＭＳ ゴシック", 20, 13}));

TEST(Text, OpaqueModeFillsExactlyTheTextBox) {
    Surface s(60, 30);
    HFONT f = cell_font(16, 8, "ＭＳ ゴシック");
    select_object(s.dc, f);
    set_bk_mode(s.dc, OPAQUE);
    set_bk_color(s.dc, kRed);
    set_text_color(s.dc, kBlue);
    // The string is x (1 cell), 漢 (2) and a space (1). The box runs x 5..36 and y 6..21, which is
    // what the loop below checks.
    ASSERT_TRUE(text_out(s.dc, 5, 6, sj("x漢 ")));  // 4 cells: 32 x 16
    int text = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x) {
            bool in = x >= 5 && x < 37 && y >= 6 && y < 22;
            COLORREF p = s.at(x, y);
            if (!in) {
                ASSERT_EQ(p, kWhite) << x << "," << y;
            } else {
                // Opaque mode paints only the background colour or the text colour inside the box,
                // with no mixed pixels.
                ASSERT_TRUE(p == kRed || p == kBlue) << x << "," << y;
                text += p == kBlue;
            }
        }
    EXPECT_GT(text, 20);
    select_object(s.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    delete_object(f);
}

TEST(Text, AlignmentAndCurrentPosition) {
    HFONT f = cell_font(16, 8, "ＭＳ ゴシック");
    Surface top(40, 40), base(40, 40);
    select_object(top.dc, f);
    select_object(base.dc, f);
    TEXTMETRIC tm;
    ASSERT_TRUE(get_text_metrics(top.dc, &tm));
    text_out(top.dc, 4, 10, "Ag");
    // set_text_align returns the previous alignment, so a fresh DC starts at TA_TOP. A baseline at
    // y + tmAscent must then equal a top at y.
    EXPECT_EQ(set_text_align(base.dc, TA_BASELINE), TA_TOP);
    text_out(base.dc, 4, 10 + tm.tmAscent, "Ag");
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(top.at(x, y), base.at(x, y)) << x << "," << y;
    // TA_UPDATECP draws at the current position and moves it on by the text's width.
    Surface cp(60, 20);
    select_object(cp.dc, f);
    set_text_align(cp.dc, TA_UPDATECP);
    move_to_ex(cp.dc, 3, 2, nullptr);
    // With TA_UPDATECP the (50, 50) arguments are ignored. Drawing starts at (3, 2), and 漢A is 3
    // cells of 8, so the position ends at x 27 with y unchanged.
    text_out(cp.dc, 50, 50, sj("漢A"));
    POINT p;
    get_current_position_ex(cp.dc, &p);
    EXPECT_EQ(p.x, 3 + 24);
    EXPECT_EQ(p.y, 2);
    EXPECT_GT(painted(cp, 3, 27, 2, 18), 0);
    select_object(top.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    select_object(base.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    select_object(cp.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    delete_object(f);
}

TEST(Text, ExtTextOutOpaqueAndClipped) {
    HFONT f = cell_font(16, 8, "ＭＳ ゴシック");
    Surface s(60, 30);
    select_object(s.dc, f);
    // The mode is transparent, yet ETO_OPAQUE still fills r with the background colour red.
    // ETO_CLIPPED keeps the 32-pixel-wide "WWWW" starting at x 4 inside r's columns 2..13.
    set_bk_mode(s.dc, TRANSPARENT);
    set_bk_color(s.dc, kRed);
    RECT r{2, 2, 14, 20};
    ASSERT_TRUE(ext_text_out(s.dc, 4, 3, ETO_OPAQUE | ETO_CLIPPED, &r, "WWWW"));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x) {
            bool in = x >= 2 && x < 14 && y >= 2 && y < 20;
            if (!in) {
                ASSERT_EQ(s.at(x, y), kWhite) << x << "," << y;
            } else {
                ASSERT_TRUE(s.at(x, y) == kRed || s.at(x, y) == kBlack) << x << "," << y;
            }
        }
    // Measured against red, this counts the glyph ink that survived inside r.
    EXPECT_GT(painted(s, 2, 14, 2, 20, kRed), 10);
    // Advances from dx: the second character 20 pixels on.
    Surface d(60, 20);
    select_object(d.dc, f);
    const int dx[2] = {20, 8};
    ext_text_out(d.dc, 0, 0, 0, nullptr, "II", dx);
    EXPECT_GT(painted(d, 0, 8, 0, 16), 0);
    EXPECT_EQ(painted(d, 8, 20, 0, 16), 0);
    EXPECT_GT(painted(d, 20, 28, 0, 16), 0);
    select_object(s.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    select_object(d.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    delete_object(f);
}

TEST(Text, Utf16AndCp932DrawTheSame) {
    HFONT f = cell_font(16, 8, "ＭＳ 明朝");
    Surface a(60, 20), b(60, 20);
    select_object(a.dc, f);
    select_object(b.dc, f);
    text_out(a.dc, 0, 0, sj("aｶﾅ仮名"));
    // The same characters arrive as CP932 bytes and as UTF-16. Both paths must give identical
    // pixels, and the painted check below makes sure something was drawn at all.
    text_out_w(b.dc, 0, 0, u"aｶﾅ仮名");
    EXPECT_GT(painted(a, 0, 60, 0, 20), 30);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) ASSERT_EQ(a.at(x, y), b.at(x, y)) << x << "," << y;
    select_object(a.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    select_object(b.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    delete_object(f);
}

TEST(Text, MonochromeBitmapReadsBackBlackAndWhite) {
    // The external-character save renders into a bitmap compatible with a fresh memory DC.
    HDC dc = create_compatible_dc(nullptr);
    HBITMAP bm = create_compatible_bitmap(dc, 40, 40);
    HBITMAP old = select_object(dc, bm);
    pat_blt(dc, 0, 0, 40, 40, WHITENESS);
    set_bk_color(dc, kWhite);
    set_text_color(dc, kBlack);
    HFONT f = cell_font(16, 8, "ＭＳ明朝");
    select_object(dc, f);
    ASSERT_TRUE(text_out(dc, 1, 1, sj("漢")));
    int black = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            COLORREF p = get_pixel(dc, x, y);
            ASSERT_TRUE(p == kBlack || p == kWhite);
            black += p == kBlack;
            // One 漢 at (1, 1) spans two 8-wide cells by 16 rows, so the box is x 1..16 and y
            // 1..16.
            if (x < 1 || x >= 17 || y < 1 || y >= 17) {
                ASSERT_EQ(p, kWhite) << x << "," << y;
            }
        }
    EXPECT_GT(black, 20);
    select_object(dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    // Font and bitmap are deselected before they are deleted, and the DC is deleted last.
    select_object(dc, old);
    delete_object(f);
    delete_object(bm);
    delete_dc(dc);
}

// ---- external characters ------------------------------------------------------------------------
namespace {
// A 16-dot pattern in the pattern-file layout: 16 columns of 2 bytes, bit 0 the top dot.
// The picture: a frame along the edges and the diagonal from the top left.
bool dot(int x, int y) { return x == 0 || y == 0 || x == 15 || y == 15 || x == y; }
// The layout is column-major with 2 bytes per column; byte col * 2 + row / 8 holds bit row % 8.
// For example dot (3, 3) is bit 3 of byte 6, and dot (0, 15) is bit 7 of byte 1.
std::vector<uint8_t> pattern16() {
    std::vector<uint8_t> bits(32, 0);
    for (int col = 0; col < 16; ++col)
        for (int row = 0; row < 16; ++row)
            if (dot(col, row)) bits[size_t(col) * 2 + size_t(row / 8)] |= uint8_t(1u << (row % 8));
    return bits;
}
}  // namespace

TEST(ExternalChars, CodesOfTheUserDefinedArea) {
    // Trail bytes 0x40..0x7E give 63 codes, so 0xF080, which skips 0x7F, maps to 0xE000 + 63 =
    // U+E03F.
    EXPECT_EQ(pua_from_cp932(0xF040), U'\uE000');
    EXPECT_EQ(pua_from_cp932(0xF080), U'\uE03F');
    EXPECT_EQ(pua_from_cp932(0xF9FC), U'\uE757');
    // A trail byte of 0x7F and a code outside the user-defined rows both give 0.
    EXPECT_EQ(pua_from_cp932(0xF07F), 0u);
    EXPECT_EQ(pua_from_cp932(0x889F), 0u);
    // The same mapping as the code page conversion.
    for (uint16_t code : {0xF040, 0xF79F, 0xF840, 0xF89E, 0xF9FC}) {
        // Lead byte first, then trail byte, as CP932 text stores them.
        std::string b{char(code >> 8), char(code & 0xFF)};
        std::u16string u = plat::text::cp932_to_utf16(b);
        ASSERT_EQ(u.size(), 1u);
        EXPECT_EQ(char32_t(u[0]), pua_from_cp932(code)) << std::hex << code;
    }
    // U+E757 is the last mapped code (from 0xF9FC), so U+E758 is refused. Also refused: a pattern
    // shorter than the 32 bytes a 16-dot size needs, and size 0.
    EXPECT_FALSE(set_external_char_pattern(0xE758, 16, pattern16()));
    EXPECT_FALSE(set_external_char_pattern(0xE000, 16, std::vector<uint8_t>(31)));
    EXPECT_FALSE(set_external_char_pattern(0xE000, 0, pattern16()));
}

TEST(ExternalChars, PatternDrawnForAUserDefinedCharacter) {
    // Patterns are process-wide, so they are cleared at both ends to keep other tests from seeing
    // them.
    clear_external_char_patterns();
    HFONT f = cell_font(16, 8, "ＭＳ ゴシック");
    const std::string ch = "\xF7\x9F";  // user-defined row, U+E582
    {  // without a pattern the cells stay empty
        Surface s(40, 24);
        select_object(s.dc, f);
        set_bk_mode(s.dc, TRANSPARENT);
        ASSERT_TRUE(text_out(s.dc, 4, 4, ch));
        // A user-defined character with no pattern registered paints nothing.
        EXPECT_EQ(painted(s, 0, 40, 0, 24), 0);
        select_object(s.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    }
    ASSERT_TRUE(set_external_char_pattern(pua_from_cp932(0xF79F), 16, pattern16()));
    {  // 16 x 16 cell: the pattern dot for dot, in the text colour
        Surface s(40, 24);
        select_object(s.dc, f);
        set_bk_mode(s.dc, TRANSPARENT);
        set_text_color(s.dc, kBlue);
        // "A" fills the 8-pixel cell at x 4, so the pattern starts at x 12 and spans 16. Columns
        // 28 and beyond must stay empty.
        ASSERT_TRUE(text_out(s.dc, 4, 4, "A" + ch));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(s.at(12 + x, 4 + y), dot(x, y) ? kBlue : kWhite) << x << "," << y;
        EXPECT_EQ(painted(s, 28, 40, 0, 24), 0);
        select_object(s.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
    }
    {  // a 32 x 32 cell scales the 16-dot pattern by two, nearest neighbour
        HFONT big = cell_font(32, 16, "ＭＳ ゴシック");
        Surface s(40, 40);
        select_object(s.dc, big);
        set_bk_mode(s.dc, TRANSPARENT);
        // This draws by code point, reaching the same pattern that was registered under
        // pua_from_cp932(0xF79F).
        text_out_w(s.dc, 0, 0, u"\uE582");
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(s.at(x, y), dot(x / 2, y / 2) ? kBlack : kWhite) << x << "," << y;
        select_object(s.dc, static_cast<HFONT>(get_stock_object(SYSTEM_FONT)));
        delete_object(big);
    }
    // The pattern is cleared before its font is deleted, leaving no registration behind for later
    // tests.
    clear_external_char_patterns();
    delete_object(f);
}
