// Image records drawn onto a memory bitmap page: real PNG, BMP, GIF and JPEG files written
// into a temporary drive tree, the box of the record, transparency, the image base folder
// rule, the missing-file mark, damaged files of every kind and the picture test page.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/image/image.h"
#include "print/engine/engine.h"
#include "print/engine/engine_fixture.h"
#include "print/engine/image.h"
#include "print/engine/printer.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"

using namespace quill;

namespace {

using plat::text::sj;
namespace fs = std::filesystem;
namespace gdi = plat::gdi;

// ---- picture files ---------------------------------------------------------------------------

// Pixels are 0xAARRGGBB, top row first.
struct Pixels {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF,
                   kYellow = 0xFFFFFF00, kMagenta = 0xFFFF00FF, kClear = 0x00000000;

// 32 x 32, quadrants red (top left), green (top right), blue (bottom left), yellow.
Pixels quadrants() {
    Pixels p{32, 32, std::vector<uint32_t>(32 * 32)};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            p.at(x, y) = y < 16 ? (x < 16 ? kRed : kGreen) : (x < 16 ? kBlue : kYellow);
    return p;
}

Pixels solid(int w, int h, uint32_t c) { return Pixels{w, h, std::vector<uint32_t>(size_t(w * h), c)}; }

std::string png_bytes(const Pixels& p) {
    QImage img(p.w, p.h, QImage::Format_ARGB32);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) img.setPixel(x, y, p.px[size_t(y * p.w + x)]);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return std::string(out.constData(), size_t(out.size()));
}

void put16(std::string& s, uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); }
void put32(std::string& s, uint32_t v) { put16(s, uint16_t(v & 0xFFFF)), put16(s, uint16_t(v >> 16)); }

// 24-bit bottom-up BMP.
std::string bmp_bytes(const Pixels& p) {
    const uint32_t row = uint32_t((p.w * 3 + 3) & ~3);
    std::string s = "BM";
    put32(s, 54 + row * uint32_t(p.h)), put32(s, 0), put32(s, 54);
    put32(s, 40), put32(s, uint32_t(p.w)), put32(s, uint32_t(p.h)), put16(s, 1), put16(s, 24);
    put32(s, 0), put32(s, row * uint32_t(p.h)), put32(s, 2835), put32(s, 2835), put32(s, 0), put32(s, 0);
    for (int y = p.h - 1; y >= 0; --y) {
        std::string r;
        for (int x = 0; x < p.w; ++x) {
            uint32_t c = p.px[size_t(y * p.w + x)];
            r += char(c & 0xFF), r += char((c >> 8) & 0xFF), r += char((c >> 16) & 0xFF);
        }
        r.resize(row, '\0');
        s += r;
    }
    return s;
}

// GIF89a with a 256-entry table built from the picture's colours; pixels with alpha 0 use a
// transparent index. LZW with 8-bit literals and a clear code every 200 pixels, so the
// code size stays at 9 bits.
std::string gif_bytes(const Pixels& p) {
    std::vector<uint32_t> table;
    std::vector<uint8_t> idx;
    int transparent = -1;
    for (uint32_t c : p.px) {
        if ((c >> 24) == 0) {
            if (transparent < 0) {
                transparent = int(table.size());
                table.push_back(0xFFFFFF);
            }
            idx.push_back(uint8_t(transparent));
            continue;
        }
        auto it = std::find(table.begin(), table.end(), c & 0xFFFFFF);
        if (it == table.end() || int(it - table.begin()) == transparent) {
            table.push_back(c & 0xFFFFFF);
            idx.push_back(uint8_t(table.size() - 1));
        } else {
            idx.push_back(uint8_t(it - table.begin()));
        }
    }
    table.resize(256, 0);
    std::string s = "GIF89a";
    put16(s, uint16_t(p.w)), put16(s, uint16_t(p.h));
    s += char(0xF7), s += char(0), s += char(0);
    for (uint32_t c : table) s += char((c >> 16) & 0xFF), s += char((c >> 8) & 0xFF), s += char(c & 0xFF);
    if (transparent >= 0) {
        s += "\x21\xF9\x04\x01";
        put16(s, 0);
        s += char(transparent), s += char(0);
    }
    s += char(0x2C);
    put16(s, 0), put16(s, 0), put16(s, uint16_t(p.w)), put16(s, uint16_t(p.h));
    s += char(0);
    s += char(8);
    std::string bits;
    uint32_t acc = 0;
    int nbits = 0;
    auto put_code = [&](uint32_t code) {
        acc |= code << nbits;
        nbits += 9;
        while (nbits >= 8) {
            bits += char(acc & 0xFF);
            acc >>= 8;
            nbits -= 8;
        }
    };
    for (size_t i = 0; i < idx.size(); ++i) {
        if (i % 200 == 0) put_code(256);
        put_code(idx[i]);
    }
    put_code(257);
    if (nbits > 0) bits += char(acc & 0xFF);
    for (size_t at = 0; at < bits.size(); at += 255) {
        std::string block = bits.substr(at, 255);
        s += char(block.size());
        s += block;
    }
    s += char(0);
    s += char(0x3B);
    return s;
}

std::string jpeg_bytes(const Pixels& p) {
    plat::image::Bitmap b;
    b.width = p.w, b.height = p.h, b.pixels = p.px;
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_TRUE(plat::image::encode_jpeg(b, 100, 0, 0, &out, &err)) << err;
    return std::string(out.begin(), out.end());
}

std::string picture_bytes(int kind, const Pixels& p) {
    switch (kind) {
        case 1: return png_bytes(p);
        case 2: return bmp_bytes(p);
        case 3: return gif_bytes(p);
        default: return jpeg_bytes(p);
    }
}
const char* ext(int kind) {
    static const char* e[] = {"", "png", "bmp", "gif", "jpg"};
    return e[kind];
}

// ---- the page ------------------------------------------------------------------------------------

// A memory bitmap page (32-bit), filled with one colour (white unless given).
using Page = engine_test::MemoryPage;

gdi::COLORREF ref(uint32_t argb) { return gdi::RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }
constexpr gdi::COLORREF kWhite = gdi::RGB(255, 255, 255), kPage = gdi::RGB(0, 128, 128);

::testing::AssertionResult Near(gdi::COLORREF got, gdi::COLORREF want, int tol) {
    auto d = [](unsigned a, unsigned b) { return a > b ? int(a - b) : int(b - a); };
    if (got != gdi::CLR_INVALID && d(gdi::get_r_value(got), gdi::get_r_value(want)) <= tol &&
        d(gdi::get_g_value(got), gdi::get_g_value(want)) <= tol &&
        d(gdi::get_b_value(got), gdi::get_b_value(want)) <= tol)
        return ::testing::AssertionSuccess();
    char buf[64];
    std::snprintf(buf, sizeof buf, "got %06X, want %06X", got, want);
    return ::testing::AssertionFailure() << buf;
}

class ImageRecords : public engine_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(open_print_log());
    }
    // The engine's print log C:\qel\plog\image.log, and the scale 1.
    void open_print_log() {
        eng->SetLogFileName("C:\\qel\\plog\\image.log");
        ASSERT_EQ(eng->OpenPrintLog(), 0);
        eng->out.scaleX = eng->out.scaleY = 1.0;
    }
    // Writes a picture at a Windows path of drive C or D ("C:\img\a.png" -> C/img/a.png).
    void write(const std::string& win_utf8, const std::string& bytes) {
        std::string rel = win_utf8;
        rel.erase(1, 1);  // "C:\x" -> "C\x"
        for (char& c : rel)
            if (c == '\\') c = '/';
        tree.write(rel, bytes);
    }
    // Draws one image record (path given in UTF-8) onto the page.
    void draw(Page& page, int kind, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
              const std::string& path_utf8) {
        PdatBuilder b;
        const uint32_t at = b.text(sj(path_utf8));
        b.image(uint8_t(kind), x, y, w, h, at).end();
        eng->data.Load(b.bytes());
        eng->out.drawTarget = page.dc;
        eng->gprint_image(0);
    }
    std::string print_log() {
        std::fflush(eng->log.print_stream);
        auto bytes = qel_test::read_file(tree.drive('C') / "qel/plog/image.log").value_or("");
        return plat::text::utf16_to_utf8(plat::text::decode_utf16le(bytes));
    }
    void open_analysis() { engine_test::open_analysis(*eng, tree.drive('C') / "qel/alog.txt"); }
    std::string analysis_log() {
        return plat::text::cp932_to_utf8(engine_test::analysis_text(*eng, tree.drive('C') / "qel/alog.txt"));
    }
};

// ---- pictures of every kind ------------------------------------------------------------------------

TEST_F(ImageRecords, EveryKindStretchesIntoTheRecordsBox) {
    // A 32 x 32 picture into 80 x 40 at (10, 10): quadrant borders at x 50 and y 30.
    for (int kind = 1; kind <= 4; ++kind) {
        SCOPED_TRACE(ext(kind));
        const std::string path = std::string("C:\\img\\quad.") + ext(kind);
        write(path, picture_bytes(kind, quadrants()));
        for (int transparent : {0, 1}) {
            eng->set.img_transparent = transparent;
            Page page(120, 80);
            draw(page, kind, 10, 10, 80, 40, path);
            const int tol = kind == 4 ? 12 : 0;  // JPEG is lossy
            EXPECT_TRUE(Near(page.px(20, 15), ref(kRed), tol));
            EXPECT_TRUE(Near(page.px(80, 15), ref(kGreen), tol));
            // PNG and BMP leave their bottom left colour out with transparency.
            const bool keyed = transparent && (kind == 1 || kind == 2);
            EXPECT_TRUE(Near(page.px(20, 45), keyed ? kWhite : ref(kBlue), tol));
            EXPECT_TRUE(Near(page.px(80, 45), ref(kYellow), tol));
            if (kind != 4) {  // exact nearest-neighbour borders
                EXPECT_EQ(page.px(49, 29), ref(kRed));
                EXPECT_EQ(page.px(50, 29), ref(kGreen));
                EXPECT_EQ(page.px(49, 30), keyed ? kWhite : ref(kBlue));
            }
            // The box is (10, 10, 90, 50): nothing outside it.
            EXPECT_TRUE(Near(page.px(10, 10), ref(kRed), tol));
            EXPECT_TRUE(Near(page.px(89, 49), ref(kYellow), tol));
            EXPECT_EQ(page.count_not(kWhite, 0, 0, 120, 10), 0);
            EXPECT_EQ(page.count_not(kWhite, 0, 50, 120, 80), 0);
            EXPECT_EQ(page.count_not(kWhite, 0, 0, 10, 80), 0);
            EXPECT_EQ(page.count_not(kWhite, 90, 0, 120, 80), 0);
        }
    }
    const std::string log = print_log();
    EXPECT_NE(log.find("【image処理】画像形式 : [3](1:PNG, 2:BITMAP, 3:GIF, 4:JPEG)"), std::string::npos);
    EXPECT_NE(log.find("【image処理】透過処理[img_transparent=1]で画像を描画します"), std::string::npos);
    EXPECT_NE(log.find("【image処理】非透過処理[img_transparent=0]で画像を描画します"), std::string::npos);
    EXPECT_NE(log.find("【image処理】取得画像パス[C:\\img\\quad.jpg]を描画します"), std::string::npos);
}

TEST_F(ImageRecords, RectangleUsesOffsetsScaleAndTheHorizontalScaleForBothSizes) {
    write("C:\\img\\red.png", png_bytes(solid(4, 4, kRed)));
    struct Case {
        double scale_x, scale_y, off_x, off_y;
        uint16_t x, y, w, h;
        gdi::RECT want;
    } cases[] = {
        {3.75, 3.75, 0, 0, 160, 160, 160, 80, {600, 600, 1200, 900}},
        {3.75, 3.75, 0, 0, 160, 160, 160, 0, {600, 600, 1200, 1200}},  // height 0: square
        {1.0, 2.0, 0, 0, 10, 10, 100, 50, {10, 20, 110, 70}},          // height by the X scale
        {1.5, 1.5, 4.5, 2, 10, 10, 33, 20, {21, 18, 71, 48}},          // trunc(x + w), not trunc(x) + trunc(w)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        eng->out.scaleX = c.scale_x, eng->out.scaleY = c.scale_y;
        eng->ofs.offsetX = c.off_x, eng->ofs.offsetY = c.off_y;
        Page page(1300, 1300);
        draw(page, 1, c.x, c.y, c.w, c.h, "C:\\img\\red.png");
        EXPECT_EQ(page.px(c.want.left, c.want.top), ref(kRed));
        EXPECT_EQ(page.px(c.want.right - 1, c.want.bottom - 1), ref(kRed));
        EXPECT_EQ(page.px(c.want.left - 1, c.want.top), kWhite);
        EXPECT_EQ(page.px(c.want.left, c.want.top - 1), kWhite);
        EXPECT_EQ(page.px(c.want.right, c.want.bottom - 1), kWhite);
        EXPECT_EQ(page.px(c.want.right - 1, c.want.bottom), kWhite);
    }
}

// ---- transparency ------------------------------------------------------------------------------------

TEST_F(ImageRecords, TransparentColourLeavesThePageAsItWas) {
    // Each picture: 8 x 8, left half its "clear" colour (bottom left pixel included), right
    // half red. On a teal page the clear half shows teal with transparency, and the
    // picture's own colour without.
    struct Case {
        int kind;
        uint32_t clear;         // pixel value written into the file
        gdi::COLORREF opaque;   // what the clear half shows without transparency
    } cases[] = {
        {1, kClear, kWhite},              // PNG: alpha 0 blends to white, white is left out
        {1, 0xFFFFFFFF, kWhite},          // PNG: opaque white at the bottom left is left out too
        {2, kMagenta, ref(kMagenta)},     // BMP: its bottom left colour
        {3, kClear, kWhite},              // GIF: its transparent index
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ext(c.kind) << " " << std::hex << c.clear);
        Pixels p = solid(8, 8, kRed);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 4; ++x) p.at(x, y) = c.clear;
        const std::string path = std::string("C:\\img\\clear.") + ext(c.kind);
        write(path, picture_bytes(c.kind, p));
        for (int transparent : {1, 0}) {
            eng->set.img_transparent = transparent;
            Page page(60, 60, kPage);
            draw(page, c.kind, 10, 10, 40, 40, path);
            EXPECT_EQ(page.px(15, 30), transparent ? kPage : c.opaque) << transparent;
            EXPECT_EQ(page.px(29, 49), transparent ? kPage : c.opaque) << transparent;
            EXPECT_EQ(page.px(30, 30), ref(kRed)) << transparent;
            EXPECT_EQ(page.px(49, 10), ref(kRed)) << transparent;
            EXPECT_EQ(page.px(50, 30), kPage);
        }
    }
}

TEST_F(ImageRecords, PngBlendsOverWhiteAndOnlyTheBottomLeftColourIsLeftOut) {
    // Bottom left opaque blue; a half-transparent black pixel row blends to grey; alpha-0
    // pixels become white, which is not the key, so they are drawn white.
    Pixels p = solid(4, 4, kBlue);
    for (int x = 0; x < 4; ++x) p.at(x, 0) = 0x80000000;  // 50 % black
    for (int x = 0; x < 4; ++x) p.at(x, 1) = kClear;
    write("C:\\img\\blend.png", png_bytes(p));
    eng->set.img_transparent = 1;
    Page page(60, 60, kPage);
    draw(page, 1, 0, 0, 40, 40, "C:\\img\\blend.png");
    EXPECT_TRUE(Near(page.px(20, 5), gdi::RGB(127, 127, 127), 1));
    EXPECT_EQ(page.px(20, 15), kWhite);
    EXPECT_EQ(page.px(20, 25), kPage);  // the blue key colour
    EXPECT_EQ(page.px(20, 35), kPage);
}

TEST_F(ImageRecords, JpegWithTransparencyDrawsEveryPixel) {
    write("C:\\img\\white.jpg", jpeg_bytes(solid(16, 16, 0xFFFFFFFF)));
    eng->set.img_transparent = 1;
    Page page(40, 40, kPage);
    draw(page, 4, 0, 0, 32, 32, "C:\\img\\white.jpg");
    EXPECT_EQ(page.count_not(kWhite, 0, 0, 32, 32), 0);
    EXPECT_EQ(page.px(32, 10), kPage);
}

// ---- the image base folder rule ------------------------------------------------------------------

TEST_F(ImageRecords, BaseFolderRuleRewritesPaths) {
    struct Case {
        const char* base;
        uint8_t kind;
        const char* path;
        int result;
        const char* want;
    } cases[] = {
        {"", 1, "C:\\host\\img\\logo.png", 1, "C:\\host\\img\\logo.png"},
        {"D:", 1, "C:\\host\\img\\logo.png", 0, "D:\\host\\img\\logo.png"},
        {"D:", 1, "img\\logo.png", 0, "D:g\\logo.png"},  // the first two bytes go, drive or not
        {"D:\\pics", 0, "C:\\host\\img\\logo.png", 0, "D:\\pics\\img\\logo.png"},
        {"D:\\pics\\", 0, "C:\\host\\img\\logo.png", 0, "D:\\pics\\\\img\\logo.png"},
        {"D:\\pics", 0, "\\img\\logo.png", 0, "D:\\pics\\img\\logo.png"},
        {"D:\\pics", 0, "C:\\logo.png", -2, "C:\\logo.png"},
        {"D:\\pics", 0, "logo.png", -2, "logo.png"},
        {"D:\\pics", 0, "C:img\\logo.png", -2, "C:img\\logo.png"},
        // A folder whose name ends in the trail byte 0x5C: "表" is 0x95 0x5C.
        {"D:\\pics", 0, "C:\\a\\表\\logo.png", 0, "D:\\pics\\表\\logo.png"},
        {"E:", 1, "C:\\img\\logo.png", -1, "C:\\img\\logo.png"},        // no drive E
        {"D:\\nothere", 0, "C:\\a\\img\\logo.png", -1, "C:\\a\\img\\logo.png"},
    };
    fs::create_directories(tree.drive('D') / "pics");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " | " + c.path);
        eng->set.image_base = sj(c.base);
        eng->set.base_kind = c.kind;
        std::string path = sj(c.path);
        EXPECT_EQ(ApplyImageBaseFolder(*eng, path), c.result);
        EXPECT_EQ(path, sj(c.want));
    }
    const std::string log = print_log();
    EXPECT_NE(log.find("             ドライブ指定時処理\n               設定値[D:]\n"
                       "               作成した画像ファイルパス[D:\\host\\img\\logo.png]\n"
                       "             イメージ画像ベースフォルダ設定処理は正常に終了しました。\n"),
              std::string::npos);
    EXPECT_NE(log.find("             フォルダ指定時処理\n"), std::string::npos);
    EXPECT_NE(log.find("             イメージ画像ベースフォルダ設定処理で例外が発生しました\n"
                       "               例外 : ["),
              std::string::npos);
    EXPECT_NE(log.find("             取得イメージ画像ベースフォルダ設定 : [E:]\n"), std::string::npos);
    EXPECT_NE(log.find("             イメージ画像ベースフォルダ設定がないので、ベースフォルダ処理は行いません\n"),
              std::string::npos);
}

TEST_F(ImageRecords, BaseFolderSettingsAsTheRecordsSeeThem) {
    // The picture lies on D: only. A drive value finds it, a folder value finds it below
    // its last folder, and a value the settings reader refused as too short (a drive root
    // with "\", 3 bytes or fewer) reaches the engine empty: the path is used as sent.
    write("D:\\host\\img\\logo.png", png_bytes(solid(4, 4, kGreen)));
    write("D:\\pics\\img\\logo.png", png_bytes(solid(4, 4, kBlue)));
    struct Case {
        const char* base;
        uint8_t kind;
        gdi::COLORREF centre;
    } cases[] = {
        {"D:", 1, ref(kGreen)},
        {"D:\\pics", 0, ref(kBlue)},
        {"", 1, gdi::RGB(255, 0, 0)},  // C:\host\img\logo.png is missing: the red mark
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        eng->set.image_base = c.base;
        eng->set.base_kind = c.kind;
        Page page(100, 100);
        draw(page, 1, 0, 0, 80, 80, "C:\\host\\img\\logo.png");
        if (c.base[0]) {
            EXPECT_EQ(page.px(40, 20), c.centre);
        } else {
            EXPECT_EQ(page.px(40, 40), c.centre);  // where the diagonals cross
            EXPECT_EQ(page.px(40, 20), kWhite);
        }
    }
}

TEST_F(ImageRecords, MissingBaseFolderDrawsNothingNotEvenTheMark) {
    eng->set.image_base = "E:";
    eng->set.base_kind = 1;
    Page page(100, 100);
    draw(page, 1, 0, 0, 80, 80, "C:\\host\\img\\logo.png");
    EXPECT_EQ(page.count_not(kWhite, 0, 0, 100, 100), 0);
    EXPECT_EQ(print_log().find("【image描画】情報解析完了"), std::string::npos);
}

// ---- missing files -------------------------------------------------------------------------------

TEST_F(ImageRecords, MissingFileDrawsTheRedCrossInARedFrame) {
    Page page(140, 100);
    draw(page, 4, 10, 10, 100, 60, "C:\\img\\none.jpg");
    const gdi::COLORREF red = gdi::RGB(255, 0, 0);
    // Box (10, 10, 110, 70): frame on all four sides, the diagonals crossing at its centre.
    EXPECT_EQ(page.px(10, 40), red);
    EXPECT_EQ(page.px(60, 10), red);
    EXPECT_EQ(page.px(109, 40), red);
    EXPECT_EQ(page.px(60, 69), red);
    EXPECT_EQ(page.px(60, 40), red);
    EXPECT_EQ(page.px(35, 25), red);  // on the diagonal from the top left
    EXPECT_EQ(page.px(85, 25), red);  // on the diagonal from the top right
    EXPECT_EQ(page.px(60, 20), kWhite);
    EXPECT_EQ(page.px(20, 40), kWhite);
    EXPECT_EQ(page.count_not(kWhite, 0, 0, 140, 10), 0);
    EXPECT_EQ(page.count_not(kWhite, 110, 0, 140, 100), 0);
    EXPECT_EQ(page.count_not(kWhite, 0, 70, 140, 100), 0);
    const std::string log = print_log();
    EXPECT_NE(log.find("【image描画】画像が存在していません。取得画像パス[C:\\img\\none.jpg]\n"
                       "             [転送元・転送先]ファイル名、ファイルパス、フォルダアクセス権などを確認して下さい\n"
                       "【image処理】指定画像が存在していません。デフォルト処理又は指定オプションにより画像描画領域に×を描画します[0]\n"),
              std::string::npos);
    EXPECT_NE(log.find("【image処理】画像形式 : [-99]"), std::string::npos);
}

TEST_F(ImageRecords, MissingFileHandlingFollowsIsImage) {
    struct Case {
        int is_image;
        bool cross, text, goes_on;
        const char* line;
    } cases[] = {
        {0, true, false, true, "画像描画領域に×を描画します[0]"},
        {2, false, true, true, "指定オプションによりエラーメッセージを描画します[2]"},
        {3, false, false, false, "指定オプションにより描画しません[3]"},
        {4, false, false, false, "指定オプションにより印刷状況ウィンドウを表示します[4]"},
        {7, false, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.is_image);
        eng.reset();
        fs::remove(tree.drive('C') / "qel/plog/image.log");
        new_engine();
        ASSERT_NO_FATAL_FAILURE(open_print_log());
        eng->set.is_image = c.is_image;
        Page page(700, 300);
        draw(page, 1, 300, 150, 100, 100, "C:\\img\\none.png");
        EXPECT_EQ(page.px(350, 200) == gdi::RGB(255, 0, 0), c.cross);
        // The notice near the top left corner: red text at (20, 60).
        const int red_text = page.count_not(kWhite, 0, 40, 700, 140);
        EXPECT_EQ(red_text > 50, c.text) << red_text;
        if (!c.cross) { EXPECT_EQ(page.count_not(kWhite, 290, 140, 410, 260), 0); }
        const std::string log = print_log();
        if (c.line) { EXPECT_NE(log.find(c.line), std::string::npos); }
        EXPECT_EQ(log.find("【image処理】取得画像パス[") != std::string::npos, c.goes_on);
    }
}

TEST_F(ImageRecords, OverLongPathIsNeverUsedAndShowsTheMissingMark) {
    // 9999 bytes is a path; 10000 is not, not even cut to the 9999 that may name a file.
    std::string cut = "C:\\img\\" + std::string(9999 - 7 - 4, 'a') + ".png";
    ASSERT_EQ(cut.size(), 9999u);
    Page page(100, 100);
    draw(page, 1, 0, 0, 80, 80, cut + "x");
    EXPECT_EQ(page.px(40, 40), gdi::RGB(255, 0, 0));
    EXPECT_NE(print_log().find("画像パスが長すぎるため使用しません(10000 byte"), std::string::npos);
    // The rule never makes a path longer than 9999 bytes either.
    std::string p = "C:\\a\\" + std::string(9990, 'b');
    std::string reason;
    EXPECT_EQ(quill::img::RewriteImagePath("D:\\pics", 0, &p, &reason), -2);
    EXPECT_EQ(p.substr(0, 5), "C:\\a\\");
    EXPECT_FALSE(reason.empty());
    p = "C:\\" + std::string(9996, 'b');
    EXPECT_EQ(quill::img::RewriteImagePath("D:", 1, &p, &reason), 0);
    EXPECT_EQ(p.size(), 9999u);
}

// ---- edge numbers ------------------------------------------------------------------------------------

TEST_F(ImageRecords, EdgeNumbersOfOffsetScaleAndSizeKeepTheRectangleDefined) {
    // A 600 x 400 page at 72 dpi: one unit is 0.45 pixel times the magnification. Each case
    // draws a red picture (and, for the missing file, the red mark) and tells whether the
    // page is covered, untouched or partly drawn.
    write("C:\\img\\red.png", png_bytes(solid(4, 4, kRed)));
    enum Want { Covered, Untouched, Some };
    struct Case {
        const char* offsets;  // pofset.txt value, millimetres
        double pmag;
        uint16_t x, y, w, h;
        Want want;
    } cases[] = {
        {"-10000,-10000", 100000, 0, 0, 0xFFFF, 0xFFFF, Covered},   // far left, far past the page
        {"-10000,-10000", 100000, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, Untouched},
        {"10000,10000", 100000, 0, 0, 0xFFFF, 0xFFFF, Untouched},
        {"-2147483648,-2147483648", 1e308, 0, 0, 0xFFFF, 0xFFFF, Untouched},
        {"2147483647,2147483647", 1e308, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, Untouched},
        {"0,0", 1e308, 0, 0, 0xFFFF, 0xFFFF, Covered},
        {"0,0", 1e308, 1, 1, 0xFFFF, 0, Untouched},
        {"0,0", 1, 0, 0, 0xFFFF, 0xFFFF, Covered},
        {"0,0", 1, 32767, 32767, 32767, 32767, Untouched},
        {"0,0", 1, 10, 10, 100, 0, Some},
        {"99999999999,-99999999999", 99999999999.0, 0, 0xFFFF, 0xFFFF, 0xFFFF, Untouched},
        {"-0.1,-0.1", 100, 1, 1, 1, 1, Some},
    };
    tree.write("C/qel/pofset.txt", "");
    eng->SetOffsetFileName("C:\\qel\\pofset.txt");
    eng->ofs.offset_file = 1;
    for (const char* file : {"C:\\img\\red.png", "C:\\img\\none.png"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << file << " " << c.offsets << " pmag " << c.pmag << " " << c.x << ","
                                            << c.y << " " << c.w << "x" << c.h);
            tree.write("C/qel/pofset.txt", std::string("[OFSET]\r\nQEL_TEST=") + c.offsets + "\r\n");
            eng->ReadOffsetFile(std::string("QEL_TEST"));
            eng->out.Magnification = PaperMagnification(140, 140, c.pmag);
            eng->out.scaleX = eng->out.scaleY = 72 * 0.00625 * eng->out.Magnification;
            ASSERT_TRUE(std::isfinite(eng->out.scaleX));
            Page page(600, 400);
            draw(page, 1, c.x, c.y, c.w, c.h, file);
            const int drawn = page.count_not(kWhite, 0, 0, 600, 400);
            const bool missing = std::string(file).find("none") != std::string::npos;
            if (c.want == Covered && !missing) {
                EXPECT_EQ(page.count(gdi::RGB(255, 0, 0)), 600 * 400);
            } else if (c.want == Untouched) {
                EXPECT_EQ(drawn, 0);
            } else if (missing) {
                EXPECT_GT(drawn, 0);  // part of the mark (a line of a huge one may fill the page)
            } else {
                EXPECT_GT(drawn, 0);
                EXPECT_LT(drawn, 600 * 400);
            }
        }
    }
}

// ---- each picture decoded once a job ---------------------------------------------------------------

TEST_F(ImageRecords, APictureIsDecodedOncePerJobWhateverRecordsNameIt) {
    write("C:\\img\\stamp.png", png_bytes(quadrants()));
    write("C:\\img\\photo.jpg", jpeg_bytes(solid(256, 256, kBlue)));
    write("C:\\img\\bad.png", "not a picture at all");
    // 100 records of one picture on a page, one of them spelled in other case.
    PdatBuilder b;
    const uint32_t at = b.text(sj("C:\\img\\stamp.png")), other = b.text(sj("c:\\IMG\\STAMP.PNG"));
    for (int i = 0; i < 100; ++i)
        b.image(1, uint16_t(10 * (i % 10)), uint16_t(10 * (i / 10)), 8, 8, i == 57 ? other : at);
    b.end();
    Page page(110, 110);
    eng->data.Load(b.bytes());
    eng->out.drawTarget = page.dc;
    for (std::size_t i = 0; i < 100; ++i) eng->gprint_image(i);
    EXPECT_EQ(eng->pictures->decodes(), 1u);
    // Every one of them is there: its top left quarter red, its bottom right yellow.
    for (int i = 0; i < 100; ++i) {
        const int x = 10 * (i % 10), y = 10 * (i / 10);
        EXPECT_EQ(page.px(x + 1, y + 1), ref(kRed)) << i;
        EXPECT_EQ(page.px(x + 6, y + 6), ref(kYellow)) << i;
    }
    const std::size_t kept = eng->pictures->bytes();
    EXPECT_EQ(kept, 32u * 32u * 4u);

    // The transparent drawing is another preparation of the file: one decode more, then
    // none for its later records.
    eng->set.img_transparent = 1;
    Page clear(40, 40, kPage);
    draw(clear, 1, 0, 0, 32, 32, "C:\\img\\stamp.png");
    draw(clear, 1, 0, 0, 32, 32, "C:\\img\\stamp.png");
    EXPECT_EQ(eng->pictures->decodes(), 2u);
    EXPECT_EQ(clear.px(4, 28), kPage);  // the bottom left colour left out
    EXPECT_EQ(clear.px(28, 4), ref(kGreen));
    eng->set.img_transparent = 0;

    // A changed file is decoded again, and the new picture drawn.
    write("C:\\img\\stamp.png", png_bytes(solid(16, 16, kGreen)));
    Page again(20, 20);
    draw(again, 1, 0, 0, 16, 16, "C:\\img\\stamp.png");
    EXPECT_EQ(eng->pictures->decodes(), 3u);
    EXPECT_EQ(again.px(8, 8), ref(kGreen));

    // A JPEG drawn at two sizes decodes at two scales, each once.
    Page photo(300, 300);
    for (int round = 0; round < 3; ++round) {
        draw(photo, 4, 0, 0, 32, 32, "C:\\img\\photo.jpg");     // 1/8 scale is enough
        draw(photo, 4, 0, 0, 256, 256, "C:\\img\\photo.jpg");   // the whole picture
    }
    EXPECT_EQ(eng->pictures->decodes(), 5u);
    EXPECT_TRUE(Near(photo.px(200, 200), ref(kBlue), 12));

    // A file that cannot be decoded is tried once; every record still takes the error path.
    Page bad(40, 40);
    for (int i = 0; i < 5; ++i) draw(bad, 1, 0, 0, 32, 32, "C:\\img\\bad.png");
    EXPECT_EQ(eng->pictures->decodes(), 6u);
    EXPECT_EQ(bad.count_not(kWhite, 0, 0, 40, 40), 0);
    std::size_t reasons = 0;
    const std::string log = print_log();
    for (std::size_t p = log.find("画像ファイルを読み込めません"); p != std::string::npos;
         p = log.find("画像ファイルを読み込めません", p + 1))
        ++reasons;
    EXPECT_EQ(reasons, 5u);

    // A new job starts with nothing kept.
    new_engine();
    EXPECT_EQ(eng->pictures->decodes(), 0u);
    EXPECT_EQ(eng->pictures->bytes(), 0u);
}

TEST_F(ImageRecords, PicturesThatAreNoRegularFileAreRefusedUnreadAndRemembered) {
    // A FIFO without a writer (a read would block the run for good) and a device with
    // endless bytes (a read would go on to the size limit, for every record) are refused
    // without being read, once per job: every record takes the error path, nothing is
    // drawn, and the page goes on. A regular file put in the place is decoded and drawn.
    struct Case {
        const char* name;
        std::function<int(const std::filesystem::path&)> make;
    } cases[] = {
        {"fifo", [](const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0600); }},
        {"zero", [](const std::filesystem::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)); }},
    };
    std::size_t decodes = 0, refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("C:\\img\\") + c.name + ".png";
        const auto host = tree.drive('C') / "img" / (std::string(c.name) + ".png");
        std::filesystem::create_directories(host.parent_path());
        if (c.make(host) != 0) {
            ASSERT_EQ(errno, EPERM) << std::strerror(errno);
            std::fprintf(stderr, "note: no device node (%s): its row is left out\n", std::strerror(errno));
            continue;
        }
        Page page(40, 40);
        for (int i = 0; i < 5; ++i) draw(page, 1, 0, 0, 32, 32, path);
        EXPECT_EQ(eng->pictures->decodes(), ++decodes);
        EXPECT_EQ(page.count_not(kWhite, 0, 0, 40, 40), 0);
        const std::string log = print_log();
        std::size_t refused = 0;
        for (std::size_t p = log.find(std::string("[PNG: not a regular file"));
             p != std::string::npos; p = log.find("[PNG: not a regular file", p + 1))
            ++refused;
        refusals += 5;
        EXPECT_EQ(refused, refusals);

        std::filesystem::remove(host);
        write(path, png_bytes(solid(16, 16, kGreen)));
        draw(page, 1, 0, 0, 32, 32, path);
        EXPECT_EQ(eng->pictures->decodes(), ++decodes);
        EXPECT_EQ(page.px(16, 16), ref(kGreen));
    }
}

TEST_F(ImageRecords, ThePictureStoreKeepsItsBudget) {
    // A store for three pictures of 64 x 64 (16 KB each as bitmaps): it never holds more than
    // its budget, the least recently drawn going first, a picture drawn again after it went
    // is decoded again, and one larger than the whole budget is drawn but not kept.
    const std::size_t each = 64u * 64u * 4u;
    eng->pictures = std::make_unique<quill::img::PictureStore>(3 * each);
    for (int i = 0; i < 4; ++i) write("C:\\img\\p" + std::to_string(i) + ".png", png_bytes(solid(64, 64, kRed)));
    write("C:\\img\\big.png", png_bytes(solid(128, 128, kGreen)));
    Page page(20, 20);
    auto show = [&](const std::string& name) { draw(page, 1, 0, 0, 10, 10, "C:\\img\\" + name + ".png"); };
    for (int i = 0; i < 4; ++i) {
        show("p" + std::to_string(i));
        EXPECT_LE(eng->pictures->bytes(), 3 * each);
    }
    EXPECT_EQ(eng->pictures->decodes(), 4u);
    EXPECT_EQ(eng->pictures->bytes(), 3 * each);
    show("p3");  // still kept
    show("p1");
    EXPECT_EQ(eng->pictures->decodes(), 4u);
    show("p0");  // the oldest went
    EXPECT_EQ(eng->pictures->decodes(), 5u);
    EXPECT_EQ(page.px(5, 5), ref(kRed));
    show("big");
    show("big");
    EXPECT_EQ(eng->pictures->decodes(), 7u);
    EXPECT_EQ(page.px(5, 5), ref(kGreen));
    EXPECT_EQ(eng->pictures->bytes(), 3 * each);
}

// ---- damaged files ---------------------------------------------------------------------------------

// A valid file with its declared size changed.
std::string with_size(int kind, uint32_t w, uint32_t h) {
    std::string s = picture_bytes(kind, solid(16, 16, kRed));
    auto be = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s[at + size_t(i)] = char((v >> (8 * (n - 1 - i))) & 0xFF);
    };
    auto le = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    switch (kind) {
        case 1: be(16, w, 4), be(20, h, 4); break;
        case 2: le(18, w, 4), le(22, h, 4); break;
        case 3: {
            // The screen stays 16 x 16; the frame declares the size.
            const size_t desc = s.find('\x2C', 13 + 768);
            le(desc + 5, w, 2), le(desc + 7, h, 2);
            break;
        }
        default: {
            const size_t sof = s.find("\xFF\xC0");
            be(sof + 5, h, 2), be(sof + 7, w, 2);
            break;
        }
    }
    return s;
}

TEST_F(ImageRecords, DamagedFilesTakeTheErrorPath) {
    struct Damage {
        const char* name;
        std::function<std::string(int)> bytes;
        const char* reason;  // part of the print-log reason, or nullptr
    } damages[] = {
        {"empty", [](int) { return std::string(); }, nullptr},
        {"garbage", [](int) { return std::string(3000, '\x5A'); }, nullptr},
        {"truncated", [](int k) { auto s = picture_bytes(k, quadrants()); return s.substr(0, s.size() * 3 / 5); }, nullptr},
        {"header only", [](int k) { return picture_bytes(k, quadrants()).substr(0, 30); }, nullptr},
        {"other kind", [](int k) { return picture_bytes(k == 4 ? 1 : 4, quadrants()); }, nullptr},
        {"huge", [](int k) { return with_size(k, 12000, 12000); }, "the image is too large"},
        {"over a side", [](int k) { return with_size(k, 40000, 10); }, "the image is too large"},
        {"zero size", [](int k) { return with_size(k, 0, 16); }, nullptr},
    };
    open_analysis();
    eng->log.filters[5] = "";
    for (int kind = 1; kind <= 4; ++kind) {
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(ext(kind)) + " " + d.name);
            const std::string path = std::string("C:\\img\\bad_") + d.name[0] + std::to_string(kind) + "." + ext(kind);
            write(path, d.bytes(kind));
            for (int transparent : {0, 1}) {
                eng->set.img_transparent = transparent;
                Page page(60, 60);
                gdi::RECT rect{5, 5, 45, 45};
                const std::string err = transparent ? DrawPictureTransparent(*eng, kind, sj(path), rect)
                                                    : DrawPicture(*eng, kind, sj(path), rect);
                EXPECT_EQ(err, sj("画像出力で例外が発生しました。\nベルモラへ連絡して下さい。"));
                EXPECT_EQ(page.count_not(kWhite, 0, 0, 60, 60), 0);  // nothing drawn
            }
            if (d.reason) { EXPECT_NE(print_log().find(d.reason), std::string::npos); }
            // Through the record: the page is still drawn on, with the hint lines.
            Page page(60, 60);
            draw(page, kind, 5, 5, 40, 40, path);
            EXPECT_EQ(page.count_not(kWhite, 0, 0, 60, 60), 0);
        }
    }
    const std::string log = print_log();
    EXPECT_NE(log.find("【image処理】画像ファイルを読み込めません : [JPEG: "), std::string::npos);
    EXPECT_NE(log.find("【image処理】画像ファイルを読み込めません : [GIF: "), std::string::npos);
    const std::string alog = analysis_log();
    EXPECT_NE(alog.find("画像出力で例外が発生しました。\nベルモラへ連絡して下さい。\n"
                        " JPEG エラー #53の場合は、コマンドで指定した画像形式と画像が違っている場合に起きます。\n"
                        "  拡張子が合っていても、画像がその通りの形式とは限りません。\n"
                        "  確認するには、fileコマンド/unixか、識別してくれるサイトなどを利用してください。\n\n"),
              std::string::npos);
}

TEST_F(ImageRecords, HugeDeclaredSizesAreRefusedFromTheHeader) {
    // What the header says, and whether the engine takes it on.
    struct Case {
        int kind;
        uint32_t w, h;
    } cases[] = {{1, 7000, 7000}, {2, 9000, 9000}, {3, 30000, 30000}, {4, 10000, 10000}, {1, 33000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ext(c.kind) << " " << c.w << "x" << c.h);
        const std::string s = with_size(c.kind, c.w, c.h);
        auto h = quill::img::ReadPictureHeader(c.kind, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
        ASSERT_TRUE(h.has_value());
        if (c.kind == 3) {
            EXPECT_EQ(h->width, 16u);  // the screen; the frame counts in the allocation
            EXPECT_EQ(h->alloc_pixels, 256u + uint64_t(c.w) * c.h);
        } else {
            EXPECT_EQ(h->width, c.w);
            EXPECT_EQ(h->height, c.h);
        }
    }
    // A GIF whose screen is small but whose frame is huge is refused before decoding.
    write("C:\\img\\big.gif", with_size(3, 30000, 30000));
    Page page(60, 60);
    eng->out.drawTarget = page.dc;
    EXPECT_FALSE(DrawPicture(*eng, 3, "C:\\img\\big.gif", gdi::RECT{0, 0, 40, 40}).empty());
    EXPECT_NE(print_log().find("GIF: the image is too large (16 x 16 pixels"), std::string::npos);
}

TEST_F(ImageRecords, JpegDecodesNoLargerThanItIsDrawn) {
    EXPECT_EQ(quill::img::JpegScaleFor(4000, 3000, 500, 375), 8);
    EXPECT_EQ(quill::img::JpegScaleFor(4000, 3000, 501, 375), 4);
    EXPECT_EQ(quill::img::JpegScaleFor(4000, 3000, 2000, 1500), 2);
    EXPECT_EQ(quill::img::JpegScaleFor(4000, 3000, 2001, 10), 1);
    EXPECT_EQ(quill::img::JpegScaleFor(4001, 3001, 501, 376), 8);  // ceil(4001 / 8) = 501
    // A large photograph drawn small still shows its quadrants.
    Pixels big{512, 512, std::vector<uint32_t>(512 * 512)};
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) big.at(x, y) = x < 256 ? kRed : kBlue;
    write("C:\\img\\big.jpg", jpeg_bytes(big));
    Page page(80, 80);
    draw(page, 4, 0, 0, 64, 64, "C:\\img\\big.jpg");
    EXPECT_TRUE(Near(page.px(10, 30), ref(kRed), 12));
    EXPECT_TRUE(Near(page.px(50, 30), ref(kBlue), 12));
}

// ---- analysis lines ------------------------------------------------------------------------------

TEST_F(ImageRecords, AnalysisLinesDescribeTheRecord) {
    write("C:\\img\\ok.png", png_bytes(solid(4, 4, kRed)));
    open_analysis();
    eng->out.scaleX = eng->out.scaleY = 2.0;
    eng->ofs.offsetX = 3;
    Page page(300, 300);
    draw(page, 1, 10, 20, 30, 0, "C:\\img\\ok.png");
    // The analysis log also receives every print-log line.
    EXPECT_NE(analysis_log().find(
              "\n【画像印刷】：画像形式(1) : 1:PNG, 2:BMP, 3:GIF, 4:JPEG\n"
              "  ※画像形式が-99の場合は、画像パスのファイルが存在しない場合で、代わりに×が描画されています\n"
              "範囲（計算前）：x1(13), y1(20), x_size(60), y_size(60)\n"
              "範囲（計算後）：x1(26), y1(40), x_size(60), y_size(60)\n"
              "画像パス(C:\\img\\ok.png)\n"
              "\n"), std::string::npos);
    struct Filter {
        const char* list;
        const char* want;
    } filters[] = {
        {"1", nullptr},
        {"2,3", "【画像印刷】：画像形式(-99)"},
        {"2,x", "解析ログ処理中にgprint_imageで例外が発生し正しいログは出力されませんでした。\n"},
    };
    for (const Filter& f : filters) {
        SCOPED_TRACE(f.list);
        std::fclose(eng->log.analysis_stream);
        open_analysis();
        eng->log.filters[5] = f.list;
        draw(page, 2, 10, 20, 30, 0, "C:\\img\\none.bmp");
        if (f.want) EXPECT_NE(analysis_log().find(f.want), std::string::npos);
        else EXPECT_EQ(analysis_log().find("【画像印刷】"), std::string::npos);
    }
}

// ---- the picture test page ---------------------------------------------------------------------------

TEST_F(ImageRecords, TestPageDrawsTheFourPicturesInTheirPlaces) {
    const char* dir = "C:\\qel\\ImageTEST\\";
    // The PNG's bottom left pixel is clear: it blends to white, and white is left out.
    Pixels png = solid(8, 8, kRed);
    png.at(0, 7) = kClear;
    write(std::string(dir) + "TEST_QRコード画像.png", png_bytes(png));
    // The BMP's bottom left pixel is magenta: left out with transparency.
    Pixels bmp = solid(8, 8, kGreen);
    bmp.at(0, 7) = kMagenta;
    write(std::string(dir) + "TEST_透過あり.bmp", bmp_bytes(bmp));
    write(std::string(dir) + "TEST_透過あり.gif", gif_bytes(solid(8, 8, kBlue)));
    write(std::string(dir) + "TEST_透過ない.jpg", jpeg_bytes(solid(16, 16, kYellow)));
    open_analysis();
    struct Where {
        int left, top;
        gdi::COLORREF c;
    } where[] = {{300, 700, ref(kRed)}, {1160, 700, ref(kGreen)}, {300, 1560, ref(kBlue)}, {1160, 1560, ref(kYellow)}};
    for (int position : {0, 1}) {
        for (int transparent : {0, 1}) {
            SCOPED_TRACE(testing::Message() << position << " " << transparent);
            eng->set.img_transparent = transparent;
            Page page(4100, 2500, kPage);
            eng->out.drawTarget = page.dc;
            eng->gprint_imageTest(position);
            for (const Where& w : where) {
                const int l = w.left + (position ? 2020 : 0);
                EXPECT_TRUE(Near(page.px(l + 425, w.top + 425), w.c, 8));
                EXPECT_TRUE(Near(page.px(l + 849, w.top + 849 - 110), w.c, 8));
                EXPECT_TRUE(Near(page.px(l + 849, w.top), w.c, 8));
                EXPECT_EQ(page.px(l - 1, w.top + 425), kPage);
                EXPECT_EQ(page.px(l + 850, w.top + 425), kPage);
                EXPECT_EQ(page.px(l + 425, w.top + 850), kPage);
            }
            // The BMP's bottom left cell (106 x 106 pixels of 850 / 8).
            EXPECT_EQ(page.px(1160 + (position ? 2020 : 0) + 50, 700 + 800),
                      transparent ? kPage : ref(kMagenta));
        }
    }
    EXPECT_NE(analysis_log().find("\n【テスト画像印刷】：画像形式 全て : 1:PNG, 2:BMP, 3:GIF, 4:JPEG\n"
                                  "  ※左上:png画像、右上:bmp画像、左下:gif画像、右下:jpg画像\n"
                                  "  画像サイズ：テスト印刷では、画像のサイズまま\n"
                                  "  イメージ画像印刷テスト用ファイル名: qelqk_imageTest.各画像拡張子(png,bmp,gif,jpg)\n\n"),
              std::string::npos);
}

TEST_F(ImageRecords, TestPageMarksAMissingPictureAndFollowsTheBaseFolder) {
    // Only the GIF exists, and on D: (the drive base folder).
    write("D:\\qel\\ImageTEST\\TEST_透過あり.gif", gif_bytes(solid(8, 8, kBlue)));
    eng->set.image_base = "D:";
    eng->set.base_kind = 1;
    Page page(2100, 2500);
    eng->out.drawTarget = page.dc;
    eng->gprint_imageTest(0);
    EXPECT_EQ(page.px(300 + 425, 1560 + 425), ref(kBlue));
    const gdi::COLORREF red = gdi::RGB(255, 0, 0);
    for (auto [l, t] : {std::pair{300, 700}, {1160, 700}, {1160, 1560}}) {
        EXPECT_EQ(page.px(l, t + 300), red);        // left edge of the frame
        EXPECT_EQ(page.px(l + 425, t + 425), red);  // the diagonals' crossing
        EXPECT_EQ(page.px(l + 425, t + 200), kWhite);
    }
    const std::string log = print_log();
    EXPECT_NE(log.find("【image描画】画像が存在していません。取得画像パス[D:\\qel\\ImageTEST\\TEST_透過ない.jpg]"),
              std::string::npos);
}

}  // namespace
