// Drawing of the text window without a window: pens, dashed lines, ruled-line masks, the
// repaint into a target, the screen image, graphics mode.
#include <gtest/gtest.h>

#include <QImage>

#include <memory>

#include "support/offscreen_app.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi_qt.h"
#include "plat/ui/script.h"
#include "plat/image/image_qt.h"
#include "support/test_support.h"
#include "textwin/kvtw.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace {

using namespace kvtw;

using namespace plat::gdi;

constexpr COLORREF kRed = RGB(255, 0, 0);

std::unique_ptr<Kvtw> fresh(COLORREF bg = RGB(0, 0, 0), COLORREF fg = RGB(255, 255, 255)) {
    auto k = std::make_unique<Kvtw>();
    k->st.wcolor[0] = bg;
    k->st.wcolor[1] = fg;
    k->st.wcolor[2] = RGB(0, 0, 255);  // palette 7
    k->st.wcolor[4] = kRed;            // palette 1
    k->dc.font = create_font(16, 8, 0, 0, 400, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, FIXED_PITCH, "");
    init_screen(*k);
    return k;
}

COLORREF px(HDC dc, int x, int y) { return get_pixel(dc, x, y); }

TEST(Tzdc, PenCacheReusesFillsAndEmpties) {
    auto k = fresh();
    HPEN a = get_pen(*k, PS_SOLID, 1, kRed);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(get_pen(*k, PS_SOLID, 1, kRed), a);
    EXPECT_NE(get_pen(*k, PS_DOT, 1, kRed), a);
    for (int i = 2; i < PEN_SLOTS; ++i) ASSERT_NE(get_pen(*k, PS_SOLID, 1, RGB(i, 0, 0)), nullptr);
    EXPECT_EQ(get_pen(*k, PS_SOLID, 1, RGB(0, 200, 0)), nullptr);  // all 100 slots taken
    EXPECT_EQ(get_pen(*k, PS_SOLID, 1, kRed), a);                  // hits still work
    EXPECT_EQ(get_pen(*k, 0, 0, 0), nullptr);
    for (const auto& p : k->dc.pens) EXPECT_EQ(p.pen, nullptr);
    EXPECT_NE(get_pen(*k, PS_SOLID, 1, RGB(0, 200, 0)), nullptr);
}

// The pixels of one row (or column) of an image DC that the line painted.
std::string lit(HDC dc, bool vertical, int fixed, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += px(dc, vertical ? fixed : i, vertical ? i : fixed) == kRed ? '#' : '.';
    return s;
}

TEST(Tzdc, DashedLinePatterns) {
    auto k = fresh();
    struct Case {
        int pattern;
        const char* expect;  // 30 pixels from 0, line to 29 (end pixel excluded)
    } cases[] = {
        {0, "#############################."},
        {1, "######....######....######...."},
        {2, "#######....###....#######....."},
        {4, "##..##..##..##..##..##..##..#."},  // the end pixel is left out
        {6, "##..##..##....##..##..##....#."},
    };
    for (const auto& c : cases) {
        for (bool reverse : {false, true}) {
            for (bool vertical : {false, true}) {
                QImage img(40, 40, QImage::Format_RGB32);
                img.fill(Qt::white);
                HDC dc = create_image_dc(&img);
                if (vertical)
                    draw_dashed_line(*k, 5, reverse ? 29 : 0, 5, reverse ? 0 : 29, c.pattern, dc, kRed);
                else
                    draw_dashed_line(*k, reverse ? 29 : 0, 5, reverse ? 0 : 29, 5, c.pattern, dc, kRed);
                EXPECT_EQ(lit(dc, vertical, 5, 30), c.expect)
                    << "pattern " << c.pattern << (reverse ? " reversed" : "") << (vertical ? " vertical" : "");
                delete_dc(dc);
            }
        }
    }
}

TEST(Tzdc, RuledLinesGoIntoBothMasksWhateverTheScroll) {
    auto k = fresh();
    ASSERT_NE(k->dc.hmemdc_, nullptr);
    EXPECT_EQ(k->dc.mask_w, 656 + 40);
    EXPECT_EQ(k->dc.mask_h, 408 + 40);
    k->wnd.xpos = 40;  // scrolled: the masks do not move
    k->wnd.ypos = 20;
    int32_t line[] = {6, 9 /* colour 1 */, 10, 20, 60, 20};
    ruled_line(*k, line, 6);
    EXPECT_EQ(k->dc.ruled_count, 1);
    EXPECT_EQ(px(k->dc.hmemdc_, 10 + 8, 20 + 4), kRed);
    EXPECT_EQ(px(k->dc.hmemdc_N, 10 + 8, 20 + 4), RGB(0, 0, 0));
    EXPECT_EQ(px(k->dc.hmemdc_, 9 + 8, 20 + 4), RGB(0, 0, 0));
    EXPECT_EQ(px(k->dc.hmemdc_N, 30 + 8, 21 + 4), RGB(255, 255, 255));

    int32_t erase[] = {40, 0, 20, 15, 10, 10};  // box 20..30 x 15..25 covers part of the line
    ruled_line(*k, erase, 6);
    EXPECT_EQ(k->dc.ruled_count, 2);
    EXPECT_EQ(px(k->dc.hmemdc_, 25 + 8, 20 + 4), RGB(0, 0, 0));
    EXPECT_EQ(px(k->dc.hmemdc_N, 25 + 8, 20 + 4), RGB(255, 255, 255));
    EXPECT_EQ(px(k->dc.hmemdc_, 40 + 8, 20 + 4), kRed);

    int32_t pat[] = {18, 0, 3, 0, 0, 0};
    ruled_line(*k, pat, 6);
    EXPECT_EQ(k->dc.pattern, 3);
    int32_t badpat[] = {18, 0, 9, 0, 0, 0};
    ruled_line(*k, badpat, 6);
    EXPECT_EQ(k->dc.pattern, 3);
    EXPECT_EQ(k->dc.ruled_count, 2);  // kinds 4 and 18 do not count

    int32_t box[] = {9, 7, 100, 100, 20, 10};
    ruled_line(*k, box, 6);
    EXPECT_EQ(px(k->dc.hmemdc_, 100 + 8, 100 + 4), RGB(0, 0, 255));   // top-left corner
    EXPECT_EQ(px(k->dc.hmemdc_, 120 + 8, 101 + 4), RGB(0, 0, 255));   // right side: pattern 3, 4 on
    EXPECT_EQ(px(k->dc.hmemdc_, 120 + 8, 105 + 4), RGB(0, 0, 0));     // ... 5 off
    EXPECT_EQ(px(k->dc.hmemdc_, 100 + 8, 101 + 4), RGB(0, 0, 255));   // left side

    int32_t clear[] = {4};
    ruled_line(*k, clear, 1);
    EXPECT_EQ(k->dc.ruled_count, 0);

    // Host coordinates of any size cost nothing and write nothing outside the masks.
    int32_t huge[] = {6, 1, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    ruled_line(*k, huge, 6);
    int32_t dot[] = {5, 1, 2000000000, -2000000000};
    ruled_line(*k, dot, 4);
}

TEST(Tzdc, RepaintCombinesTheMasksOnlyWhileRuledLinesExist) {
    auto k = fresh();
    k->scr.ch[0] = 'A';
    int32_t line[] = {6, 1, 0, 100, 200, 100};
    ruled_line(*k, line, 6);
    for (int count : {1, 0}) {
        k->dc.ruled_count = static_cast<uint16_t>(count);
        QImage img(656, 408, QImage::Format_RGB32);
        img.fill(Qt::green);
        HDC dc = create_image_dc(&img);
        paint(*k, dc, 656, 408);
        EXPECT_EQ(px(dc, 50 + 8, 100 + 4), count ? kRed : RGB(0, 0, 0)) << count;
        EXPECT_EQ(px(dc, 300, 50), RGB(0, 0, 0));  // rows filled with the background
        int white = 0;
        for (int y = 4; y < 20; ++y)
            for (int x = 8; x < 16; ++x) white += px(dc, x, y) == RGB(255, 255, 255);
        EXPECT_GT(white, 5);  // the 'A'
        delete_dc(dc);
    }
}

TEST(Tzdc, ReverseRunsSwapTheColours) {
    auto k = fresh(RGB(0, 0, 0), RGB(255, 255, 255));
    for (int c = 2; c < 5; ++c) k->scr.at[c] = ATTR_NORMAL | ATTR_REVERSE;
    QImage img(656, 408, QImage::Format_RGB32);
    HDC dc = create_image_dc(&img);
    paint(*k, dc, 656, 408);
    EXPECT_EQ(px(dc, 2 * 8 + 8 + 3, 4 + 8), RGB(255, 255, 255));  // reverse blank: foreground
    EXPECT_EQ(px(dc, 5 * 8 + 8 + 3, 4 + 8), RGB(0, 0, 0));
    delete_dc(dc);
}

TEST(Tzdc, ScreenImageIsAlwaysDarkTextOnLight) {
    struct Case {
        COLORREF bg, fg, ground;
    } cases[] = {{RGB(0, 0, 0), RGB(255, 255, 255), RGB(255, 255, 255)},
                 {RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 255, 255)},
                 {RGB(0, 0, 128), RGB(255, 255, 0), RGB(255, 255, 127)}};
    for (const auto& c : cases) {
        auto k = fresh(c.bg, c.fg);
        QImage img = plat::image::to_qimage(screen_image(*k));
        ASSERT_EQ(img.width(), 80 * 8 + 16);
        ASSERT_EQ(img.height(), 25 * 16 + 8);
        EXPECT_EQ(img.pixel(300, 200) & 0xFFFFFF, (get_r_value(c.ground) << 16) | (get_g_value(c.ground) << 8) |
                                                      get_b_value(c.ground));
    }
}

TEST(Tzdc, MasksAreBoundedWhateverTheVirtualSize) {
    auto k = fresh();
    make_masks(*k, 100000, 5000000);
    EXPECT_EQ(k->dc.mask_w, MASK_SIDE_MAX);
    EXPECT_EQ(k->dc.mask_h, MASK_SIDE_MAX);
    make_masks(*k, -50, -50);
    EXPECT_EQ(k->dc.mask_w, 40);
    EXPECT_EQ(k->dc.mask_h, 40);
}

// set_csiz with the same virtual size keeps both mask bitmaps and empties them (what new
// ones would hold: no ruled line); a new size makes them anew at that size.
TEST(Tzdc, MasksOfTheSameSizeAreKeptAndEmptied) {
    auto k = fresh();
    const HBITMAP colour = k->dc.hbitmap_, black = k->dc.hbitmap_N;
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(black, nullptr);
    int32_t line[] = {6, 9 /* colour 1 */, 10, 20, 60, 20};
    ruled_line(*k, line, 6);
    ASSERT_EQ(px(k->dc.hmemdc_, 18, 24), kRed);
    ASSERT_EQ(px(k->dc.hmemdc_N, 18, 24), RGB(0, 0, 0));
    set_csiz(*k);
    EXPECT_EQ(k->dc.hbitmap_, colour) << "kept";
    EXPECT_EQ(k->dc.hbitmap_N, black);
    EXPECT_EQ(k->dc.mask_w, 656 + 40);
    EXPECT_EQ(px(k->dc.hmemdc_, 18, 24), RGB(0, 0, 0)) << "emptied";
    EXPECT_EQ(px(k->dc.hmemdc_N, 18, 24), RGB(255, 255, 255));
    ruled_line(*k, line, 6);
    EXPECT_EQ(px(k->dc.hmemdc_, 18, 24), kRed) << "still drawn on";
    k->scr.virt_w = 800;
    set_csiz(*k);
    EXPECT_EQ(k->dc.mask_w, 800 + 40);
    EXPECT_EQ(k->dc.mask_h, 408 + 40);
    EXPECT_EQ(px(k->dc.hmemdc_, 18, 24), RGB(0, 0, 0));
    EXPECT_EQ(px(k->dc.hmemdc_N, 18, 24), RGB(255, 255, 255));
    EXPECT_EQ(px(k->dc.hmemdc_N, 800 + 39, 408 + 39), RGB(255, 255, 255));
}

TEST(Tzdc, GraphicsModeAndBackTo25Lines) {
    auto k = fresh();
    set_line_mode(*k, 20);
    k->scr.ch[5] = 'Z';
    ASSERT_EQ(enter_graphics(*k), 0);
    EXPECT_TRUE(k->dc.graphics);
    EXPECT_EQ(enter_graphics(*k), 0);  // already on
    EXPECT_EQ(k->scr.rows, 19);
    EXPECT_DOUBLE_EQ(k->scr.line_gap, 4.0);
    EXPECT_EQ(k->dc.planes[1], nullptr);
    for (int n : {0, 2, 3, 12}) EXPECT_NE(k->dc.planes[n], nullptr) << n;
    HDC p2 = plane_dc(*k, 2);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(px(p2, 2000, 300), RGB(0, 0, 0));
    delete_dc(p2);
    EXPECT_EQ(plane_dc(*k, 1), nullptr);
    EXPECT_EQ(plane_dc(*k, 13), nullptr);
    EXPECT_EQ(plane_dc(*k, -1), nullptr);
    leave_graphics(*k);
    EXPECT_FALSE(k->dc.graphics);
    EXPECT_EQ(k->scr.line_mode, 25);
    EXPECT_EQ(k->scr.rows, 25);
    EXPECT_EQ(k->scr.ch[5], ' ');
    for (auto p : k->dc.planes) EXPECT_EQ(p, nullptr);
}

// Graphics mode ended and started again: the planes of the first start come back (same
// objects, same sizes), cleared to the background; a start at another character size makes
// planes of its own size; the window end frees the spares too.
TEST(Tzdc, GraphicsModeStartsAgainOnItsKeptPlanesCleared) {
    auto k = fresh(RGB(0, 0, 80));
    ASSERT_EQ(enter_graphics(*k), 0);
    const auto first = k->dc.planes;
    for (int n : {0, 2, 3, 12}) {
        HDC pdc = plane_dc(*k, n);
        ASSERT_NE(pdc, nullptr) << n;
        set_pixel(pdc, 5, 6, kRed);
        delete_dc(pdc);
    }
    leave_graphics(*k);
    for (auto p : k->dc.planes) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(k->dc.spare_planes, first);
    ASSERT_EQ(enter_graphics(*k), 0);
    EXPECT_EQ(k->dc.planes, first);
    for (auto p : k->dc.spare_planes) EXPECT_EQ(p, nullptr);
    for (int n : {0, 2, 3, 12}) {
        HDC pdc = plane_dc(*k, n);
        ASSERT_NE(pdc, nullptr) << n;
        EXPECT_EQ(px(pdc, 5, 6), RGB(0, 0, 80)) << n;
        delete_dc(pdc);
    }
    // 24-dot characters: planes half as large again.
    leave_graphics(*k);
    k->st.h = 24;
    k->st.w = 12;
    k->st.s = 1.5;
    ASSERT_EQ(enter_graphics(*k), 0);
    BITMAP info{};
    ASSERT_TRUE(get_object(k->dc.planes[2], &info));
    EXPECT_EQ(info.bmWidth, 3082);  // 2048 * 1.5 + 10
    EXPECT_EQ(info.bmHeight, 580);  // 380 * 1.5 + 10
    ASSERT_TRUE(get_object(k->dc.planes[3], &info));
    EXPECT_EQ(info.bmWidth, 970);
    for (auto p : k->dc.spare_planes) EXPECT_EQ(p, nullptr);
    leave_graphics(*k);
    release_drawing(*k);
    for (auto p : k->dc.spare_planes) EXPECT_EQ(p, nullptr);
    for (auto p : k->dc.planes) EXPECT_EQ(p, nullptr);
}

TEST(Tzdc, ReleaseDropsEverything) {
    auto k = fresh();
    get_pen(*k, PS_SOLID, 1, kRed);
    enter_graphics(*k);
    release_drawing(*k);
    EXPECT_EQ(k->dc.hmemdc_, nullptr);
    EXPECT_EQ(k->dc.hbitmap_N, nullptr);
    EXPECT_EQ(k->dc.br_bg, nullptr);
    EXPECT_EQ(k->dc.font, nullptr);
    EXPECT_EQ(k->dc.pens[0].pen, nullptr);
    EXPECT_FALSE(k->dc.graphics);
    release_drawing(*k);  // twice is harmless
}

// A mask object that can no longer be deleted (gone behind the window's back): set_csiz's
// box names it with its handle value and the window goes on with new masks.
TEST(Tzdc, MaskDeletionFailuresNameTheHandle) {
    qel_test::TempDir dir;
    qel_test::ScopedEnv log("QEL_UI_LOG", (dir.path() / "ui.log").string());
    qel_test::ScopedEnv script("QEL_UI_SCRIPT", std::nullopt);
    plat::ui::reset_script();
    auto value = [](const void* h) { return std::to_string(reinterpret_cast<intptr_t>(h)); };
    struct Case {
        const char* name;
        // Breaks one object; returns its handle value and what the box then says.
        std::function<std::pair<std::string, std::string>(Kvtw&)> spoil;
    };
    HBITMAP taken = nullptr;   // a bitmap a case took out of the window's hands
    Case cases[] = {
        {"hmemdc_", [&](Kvtw& k) {
             delete_dc(k.dc.hmemdc_);
             return std::pair{value(k.dc.hmemdc_), std::string("set_csizエラー:hmemdc_(%s)をDeleteDC出来ませんでした。")};
         }},
        {"hmemdc_N", [&](Kvtw& k) {
             delete_dc(k.dc.hmemdc_N);
             return std::pair{value(k.dc.hmemdc_N), std::string("set_csizエラー:hmemdc_N(%s)をDeleteDC出来ませんでした。")};
         }},
        {"hbitmap_N", [&](Kvtw& k) {
             // The window's bitmap is swapped for one that was deleted already.
             HBITMAP stale = create_compatible_bitmap(nullptr, 4, 4);
             delete_object(stale);
             taken = k.dc.hbitmap_N;
             k.dc.hbitmap_N = stale;
             return std::pair{value(stale), std::string("set_csizエラー:hbitmap_N(%s)をDeleteObject出来ませんでした。")};
         }},
    };
    for (auto& c : cases) {
        std::filesystem::remove(dir.path() / "ui.log");
        auto k = fresh();
        taken = nullptr;
        auto [handle, utf8] = c.spoil(*k);
        ASSERT_NE(handle, "0") << c.name;
        k->scr.virt_w += 8;   // a new size: the masks are deleted and made anew
        set_csiz(*k);
        if (taken) delete_object(taken);
        std::string want = utf8;   // the box log is UTF-8
        want.replace(want.find("%s"), 2, handle);
        auto ui = qel_test::read_file(dir.path() / "ui.log");
        ASSERT_TRUE(ui) << c.name;
        EXPECT_NE(ui->find("box|kvtw:tzdc.cpp|" + want), std::string::npos) << c.name << ": " << *ui;
        EXPECT_EQ(std::count(ui->begin(), ui->end(), '\n'), 1) << c.name << ": one box: " << *ui;
        EXPECT_NE(k->dc.hmemdc_, nullptr);
        EXPECT_GT(k->dc.mask_w, 0) << c.name << ": new masks were made";
    }
}

}  // namespace
