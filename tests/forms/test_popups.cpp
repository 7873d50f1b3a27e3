// The popup menus of the form window: which popup a right click opens, what each one
// offers (the other forms of the group by the window-state table, the zoom list with its
// check, the held numbers, the select list) and what each command does.
#include <cstring>
#include <set>

#include "forms/keys.h"
#include "forms/userfiles.h"
#include "forms/wndproc.h"
#include "forms/mouse.h"
#include "forms/popups.h"
#include "forms/startup.h"
#include "forms/winstate.h"
#include "forms_fixture.h"
#include "plat/base/fs/fs.h"
#include "plat/ui/menu.h"
#include "support/test_support.h"

namespace {

using namespace forms_test;
using namespace plat::win;

struct PopupRecorder : Recorder {
    std::vector<std::string> menus;
    std::vector<UINT> flags;
    std::vector<POINT> points;
    int host_menus = 0;
    int track_popup(uint32_t menu, UINT f, int x, int y, HWND owner) override {
        EXPECT_EQ(owner, k->st.schwnd);
        menus.push_back(plat::ui::describe_menu(menu));
        flags.push_back(f);
        points.push_back({x, y});
        return 1;
    }
    bool client_to_screen(HWND, POINT* p) override {
        p->x += 100;
        p->y += 50;
        return true;
    }
    void show_host_menu(HWND) override { ++host_menus; }
};

struct FormsPopups : FormsTest {
    PopupRecorder pr;
    void SetUp() override {
        FormsTest::SetUp();
        pr.k = &k;
        k.ops = &pr;
    }
    std::string keys_sent() const {
        std::string r;
        for (const Sent& s : pr.sent_to(kFrame, common::WM__KEYIN)) r += static_cast<char>(s.l);
        return r;
    }
    // A record of the window-state table and the window in the frame's handle table.
    void window(int n, int level, int parent, const char* title) {
        WState& r = k.wstate[static_cast<std::size_t>(n)];
        r.hw = 9000 + static_cast<uint32_t>(n);
        r.level = level;
        r.pwNo = parent;
        r.Text = "Show";
        r.title = title;
        k.bp.hwnd_all[static_cast<std::size_t>(n)] = static_cast<int32_t>(r.hw);
    }
    // The items of a described menu (UTF-8 text) that have an id (lines "id:text").
    static std::vector<std::string> ids(const std::string& menu) {
        std::vector<std::string> r;
        std::size_t p = 0;
        while (p < menu.size()) {
            std::size_t e = menu.find('\n', p);
            if (e == std::string::npos) e = menu.size();
            std::string line = menu.substr(p, e - p);
            std::size_t c = line.find(':');
            if (c != std::string::npos && line[0] != '>') r.push_back(line.substr(0, c));
            p = e + 1;
        }
        return r;
    }
};

// A parent (this window, 5) with two children lists its children first, then the other
// parents of the group each followed by its own children; the other group is left out.
TEST_F(FormsPopups, OtherFormsOfTheGroupInTheirOrder) {
    k.ft.FileNo = 0;  // the table in memory is the one the popup shows
    window(5, 1, 5, "ME");
    window(7, 2, 5, "CHILD7");
    window(3, 2, 5, "CHILD3");
    window(9, 1, 5, "PARENT9");
    window(4, 2, 9, "CHILD4OF9");
    window(6, 1, 8, "OTHERGROUP");
    window(8, 2, 6, "CHILDOFOTHER");
    MakePopup(k);
    const std::string menu = plat::ui::describe_menu(k.pp.pMenu);
    EXPECT_EQ(ids(menu), (std::vector<std::string>{"403", "407", "409", "100", "800"})) << menu;
    EXPECT_NE(menu.find("403:CHILD3"), std::string::npos);
    DestroyPopups(k, true);
    // From the child 4 of parent 9: the parents of 9's group and the brothers.
    k.st.win_no = 4;
    window(4, 2, 9, "ME4");
    window(2, 2, 9, "BROTHER");
    MakePopup(k);
    EXPECT_EQ(ids(plat::ui::describe_menu(k.pp.pMenu)), (std::vector<std::string>{"405", "409", "402", "100", "800"}));
    DestroyPopups(k, true);
    // Alone: the disabled "(他帳票無し)".
    k.wstate = WStateTable{};
    k.bp.hwnd_all.fill(0);
    MakePopup(k);
    EXPECT_NE(plat::ui::describe_menu(k.pp.pMenu).find("0:(他帳票無し) [grayed]"), std::string::npos);
    DestroyPopups(k, true);
    EXPECT_EQ(k.pp.pMenu, 0u);
}

TEST_F(FormsPopups, FormListsAsSubmenusWithTheHostsMark) {
    form("PU1;0;" + sj("呼出"));
    form("PU1;1;ALPHA");
    form("PU1;2;BETA");
    form("PU2;0;FIRST");
    form("PU2;1;ONE");
    form("PU2;1002;TWO");
    form("PU3;0;SECOND");
    form("PU3;1;UNO");
    MakePopup(k);
    const std::string menu = plat::ui::describe_menu(k.pp.pMenu);
    EXPECT_NE(menu.find(">FIRST\n>300:ONE\n>301:TWO [checked]"), std::string::npos) << menu;
    EXPECT_NE(menu.find(">SECOND\n>1100:UNO"), std::string::npos) << menu;
    EXPECT_NE(menu.find(">呼出\n>200:ALPHA\n>201:BETA"), std::string::npos) << menu;
    DestroyPopups(k, true);
    // Their commands: the frame learns the list and the item.
    struct Case {
        unsigned id;
        WPARAM w;
        LPARAM l;
    } cases[] = {{201, 0x5B05, 2}, {300, 0x5C05, 1}, {1100, 0x5D05, 1}, {359, 0x5C05, 60}};
    for (const Case& c : cases) {
        pr.sent.clear();
        menu_command(k, c.id);
        auto s = pr.sent_to(kFrame, common::WM__LBUTTONDOWN);
        ASSERT_EQ(s.size(), 1u) << c.id;
        EXPECT_EQ(s[0].w, c.w);
        EXPECT_EQ(s[0].l, c.l);
    }
}

// A right click: in a number field the held numbers, in a text field the string popup;
// outside the field (drawn frames) the other-forms popup, the settings popup with Shift,
// the frame's popup before the host gave any list; with a frame window nothing.
TEST_F(FormsPopups, RightClickChoosesThePopup) {
    k.zm.muld = k.zm.divd = 1;
    k.zm.page_w = 600;
    k.zm.page_h = 400;
    k.zm.scaled_w = 1000;
    k.in.nu_state = 0;
    k.in.win_state = 1;
    k.in.x = 100, k.in.y = 100, k.in.w = 100, k.in.h = 20;
    MakeBaiLabels(k);
    struct Case {
        int kind;
        int x, y;
        WPARAM keys;
        bool list_given;
        const char* expect;  // text in the menu shown; "" none
        bool frame_popup;
    } cases[] = {
        {1, 120, 110, MK_RBUTTON, false, "998:", false},
        {0, 120, 110, MK_RBUTTON, false, "599:", false},
        {0, 400, 300, MK_RBUTTON, false, "", true},
        {0, 400, 300, MK_RBUTTON, true, "800:", false},
        {0, 400, 300, MK_RBUTTON | MK_SHIFT, true, "1051:", false},
    };
    for (const Case& c : cases) {
        pr.menus.clear();
        pr.points.clear();
        pr.sent.clear();
        pr.host_menus = 0;
        k.in.input_kind = c.kind;
        k.ft.pMainNo = c.list_given ? 1 : 99;
        form_right_click(k, c.x, c.y, c.keys, MAKELPARAM(c.x, c.y));
        if (*c.expect) {
            ASSERT_EQ(pr.menus.size(), 1u) << c.expect;
            EXPECT_NE(pr.menus[0].find(c.expect), std::string::npos) << pr.menus[0];
            EXPECT_EQ(pr.points[0].x, c.x + 100);
            EXPECT_EQ(pr.points[0].y, c.y + 50);
        } else {
            EXPECT_TRUE(pr.menus.empty());
        }
        EXPECT_EQ(pr.host_menus, c.frame_popup ? 1 : 0);
        EXPECT_EQ(pr.sent_to(kFrame, common::WM__POPUP).size(), c.frame_popup ? 1u : 0u);
        EXPECT_EQ(k.pp.pMenu, 0u) << "destroyed after use";
        EXPECT_EQ(k.pp.pSMenuA[0], 0u);
    }
    EXPECT_EQ(k.mouse.right_lp, MAKELPARAM(400, 300));
    // A frame window (the default): outside the frame nothing opens.
    pr.menus.clear();
    k.in.nu_state = 1;
    form_right_click(k, 400, 300, MK_RBUTTON, MAKELPARAM(400, 300));
    EXPECT_TRUE(pr.menus.empty());
}

TEST_F(FormsPopups, ZoomListChecksTheCurrentStepAndChangesIt) {
    MakeBaiLabels(k);
    set_ba(k, 1);
    k.zm.bai_no = 11;  // 1/2: 100%
    k.zm.muld = 1;
    k.zm.divd = 2;
    MySettingPopup(k, MAKELPARAM(10, 10));
    ASSERT_EQ(pr.menus.size(), 1u);
    const std::string& m = pr.menus[0];
    EXPECT_NE(m.find(":100% [checked]"), std::string::npos) << m;
    EXPECT_EQ(m.find("[checked]"), m.rfind("[checked]")) << "one item checked";
    EXPECT_NE(m.find(">帳票登録ﾒﾆｭｰ\n>1000:"), std::string::npos) << m;
    EXPECT_NE(m.find("1051:"), std::string::npos);
    // The slot of 3/2 (300%) becomes the current step's ratio.
    int slot = -1;
    for (int i = 0; i < ZOOM_LIST; ++i)
        if (k.pMenuS[static_cast<std::size_t>(i)].muld == 3 && k.pMenuS[static_cast<std::size_t>(i)].divd == 2) slot = i;
    ASSERT_GE(slot, 0);
    k.zm.form_w = 1000;
    k.zm.form_h = 800;
    menu_command(k, static_cast<unsigned>(slot));
    EXPECT_EQ(k.zm.muld, 3);
    EXPECT_EQ(k.zm.divd, 2);
    EXPECT_EQ(k.zm.bairb[11].muld, 3);
    EXPECT_EQ(k.zm.scaled_w, 1500);
    // The end slot and beyond are no ratios.
    menu_command(k, 41);
    EXPECT_EQ(k.zm.muld, 3);
}

TEST_F(FormsPopups, HeldNumbersCopyAndType) {
    k.in.input_kind = 1;
    k.in.held_text = "123";
    menu_command(k, 998);
    EXPECT_EQ(k.pp.numbers[0], "123");
    EXPECT_EQ(k.pp.next_number, 1);
    // Already held: nothing, the slot stays.
    menu_command(k, 998);
    EXPECT_EQ(k.pp.next_number, 1);
    MakeValuePopup(k);
    const std::string m = plat::ui::describe_menu(k.pp.pMenu);
    EXPECT_NE(m.find("900:" + std::string(17, ' ') + "123"), std::string::npos) << m;
    DestroyPopups(k, false);
    // Ten more different numbers: the eleventh overwrites slot 0.
    for (int i = 0; i < 10; ++i) {
        k.in.held_text = std::to_string(1000 + i);
        menu_command(k, 998);
    }
    EXPECT_EQ(k.pp.numbers[0], "1009");
    EXPECT_EQ(k.pp.numbers[1], "1000");
    // A blank field or one over 20 bytes is not held (the slot moves on).
    k.in.held_text = "   ";
    menu_command(k, 998);
    EXPECT_EQ(k.pp.numbers[1], "1000");
    // Typing a held number: the End key's text first, then the digits without blanks and
    // commas.
    host("\x1b[29;1zE");  // End
    k.pp.numbers[3] = " 1,234";
    pr.sent.clear();
    menu_command(k, 903);
    EXPECT_EQ(keys_sent(), "E1234");
}

// Ctrl+Space in a field opens the popup of the field's kind at the field's lower left
// corner, and the key goes on to its own text; a field of another kind opens nothing.
TEST_F(FormsPopups, CtrlSpaceOpensTheFieldsPopup) {
    std::memcpy(k.bp.keys[512 + VK_SPACE].text, "S", 2);  // Ctrl+Space's own text
    k.pp.numbers[0] = "77";
    struct Case {
        int kind;
        const char* item;  // an item of the popup; nullptr: no popup
    } cases[] = {{1, "998:"}, {0, "599:"}, {5, nullptr}, {3, nullptr}};
    pr.held = {VK_CONTROL};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        drawn_frame(c.kind);
        pr.menus.clear();
        pr.points.clear();
        pr.sent.clear();
        Onkeydown(k, kMain, VK_SPACE);
        EXPECT_EQ(keys_sent(), "S");
        if (c.kind == 5) {
            // The other-forms popup.
            ASSERT_EQ(pr.menus.size(), 1u);
            continue;
        }
        if (!c.item) {
            EXPECT_TRUE(pr.menus.empty());
            continue;
        }
        ASSERT_EQ(pr.menus.size(), 1u);
        EXPECT_NE(pr.menus[0].find(c.item), std::string::npos) << pr.menus[0];
        if (c.kind == 1) {
            EXPECT_NE(pr.menus[0].find("900:" + std::string(18, ' ') + "77"), std::string::npos) << pr.menus[0];
        }
        const RECT r = frame_screen_rect(k);
        EXPECT_EQ(pr.points[0].x, r.left + 100);  // client_to_screen of the recorder
        EXPECT_EQ(pr.points[0].y, r.bottom + 50);
        EXPECT_EQ(k.pp.pMenu, 0u);  // destroyed after showing
    }
    // Space without Ctrl opens nothing.
    pr.held.clear();
    pr.menus.clear();
    drawn_frame(1);
    Onkeydown(k, kMain, VK_SPACE);
    EXPECT_TRUE(pr.menus.empty());
}

TEST_F(FormsPopups, SelectListChoiceTypesItsNumber) {
    k.ft.select.count = 3;
    k.ft.select.items[0] = "A";
    k.ft.select.items[1] = "B";
    k.ft.select.items[2] = "C";
    k.ft.select.placement = 7;
    MakeSelectPopup(k);
    EXPECT_EQ(plat::ui::describe_menu(k.pp.pMenu), "4000:A\n4001:B\n4002:C");
    DestroyPopups(k, false);
    k.in.select_mode = 1;
    menu_command(k, 4002);
    EXPECT_EQ(k.in.select_mode, 0);
    EXPECT_EQ(keys_sent(), "3\r");
    k.ft.select.count = 0;
    MakeSelectPopup(k);
    EXPECT_EQ(plat::ui::describe_menu(k.pp.pMenu), "1:(No List) [grayed]");
    DestroyPopups(k, false);
}

TEST_F(FormsPopups, TextCopyPastePastNowAndFrameCommands) {
    host("\x1b[29;1zE");
    k.in.held_text = sj("摘要") + "  ";
    menu_command(k, 597);
    EXPECT_EQ(k.pp.copy, sj("摘要"));
    menu_command(k, 596);
    EXPECT_EQ(keys_sent(), "E" + sj("摘要"));
    // PastNow flags drive the button 3000.
    menu_command(k, 3000);
    EXPECT_TRUE(pr.buttons[3000]);
    menu_command(k, 3009);
    EXPECT_FALSE(pr.buttons[3000]);
    menu_command(k, 3004);
    EXPECT_TRUE(pr.buttons[3000]);
    menu_command(k, 3004);
    EXPECT_FALSE(pr.buttons[3000]);
    // Host menu items are frame menu commands.
    menu_command(k, 6012);
    auto mc = pr.sent_to(kFrame, common::WM__MENUCMD);
    ASSERT_EQ(mc.size(), 1u);
    EXPECT_EQ(mc[0].w, 12u);
    // The system menu: the frame's popup for this window, then the host's.
    menu_command(k, 100);
    auto pp = pr.sent_to(kFrame, common::WM__POPUP);
    ASSERT_EQ(pp.size(), 1u);
    EXPECT_EQ(pp[0].w, 1u);
    EXPECT_EQ(pp[0].l, 5);
    EXPECT_EQ(pr.host_menus, 1);
}

// Close all: the other windows of the group get WM_CLOSE twice (only windows of the frame's
// handle table), then this window.
TEST_F(FormsPopups, CloseAllAsksTheGroupThenItself) {
    k.ft.FileNo = 0;
    window(5, 2, 1, "ME");
    k.wstate[5].hw = kMain;
    k.bp.hwnd_all[5] = static_cast<int32_t>(kMain);
    window(1, 1, 1, "PARENT");
    window(2, 1, 1, "OTHERPARENT");
    window(3, 2, 1, "BROTHER");
    window(4, 1, 4, "OTHERGROUP");
    window(6, 2, 1, "STALE");
    k.bp.hwnd_all[6] = 0;  // not a window of this frame any more
    menu_command(k, 800);
    std::vector<HWND> closed;
    for (const Sent& s : pr.sent)
        if (s.msg == WM_CLOSE) closed.push_back(s.to);
    EXPECT_EQ(closed, (std::vector<HWND>{9001, 9002, 9003, 9001, 9002, 9003, kMain}));
}

// The popups over the per-form files, in a drive tree: the string list of a text field's
// kind (register, offer, sort, type, delete), the call buttons' lists and the child-window
// call, the "(File)" information box, and the scroll position recorded at each scroll.
struct FormsPopupFiles : FormsPopups {
    qel_test::DriveTree tree;
    void SetUp() override {
        FormsPopups::SetUp();
        tree.write("C/qel/kvinf/.keep", "");
        k.st.bai = {1, 1, 1, 2, 1, 4};
        set_ba(k, 0);
        form("FN12;JOB$FORM");
        host("\x1b[29;1zE");  // End
    }
    // A text field of kind 3 holding text.
    void text_field(const std::string& text) { form("NW100;100;200;26;0;3160;" + text); }
    std::string list_menu() {
        MakeStringPopup(k);
        std::string m = plat::ui::describe_menu(k.pp.pMenu);
        DestroyPopups(k, false);
        return m;
    }
};

TEST_F(FormsPopupFiles, StringListOfTheFieldKind) {
    EXPECT_NE(list_menu().find("1:(No List) [grayed]"), std::string::npos);
    // Each registration is chosen from the field's popup, which reads the list first.
    for (std::string t : {std::string("Tokyo"), std::string("Osaka"), std::string("Kobe"), sj("札幌")}) {
        text_field(t);
        list_menu();
        menu_command(k, 599);
    }
    std::string m = list_menu();
    EXPECT_NE(m.find("500:Kobe\n501:Osaka\n502:Tokyo\n503:札幌"), std::string::npos) << m;
    EXPECT_NE(m.find(">601:Osaka"), std::string::npos) << m;
    // Descending, then a line typed after the End key.
    menu_command(k, 594);
    m = list_menu();
    EXPECT_NE(m.find("500:札幌\n501:Tokyo\n502:Osaka\n503:Kobe"), std::string::npos) << m;
    pr.sent.clear();
    menu_command(k, 502);
    EXPECT_EQ(keys_sent(), "EOsaka");
    // Deleting line 0.
    menu_command(k, 600);
    m = list_menu();
    EXPECT_NE(m.find("500:Tokyo\n501:Osaka\n502:Kobe"), std::string::npos) << m;
    // The list file holds the list.
    auto file = plat::fs::read_file(string_list_path(k, current_kind(k)));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->rfind("Tokyo\r\nOsaka\r\nKobe", 0), 0u) << *file;
    // Ids past the list do nothing.
    pr.sent.clear();
    menu_command(k, 593);
    EXPECT_EQ(keys_sent(), "");
}

TEST_F(FormsPopupFiles, CallButtonListsAndTheChildWindowCall) {
    form("PU1;0;" + sj("呼出"));
    form("PU1;1;ALPHA");
    form("PU1;2;BETA");
    // The "▼" of call button 2 opens the list; BETA is chosen.
    pr.menus.clear();
    kvgp2::button_command(k, 2006);
    ASSERT_EQ(pr.menus.size(), 1u);
    EXPECT_EQ(pr.menus[0], "700:ALPHA\n701:BETA\n799:（削除）");
    menu_command(k, 701);
    const CallButton& b = k.uf.SetButton[1];
    EXPECT_EQ(b.text, "BETA");
    EXPECT_EQ(b.used, 1);
    EXPECT_EQ(b.lParam, 2);
    EXPECT_EQ(b.code, 0x5B05);
    EXPECT_EQ(pr.button_texts[2001], "BETA");
    // Written: read back by a fresh read.
    k.uf.SetButton = {};
    ReadButtonSet(k);
    EXPECT_EQ(k.uf.SetButton[1].text, "BETA");
    // The call button sends the form's number in the list to the frame.
    pr.sent.clear();
    kvgp2::button_command(k, 2001);
    auto c = pr.sent_to(kFrame, common::WM__LBUTTONDOWN);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].w, 0x5B05u);
    EXPECT_EQ(c[0].l, 2);
    // A form no longer in the list, or an empty button, sends nothing.
    k.uf.SetButton[1].text = "GAMMA";
    pr.sent.clear();
    kvgp2::button_command(k, 2001);
    kvgp2::button_command(k, 2003);
    EXPECT_TRUE(pr.sent_to(kFrame, common::WM__LBUTTONDOWN).empty());
    // "（削除）" empties the button.
    menu_command(k, 799);
    EXPECT_EQ(k.uf.SetButton[1].used, 0);
    EXPECT_EQ(k.uf.SetButton[1].text, "");
    EXPECT_EQ(pr.button_texts[2001], "");
    EXPECT_EQ(FindSubStr(k, "BETA", 0), 2);
    EXPECT_EQ(FindSubStr(k, "NONE", 0), -1);
    EXPECT_EQ(FindSubStr(k, "BETA", 10), -1);
}

TEST_F(FormsPopupFiles, FileInformationBoxAndScrollRecords) {
    FormGeometry& f = k.uf.file[0];
    k.zm.bai_no = 1;
    f.wx[1] = 11, f.wy[1] = 22, f.width[1] = 333, f.height[1] = 444, f.scx[1] = 5, f.scy[1] = 6;
    menu_command(k, 1050);
    ASSERT_EQ(pr.boxes.size(), 1u);
    EXPECT_EQ(pr.boxes[0].caption, sj("帳票設定状況表示(File)"));
    EXPECT_EQ(pr.boxes[0].text, "Level\t\t=1\n(X,Y)\t\t=(11,22)\n(Width,Height)\t=(333,444)\nScrollPointX\t=5\nScrollPointY\t=6\nZoom\t\t=1.000\n");
    // Each scroll request records the position it starts from for the current step.
    k.zm.page_h = 100;
    k.zm.scaled_h = 1200;
    k.zm.ymax = 1102;
    k.zm.posy = 30;
    form_wndproc(k, kDraw, WM_VSCROLL, 1, 0);
    EXPECT_EQ(k.zm.posy, 42);
    EXPECT_EQ(k.uf.file[0].scy[1], 30);
    EXPECT_EQ(k.uf.geom[0].scy[1], 30);
}

}  // namespace
