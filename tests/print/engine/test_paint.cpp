// Area fills drawn by the engine onto a memory bitmap page: the pattern pixels of every fill
// method (built-in, solid and user patterns, mask options), the alignment of the pattern
// grid, the transparent methods, hatch fills, ready-made bitmaps, out-of-range numbers and
// the analysis lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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

using engine_test::kGrey;  // what lay on the page before
using engine_test::kRed;
constexpr gdi::COLORREF kWhite = gdi::RGB(255, 255, 255);

bool bit(uint64_t pattern, int x, int y) {  // column x, row y; first two digits = top row
    return (pattern >> (56 - 8 * y)) & (0x80u >> x);
}

// An engine drawing onto a grey w x h memory bitmap at a given scale (device pixels per
// 1/160 inch); palette entry 1 is red.
struct PageFixture : engine_test::EnginePage {
    PageFixture(int width, int height, double scale = 1.0) : EnginePage(width, height, scale) {}
    // Loads the records and draws every fill record with the method.
    void fill(const PdatBuilder& b, int method) {
        eng->data.Load(b.bytes());
        eng->set.pmap_flg = method;
        for (std::size_t i = 0; i < eng->data.visit_count(); ++i)
            if (eng->data.opcode(i) == CMD_PAINT) eng->gprint_paint(i);
    }
};

// ---- opaque methods (1, 5, 7): the pattern repeats from the device origin ----------------

struct OpaqueCase {
    int method, mask_option, number;
    uint64_t expected;
};

class OpaqueFill : public ::testing::TestWithParam<OpaqueCase> {};

TEST_P(OpaqueFill, PaintsPatternAndWhiteFromTheDeviceOrigin) {
    const OpaqueCase c = GetParam();
    PageFixture page(40, 40);
    page.eng->set.mask_option = c.mask_option;
    for (int i = 1; i <= 30; ++i) page.eng->ofs.patterns[i] = 0x0F0F0F0F0F0F0F0Full * uint64_t(i % 3);
    page.eng->ofs.patterns[5] = 0x8040201008040201ull;
    PdatBuilder b;
    b.paint(1, 3, 5, 27, 31, uint8_t(c.number)).end();  // not on the 8-pixel grid
    page.fill(b, c.method);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            gdi::COLORREF want = kGrey;
            if (x >= 3 && x < 27 && y >= 5 && y < 31) want = bit(c.expected, x % 8, y % 8) ? kRed : kWhite;
            ASSERT_EQ(page.px(x, y), want) << "pixel " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, OpaqueFill,
    ::testing::Values(
        OpaqueCase{1, 0, 0, 0},                      // white, opaque
        OpaqueCase{1, 0, 13, 0xFF00000000000000ull},  // a line at the top of each band
        OpaqueCase{1, 0, 11, 0x1010101010101010ull},  // column 3 of each band
        OpaqueCase{1, 0, 4, 0x1100000044000000ull},
        OpaqueCase{1, 0, 21, 0x33330000BBBB0000ull},  // second block, entry 21
        OpaqueCase{1, 0, 38, 0x33330000BBBB0000ull},  // third block repeats the second
        OpaqueCase{1, 0, 30, 0xFF00000000000000ull},  // second block: base 13 again
        OpaqueCase{1, 0, 50, 0x1100040011004000ull},
        OpaqueCase{1, 1, 1, ~0ull},                   // mask option 1: pattern 1 solid
        OpaqueCase{1, 1, 2, 0x1144114411441144ull},   // other numbers unchanged
        OpaqueCase{1, 2, 0, 0},                       // user patterns: entry 0 always empty
        OpaqueCase{1, 2, 5, 0x8040201008040201ull},   // user pattern 5
        OpaqueCase{5, 0, 4, 0x33330000BBBB0000ull},   // entry 17 + 4 = 21
        OpaqueCase{5, 2, 1, 0x55AA55AA55AA55AAull},   // options ignored
        OpaqueCase{5, 0, 33, 0x1100040011004000ull},  // entry 50, the last one
        OpaqueCase{7, 0, 0, ~0ull},                   // every area solid
        OpaqueCase{7, 2, 3, ~0ull}));

// ---- transparent methods (4, 6): bytes read as columns, tiles from the area's corner ------

struct TileCase {
    int method, number;
    uint64_t base;  // the base pattern as written in the table (rows)
};

class TileFill : public ::testing::TestWithParam<TileCase> {};

TEST_P(TileFill, PaintsTransposedPatternFromTheAreaCorner) {
    const TileCase c = GetParam();
    PageFixture page(40, 40);
    PdatBuilder b;
    b.paint(1, 3, 5, 23, 31, uint8_t(c.number)).end();  // 20 wide: tiles of 8, 8 and 4
    page.fill(b, c.method);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            gdi::COLORREF want = kGrey;
            const int tx = (x - 3) % 8, ty = (y - 5) % 8;
            if (x >= 3 && x < 23 && y >= 5 && y < 31 && bit(c.base, ty, tx)) want = kRed;
            ASSERT_EQ(page.px(x, y), want) << "pixel " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Methods, TileFill,
                         ::testing::Values(TileCase{4, 0, 0}, TileCase{6, 0, 0},  // nothing painted
                                           TileCase{4, 13, 0xFF00000000000000ull},  // vertical lines
                                           TileCase{6, 13, 0xFF00000000000000ull},
                                           TileCase{6, 11, 0x1010101010101010ull},  // row 3 lines
                                           TileCase{4, 9, 0x0180402010080402ull},
                                           TileCase{6, 14, 0x0182442810284482ull},
                                           TileCase{4, 16, 0x1100040011004000ull}));

TEST(TileFill, Method4TilesOfAnAreaTwentyWide) {
    PageFixture page(30, 10);
    PdatBuilder b;
    b.paint(1, 0, 0, 20, 8, 13).end();  // a vertical line at the left of every tile
    page.fill(b, 4);
    for (int x = 0; x < 30; ++x) EXPECT_EQ(page.px(x, 3), (x == 0 || x == 8 || x == 16) ? kRed : kGrey) << x;
}

// ---- method 2: hatch brushes ----------------------------------------------------------------

struct HatchCase {
    int number;
    bool (*on)(int x, int y);  // hatch pixel at device (x, y)
};

bool fdiag(int x, int y) { return x % 8 == y % 8; }
bool bdiag(int x, int y) { return x % 8 + y % 8 == 7; }
bool cross(int x, int y) { return x % 8 == 4 || y % 8 == 6; }
bool diagcross(int x, int y) { return fdiag(x, y) || bdiag(x, y); }

class HatchFill : public ::testing::TestWithParam<HatchCase> {};

TEST_P(HatchFill, HatchInTheColourWhiteOutlineGapsUntouched) {
    const HatchCase c = GetParam();
    PageFixture page(40, 40);
    PdatBuilder b;
    b.paint(1, 2, 2, 34, 30, uint8_t(c.number)).end();
    page.fill(b, 2);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            gdi::COLORREF want = kGrey;
            if (x >= 2 && x < 34 && y >= 2 && y < 30) {
                const bool edge = x == 2 || x == 33 || y == 2 || y == 29;
                want = edge ? kWhite : c.on(x, y) ? kRed : kGrey;
            }
            ASSERT_EQ(page.px(x, y), want) << "pixel " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Numbers, HatchFill,
                         ::testing::Values(HatchCase{0, fdiag}, HatchCase{1, fdiag}, HatchCase{2, fdiag},
                                           HatchCase{6, fdiag}, HatchCase{200, fdiag}, HatchCase{3, cross},
                                           HatchCase{4, diagcross}, HatchCase{5, bdiag}));

TEST(HatchFill, OutlineTakesTheWidthTheLastLineLeft) {
    PageFixture page(80, 80, 3.75);  // 600 dpi
    page.eng->set.width_flg = 1;     // one unit = 3 pixels
    PdatBuilder b;
    b.line(1, 0, 20, 4, 20, 0xFFFF).paint(1, 4, 4, 16, 16, 3).end();
    page.eng->data.Load(b.bytes());
    page.eng->gprint_line(0);
    page.eng->set.pmap_flg = 2;
    page.eng->gprint_paint(1);
    // The rectangle 15..60 has a white border band of 3 pixels centred on its edge.
    for (int x : {14, 15, 16}) EXPECT_EQ(page.px(x, 40), kWhite) << x;
    EXPECT_NE(page.px(17, 40), kWhite);
    // The pen keeps its colour and width for the next line of unknown pattern.
    EXPECT_EQ(page.eng->pen.width, 3);
    EXPECT_EQ(page.eng->pen.colour, kRed);
}

// ---- method 3: ready-made bitmaps ------------------------------------------------------------

// A 24-bit BMP of 8 x 8 pixels: blue on the diagonal, yellow elsewhere.
std::string diagonal_bmp() {
    std::string f;
    auto u16 = [&](uint16_t v) { f += char(v & 0xFF), f += char(v >> 8); };
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) f += char((v >> (8 * i)) & 0xFF); };
    f += "BM";
    u32(54 + 8 * 24), u16(0), u16(0), u32(54);
    u32(40), u32(8), u32(8), u16(1), u16(24), u32(0), u32(8 * 24), u32(2835), u32(2835), u32(0), u32(0);
    for (int row = 7; row >= 0; --row)  // bottom-up
        for (int x = 0; x < 8; ++x) {
            if (x == row) f += std::string{char(255), 0, 0};                 // B G R: blue
            else f += std::string{0, char(255), char(255)};                  // yellow
        }
    return f;
}

TEST(ExportBitmap, FillsWithTheBitmapOfThePatternNumber) {
    qel_test::DriveTree tree;
    tree.write("C/qel/pmap/7.bmp", diagonal_bmp());
    PageFixture page(24, 24);
    PdatBuilder b;
    b.paint(1, 1, 1, 20, 20, 7).end();
    page.fill(b, 3);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            gdi::COLORREF want = kGrey;
            if (x >= 1 && x < 20 && y >= 1 && y < 20)
                want = x % 8 == y % 8 ? gdi::RGB(0, 0, 255) : gdi::RGB(255, 255, 0);
            ASSERT_EQ(page.px(x, y), want) << x << "," << y;
        }
}

TEST(ExportBitmap, NumberWithoutBitmapUsesTheBuiltInPattern) {
    // No file, a folder, or a FIFO of the name (never read: it would block the run): the
    // built-in pattern of the number.
    struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"missing", [](const std::filesystem::path&) {}},
        {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); }},
        {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qel_test::DriveTree tree;
        std::filesystem::create_directories(tree.drive('C') / "qel" / "pmap");
        c.make(tree.drive('C') / "qel" / "pmap" / "13.bmp");
        PageFixture page(16, 16);
        PdatBuilder b;
        b.paint(1, 0, 0, 16, 16, 13).end();
        page.fill(b, 3);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(page.px(x, y), y % 8 == 0 ? kRed : kWhite) << x << "," << y;
    }
}

// ---- areas and numbers out of range -----------------------------------------------------------

TEST(FillArea, CornersInAnyOrderFillTheSameArea) {
    for (int method = 1; method <= 7; ++method) {
        if (method == 3) continue;
        PageFixture a(40, 40), b(40, 40);
        PdatBuilder ra, rb;
        ra.paint(1, 3, 4, 30, 25, 2).end();
        rb.paint(1, 30, 25, 3, 4, 2).end();
        a.fill(ra, method);
        b.fill(rb, method);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) ASSERT_EQ(a.px(x, y), b.px(x, y)) << method << ": " << x << "," << y;
        EXPECT_GT(a.count(kRed), 0) << method;
    }
}

struct RefusedCase {
    int method, mask_option, number;
};

class RefusedNumber : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedNumber, PatternOutsideItsTableDrawsNothing) {
    const RefusedCase c = GetParam();
    PageFixture page(24, 24);
    page.eng->set.mask_option = c.mask_option;
    PdatBuilder b;
    b.paint(1, 0, 0, 24, 24, uint8_t(c.number)).end();
    page.fill(b, c.method);
    EXPECT_EQ(page.count(kGrey), 24 * 24);
}

INSTANTIATE_TEST_SUITE_P(Tables, RefusedNumber,
                         ::testing::Values(RefusedCase{1, 0, 51}, RefusedCase{1, 0, 255}, RefusedCase{1, 1, 51},
                                           RefusedCase{1, 2, 31}, RefusedCase{5, 0, 34}, RefusedCase{7, 0, 17},
                                           RefusedCase{4, 0, 17}, RefusedCase{6, 0, 50}, RefusedCase{0, 0, 1},
                                           RefusedCase{8, 0, 1}, RefusedCase{-1, 0, 1}));

TEST(FillArea, ColourIndexBeyondThePaletteIsBlack) {
    PageFixture page(8, 8);
    page.eng->colorTable[49] = kRed;
    PdatBuilder b;
    b.paint(200, 0, 0, 8, 8, 0).end();
    page.fill(b, 7);
    EXPECT_EQ(page.count(gdi::RGB(0, 0, 0)), 64);
}

TEST(FillArea, HugeAreasCostOnePassOverThePage) {
    for (int method : {1, 2, 4, 5, 6, 7}) {
        PageFixture page(120, 90, 7.5);  // 1200 dpi: 65535 units are 491,512 pixels
        page.eng->ofs.offsetX = -30000;  // far left of the page as well
        PdatBuilder b;
        b.paint(1, 0, 0, 65535, 65535, 13).end();
        const auto t0 = std::chrono::steady_clock::now();
        page.fill(b, method);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_LT(ms.count(), 3000) << method;
        EXPECT_GT(page.count(kRed), 0) << method;
    }
}

TEST(FillArea, NoDrawTargetDrawsNothing) {
    TQuillmarkII eng;
    PdatBuilder b;
    b.paint(1, 0, 0, 8, 8, 1).end();
    eng.data.Load(b.bytes());
    eng.set.pmap_flg = 6;
    eng.gprint_paint(0);  // must not touch anything
    eng.gprint_paint(PdatFile::max_records);
    SUCCEED();
}

// ---- offsets and scale ---------------------------------------------------------------------------

TEST(FillArea, OffsetIsAddedBeforeScaling) {
    PageFixture page(40, 40, 2.0);
    page.eng->ofs.offsetX = 2.5;
    page.eng->ofs.offsetY = 1;
    PdatBuilder b;
    b.paint(1, 0, 0, 8, 8, 0).end();  // device (5, 2) - (21, 18)
    page.fill(b, 7);
    EXPECT_EQ(page.px(4, 10), kGrey);
    EXPECT_EQ(page.px(5, 10), kRed);
    EXPECT_EQ(page.px(20, 10), kRed);
    EXPECT_EQ(page.px(21, 10), kGrey);
    EXPECT_EQ(page.px(10, 1), kGrey);
    EXPECT_EQ(page.px(10, 2), kRed);
    EXPECT_EQ(page.px(10, 17), kRed);
    EXPECT_EQ(page.px(10, 18), kGrey);
}

// ---- analysis lines ------------------------------------------------------------------------------

struct AnalysisFixture : engine_test::WithAnalysis<PageFixture> {
    AnalysisFixture() : WithAnalysis(64, 64, 2.0) {}
};

TEST(FillAnalysis, Method1WritesColourPatternAndBothAreas) {
    AnalysisFixture f;
    f.eng->ofs.offsetX = 1;
    PdatBuilder b;
    b.paint(1, 10, 8, 2, 4, 13).end();
    f.fill(b, 1);
    EXPECT_EQ(f.text(), sj("【塗り潰し】：色(0xff), パターン(13)\n"
                           "範囲（計算前）：x1(3),y1(4) - x2(11),y2(8)\n"
                           "範囲（計算後）：x1(6),y1(8) - x2(22),y2(16)\n"
                           "bmp設定：width(8),height(8),color(0xffffff)\n"
                           "\n"));
}

TEST(FillAnalysis, FilterListsAndMethods) {
    {
        AnalysisFixture f;
        f.eng->log.filters[0] = "2,13";
        PdatBuilder b;
        b.paint(1, 0, 0, 8, 8, 13).end();
        f.fill(b, 1);
        EXPECT_EQ(f.text(), "");  // listed numbers are left out
    }
    {
        AnalysisFixture f;
        f.eng->log.filters[0] = "2,x";
        PdatBuilder b;
        b.paint(1, 0, 0, 8, 8, 13).end();
        f.fill(b, 7);
        EXPECT_EQ(f.text(), sj("解析ログ処理中にgprint_paint5_aで例外が発生し正しいログは出力されませんでした。\n"));
    }
    {
        AnalysisFixture f;
        PdatBuilder b;
        b.paint(1, 0, 0, 8, 8, 13).end();
        f.fill(b, 5);
        EXPECT_EQ(f.text(), "");  // method 5 writes no analysis lines
    }
}

TEST(FillAnalysis, RefusedNumberLeavesATraceLine) {
    AnalysisFixture f;
    PdatBuilder b;
    b.paint(1, 0, 0, 8, 8, 60).end();
    f.fill(b, 1);
    EXPECT_NE(f.text().find(sj("パターン(60)")), std::string::npos);
}

}  // namespace
