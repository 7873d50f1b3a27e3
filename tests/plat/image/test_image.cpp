// Image decode and JPEG encode against real files: written by other encoders (Qt's PNG,
// BMP and JPEG writers, giflib's GIF writer) or laid out byte by byte, then decoded.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <fstream>

#include <gif_lib.h>

#include "plat/image/image.h"
#include "support/test_support.h"

using namespace plat::image;

namespace {

std::vector<uint8_t> qt_encode(const QImage& img, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buf, format, quality)) << format;
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A 16 x 8 picture of four solid blocks: red, green, blue, white (each 4 x 8), so lossy
// formats keep each block's inner colour.
QImage blocks() {
    QImage img(16, 8, QImage::Format_RGB32);
    const QRgb c[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) img.setPixel(x, y, c[x / 4]);
    return img;
}

bool near(uint32_t p, uint32_t want, int tol) {
    for (int s = 0; s < 32; s += 8) {
        int a = int((p >> s) & 0xFF), b = int((want >> s) & 0xFF);
        if (std::abs(a - b) > tol) return false;
    }
    return true;
}

// A GIF written with giflib: 4 x 3 screen, a 2 x 2 frame at (1, 1) with colours 0..3,
// colour 3 transparent, background index 1.
std::vector<uint8_t> make_gif() {
    struct Sink {
        std::vector<uint8_t> bytes;
    } sink;
    int err = 0;
    GifFileType* gif = EGifOpen(&sink, [](GifFileType* g, const GifByteType* b, int n) {
        auto* s = static_cast<Sink*>(g->UserData);
        s->bytes.insert(s->bytes.end(), b, b + n);
        return n;
    }, &err);
    EXPECT_NE(gif, nullptr);
    GifColorType colors[4] = {{0, 0, 0}, {10, 20, 30}, {200, 100, 50}, {1, 2, 3}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifSetGifVersion(gif, true);
    EXPECT_EQ(EGifPutScreenDesc(gif, 4, 3, 2, 1, map), GIF_OK);
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = 3;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, 1, 1, 2, 2, false, nullptr), GIF_OK);
    GifPixelType row0[2] = {0, 2}, row1[2] = {3, 1};
    EXPECT_EQ(EGifPutLine(gif, row0, 2), GIF_OK);
    EXPECT_EQ(EGifPutLine(gif, row1, 2), GIF_OK);
    EXPECT_EQ(EGifCloseFile(gif, &err), GIF_OK);
    GifFreeMapObject(map);
    return sink.bytes;
}

void le16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void le32(std::vector<uint8_t>& v, uint32_t x) {
    le16(v, x & 0xFFFF);
    le16(v, x >> 16);
}
// A BMP with a 40-byte header; height < 0 means top-down rows.
std::vector<uint8_t> bmp(int w, int h, int bpp, uint32_t compression,
                         const std::vector<uint32_t>& palette, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> v = {'B', 'M'};
    uint32_t offset = 14 + 40 + uint32_t(palette.size()) * 4;
    le32(v, offset + uint32_t(pixels.size()));
    le32(v, 0);
    le32(v, offset);
    le32(v, 40);
    le32(v, uint32_t(w));
    le32(v, uint32_t(h));
    le16(v, 1);
    le16(v, uint32_t(bpp));
    le32(v, compression);
    le32(v, uint32_t(pixels.size()));
    le32(v, 11811);  // 300 dpi
    le32(v, 11811);
    le32(v, uint32_t(palette.size()));
    le32(v, 0);
    for (uint32_t c : palette) le32(v, c);
    v.insert(v.end(), pixels.begin(), pixels.end());
    return v;
}

}  // namespace

TEST(ImageDecode, PngFromQtKeepsColoursAndAlpha) {
    QImage img(3, 2, QImage::Format_ARGB32);
    img.setPixel(0, 0, qRgba(255, 0, 0, 255));
    img.setPixel(1, 0, qRgba(0, 255, 0, 255));
    img.setPixel(2, 0, qRgba(0, 0, 255, 255));
    img.setPixel(0, 1, qRgba(0, 0, 0, 0));
    img.setPixel(1, 1, qRgba(255, 255, 255, 255));
    img.setPixel(2, 1, qRgba(12, 34, 56, 255));
    img.setDotsPerMeterX(11811);
    img.setDotsPerMeterY(11811);
    auto data = qt_encode(img, "PNG");
    Bitmap b;
    std::string err;
    ASSERT_TRUE(decode(data, Kind::Png, &b, &err)) << err;
    ASSERT_EQ(b.width, 3);
    ASSERT_EQ(b.height, 2);
    EXPECT_EQ(b.at(0, 0), 0xFFFF0000u);
    EXPECT_EQ(b.at(1, 0), 0xFF00FF00u);
    EXPECT_EQ(b.at(2, 0), 0xFF0000FFu);
    EXPECT_EQ(b.at(0, 1) >> 24, 0u);
    EXPECT_EQ(b.at(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(b.at(2, 1), 0xFF0C2238u);
    EXPECT_TRUE(b.has_alpha);
    EXPECT_EQ(b.dpi_x, 300);
}

TEST(ImageDecode, PngPaletteAndGreyExpandToRgb) {
    QImage grey(2, 1, QImage::Format_Grayscale8);
    grey.setPixel(0, 0, 0);  // ignored for Grayscale8 setPixel; write bytes directly
    grey.scanLine(0)[0] = 0x40;
    grey.scanLine(0)[1] = 0xC0;
    Bitmap b;
    std::string err;
    ASSERT_TRUE(decode(qt_encode(grey, "PNG"), Kind::Png, &b, &err)) << err;
    EXPECT_EQ(b.at(0, 0), 0xFF404040u);
    EXPECT_EQ(b.at(1, 0), 0xFFC0C0C0u);
    EXPECT_FALSE(b.has_alpha);

    QImage pal(2, 1, QImage::Format_Indexed8);
    pal.setColorTable({qRgb(1, 2, 3), qRgb(250, 128, 7)});
    pal.scanLine(0)[0] = 1;
    pal.scanLine(0)[1] = 0;
    ASSERT_TRUE(decode(qt_encode(pal, "PNG"), Kind::Png, &b, &err)) << err;
    EXPECT_EQ(b.at(0, 0), 0xFFFA8007u);
    EXPECT_EQ(b.at(1, 0), 0xFF010203u);
}

TEST(ImageDecode, BmpFromQtAndHandMadeDepths) {
    Bitmap b;
    std::string err;
    ASSERT_TRUE(decode(qt_encode(blocks(), "BMP"), Kind::Bmp, &b, &err)) << err;
    ASSERT_EQ(b.width, 16);
    ASSERT_EQ(b.height, 8);
    EXPECT_EQ(b.at(1, 0), 0xFFFF0000u);
    EXPECT_EQ(b.at(5, 7), 0xFF00FF00u);
    EXPECT_EQ(b.at(9, 3), 0xFF0000FFu);
    EXPECT_EQ(b.at(15, 7), 0xFFFFFFFFu);

    // 1-bit, 3 x 2, bottom-up: bottom row 1 0 1, top row 0 1 1 (rows padded to 4 bytes).
    auto mono = bmp(3, 2, 1, 0, {0x000000, 0xFFFFFF}, {0xA0, 0, 0, 0, 0x60, 0, 0, 0});
    ASSERT_TRUE(decode(mono, Kind::Bmp, &b, &err)) << err;
    EXPECT_EQ(b.at(0, 0), 0xFF000000u);
    EXPECT_EQ(b.at(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(b.at(2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(b.at(0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(b.at(1, 1), 0xFF000000u);
    EXPECT_EQ(b.dpi_x, 300);

    // RLE8, 4 x 2 bottom-up: bottom row a run of 4 x index 1; top row literal 0 1 0 1.
    auto rle = bmp(4, 2, 8, 1, {0x112233, 0xAABBCC},
                   {4, 1, 0, 0, 0, 4, 0, 1, 0, 1, 0, 1});
    ASSERT_TRUE(decode(rle, Kind::Bmp, &b, &err)) << err;
    EXPECT_EQ(b.at(0, 1), 0xFFAABBCCu);
    EXPECT_EQ(b.at(3, 1), 0xFFAABBCCu);
    EXPECT_EQ(b.at(0, 0), 0xFF112233u);
    EXPECT_EQ(b.at(1, 0), 0xFFAABBCCu);

    // 24-bit top-down (negative height), 1 x 2.
    auto top = bmp(1, -2, 24, 0, {}, {0x01, 0x02, 0x03, 0, 0x04, 0x05, 0x06, 0});
    ASSERT_TRUE(decode(top, Kind::Bmp, &b, &err)) << err;
    EXPECT_EQ(b.at(0, 0), 0xFF030201u);
    EXPECT_EQ(b.at(0, 1), 0xFF060504u);
}

TEST(ImageDecode, GifFirstFrameWithTransparencyAndBackground) {
    Bitmap b;
    std::string err;
    ASSERT_TRUE(decode(make_gif(), Kind::Gif, &b, &err)) << err;
    ASSERT_EQ(b.width, 4);
    ASSERT_EQ(b.height, 3);
    EXPECT_EQ(b.at(1, 1), 0xFF000000u);
    EXPECT_EQ(b.at(2, 1), 0xFFC86432u);
    EXPECT_EQ(b.at(1, 2) >> 24, 0u);  // the transparent colour
    EXPECT_EQ(b.at(2, 2), 0xFF0A141Eu);
    // Outside the frame: clear, because the frame has a transparent colour.
    EXPECT_EQ(b.at(0, 0) >> 24, 0u);
    EXPECT_TRUE(b.has_alpha);
}

TEST(ImageDecode, JpegFromQtAndScaledDecode) {
    QImage big(64, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) big.setPixel(x, y, x < 32 ? qRgb(200, 30, 30) : qRgb(20, 20, 220));
    auto data = qt_encode(big, "JPEG", 95);
    struct Case {
        int denom, w, h;
    } cases[] = {{1, 64, 32}, {2, 32, 16}, {4, 16, 8}, {8, 8, 4}};
    for (const Case& c : cases) {
        Bitmap b;
        std::string err;
        ASSERT_TRUE(decode(data, Kind::Jpeg, &b, &err, c.denom)) << err;
        EXPECT_EQ(b.width, c.w) << c.denom;
        EXPECT_EQ(b.height, c.h) << c.denom;
        EXPECT_TRUE(near(b.at(1, c.h / 2), 0xFFC81E1Eu, 12)) << std::hex << b.at(1, c.h / 2);
        EXPECT_TRUE(near(b.at(c.w - 2, c.h / 2), 0xFF1414DCu, 12)) << std::hex << b.at(c.w - 2, 1);
    }
    Bitmap b;
    std::string err;
    EXPECT_FALSE(decode(data, Kind::Jpeg, &b, &err, 3));
    EXPECT_NE(err.find("scale"), std::string::npos);
}

TEST(ImageEncode, JpegRoundTripKeepsPixelsAndDpi) {
    Bitmap src = from_qimage(blocks());
    std::vector<uint8_t> jpg;
    std::string err;
    ASSERT_TRUE(encode_jpeg(src, 95, 350, 350, &jpg, &err)) << err;
    ASSERT_GT(jpg.size(), 100u);
    // JFIF APP0 with units 1 (dots per inch) and 350 x 350.
    ASSERT_EQ(jpg[2], 0xFF);
    ASSERT_EQ(jpg[3], 0xE0);
    EXPECT_EQ(std::string(jpg.begin() + 6, jpg.begin() + 10), "JFIF");
    EXPECT_EQ(jpg[13], 1);
    EXPECT_EQ((jpg[14] << 8) | jpg[15], 350);
    EXPECT_EQ((jpg[16] << 8) | jpg[17], 350);
    Bitmap back;
    ASSERT_TRUE(decode(jpg, Kind::Jpeg, &back, &err)) << err;
    EXPECT_EQ(back.width, 16);
    EXPECT_EQ(back.height, 8);
    EXPECT_EQ(back.dpi_x, 350);
    EXPECT_EQ(back.dpi_y, 350);
    // Qt reads it too, with the same density.
    QImage q;
    ASSERT_TRUE(q.loadFromData(jpg.data(), int(jpg.size()), "JPEG"));
    EXPECT_EQ(int(q.dotsPerMeterX() * 0.0254 + 0.5), 350);
    // Block centres away from the 4:2:0 chroma edges.
    EXPECT_TRUE(near(back.at(1, 4), 0xFFFF0000u, 40)) << std::hex << back.at(1, 4);
    EXPECT_TRUE(near(back.at(14, 4), 0xFFFFFFFFu, 12)) << std::hex << back.at(14, 4);
    // Lower quality, smaller file; grayscale writes one channel.
    std::vector<uint8_t> low, grey;
    ASSERT_TRUE(encode_jpeg(from_qimage(blocks().scaled(160, 80)), 10, 0, 0, &low, &err));
    ASSERT_TRUE(encode_jpeg(from_qimage(blocks().scaled(160, 80)), 95, 0, 0, &jpg, &err));
    EXPECT_LT(low.size(), jpg.size());
    ASSERT_TRUE(encode_jpeg(src, 90, 72, 72, &grey, &err, true));
    ASSERT_TRUE(decode(grey, Kind::Jpeg, &back, &err)) << err;
    uint32_t g = back.at(14, 4);
    EXPECT_EQ((g >> 16) & 0xFF, g & 0xFF);

    // The file variant replaces the file.
    qel_test::TempDir dir;
    std::string path = (dir.path() / "page.jpg").string();
    ASSERT_TRUE(encode_jpeg_file(src, 80, 200, 200, path, &err)) << err;
    ASSERT_TRUE(decode_file(path, Kind::Jpeg, &back, &err)) << err;
    EXPECT_EQ(back.dpi_x, 200);
    EXPECT_FALSE(encode_jpeg_file(src, 80, 200, 200, (dir.path() / "no/such/x.jpg").string(),
                                  &err));
}

TEST(ImageDecode, CorruptTruncatedAndWrongKindFailCleanly) {
    auto png = qt_encode(blocks(), "PNG");
    auto jpg = qt_encode(blocks(), "JPEG", 90);
    auto bmpdata = qt_encode(blocks(), "BMP");
    auto gif = make_gif();
    auto half = [](std::vector<uint8_t> v) {
        v.resize(v.size() / 2);
        return v;
    };
    auto flip = [](std::vector<uint8_t> v, size_t at) {
        for (size_t i = at; i < v.size() && i < at + 16; ++i) v[i] ^= 0x5A;
        return v;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        Kind kind;
        const char* prefix;
    } cases[] = {
        {"empty jpeg", {}, Kind::Jpeg, "JPEG"},
        {"truncated jpeg", half(jpg), Kind::Jpeg, "JPEG"},
        {"truncated png", half(png), Kind::Png, "PNG"},
        {"png crc", flip(png, 40), Kind::Png, "PNG"},
        {"truncated bmp", half(bmpdata), Kind::Bmp, "BMP"},
        {"truncated gif", half(gif), Kind::Gif, "GIF"},
        {"png as jpeg", png, Kind::Jpeg, "JPEG"},
        {"jpeg as png", jpg, Kind::Png, "PNG"},
        {"gif as bmp", gif, Kind::Bmp, "BMP"},
        {"bmp as gif", bmpdata, Kind::Gif, "GIF"},
        {"huge bmp", bmp(70000, 70000, 24, 0, {}, {0, 0, 0, 0}), Kind::Bmp, "BMP"},
        {"rle past end", bmp(4, 2, 8, 1, {0, 0}, {0, 9, 1}), Kind::Bmp, "BMP"},
    };
    for (const Case& c : cases) {
        Bitmap b;
        b.width = 99;
        std::string err;
        EXPECT_FALSE(decode(c.data, c.kind, &b, &err)) << c.name;
        EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << c.name << ": " << err;
        EXPECT_EQ(b.width, 99) << c.name << ": output touched on failure";
    }
    Bitmap b;
    std::string err;
    EXPECT_FALSE(decode_file("/nonexistent/x.png", Kind::Png, &b, &err));
    EXPECT_NE(err.find("cannot open"), std::string::npos);
}
