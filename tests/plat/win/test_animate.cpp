// The fade-out of a window (AnimateWindow with AW_BLEND | AW_HIDE): the caller waits the
// given time while the window keeps being painted ever fainter and no message is
// dispatched; then the window is hidden and whole again for its next showing.
#include "win_test_util.h"

#include "plat/win/animate.h"
#include "plat/win/win_qt.h"

#include <QWidget>

#include <chrono>

using namespace plat::win;
using win_test::ms_since;

namespace {

constexpr UINT kPing = WM_USER + 7;
std::vector<double> g_opacity_at_paint;  // of the fading window
int g_pings = 0;

LRESULT fade_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        if (QWidget* w = window_widget(h)) g_opacity_at_paint.push_back(w->windowOpacity());
        validate_rect(h, nullptr);
        return 0;
    }
    if (msg == kPing) {
        ++g_pings;
        return 0;
    }
    return def_window_proc(h, msg, wp, lp);
}

TEST(AnimateWindow, BlendHideFadesOverTheTimeThenHidesWithoutDispatching) {
    win_test::ensure_init();
    WNDCLASS wc;
    wc.class_name = "qel_fade_test";
    wc.proc = &fade_proc;
    register_class(wc);
    HWND h = create_window("qel_fade_test", "fade", WS_OVERLAPPEDWINDOW, 10, 10, 200, 120);
    ASSERT_NE(h, 0u);
    show_window(h, SW_SHOW);
    ASSERT_TRUE(win_test::wait_for([&] { return !g_opacity_at_paint.empty(); }, 2000)) << "painted once shown";
    g_opacity_at_paint.clear();
    g_pings = 0;
    ASSERT_TRUE(post_message(h, kPing, 0, 0));

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(animate_window(h, 300, AW_BLEND | AW_HIDE));
    const double took = ms_since(t0);
    EXPECT_GE(took, 300.0) << "the caller waits the whole time";
    EXPECT_EQ(g_pings, 0) << "a posted message waits for the loop";
    EXPECT_FALSE(is_window_visible(h));
    EXPECT_DOUBLE_EQ(window_widget(h)->windowOpacity(), 1.0) << "whole again for its next showing";
    // Painted all along, ever fainter, down to nothing.
    ASSERT_GE(g_opacity_at_paint.size(), 3u);
    EXPECT_TRUE(std::is_sorted(g_opacity_at_paint.rbegin(), g_opacity_at_paint.rend()));
    EXPECT_GT(g_opacity_at_paint.front(), 0.5);
    EXPECT_LT(g_opacity_at_paint.back(), 0.2);
    EXPECT_TRUE(win_test::wait_for([] { return g_pings == 1; }, 2000)) << "the loop takes the post afterwards";

    // Nothing to fade: a hidden window, an unknown handle, another animation.
    EXPECT_FALSE(animate_window(h, 100, AW_BLEND | AW_HIDE));
    EXPECT_FALSE(animate_window(0x7FFF0001u, 100, AW_BLEND | AW_HIDE));
    show_window(h, SW_SHOW);
    EXPECT_FALSE(animate_window(h, 100, AW_SLIDE | AW_HIDE | AW_HOR_POSITIVE));
    EXPECT_TRUE(is_window_visible(h));
    destroy_window(h);
}

}  // namespace
