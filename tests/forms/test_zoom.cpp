// Zoom steps, the merge into the display table at several ratios, repaint requests, the
// input frame's layout, the scroll checks and the drawing window's scrolling.
#include "forms_fixture.h"

#include "common/host_numbers.h"

namespace {

using namespace forms_test;
using namespace plat::win;

TEST(FormsScale, RoundingOfTheScalingRule) {
    struct Case {
        int32_t v, mul, div, out;
    };
    const Case cases[] = {{100, 1, 2, 50}, {50, 1, 2, 25}, {1, 1, 2, 1}, {1, 1, 3, 0}, {100, 3, 1, 300},
                          {7, 3, 4, 5},    {-3, 1, 2, -1},
                          // Saturated into the host coordinate range (common/host_numbers.h).
                          {2147483647, 3, 1, common::HOST_COORD_MAX}, {-2147483647 - 1, 3, 1, -common::HOST_COORD_MAX}};
    for (const Case& c : cases) EXPECT_EQ(kvgp2::scale(c.v, c.mul, c.div), c.out) << c.v << " " << c.mul << "/" << c.div;
}

TEST_F(FormsTest, MergeAtSeveralRatios) {
    form("GL1;100;50;200;150;FFFF");
    form("GC2;100;50;40;0;90");
    form("GH3;100;50;200;150");
    form("GK4;100;50;5");
    form("SF5;1;8;16");
    form("AM100;50");
    form("GMA");
    struct Case {
        int16_t mul, div;
        int32_t x, y, x2, r, tw, th;
    };
    const Case cases[] = {
        {1, 2, 58, 29, 108, 20, 4, 8},
        {1, 1, 108, 54, 208, 40, 8, 16},
        {3, 1, 308, 154, 608, 120, 24, 48},
        {5, 8, 71, 35, 133, 25, 5, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mul * 100 / c.div);
        k.zm.muld = c.mul;
        k.zm.divd = c.div;
        bai_merge(k);
        ASSERT_EQ(k.ft.a_count, 5);
        EXPECT_EQ(a(0).x1, c.x);
        EXPECT_EQ(a(0).y1, c.y);
        EXPECT_EQ(a(0).x2, c.x2);
        EXPECT_EQ(a(1).x1, c.x);   // arc centre
        EXPECT_EQ(a(1).x2, c.r);   // radius scaled without offset
        EXPECT_EQ(a(1).attr, 90);  // angles copied
        EXPECT_EQ(a(2).x2, c.x2);
        EXPECT_EQ(a(2).id, -1);  // colour boxes of the G table lose their id
        EXPECT_EQ(a(3).y1, c.y);
        EXPECT_EQ(a(4).x1, c.x);
        EXPECT_EQ(a(4).tw, c.tw);
        EXPECT_EQ(a(4).th, c.th);
        EXPECT_EQ(a(4).id, -1);
        EXPECT_EQ(a(5).kind, K_FREE);  // end record
    }
}

TEST_F(FormsTest, TextCellsSaturateAtLargeZoom) {
    form("SF1;1;100;200");
    form("AM0;0");
    form("GMa");
    k.zm.muld = 3;
    k.zm.divd = 1;
    bai_merge(k);
    EXPECT_EQ(a(0).tw, 255);
    EXPECT_EQ(a(0).th, 255);
}

TEST_F(FormsTest, EachElementIsReportedOnce) {
    form("GF1;0;0;100;100;1");
    form("D");
    const std::size_t whole = static_cast<std::size_t>(rec.whole_invalidations);
    EXPECT_EQ(whole, 1u);  // the first report repaints the whole window
    rec.invalidated.clear();
    form("GF1;200;200;300;300;1");
    form("D");
    ASSERT_EQ(rec.invalidated.size(), 1u);
    EXPECT_EQ(rec.invalidated[0].left, 108);
    EXPECT_EQ(rec.invalidated[0].right, 158 + 10);
    form("D");
    EXPECT_EQ(rec.invalidated.size(), 1u);
    EXPECT_TRUE(k.ft.g.rec[0].kind & K_REPORTED);
    EXPECT_EQ(a(0).kind, K_PBOX);  // the display copy carries no flags
}

TEST_F(FormsTest, RegisteredStepsWithZerosBecomeOne) {
    set_ba(k, 0);
    EXPECT_EQ(k.zm.muld, 1);
    EXPECT_EQ(k.zm.divd, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(k.zm.bairb[static_cast<std::size_t>(i)].muld, 1);
        EXPECT_EQ(k.zm.bairb[static_cast<std::size_t>(i)].divd, 1);
    }
    k.st.bai = {2, 1, 1, 1, 1, 2};
    set_ba(k, 0);
    EXPECT_EQ(k.zm.muld, 1);
    EXPECT_EQ(k.zm.divd, 1);
    EXPECT_EQ(k.zm.bai_no, 1);
    EXPECT_FALSE(rec.buttons[1702]);
}

TEST_F(FormsTest, DefaultStepsAndTheZoomButtons) {
    k.zm.muld = 3;
    k.zm.divd = 1;
    set_ba(k, 1);
    EXPECT_EQ(k.zm.bai_no, 0);
    EXPECT_FALSE(rec.buttons[1700]);
    EXPECT_TRUE(rec.buttons[1701]);
    EXPECT_EQ(rec.button_texts[1702], "6.000");
    k.zm.muld = 1;
    k.zm.divd = 8;
    set_ba(k, 1);
    EXPECT_EQ(k.zm.bai_no, 19);
    EXPECT_TRUE(rec.buttons[1700]);
    EXPECT_FALSE(rec.buttons[1701]);
    k.zm.muld = 3;
    k.zm.divd = 4;
    set_ba(k, 1);
    EXPECT_EQ(k.zm.bai_no, 7);
    EXPECT_TRUE(rec.buttons[1700]);
    EXPECT_TRUE(rec.buttons[1701]);
    set_ba(k, 2);  // other modes do nothing
    EXPECT_EQ(k.zm.bai_no, 7);
}

TEST_F(FormsTest, ZoomChangeRescalesTheScrollPosition) {
    k.zm.form_w = 2000;
    k.zm.form_h = 3000;
    k.zm.muld = 1;
    k.zm.divd = 1;
    k.zm.posx = 300;
    k.zm.posy = 600;
    k.zm.old_muld = 1;
    k.zm.old_divd = 1;
    k.zm.muld = 1;
    k.zm.divd = 2;
    k.zm.recompute = 1;
    bai_merge(k);
    EXPECT_EQ(k.zm.posx, 150);
    EXPECT_EQ(k.zm.posy, 300);
    EXPECT_EQ(k.zm.scaled_w, 1000);
    EXPECT_EQ(k.zm.scaled_h, 1500);
    EXPECT_EQ(rec.sent_to(kDraw, WM_USER + 1).size(), 1u);
}

struct FrameCase {
    int kind;
    int32_t w;          // host width
    const char* text;
    int32_t x, fw, text_x;
};

TEST_F(FormsTest, InputFrameLayout) {
    k.zm.muld = 1;
    k.zm.divd = 1;
    k.zm.page_w = 1000;
    k.zm.page_h = 1000;
    k.zm.scaled_w = 1000;
    k.zm.scaled_h = 1000;
    k.in.nu_state = 0;
    const FrameCase cases[] = {
        {0, 100, "abc", 100, 100, 1},     // text field: text 1 pixel from the left
        {1, 100, "abc", 100, 100, 75},    // number field: text ends at the right edge
        {0, 20, "abcdef", 67, 53, 1},     // narrower than its text (49): grows to the left (+4)
        {1, 20, "abcdef", 71, 49, 1},     // number field: + 0
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.text);
        k.in.input_kind = c.kind;
        k.in.held_text = c.text;
        k.in.char_size = 16;
        setNewWindow(k, 1, 100, 100, c.w, 5, 0);
        EXPECT_EQ(k.in.x, c.x);
        EXPECT_EQ(k.in.w, c.fw);
        EXPECT_EQ(k.in.text_x, c.text_x);
        // 5 pixels high with a 16-pixel cell: grows upward to 16.
        EXPECT_EQ(k.in.h, 16);
        EXPECT_EQ(k.in.y, 89);
        EXPECT_EQ(k.in.text_x + static_cast<int32_t>(std::string(c.text).size()) * 8 <= k.in.w, true);
    }
    // Taller frames centre a text field's text and bottom-align a number field's.
    k.in.input_kind = 0;
    setNewWindow(k, 1, 100, 100, 200, 40, 0);
    EXPECT_EQ(k.in.text_y, 12);
    k.in.input_kind = 1;
    setNewWindow(k, 1, 100, 100, 200, 40, 0);
    EXPECT_EQ(k.in.text_y, 22);
}

TEST_F(FormsTest, FrameInsideTheClientNeedsNoScroll) {
    k.zm.page_w = 600;
    k.zm.page_h = 400;
    k.in.win_state = 1;
    ScrollPoint p = CheckScrollRange(k, 10, 10, 100, 50);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    rec.sent.clear();
    SetScreenPosotion(k, 10, 10, 100, 50);
    EXPECT_TRUE(rec.sent.empty());
    // No input frame: no scroll whatever the rectangle.
    k.in.win_state = 0;
    p = CheckScrollRange(k, 1000, 1000, 1100, 1100);
    EXPECT_EQ(p.x, 0);
    // Below the client area: scrolled into view with its margin.
    k.in.win_state = 1;
    p = CheckScrollRange(k, 10, 500, 100, 520);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 120 + 50);
}

// A window made larger (maximised) while the form is scrolled takes the position back into
// the new range: the drawing moves by that much, so the window scrolls (redrawn whole, its
// fields along) rather than keeping the old picture; a larger window that keeps the
// position scrolls nothing.
TEST_F(FormsTest, LargerWindowTakingThePositionBackScrollsTheDrawing) {
    k.zm.scaled_w = 1200;
    k.zm.scaled_h = 900;
    scroll_common(k, true, 600, 400, 0, 0);
    scroll_common(k, false, 0, 0, 500, 400);
    ASSERT_EQ(k.zm.posx, 500);
    ASSERT_EQ(k.zm.posy, 400);
    rec.scrolls.clear();
    scroll_common(k, true, 700, 450, 0, 0);  // both still in range
    EXPECT_TRUE(rec.scrolls.empty());
    scroll_common(k, true, 1000, 800, 0, 0);
    EXPECT_EQ(k.zm.posx, 202);
    EXPECT_EQ(k.zm.posy, 102);
    ASSERT_EQ(rec.scrolls.size(), 1u);
    EXPECT_EQ(rec.scrolls[0], (std::pair<int, int>{298, 298}));
}

TEST_F(FormsTest, ScrollSteps) {
    k.zm.scaled_w = 605;
    k.zm.scaled_h = 1200;
    scroll_common(k, true, 600, 100, 0, 0);
    EXPECT_EQ(k.zm.ymax, 1102);
    scroll_common(k, false, 0, 0, 0, vscroll_increment(k, 1));
    EXPECT_EQ(k.zm.posy, 12);
    scroll_common(k, true, 600, 20, 0, 0);
    scroll_common(k, false, 0, 0, 0, vscroll_increment(k, 1));
    EXPECT_EQ(k.zm.posy, 13);
    scroll_common(k, true, 600, 400, 0, 0);
    scroll_common(k, false, 0, 0, 0, vscroll_increment(k, 7));
    EXPECT_EQ(k.zm.posy, 802);
    // A form 5 pixels wider than the window: the line step is a ninth of 7, 0.
    scroll_common(k, false, 0, 0, hscroll_increment(k, 1), 0);
    EXPECT_EQ(k.zm.posx, 0);
    // Private page codes and the thumb.
    scroll_common(k, false, 0, 0, 0, vscroll_increment(k, 100));
    EXPECT_EQ(k.zm.posy, 802 - 240);
    scroll_common(k, false, 0, 0, 0, vscroll_increment(k, (300u << 16) | 5));
    EXPECT_EQ(k.zm.posy, 300);
    scroll_common(k, false, 0, 0, 0, vscroll_increment(k, 6));
    EXPECT_EQ(k.zm.posy, 0);
    EXPECT_GT(k.in.pending_ime, 0);
}

TEST_F(FormsTest, FormUnitsOfAClick) {
    k.zm.muld = 1;
    k.zm.divd = 2;
    EXPECT_EQ(to_form_x(k, 108), 200);
    EXPECT_EQ(to_form_y(k, 54), 100);
    k.zm.muld = 3;
    k.zm.divd = 1;
    k.zm.posx = 10;
    EXPECT_EQ(to_form_x(k, 38), 13);  // (38 - 8 + 10) / 3, toward zero
    EXPECT_EQ(to_form_y(k, 6), 1);    // (2 * 1 + 1) / 3 rounds to nearest
}

TEST_F(FormsTest, ChangeRectangleOffsetsByTheScrollPosition) {
    k.zm.first_report = 0;
    k.zm.posx = 5;
    k.zm.posy = 7;
    set_change_rect(k, 40, 30, 20, 10);
    ASSERT_EQ(rec.invalidated.size(), 1u);
    EXPECT_EQ(rec.invalidated[0].left, 15);
    EXPECT_EQ(rec.invalidated[0].top, 3);
    EXPECT_EQ(rec.invalidated[0].right, 45);
    EXPECT_EQ(rec.invalidated[0].bottom, 33);
    fflush_crt(k, 0);  // empty now: nothing
    EXPECT_EQ(rec.invalidated.size(), 1u);
}

}  // namespace
