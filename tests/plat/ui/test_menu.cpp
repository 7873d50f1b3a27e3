// Menus: the item model, popup menus and their WM_COMMAND, owner-drawn items.
#include "ui_test_env.h"

#include "plat/base/text/text.h"
#include "plat/win/win_qt.h"
#include "plat/gdi/gdi.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

using namespace plat::ui;
using namespace plat::win;
using plat::text::sj;
using ui_test::Scripted;

namespace {

constexpr UINT kFail = 0xFFFFFFFFu;

// Collects the recorded messages to one window and of one message kind, in the order they were
// received; callers clear ui_test::received() first so that only messages from the step under test
// are counted.
std::vector<ui_test::Msg> messages_to(HWND w, UINT msg) {
    std::vector<ui_test::Msg> out;
    for (const auto& m : ui_test::received())
        if (m.hwnd == w && m.msg == msg) out.push_back(m);
    return out;
}

// The menus nest bar > opt > size, so a search by command that starts at bar has to go two levels
// down to reach 1216 and 1220; the check and enable calls return the item's state before the
// change.
TEST(MenuModel, CheckAndGreyState) {
    HMENU bar = create_menu();
    HMENU opt = create_popup_menu();
    HMENU size = create_popup_menu();
    ASSERT_TRUE(append_menu(size, MF_STRING, 1216, "16"));
    ASSERT_TRUE(append_menu(size, MF_STRING, 1220, "20"));
    ASSERT_TRUE(append_menu(opt, MF_POPUP, size, sj("文字サイズ")));
    ASSERT_TRUE(append_menu(opt, MF_STRING | MF_CHECKED, 1400, sj("98キーボード")));
    ASSERT_TRUE(append_menu(opt, MF_SEPARATOR, 0));
    ASSERT_TRUE(append_menu(opt, MF_STRING | MF_GRAYED, 1401, "fep"));
    ASSERT_TRUE(append_menu(bar, MF_POPUP, opt, "opt"));

    // By command the search goes into submenus.
    EXPECT_EQ(check_menu_item(bar, 1220, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
    // MF_BYCOMMAND is zero in the Windows headers, so a bare MF_CHECKED is also a search by
    // command; 1220 is already checked, so the earlier state given back is MF_CHECKED.
    EXPECT_EQ(check_menu_item(bar, 1220, MF_CHECKED), MF_CHECKED);
    EXPECT_EQ(get_menu_state(size, 1220, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
    // 1400 was appended with MF_CHECKED, so unchecking it reports MF_CHECKED as its earlier state.
    EXPECT_EQ(check_menu_item(opt, 1400, MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(get_menu_state(opt, 1400, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_EQ(check_menu_item(opt, 9999, MF_CHECKED), kFail);
    // By position in the menu named.
    EXPECT_EQ(check_menu_item(opt, 1, MF_BYPOSITION | MF_CHECKED), MF_UNCHECKED);
    // Position 1 of opt is 1400, because the submenu takes position 0, so checking by position
    // checks 1400 again.
    EXPECT_EQ(get_menu_state(opt, 1400, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
    // opt has only four positions (0 to 3), so position 9 finds nothing.
    EXPECT_EQ(check_menu_item(opt, 9, MF_BYPOSITION | MF_CHECKED), kFail);

    // 1401 was appended grayed, so enabling it returns MF_GRAYED and graying it again returns
    // MF_ENABLED.
    EXPECT_EQ(enable_menu_item(bar, 1401, MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(enable_menu_item(bar, 1401, MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(enable_menu_item(bar, 1216, MF_DISABLED), MF_ENABLED);
    // MF_DISABLED is kept apart from MF_GRAYED: the mask shows only the disabled bit, and
    // describe_menu later lists the item as [disabled], not [grayed].
    EXPECT_EQ(get_menu_state(bar, 1216, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED), MF_DISABLED);
    EXPECT_EQ(enable_menu_item(bar, 4242, MF_GRAYED), kFail);

    // A submenu item reports its item count in the high byte.
    EXPECT_EQ(get_menu_state(opt, 0, MF_BYPOSITION), (2u << 8) | MF_POPUP);
    // A separator's state is MF_SEPARATOR alone, with no count byte.
    EXPECT_EQ(get_menu_state(opt, 2, MF_BYPOSITION), MF_SEPARATOR);
    // The four items are the submenu, 1400, the separator and 1401.
    EXPECT_EQ(get_menu_item_count(opt), 4);
    EXPECT_EQ(get_sub_menu(opt, 0), size);
    // An item that opens a submenu has no command id, so it gives kFail.
    EXPECT_EQ(get_menu_item_id(opt, 0), kFail);
    EXPECT_EQ(get_menu_item_id(opt, 1), 1400u);

    // One '>' per level of depth; commands show as id:text, a separator as '-', a submenu as its
    // title alone, and flags follow in brackets.
    EXPECT_EQ(describe_menu(bar),
              ">opt\n>>文字サイズ\n>>1216:16 [disabled]\n>>1220:20 [checked]\n"
              ">1400:98キーボード [checked]\n>-\n>1401:fep [grayed]");

    EXPECT_TRUE(destroy_menu(bar));
    EXPECT_FALSE(is_menu(opt));  // submenus go with their menu
    EXPECT_FALSE(is_menu(size));
    // Once bar is destroyed, a search through it fails as it would for an unknown menu.
    EXPECT_EQ(check_menu_item(bar, 1220, MF_CHECKED), kFail);
}

TEST(MenuModel, InsertModifyDelete) {
    HMENU m = create_popup_menu();
    // Five items, 3000 to 3004, with empty text; the return values are not checked here.
    for (UINT id = 3000; id < 3005; ++id) append_menu(m, MF_STRING, id, "");
    ASSERT_TRUE(set_menu_item_text(m, 3002, MF_BYCOMMAND, sj("ホスト")));
    EXPECT_EQ(get_menu_string(m, 3002, MF_BYCOMMAND), sj("ホスト"));
    // Insert before a command, as the zoom menu does before item 3000.
    ASSERT_TRUE(insert_menu(m, 3000, MF_BYCOMMAND | MF_STRING, 3100, "XXX00"));
    // Inserting by command puts the new item before 3000, at position 0.
    EXPECT_EQ(get_menu_item_id(m, 0), 3100u);
    EXPECT_FALSE(insert_menu(m, 7777, MF_BYCOMMAND | MF_STRING, 1, "x"));
    // A position past the end appends the item: 3100 plus the five items make six, so the new item
    // lands at position 6.
    ASSERT_TRUE(insert_menu(m, 99, MF_BYPOSITION | MF_STRING, 3200, "end"));  // past the end
    EXPECT_EQ(get_menu_item_id(m, 6), 3200u);
    ASSERT_TRUE(delete_menu(m, 3000, MF_BYCOMMAND));
    // The second delete fails because 3000 is gone.
    EXPECT_FALSE(delete_menu(m, 3000, MF_BYCOMMAND));
    // Seven items minus 3000 leave six.
    EXPECT_EQ(get_menu_item_count(m), 6);
    // modify_menu changes both the id and the flags, so 3001 becomes a grayed 3301 and the old id
    // no longer matches any item.
    ASSERT_TRUE(modify_menu(m, 3001, MF_BYCOMMAND | MF_STRING | MF_GRAYED, 3301, "new"));
    EXPECT_EQ(get_menu_state(m, 3301, MF_BYCOMMAND), MF_GRAYED);
    EXPECT_EQ(get_menu_state(m, 3001, MF_BYCOMMAND), kFail);
    // remove_menu keeps the submenu alive, delete_menu destroys it.
    HMENU sub1 = create_popup_menu(), sub2 = create_popup_menu();
    // Appended after n was counted, s1 sits at position n-2 and s2 at n-1.
    append_menu(m, MF_POPUP, sub1, "s1");
    append_menu(m, MF_POPUP, sub2, "s2");
    int n = get_menu_item_count(m);
    // Once s1 is removed, s2 moves down to position n-2, so the delete two lines below hits s2.
    ASSERT_TRUE(remove_menu(m, static_cast<UINT>(n - 2), MF_BYPOSITION));
    EXPECT_TRUE(is_menu(sub1));
    ASSERT_TRUE(delete_menu(m, static_cast<UINT>(n - 2), MF_BYPOSITION));
    EXPECT_FALSE(is_menu(sub2));
    EXPECT_FALSE(append_menu(m, MF_POPUP, 0xDEAD, "bad submenu"));
    // sub1 is no longer attached to m, so destroying m would not reach it; it is destroyed on its
    // own.
    destroy_menu(sub1);
    destroy_menu(m);
}

TEST(PopupMenu, ScriptedChoiceArrivesAsWmCommand) {
    // Each track_popup_menu call uses up one scripted answer, in order: a command, a cancel (0), a
    // command from the submenu, the grayed 1401, and 77, which is in no menu; the want list pairs
    // with them one by one.
    Scripted s({"1001", "0", "6100", "1401", "77"});
    HWND owner = ui_test::make_window();
    ASSERT_NE(owner, 0u);
    auto build = [] {
        HMENU m = create_popup_menu();
        append_menu(m, MF_STRING, 1001, sj("回線切断"));
        append_menu(m, MF_SEPARATOR, 0);
        append_menu(m, MF_STRING | MF_GRAYED, 1401, "grey");
        HMENU sub = create_popup_menu();
        append_menu(sub, MF_STRING, 6100, "child");
        append_menu(m, MF_POPUP, sub, "windows");
        return m;
    };
    // 1001: posted to the owner, so it arrives after track_popup_menu returned.
    for (UINT want : {1001u, 0u, 6100u, 0u, 0u}) {
        // Pumping before the clear gets rid of messages left by make_window or by the round
        // before.
        ui_test::pump();
        ui_test::received().clear();
        HMENU m = build();
        // Without TPM_RETURNCMD the call returns nonzero in all five rounds, the cancelled one
        // included.
        EXPECT_NE(track_popup_menu(m, TPM_RIGHTBUTTON, 50, 60, owner), 0);
        destroy_menu(m);
        // The command is posted, not sent, so nothing is delivered until the pump, even though the
        // menu was destroyed before that.
        EXPECT_TRUE(messages_to(owner, WM_COMMAND).empty());
        // WM_INITMENUPOPUP, unlike the command, arrives during tracking, once per call.
        ASSERT_EQ(messages_to(owner, WM_INITMENUPOPUP).size(), 1u);
        ui_test::pump();
        auto cmds = messages_to(owner, WM_COMMAND);
        if (want == 0) {
            EXPECT_TRUE(cmds.empty());  // cancelled, greyed (1401) or unknown (77): nothing
        } else {
            ASSERT_EQ(cmds.size(), 1u);
            EXPECT_EQ(cmds[0].wp, want);
            // lParam is 0, as for a command that comes from a menu rather than a control.
            EXPECT_EQ(cmds[0].lp, 0);
        }
    }
    auto log = s.log_lines();
    ASSERT_EQ(log.size(), 5u);
    // The log records each call with its menu drawn one item per line (newlines escaped), the
    // flags in hex (TPM_RIGHTBUTTON is 0x2) and the answer taken.
    EXPECT_EQ(log[0], "menu||1001:回線切断\\n-\\n1401:grey [grayed]\\n>windows\\n>6100:child|0x2|1001");
    // The answer for the grayed 1401 is logged as 0.
    EXPECT_EQ(log[3].substr(log[3].size() - 2), "|0");
    destroy_window(owner);
}

TEST(PopupMenu, ReturnCmdGivesIdAndPostsNothing) {
    Scripted s({"5", "5"});
    HWND owner = ui_test::make_window();
    HMENU m = create_popup_menu();
    append_menu(m, MF_STRING, 5, "five");
    ui_test::pump();
    ui_test::received().clear();
    EXPECT_EQ(track_popup_menu(m, TPM_RETURNCMD, 0, 0, owner), 5);
    // TPM_NONOTIFY: no WM_INITMENUPOPUP either.
    EXPECT_EQ(track_popup_menu(m, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, owner), 5);
    // The script held only two lines, so the third call finds none and counts as cancelled.
    EXPECT_EQ(track_popup_menu(m, TPM_RETURNCMD, 0, 0, owner), 0);  // no line: cancelled
    ui_test::pump();
    EXPECT_TRUE(messages_to(owner, WM_COMMAND).empty());
    // Two, not three: the TPM_NONOTIFY call sent none.
    EXPECT_EQ(messages_to(owner, WM_INITMENUPOPUP).size(), 2u);
    // 0xFFFF0 was never returned by create_popup_menu.
    EXPECT_EQ(track_popup_menu(0xFFFF0, 0, 0, 0, owner), 0);  // unknown menu fails
    destroy_menu(m);
    destroy_window(owner);
}

// The owner may change the menu in WM_INITMENUPOPUP, as Windows programs do.
TEST(PopupMenu, InitMenuPopupMayEditTheMenu) {
    Scripted s({"42"});
    HWND owner = ui_test::make_window();
    HMENU m = create_popup_menu();
    // The item starts grayed, so the scripted 42 is taken only because the hook enables it during
    // WM_INITMENUPOPUP, which comes before the answer is applied.
    append_menu(m, MF_STRING | MF_GRAYED, 42, "late");
    ui_test::hook() = [m](HWND, UINT msg, WPARAM wp, LPARAM, bool& handled) -> LRESULT {
        // The wParam of WM_INITMENUPOPUP is the menu handle.
        if (msg == WM_INITMENUPOPUP && wp == m) {
            enable_menu_item(m, 42, MF_ENABLED);
            handled = true;
        }
        return 0;
    };
    EXPECT_EQ(track_popup_menu(m, TPM_RETURNCMD, 0, 0, owner), 42);
    // The hook captures m, so it is cleared before m and the window are destroyed.
    ui_test::hook() = nullptr;
    destroy_menu(m);
    destroy_window(owner);
}

TEST(PopupMenu, OwnerDrawItemsAreMeasuredAndDrawn) {
    Scripted s({"4001"});
    HWND owner = ui_test::make_window();
    HMENU m = create_popup_menu();
    // The fifth argument is the item data, which comes back as itemData in both WM_MEASUREITEM and
    // WM_DRAWITEM.
    append_menu(m, MF_OWNERDRAW, 4000, "first", 0xAA);
    append_menu(m, MF_OWNERDRAW, 4001, "second", 0xBB);
    std::vector<std::pair<UINT, uintptr_t>> measured;
    std::vector<std::tuple<UINT, uintptr_t, int, int, QRgb>> drawn;
    ui_test::hook() = [&](HWND, UINT msg, WPARAM, LPARAM lp, bool& handled) -> LRESULT {
        if (msg == WM_MEASUREITEM) {
            auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
            EXPECT_EQ(mis->CtlType, ODT_MENU);
            measured.emplace_back(mis->itemID, mis->itemData);
            mis->itemWidth = 120;
            // The heights differ by id (18 and 19), so drawn[1] can show that the second item's
            // own measure reached its rectangle.
            mis->itemHeight = 18 + (mis->itemID - 4000);
            handled = true;
            return 1;
        }
        if (msg == WM_DRAWITEM) {
            auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            EXPECT_EQ(dis->hwndItem, m);
            EXPECT_NE(dis->hDC, 0u);
            QRgb shown = 0;
            // Filling the item with grey and reading a pixel back shows that hDC draws into the
            // item itself.
            if (auto dc = reinterpret_cast<plat::gdi::HDC>(dis->hDC)) {
                plat::gdi::HBRUSH b = plat::gdi::create_solid_brush(plat::gdi::RGB(0xC8, 0xC8, 0xC8));
                plat::gdi::fill_rect(dc, &dis->rcItem, b);
                plat::gdi::delete_object(b);
                const plat::gdi::COLORREF c = plat::gdi::get_pixel(dc, 3, 3);
                shown = qRgb(plat::gdi::get_r_value(c), plat::gdi::get_g_value(c), plat::gdi::get_b_value(c));
            }
            drawn.emplace_back(dis->itemID, dis->itemData, dis->rcItem.right, dis->rcItem.bottom, shown);
            handled = true;
            return 1;
        }
        return 0;
    };
    // With flags 0 the choice 4001 is posted, and it is read after the pump below.
    EXPECT_NE(track_popup_menu(m, 0, 0, 0, owner), 0);
    ui_test::hook() = nullptr;
    ASSERT_EQ(measured.size(), 2u);
    EXPECT_EQ(measured[0], std::make_pair(4000u, uintptr_t{0xAA}));
    EXPECT_EQ(measured[1], std::make_pair(4001u, uintptr_t{0xBB}));
    ASSERT_EQ(drawn.size(), 2u);
    // Right and bottom equal the measured width and height, 120 and 19, and the pixel read back is
    // the grey that was filled.
    EXPECT_EQ(drawn[1], std::make_tuple(4001u, uintptr_t{0xBB}, 120, 19, qRgb(0xC8, 0xC8, 0xC8)));
    ui_test::pump();
    auto cmds = messages_to(owner, WM_COMMAND);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].wp, 4001u);
    destroy_menu(m);
    destroy_window(owner);
}

TEST(MenuBar, AttachedToWindowAndChoicePostsCommand) {
    HWND w = ui_test::make_window();
    HMENU bar = create_menu();
    HMENU file = create_popup_menu();
    append_menu(file, MF_STRING, 1600, sj("接続(&E)"));
    append_menu(file, MF_STRING | MF_GRAYED, 1001, sj("切断(&C)"));
    append_menu(bar, MF_POPUP, file, sj("ﾌｧｲﾙ(&F)"));
    ASSERT_TRUE(set_menu(w, bar));
    EXPECT_EQ(get_menu(w), bar);
    EXPECT_TRUE(draw_menu_bar(w));
    // Find the bar's Qt menu and open it as a user would.
    QWidget* host = window_widget(w);
    ASSERT_NE(host, nullptr);
    auto* qbar = host->findChild<QMenuBar*>();
    ASSERT_NE(qbar, nullptr);
    ASSERT_EQ(qbar->actions().size(), 1);
    QMenu* qfile = qbar->actions()[0]->menu();
    ASSERT_NE(qfile, nullptr);
    ui_test::pump();
    ui_test::received().clear();
    // Emitting aboutToShow stands in for the user opening the menu; the owner gets
    // WM_INITMENUPOPUP at once, with wParam set to the submenu handle.
    emit qfile->aboutToShow();  // the owner hears of it first and may change the menu
    ASSERT_EQ(messages_to(w, WM_INITMENUPOPUP).size(), 1u);
    EXPECT_EQ(messages_to(w, WM_INITMENUPOPUP)[0].wp, file);
    ASSERT_EQ(qfile->actions().size(), 2);
    EXPECT_TRUE(qfile->actions()[0]->isEnabled());
    // MF_GRAYED turns into a disabled QAction.
    EXPECT_FALSE(qfile->actions()[1]->isEnabled());
    // Triggering the action posts WM_COMMAND with the item's id; the pump delivers it.
    qfile->actions()[0]->trigger();
    ui_test::pump();
    auto cmds = messages_to(w, WM_COMMAND);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].wp, 1600u);
    // Setting menu 0 detaches the bar, after which get_menu returns 0.
    EXPECT_TRUE(set_menu(w, 0));
    EXPECT_EQ(get_menu(w), 0u);
    destroy_menu(bar);
    destroy_window(w);
}

// The keyboard reaches a window's menu bar through the default window procedure, after the
// window procedure had the keys: Alt+letter opens the menu of that mnemonic with its first
// item marked (a key the procedure takes itself opens nothing), F10 the bar's first menu.
TEST(MenuBar, AltLetterAndF10OpenTheMenusThroughTheDefaultProcedure) {
    HWND w = ui_test::make_window();
    HMENU bar = create_menu();
    HMENU file = create_popup_menu();
    append_menu(file, MF_STRING, 1600, sj("接続(&E)"));
    HMENU help = create_popup_menu();
    append_menu(help, MF_STRING | MF_GRAYED, 1099, sj("試験(&T)"));
    append_menu(help, MF_STRING, 1100, sj("ﾊﾞｰｼﾞｮﾝ情報(&A)"));
    append_menu(bar, MF_POPUP, file, sj("ﾌｧｲﾙ(&F)"));
    append_menu(bar, MF_POPUP, help, sj("\bﾍﾙﾌﾟ(&H)"));
    ASSERT_TRUE(set_menu(w, bar));
    show_window(w, SW_SHOW);
    ui_test::pump();
    QWidget* host = window_widget(w);
    ASSERT_NE(host, nullptr);
    auto* qbar = host->findChild<QMenuBar*>();
    ASSERT_NE(qbar, nullptr);
    ASSERT_EQ(qbar->actions().size(), 2);
    QMenu* qfile = qbar->actions()[0]->menu();
    QMenu* qhelp = qbar->actions()[1]->menu();
    // sendEvent delivers both events straight away; the pump after them runs whatever was posted
    // in reply.
    auto press = [&](QWidget* to, int key, Qt::KeyboardModifiers mods, const QString& text) {
        QKeyEvent down(QEvent::KeyPress, key, mods, text);
        QCoreApplication::sendEvent(to, &down);
        QKeyEvent up(QEvent::KeyRelease, key, mods, text);
        QCoreApplication::sendEvent(to, &up);
        ui_test::pump();
    };
    // Clearing the bar's active action as well as closing the menus means the next key starts with
    // no menu open.
    auto close_menus = [&] {
        for (QMenu* m : {qfile, qhelp}) m->close();
        qbar->setActiveAction(nullptr);
        ui_test::pump();
    };

    // Alt+H: the help menu, its first usable item marked; the procedure saw the key first.
    ui_test::received().clear();
    press(host, Qt::Key_H, Qt::AltModifier, "h");
    // WM_SYSCHAR reaching the window shows that the procedure had the key before the bar acted on
    // it.
    ASSERT_FALSE(messages_to(w, WM_SYSCHAR).empty());
    EXPECT_TRUE(qhelp->isVisible()) << "Alt+H opened no menu";
    EXPECT_FALSE(qfile->isVisible());
    ASSERT_NE(qhelp->activeAction(), nullptr);
    // The first item, 1099, is grayed and so skipped; the marked item is the first one that can be
    // chosen.
    EXPECT_EQ(qhelp->activeAction()->text().toStdString(), "ﾊﾞｰｼﾞｮﾝ情報(&A)");
    close_menus();

    // A procedure that takes Alt+F itself: no menu.
    ui_test::hook() = [](HWND, UINT m, WPARAM, LPARAM, bool& handled) {
        // Marking only WM_SYSCHAR as handled keeps the default procedure from acting on the key,
        // so no menu opens.
        handled = m == WM_SYSCHAR;
        return LRESULT(0);
    };
    press(host, Qt::Key_F, Qt::AltModifier, "f");
    ui_test::hook() = nullptr;
    EXPECT_FALSE(qfile->isVisible()) << "a key the procedure took opened the menu";
    // No mnemonic of the bar: nothing opens.
    press(host, Qt::Key_Z, Qt::AltModifier, "z");
    EXPECT_FALSE(qfile->isVisible());
    EXPECT_FALSE(qhelp->isVisible());

    // F10: the bar's first menu, its first item marked; Right goes on along the bar.
    press(host, Qt::Key_F10, Qt::NoModifier, QString());
    EXPECT_TRUE(qfile->isVisible()) << "F10 opened no menu";
    ASSERT_NE(qfile->activeAction(), nullptr);
    EXPECT_EQ(qfile->activeAction()->text().toStdString(), "接続(&E)");
    // Right is sent to the open menu, which moves on to the next menu of the bar.
    press(qfile, Qt::Key_Right, Qt::NoModifier, QString());
    EXPECT_TRUE(qhelp->isVisible()) << "Right did not go on to the next menu of the bar";
    close_menus();
    set_menu(w, 0);
    destroy_menu(bar);
    destroy_window(w);
}

}  // namespace
