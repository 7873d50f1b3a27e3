// Text drawn from the glyph ink kept with a font handle, against Qt painting the same glyphs
// in place: the first call (which makes the ink) and later calls at other positions, partly
// off the surface and clipped, must give exactly Qt's pixels.
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/gdi_fixture.h"
#include "plat/base/text/text.h"

using namespace plat::gdi;
using gdi_test::Surface;
using plat::text::sj;

namespace {

struct GlyphCase {
    const char* name;
    const char* face;  // UTF-8
    int height;        // < 0: character height (the em)
    int width;         // 0: natural width, else fixed cells
    unsigned italic;
    const char* text;  // UTF-8
};
void PrintTo(const GlyphCase& c, std::ostream* os) { *os << c.name; }

// The font as the drawing layer sets it up (antialiasing off, full hinting, no kerning,
// fixed cells by Qt stretch).
QFont reference_font(const GlyphCase& c) {
    QFont f(QString::fromStdString(resolve_face(sj(c.face), 0)));
    f.setStyleStrategy(QFont::NoAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setWeight(QFont::Normal);
    f.setItalic(c.italic != 0);
    f.setKerning(false);
    f.setPixelSize(-c.height);
    if (c.width > 0) {
        int natural = QFontMetrics(f).horizontalAdvance(QChar('x'));
        if (natural > 0 && natural != c.width)
            f.setStretch(std::clamp(int(std::lround(100.0 * c.width / natural)), 1, 4000));
    }
    return f;
}

// Qt painting the text one character at a time at (x, y) (top left), black on the image;
// fixed-cell glyphs clipped to their cells, nothing outside clip.
void paint_reference(QImage& img, const GlyphCase& c, int ascent, int cell_h, int x, int y,
                     const QRect& clip) {
    QFont f = reference_font(c);
    QFontMetrics fm(f);
    QImage mask(img.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(0);
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setFont(f);
    p.setPen(Qt::black);
    const QString text = QString::fromUtf8(c.text);
    int cx = x;
    for (QChar ch : text) {
        const int cells = int(sj(QString(ch).toStdString()).size());
        const int adv = c.width > 0 ? cells * c.width : fm.horizontalAdvance(QString(ch));
        if (c.width > 0)
            p.setClipRect(QRect(cx, y, adv, cell_h));
        else
            p.setClipping(false);
        p.drawText(QPoint(cx, y + ascent), QString(ch));
        cx += adv;
    }
    p.end();
    for (int j = 0; j < img.height(); ++j)
        for (int i = 0; i < img.width(); ++i)
            if (clip.contains(i, j) && (mask.pixel(i, j) >> 24))
                img.setPixel(i, j, 0xFF000000u);
}

class Glyphs : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(Glyphs, KeptInkGivesQtsPixelsWhereverTheTextStands) {
    const GlyphCase& c = GetParam();
    constexpr int W = 420, H = 140;
    Surface s(W, H);
    HFONT font = create_font(c.height, c.width, 0, 0, FW_NORMAL, c.italic, 0, 0, SHIFTJIS_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             c.width ? FIXED_PITCH : 0, sj(c.face));
    ASSERT_NE(font, nullptr);
    HFONT old = select_object(s.dc, font);
    TEXTMETRIC tm;
    ASSERT_TRUE(get_text_metrics(s.dc, &tm));
    set_bk_mode(s.dc, TRANSPARENT);
    set_text_color(s.dc, 0);
    const std::string bytes = sj(c.text);

    QImage want(W, H, QImage::Format_RGB32);
    want.fill(Qt::white);
    const QRect all(0, 0, W, H);
    // The first call makes the ink, the others use it: inside, cut by the left and bottom
    // edges of the surface, and clipped to a rectangle.
    ASSERT_TRUE(text_out(s.dc, 10, 8, bytes));
    paint_reference(want, c, tm.tmAscent, tm.tmHeight, 10, 8, all);
    ASSERT_TRUE(text_out(s.dc, 37, 50, bytes));
    paint_reference(want, c, tm.tmAscent, tm.tmHeight, 37, 50, all);
    ASSERT_TRUE(text_out(s.dc, -13, H - tm.tmHeight / 2, bytes));
    paint_reference(want, c, tm.tmAscent, tm.tmHeight, -13, H - tm.tmHeight / 2, all);
    RECT r{205, 95, 260, 95 + tm.tmHeight / 2};
    ASSERT_TRUE(ext_text_out(s.dc, 200, 92, ETO_CLIPPED, &r, bytes, nullptr));
    paint_reference(want, c, tm.tmAscent, tm.tmHeight, 200, 92, QRect(205, 95, 55, tm.tmHeight / 2));

    int differ = 0, inked = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const COLORREF expect = (want.pixel(x, y) & 0xFFFFFF) == 0 ? 0 : RGB(255, 255, 255);
            differ += s.at(x, y) != expect;
            inked += expect == 0;
        }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(inked, 100);  // the comparison saw glyphs
    select_object(s.dc, old);
    delete_object(font);
}

// The same font handle in opaque mode and with another colour: every cell of the text box
// is background or ink, the ink exactly where the transparent drawing put it.
TEST(Glyphs, OpaqueCellsAreBackgroundAndTheSameInk) {
    Surface a(300, 40), b(300, 40);
    HFONT font = create_font(-16, 8, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, sj("ＭＳ ゴシック"));
    HFONT oa = select_object(a.dc, font), ob = select_object(b.dc, font);
    const std::string t = sj("Ab財務gj|ｶ") + "\x01" + "x";
    set_bk_mode(a.dc, TRANSPARENT);
    set_text_color(a.dc, 0);
    ASSERT_TRUE(text_out(a.dc, 3, 5, t));
    ASSERT_TRUE(text_out(a.dc, 3, 5, t));  // twice: the kept ink, the same pixels
    set_bk_mode(b.dc, OPAQUE);
    set_bk_color(b.dc, RGB(0, 0, 255));
    set_text_color(b.dc, RGB(255, 0, 0));
    b.fill(RGB(0, 255, 0));
    ASSERT_TRUE(text_out(b.dc, 3, 5, t));
    SIZE ext;
    ASSERT_TRUE(get_text_extent_point(b.dc, t, &ext));
    int ink = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 300; ++x) {
            const bool in_box = x >= 3 && x < 3 + ext.cx && y >= 5 && y < 5 + ext.cy;
            const bool inked = a.at(x, y) == 0;
            ink += inked;
            ASSERT_EQ(b.at(x, y), !in_box ? RGB(0, 255, 0) : inked ? RGB(255, 0, 0) : RGB(0, 0, 255))
                << x << "," << y;
        }
    EXPECT_GT(ink, 100);
    select_object(a.dc, oa);
    select_object(b.dc, ob);
    delete_object(font);
}

const GlyphCase kCases[] = {
    {"GothicCells", "ＭＳ ゴシック", -16, 8, 0, "AgWj|!@#%~ 財務会計ｶﾀｶﾅ①"},
    {"MinchoWideCells", "ＭＳ 明朝", -20, 13, 0, "Wide mm 漢字"},
    {"NarrowCells", "ＭＳ ゴシック", -24, 7, 0, "MW@ 試算"},
    {"NaturalGothic", "ＭＳ Ｐゴシック", -17, 0, 0, "AVAWAy fij 財務"},
    {"NaturalItalic", "ＭＳ 明朝", -22, 0, 1, "fjy/|\\ Wgq"},
    {"NaturalOcr", "OCR-B", -18, 0, 0, "OCR 0123 Qj"},
};
INSTANTIATE_TEST_SUITE_P(Fonts, Glyphs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
