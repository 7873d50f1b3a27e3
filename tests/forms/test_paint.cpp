// The form as it is drawn: a dense accounting form from its command stream, painted by the
// whole repaint onto a picture at two zoom steps, saved as PNG under the test-artifacts
// folder's forms/ for people to look at, with pixel facts checked (a ruled line, a box fill,
// a kanji cell, the input frame).
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "forms/image.h"
#include "forms/paint.h"
#include "forms_fixture.h"
#include "plat/gdi/gdi_qt.h"
#include "plat/image/image.h"
#include "support/test_support.h"
#include "support/window_env.h"

namespace {

using namespace forms_test;
namespace gdi = plat::gdi;

// A zoom step to paint at and the picture's file name.
struct Step {
    int16_t mul, div;
    const char* file;
};

QRgb rgb_of(uint32_t c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

class FormsPaint : public FormsTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(qel_test::init_window_layer("forms_tests")); }

    void SetUp() override {
        FormsTest::SetUp();
        k.st.schwnd = 0;  // painting goes to the picture only
        auto& p = k.st.palette;
        p.fill(0);
        p[0] = 0xFFFFFF;   // background
        p[1] = 0x000000;   // ruled lines and text
        p[2] = 0xC00000;   // blue
        p[3] = 0x0000C0;   // red
        p[18] = 0xFFE0C0;  // colour boxes
        p[20] = 0xC0FFFF;  // input frame
        p[21] = 0x80FFFF;
        p[22] = 0x000000;
        p[23] = 0x0000FF;
        k.st.font1 = sj("ＭＳ 明朝");
        k.st.font2 = sj("ＭＳ ゴシック");
        k.in.nu_state = 0;
    }

    // The ledger: title, header band, a 24-row grid of five columns with dates, texts and
    // amounts, a stamp circle, marks and an input field in the balance column.
    void draw_ledger() {
        form("I");
        form("SF1;1;16;32");
        form("AM300;20");
        form("SM16;0");
        form("GM" + sj("総勘定元帳　現金"));
        form("GH1;20;70;1180;100");                 // header band (colour box)
        form("GF2;20;100;120;870;1");               // date column shading (pattern)
        form("GL1;20;70;1180;70;FFFF");             // top rule
        for (int r = 0; r <= 24; ++r) {
            const int y = 100 + r * 32;
            form("GL1;20;" + std::to_string(y) + ";1180;" + std::to_string(y) + (r % 5 == 0 ? ";FFFF" : ";3333"));
        }
        for (int x : {20, 120, 600, 800, 1000, 1180}) form("GL1;" + std::to_string(x) + ";70;" + std::to_string(x) + ";868;FFFF");
        form("SF1;2;8;16");
        form("SM8;0");
        const char* heads[] = {"日付", "摘要", "借方", "貸方", "残高"};
        const int hx[] = {40, 300, 660, 860, 1060};
        for (int i = 0; i < 5; ++i) {
            form("AM" + std::to_string(hx[i]) + ";78");
            form("GM" + sj(heads[i]));
        }
        for (int r = 0; r < 24; ++r) {
            const int y = 108 + r * 32;
            form("AM30;" + std::to_string(y));
            form("GM12/" + std::to_string(10 + r % 20));
            form("AM130;" + std::to_string(y));
            form("GM" + sj(r % 2 ? "売上入金　得意先" : "仕入支払　消耗品費"));
            form("AM680;" + std::to_string(y));
            form("GM" + std::to_string(1000 * (r + 1) + 250));
            form("AM1040;" + std::to_string(y));
            form("GM" + std::to_string(99000 - 750 * r));
        }
        form("GC3;1120;30;24;0;0");  // stamp circle
        form("GK3;60;30;9");
        form("GK3;90;30;5");
        form("NW1000;842;180;26;1000;160;12,345");
        form("D");
    }

    QImage paint(int16_t mul, int16_t div, const char* name) {
        k.zm.muld = mul;
        k.zm.divd = div;
        k.zm.form_w = 1200;
        k.zm.form_h = 900;
        k.zm.recompute = 1;
        bai_merge(k);
        const int w = kvgp2::scale(1200, mul, div) + 16, h = kvgp2::scale(900, mul, div) + 16;
        k.zm.page_w = w;
        k.zm.page_h = h;
        setNewWindow(k, 0, 0, 0, 0, 0, 0);
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(rgb_of(k.st.palette[0]));
        gdi::HDC dc = gdi::create_image_dc(&img);
        EXPECT_NE(dc, nullptr);
        scpaint_2(k, dc, gdi::RECT{0, 0, w, h});
        gdi::delete_dc(dc);
        std::filesystem::path dir = qel_test::artifacts_dir() / "forms";
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(img.save(QString::fromStdString((dir / name).string()), "PNG"));
        return img;
    }

    // Pixels of colour c inside a rectangle.
    static int count(const QImage& img, int x1, int y1, int x2, int y2, QRgb c) {
        int n = 0;
        for (int y = std::max(0, y1); y < std::min(img.height(), y2); ++y)
            for (int x = std::max(0, x1); x < std::min(img.width(), x2); ++x)
                if ((img.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF)) ++n;
        return n;
    }
};

TEST_F(FormsPaint, DenseLedgerAtTwoZoomSteps) {
    draw_ledger();
    ASSERT_GT(k.ft.g.count, 600);
    for (const Step& s : {Step{1, 1, "ledger_100.png"}, Step{1, 2, "ledger_50.png"}}) {
        SCOPED_TRACE(s.file);
        const QImage img = paint(s.mul, s.div, s.file);
        auto X = [&](int v) { return kvgp2::scale(v, s.mul, s.div) + 8; };
        auto Y = [&](int v) { return kvgp2::scale(v, s.mul, s.div) + 4; };
        // A solid ruled line (row 5 of the grid, y = 260) is black along its length, in a
        // part no text crosses.
        EXPECT_EQ(img.pixel(X(560), Y(260)) & 0xFFFFFF, 0u);
        EXPECT_GT(count(img, X(560), Y(260), X(580), Y(260) + 1, qRgb(0, 0, 0)), kvgp2::scale(20, s.mul, s.div) - 2);
        // The header band is filled with the colour box colour (ANDed on white).
        EXPECT_EQ(img.pixel(X(500), Y(72)), rgb_of(k.st.palette[18]));
        // The title's first kanji cell holds ink of the text colour, and the cell after the
        // title is empty.
        EXPECT_GT(count(img, X(300), Y(20), X(316), Y(52), qRgb(0, 0, 0)), 10);
        EXPECT_EQ(count(img, X(570), Y(20), X(600), Y(52), qRgb(0, 0, 0)), 0);
        // The input frame is filled with its background colour (left of its right-aligned
        // text).
        RECT fr = kvgp2::frame_screen_rect(k);
        EXPECT_EQ(img.pixel(fr.left + 2, fr.top + 2), rgb_of(k.st.palette[20]));
        EXPECT_GT(count(img, fr.left, fr.top, fr.right, fr.bottom, rgb_of(k.st.palette[20])), (fr.right - fr.left) * 4);
        // The pattern box: pattern 1 is a checkerboard of blue over white.
        const QRgb blue = rgb_of(k.st.palette[2]);
        const int bx = X(30), by = Y(850);
        int blues = count(img, bx, by, bx + 8, by + 8, blue);
        EXPECT_GE(blues, 24);
        EXPECT_LE(blues, 40);
        // The stamp circle: red on its top point, nothing red in its middle.
        EXPECT_GT(count(img, X(1120) - 2, Y(30) - kvgp2::scale(24, s.mul, s.div) - 2, X(1120) + 3,
                        Y(30) - kvgp2::scale(24, s.mul, s.div) + 2, rgb_of(k.st.palette[3])), 0);
        EXPECT_EQ(count(img, X(1120) - 3, Y(30) - 3, X(1120) + 3, Y(30) + 3, rgb_of(k.st.palette[3])), 0);
    }
}

TEST_F(FormsPaint, PatternsFollowTheBoxNotTheScreen) {
    form("GF2;3;5;12;14;7");  // pattern 7: a diagonal from the bottom left
    k.zm.muld = 1;
    k.zm.divd = 1;
    bai_merge(k);
    QImage img(40, 40, QImage::Format_RGB32);
    img.fill(Qt::white);
    gdi::HDC dc = gdi::create_image_dc(&img);
    scpaint_2(k, dc, gdi::RECT{0, 0, 40, 40});
    gdi::delete_dc(dc);
    // Row 0 of pattern 7 is 0x01: the box's own rightmost pixel of its first 8 columns.
    const int x0 = 3 + 8, y0 = 5 + 4;
    EXPECT_EQ(img.pixel(x0 + 7, y0), rgb_of(k.st.palette[2]));
    EXPECT_EQ(img.pixel(x0, y0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(img.pixel(x0, y0 + 7), rgb_of(k.st.palette[2]));
    // A box 10 pixels wide: the second column of tiles is cut to 2 pixels, nothing beyond.
    EXPECT_EQ(count(img, x0 + 10, y0, x0 + 20, y0 + 10, rgb_of(k.st.palette[2])), 0);
}

// Images of a form: a PNG, a BMP, a GIF and a JPEG (and a PNG at its own size times the zoom)
// whose host paths name C:\img\forms; the print program's settings file moves them to the
// base folder D:\pics (the folder form keeps the last folder: D:\pics\forms\...). One file
// exists only under its own path, so it is missing after the rule: the red crossed box.
TEST_F(FormsPaint, ImagesOfAllKindsAtTwoZoomSteps) {
    namespace fs = std::filesystem;
    qel_test::DriveTree tree;
    const fs::path pics = tree.root() / "D/pics/forms";
    fs::create_directories(pics);
    auto solid = [](int w, int h, QRgb c) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(c);
        return img;
    };
    ASSERT_TRUE(solid(40, 20, qRgb(255, 0, 0)).save(QString::fromStdString((pics / "a.png").string()), "PNG"));
    ASSERT_TRUE(solid(8, 8, qRgb(0, 0, 255)).save(QString::fromStdString((pics / "b.bmp").string()), "BMP"));
    ASSERT_TRUE(solid(40, 20, qRgb(255, 0, 255)).save(QString::fromStdString((pics / "own.png").string()), "PNG"));
    // A 1 x 1 GIF whose only colour is green.
    const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0,
                                 1,   0,   1,   0,   0,   2,   2, 0x44, 1, 0, 0x3B};
    tree.write("D/pics/forms/c.gif", std::string(reinterpret_cast<const char*>(gif), sizeof gif));
    plat::image::Bitmap y;
    y.width = 32;
    y.height = 16;
    y.pixels.assign(32 * 16, 0xFFFFD000u);
    std::string err;
    ASSERT_TRUE(plat::image::encode_jpeg_file(y, 95, 0, 0, (pics / "d.jpg").string(), &err)) << err;
    tree.write("C/img/forms/gone.png", "only under the host's own path");
    tree.write("C/qel/quill_mark.inf", "[IMAGE]\r\n$BASEFOLDER=D:\\pics\r\n");

    form("I");
    form("GL1;0;0;10;0;FFFF");
    form("GG1;20;20;200;100;C:\\img\\forms\\a.png");
    form("GG2;240;20;200;100;C:\\img\\forms\\b.bmp");
    form("GG3;20;140;200;100;C:\\img\\forms\\c.gif");
    form("GG4;240;140;200;100;C:\\img\\forms\\d.jpg");
    form("GG1;460;20;100;100;C:\\img\\forms\\gone.png");
    form("GG21;460;140;300;300;C:\\img\\forms\\own.png");
    form("D");
    ASSERT_EQ(k.ft.image_count, 6);
    for (const Step& s : {Step{1, 1, "images_100.png"}, Step{1, 2, "images_50.png"}}) {
        SCOPED_TRACE(s.file);
        const QImage img = paint(s.mul, s.div, s.file);
        auto centre = [&](int i) {
            const RECT r = kvgp2::image_rect(k, k.ft.images[static_cast<std::size_t>(i)]);
            return img.pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2) & 0xFFFFFF;
        };
        auto fills = [&](int i, QRgb c) {
            const RECT r = kvgp2::image_rect(k, k.ft.images[static_cast<std::size_t>(i)]);
            return count(img, r.left, r.top, r.right, r.bottom, c) == (r.right - r.left) * (r.bottom - r.top);
        };
        // The picture rectangle follows the zoom: (muld x + divd/2) / divd + 0.5.
        const RECT a = kvgp2::image_rect(k, k.ft.images[0]);
        EXPECT_EQ(a.left, s.div == 1 ? 20 : 11);  // 20.5 resp. (20 + 1) / 2 + 0.5, truncated
        EXPECT_EQ(a.right - a.left, s.div == 1 ? 201 : 101);
        EXPECT_TRUE(fills(0, qRgb(255, 0, 0))) << "PNG";
        EXPECT_TRUE(fills(1, qRgb(0, 0, 255))) << "BMP";
        EXPECT_TRUE(fills(2, qRgb(0, 192, 0))) << "GIF";
        const QRgb j = centre(3);
        EXPECT_GT(qRed(j), 235);
        EXPECT_GT(qGreen(j), 190);
        EXPECT_LT(qBlue(j), 40) << "JPEG";
        // The missing picture: red diagonals crossing in the middle, white beside them.
        const RECT m = kvgp2::image_rect(k, k.ft.images[4]);
        EXPECT_EQ(centre(4), 0xFF0000u);
        EXPECT_EQ(img.pixel(m.left + (m.right - m.left) / 2, m.top + (m.bottom - m.top) / 4) & 0xFFFFFF, 0xFFFFFFu);
        const int mid = (m.top + m.bottom) / 2;
        EXPECT_GT(count(img, m.left, mid - 3, m.left + 3, mid + 3, qRgb(255, 0, 0)), 0) << "left edge";
        EXPECT_GT(count(img, m.right - 3, mid - 3, m.right, mid + 3, qRgb(255, 0, 0)), 0) << "right edge";
        // Format 21: the picture's own 40 x 20 pixels times the zoom, whatever size the host gave.
        const RECT o = kvgp2::image_rect(k, k.ft.images[5]);
        const int ow = s.div == 1 ? 40 : 20, oh = s.div == 1 ? 20 : 10;
        EXPECT_EQ(count(img, o.left, o.top, o.right, o.bottom, qRgb(255, 0, 255)), ow * oh);
    }
    EXPECT_TRUE(rec.boxes.empty());

    // A base folder that names a drive root is refused with its box; the pictures are then
    // read from their own paths (only gone.png exists there).
    tree.write("C/qel/quill_mark.inf", "[IMAGE]\r\n$BASEFOLDER=D:\\\r\n");
    const QImage img = paint(1, 1, "images_refused_base.png");
    ASSERT_EQ(rec.boxes.size(), 2u);  // the refusal, then gone.png is no PNG
    EXPECT_NE(rec.boxes[0].text.find(sj("イメージ画像ベースフォルダ設定値が異常です(D:\\)")), std::string::npos);
    EXPECT_NE(rec.boxes[1].text.find(sj("画像出力で例外が発生しました。")), std::string::npos);
    const RECT a = kvgp2::image_rect(k, k.ft.images[0]);
    EXPECT_EQ(img.pixel((a.left + a.right) / 2, (a.top + a.bottom) / 2) & 0xFFFFFF, 0xFF0000u) << "a.png is missing there";
    // Every whole repaint meets the same setting and picture: their boxes are not shown again.
    paint(1, 2, "images_refused_base_again.png");
    paint(1, 1, "images_refused_base_again.png");
    EXPECT_EQ(rec.boxes.size(), 2u);
    // Another cause is told once too: a base of another refused value.
    tree.write("C/qel/quill_mark.inf", "[IMAGE]\r\n$BASEFOLDER=E:\\\r\n");
    paint(1, 1, "images_refused_base_other.png");
    paint(1, 1, "images_refused_base_other.png");
    ASSERT_EQ(rec.boxes.size(), 3u);
    EXPECT_NE(rec.boxes[2].text.find(sj("イメージ画像ベースフォルダ設定値が異常です(E:\\)")), std::string::npos);
}

// The forced format of the settings (GGFormat=11): every format-1 image is drawn at the
// picture's own pixel size, each change logged; other formats stay and say why. Format 11
// keeps the picture's own size at every zoom; format 98 (the drawing test) scales the
// unrounded place and size by 2.1875. The image log names each value.
TEST_F(FormsPaint, ForcedFormatOwnSizeAndTheDrawingTest) {
    namespace fs = std::filesystem;
    qel_test::DriveTree tree;
    fs::create_directories(tree.root() / "C/img");
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    ASSERT_TRUE(red.save(QString::fromStdString((tree.root() / "C/img/r.png").string()), "PNG"));
    QImage blue(8, 8, QImage::Format_RGB32);
    blue.fill(qRgb(0, 0, 255));
    ASSERT_TRUE(blue.save(QString::fromStdString((tree.root() / "C/img/b.bmp").string()), "BMP"));
    fs::create_directories(tree.root() / "C/qel/work");

    // GGFormat=11: the format-1 image comes out at 40 x 20 whatever the host's 200 x 100.
    k.set.GGFormat = 11;
    form("I");
    form("GL1;0;0;10;0;FFFF");  // an element: an empty form is not painted
    form("GG1;20;20;200;100;C:\\img\\r.png");
    form("GG2;300;20;50;50;C:\\img\\b.bmp");
    form("D");
    QImage img = paint(1, 1, "images_forced_format.png");
    const RECT a = kvgp2::image_rect(k, k.ft.images[0]);
    EXPECT_EQ(count(img, a.left, a.top, a.left + 200, a.top + 100, qRgb(255, 0, 0)), 40 * 20);
    const RECT b = kvgp2::image_rect(k, k.ft.images[1]);
    EXPECT_EQ(count(img, b.left, b.top, b.right, b.bottom, qRgb(0, 0, 255)), (b.right - b.left) * (b.bottom - b.top));
    const std::string gg = qel_test::read_file(tree.root() / "C/qel/work/GGFormat.txt").value_or("");
    EXPECT_NE(gg.find(sj("■win_no[05]: GGコマンド Format強制指定有 指定前[1] -> 指定後[11]")), std::string::npos) << gg;
    EXPECT_NE(gg.find(sj("■win_no[05]: GGコマンド Format強制指定有 指定前[2] : GGコマンドが、PNG指定(1)以外のため強制指定は出来ません")),
              std::string::npos)
        << gg;
    k.set.GGFormat = 0;

    // Format 11 at zoom 1/2: still 40 x 20 pixels.
    form("I");
    form("GL1;0;0;10;0;FFFF");  // an element: an empty form is not painted
    form("GG11;20;20;200;100;C:\\img\\r.png");
    form("D");
    img = paint(1, 2, "images_format11_50.png");
    const RECT o = kvgp2::image_rect(k, k.ft.images[0]);
    EXPECT_EQ(count(img, o.left, o.top, o.left + 200, o.top + 100, qRgb(255, 0, 0)), 40 * 20);

    // Format 98 at zoom 1/1: x1 = 20.5 unrounded, so the picture starts at trunc(20.5 x
    // 2.1875) = 44 (the rounded 20 would give 43); 40.5 x 2.1875 wide, to trunc(133.4).
    k.set.logdebug = 2;
    form("I");
    form("GL1;0;0;10;0;FFFF");  // an element: an empty form is not painted
    form("GG98;20;20;40;20;C:\\img\\r.png");
    form("D");
    img = paint(1, 1, "images_format98.png");
    const int y = static_cast<int>((20.5 + 10) * 2.1875);
    EXPECT_EQ(img.pixel(44, y) & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(img.pixel(43, y) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(img.pixel(132, y) & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(img.pixel(134, y) & 0xFFFFFF, 0xFF0000u);
    const std::string log = qel_test::read_file(tree.root() / "C/qel/work/gprint_Image.txt").value_or("");
    for (const char* line :
         {"■win_no[05]:   x1 = ToWindow(x1,posx) + hosei_x : ToWindow(20,0) + 0.5  : ((((20*1)+(1/2))/1)-0)",
          "■win_no[05]:   y1 = ToWindow(y1,posy) + hosei_y : ToWindow(20,0) + 0.5  : ((((20*1)+(1/2))/1)-0)",
          "■win_no[05]:   x_size = ToWindow(x_size,0) + hosei_x : ToWindow(40,0) + 0.5  : ((((40*1)+(1/2))/1)-0)",
          "■win_no[05]:   y_size = ToWindow(y_size,0) + hosei_y : ToWindow(20,0) + 0.5  : ((((20*1)+(1/2))/1)-0)",
          "■win_no[05]: gprint_Image解析後 : format[98], x1[20.5], y1[20.5], x_size[40.5], y_size[20.5], file[C:\\img\\r.png]",
          "■win_no[05]: imgformt = 98 : 描画TEST用", "■win_no[05]: imgfile[C:\\img\\r.png], Mag[2.1875]",
          "■win_no[05]: imageDPI[", "], w[40], h[20], gx[2.1875], gy[2.1875], XDPI[350], YDPI[350]"})
        EXPECT_NE(log.find(sj(line)), std::string::npos) << line << "\n" << log;
    EXPECT_TRUE(rec.boxes.empty());
}

}  // namespace
