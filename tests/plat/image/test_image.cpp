// Image decode and JPEG encode against real files: written by other encoders (Qt's PNG,
// BMP and JPEG writers, giflib's GIF writer) or laid out byte by byte, then decoded.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gif_lib.h>

#include "plat/image/image_qt.h"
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

    // Runs past the row's end draw nothing there (the next row is not touched).
    auto wide = bmp(2, 2, 8, 1, {0x112233, 0xAABBCC}, {5, 1, 0, 0, 1, 0, 0, 1});
    ASSERT_TRUE(decode(wide, Kind::Bmp, &b, &err)) << err;
    EXPECT_EQ(b.at(0, 1), 0xFFAABBCCu);
    EXPECT_EQ(b.at(1, 1), 0xFFAABBCCu);
    EXPECT_EQ(b.at(0, 0), 0xFF112233u);
    EXPECT_EQ(b.at(1, 0), 0xFF000000u);  // never reached: black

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
    // The failure says why, not where on this machine.
    EXPECT_EQ(err, "指定されたパスが見つかりません。");
    // Processes writing the same name at once each land whole: no shared temporary file.
    std::vector<pid_t> kids;
    for (int k = 0; k < 4; ++k) {
        pid_t pid = ::fork();
        if (pid == 0) {
            std::string e;
            for (int i = 0; i < 15; ++i)
                if (!encode_jpeg_file(src, 80, 200, 200, path, &e)) ::_exit(1);
            ::_exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_TRUE(decode_file(path, Kind::Jpeg, &back, &err)) << err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
        << "no temporary file is left behind";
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

// ---- Damaged files of every kind, made from valid ones ------------------------------------
namespace {

// Palette index of pixel (x, y) in the test GIFs: varied, so the LZW data runs over many
// bytes and a cut lands inside it.
int gif_index(int x, int y) { return (x * 3 + y * 5 + (x * y) % 7) % 16; }
uint32_t gif_rgb(int i) {
    return 0xFF000000u | (uint32_t(i * 16) << 16) | (uint32_t(255 - i * 16) << 8) | uint32_t(i * 37 % 256);
}

struct GifFrame {
    int left, top, w, h;
    bool interlace;
};

// A GIF87a written with giflib: a 16-colour global table (gif_rgb), background index 2,
// and the given frames filled with gif_index (an interlaced frame written in pass order).
std::vector<uint8_t> make_gif_frames(int sw, int sh, const std::vector<GifFrame>& frames) {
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
    GifColorType colors[16];
    for (int i = 0; i < 16; ++i) {
        uint32_t c = gif_rgb(i);
        colors[i] = {GifByteType(c >> 16), GifByteType(c >> 8), GifByteType(c)};
    }
    ColorMapObject* map = GifMakeMapObject(16, colors);
    EXPECT_EQ(EGifPutScreenDesc(gif, sw, sh, 4, 2, map), GIF_OK);
    for (const GifFrame& f : frames) {
        EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.w, f.h, f.interlace, nullptr), GIF_OK);
        std::vector<int> order;
        if (f.interlace) {
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = start[p]; y < f.h; y += step[p]) order.push_back(y);
        } else {
            for (int y = 0; y < f.h; ++y) order.push_back(y);
        }
        std::vector<GifPixelType> row(size_t(f.w));
        for (int y : order) {
            for (int x = 0; x < f.w; ++x) row[size_t(x)] = GifPixelType(gif_index(x, y));
            EXPECT_EQ(EGifPutLine(gif, row.data(), f.w), GIF_OK);
        }
    }
    EXPECT_EQ(EGifCloseFile(gif, &err), GIF_OK);
    GifFreeMapObject(map);
    return sink.bytes;
}

// Offsets of the image descriptors (their 0x2C byte) of a GIF, and of the end of each
// frame's data (just past its block terminator).
struct GifLayout {
    std::vector<size_t> desc, data_end;
};
GifLayout gif_layout(const std::vector<uint8_t>& v) {
    GifLayout l;
    size_t pos = 13;
    if (v[10] & 0x80) pos += size_t(3) << ((v[10] & 7) + 1);
    auto skip_blocks = [&] {
        while (pos < v.size() && v[pos] != 0) pos += v[pos] + 1u;
        ++pos;
    };
    while (pos < v.size() && v[pos] != 0x3B) {
        if (v[pos] == 0x21) {
            pos += 2;
            skip_blocks();
        } else {
            l.desc.push_back(pos);
            const uint8_t flags = v[pos + 9];
            pos += 10;
            if (flags & 0x80) pos += size_t(3) << ((flags & 7) + 1);
            ++pos;
            skip_blocks();
            l.data_end.push_back(pos);
        }
    }
    return l;
}

void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    put16(v, at, x & 0xFFFF);
    put16(v, at + 2, x >> 16);
}
void put32be(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (24 - 8 * i));
}
uint32_t crc32_of(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}
// Offset of a PNG's first chunk of the given type (its length field).
size_t png_chunk(const std::vector<uint8_t>& v, const char* type) {
    size_t pos = 8;
    while (pos + 8 <= v.size()) {
        uint32_t len = (uint32_t(v[pos]) << 24) | (v[pos + 1] << 16) | (v[pos + 2] << 8) | v[pos + 3];
        if (std::memcmp(&v[pos + 4], type, 4) == 0) return pos;
        pos += 12 + len;
    }
    ADD_FAILURE() << "no chunk " << type;
    return 0;
}

// A 24 x 20 picture of varied opaque colours (noise that compresses badly, so every format
// spreads its pixel data over many bytes).
QImage noise() {
    QImage img(24, 20, QImage::Format_RGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x)
            img.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * y * 13 + 7) & 255, (x ^ y) * 9 & 255));
    return img;
}

std::vector<uint8_t> cut(std::vector<uint8_t> v, size_t n) {
    v.resize(std::min(n, v.size()));
    return v;
}

}  // namespace

// Valid files decode to exactly the pixels written.
TEST(ImageDecode, ValidFilesOfEachKindGiveExactPixels) {
    // GIF: a 20 x 18 frame at (3, 2) on a 26 x 22 screen, plain and interlaced. Outside the
    // frame the screen shows background index 2.
    for (bool interlace : {false, true}) {
        Bitmap b;
        std::string err;
        ASSERT_TRUE(decode(make_gif_frames(26, 22, {{3, 2, 20, 18, interlace}}), Kind::Gif, &b, &err))
            << err;
        ASSERT_EQ(b.width, 26);
        ASSERT_EQ(b.height, 22);
        int wrong = 0;
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 26; ++x) {
                bool in = x >= 3 && x < 23 && y >= 2 && y < 20;
                uint32_t want = in ? gif_rgb(gif_index(x - 3, y - 2)) : gif_rgb(2);
                if (b.at(x, y) != want) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "interlace " << interlace;
        EXPECT_FALSE(b.has_alpha);
    }
    // Only the first frame is read: a second frame whose descriptor claims 65535 x 65535
    // pixels is never decoded or allocated.
    {
        auto two = make_gif_frames(8, 8, {{0, 0, 8, 8, false}, {0, 0, 4, 4, false}});
        GifLayout l = gif_layout(two);
        ASSERT_EQ(l.desc.size(), 2u);
        put16(two, l.desc[1] + 5, 65535);
        put16(two, l.desc[1] + 7, 65535);
        Bitmap b;
        std::string err;
        ASSERT_TRUE(decode(two, Kind::Gif, &b, &err)) << err;
        EXPECT_EQ(b.at(7, 7), gif_rgb(gif_index(7, 7)));
        // The trailer is not needed either: the first frame's data is complete.
        auto no_trailer = make_gif_frames(8, 8, {{0, 0, 8, 8, false}});
        no_trailer.pop_back();
        ASSERT_TRUE(decode(no_trailer, Kind::Gif, &b, &err)) << err;
        EXPECT_EQ(b.at(5, 6), gif_rgb(gif_index(5, 6)));
    }
    // PNG and BMP from Qt: lossless, exact.
    const QImage src = noise();
    for (auto [format, kind] : {std::pair{"PNG", Kind::Png}, std::pair{"BMP", Kind::Bmp}}) {
        Bitmap b;
        std::string err;
        ASSERT_TRUE(decode(qt_encode(src, format), kind, &b, &err)) << format << ": " << err;
        ASSERT_EQ(b.width, 24);
        ASSERT_EQ(b.height, 20);
        int wrong = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x)
                if (b.at(x, y) != (0xFF000000u | src.pixel(x, y))) ++wrong;
        EXPECT_EQ(wrong, 0) << format;
    }
    // JPEG: flat 8 x 8 grey blocks at quality 100 decode exactly.
    {
        QImage grey(16, 8, QImage::Format_Grayscale8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) grey.scanLine(y)[x] = x < 8 ? 0x40 : 0xC0;
        Bitmap b;
        std::string err;
        ASSERT_TRUE(decode(qt_encode(grey, "JPEG", 100), Kind::Jpeg, &b, &err)) << err;
        ASSERT_EQ(b.width, 16);
        EXPECT_EQ(b.at(0, 0), 0xFF404040u);
        EXPECT_EQ(b.at(7, 7), 0xFF404040u);
        EXPECT_EQ(b.at(8, 0), 0xFFC0C0C0u);
        EXPECT_EQ(b.at(15, 7), 0xFFC0C0C0u);
    }
    // BMP by hand: RLE4, 16-bit 5-6-5 bit fields, 32-bit bit fields with alpha, a 24-bit
    // file whose last row lacks its padding, and a 12-byte header taller than 32767 rows
    // (its sizes are unsigned).
    {
        Bitmap b;
        std::string err;
        // RLE4 3 x 1: a run of 3 alternating 1, 2; end of bitmap.
        ASSERT_TRUE(decode(bmp(3, 1, 4, 2, {0x000000, 0x102030, 0x405060}, {3, 0x12, 0, 1}),
                           Kind::Bmp, &b, &err)) << err;
        EXPECT_EQ(b.at(0, 0), 0xFF102030u);
        EXPECT_EQ(b.at(1, 0), 0xFF405060u);
        EXPECT_EQ(b.at(2, 0), 0xFF102030u);

        auto f565 = bmp(2, 1, 16, 3, {}, {0x00, 0xF8, 0x1F, 0x00});  // pure red, pure blue
        f565.insert(f565.begin() + 54, {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0});
        put32(f565, 10, 54 + 12);
        ASSERT_TRUE(decode(f565, Kind::Bmp, &b, &err)) << err;
        EXPECT_EQ(b.at(0, 0), 0xFFFF0000u);
        EXPECT_EQ(b.at(1, 0), 0xFF0000FFu);

        // BI_ALPHABITFIELDS with 40-byte header: masks R G B A follow it.
        auto argb = bmp(1, 1, 32, 6, {}, {0x33, 0x22, 0x11, 0x80});
        argb.insert(argb.begin() + 54, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF});
        put32(argb, 10, 54 + 16);
        ASSERT_TRUE(decode(argb, Kind::Bmp, &b, &err)) << err;
        EXPECT_EQ(b.at(0, 0), 0x80112233u);
        EXPECT_TRUE(b.has_alpha);

        // 24-bit 1 x 2 with the last row's padding byte left out.
        auto nopad = bmp(1, 2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6});
        ASSERT_TRUE(decode(nopad, Kind::Bmp, &b, &err)) << err;
        EXPECT_EQ(b.at(0, 1), 0xFF030201u);
        EXPECT_EQ(b.at(0, 0), 0xFF060504u);

        // 12-byte header, 1 x 40000, 8 bits: bottom row index 1, all others index 0.
        std::vector<uint8_t> core = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     12, 0, 0, 0, 1, 0, 0x40, 0x9C, 1, 0, 8, 0};
        for (int i = 0; i < 256; ++i) core.insert(core.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
        put32(core, 10, uint32_t(core.size()));
        core.insert(core.end(), {1, 0, 0, 0});
        core.resize(core.size() + 4 * 39999, 0);
        ASSERT_TRUE(decode(core, Kind::Bmp, &b, &err)) << err;
        ASSERT_EQ(b.height, 40000);
        EXPECT_EQ(b.at(0, 39999), 0xFF010101u);
        EXPECT_EQ(b.at(0, 0), 0xFF000000u);
    }
}

// Truncated or damaged files of each kind fail with the kind's error; none gives a bitmap
// part-filled, none crashes, none takes memory for sizes it has not checked.
TEST(ImageDecode, DamagedFilesOfEachKindFail) {
    const auto gif = make_gif_frames(26, 22, {{3, 2, 20, 18, false}});
    const auto gif_il = make_gif_frames(26, 22, {{3, 2, 20, 18, true}});
    const GifLayout gl = gif_layout(gif), gl_il = gif_layout(gif_il);
    ASSERT_EQ(gl.desc.size(), 1u);
    const size_t gif_data = gl.desc[0] + 11;  // first data block's length byte
    ASSERT_GT(gl.data_end[0] - gif_data, 100u);
    auto gif_patch = [](std::vector<uint8_t> v, size_t at, uint32_t a, uint32_t b) {
        put16(v, at, a);
        put16(v, at + 2, b);
        return v;
    };
    // A cut in the middle of the LZW data, with a proper block terminator and trailer after
    // the shortened last block: the frame's code stream simply stops early.
    auto gif_stream_short = [&] {
        std::vector<uint8_t> v(gif.begin(), gif.begin() + long(gif_data));
        v.push_back(20);
        v.insert(v.end(), gif.begin() + long(gif_data) + 1, gif.begin() + long(gif_data) + 21);
        v.push_back(0);
        v.push_back(0x3B);
        return v;
    }();

    const auto png = qt_encode(noise(), "PNG");
    const size_t idat = png_chunk(png, "IDAT");
    const uint32_t idat_len = (uint32_t(png[idat]) << 24) | (png[idat + 1] << 16) |
                              (png[idat + 2] << 8) | png[idat + 3];
    ASSERT_GT(idat_len, 200u);
    // The IDAT chunk shortened to half its data, with its length and CRC made right again:
    // the file is well formed, but the compressed rows run out.
    auto png_short_idat = [&] {
        std::vector<uint8_t> v(png.begin(), png.begin() + long(idat + 8 + idat_len / 2));
        put32be(v, idat, idat_len / 2);
        v.resize(v.size() + 4);
        put32be(v, v.size() - 4, crc32_of(&v[idat + 4], 4 + idat_len / 2));
        v.insert(v.end(), png.begin() + long(idat + 12 + idat_len), png.end());
        return v;
    }();
    // The IHDR claims more rows than the data holds (CRC fixed).
    auto png_taller = [&] {
        auto v = png;
        put32be(v, 8 + 8 + 4, 40);
        put32be(v, 8 + 8 + 13, crc32_of(&v[12], 17));
        return v;
    }();

    const auto jpg = qt_encode(noise().scaled(96, 80), "JPEG", 90);
    std::vector<uint8_t> jpg_prog;
    {
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        QImageWriter w(&buf, "JPEG");
        w.setProgressiveScanWrite(true);
        w.setQuality(90);
        ASSERT_TRUE(w.write(noise().scaled(96, 80)));
        jpg_prog.assign(bytes.begin(), bytes.end());
    }
    auto with_eoi = [](std::vector<uint8_t> v) {
        v.push_back(0xFF);
        v.push_back(0xD9);
        return v;
    };

    const auto bmp24 = qt_encode(noise(), "BMP");
    const auto rle8 = bmp(4, 2, 8, 1, {0x112233, 0xAABBCC}, {4, 1, 0, 0, 0, 4, 0, 1, 0, 1, 0, 1});
    const auto rle4 = bmp(8, 2, 4, 2, {0x112233, 0xAABBCC}, {8, 0x01, 0, 0, 8, 0x10, 0, 1});
    auto bmp_patch32 = [](std::vector<uint8_t> v, size_t at, uint32_t x) {
        put32(v, at, x);
        return v;
    };

    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        Kind kind;
        const char* says;  // a piece of the error text
    } cases[] = {
        // GIF
        {"gif cut inside the first frame's data", cut(gif, gif_data + 40), Kind::Gif, "cut off"},
        {"gif interlaced cut inside the frame", cut(gif_il, gl_il.desc[0] + 60), Kind::Gif, "cut off"},
        {"gif code stream stops early", gif_stream_short, Kind::Gif, "GIF"},
        {"gif without the block terminator", cut(gif, gl.data_end[0] - 1), Kind::Gif, "cut off"},
        {"gif cut inside the frame header", cut(gif, gl.desc[0] + 5), Kind::Gif, "frame header"},
        {"gif cut before any frame", cut(gif, gl.desc[0]), Kind::Gif, "before the first frame"},
        {"gif frame 65535 x 65535", gif_patch(gif, gl.desc[0] + 5, 65535, 65535), Kind::Gif, "too large"},
        {"gif screen 65535 x 65535", gif_patch(gif, 6, 65535, 65535), Kind::Gif, "too large"},
        {"gif screen and frame over the pixel limit",
         gif_patch(gif_patch(gif, 6, 12000, 12000), gl.desc[0] + 5, 12000, 12000), Kind::Gif,
         "too large"},
        {"gif empty frame", gif_patch(gif, gl.desc[0] + 5, 0, 18), Kind::Gif, "empty"},
        {"gif empty screen", gif_patch(gif, 6, 0, 0), Kind::Gif, "empty"},
        {"gif header only", cut(gif, 6), Kind::Gif, "GIF"},
        // PNG
        {"png cut inside the rows", cut(png, idat + 8 + idat_len / 2), Kind::Png, "ends early"},
        {"png rows run out (short IDAT)", png_short_idat, Kind::Png, "PNG"},
        {"png header taller than its data", png_taller, Kind::Png, "PNG"},
        {"png without IEND", cut(png, png.size() - 12), Kind::Png, "ends early"},
        {"png IDAT crc", [&] { auto v = png; v[idat + 8 + idat_len] ^= 1; return v; }(), Kind::Png, "CRC"},
        // JPEG
        {"jpeg cut inside the scan", cut(jpg, jpg.size() / 2), Kind::Jpeg, "JPEG"},
        {"jpeg scan cut, end marker after", with_eoi(cut(jpg, jpg.size() * 2 / 3)), Kind::Jpeg, "JPEG"},
        {"progressive jpeg cut", cut(jpg_prog, jpg_prog.size() * 2 / 3), Kind::Jpeg, "JPEG"},
        {"progressive jpeg cut, end marker after", with_eoi(cut(jpg_prog, jpg_prog.size() / 2)), Kind::Jpeg, "JPEG"},
        {"jpeg without end marker", cut(jpg, jpg.size() - 2), Kind::Jpeg, "JPEG"},
        {"jpeg header only", cut(jpg, 20), Kind::Jpeg, "JPEG"},
        // BMP
        {"bmp one row short", cut(bmp24, bmp24.size() - 72), Kind::Bmp, "ends early"},
        {"bmp last row cut", cut(bmp24, bmp24.size() - 10), Kind::Bmp, "ends early"},
        {"bmp pixel offset inside the header", bmp_patch32(bmp24, 10, 30), Kind::Bmp, "inside the header"},
        {"bmp pixel offset past the end", bmp_patch32(bmp24, 10, 1u << 30), Kind::Bmp, "no pixel data"},
        {"bmp 300 colours", bmp_patch32(rle8, 46, 300), Kind::Bmp, "colour count"},
        {"bmp palette cut", cut(rle8, 14 + 40 + 5), Kind::Bmp, "ends early"},
        {"bmp zero height", bmp_patch32(bmp24, 22, 0), Kind::Bmp, "empty"},
        {"bmp negative width", bmp_patch32(bmp24, 18, uint32_t(-24)), Kind::Bmp, "width"},
        {"bmp huge", bmp_patch32(bmp_patch32(bmp24, 18, 60000), 22, 60000), Kind::Bmp, "too large"},
        {"bmp 7 bits", [&] { auto v = bmp24; put16(v, 28, 7); return v; }(), Kind::Bmp, "bit depth"},
        {"bmp jpeg compression", bmp_patch32(bmp24, 30, 4), Kind::Bmp, "compression"},
        {"bmp header size 20", bmp_patch32(bmp24, 14, 20), Kind::Bmp, "header size"},
        {"bmp rle8 cut before end of bitmap", cut(rle8, rle8.size() - 2), Kind::Bmp, "ends early"},
        {"bmp rle8 literal past the end", cut(rle8, rle8.size() - 4), Kind::Bmp, "ends early"},
        {"bmp rle4 cut before end of bitmap", cut(rle4, rle4.size() - 2), Kind::Bmp, "ends early"},
        {"bmp header only", cut(bmp24, 30), Kind::Bmp, "BMP"},
    };
    for (const Case& c : cases) {
        Bitmap b;
        b.width = 99;
        std::string err;
        EXPECT_FALSE(decode(c.data, c.kind, &b, &err)) << c.name;
        const char* prefix = c.kind == Kind::Gif ? "GIF" : c.kind == Kind::Png ? "PNG"
                             : c.kind == Kind::Jpeg ? "JPEG" : "BMP";
        EXPECT_EQ(err.rfind(prefix, 0), 0u) << c.name << ": " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(b.width, 99) << c.name << ": output touched on failure";
    }
    // The sources themselves are whole.
    const std::pair<const std::vector<uint8_t>*, Kind> whole[] = {
        {&gif, Kind::Gif},      {&gif_il, Kind::Gif}, {&png, Kind::Png},  {&jpg, Kind::Jpeg},
        {&jpg_prog, Kind::Jpeg}, {&bmp24, Kind::Bmp}, {&rle8, Kind::Bmp}, {&rle4, Kind::Bmp}};
    for (auto [data, kind] : whole) {
        Bitmap b;
        std::string err;
        EXPECT_TRUE(decode(*data, kind, &b, &err)) << err;
    }
}

// A run-length stream of runs that all lie past the row's end costs no more than a stream
// of the same size that only moves the position (before, every run walked its 255 pixels).
TEST(Bmp, RunsPastTheRowEndCostNothing) {
    const size_t pairs = 2 * 1024 * 1024;
    std::vector<uint8_t> runs, moves;
    runs.reserve(pairs * 2 + 2);
    moves.reserve(pairs * 2 + 2);
    for (size_t i = 0; i < pairs; ++i) runs.insert(runs.end(), {0xFF, 0x01});
    for (size_t i = 0; i < pairs / 2; ++i) moves.insert(moves.end(), {0x00, 0x02, 0x00, 0x00});
    runs.insert(runs.end(), {0, 1});
    moves.insert(moves.end(), {0, 1});
    auto cost = [](const std::vector<uint8_t>& data, uint32_t first) {
        Bitmap b;
        std::string err;
        const std::clock_t t0 = std::clock();
        EXPECT_TRUE(decode(bmp(1, 1, 8, 1, {0x112233, 0xAABBCC}, data), Kind::Bmp, &b, &err)) << err;
        const double s = double(std::clock() - t0) / CLOCKS_PER_SEC;
        EXPECT_EQ(b.at(0, 0), first);
        return s;
    };
    const double base = cost(moves, 0xFF000000u);
    const double crafted = cost(runs, 0xFFAABBCCu);
    EXPECT_LT(crafted, 20 * base + 0.5) << "runs " << crafted << " s, moves " << base << " s";
}
