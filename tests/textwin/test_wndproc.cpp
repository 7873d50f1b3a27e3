// The window procedure with a real window and a recording frame window in this process.
#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <memory>
#include <vector>

#include "support/offscreen_app.h"
#include "common/messages.h"
#include "plat/base/text/text.h"
#include "plat/ui/clipboard.h"
#include "plat/ui/scroll.h"
#include "plat/win/win_qt.h"
#include "plat/image/image_qt.h"
#include "support/test_support.h"
#include "textwin/kvtw.h"
#include "text_window_fixture.h"

namespace {

using namespace kvtw;

using namespace plat::win;
using qel_test::pump;

using textwin_test::frame_got;
using textwin_test::g_frame_log;

class KvtwWindow : public textwin_test::TextWindowTest {
protected:
    void SetUp() override { open_window(7, {{0, 0}, {1, 0xFFFFFF}}); }
    LRESULT send(UINT m, WPARAM w, LPARAM l) { return kvtw_wndproc(*k, hwnd, m, w, l); }
};

TEST_F(KvtwWindow, CreateSetsUpTheScreen) {
    EXPECT_TRUE(k->wnd.created);
    EXPECT_EQ(k->scr.line_mode, 25);
    EXPECT_NE(k->dc.hmemdc_, nullptr);
    RECT cr;
    get_client_rect(hwnd, &cr);
    EXPECT_EQ(k->wnd.frame_w, k->st.W - cr.right);
    EXPECT_EQ(k->wnd.frame_h, k->st.H - cr.bottom);
}

// new_debug 8: the window's creation leaves its facts in qel\work\kvtw_wchar_t.txt.
class KvtwWindowTraced : public textwin_test::TextWindowTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(tree.drive('C') / "qel/work");
        new_debug = 8;
        open_window(7, {{0, 0}, {1, 0xFFFFFF}});
    }
};

TEST_F(KvtwWindowTraced, CreationIsTracedWithNewDebug8) {
    auto t = qel_test::read_file(tree.drive('C') / "qel/work/kvtw_wchar_t.txt");
    ASSERT_TRUE(t);
    const std::string window = "CreateWindow : drive[C:\\], folder[C:\\qel], hwnd[" + std::to_string(hwnd) +
                               "], f_hwnd[" + std::to_string(frame) + "], title[Z0007 :], size(656,408)";
    EXPECT_NE(t->find(window), std::string::npos) << *t;
    EXPECT_NE(t->find("CreateFont : face[], height[16], width[8], font["), std::string::npos) << *t;
}

TEST_F(KvtwWindow, HostDataIsExactlyTheBytesGiven) {
    // A heap block of exactly cbData bytes: nothing after it may be read.
    const char text[] = "HELLO";
    auto buf = std::make_unique<char[]>(5);
    std::memcpy(buf.get(), text, 5);
    COPYDATASTRUCT cd{common::CD_CRT_DATA, 5, buf.get()};
    k->set.debug = 1;  // the data is logged at level 1
    std::filesystem::create_directories(tree.drive('C') / "qel/kvinf");
    EXPECT_EQ(send(WM_COPYDATA, frame, reinterpret_cast<LPARAM>(&cd)), 0);
    EXPECT_EQ(row_text(k->scr, 0, 0, 6), "HELLO ");
    auto log = qel_test::read_file(tree.drive('C') / "qel/kvinf/KvtwErrorLog.txt");
    ASSERT_TRUE(log);
    EXPECT_NE(log->find(plat::text::sj("は ") + "HELLO\r\n"), std::string::npos);

    // 'C' only with WM_COPYDATA; unknown codes and empty blocks do nothing.
    wm_copydata_ex(*k, hwnd, WM_USER, 0, &cd);
    COPYDATASTRUCT other{'S', 5, buf.get()};
    send(WM_COPYDATA, frame, reinterpret_cast<LPARAM>(&other));
    COPYDATASTRUCT none{common::CD_CRT_DATA, 9, nullptr};
    send(WM_COPYDATA, frame, reinterpret_cast<LPARAM>(&none));
    EXPECT_EQ(k->scr.col, 5);
}

TEST_F(KvtwWindow, HandleTableTakesAtMost400Bytes) {
    std::vector<int32_t> table(125);
    for (int i = 0; i < 125; ++i) table[i] = 1000 + i;
    COPYDATASTRUCT cd{common::CD_HWND_ALL, 500, table.data()};
    send(WM_COPYDATA, frame, reinterpret_cast<LPARAM>(&cd));
    EXPECT_EQ(k->wnd.hwnd_all[0], 1000);
    EXPECT_EQ(k->wnd.hwnd_all[99], 1099);
    std::vector<int32_t> small = {5, 6};
    COPYDATASTRUCT cd2{common::CD_HWND_ALL, 8, small.data()};
    send(WM_COPYDATA, frame, reinterpret_cast<LPARAM>(&cd2));
    EXPECT_EQ(k->wnd.hwnd_all[1], 6);
    EXPECT_EQ(k->wnd.hwnd_all[2], 1002);
}

TEST_F(KvtwWindow, ScrollBars) {
    k->scr.virt_h = 1000;
    k->scr.virt_w = 656;
    k->wnd.scroll_opt = 0;
    send(WM_SIZE, SIZE_RESTORED, MAKELPARAM(656, 408));
    EXPECT_EQ(k->wnd.jubun, 3000);
    send(WM_VSCROLL, plat::ui::SB_LINEDOWN, 0);
    EXPECT_EQ(k->wnd.ypos, 0);  // scroll option 0: the bars do nothing

    k->wnd.scroll_opt = 1;
    send(WM_SIZE, SIZE_RESTORED, MAKELPARAM(656, 408));
    pump(20);  // the scroll bars take their band: the client area shrinks (WM_SIZE again)
    EXPECT_EQ(k->wnd.jubun, 0);
    const int client = k->wnd.yclient;
    ASSERT_GT(client, 300);
    const int range = 1000 - client;
    auto even = [](int v) { return v < 0 ? 0 : v / 2 * 2; };
    int model = 0;
    struct Step {
        int code, pos;
    } steps[] = {
        {plat::ui::SB_LINEDOWN, 0}, {plat::ui::SB_THUMBPOSITION, 101}, {plat::ui::SB_THUMBTRACK, 300},
        {plat::ui::SB_PAGEDOWN, 0}, {plat::ui::SB_PAGEDOWN, 0},        {plat::ui::SB_LINEUP, 0},
        {plat::ui::SB_TOP, 0},      {plat::ui::SB_PAGEUP, 0},          {plat::ui::SB_BOTTOM, 0},
    };
    for (const auto& s : steps) {
        int d = 0;
        switch (s.code) {
            case plat::ui::SB_LINEDOWN: d = range / 10; break;
            case plat::ui::SB_LINEUP: d = -(range / 10); break;
            case plat::ui::SB_PAGEDOWN: d = client; break;
            case plat::ui::SB_PAGEUP: d = -client; break;
            case plat::ui::SB_THUMBPOSITION: d = s.pos - model; break;
            case plat::ui::SB_TOP: d = -model; break;
            case plat::ui::SB_BOTTOM: d = range - model; break;
        }
        if (d) model = even(std::min(model + d, range));
        send(WM_VSCROLL, MAKEWPARAM(s.code, s.pos), 0);
        EXPECT_EQ(k->wnd.ypos, model) << s.code;
        EXPECT_EQ(k->wnd.ypos % 2, 0);
    }
    EXPECT_EQ(k->wnd.ypos, even(range));
    send(WM_VSCROLL, MAKEWPARAM(plat::ui::SB_THUMBPOSITION, 101), 0);
    EXPECT_EQ(k->wnd.ypos, 100);  // even positions only
    EXPECT_EQ(plat::ui::get_scroll_pos(hwnd, plat::ui::SB_VERT), 100);
    // A range below 10: line down does nothing.
    k->scr.virt_w = 664;
    send(WM_SIZE, SIZE_RESTORED, MAKELPARAM(656, 408));
    send(WM_HSCROLL, plat::ui::SB_LINEDOWN, 0);
    EXPECT_EQ(k->wnd.xpos, 0);
    // A smaller virtual screen: the position is cut to the new range.
    k->scr.virt_h = client + 40;
    send(WM_SIZE, SIZE_RESTORED, MAKELPARAM(656, client));
    EXPECT_EQ(k->wnd.ypos, 40);
    // Graphics mode: the bars do nothing.
    k->dc.graphics = true;
    send(WM_VSCROLL, plat::ui::SB_TOP, 0);
    EXPECT_EQ(k->wnd.ypos, 40);
    k->dc.graphics = false;
}

// resize_window: the window gets the client size asked for plus the frame sizes kept at
// creation, the frame hears WM__WINSIZE (win_no, virtual width << 16 | virtual height as
// they were when the call began), and the columns and rows follow the virtual screen.
TEST_F(KvtwWindow, ResizeWindowArithmeticAndWinsize) {
    struct Case {
        int vw, vh;   // virtual screen before the call
        int w, h;     // client size asked for
        int cols, rows;
    } cases[] = {
        {800, 600, 700, 500, 98, 37},   // larger than the window: +20 first, then exact
        {656, 408, 400, 300, 80, 25},   // smaller
        {2000, 300, 640, 400, 248, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        k->scr.virt_w = c.vw;
        k->scr.virt_h = c.vh;
        g_frame_log.clear();
        resize_window(*k, c.w, c.h);
        pump(20);
        RECT wr{};
        ASSERT_TRUE(get_window_rect(hwnd, &wr));
        EXPECT_EQ(wr.right - wr.left, c.w + k->wnd.frame_w);
        EXPECT_EQ(wr.bottom - wr.top, c.h + k->wnd.frame_h);
        auto m = frame_got(common::WM__WINSIZE);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].wp, 7u);
        EXPECT_EQ(m[0].lp, static_cast<LPARAM>((c.vw << 16) + c.vh));
        EXPECT_EQ(k->scr.cols, c.cols);
        EXPECT_EQ(k->scr.rows, c.rows);
    }
    // Through the host's ESC [ 103 W: the virtual screen is set first, so the frame hears
    // the new one; the window's position stays.
    RECT before{};
    get_window_rect(hwnd, &before);
    g_frame_log.clear();
    const char cmd[] = "\x1b[103;720;450;600;380;1W";
    COPYDATASTRUCT cd{common::CD_CRT_DATA, static_cast<uint32_t>(std::strlen(cmd)), cmd};
    send(WM_COPYDATA, frame, reinterpret_cast<LPARAM>(&cd));
    pump(20);
    auto m = frame_got(common::WM__WINSIZE);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].lp, static_cast<LPARAM>((720 << 16) + 450));
    RECT after{};
    get_window_rect(hwnd, &after);
    EXPECT_EQ(after.right - after.left, 600 + k->wnd.frame_w);
    EXPECT_EQ(after.bottom - after.top, 380 + k->wnd.frame_h);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(k->scr.cols, (720 - 16) / 8);
    EXPECT_EQ(k->scr.rows, (450 - 8) / 16);
}

// A window made smaller by the host while the cursor stands below its new last row: the
// text that follows shows on the window's last rows (saved as a picture), one line
// scrolled, and the scroll's repaint leaves nothing of the text drawn before it.
TEST_F(KvtwWindow, TextAfterAShrinkShowsOnTheWindow) {
    std::string data;
    for (int r = 1; r <= 5; ++r) data += "\x1b[" + std::to_string(r) + ";1HL" + std::to_string(r);
    data += "\x1b[20;1H\x1b[103;600;100;600;380;0WAFTER\r\nNEXT";
    COPYDATASTRUCT cd{common::CD_CRT_DATA, static_cast<uint32_t>(data.size()), data.data()};
    send(WM_COPYDATA, frame, reinterpret_cast<LPARAM>(&cd));
    pump(20);
    ASSERT_EQ(k->scr.rows, 5);
    EXPECT_EQ(k->scr.row, 4);
    EXPECT_EQ(k->scr.col, 4);
    EXPECT_EQ(row_text(k->scr, 3, 0, 6), "AFTER ");
    EXPECT_EQ(row_text(k->scr, 4, 0, 6), "NEXT  ");
    EXPECT_EQ(row_text(k->scr, 0, 0, 3), "L2 ");
    invalidate_rect(hwnd, nullptr, false);
    update_window(hwnd);
    pump(50);
    const QImage img = plat::image::to_qimage(window_image(*k));
    ASSERT_FALSE(img.isNull());
    std::filesystem::create_directories(qel_test::artifacts_dir());
    const auto png = qel_test::artifacts_dir() / "textwin_shrink_cursor.png";
    EXPECT_TRUE(img.save(QString::fromStdString(png.string()), "PNG")) << png;
    ASSERT_EQ(k->wnd.xpos, 0);
    ASSERT_EQ(k->wnd.ypos, 0);
    // Text pixels (white on black) in the cells col0 .. col1 - 1 of a row.
    auto lit = [&](int row, int col0, int col1) {
        int n = 0;
        for (int y = row_top(*k, row); y < row_top(*k, row) + k->st.h && y < img.height(); ++y)
            for (int x = col_left(*k, col0); x < col_left(*k, col1) && x < img.width(); ++x)
                if ((img.pixel(x, y) & 0xFFFFFF) != 0) ++n;
        return n;
    };
    EXPECT_GT(lit(3, 0, 5), 0) << "AFTER on the row above the last";
    EXPECT_GT(lit(4, 0, 4), 0) << "NEXT on the last row";
    EXPECT_EQ(lit(4, 4, 10), 0) << "nothing left of AFTER drawn on the last row before the scroll";
    EXPECT_EQ(lit(2, 2, 10), 0) << "row 2 holds L4 alone";
}

// The ruled-line masks are in virtual-screen pixels: a repaint lays them over the view
// shifted by the scroll position, so a line stays on its text while the view scrolls.
TEST_F(KvtwWindow, RuledLinesMoveWithTheScrolledView) {
    k->dc.palette[1] = plat::gdi::RGB(255, 0, 0);
    const char cmd[] = "\x1b[103;656;1000;656;408;1W\x1b[6;1;10;300;200;300G";
    COPYDATASTRUCT cd{common::CD_CRT_DATA, static_cast<uint32_t>(std::strlen(cmd)), cmd};
    send(WM_COPYDATA, frame, reinterpret_cast<LPARAM>(&cd));
    pump(20);
    ASSERT_EQ(k->dc.ruled_count, 1);
    ASSERT_GT(k->wnd.yclient, 300);
    auto shown = [&] {
        invalidate_rect(hwnd, nullptr, false);
        update_window(hwnd);
        pump(50);
        return plat::image::to_qimage(window_image(*k));
    };
    auto red = [](const QImage& img, int x, int y) { return (img.pixel(x, y) & 0xFFFFFF) == 0xFF0000u; };
    // The line is at mask row 300 + 4 = 304, from x 18 to 208.
    QImage img = shown();
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(red(img, 100, 304));
    send(WM_VSCROLL, MAKEWPARAM(plat::ui::SB_THUMBPOSITION, 100), 0);
    ASSERT_EQ(k->wnd.ypos, 100);
    img = shown();
    EXPECT_TRUE(red(img, 100, 204)) << "shifted up by the scroll position";
    EXPECT_FALSE(red(img, 100, 304));
    send(WM_VSCROLL, MAKEWPARAM(plat::ui::SB_THUMBPOSITION, 0), 0);
    img = shown();
    EXPECT_TRUE(red(img, 100, 304)) << "back in place";
    EXPECT_FALSE(red(img, 100, 204));
}

TEST_F(KvtwWindow, SystemCommands) {
    EXPECT_EQ(send(WM_SYSCOMMAND, SC_MAXIMIZE, 0), 0);
    EXPECT_EQ(send(WM_SYSCOMMAND, SC_MAXIMIZE | 2, 0), 0);
    EXPECT_FALSE(is_zoomed(hwnd));
    k->wnd.size_lock = 1;
    EXPECT_EQ(send(WM_SYSCOMMAND, SC_SIZE, 0), 0);
    k->wnd.move_lock = 1;
    EXPECT_EQ(send(WM_SYSCOMMAND, SC_MOVE, 0), 0);
}

TEST_F(KvtwWindow, MessagesToTheFrame) {
    send(WM_COMMAND, 6005, 0);
    send(WM_COMMAND, 6181, 0);
    auto menu = frame_got(common::WM__MENUCMD);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].wp, 5u);

    for (int i = 0; i < 3; ++i) EXPECT_EQ(send(common::WM__PRINTOUT, 0, 0), 0);
    auto keys = frame_got(common::WM__KEYIN);
    ASSERT_EQ(keys.size(), 3u);
    for (auto& m : keys) {
        EXPECT_EQ(m.wp, 7u);
        EXPECT_EQ(m.lp, 0x47);
    }

    g_frame_log.clear();
    send(WM_LBUTTONDOWN, 0, MAKELPARAM(108, 24));
    send(WM_LBUTTONDOWN, MK_SHIFT, MAKELPARAM(108, 24));  // Shift: no click event
    send(WM_LBUTTONDOWN, 0, MAKELPARAM(2, 1));            // margin: dot 0, 0
    auto clicks = frame_got(common::WM__LBUTTONDOWN);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].wp, 7u);
    EXPECT_EQ(clicks[0].lp, (20 << 16) | 100);
    EXPECT_EQ(clicks[1].lp, 0);

    send(WM_NCMOUSEMOVE, 3, 4);
    ASSERT_EQ(frame_got(common::WM__CHILD_MOUSEMOVE).size(), 1u);
}

TEST_F(KvtwWindow, RightClicks) {
    qel_test::TempDir dir;
    qel_test::ScopedEnv log("QEL_UI_LOG", (dir.path() / "ui.log").string());
    struct Case {
        int x, y;
        size_t rbutton;
        bool box;
    } cases[] = {{5, 20, 0, false}, {5, 5, 0, true}, {100, 100, 1, false}};
    for (const auto& c : cases) {
        g_frame_log.clear();
        std::filesystem::remove(dir.path() / "ui.log");
        send(WM_RBUTTONDOWN, 0, MAKELPARAM(c.x, c.y));
        auto pop = frame_got(common::WM__POPUP);
        ASSERT_EQ(pop.size(), 1u);
        EXPECT_EQ(pop[0].wp, 1u);
        EXPECT_EQ(pop[0].lp, 7);
        EXPECT_EQ(frame_got(common::WM__RBUTTONDOWN).size(), c.rbutton);
        std::string ui = qel_test::read_file(dir.path() / "ui.log").value_or("");
        EXPECT_EQ(ui.find("WM_RBUTTONDOWN") != std::string::npos, c.box) << ui;
        if (c.box) {
            EXPECT_NE(ui.find("子Windowの設定値"), std::string::npos);
            EXPECT_NE(ui.find("親Windowの設定値"), std::string::npos);
        }
    }
}

// Two text windows in one process, on one frame: each window's messages reach its own
// object, from its creation on.
TEST_F(KvtwWindow, TwoWindowsInOneProcessEachGetTheirOwnMessages) {
    std::unique_ptr<Kvtw> b = make_text_window(9, {{0, 0}, {1, 0xFFFFFF}});
    const HWND hb = b->st.hwnd;
    ASSERT_NE(hb, 0u);
    ASSERT_NE(hb, hwnd);
    EXPECT_TRUE(b->wnd.created);
    pump(20);
    g_frame_log.clear();
    // Through the window layer's registered procedure, as the frame sends them.
    auto host = [](HWND to, const std::string& bytes) {
        COPYDATASTRUCT cd{common::CD_CRT_DATA, static_cast<uint32_t>(bytes.size()), bytes.data()};
        send_message(to, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd));
    };
    host(hwnd, "SEVEN");
    host(hb, "NINE");
    EXPECT_EQ(row_text(k->scr, 0, 0, 6), "SEVEN ");
    EXPECT_EQ(row_text(b->scr, 0, 0, 6), "NINE  ");
    EXPECT_EQ(send_message(hb, common::WM__PRINTOUT, 0, 0), 0);
    EXPECT_EQ(send_message(hwnd, common::WM__PRINTOUT, 0, 0), 0);
    EXPECT_EQ(send_message(hb, common::WM__PRINTOUT, 0, 0), 0);
    auto keys = frame_got(common::WM__KEYIN);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].wp, 9u);
    EXPECT_EQ(keys[1].wp, 7u);
    EXPECT_EQ(keys[2].wp, 9u);
    // The end of one window leaves the other's object at work.
    destroy_window(hb);
    host(hwnd, "!");
    EXPECT_EQ(row_text(k->scr, 0, 0, 6), "SEVEN!");
    EXPECT_EQ(row_text(b->scr, 0, 0, 6), "NINE  ");
}

TEST(KvtwImeBox, TextListsEveryFlag) {
    std::string t = plat::text::cp932_to_utf8(ime_status_text(0x0009, 4, 0x0102, 99));
    EXPECT_NE(t.find("対応言語モード：(0x0001)\n"), std::string::npos);
    EXPECT_NE(t.find("ひらがなモード：(0x0000)\n"), std::string::npos);
    EXPECT_NE(t.find("全角モード：(0x0008)：ON\n"), std::string::npos);
    EXPECT_NE(t.find("無変換モード(0x0000)：OFF\n"), std::string::npos);
    EXPECT_NE(t.find("変換モード：IME_SMODE_AUTOMATIC\n"), std::string::npos);
    // The frame's section: katakana and no-conversion on, sentence mode 99 gives no line.
    auto frame = t.substr(t.find("親Windowの設定値"));
    EXPECT_NE(frame.find("カタカナモード：(0x0002)\n"), std::string::npos);
    EXPECT_NE(frame.find("無変換モード(0x0100)：ON\n"), std::string::npos);
    EXPECT_EQ(frame.find("IME_SMODE"), std::string::npos);
}

TEST_F(KvtwWindow, PasteOnTheCursorCellAndCopyAWordElsewhere) {
    auto put_text = [&](const std::string& t) {
        ASSERT_TRUE(plat::ui::open_clipboard(hwnd));
        plat::ui::empty_clipboard();
        plat::ui::set_clipboard_text_data(plat::ui::CF_TEXT, t);
        plat::ui::close_clipboard();
    };
    put_text("ab");
    send(WM_LBUTTONDBLCLK, MK_SHIFT, MAKELPARAM(10, 6));  // cursor cell (0, 0), a blank
    auto keys = frame_got(common::WM__KEYIN);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].lp, 'a');
    EXPECT_EQ(keys[1].lp, 'b');

    g_frame_log.clear();
    put_text(std::string(300, 'x'));
    send(WM_LBUTTONDBLCLK, MK_SHIFT, MAKELPARAM(10, 6));
    EXPECT_TRUE(frame_got(common::WM__KEYIN).empty());  // over 256 bytes: nothing

    // Row 1: "WORD   " and a long word of 200 bytes on row 2.
    std::string row1 = "\r\nWORD  ";
    COPYDATASTRUCT cd{common::CD_CRT_DATA, static_cast<uint32_t>(row1.size()), row1.data()};
    send(WM_COPYDATA, frame, reinterpret_cast<LPARAM>(&cd));
    send(WM_LBUTTONDBLCLK, MK_SHIFT, MAKELPARAM(8 + 8 + 2, 4 + 16 + 3));  // row 1, column 1
    auto got = [&] {
        plat::ui::open_clipboard(hwnd);
        auto t = plat::ui::get_clipboard_text_data();
        plat::ui::close_clipboard();
        return t.value_or("");
    };
    EXPECT_EQ(got(), "ORD");
    for (int c = 0; c < 200; ++c) k->scr.ch[SCR_COLS * 2 + c] = 'q';  // a word longer than the row
    send(WM_LBUTTONDBLCLK, MK_SHIFT, MAKELPARAM(8 + 2, 4 + 32 + 3));  // row 2: at most 140
    EXPECT_EQ(got(), std::string(140, 'q'));
    send(WM_LBUTTONDBLCLK, MK_SHIFT, MAKELPARAM(8 + 8 * 5 + 2, 4 + 16 + 3));  // a blank: nothing
    EXPECT_EQ(got(), std::string(140, 'q'));
    send(WM_LBUTTONDBLCLK, MK_SHIFT, MAKELPARAM(600, 390));  // outside the screen's cells
    EXPECT_EQ(got(), std::string(140, 'q'));
}

TEST_F(KvtwWindow, PaintShowsTheScreenOnTheSurface) {
    const char text[] = "\x1b[7mREV\x1b[0m";
    COPYDATASTRUCT cd{common::CD_CRT_DATA, static_cast<uint32_t>(std::strlen(text)), text};
    send(WM_COPYDATA, frame, reinterpret_cast<LPARAM>(&cd));
    flush_text(*k);
    pump(100);  // the window is exposed once the loop has run
    invalidate_rect(hwnd, nullptr, false);
    update_window(hwnd);
    // The repaint reaches the surface through the loop: wait for the row bands.
    for (int i = 0; i < 100 && (window_surface(hwnd)->pixel(300, 200) & 0xFFFFFF) != 0; ++i) pump(20);
    QImage img = plat::image::to_qimage(window_image(*k));
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(is_window_visible(hwnd));
    int white = 0;
    for (int y = 4; y < 20; ++y)
        for (int x = 8; x < 8 + 24; ++x) white += (img.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_GT(white, 100);  // reverse video: white ground under the three letters
    EXPECT_EQ(img.pixel(300, 200) & 0xFFFFFF, 0u);
}

TEST_F(KvtwWindow, ExitReleasesTheDrawingObjects) {
    send(common::WM__EXIT, 0, 0);
    EXPECT_EQ(k->dc.hmemdc_, nullptr);
    EXPECT_EQ(k->dc.font, nullptr);
    EXPECT_EQ(k->dc.class_brush, nullptr);
}

}  // namespace
