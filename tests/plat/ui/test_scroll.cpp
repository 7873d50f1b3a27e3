// Scroll bars: the Win32 range, page and position rules, and scroll-bar controls.
#include "ui_test_env.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWidget>
#include "plat/win/win_qt.h"
#include "plat/ui/controls_qt.h"

using namespace plat::ui;
using namespace plat::win;

namespace {

TEST(ScrollRules, ClampingTable) {
    struct Case {
        int min, max;
        UINT page;
        int pos;
        // expected
        int e_min, e_max;
        UINT e_page;
        int e_pos;
    } cases[] = {
        {0, 1200, 400, 0, 0, 1200, 400, 0},
        {0, 1200, 400, 802, 0, 1200, 400, 801},    // max - (page - 1)
        {0, 1200, 400, 5000, 0, 1200, 400, 801},
        {0, 1200, 400, -5, 0, 1200, 400, 0},
        {0, 100, 0, 100, 0, 100, 0, 100},          // page 0: up to max
        {0, 100, 1, 100, 0, 100, 1, 100},          // page 1: still max
        {0, 100, 2, 100, 0, 100, 2, 99},
        {0, 100, 500, 50, 0, 100, 101, 0},         // page cut to max - min + 1
        {10, 20, 5, 3, 10, 20, 5, 10},             // below min
        {10, 20, 5, 30, 10, 20, 5, 16},
        {-50, 50, 10, -60, -50, 50, 10, -50},
        {50, 10, 3, 7, 0, 0, 1, 0},                // min > max: range 0..0, page cut to 1
    };
    for (const auto& c : cases) {
        ScrollState s;
        SCROLLINFO si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMin = c.min;
        si.nMax = c.max;
        si.nPage = c.page;
        si.nPos = c.pos;
        int pos = s.apply(si);
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " page " << c.page
                                        << " pos " << c.pos);
        EXPECT_EQ(pos, c.e_pos);
        EXPECT_EQ(s.pos, c.e_pos);
        EXPECT_EQ(s.min, c.e_min);
        EXPECT_EQ(s.max, c.e_max);
        EXPECT_EQ(s.page, c.e_page);
    }
}

TEST(ScrollRules, FieldsApplyOnlyWhenMasked) {
    ScrollState s;
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    si.nMin = 0;
    si.nMax = 1000;
    si.nPage = 100;
    si.nPos = 500;
    s.apply(si);
    SCROLLINFO only_page;
    only_page.fMask = SIF_PAGE;
    only_page.nPage = 800;  // position 500 no longer fits: 1000 - 799 = 201
    only_page.nMax = 5;     // not masked: ignored
    EXPECT_EQ(s.apply(only_page), 201);
    EXPECT_EQ(s.max, 1000);
    SCROLLINFO only_range;
    only_range.fMask = SIF_RANGE;
    only_range.nMin = 0;
    only_range.nMax = 400;  // page 800 is cut to 401, position to 0
    EXPECT_EQ(s.apply(only_range), 0);
    EXPECT_EQ(s.page, 401u);
}

TEST(WindowScrollBars, SetGetAndPosition) {
    HWND w = ui_test::make_window();
    ASSERT_NE(w, 0u);
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = 1200;
    si.nPage = 400;
    si.nPos = 900;
    EXPECT_EQ(set_scroll_info(w, SB_VERT, si), 801);
    SCROLLINFO got;
    got.fMask = SIF_ALL;
    ASSERT_TRUE(get_scroll_info(w, SB_VERT, got));
    EXPECT_EQ(got.nMin, 0);
    EXPECT_EQ(got.nMax, 1200);
    EXPECT_EQ(got.nPage, 400u);
    EXPECT_EQ(got.nPos, 801);
    EXPECT_EQ(set_scroll_pos(w, SB_VERT, 100), 801);  // returns the old position
    EXPECT_EQ(get_scroll_pos(w, SB_VERT), 100);
    EXPECT_EQ(set_scroll_pos(w, SB_VERT, 5000), 100);
    EXPECT_EQ(get_scroll_pos(w, SB_VERT), 801);
    // The two bars are separate; a bar never set has the default range 0..100.
    int mn = -1, mx = -1;
    ASSERT_TRUE(get_scroll_range(w, SB_HORZ, &mn, &mx));
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 100);
    EXPECT_TRUE(set_scroll_range(w, SB_HORZ, 0, 50));
    EXPECT_EQ(set_scroll_pos(w, SB_HORZ, 70), 0);
    EXPECT_EQ(get_scroll_pos(w, SB_HORZ), 50);
    EXPECT_FALSE(set_scroll_range(w, SB_HORZ, -2000000000, 2000000000));
    EXPECT_TRUE(get_scroll_range(w, SB_HORZ, &mn, &mx));
    EXPECT_EQ(mx, 50);  // unchanged by the refused call
    EXPECT_TRUE(enable_scroll_bar(w, SB_BOTH, ESB_ENABLE_BOTH));
    EXPECT_TRUE(show_scroll_bar(w, SB_VERT, true));
    EXPECT_FALSE(get_scroll_info(0xFFFFFF, SB_VERT, got));  // no such window
    destroy_window(w);
}

TEST(ScrollBarControl, UserActionsNotifyTheParent) {
    HWND parent = ui_test::make_window();
    HWND ctl = create_control("SCROLLBAR", "", WS_CHILD | WS_VISIBLE | SBS_VERT, 0, 0, 16, 100,
                              parent, 77);
    ASSERT_NE(ctl, 0u);
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    si.nMax = 99;
    si.nPage = 10;
    si.nPos = 40;
    EXPECT_EQ(set_scroll_info(ctl, SB_CTL, si), 40);
    auto* view = qobject_cast<QScrollBar*>(control_widget(ctl));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->maximum(), 90);
    EXPECT_EQ(view->value(), 40);
    ui_test::pump();
    ui_test::received().clear();
    view->triggerAction(QAbstractSlider::SliderPageStepAdd);
    std::vector<ui_test::Msg> got;
    for (const auto& m : ui_test::received())
        if (m.hwnd == parent && m.msg == WM_VSCROLL) got.push_back(m);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(LOWORD(got[0].wp), SB_PAGEDOWN);
    EXPECT_EQ(got[0].lp, static_cast<LPARAM>(ctl));
    EXPECT_EQ(LOWORD(got[1].wp), SB_ENDSCROLL);
    // The position moves only when the window sets it.
    EXPECT_EQ(get_scroll_pos(ctl, SB_CTL), 40);
    EXPECT_EQ(view->value(), 40);
    destroy_window(parent);
}

// A window's own bars are non-client parts: a mouse move over one gives the window
// WM_NCMOUSEMOVE with the bar's hit-test code and the screen point.
TEST(WindowScrollBars, MouseOverABarIsANonClientMove) {
    HWND w = ui_test::make_window();
    ASSERT_NE(w, 0u);
    show_window(w, SW_SHOW);
    for (int bar : {SB_VERT, SB_HORZ}) {
        SCROLLINFO si;
        si.fMask = SIF_RANGE | SIF_PAGE;
        si.nMax = 1000;
        si.nPage = 50;
        set_scroll_info(w, bar, si);
    }
    ui_test::pump();
    QScrollBar* vert = nullptr;
    QScrollBar* horz = nullptr;
    for (QScrollBar* b : window_widget(w)->findChildren<QScrollBar*>())
        (b->orientation() == Qt::Vertical ? vert : horz) = b;
    ASSERT_NE(vert, nullptr);
    ASSERT_NE(horz, nullptr);
    for (QScrollBar* b : {vert, horz}) {
        ui_test::received().clear();
        const QPoint local(3, 4);
        const QPoint global = b->mapToGlobal(local);
        QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(b, &move);
        std::vector<ui_test::Msg> got;
        for (const auto& m : ui_test::received())
            if (m.hwnd == w && m.msg == WM_NCMOUSEMOVE) got.push_back(m);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].wp, b == vert ? HTVSCROLL : HTHSCROLL);
        EXPECT_EQ(GET_X_LPARAM(got[0].lp), global.x());
        EXPECT_EQ(GET_Y_LPARAM(got[0].lp), global.y());
    }
    destroy_window(w);
}

}  // namespace
