// Controls as child windows (combo box, button, edit box) and the input method state.
#include "ui_test_env.h"

#include "plat/base/text/text.h"
#include "plat/win/win_qt.h"
#include "plat/ui/controls_qt.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace plat::ui;
using namespace plat::win;
using plat::text::sj;

namespace {

// Collects the WM_COMMAND messages recorded for w, in recorded order, so tests can check what a
// control sent its parent.
std::vector<ui_test::Msg> commands_to(HWND w) {
    std::vector<ui_test::Msg> out;
    for (const auto& m : ui_test::received())
        if (m.hwnd == w && m.msg == WM_COMMAND) out.push_back(m);
    return out;
}

// The pointer is valid only while s lives, which covers a temporary for the rest of the
// send_message call.
LPARAM text(const std::string& s) { return reinterpret_cast<LPARAM>(s.c_str()); }

TEST(ComboBox, DropDownListMessages) {
    HWND parent = ui_test::make_window();
    HWND cb = create_control("COMBOBOX", sj("コンボ"),
                             WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | CBS_DROPDOWNLIST |
                                 CBS_AUTOHSCROLL | CBS_NOINTEGRALHEIGHT,
                             100, 100, 80, 400, parent, 500);
    ASSERT_NE(cb, 0u);
    EXPECT_EQ(control_id(cb), 500u);
    EXPECT_EQ(control_parent(cb), parent);
    const std::string items[] = {sj("テスト０"), sj("テスト１"), sj("テスト２"),
                                 sj("テスト５長くするためのダラダラ文")};
    // Without CBS_SORT each CB_ADDSTRING appends, so the calls return the indices 0 to 3 in order.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(send_message(cb, CB_ADDSTRING, 0, text(items[i])), i);
    EXPECT_EQ(send_message(cb, CB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(send_message(cb, CB_GETCURSEL, 0, 0), CB_ERR);  // nothing chosen yet
    // Pumping and clearing the log first means only messages caused by the steps below are
    // counted.
    ui_test::pump();
    ui_test::received().clear();
    EXPECT_EQ(send_message(cb, CB_SETCURSEL, 2, 0), 2);
    EXPECT_EQ(send_message(cb, CB_GETCURSEL, 0, 0), 2);
    EXPECT_TRUE(commands_to(parent).empty());  // CB_SETCURSEL does not notify
    // Index 9 is past the 4 items: the call returns CB_ERR and also leaves no item selected.
    EXPECT_EQ(send_message(cb, CB_SETCURSEL, 9, 0), CB_ERR);
    EXPECT_EQ(send_message(cb, CB_GETCURSEL, 0, 0), CB_ERR);

    char buf[64] = {};
    // Lengths are byte counts of the CP932 text, as items[i].size() is.
    EXPECT_EQ(send_message(cb, CB_GETLBTEXTLEN, 3, 0), static_cast<LRESULT>(items[3].size()));
    EXPECT_EQ(send_message(cb, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(buf)),
              static_cast<LRESULT>(items[1].size()));
    EXPECT_EQ(std::string(buf), items[1]);
    EXPECT_EQ(send_message(cb, CB_GETLBTEXT, 4, reinterpret_cast<LPARAM>(buf)), CB_ERR);
    EXPECT_EQ(send_message(cb, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), text(items[2])), 2);
    EXPECT_EQ(send_message(cb, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), text("none")), CB_ERR);
    EXPECT_EQ(send_message(cb, CB_SETDROPPEDWIDTH, 160, 0), 160);
    EXPECT_EQ(send_message(cb, CB_SETHORIZONTALEXTENT, 600, 0), 0);
    EXPECT_EQ(send_message(cb, CB_GETHORIZONTALEXTENT, 0, 0), 600);
    // Deleting item 0 returns the count left, 4 - 1 = 3; inserting at 0 then returns 0, and
    // "first" reads back with length 5.
    EXPECT_EQ(send_message(cb, CB_DELETESTRING, 0, 0), 3);
    EXPECT_EQ(send_message(cb, CB_INSERTSTRING, 0, text("first")), 0);
    EXPECT_EQ(send_message(cb, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buf)), 5);
    EXPECT_EQ(std::string(buf), "first");

    // The user's choice notifies the parent: CBN_SELCHANGE with the id and the control.
    auto* q = qobject_cast<QComboBox*>(control_widget(cb));
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(q->isEditable());
    // The index is set before activated is emitted so that CB_GETCURSEL afterwards reads 1; the
    // emitted signal must reach the parent as at least one WM_COMMAND with id 500 in the low word
    // and CBN_SELCHANGE in the high word.
    q->setCurrentIndex(1);
    emit q->activated(1);
    auto cmds = commands_to(parent);
    ASSERT_GE(cmds.size(), 1u);
    EXPECT_EQ(LOWORD(cmds[0].wp), 500);
    EXPECT_EQ(HIWORD(cmds[0].wp), CBN_SELCHANGE);
    EXPECT_EQ(cmds[0].lp, static_cast<LPARAM>(cb));
    EXPECT_EQ(send_message(cb, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(send_message(cb, CB_RESETCONTENT, 0, 0), CB_OKAY);
    EXPECT_EQ(send_message(cb, CB_GETCOUNT, 0, 0), 0);
    // Destroying the parent takes its child controls with it, so the handle no longer maps to a
    // widget.
    destroy_window(parent);
    EXPECT_EQ(control_widget(cb), nullptr);
}

// Both the CP932 setter and the UTF-16 setter change the QPushButton's label, and get_window_text
// returns CP932 again.
TEST(Button, ClickNotifiesAndTextFollows) {
    HWND parent = ui_test::make_window();
    HWND b = create_control("button", sj("拡大表示"), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0,
                            60, 20, parent, 1600);
    ASSERT_NE(b, 0u);
    auto* q = qobject_cast<QPushButton*>(control_widget(b));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->text(), QString::fromUtf8("拡大表示"));
    ASSERT_TRUE(set_window_text(b, sj("標準表示")));
    EXPECT_EQ(q->text(), QString::fromUtf8("標準表示"));
    EXPECT_EQ(get_window_text(b), sj("標準表示"));
    ASSERT_TRUE(set_control_text_w(b, u"▼"));
    EXPECT_EQ(q->text(), QString::fromUtf8("▼"));
    ui_test::pump();
    ui_test::received().clear();
    // BM_CLICK must send exactly one WM_COMMAND with id 1600 and BN_CLICKED to the parent, with
    // the button's handle as lParam.
    send_message(b, BM_CLICK, 0, 0);
    auto cmds = commands_to(parent);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].wp, MAKEWPARAM(1600, BN_CLICKED));
    EXPECT_EQ(cmds[0].lp, static_cast<LPARAM>(b));
    destroy_window(parent);
}

// A click toggles only the BS_AUTOCHECKBOX; the BS_CHECKBOX stays unchecked until BM_SETCHECK sets
// it.
TEST(Button, CheckBoxWithoutAutoKeepsItsState) {
    HWND parent = ui_test::make_window();
    HWND manual = create_control("BUTTON", "m", WS_CHILD | BS_CHECKBOX, 0, 0, 60, 20, parent, 1);
    HWND autob = create_control("BUTTON", "a", WS_CHILD | BS_AUTOCHECKBOX, 0, 20, 60, 20, parent, 2);
    send_message(manual, BM_CLICK, 0, 0);
    send_message(autob, BM_CLICK, 0, 0);
    EXPECT_EQ(send_message(manual, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
    EXPECT_EQ(send_message(autob, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
    send_message(manual, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(send_message(manual, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
    destroy_window(parent);
}

TEST(Edit, TextLimitAndChangeNotification) {
    HWND parent = ui_test::make_window();
    HWND e = create_control("EDIT", "", WS_CHILD | ES_AUTOHSCROLL, 0, 0, 100, 20, parent, 9);
    ASSERT_NE(e, 0u);
    ui_test::pump();
    ui_test::received().clear();
    // Setting the text is enough to notify the parent once with EN_CHANGE.
    set_window_text(e, sj("売上"));
    auto cmds = commands_to(parent);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(HIWORD(cmds[0].wp), EN_CHANGE);
    // The two double-byte characters give a length of 4 bytes.
    EXPECT_EQ(send_message(e, WM_GETTEXTLENGTH, 0, 0), 4);
    // A 4-byte buffer leaves 3 bytes for text before the NUL: the first character takes 2, the
    // second would need 2 more, so 2 bytes come back.
    char small[4];
    // Cut to the buffer without splitting a double-byte character.
    EXPECT_EQ(send_message(e, WM_GETTEXT, sizeof small, reinterpret_cast<LPARAM>(small)), 2);
    EXPECT_EQ(std::string(small), sj("売"));
    // EM_LIMITTEXT reaches the QLineEdit as its maxLength.
    send_message(e, EM_LIMITTEXT, 3, 0);
    auto* q = qobject_cast<QLineEdit*>(control_widget(e));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->maxLength(), 3);
    destroy_window(parent);
}

// A class name with no mapped control yields the 0 handle instead of a window.
TEST(Controls, UnknownClassFails) {
    HWND parent = ui_test::make_window();
    EXPECT_EQ(create_control("LISTVIEW32", "", WS_CHILD, 0, 0, 1, 1, parent, 1), 0u);
    destroy_window(parent);
}

// Input method state is kept per window: opening it on a leaves b closed, and sets
// Qt::WA_InputMethodEnabled on a's widget, which closing clears.
TEST(InputMethod, StatePerWindow) {
    HWND a = ui_test::make_window();
    HWND b = ui_test::make_window();
    EXPECT_FALSE(ime_get_open_status(a));
    ASSERT_TRUE(ime_set_open_status(a, true));
    EXPECT_TRUE(ime_get_open_status(a));
    EXPECT_FALSE(ime_get_open_status(b));
    EXPECT_TRUE(window_widget(a)->testAttribute(Qt::WA_InputMethodEnabled));
    ASSERT_TRUE(ime_set_open_status(a, false));
    EXPECT_FALSE(ime_get_open_status(a));
    EXPECT_FALSE(window_widget(a)->testAttribute(Qt::WA_InputMethodEnabled));

    // A fresh window starts in native, full-width, roman conversion with phrase prediction;
    // setting the status replaces both values, so the full-width and roman bits are gone
    // afterwards.
    UINT conv = 0, sent = 0;
    ASSERT_TRUE(ime_get_conversion_status(b, &conv, &sent));
    EXPECT_EQ(conv, IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE | IME_CMODE_ROMAN);
    EXPECT_EQ(sent, IME_SMODE_PHRASEPREDICT);
    ASSERT_TRUE(ime_set_conversion_status(b, IME_CMODE_NATIVE | IME_CMODE_KATAKANA, IME_SMODE_NONE));
    ASSERT_TRUE(ime_get_conversion_status(b, &conv, &sent));
    EXPECT_EQ(conv, IME_CMODE_NATIVE | IME_CMODE_KATAKANA);
    EXPECT_EQ(sent, IME_SMODE_NONE);

    // The composition form is stored per window and read back with its style and point unchanged.
    COMPOSITIONFORM f;
    f.dwStyle = CFS_POINT;
    f.ptCurrentPos = {120, 45};
    ASSERT_TRUE(ime_set_composition_window(a, f));
    COMPOSITIONFORM got;
    ASSERT_TRUE(ime_get_composition_window(a, &got));
    EXPECT_EQ(got.dwStyle, CFS_POINT);
    EXPECT_EQ(got.ptCurrentPos.x, 120);
    EXPECT_EQ(got.ptCurrentPos.y, 45);
    // A handle that names no window makes the setter fail.
    EXPECT_FALSE(ime_set_open_status(0xFFFFFF, true));  // no such window
    destroy_window(a);
    destroy_window(b);
}

}  // namespace
