// The real text window's background outside the character rows (its margins and what a
// resize adds) and its bell, through the window layer: the class background erases as
// Windows does, BEL rings the desktop's bell.
#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <string_view>

#include "support/offscreen_app.h"
#include "common/messages.h"
#include "plat/gdi/gdi.h"
#include "plat/win/win.h"
#include "plat/win/win_qt.h"
#include "support/test_support.h"
#include "textwin/kvtw.h"
#include "text_window_fixture.h"

namespace {

using namespace plat::win;
using namespace kvtw;
using qel_test::pump;
using plat::gdi::COLORREF;
using plat::gdi::RGB;

constexpr COLORREF kBg = RGB(0, 0, 96);
constexpr COLORREF kFg = RGB(255, 255, 255);

QRgb rgb_of(COLORREF c) {
    return qRgb(plat::gdi::get_r_value(c), plat::gdi::get_g_value(c), plat::gdi::get_b_value(c));
}

class Margins : public textwin_test::TextWindowTest {
protected:
    void SetUp() override { open_window(4, {{0, kBg}, {1, kFg}}); }
    void host(std::string_view bytes) {
        COPYDATASTRUCT cd{common::CD_CRT_DATA, static_cast<uint32_t>(bytes.size()), bytes.data()};
        send_message(hwnd, WM_COPYDATA, frame, reinterpret_cast<LPARAM>(&cd));
    }
};

TEST_F(Margins, MarginsAndAddedAreasTakeTheBackgroundColour) {
    host("ABC");
    pump(50);
    QImage* s = window_surface(hwnd);
    ASSERT_NE(s, nullptr);
    const int W = s->width(), H = s->height();
    // The corners of the client lie in the margins around the rows.
    for (QPoint p : {QPoint(0, 0), QPoint(2, 2), QPoint(W - 1, 0), QPoint(0, H - 1), QPoint(W - 1, H - 1)})
        EXPECT_EQ(s->pixel(p), rgb_of(kBg)) << p.x() << "," << p.y();
    // A wider and taller window: the added area is background too, not white.
    RECT wr;
    ASSERT_TRUE(get_window_rect(hwnd, &wr));
    ASSERT_TRUE(set_window_pos(hwnd, 0, 0, 0, wr.right - wr.left + 120, wr.bottom - wr.top + 80,
                               SWP_NOMOVE | SWP_NOZORDER));
    pump(50);
    s = window_surface(hwnd);
    ASSERT_GT(s->width(), W);
    ASSERT_GT(s->height(), H);
    for (QPoint p : {QPoint(s->width() - 1, s->height() - 1), QPoint(W + 60, 2), QPoint(2, H + 40)})
        EXPECT_EQ(s->pixel(p), rgb_of(kBg)) << p.x() << "," << p.y();
    EXPECT_EQ(s->pixel(s->width() - 1, s->height() - 1), rgb_of(kBg));
    s->save(QString::fromStdString((qel_test::artifacts_dir() / "textwin_margins.png").string()));
}

TEST_F(Margins, BelRingsTheDesktopsBell) {
    const unsigned before = beep_count();
    host("A\x07" "B\x07");
    pump(20);
    EXPECT_EQ(beep_count(), before + 2);
}

}  // namespace
