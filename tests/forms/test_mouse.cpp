// The mouse of the form window and what hangs on it: the input frame's edge test and
// cursors, the drag of the sizeable frame typed to the host, centring, the fit of the main
// window on maximise, the clipboard of the field (Shift+press, Ctrl+Home, Ctrl+End), the
// screen copy, and the popups a press opens with the commands chosen in them.
#include <map>

#include "forms/keys.h"
#include "forms/mouse.h"
#include "forms/popups.h"
#include "forms/wndproc.h"
#include "forms_fixture.h"
#include "plat/ui/menu.h"
#include "plat/ui/scroll.h"

namespace {

using namespace forms_test;
using namespace plat::win;

// The drawing window's client area lies at (100, 50) of the screen; the input-frame window
// at its own screen rectangle.
struct MouseRecorder : Recorder {
    std::map<HWND, RECT> rects;
    std::map<HWND, int> cursors;
    std::map<int, plat::ui::ScrollState> bars;
    std::optional<std::string> clip;
    std::vector<RECT> pictures;
    std::vector<std::string> menus;  // describe_menu of each menu shown
    std::vector<POINT> menu_points;
    std::vector<UINT> menu_flags;
    int answer = 0;                  // the command the next menu gives
    bool iconic = false;
    int yields = 0;
    int host_menus = 0;
    POINT origin{100, 50};

    bool get_window_rect(HWND h, RECT* r) override {
        auto it = rects.find(h);
        if (it == rects.end()) return false;
        *r = it->second;
        return true;
    }
    bool client_to_screen(HWND h, POINT* p) override {
        if (h == k->st.schwnd) p->x += origin.x, p->y += origin.y;
        else if (rects.count(h)) p->x += rects[h].left, p->y += rects[h].top;
        return true;
    }
    bool screen_to_client(HWND h, POINT* p) override {
        if (h == k->st.schwnd) p->x -= origin.x, p->y -= origin.y;
        else if (rects.count(h)) p->x -= rects[h].left, p->y -= rects[h].top;
        return true;
    }
    bool is_iconic(HWND) override { return iconic; }
    bool scroll_info(HWND, int bar, int* max, int* page, int* pos) override {
        auto it = bars.find(bar);
        if (it == bars.end()) return false;
        *max = it->second.max;
        *page = static_cast<int>(it->second.page);
        *pos = it->second.pos;
        return true;
    }
    void set_scroll(HWND, int bar, int max, int page, int pos) override {
        plat::ui::SCROLLINFO si;
        si.fMask = plat::ui::SIF_RANGE | plat::ui::SIF_PAGE | plat::ui::SIF_POS;
        si.nMax = max;
        si.nPage = static_cast<UINT>(std::max(0, page));
        si.nPos = pos;
        bars[bar].apply(si);
    }
    void set_cursor(HWND h, int idc) override { cursors[h] = idc; }
    bool clipboard_put(std::string_view t) override {
        clip = std::string(t);
        return true;
    }
    std::optional<std::string> clipboard_get(std::size_t max_chars) override {
        if (clip && max_chars > 0 && clip->size() >= max_chars) return std::nullopt;
        return clip;
    }
    bool copy_picture(HWND, int x, int y, int w, int h) override {
        pictures.push_back({x, y, x + w, y + h});
        return true;
    }
    int track_popup(uint32_t menu, UINT flags, int x, int y, HWND owner) override {
        EXPECT_EQ(owner, k->st.schwnd);
        menus.push_back(plat::ui::describe_menu(menu));
        menu_points.push_back({x, y});
        menu_flags.push_back(flags);
        return answer;
    }
    void show_host_menu(HWND) override { ++host_menus; }
    void yield() override { ++yields; }
};

struct FormsMouse : FormsTest {
    MouseRecorder mr;
    void SetUp() override {
        FormsTest::SetUp();
        mr.k = &k;
        k.ops = &mr;
        k.zm.muld = 1;
        k.zm.divd = 1;
        k.zm.page_w = 600;
        k.zm.page_h = 400;
        k.zm.scaled_w = 1000;
        k.zm.scaled_h = 1200;
        k.zm.xmax = 402;
        k.zm.ymax = 802;
    }
    std::string keys_sent() const {
        std::string r;
        for (const Sent& s : mr.sent_to(kFrame, common::WM__KEYIN)) r += static_cast<char>(s.l);
        return r;
    }
    static LPARAM at(int x, int y) { return MAKELPARAM(x, y); }
};

TEST_F(FormsMouse, EdgeTestOfTheInputFrameAndItsCursors) {
    mr.rects[kFrameWin] = {300, 200, 400, 250};  // 100 x 50
    struct Case {
        int x, y, bits, idc;
    } cases[] = {
        {50, 25, 1, IDC_IBEAM},     {50, 1, 2, IDC_SIZENS},     {50, 46, 3, IDC_SIZENS},
        {1, 25, 8, IDC_SIZEWE},     {96, 25, 12, IDC_SIZEWE},   {1, 1, 10, IDC_SIZENWSE},
        {96, 46, 15, IDC_SIZENWSE}, {1, 46, 11, IDC_SIZENESW},  {96, 1, 14, IDC_SIZENESW},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetChkBit(k, at(c.x, c.y)), c.bits) << c.x << "," << c.y;
        SetChkCursor(k, c.bits);
        EXPECT_EQ(mr.cursors[kDraw], c.idc);
        EXPECT_EQ(mr.cursors[kFrameWin], c.idc);
    }
    SetChkCursor(k, 20);
    EXPECT_EQ(mr.cursors[kDraw], IDC_WAIT);
    SetChkCursor(k, 0);
    EXPECT_EQ(mr.cursors[kDraw], IDC_ARROW);
}

// Dragging the sizeable frame: the band follows the mouse, the release types the new
// rectangle to the host as 0xA0 "W" left;top;width;height CR.
TEST_F(FormsMouse, DraggedFrameIsTypedToTheHost) {
    k.in.nu_state = 1;
    k.in.hw = 180;
    k.in.hh = 26;
    mr.rects[kFrameWin] = {100 + 200, 50 + 100, 100 + 380, 50 + 126};  // at (200, 100) of schwnd
    struct Case {
        const char* what;
        LPARAM press;  // client point of the frame window
        WPARAM keys;
        int dx, dy;
        std::string typed;
    } cases[] = {
        {"bottom right corner", at(178, 24), MK_LBUTTON, 16, 8, "\xa0W192;96;196;34\r"},
        {"top left corner", at(1, 1), MK_LBUTTON, -10, -5, "\xa0W182;91;190;31\r"},
        {"middle: only the place", at(90, 13), MK_LBUTTON, 30, 40, "\xa0W222;136;180;26\r"},
        {"middle with Shift: only up and down", at(90, 13), MK_LBUTTON | MK_SHIFT, 30, 40, "\xa0W192;136;180;26\r"},
        {"middle with Ctrl: only sideways", at(90, 13), MK_LBUTTON | MK_CONTROL, 30, 40, "\xa0W222;96;180;26\r"},
    };
    for (const Case& c : cases) {
        mr.sent.clear();
        EXPECT_EQ(frame_window_mouse(k, WM_LBUTTONDOWN, MK_LBUTTON, c.press), 0);
        ASSERT_NE(k.in.drag, 0) << c.what;
        const POINT s = k.mouse.start;
        form_mouse_move(k, c.keys, at(s.x + c.dx, s.y + c.dy));
        EXPECT_GE(k.in.band[0], 0) << c.what;
        EXPECT_TRUE(form_button_up(k)) << c.what;
        EXPECT_EQ(keys_sent(), c.typed) << c.what;
        EXPECT_EQ(k.in.drag, 0);
        EXPECT_EQ(k.in.band[0], -1000) << "the band is erased";
        EXPECT_EQ(mr.cursors[kDraw], IDC_ARROW);
    }
    // At zoom 1/2 the rectangle is in host units.
    k.zm.divd = 2;
    mr.sent.clear();
    frame_window_mouse(k, WM_LBUTTONDOWN, MK_LBUTTON, at(178, 24));
    form_mouse_move(k, MK_LBUTTON, at(k.mouse.start.x + 16, k.mouse.start.y + 8));
    form_button_up(k);
    EXPECT_EQ(keys_sent(), "\xa0W384;192;392;68\r");
    k.zm.divd = 1;
    // A release without any band drawn sends the click code 1 instead.
    mr.sent.clear();
    frame_window_mouse(k, WM_LBUTTONDOWN, MK_LBUTTON, at(90, 13));
    form_button_up(k);
    EXPECT_EQ(keys_sent(), "");
    auto cc = mr.sent_to(kFrame, common::WM__CLICK_CODE);
    ASSERT_EQ(cc.size(), 1u);
    EXPECT_EQ(cc[0].l, 1);
    // Moving over the scroll bars or the main window drops the drag: nothing is typed.
    for (int over_main = 0; over_main < 2; ++over_main) {
        mr.sent.clear();
        frame_window_mouse(k, WM_LBUTTONDOWN, MK_LBUTTON, at(178, 24));
        form_mouse_move(k, MK_LBUTTON, at(k.mouse.start.x + 5, k.mouse.start.y + 5));
        if (over_main) main_mouse_move(k);
        else form_nc_mouse_move(k, 0, 0);
        EXPECT_EQ(k.in.drag, 0);
        EXPECT_FALSE(form_button_up(k));
        EXPECT_EQ(keys_sent(), "");
    }
}

TEST_F(FormsMouse, CentringScrollsThePointIntoTheMiddle) {
    mr.rects[kDraw] = {100, 50, 700, 450};  // centre (400, 250) of the screen = (300, 200) of the client
    k.zm.posx = 10;
    k.zm.posy = 20;
    // No input frame ever set: (0, 0) does nothing.
    SetCenter(k, 0, 0);
    EXPECT_TRUE(mr.sent.empty());
    mr.route_scroll = false;
    SetCenter(k, 400, 300);
    auto h = mr.sent_to(kDraw, WM_HSCROLL), v = mr.sent_to(kDraw, WM_VSCROLL);
    ASSERT_EQ(h.size(), 1u);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(h[0].w, (110u << 16) | 5);
    EXPECT_EQ(v[0].w, (120u << 16) | 5);
    // Never before the start.
    mr.sent.clear();
    SetCenter(k, 5, 5);
    EXPECT_EQ(mr.sent_to(kDraw, WM_HSCROLL)[0].w, 5u);
    EXPECT_EQ(mr.sent_to(kDraw, WM_VSCROLL)[0].w, 5u);
    // (0, 0) with a drawn frame: its centre.
    mr.sent.clear();
    drawn_frame(0);
    k.zm.posx = 0;
    k.zm.posy = 0;
    SetCenter(k, 0, 0);
    EXPECT_EQ(mr.sent_to(kDraw, WM_HSCROLL)[0].w, 5u) << "the frame's centre (158, 114) is left of the middle";
    k.in.x = 700;
    k.in.y = 500;
    mr.sent.clear();
    SetCenter(k, 0, 0);
    // The frame lies outside the client area: its place is corrected into view first.
    EXPECT_EQ(mr.sent_to(kDraw, WM_HSCROLL)[0].w, ((758u - 300u) << 16) | 5);
    EXPECT_EQ(mr.sent_to(kDraw, WM_VSCROLL)[0].w, ((514u - 200u) << 16) | 5);
    // A double click centres its point.
    mr.sent.clear();
    SetCenter(k, 400, 250);
    EXPECT_EQ(mr.sent_to(kDraw, WM_HSCROLL)[0].w, (100u << 16) | 5);
    EXPECT_EQ(mr.sent_to(kDraw, WM_VSCROLL)[0].w, (50u << 16) | 5);
}

TEST_F(FormsMouse, MaximiseFitsTheWindowToTheForm) {
    mr.work = {0, 0, 1000, 700};
    struct Case {
        const char* what;
        int form_w, page_w, form_h, page_h;
        RECT window;
        bool fitted;
        int w, h;
    } cases[] = {
        {"form smaller both ways", 300, 500, 300, 400, {10, 10, 530, 470}, false, 0, 0},
        {"taller, narrower", 300, 500, 600, 400, {10, 10, 530, 470}, true, 520, 661},
        {"wider, lower", 800, 500, 300, 400, {10, 10, 530, 470}, true, 821, 460},
        {"wider than the work area", 3000, 500, 300, 400, {10, 10, 530, 470}, true, 1000, 460},
        {"larger both ways: the ordinary maximise", 3000, 500, 3000, 400, {10, 10, 530, 470}, false, 0, 0},
        {"as wide as the screen, form lower", 3000, 980, 300, 400, {0, 0, 1000, 470}, false, 0, 0},
    };
    for (const Case& c : cases) {
        mr.bars.clear();
        mr.positions.clear();
        mr.set_scroll(kDraw, 0, c.form_w, c.page_w, 0);
        mr.set_scroll(kDraw, 1, c.form_h, c.page_h, 0);
        mr.rects[kMain] = c.window;
        EXPECT_EQ(CheckWindowSize(k), c.fitted) << c.what;
        if (c.fitted) {
            ASSERT_EQ(mr.positions.size(), 1u) << c.what;
            EXPECT_EQ(mr.positions[0].x, c.window.left);
            EXPECT_EQ(mr.positions[0].y, c.window.top);
            EXPECT_EQ(mr.positions[0].cx, c.w) << c.what;
            EXPECT_EQ(mr.positions[0].cy, c.h) << c.what;
        } else {
            EXPECT_TRUE(mr.positions.empty()) << c.what;
        }
    }
    mr.iconic = true;
    EXPECT_FALSE(CheckWindowSize(k));
    // Through the window procedure: the maximise is taken when the window was fitted.
    mr.iconic = false;
    mr.set_scroll(kDraw, 1, 600, 400, 0);
    mr.set_scroll(kDraw, 0, 300, 500, 0);
    mr.rects[kMain] = {10, 10, 530, 470};
    mr.positions.clear();
    EXPECT_EQ(form_wndproc(k, kMain, WM_SYSCOMMAND, SC_MAXIMIZE, 0), 0);
    EXPECT_EQ(mr.positions.size(), 1u);
}

TEST_F(FormsMouse, FieldClipboardCopyAndPaste) {
    // Shift+press on a drawn number field with a text: the text without its leading blanks.
    drawn_frame(1);
    k.in.held_text = "   1,234  ";
    form_click(k, 120, 110, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(mr.clip, "1,234  ");
    EXPECT_TRUE(mr.sent_to(kFrame, common::WM__LBUTTONDOWN).empty()) << "no column is reported";
    // An empty field: the clipboard's text, trimmed, typed; commas left out in a number
    // field; no NUL key.
    k.in.held_text = "    ";
    mr.clip = std::string(" \t9,876\r\n", 9);
    form_click(k, 120, 110, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(keys_sent(), "9876");
    // A text field keeps the comma; a kanji keeps both bytes.
    mr.sent.clear();
    k.in.input_kind = 0;
    mr.clip = "a," + sj("漢");
    CBProcess(k);
    EXPECT_EQ(keys_sent(), "a," + sj("漢"));
    // No text on the clipboard: nothing.
    mr.sent.clear();
    mr.clip.reset();
    CBProcess(k);
    EXPECT_EQ(keys_sent(), "");

    // Ctrl+Home: the field trimmed at both ends, kept so and put on the clipboard.
    mr.held = {VK_CONTROL};
    k.in.held_text = "  abc  ";
    EXPECT_TRUE(special_key(k, kMain, VK_HOME));
    EXPECT_EQ(mr.clip, "abc");
    EXPECT_EQ(k.in.held_text, "abc");
    // Ctrl+End: shown in a box with an empty caption, then typed.
    struct Case {
        int kind;
        std::string clip, typed;
    } cases[] = {{1, "1,234", "1234"}, {0, "1,234", "1,234"}, {0, std::string(100, 'x'), ""}};
    for (const Case& c : cases) {
        mr.sent.clear();
        mr.boxes.clear();
        k.in.input_kind = c.kind;
        mr.clip = c.clip;
        EXPECT_TRUE(special_key(k, kMain, VK_END));
        EXPECT_EQ(keys_sent(), c.typed);
        if (!c.typed.empty()) {
            ASSERT_EQ(mr.boxes.size(), 1u);
            EXPECT_EQ(mr.boxes[0].text, c.clip);
            EXPECT_EQ(mr.boxes[0].caption, "");
        } else {
            EXPECT_TRUE(mr.boxes.empty()) << "a text of 100 characters or more is not taken";
        }
    }
    // Without Ctrl both are ordinary keys.
    mr.held.clear();
    EXPECT_FALSE(special_key(k, kMain, VK_HOME));
}

TEST_F(FormsMouse, ShiftF12CopiesTheVisiblePartOfTheWindow) {
    mr.held = {VK_SHIFT};
    mr.work = {0, 0, 1024, 740};
    struct Case {
        RECT window, picture;
    } cases[] = {
        {{100, 100, 400, 510}, {0, 0, 300, 410}},
        {{-50, -20, 250, 390}, {50, 20, 300, 410}},
        {{900, 600, 1200, 1010}, {0, 0, 124, 140}},
    };
    for (const Case& c : cases) {
        mr.pictures.clear();
        mr.rects[kMain] = c.window;
        Onkeydown(k, kMain, VK_F12);
        ASSERT_EQ(mr.pictures.size(), 1u);
        EXPECT_EQ(mr.pictures[0].left, c.picture.left);
        EXPECT_EQ(mr.pictures[0].top, c.picture.top);
        EXPECT_EQ(mr.pictures[0].right, c.picture.right);
        EXPECT_EQ(mr.pictures[0].bottom, c.picture.bottom);
    }
    EXPECT_EQ(keys_sent(), "") << "Shift+F12 sends nothing to the host";
}

}  // namespace
