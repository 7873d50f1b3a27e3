// Writes whole print data pages for the must-show tests and the benchmark: one page per
// record family (fills, lines and circles, texts, pictures) and one dense page laid out as
// an accounting form. Each page keeps, beside its bytes, what it asked to be drawn (in
// record units, 1/160 inch) so that a test can look for it on the printed page, and the
// picture files its image records name (written into a drive tree by the caller).
//
// Pages are A4 portrait data on A4 paper and stay inside 1250 x 1790 units, so they fit
// the printable area of a printer with 5 mm margins.
#pragma once

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plat/base/text/text.h"
#include "support/pdata_builder.h"

namespace qel_pages {

struct FillItem {
    uint8_t colour;
    uint16_t x0, y0, x1, y1;
    uint8_t pattern;
};
struct LineItem {
    uint8_t colour;
    uint16_t x0, y0, x1, y1;
    uint16_t pattern;
};
struct CircleItem {
    uint8_t colour;
    uint16_t cx, cy, end_angle, start_angle, radius;
};
struct TextItem {
    uint8_t colour;
    uint16_t x, y;
    uint8_t font_class, kind, width, height;
    int16_t pitch;
    std::string utf8;  // what a reader sees
};
struct ImageItem {
    uint8_t kind;  // 1 PNG, 2 BMP, 3 GIF, 4 JPEG
    uint16_t x, y, width, height;
    std::string path;       // Windows path in the record (CP932)
    bool missing = false;   // no file is written: the page shows the red cross
    uint32_t left_rgb = 0, right_rgb = 0;  // the picture: left half, right half (0xRRGGBB)
};

struct GeneratedPage {
    std::string name;   // file stem, e.g. "fills"
    std::string bytes;  // the print data file
    std::map<uint8_t, uint32_t> palette;  // index -> 0xRRGGBB
    std::vector<FillItem> fills;
    std::vector<LineItem> lines;
    std::vector<CircleItem> circles;
    std::vector<TextItem> texts;
    std::vector<ImageItem> images;
    // Files the page refers to: path below the drive tree ("C/img/a.png") and bytes.
    std::vector<std::pair<std::string, std::string>> files;

    // 0xRRGGBB of a colour index (black when no palette record set it).
    uint32_t rgb(uint8_t colour) const {
        auto it = palette.find(colour);
        return it == palette.end() ? 0 : it->second;
    }
};

// ---- picture files -----------------------------------------------------------------------

// A picture of w x h pixels, left half one colour, right half another.
inline QImage two_colour_image(int w, int h, uint32_t left_rgb, uint32_t right_rgb) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, 0xFF000000u | (x < w / 2 ? left_rgb : right_rgb));
    return img;
}

inline std::string qt_encoded(const QImage& img, const char* format, int quality = -1) {
    QByteArray ba;
    QBuffer buf(&ba);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format, quality);
    return std::string(ba.constData(), static_cast<std::size_t>(ba.size()));
}

// A GIF87a of the two-colour picture. Qt writes no GIF, so the LZW stream is made here in
// its simplest legal form: 2-bit pixels, 3-bit codes, a clear code before every two pixels
// so that the code width never grows.
inline std::string gif_two_colour(int w, int h, uint32_t left_rgb, uint32_t right_rgb) {
    std::string g = "GIF87a";
    auto put16 = [&](int v) { g.push_back(char(v & 0xFF)), g.push_back(char((v >> 8) & 0xFF)); };
    put16(w), put16(h);
    g.push_back(char(0x81));  // global colour table of 4 entries, 2 bits
    g.push_back(0), g.push_back(0);
    for (uint32_t c : {left_rgb, right_rgb, 0x000000u, 0xFFFFFFu})
        g.push_back(char((c >> 16) & 0xFF)), g.push_back(char((c >> 8) & 0xFF)), g.push_back(char(c & 0xFF));
    g.push_back(0x2C);
    put16(0), put16(0), put16(w), put16(h);
    g.push_back(0);  // no local table, not interlaced
    g.push_back(2);  // minimum code size
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    auto code = [&](int c) {
        acc |= uint32_t(c) << bits;
        bits += 3;
        while (bits >= 8) data.push_back(char(acc & 0xFF)), acc >>= 8, bits -= 8;
    };
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (n++ % 2 == 0) code(4);  // clear
            code(x < w / 2 ? 0 : 1);
        }
    code(5);  // end of information
    if (bits > 0) data.push_back(char(acc & 0xFF));
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t len = std::min<std::size_t>(255, data.size() - at);
        g.push_back(char(len));
        g += data.substr(at, len);
    }
    g.push_back(0);
    g.push_back(0x3B);
    return g;
}

inline std::string picture_file(uint8_t kind, uint32_t left_rgb, uint32_t right_rgb) {
    const QImage img = two_colour_image(32, 16, left_rgb, right_rgb);
    switch (kind) {
    case 1: return qt_encoded(img, "PNG");
    case 2: return qt_encoded(img, "BMP");
    case 3: return gif_two_colour(32, 16, left_rgb, right_rgb);
    default: return qt_encoded(img, "JPEG", 95);
    }
}

// ---- writing pages ---------------------------------------------------------------------------

// Shift-JIS double-byte code to its 7-bit JIS pair (the host's encoding of full-width text).
inline std::pair<uint8_t, uint8_t> sjis_to_jis(uint8_t s1, uint8_t s2) {
    int row = (s1 >= 0xE0 ? s1 - 0xC1 : s1 - 0x81) * 2 + 0x21;
    int cell;
    if (s2 >= 0x9F) {
        ++row;
        cell = s2 - 0x7E;
    } else {
        cell = s2 - (s2 >= 0x80 ? 0x20 : 0x1F);
    }
    return {uint8_t(row), uint8_t(cell)};
}

class PageWriter {
public:
    explicit PageWriter(std::string name) { page_.name = std::move(name); b_.paper(0, 140, 140, 1); }

    PageWriter& pallet(uint8_t index, uint32_t rgb) {
        b_.pallet(index, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
        page_.palette[index] = rgb;
        return *this;
    }
    PageWriter& fill(uint8_t colour, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint8_t pattern) {
        b_.paint(colour, x0, y0, x1, y1, pattern);
        page_.fills.push_back({colour, x0, y0, x1, y1, pattern});
        return *this;
    }
    PageWriter& line(uint8_t colour, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint16_t pattern) {
        b_.line(colour, x0, y0, x1, y1, pattern);
        page_.lines.push_back({colour, x0, y0, x1, y1, pattern});
        return *this;
    }
    PageWriter& circle(uint8_t colour, uint16_t cx, uint16_t cy, uint16_t end_angle, uint16_t start_angle,
                       uint16_t radius) {
        b_.circle(colour, cx, cy, end_angle, start_angle, radius);
        page_.circles.push_back({colour, cx, cy, end_angle, start_angle, radius});
        return *this;
    }
    // A text record. Kinds 1 and 2 carry the CP932 bytes of the text; kind 3 its JIS pairs.
    PageWriter& text(uint8_t colour, uint16_t x, uint16_t y, uint8_t font_class, uint8_t kind, uint8_t w,
                     uint8_t h, int16_t pitch, std::string_view utf8) {
        const std::string cp = plat::text::utf8_to_cp932(utf8);
        std::string stored;
        if (kind >= 3 && kind <= 5) {
            for (std::size_t i = 0; i + 1 < cp.size(); i += 2) {
                auto [j1, j2] = sjis_to_jis(uint8_t(cp[i]), uint8_t(cp[i + 1]));
                stored.push_back(char(j1)), stored.push_back(char(j2));
            }
        } else {
            stored = cp;
        }
        b_.string(colour, x, y, font_class, kind, w, h, pitch, b_.text(stored));
        page_.texts.push_back({colour, x, y, font_class, kind, w, h, pitch, std::string(utf8)});
        return *this;
    }
    // An image record for C:\img\<file>; the picture file is written unless missing.
    PageWriter& image(uint8_t kind, uint16_t x, uint16_t y, uint16_t w, uint16_t h, const std::string& file,
                      uint32_t left_rgb, uint32_t right_rgb, bool missing = false) {
        const std::string path = "C:\\img\\" + file;
        b_.image(kind, x, y, w, h, b_.text(path));
        page_.images.push_back({kind, x, y, w, h, path, missing, left_rgb, right_rgb});
        if (!missing) page_.files.emplace_back("C/img/" + file, picture_file(kind, left_rgb, right_rgb));
        return *this;
    }
    GeneratedPage finish() {
        b_.end();
        page_.bytes = b_.bytes();
        return page_;
    }

private:
    PdatBuilder b_;
    GeneratedPage page_;
};

// Palette shared by the pages.
enum : uint8_t { kBlack = 0, kRed = 1, kBlue = 2, kGreen = 3, kShade = 4, kNavy = 5 };
inline void standard_palette(PageWriter& w) {
    w.pallet(kRed, 0xFF0000).pallet(kBlue, 0x0000FF).pallet(kGreen, 0x00A000).pallet(kShade, 0xC8C8C8)
        .pallet(kNavy, 0x202060);
}

// Fills: boxes of several patterns and colours, one drawn over another (pattern 0 is an
// opaque white box), one with its corners given the other way round.
inline GeneratedPage fills_page() {
    PageWriter w("fills");
    standard_palette(w);
    w.fill(kRed, 100, 100, 400, 300, 1)       // checker
        .fill(kBlue, 500, 100, 800, 300, 12)  // two lines per band
        .fill(kGreen, 900, 100, 1200, 300, 13)
        .fill(kBlack, 100, 400, 400, 600, 10)  // columns
        .fill(kNavy, 500, 400, 800, 600, 7)    // diagonal
        .fill(kRed, 1200, 600, 900, 400, 2)    // corners exchanged
        .fill(kBlue, 100, 700, 500, 900, 1)
        .fill(kBlack, 200, 750, 400, 850, 0);  // white box inside the blue one
    return w.finish();
}

// Lines and circles: solid lines in colours, the four dash styles, a frame, full circles
// and a three-quarter arc.
inline GeneratedPage lines_page() {
    PageWriter w("lines");
    standard_palette(w);
    w.line(kRed, 100, 100, 1100, 100, 0xFFFF)
        .line(kBlue, 100, 160, 1100, 160, 0xFFFF)
        .line(kBlack, 100, 220, 1100, 220, 0xF0F0)   // dash
        .line(kBlack, 100, 280, 1100, 280, 0x3333)   // dot
        .line(kBlack, 100, 340, 1100, 340, 0xFAFA)   // dash-dot
        .line(kBlack, 100, 400, 1100, 400, 0xEAEA)   // dash-dot-dot
        .line(kBlack, 100, 460, 1100, 460, 0xFFFF)   // solid again
        .line(kGreen, 300, 520, 300, 900, 0xFFFF)    // vertical
        .line(kBlack, 500, 520, 900, 520, 0xFFFF)    // a frame
        .line(kBlack, 900, 520, 900, 900, 0xFFFF)
        .line(kBlack, 900, 900, 500, 900, 0xFFFF)
        .line(kBlack, 500, 900, 500, 520, 0xFFFF)
        .circle(kRed, 300, 1200, 0, 0, 150)          // full circle
        .circle(kBlue, 800, 1200, 90, 0, 150)        // 12 o'clock round to 3 o'clock
        .circle(kBlack, 300, 1600, 0, 0, 60);
    return w.finish();
}

// Texts: Mincho, Gothic and OCR faces; ASCII, half-width katakana and full-width Japanese;
// colours; a negative pitch is left out (its order on the page is reversed by design).
inline GeneratedPage texts_page() {
    PageWriter w("texts");
    standard_palette(w);
    //      colour  x    y   class kind  w   h  pitch  text
    w.text(kBlack, 100, 100, 1, 1, 12, 24, 12, "Mincho ASCII 0123456789")
        .text(kBlack, 100, 160, 3, 1, 12, 24, 12, "Gothic ASCII ABCDEFG")
        .text(kBlack, 100, 220, 2, 1, 12, 24, 14, "OCR 1234567890")
        .text(kBlack, 100, 280, 1, 3, 12, 24, 12, "明朝体の日本語：請求書")
        .text(kBlack, 100, 340, 3, 3, 12, 24, 12, "ゴシック体：合計金額")
        .text(kBlack, 100, 400, 1, 2, 12, 24, 12, "ｶﾌﾞｼｷｶﾞｲｼｬ")
        .text(kRed, 100, 460, 3, 1, 12, 24, 12, "RED 2025")
        .text(kBlue, 100, 520, 1, 3, 16, 32, 16, "青い文字")
        .text(kBlack, 100, 600, 1, 1, 8, 16, 8, "small text 8x16")
        .text(kBlack, 100, 660, 3, 3, 20, 40, 20, "大見出し")
        .text(kBlack, 700, 100, 3, 1, 12, 24, 12, "Right column");
    return w.finish();
}

// Pictures: one of each kind (two-colour pictures, left and right half), one with height
// 0 (square), one missing file.
inline GeneratedPage images_page() {
    PageWriter w("images");
    standard_palette(w);
    w.image(1, 100, 100, 320, 160, "logo.png", 0xFF0000, 0x0000FF)
        .image(2, 600, 100, 320, 160, "stamp.bmp", 0x00A000, 0xFFFF00)
        .image(3, 100, 400, 320, 160, "mark.gif", 0x0000FF, 0xFF0000)
        .image(4, 600, 400, 320, 160, "photo.jpg", 0xFF8000, 0x008080)
        .image(1, 100, 700, 320, 0, "square.png", 0x00A000, 0xFF0000)
        .image(1, 600, 700, 400, 300, "missing.png", 0, 0, true);
    return w.finish();
}

// The dense page: an accounting form as the host prints it. A title, a shaded header row,
// a ruled table of 48 rows and 6 columns with a text in every cell, totals, a stamp
// circle, a logo and a footer: about 300 texts, 60 lines, a few fills.
inline GeneratedPage dense_page() {
    PageWriter w("dense");
    standard_palette(w);
    w.text(kNavy, 380, 40, 3, 3, 24, 48, 24, "総勘定元帳　試算表");
    w.text(kBlack, 60, 110, 1, 1, 10, 20, 10, "Company 0001  Period 2025/04-2026/03");
    w.image(1, 1050, 20, 160, 80, "dense_logo.png", 0x202060, 0xFF0000);
    w.circle(kRed, 960, 70, 0, 0, 35);
    const uint16_t left = 60, top = 160, row_h = 32, rows = 48;
    const uint16_t cols[] = {60, 160, 520, 700, 880, 1060, 1220};
    const uint16_t bottom = uint16_t(top + row_h * (rows + 1));
    // Shaded header and every fifth row.
    w.fill(kShade, left, top, cols[6], uint16_t(top + row_h), 1);
    for (int r = 5; r <= rows; r += 5)
        w.fill(kShade, left, uint16_t(top + row_h * r), cols[6], uint16_t(top + row_h * (r + 1)), 4);
    // Rules: every row, every column; the frame.
    for (int r = 0; r <= rows + 1; ++r)
        w.line(kBlack, left, uint16_t(top + row_h * r), cols[6], uint16_t(top + row_h * r),
               (r == 0 || r == 1 || r == rows + 1) ? 0xFFFF : 0x3333);
    for (uint16_t c : cols) w.line(kBlack, c, top, c, bottom, 0xFFFF);
    // Header texts.
    const char* heads[] = {"番号", "勘定科目", "前期繰越", "借方", "貸方", "残高"};
    for (int c = 0; c < 6; ++c) w.text(kBlack, uint16_t(cols[c] + 8), uint16_t(top + 6), 3, 3, 10, 20, 10, heads[c]);
    const char* accounts[] = {"現金", "普通預金", "売掛金", "買掛金", "未払金", "前受金", "仮払金", "売上高"};
    for (int r = 1; r <= rows; ++r) {
        const uint16_t y = uint16_t(top + row_h * r + 6);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d", r);
        w.text(kBlack, uint16_t(cols[0] + 8), y, 1, 1, 10, 20, 10, buf);
        w.text(kBlack, uint16_t(cols[1] + 8), y, 1, 3, 10, 20, 10, accounts[r % 8]);
        for (int c = 2; c < 6; ++c) {
            std::snprintf(buf, sizeof buf, "%9d", (r * 7919 + c * 104729) % 10000000);
            w.text(c == 5 && r % 7 == 0 ? kRed : kBlack, uint16_t(cols[c] + 8), y, 3, 1, 10, 20, 10, buf);
        }
    }
    w.text(kBlack, 60, uint16_t(bottom + 8), 3, 3, 10, 20, 10, "合計");
    w.text(kBlack, 1060, uint16_t(bottom + 8), 2, 1, 10, 20, 12, "123456789");
    w.text(kBlack, 60, uint16_t(bottom + 40), 1, 1, 8, 16, 8, "Printed by QuillmarkII - page 1/1");
    return w.finish();
}

inline std::vector<GeneratedPage> all_pages() {
    return {fills_page(), lines_page(), texts_page(), images_page(), dense_page()};
}

}  // namespace qel_pages
