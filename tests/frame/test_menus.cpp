// The frame's menus and child requests: the menu bar and its state, the host and zoom
// menus, the popups on the frame and in a child (scripted user interface), the popup and
// child commands, the position, stacking and show requests of the children, and the
// virtual screen that moves the children when the mouse touches a screen edge.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ui_log.h"
#include "frame/kvt.h"
#include "plat/base/text/text.h"
#include "plat/ui/menu.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "frame_window_fixture.h"
#include "win_env.h"

using namespace kvt;

namespace fs = std::filesystem;
namespace win = plat::win;
namespace ui = plat::ui;
using plat::text::sj;

namespace {

using frame_test::g_child_data;
using frame_test::host_block;

void pump(int ms) { win::run_modal_loop([] { return false; }, ms); }

std::string u8(const std::string& cp932) { return plat::text::cp932_to_utf8(cp932); }

struct MenusTest : ::testing::Test {
    qel_test::DriveTree tree;
    Kvt k;
    frame_test::HostEnd host;
    win::HWND h = 0;

    MenusTest() {
        fs::create_directories(tree.drive('C') / "qel");
        k.opt.SysDrv = "C:";
        k.set.host_name[0] = "alpha";
        host.attach(k);
        h = create_frame_window(k, win::SW_SHOWNORMAL);
        update_frame_menu(k, 0);  // what the first paint does
        k.wnd.screen_w = 800;
        k.wnd.screen_h = 600;
        g_child_data.clear();
    }
    ~MenusTest() override {
        for (auto& e : k.kids.copro) {
            if (e.co_hwnd && win::is_window(e.co_hwnd)) win::destroy_window(e.co_hwnd);
            e = CoproEntry{};
        }
        for (win::HWND w : extra) if (win::is_window(w)) win::destroy_window(w);
        if (win::is_window(h)) win::destroy_window(h);
        win::run_message_loop();  // the quit of frame_exit
    }
    win::LRESULT send(win::UINT msg, win::WPARAM w, win::LPARAM l) { return frame_wndproc(k, h, msg, w, l); }
    ui::HMENU bar() const { return ui::get_menu(h); }
    bool exists(int id) const { return ui::get_menu_state(bar(), id, ui::MF_BYCOMMAND) != 0xFFFFFFFFu; }
    bool checked(int id) const { return (ui::get_menu_state(bar(), id, ui::MF_BYCOMMAND) & ui::MF_CHECKED) != 0; }
    bool grayed(int id) const { return (ui::get_menu_state(bar(), id, ui::MF_BYCOMMAND) & ui::MF_GRAYED) != 0; }
    std::string text(int id) const { return ui::get_menu_string(bar(), id, ui::MF_BYCOMMAND).value_or("<none>"); }

    std::string received() { return host.received(); }
    // A child window in table entry index (window number index + 1), created now, so it
    // lies above the frame and above the children made before it.
    win::HWND add_child(int index, int16_t type, bool visible, int x = 100, int y = 100, int w = 200, int ht = 150) {
        win::HWND c = win::create_window(frame_test::recording_child_class(), "child " + std::to_string(index + 1),
                                         visible ? win::WS_VISIBLE : 0, x, y, w, ht);
        auto& e = k.kids.copro[static_cast<size_t>(index)];
        e.co_hwnd = c;
        e.st = CO_ST_SETUP;
        e.win_no = index + 1;
        e.co_type = type;
        return c;
    }
    win::RECT rect(win::HWND w) const {
        win::RECT r{};
        win::get_window_rect(w, &r);
        return r;
    }
    void set_popup(const std::vector<std::string>& entries) {
        k.link.popup_table.fill(0);
        for (size_t i = 0; i < entries.size(); ++i)
            std::memcpy(k.link.popup_table.data() + i * 40, entries[i].data(), std::min<size_t>(39, entries[i].size()));
        k.link.popup_count = static_cast<int>(entries.size());
    }
    // The items of the one menu line of the log (its text field, line ends as "\n").
    static std::string menu_text(const std::vector<std::string>& lines) {
        for (const auto& l : lines)
            if (l.rfind("menu|", 0) == 0) {
                size_t a = l.find('|', 5);          // after the caption
                size_t z = l.rfind('|');
                size_t s = l.rfind('|', z - 1);     // before the style
                return l.substr(a + 1, s - a - 1);
            }
        return "<no menu>";
    }
    std::vector<win::HWND> extra;
};

// ---- the menu bar --------------------------------------------------------------------------

TEST_F(MenusTest, TemplateIsTheFramesMenuBar) {
    ASSERT_NE(bar(), 0u);
    std::string d = ui::describe_menu(bar());  // UTF-8, as the log writes it
    for (const char* t : {">ﾌｧｲﾙ(&F)", ">ホスト選択(&D)", ">オプション(&O)", ">WINプリンタ", ">\bﾍﾙﾌﾟ(&H)",
                          "1600:接続(&E)", ">>文字サイズ", ">>1290:仮想画面 なし", ">>1295:仮想画面 あり 高速",
                          ">>>1725:○カーソル", ">>1731:復元（黒地白字）", ">>37829:する", ">1094:イメージフォルダ設定",
                          ">37827:暗号チェック(&a)", ">1095:プレビュー設定"})
        EXPECT_NE(d.find(t), std::string::npos) << t << "\n" << d;
    // Without an in-house test host the test entry goes.
    EXPECT_FALSE(exists(IDM_TEST));
    EXPECT_EQ(text(3000), "alpha");
    EXPECT_FALSE(exists(3001));
    EXPECT_FALSE(exists(3019));
    EXPECT_TRUE(exists(3020));
    EXPECT_TRUE(exists(3021));
}

TEST_F(MenusTest, TitleAndConnectItemsFollowTheConnection) {
    k.set.host_name[0] = "ssl:Host1";
    k.set.debug_title = "";
    k.link.conn_state = ST_NOTCONNECTED;
    update_frame_menu(k, 0);
    EXPECT_EQ(u8(win::get_window_text(h)), "HOST :  Host1       ヴォルテン端末  接続してません　Vidode-V OMQ 会計システム");
    EXPECT_TRUE(grayed(1001));
    EXPECT_FALSE(grayed(1600));
    k.link.conn_state = ST_CONNECTED;
    k.opt.option_host = "SSL:other:9000";
    k.set.debug_title = "DEBUG";
    update_frame_menu(k, 0);
    EXPECT_EQ(u8(win::get_window_text(h)), "HOST :  other:9000       ヴォルテン端末  接続中　DEBUG");
    EXPECT_TRUE(grayed(1600));
    EXPECT_FALSE(grayed(1001));
}

TEST_F(MenusTest, ChecksFollowTheSettings) {
    struct Case {
        int up_down, fepomit, fep_kind, size, step, printer_sel;
        std::string auto_start;
        std::vector<int> on, off;
    } cases[] = {
        {0, 0, 0, 16, 0, 0, "", {1413, 1304, 1216, 1290, 37828}, {1400, 1402, 1401, 1410, 1305, 1220, 1291, 37829}},
        {1, 1, 1, 20, 10, 1, sj("財務メニュー"), {1400, 1401, 1411, 1305, 1220, 1291, 37829},
         {1402, 1413, 1304, 1306, 1216, 1290, 37828}},
        {5, 0, 2, 32, 35, 0, sj("ＫＲ５３１６"), {1400, 1402, 1410, 1306, 1232, 1293}, {1401, 1411, 1413, 1304, 1292, 1294}},
        {4, 0, 2, 24, 50, 0, sj("販売メニュー"), {1402, 1412, 1224, 1295}, {1400, 1410, 1411, 1413, 1290}},
        // A step beyond the items checks none of them.
        {0, 0, 0, 16, 70, 0, "other", {}, {1290, 1291, 1292, 1293, 1294, 1295, 1410, 1411, 1412, 1413}},
    };
    for (const Case& c : cases) {
        k.set.UP_DOWN_f = c.up_down;
        k.set.FEPOMIT = c.fepomit;
        k.set.fep_kind = c.fep_kind;
        k.set.size = c.size;
        k.set.step = c.step;
        k.set.printer_sel = c.printer_sel;
        k.set.auto_start = c.auto_start;
        update_frame_menu(k, 0);
        for (int id : c.on) EXPECT_TRUE(checked(id)) << id << " for size " << c.size;
        for (int id : c.off) EXPECT_FALSE(checked(id)) << id << " for size " << c.size;
    }
}

TEST_F(MenusTest, MenuCommandsUpdateTheChecks) {
    send(win::WM_COMMAND, 1224, 0);
    EXPECT_TRUE(checked(1224));
    EXPECT_FALSE(checked(1216));
    send(win::WM_COMMAND, 1294, 0);
    EXPECT_EQ(k.set.step, 40);
    EXPECT_TRUE(checked(1294));
    EXPECT_FALSE(checked(1290));
    send(win::WM_COMMAND, 1290, 0);
    EXPECT_EQ(k.set.step, 0);
    EXPECT_TRUE(checked(1290));
}

TEST_F(MenusTest, HostItemsFollowTheHostList) {
    const char* hosts[] = {"h0", "ssl:h1", "h2", "h3", "h4"};
    for (int i = 0; i < 5; ++i) k.set.host_name[static_cast<size_t>(i)] = hosts[i];
    update_frame_menu(k, 0);
    EXPECT_EQ(k.menu.host_count, 5);
    EXPECT_EQ(text(3000), "h0");
    EXPECT_EQ(text(3001), "h1");
    EXPECT_EQ(text(3004), "h4");
    for (int id = 3005; id <= 3019; ++id) EXPECT_FALSE(exists(id)) << id;
    EXPECT_EQ(text(3020), "");
    EXPECT_EQ(text(3021), "");
    EXPECT_TRUE(checked(3000));
    // While connected only the first host can be chosen; after the cut all of them again.
    k.link.conn_state = ST_CONNECTED;
    update_frame_menu(k, 0);
    EXPECT_FALSE(grayed(3000));
    for (int id = 3001; id <= 3004; ++id) EXPECT_TRUE(grayed(id)) << id;
    k.link.conn_state = ST_NOTCONNECTED;
    update_frame_menu(k, 0);
    for (int id = 3001; id <= 3004; ++id) EXPECT_FALSE(grayed(id)) << id;
    // A longer list (a new host choice) gets its items back, in order.
    for (int i = 5; i < 8; ++i) k.set.host_name[static_cast<size_t>(i)] = "n" + std::to_string(i);
    update_frame_menu(k, 0);
    EXPECT_EQ(text(3007), "n7");
    EXPECT_FALSE(exists(3008));
    ui::HMENU hosts_menu = ui::get_sub_menu(bar(), 1);
    std::vector<unsigned> ids;
    for (int p = 0; p < ui::get_menu_item_count(hosts_menu); ++p) ids.push_back(ui::get_menu_item_id(hosts_menu, p));
    EXPECT_EQ(ids, (std::vector<unsigned>{3000, 3001, 3002, 3003, 3004, 3005, 3006, 3007, 3020, 3021}));
}

// The entries past the hosts that stay in the menu name no host: they are greyed, and a
// choice of one (by its command, as a click or Enter sends it) changes nothing, connected
// or not: the configured host stays the first entry, in the menu and in the title.
TEST_F(MenusTest, AnEntryThatNamesNoHostCannotBeChosen) {
    struct Case {
        int hosts;                 // configured hosts
        std::vector<int> blank;    // items left in the menu that name no host
        std::vector<int> hosts_on; // host items that stay choosable while not connected
    };
    const Case cases[] = {
        {1, {3020, 3021}, {3000}},
        {21, {3021}, {3000, 3001, 3019, 3020}},
        {22, {}, {3000, 3020, 3021}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hosts);
        for (size_t i = 0; i < k.set.host_name.size(); ++i)
            k.set.host_name[i] = static_cast<int>(i) < c.hosts ? "host" + std::to_string(i) : "";
        for (bool connected : {false, true}) {
            SCOPED_TRACE(connected ? "connected" : "not connected");
            k.link.conn_state = connected ? ST_CONNECTED : ST_NOTCONNECTED;
            update_frame_menu(k, 0);
            for (int id : c.blank) {
                ASSERT_TRUE(exists(id)) << id;
                EXPECT_TRUE(grayed(id)) << id;
                send(win::WM_COMMAND, static_cast<win::WPARAM>(id), 0);
                EXPECT_EQ(k.set.host_name[0], "host0") << id;
                EXPECT_EQ(text(3000), "host0") << id;
                EXPECT_NE(win::get_window_text(h).find("host0"), std::string::npos) << id;
            }
            if (!connected) {
                for (int id : c.hosts_on) EXPECT_FALSE(grayed(id)) << id;
            }
        }
        k.link.conn_state = ST_NOTCONNECTED;
    }
}

TEST_F(MenusTest, TestHostKeepsTheTestEntryAndCommand1099SwitchesTheTestFlag) {
    // The entry was removed by the first update (no test host); a fresh menu with one keeps it.
    k.set.host_name[1] = "QEL-TEST-FORM";
    ui::HMENU old = bar();
    ASSERT_TRUE(ui::set_menu(h, build_frame_menu()));
    ui::destroy_menu(old);
    update_frame_menu(k, 0);
    EXPECT_EQ(k.menu.test_mode, 2);
    ASSERT_TRUE(exists(IDM_TEST));
    EXPECT_FALSE(checked(IDM_TEST));
    send(win::WM_COMMAND, IDM_TEST, 0);
    EXPECT_EQ(k.kids.test_flag, 2);
    EXPECT_TRUE(checked(IDM_TEST));
    send(win::WM_COMMAND, IDM_TEST, 0);
    EXPECT_EQ(k.kids.test_flag, 0);
    EXPECT_FALSE(checked(IDM_TEST));
    // The test host leaves the list: the mode goes back to 0 and the entry goes.
    k.set.host_name[1].clear();
    update_frame_menu(k, 0);
    EXPECT_EQ(k.menu.test_mode, 0);
    EXPECT_FALSE(exists(IDM_TEST));
}

TEST_F(MenusTest, WinprintRemovesOneDirectPrinterItemPerUpdate) {
    auto count_1096 = [&] {
        std::string d = ui::describe_menu(bar());
        int n = 0;
        for (size_t p = d.find("1096:"); p != std::string::npos; p = d.find("1096:", p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count_1096(), 2);
    k.set.winprint = 1;
    update_frame_menu(k, 0);
    EXPECT_EQ(count_1096(), 1);
    update_frame_menu(k, 0);
    EXPECT_EQ(count_1096(), 0);
    update_frame_menu(k, 0);  // nothing left to remove
    EXPECT_TRUE(exists(1095));
}

TEST_F(MenusTest, CtrlSequenceTurnsTheHostMenuIntoTheZoomMenuOnce) {
    k.set.host_name[1] = "beta";
    update_frame_menu(k, 0);
    for (win::WPARAM c = 1; c <= 4; ++c) send(win::WM_CHAR, c, 0);
    EXPECT_FALSE(exists(3000));
    for (int id = 3001; id <= 3021; ++id) EXPECT_FALSE(exists(id)) << id;
    // Default ratios 3/4, 3/5, 1/2: 3/4 and 1/2 are in the table.
    EXPECT_EQ(u8(text(3100)), "表示率  4.000");
    EXPECT_EQ(u8(text(3107)), "表示率  1.500");
    EXPECT_EQ(u8(text(3119)), "表示率  0.250");
    EXPECT_EQ(u8(text(3120)), "初期率  1.500");
    for (int id = 3100; id <= 3119; ++id) EXPECT_EQ(checked(id), id == 3107 || id == 3111) << id;
    // Another sequence does not build it twice; a broken sequence leaves the items alone.
    send(win::WM_CHAR, 1, 0);
    send(win::WM_CHAR, 1, 0);
    for (win::WPARAM c = 1; c <= 4; ++c) send(win::WM_CHAR, c, 0);
    std::string d = ui::describe_menu(bar());
    EXPECT_EQ(d.find("3100:"), d.rfind("3100:"));
    ui::HMENU zoom = ui::get_sub_menu(bar(), 1);
    EXPECT_EQ(ui::get_menu_item_id(zoom, 0), 3100u);
    EXPECT_EQ(ui::get_menu_item_id(zoom, 20), 3120u);
    send(win::WM_CHAR, 2, 0);  // breaks the sequence: the host fill finds no host items
    update_frame_menu(k, 0);
    EXPECT_FALSE(exists(3000));
    EXPECT_EQ(u8(text(3100)), "表示率  4.000");
}

// ---- the popup on the frame ----------------------------------------------------------------

TEST_F(MenusTest, PopupWithoutConnectionListsTheHosts) {
    k.set.host_name[0] = "alpha";
    k.set.host_name[1] = "ssl:host1";
    k.set.host_name[2] = "gamma";
    k.link.conn_state = ST_NOTCONNECTED;
    qel_test::UiCapture cap({"0"});
    send(win::WM_RBUTTONDOWN, win::MK_RBUTTON, 0);
    EXPECT_EQ(menu_text(cap.lines()),
              "1600:alpha に接続\\n1601:host1 に接続 .\\n1602:gamma に接続\\n-\\n1004:端末終了\\n-\\n0:キャンセル");
}

TEST_F(MenusTest, PopupWhileConnectedListsEntriesAndChildrenAndSendsTheChoice) {
    k.link.conn_state = ST_CONNECTED;
    set_popup({"MENU-A", "MENU-B"});
    win::HWND c1 = add_child(3, CO_TYPE_TEXT, true);
    add_child(0, CO_TYPE_TEXT, false);  // hidden text window, above c1
    add_child(7, CO_TYPE_FORM, false);  // hidden form window, on top
    win::set_window_text(c1, "first");
    qel_test::UiCapture cap({"6001"});
    send(win::WM_RBUTTONDOWN, win::MK_RBUTTON, 0);
    EXPECT_EQ(menu_text(cap.lines()), "6000:MENU-A\\n6001:MENU-B\\n-\\n6103:first\\n6100:child 1 [非表示中]\\n6107:child 8\\n-\\n0:キャンセル");
    // The choice comes as WM_COMMAND and goes to the host as 'B' for window 99.
    pump(200);
    EXPECT_EQ(received(), host_block(99, 'B', "MENU-B"));
}

TEST_F(MenusTest, PopupWhileConnectedWithoutChildrenOffersCutAndEnd) {
    k.link.conn_state = ST_CONNECTED;
    set_popup({});
    qel_test::UiCapture cap({"0"});
    send(win::WM_RBUTTONDOWN, win::MK_RBUTTON, 0);
    EXPECT_EQ(menu_text(cap.lines()), "-\\n-\\n1001:回線切断\\n1004:端末終了\\n-\\n0:キャンセル");
    pump(100);
    EXPECT_EQ(received(), "");
}

// ---- the popup in a child ------------------------------------------------------------------

TEST_F(MenusTest, ChildPopupGoesToTheChildAsHostMenuCommands) {
    k.link.conn_state = ST_CONNECTED;
    set_popup({"P1", sj("仕訳")});
    win::HWND c = add_child(4, CO_TYPE_TEXT, true);
    win::set_window_text(c, "ab");
    send(common::WM__POPUP, 1, 5);
    std::vector<std::string> want = {
        "\033[300;0;0;0;0W",
        "\033[300;2;6000;1;0WP1",
        "\033[300;4;6001;1;0W" + sj("仕訳"),
        "\033[300;0;0;1;1W",
        "\033[300;2;6104;1;0Wab",
        "\033[300;0;0;1;1W",
        "\033[300;10;0;1;0W" + sj("キャンセル"),
        "\033[300;0;0;2;0W",
    };
    std::vector<std::string> got;
    for (auto& [w, d] : g_child_data)
        if (w == c) got.push_back(d);
    EXPECT_EQ(got, want);
    // Not connected: no child items, the end of the terminal instead.
    g_child_data.clear();
    k.link.conn_state = ST_NOTCONNECTED;
    send(common::WM__POPUP, 1, 5);
    ASSERT_EQ(g_child_data.size(), 8u);
    EXPECT_EQ(g_child_data[4].second, "\033[300;8;1004;1;0W" + sj("端末終了"));
}

TEST_F(MenusTest, ChildPopupForAWindowNumberOutsideTheTableSendsNothing) {
    k.link.conn_state = ST_CONNECTED;
    add_child(0, CO_TYPE_TEXT, true);
    for (win::LPARAM n : {win::LPARAM{0}, win::LPARAM{31}, win::LPARAM{-1}, win::LPARAM{2}, win::LPARAM{1} << 40})
        send(common::WM__POPUP, 1, n);
    EXPECT_TRUE(g_child_data.empty());
}

// ---- popup and child commands ----------------------------------------------------------------

TEST_F(MenusTest, PopupCommandsSendTheirEntryAsB) {
    k.link.conn_state = ST_CONNECTED;
    std::vector<std::string> entries;
    for (int i = 0; i < 21; ++i) entries.push_back("E" + std::to_string(i));
    set_popup(entries);
    send(common::WM__MENUCMD, 0, 0);
    send(win::WM_COMMAND, 6019, 0);
    EXPECT_EQ(received(), host_block(99, 'B', "E0") + host_block(99, 'B', "E19"));
    // The 21st entry is listed but does not act; a command past the table is none.
    send(win::WM_COMMAND, 6020, 0);
    send(common::WM__MENUCMD, 20, 0);
    send(common::WM__MENUCMD, static_cast<win::WPARAM>(-6000 + 1), 0);  // would wrap to 6001
    send(common::WM__MENUCMD, 1000000, 0);
    set_popup({"only"});
    send(win::WM_COMMAND, 6005, 0);  // an empty entry
    EXPECT_EQ(received(), "");
}

TEST_F(MenusTest, ChildCommandRestoresAMinimisedWindow) {
    win::HWND c = add_child(2, CO_TYPE_TEXT, true);
    win::show_window(c, win::SW_MINIMIZE);
    ASSERT_TRUE(win::is_iconic(c));
    send(common::WM__MENUCMD, 102, 0);
    EXPECT_FALSE(win::is_iconic(c));
    EXPECT_TRUE(win::is_window_visible(c));
}

TEST_F(MenusTest, ChildCommandAsksBeforeShowingAHiddenWindow) {
    win::HWND c = add_child(2, CO_TYPE_TEXT, false);
    {
        qel_test::UiCapture cap({"IDNO"});
        send(win::WM_COMMAND, 6102, 0);
        EXPECT_FALSE(win::is_window_visible(c));
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0], "box| |非表示中です　強制的に表示しますか |0x1044|IDNO");
    }
    qel_test::UiCapture cap({"IDYES"});
    send(win::WM_COMMAND, 6102, 0);
    EXPECT_TRUE(win::is_window_visible(c));
}

TEST_F(MenusTest, ChildCommandCentresAnOffScreenWindowAndMovesTheOthersWithIt) {
    // 800 x 600 screen; window 1 lies partly left of it.
    win::HWND a = add_child(0, CO_TYPE_TEXT, true, -50, 100, 200, 100);
    win::HWND b = add_child(1, CO_TYPE_TEXT, true, 300, 50, 100, 100);
    win::HWND p = add_child(2, CO_TYPE_TEXT, true, 10, 10, 100, 100);
    k.kids.copro[2].parent_hwnd = h;  // a window with a parent stays where it is
    send(win::WM_COMMAND, 6100, 0);
    // Centre of a: (400 - 100, 300 - 50) = (300, 250): a move of (+350, +150).
    EXPECT_EQ(rect(a).left, 300);
    EXPECT_EQ(rect(a).top, 250);
    EXPECT_EQ(rect(b).left, 650);
    EXPECT_EQ(rect(b).top, 200);
    EXPECT_EQ(rect(p).left, 10);
    EXPECT_EQ(rect(a).right - rect(a).left, 200) << "no size change";
    EXPECT_EQ(win::get_window(0, win::GW_HWNDFIRST), a) << "it comes to the top";
    EXPECT_EQ(win::get_foreground_window(), a);
    // Wholly on the screen and not the active window: only raised, nothing moves.
    send(win::WM_COMMAND, 6101, 0);
    EXPECT_EQ(rect(b).left, 650);
    EXPECT_EQ(rect(a).left, 300);
    EXPECT_EQ(win::get_foreground_window(), b);
    // Unknown entries do nothing.
    send(win::WM_COMMAND, 6105, 0);
    send(win::WM_COMMAND, 6130, 0);
    send(win::WM_COMMAND, 6180, 0);
    EXPECT_EQ(win::get_foreground_window(), b);
}

// ---- requests of the children ----------------------------------------------------------------

TEST_F(MenusTest, PositionRequestsMoveTheWindowWithoutResizingIt) {
    win::HWND c = add_child(4, CO_TYPE_TEXT, true, 10, 20, 200, 150);
    send(common::WM__POS_X, 5, 120);
    send(common::WM__POS_Y, 5, 80);
    EXPECT_EQ(rect(c).left, 120);
    EXPECT_EQ(rect(c).top, 80);
    EXPECT_EQ(rect(c).right - rect(c).left, 200);
    EXPECT_EQ(rect(c).bottom - rect(c).top, 150);
    // The window number is taken modulo 100.
    send(common::WM__POS_X, 105, 30);
    send(common::WM__POS_Y, 205, 40);
    EXPECT_EQ(rect(c).left, 30);
    EXPECT_EQ(rect(c).top, 40);
    // Far-away coordinates are bounded.
    send(common::WM__POS_X, 5, win::LPARAM{1} << 40);
    send(common::WM__POS_Y, 5, -(win::LPARAM{1} << 40));
    EXPECT_EQ(rect(c).left, 32767);
    EXPECT_EQ(rect(c).top, -32767);
    // Numbers outside the table, entries not running or of another number: nothing.
    win::HWND d = add_child(6, CO_TYPE_TEXT, true, 10, 20, 200, 150);
    k.kids.copro[6].st = CO_ST_CREATE;
    win::HWND e = add_child(8, CO_TYPE_TEXT, true, 10, 20, 200, 150);
    k.kids.copro[8].win_no = 3;
    for (win::WPARAM n : {win::WPARAM{0}, win::WPARAM{31}, win::WPARAM{100}, win::WPARAM{7}, win::WPARAM{9}}) {
        send(common::WM__POS_X, n, 500);
        send(common::WM__POS_Y, n, 500);
        send(common::WM__CLOSEWIN, n, 0);
    }
    EXPECT_EQ(rect(d).left, 10);
    EXPECT_EQ(rect(e).left, 10);
    EXPECT_FALSE(win::is_iconic(d));
    EXPECT_FALSE(win::is_iconic(e));
    EXPECT_EQ(rect(c).left, 32767) << "a bad number does not touch the pending x";
}

TEST_F(MenusTest, CloseAndRestoreRequests) {
    win::HWND c = add_child(1, CO_TYPE_FORM, true);
    send(common::WM__CLOSEWIN, 2, 0);
    EXPECT_TRUE(win::is_iconic(c));
    send(common::WM__RESTOREWIN, 102, 0);
    EXPECT_FALSE(win::is_iconic(c));
    EXPECT_TRUE(win::is_window_visible(c));
}

TEST_F(MenusTest, TopBottomRequests) {
    win::HWND c = add_child(4, CO_TYPE_TEXT, false);
    win::HWND o = add_child(5, CO_TYPE_TEXT, true);
    send(common::WM__TOP_BOT, 105, 2);
    EXPECT_TRUE(win::is_window_visible(c));
    send(common::WM__TOP_BOT, 5, 3);
    EXPECT_FALSE(win::is_window_visible(c));
    send(common::WM__TOP_BOT, 5, 2);
    send(common::WM__TOP_BOT, 5, 0);
    EXPECT_EQ(win::get_window(0, win::GW_HWNDFIRST), c);
    EXPECT_EQ(win::get_foreground_window(), c);
    // 1: behind the frame, and the highest visible window above it is activated.
    send(common::WM__TOP_BOT, 5, 1);
    EXPECT_EQ(win::get_window(h, win::GW_HWNDNEXT), c);
    EXPECT_EQ(win::get_foreground_window(), o);
    // Unknown lParam, numbers outside the table or of entries that are not running.
    send(common::WM__TOP_BOT, 5, 3);
    ASSERT_FALSE(win::is_window_visible(c));
    win::HWND s = add_child(6, CO_TYPE_TEXT, false);
    k.kids.copro[6].st = CO_ST_CREATE;
    for (win::WPARAM n : {win::WPARAM{0}, win::WPARAM{30}, win::WPARAM{31}, win::WPARAM{7}, win::WPARAM{100}})
        send(common::WM__TOP_BOT, n, 2);
    send(common::WM__TOP_BOT, 5, 4);
    send(common::WM__TOP_BOT, 5, -1);
    EXPECT_FALSE(win::is_window_visible(c));
    EXPECT_FALSE(win::is_window_visible(s));
}

TEST_F(MenusTest, TopBottomIsLoggedWithDebugValue3) {
    k.opt.debug = 3;
    add_child(4, CO_TYPE_TEXT, false);
    send(common::WM__TOP_BOT, 105, 2);
    send(common::WM__TOP_BOT, 31, 2);
    send(common::WM__TOP_BOT, 7, 2);
    std::string t;
    for (const auto& f : fs::directory_iterator(tree.drive('C') / "qel" / "kvtlog" / k.flog.run_folder))
        if (f.path().filename().string().rfind("kvt_104", 0) == 0) t += u8(qel_test::read_file(f.path()).value_or(""));
    ASSERT_FALSE(t.empty());
    EXPECT_NE(t.find("■WM__TOP_BOTメッセージを受信"), std::string::npos) << t;
    EXPECT_NE(t.find("wPar(win_no)[105], lPar(104からの場合は1)[2], 判定用wPar(wPar%100)[5]"), std::string::npos) << t;
    EXPECT_NE(t.find("　> if( lPar == 2 ) : ShowWindow( copro[wPar-1].co_hwnd, SW_SHOW )"), std::string::npos);
    EXPECT_NE(t.find("　> if( wPar<=0 || wPar>COPRO_MAX ) なため処理しない"), std::string::npos);
    EXPECT_NE(t.find("　> if( copro[wPar-1].win_no != (int)wPar ) なため処理しない"), std::string::npos);
}

// ---- the virtual screen ------------------------------------------------------------------------

TEST_F(MenusTest, EdgeScrollMovesTopLevelChildrenAndTheCursor) {
    k.set.step = 30;
    win::HWND a = add_child(0, CO_TYPE_TEXT, true, 100, 100, 200, 100);
    win::HWND b = add_child(1, CO_TYPE_FORM, false, 500, 200, 200, 100);  // hidden ones move too
    win::HWND m = add_child(2, CO_TYPE_TEXT, true, 50, 50, 100, 100);
    win::show_window(m, win::SW_MINIMIZE);
    win::HWND p = add_child(3, CO_TYPE_TEXT, true, 60, 60, 100, 100);
    k.kids.copro[3].parent_hwnd = h;

    struct Case {
        int cx, cy, dx, dy, ncx, ncy;
    } cases[] = {
        {0, 300, 30, 0, 1, 300},      // left edge: windows right, cursor one right
        {799, 300, -30, 0, 798, 300}, // right edge
        {400, 0, 0, 30, 400, 1},      // top edge
        {0, 599, 30, -30, 1, 598},    // bottom-left corner
        {400, 300, 0, 0, 400, 300},   // inside: nothing
    };
    for (const Case& c : cases) {
        win::RECT ra = rect(a), rb = rect(b), rp = rect(p);
        win::set_cursor_pos(c.cx, c.cy);
        scroll_virtual_screen(k);
        EXPECT_EQ(rect(a).left, ra.left + c.dx) << c.cx << "," << c.cy;
        EXPECT_EQ(rect(a).top, ra.top + c.dy);
        EXPECT_EQ(rect(b).left, rb.left + c.dx);
        EXPECT_EQ(rect(p).left, rp.left);
        win::POINT now{};
        win::get_cursor_pos(&now);
        EXPECT_EQ(now.x, c.ncx);
        EXPECT_EQ(now.y, c.ncy);
    }
    EXPECT_TRUE(win::is_iconic(m));
    // Step 0: nothing.
    k.set.step = 0;
    win::RECT ra = rect(a);
    win::set_cursor_pos(0, 0);
    scroll_virtual_screen(k);
    EXPECT_EQ(rect(a).left, ra.left);
}

TEST_F(MenusTest, EdgeScrollNeverTakesTheWindowsFurtherAway) {
    k.set.step = 30;
    win::HWND a = add_child(0, CO_TYPE_TEXT, true, 810, 100, 200, 100);
    win::HWND b = add_child(1, CO_TYPE_TEXT, true, 900, 100, 200, 100);
    win::set_cursor_pos(0, 300);
    scroll_virtual_screen(k);
    EXPECT_EQ(rect(a).left, 810);
    EXPECT_EQ(rect(b).left, 900);
    win::POINT now{};
    win::get_cursor_pos(&now);
    EXPECT_EQ(now.x, 0) << "the cursor stays when nothing moves";
    // The other way they come back.
    win::set_cursor_pos(799, 300);
    scroll_virtual_screen(k);
    EXPECT_EQ(rect(a).left, 780);
}

TEST_F(MenusTest, EdgeScrollCentresASingleMaximisedChild) {
    // A screen larger than the one the window system maximises to.
    k.wnd.screen_w = 1000;
    k.wnd.screen_h = 800;
    k.set.step = 10;
    win::HWND a = add_child(0, CO_TYPE_TEXT, true, 0, 0, 300, 200);
    win::HWND b = add_child(1, CO_TYPE_TEXT, true, 20, 20, 100, 100);
    // Two maximised children: nothing at all.
    win::show_window(a, win::SW_MAXIMIZE);
    win::show_window(b, win::SW_MAXIMIZE);
    ASSERT_TRUE(win::is_zoomed(a));
    ASSERT_TRUE(win::is_zoomed(b));
    const win::RECT ra = rect(a), rb = rect(b);
    ASSERT_NE(ra.left, 500 - (ra.right - ra.left) / 2);
    win::set_cursor_pos(0, 300);
    scroll_virtual_screen(k);
    EXPECT_EQ(rect(a).left, ra.left);
    EXPECT_EQ(rect(b).left, rb.left);
    // One maximised child is centred instead of scrolling the others.
    win::show_window(b, win::SW_RESTORE);
    ASSERT_FALSE(win::is_zoomed(b));
    const win::RECT rb2 = rect(b);
    scroll_virtual_screen(k);
    win::RECT r = rect(a);
    EXPECT_EQ(r.left, 500 - (ra.right - ra.left) / 2);
    EXPECT_EQ(r.top, 400 - (ra.bottom - ra.top) / 2);
    EXPECT_EQ(r.right - r.left, ra.right - ra.left);
    EXPECT_EQ(rect(b).left, rb2.left) << "no scrolling with a maximised child";
}

TEST_F(MenusTest, EdgeMarksOfTheChildren) {
    struct Case {
        int x, y, w, ht;
        uint8_t bits;
    } cases[] = {
        {10, 10, 100, 100, 0},
        {-1, 10, 100, 100, EDGE_LEFT},
        {10, -5, 100, 100, EDGE_TOP},
        {750, 10, 100, 100, EDGE_RIGHT},
        {700, 10, 100, 100, 0},  // right edge exactly at the screen width
        {10, 550, 100, 100, EDGE_BOTTOM},
        // A window is never larger than the work area (800 x 600 here): a larger size is cut,
        // so one window crosses the left and top edges or the right and bottom ones.
        {-10, -10, 900, 700, EDGE_LEFT | EDGE_TOP},
        {60, 50, 900, 700, EDGE_RIGHT | EDGE_BOTTOM},
    };
    win::HWND c = add_child(0, CO_TYPE_TEXT, true);
    for (const Case& cs : cases) {
        win::set_window_pos(c, 0, cs.x, cs.y, cs.w, cs.ht, win::SWP_NOZORDER);
        k.wnd.edge_marks = static_cast<uint8_t>((~cs.bits & 0x0F) << 4);  // painted: the other edges
        win::validate_rect(h, nullptr);
        check_child_edges(k);
        EXPECT_EQ(k.wnd.edge_marks & 0x0F, cs.bits) << cs.x << "," << cs.y;
        win::RECT u{};
        EXPECT_TRUE(win::get_update_rect(h, &u)) << "changed marks repaint the frame " << cs.x << "," << cs.y;
        // Painted state equal to the found one: no repaint.
        k.wnd.edge_marks = static_cast<uint8_t>(cs.bits | (cs.bits << 4));
        win::validate_rect(h, nullptr);
        check_child_edges(k);
        EXPECT_FALSE(win::get_update_rect(h, &u));
    }
    // Hidden and minimised windows do not count.
    win::set_window_pos(c, 0, -50, 10, 100, 100, win::SWP_NOZORDER);
    win::show_window(c, win::SW_HIDE);
    check_child_edges(k);
    EXPECT_EQ(k.wnd.edge_marks & 0x0F, 0);
    win::show_window(c, win::SW_SHOWMINIMIZED);
    check_child_edges(k);
    EXPECT_EQ(k.wnd.edge_marks & 0x0F, 0);
}

}  // namespace
