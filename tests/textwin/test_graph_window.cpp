// Graphics commands on the real text window (offscreen): host bytes arrive as WM_COPYDATA
// 'C' from a recording frame window; the window's picture after a repaint is checked and
// saved as a PNG under build/test-artifacts for people to look at.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/offscreen_app.h"
#include "common/messages.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/image/image_qt.h"
#include "support/test_support.h"
#include "textwin/graph.h"
#include "textwin/kvtw.h"
#include "text_window_fixture.h"

namespace {

using namespace kvtw;

namespace fs = std::filesystem;
using namespace plat::win;
using qel_test::pump;
using plat::gdi::COLORREF;
using plat::gdi::RGB;

constexpr COLORREF kBg = RGB(0, 0, 64);
constexpr COLORREF kFg = RGB(255, 255, 255);
constexpr COLORREF kG = RGB(255, 200, 0);

using textwin_test::frame_got;

using qel_test::artifacts_dir;

bool is(const QImage& img, int x, int y, COLORREF c) {
    return img.valid(x, y) &&
           (img.pixel(x, y) & 0xFFFFFF) ==
               (qRgb(plat::gdi::get_r_value(c), plat::gdi::get_g_value(c), plat::gdi::get_b_value(c)) & 0xFFFFFF);
}
int count_in(const QImage& img, int x0, int y0, int w, int h, COLORREF c) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) n += is(img, x, y, c);
    return n;
}

class GraphWindow : public textwin_test::TextWindowTest {
protected:
    void SetUp() override { open_window(3, {{0, kBg}, {1, kFg}, {3, kG}}); }
    void host(std::string_view bytes) {
        COPYDATASTRUCT cd{common::CD_CRT_DATA, static_cast<uint32_t>(bytes.size()), const_cast<char*>(bytes.data())};
        send_message(hwnd, WM_COPYDATA, frame, reinterpret_cast<LPARAM>(&cd));
    }
    void g(std::string_view text) { host("\x1b?G" + std::string(text) + "\r"); }
    QImage repainted() {
        invalidate_rect(hwnd, nullptr, false);
        update_window(hwnd);
        return plat::image::to_qimage(window_image(*k));
    }
};

TEST_F(GraphWindow, ScreenWithGraphicsSavedAsPng) {
    g("I");
    ASSERT_TRUE(k->dc.graphics);
    // The frame got the answer key and the new size.
    auto keys = frame_got(common::WM__KEYIN), sizes = frame_got(common::WM__WINSIZE);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].wp, 3u);
    EXPECT_EQ(keys[0].lp, 0x7F);
    EXPECT_EQ(sizes.size(), 1u);
    RECT cr;
    get_client_rect(hwnd, &cr);
    EXPECT_EQ(cr.right, 656);
    EXPECT_EQ(cr.bottom, 408);

    g("D3:1:0");   // plane 3 behind the text
    g("GL3:0:0:639:0:FFFF");
    g("GL3:0:379:639:379:FFFF");
    g("GL3:0:0:0:379:FFFF");
    g("GL3:639:0:639:380:FFFF");
    g("GL3:20:40:300:300:8888");
    g("GF3:340:40:620:140:12");
    g("GF3:340:160:620:260:1");
    g("GC3:480:290:400:340:480:340");
    g("GC3:560:340:480:290:480:340");
    g("GM3:40:330:" + plat::text::sj("グラフ平面３"));
    g("MM1:2:1:" + plat::text::sj("売上推移（月別）"));
    g("MA1");
    g("MM1:2:3: 2024 ");
    g("MA0");
    g("GM0:8:10:" + plat::text::sj("帯：合計 1,234,567"));
    g("GL0:0:30:600:30:FFFF");

    QImage img = repainted();
    ASSERT_FALSE(img.isNull());
    fs::create_directories(artifacts_dir());
    const fs::path png = artifacts_dir() / "textwin_graphics.png";
    ASSERT_TRUE(img.save(QString::fromStdString(png.string()), "PNG")) << png;
    std::fprintf(stderr, "graphics screen image: %s\n", png.c_str());

    // Plane 3 shows at (8, 4): its frame lines, the fill, the arc.
    EXPECT_TRUE(is(img, 8 + 100, 4 + 0, kG));
    EXPECT_TRUE(is(img, 8 + 100, 4 + 379, kG));
    EXPECT_TRUE(is(img, 8 + 0, 4 + 200, kG));
    EXPECT_TRUE(is(img, 8 + 639, 4 + 200, kG));
    EXPECT_TRUE(is(img, 8 + 344, 4 + 40, kG)) << "pattern 12, row 0 is all set";
    EXPECT_TRUE(is(img, 8 + 344, 4 + 41, kBg));
    EXPECT_GT(count_in(img, 8 + 400, 4 + 290, 161, 51, kG), 60) << "arcs";
    // The plane's text, and the text screen over the plane.
    EXPECT_GT(count_in(img, 8 + 40, 4 + 330, 6 * 16, 16, kG), 30);
    EXPECT_GT(count_in(img, 8 + 2 * 8, 4 + 20, 16 * 8, 16, kFg), 30) << "text row 1";
    EXPECT_GT(count_in(img, 8 + 2 * 8, 4 + 3 * 20, 6 * 8, 16, kFg), 200) << "reverse text row 3";
    // The band (plane 0) below the plane at (10, 373 + 11) from its row 11.
    EXPECT_GT(count_in(img, 10 + 8, 373 + 10, 18 * 8, 16, kG), 30) << "band text";

    // The line on the band went to the window at once, at (x + 10, y + 373).
    EXPECT_TRUE(is(img, 10 + 300, 373 + 30, kG));

    // Leaving graphics mode: the 25-line text screen, cleared.
    g("E");
    QImage after = repainted();
    EXPECT_FALSE(k->dc.graphics);
    EXPECT_EQ(k->scr.rows, 25);
    EXPECT_EQ(count_in(after, 0, 0, after.width(), after.height(), kG), 0);
}

TEST_F(GraphWindow, DrawingOnTheShownPlaneReachesTheWindowAtOnce) {
    g("I");
    g("D5:0");
    QImage before = plat::image::to_qimage(window_image(*k));
    g("GL5:0:100:200:100:FFFF");   // shown plane: drawn on the window too
    g("GL6:0:120:200:120:FFFF");   // another plane: only on that plane
    QImage img = plat::image::to_qimage(window_image(*k));
    EXPECT_TRUE(is(img, 8 + 50, 4 + 100, kG));
    EXPECT_FALSE(is(img, 8 + 50, 4 + 120, kG));
    EXPECT_FALSE(is(before, 8 + 50, 4 + 100, kG));
    g("D6:0");                      // showing plane 6 repaints from it
    img = plat::image::to_qimage(window_image(*k));
    EXPECT_TRUE(is(img, 8 + 50, 4 + 120, kG));
    EXPECT_FALSE(is(img, 8 + 50, 4 + 100, kG));
    // Used rows: rows outside them are not shown.
    g("GY6:0:100");
    img = repainted();
    EXPECT_FALSE(is(img, 8 + 50, 4 + 120, kG));
}

}  // namespace
