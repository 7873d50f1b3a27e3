// Keys of the form window: the key routine with its scroll and zoom keys, the key text
// table, the double-byte rule of typed texts, the select list's blank, the window
// procedure's F6 and F24 steps, button commands and clicks on the form.

#include "forms/efile.h"
#include "forms/keys.h"
#include "forms/mouse.h"
#include "forms/wndproc.h"
#include "forms_fixture.h"
#include "plat/gdi/gdi_qt.h"
#include "support/test_support.h"
#include "support/window_env.h"

#include <QImage>

namespace {

using namespace forms_test;
using namespace plat::win;

struct FormsKeys : FormsTest {
    Recorder kr;
    void SetUp() override {
        FormsTest::SetUp();
        kr.k = &k;
        k.ops = &kr;
    }
    std::vector<int> keys_sent() const {
        std::vector<int> r;
        for (const Sent& s : kr.sent_to(kFrame, common::WM__KEYIN)) {
            EXPECT_EQ(s.w, 5u);
            r.push_back(static_cast<int>(s.l));
        }
        return r;
    }
};

TEST_F(FormsKeys, KeyTextsAndModifiers) {
    Onkeydown(k, kMain, VK_UP);
    Onkeydown(k, kMain, VK_F5);
    Onkeydown(k, kMain, VK_F1);  // empty text: nothing
    Onkeydown(k, kMain, VK_SHIFT);
    EXPECT_EQ(keys_sent(), (std::vector<int>{0x10, 0x18}));
    host("\x1b[11;2zS1");  // Shift+F1 has id 11
    kr.held = {VK_SHIFT};
    Onkeydown(k, kMain, VK_F1);
    EXPECT_EQ(keys_sent(), (std::vector<int>{0x10, 0x18, 'S', '1'}));
    // F11 with bit value 4 of up_down_invf does nothing.
    host("\x1b[32;1zE");
    kr.held.clear();
    k.st.up_down_invf = 4;
    kr.sent.clear();
    Onkeydown(k, kMain, VK_F11);
    EXPECT_TRUE(keys_sent().empty());
    k.st.up_down_invf = 0;
    Onkeydown(k, kMain, VK_F11);
    EXPECT_EQ(keys_sent(), (std::vector<int>{'E'}));
}

TEST_F(FormsKeys, PageKeysScrollAndHomeZooms) {
    Onkeydown(k, kMain, VK_NEXT);
    Onkeydown(k, kMain, VK_PRIOR);
    k.st.up_down_invf = 1;
    Onkeydown(k, kMain, VK_NEXT);
    kr.held = {VK_CONTROL};
    Onkeydown(k, kMain, VK_RIGHT);
    Onkeydown(k, kMain, VK_UP);
    auto v = kr.sent_to(kDraw, WM_VSCROLL);
    auto h = kr.sent_to(kDraw, WM_HSCROLL);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].w, 101u);
    EXPECT_EQ(v[1].w, 100u);
    EXPECT_EQ(v[2].w, 100u);  // reversed
    EXPECT_EQ(v[3].w, 101u);  // Ctrl+Up = Page Up, reversed
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].w, 100u);  // Ctrl+Right = Page Down, reversed
    kr.held.clear();
    Onkeydown(k, kMain, VK_HOME);
    auto c = kr.sent_to(kMain, WM_COMMAND);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].w, 1500u);
    EXPECT_TRUE(keys_sent().empty());
}

TEST_F(FormsKeys, ShownPageButtonsTakeThePageKeys) {
    form("B19;Next");  // button 1018
    Onkeydown(k, kMain, VK_NEXT);
    Onkeydown(k, kMain, VK_PRIOR);  // 1017 not shown: a plain Page Up does nothing
    auto c = kr.sent_to(kMain, WM_COMMAND);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].w, 1018u);
    EXPECT_TRUE(kr.sent_to(kDraw, WM_VSCROLL).empty());
}

TEST_F(FormsKeys, TypedTextsKeepTheDoubleByteRule) {
    for (uint8_t b : {uint8_t('a'), uint8_t(0x82), uint8_t(0xA0), uint8_t(0xF0), uint8_t(0x40), uint8_t(0xB1)})
        keychar(k, b);
    EXPECT_EQ(keys_sent(), (std::vector<int>{'a', 0x82, 0xA0, 0xE4, 0x40, 0xB1}));
    kr.sent.clear();
    keycharUni2(k, kMain, u'漢');
    keycharUni2(k, kMain, u'ｱ');
    keycharUni2(k, kMain, u'z');
    EXPECT_EQ(keys_sent(), (std::vector<int>{0x8A, 0xBF, 0xB1, 'z'}));
}

TEST_F(FormsKeys, SelectListTakesTheBlankAndDropsOtherKeys) {
    k.in.select_mode = 1;
    keychar(k, ' ');
    EXPECT_EQ(k.in.select_mode, 2);
    EXPECT_EQ(kr.sent_to(kDraw, WM_LBUTTONDOWN).size(), 1u);
    k.in.select_mode = 1;
    k.keys.fkey = 0;
    keychar(k, 'x');
    Onkeydown(k, kMain, VK_F5);  // 0x18 reaches the host
    EXPECT_EQ(keys_sent(), (std::vector<int>{0x18}));
}

TEST_F(FormsKeys, InsertCopiesAndPastesTheField) {
    k.in.input_kind = 1;
    k.in.held_text = "  123";
    Onkeydown(k, kMain, VK_INSERT);
    EXPECT_EQ(k.in.paste, "123");
    k.in.held_text = "   ";
    Onkeydown(k, kMain, VK_INSERT);
    EXPECT_EQ(keys_sent(), (std::vector<int>{'1', '2', '3'}));
}

TEST_F(FormsKeys, F6RoutesByItsMode) {
    // '0': an ordinary key.
    EXPECT_TRUE(kvgp2::special_key(k, kMain, VK_F6) == false);
    // ESC [ 200 alone: the refusal box, then the key.
    k.ef.F6_MODE = "1";
    EXPECT_TRUE(kvgp2::special_key(k, kMain, VK_F6));
    ASSERT_EQ(kr.boxes.size(), 1u);
    EXPECT_EQ(kr.boxes[0].caption, sj("ESC[200コマンドからの電子申告実行"));
    // ESC [ 201 with '3': button 1005 is disabled, then the bridge runs processing mode 0
    // (send), whose check fails without a result path: its notice and the 10-minute one.
    host("\x1b[201;1;0W2\x1b[201;1;11W3");
    struct En : Recorder {
        std::vector<std::pair<int, bool>> enabled;
        void enable_button(int id, bool on) override { enabled.push_back({id, on}); }
    } en;
    en.k = &k;
    k.ops = &en;
    EXPECT_TRUE(kvgp2::special_key(k, kMain, VK_F6));
    ASSERT_EQ(en.enabled.size(), 1u);
    EXPECT_EQ(en.enabled[0], (std::pair<int, bool>{1005, false}));
    ASSERT_EQ(en.boxes.size(), 2u);
    EXPECT_NE(en.boxes[0].text.find(sj("実行結果保存ファイルパスに異常があります[]")), std::string::npos);
    EXPECT_NE(en.boxes[1].text.find(sj("地方税送信実行画面が10分間閉じません")), std::string::npos);
}

TEST_F(FormsKeys, F24WithAValidRequestReturnsToIdle) {
    qel_test::DriveTree tree;
    tree.write("C/a.txt", "x");
    host("\x1b[210;15;0WC:\\a.txt*C:\\b.x");
    EXPECT_EQ(k.rq.s210, 0);
    EXPECT_TRUE(kvgp2::special_key(k, kMain, 0x87));
    EXPECT_EQ(k.rq.s210, R210_IDLE);
    EXPECT_EQ(qel_test::read_file(tree.root() / "C/b.x").value_or(""), "x");  // copied
    EXPECT_FALSE(k.st.ending);
    // Idle: an ordinary key.
    EXPECT_FALSE(kvgp2::special_key(k, kMain, 0x87));
}

TEST_F(FormsKeys, ZoomButtonsWalkTheSteps) {
    k.zm.muld = 3;
    k.zm.divd = 1;
    set_ba(k, 1);
    ASSERT_EQ(k.zm.bai_no, 0);
    kvgp2::button_command(k, 1700);  // level 0: nothing
    EXPECT_EQ(k.zm.bai_no, 0);
    kvgp2::button_command(k, 1701);
    EXPECT_EQ(k.zm.bai_no, 1);
    EXPECT_EQ(k.zm.muld, 2);
    EXPECT_EQ(k.zm.old_muld, 3);  // the previous level's ratio
    kvgp2::button_command(k, 1500);  // level 1 -> 0
    EXPECT_EQ(k.zm.bai_no, 0);
    kvgp2::button_command(k, 1500);  // level 0 -> 2
    EXPECT_EQ(k.zm.bai_no, 2);
    EXPECT_EQ(k.zm.muld, 3);
    EXPECT_EQ(k.zm.divd, 2);
    kvgp2::button_command(k, 1602);
    EXPECT_EQ(k.zm.bai_no, 2);
    // A special button sends its number to the frame.
    kvgp2::button_command(k, 1005);
    auto c = kr.sent_to(kFrame, common::WM__CLICK_CODE);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].w, 5u);
    EXPECT_EQ(c[0].l, 6);
}

TEST_F(FormsKeys, ClicksOnTheFormAndInTheFrame) {
    k.zm.muld = 1;
    k.zm.divd = 2;
    kvgp2::form_click(k, 108, 54, MK_LBUTTON);
    auto c = kr.sent_to(kFrame, common::WM__LBUTTONDOWN);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].w, 5u);
    EXPECT_EQ(c[0].l, 100 * 65536 + 200);
    k.set.mouse_xy32 = 1;
    kvgp2::form_click(k, 108, 54, MK_LBUTTON);
    auto c2 = kr.sent_to(kFrame, common::WM__LBUTTONDOWN2);
    ASSERT_EQ(c2.size(), 1u);
    EXPECT_EQ(c2[0].w, 200u * 256 + 5);
    EXPECT_EQ(c2[0].l, 100);
    // A drawn frame: a press 20 pixels right of its left edge is column 3.
    k.set.mouse_xy32 = 0;
    kr.sent.clear();
    k.zm.muld = 1;
    k.zm.divd = 1;
    k.zm.page_w = 600;
    k.zm.page_h = 400;
    k.zm.scaled_w = 1000;
    drawn_frame(5);
    kvgp2::form_click(k, 108 + 20, 110, MK_LBUTTON);
    auto c3 = kr.sent_to(kFrame, common::WM__LBUTTONDOWN);
    ASSERT_EQ(c3.size(), 1u);
    EXPECT_EQ(c3[0].w, 0x5A05u);
    EXPECT_EQ(c3[0].l, 3);
}

// The input cursor's log (level 4: debug bit 128, DispCursor.txt): the cursor's colour, the
// frame style, the frame before and after it is kept in view, the cursor's place; a cursor
// right of the visible part is followed by a scroll, logged at levels 4 and 2; a cursor
// position of 1000 or more draws nothing and says so.
TEST(FormsCursorLog, DispCursorLogsTheCursorAndTheFollowScroll) {
    ASSERT_TRUE(qel_test::init_window_layer("forms_tests"));
    qel_test::DriveTree tree;
    tree.write("C/qel/kvinf/.keep", "");
    struct Focused : Recorder {
        HWND focus() override { return FormsTest::kMain; }
    } rec;
    auto kp = std::make_unique<Kvgp2>();
    Kvgp2& k = *kp;
    rec.k = &k;
    rec.route_scroll = false;
    k.ops = &rec;
    k.st.base = "C:\\";
    k.st.sitahwnd = FormsTest::kMain;
    k.st.schwnd = FormsTest::kDraw;
    k.st.newhwnd = FormsTest::kFrameWin;
    k.st.win_no = 5;
    k.ft.FileNo = 1;
    k.set.debug = 128 | 4;
    k.zm.muld = k.zm.divd = 1;
    k.zm.page_w = 200;
    k.zm.page_h = 100;
    k.in.win_state = 1;
    k.in.x = 20;
    k.in.y = 10;
    k.in.w = 170;
    k.in.h = 20;
    k.in.cell_w = 8;
    k.in.cell_h = 16;
    k.in.curpos = 22;  // 22 cells of 8 right of the frame at 20 + 8: right of the 200 pixels shown
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    plat::gdi::HDC dc = plat::gdi::create_image_dc(&img);
    ASSERT_NE(dc, nullptr);
    DispCursor(k, dc);
    k.in.curpos = 1000;
    DispCursor(k, dc);
    plat::gdi::delete_dc(dc);

    const std::string log = qel_test::read_file(tree.root() / "C/qel/kvinf/DispCursor.txt").value_or("");
    for (const char* line : {"≪■■■DiscCursor が呼ばれました■■■:カーソル色(", "≪win_state(1)：0:入力枠削除、1：カーソル入力枠、2:サイズ変更可能入力枠≫\r\n",
                             "≪入力枠(補正前)：rwin(", "≪入力枠(補正後)：rwin(", "≪カーソル情報：x(",
                             "width(2),height(16), curpos(22)≫\r\n",
                             "≪ｶｰｿﾙが表示領域右端を越えた＆ｶｰｿﾙが表示状態＆ｶｰｿﾙﾌﾞﾘﾝｸ以外≫\r\n",
                             "≪curpos(1000)>=1000なのでDispCursor処理をしない≫\r\n"})
        EXPECT_NE(log.find(sj(line)), std::string::npos) << line << "\n" << plat::text::cp932_to_utf8(log);
    const std::string err = qel_test::read_file(tree.root() / "C/qel/kvinf/ErrorLog.txt").value_or("");
    EXPECT_NE(err.find(sj("【自分に水平ｽｸﾛｰﾙﾊﾞｰ移動メッセージを送信しました】\r\n")), std::string::npos);
    // The scroll itself: a thumb track of the drawing window 100 pixels on.
    const auto scrolls = rec.sent_to(FormsTest::kDraw, WM_HSCROLL);
    ASSERT_FALSE(scrolls.empty());
    EXPECT_EQ(scrolls.back().w, (WPARAM{100} << 16) | 5u);
}

}  // namespace
