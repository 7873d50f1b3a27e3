// The form window's own windows in this test process (offscreen): the sizeable input frame
// dragged by its corner shows the rubber band on the drawing window, and its release types
// the new rectangle to the frame; Shift+F12 puts the window's picture on the clipboard. What
// a person would see is saved as PNG under the test-artifacts folder's forms/.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "forms/bytepath.h"
#include "forms/keys.h"
#include "forms/kvgp2.h"
#include "forms/msgs.h"
#include "forms/testmenu.h"
#include "forms/winops.h"
#include "forms/wndproc.h"
#include "forms/zoom.h"
#include "plat/base/text/text.h"
#include "plat/ui/clipboard.h"
#include "plat/ui/controls.h"
#include "plat/ui/script.h"
#include "plat/win/win.h"
#include "plat/win/win_qt.h"
#include "plat/image/image_qt.h"
#include "support/test_support.h"
#include "tools/testhost/script.h"
#include "support/window_env.h"

namespace {

using namespace plat::win;
using plat::text::sj;

std::vector<std::pair<UINT, LPARAM>> g_frame_msgs;

LRESULT frame_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == common::WM__KEYIN || msg == common::WM__CLICK_CODE || msg == common::WM__LBUTTONDOWN)
        g_frame_msgs.push_back({msg, lp});
    return def_window_proc(h, msg, wp, lp);
}

std::string typed() {
    std::string r;
    for (auto& [m, l] : g_frame_msgs)
        if (m == common::WM__KEYIN) r += static_cast<char>(l);
    return r;
}

void save(const QImage& img, const char* name) {
    std::filesystem::path dir = qel_test::artifacts_dir() / "forms";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(img.save(QString::fromStdString((dir / name).string()), "PNG"));
}

QImage window_picture(HWND h) {
    QWidget* w = window_widget(h);
    return w ? w->grab().toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

class FormsWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(qel_test::init_window_layer("forms_tests")); }

    void SetUp() override {
        static bool registered = register_class(WNDCLASS{"FormsTestFrame", frame_proc, 0, false});
        ASSERT_TRUE(registered);
        g_frame_msgs.clear();
        tree_.write("C/qel/kvinf/.keep", "");
        // A window that ended in an earlier test of this program may have asked the loop to
        // end; that request is taken here, so the posts of this test are dispatched.
        post_quit_message(0);
        run_message_loop();
        frame_ = create_window("FormsTestFrame", "frame", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
        ASSERT_NE(frame_, 0u);
        show_window(frame_, SW_SHOW);  // the form window is owned by it: shown with it
        ASSERT_TRUE(open_form_window(k, ops_, 1));
        pump();
    }

    // The form window object o of window number win_no on the frame, with its windows.
    bool open_form_window(kvgp2::Kvgp2& o, kvgp2::WinFormOps& o_ops, int win_no) {
        o.ops = &o_ops;
        o.st.f_hwnd = frame_;
        o.st.win_no = win_no;
        o.st.base = "C:\\";
        char title[16];
        std::snprintf(title, sizeof title, "Z%04d :", win_no);
        o.st.title = title;
        o.st.sx = 640;
        o.st.sy = 480;
        auto& p = o.st.palette;
        p[0] = 0xFFFFFF;
        p[1] = 0x000000;
        p[20] = 0xC0FFFF;
        p[21] = 0x80FFFF;
        p[22] = 0x000000;
        p[23] = 0x0000FF;
        o.st.font1 = sj("ＭＳ ゴシック");
        o.st.font2 = o.st.font1;
        if (!kvgp2::create_windows(o, SW_SHOWNORMAL)) return false;
        kvgp2::set_ba(o, 1);
        kvgp2::init_key_table(o);
        o.zm.muld = 1;
        o.zm.divd = 1;
        o.zm.recompute = 1;
        kvgp2::bai_merge(o);
        return true;
    }

    void TearDown() override {
        // The windows go without the end-of-window steps (they would end the test's loop).
        k.st.ending = true;
        if (k.st.sitahwnd) destroy_window(k.st.sitahwnd);
        destroy_window(frame_);
    }

    void host(std::string_view bytes) {
        kvgp2::OnCopyData(k, common::CD_CRT_DATA, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    void form(std::string_view cmd) { host("\x1b?H" + std::string(cmd) + "\r"); }
    static void pump() { qel_test::pump(60); }

    qel_test::DriveTree tree_;  // the forms' files go into a drive tree of the test's own
    std::unique_ptr<kvgp2::Kvgp2> kp = std::make_unique<kvgp2::Kvgp2>();
    kvgp2::Kvgp2& k = *kp;
    kvgp2::WinFormOps ops_{k};
    HWND frame_ = 0;
};

// The first paint of the drawing window gives the buttons their texts and fonts: "▼" on the
// list buttons of the four call buttons, the zoom buttons' texts, one font per row; a later
// paint keeps them (the fonts are made once).
TEST_F(FormsWindow, FirstPaintLabelsTheButtonsAndGivesThemTheirFonts) {
    const QImage first_picture = window_picture(k.st.sitahwnd);  // the window is painted
    pump();
    ASSERT_NE(k.st.hfont[0], nullptr);
    auto text = [&](int id) { return plat::ui::get_control_text(k.st.buttons.at(id)).value_or("?"); };
    auto font = [&](int id) { return reinterpret_cast<void*>(send_message(k.st.buttons.at(id), WM_GETFONT, 0, 0)); };
    for (int id = 2005; id <= 2008; ++id) {
        EXPECT_EQ(text(id), sj("▼")) << id;
        EXPECT_EQ(font(id), k.st.hfont[4]) << id;
    }
    EXPECT_EQ(text(2009), "    ");  // the fifth pair is never shown
    EXPECT_EQ(font(2009), nullptr);
    EXPECT_EQ(text(1600), sj("拡大表示"));
    EXPECT_EQ(text(1601), sj("標準表示"));
    EXPECT_EQ(text(1602), sj("縮小表示"));
    const struct {
        int id;
        std::size_t font;
    } rows[] = {{1000, 0}, {1019, 0}, {1700, 1}, {1702, 1}, {1600, 2}, {1602, 2}, {2000, 3}, {2003, 3}};
    for (const auto& r : rows) EXPECT_EQ(font(r.id), k.st.hfont[r.font]) << r.id;
    void* first = k.st.hfont[0];
    invalidate_rect(k.st.schwnd, nullptr, true);
    save(window_picture(k.st.sitahwnd), "buttons_first_paint.png");
    pump();
    EXPECT_EQ(k.st.hfont[0], first);
}

TEST_F(FormsWindow, DraggedInputFrameShowsTheBandAndIsTyped) {
    host("\x1b[103;1200;900;700;500W");
    form("I");
    form("GL1;20;70;1000;70;FFFF");
    form("SF1;1;16;32");
    form("NW100;120;180;26;0;160;12345");
    form("D");
    pump();
    ASSERT_EQ(k.in.win_state, 2);
    ASSERT_TRUE(is_window_visible(k.st.newhwnd));
    RECT fr{};
    ASSERT_TRUE(get_window_rect(k.st.newhwnd, &fr));
    EXPECT_EQ(fr.right - fr.left, 180);
    EXPECT_EQ(fr.bottom - fr.top, 26);
    QImage before = window_picture(k.st.sitahwnd);
    save(before, "input_frame_before_drag.png");

    // Press the bottom right corner, drag it by (+40, +20).
    send_message(k.st.newhwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(178, 24));
    EXPECT_EQ(k.in.drag, 15);
    EXPECT_EQ(get_window_cursor(k.st.newhwnd), IDC_SIZENWSE);
    const POINT s = k.mouse.start;
    send_message(k.st.schwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(s.x + 40, s.y + 20));
    pump();
    const auto& b = k.in.band;
    ASSERT_GE(b[0], 0);
    EXPECT_EQ(b[2] - b[0], 220);
    EXPECT_EQ(b[3] - b[1], 46);
    // The band is drawn with an XOR pen on the drawing window: its right edge lies on the
    // form's white, where XOR with cyan gives red.
    QImage* surf = window_surface(k.st.schwnd);
    ASSERT_NE(surf, nullptr);
    const int ex = b[2] - 1, ey = (b[1] + b[3]) / 2;
    EXPECT_EQ(surf->pixel(ex, ey) & 0xFFFFFF, 0xFF0000u);
    save(window_picture(k.st.sitahwnd), "input_frame_rubber_band.png");

    send_message(k.st.schwnd, WM_LBUTTONUP, MK_LBUTTON, MAKELPARAM(s.x + 40, s.y + 20));
    pump();
    EXPECT_EQ(typed(), "\xa0W100;120;220;46\r");
    EXPECT_EQ(k.in.drag, 0);
    // Erased again: the surface is white where the band was.
    EXPECT_EQ(surf->pixel(ex, ey) & 0xFFFFFF, 0xFFFFFFu);
    save(window_picture(k.st.sitahwnd), "input_frame_after_drag.png");
}

// Two form windows in one process, on one frame: the host data sent to each window, and
// the mouse on each one's input frame, reach its own object only.
TEST_F(FormsWindow, TwoFormWindowsInOneProcessEachGetTheirOwnMessages) {
    auto bp = std::make_unique<kvgp2::Kvgp2>();
    kvgp2::Kvgp2& b = *bp;
    kvgp2::WinFormOps b_ops{b};
    ASSERT_TRUE(open_form_window(b, b_ops, 2));
    pump();
    ASSERT_NE(b.st.sitahwnd, k.st.sitahwnd);
    // Through the window layer's registered procedure, as the frame sends host data.
    auto host_to = [](HWND to, const std::string& bytes) {
        COPYDATASTRUCT cd{common::CD_CRT_DATA, static_cast<uint32_t>(bytes.size()), bytes.data()};
        send_message(to, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd));
    };
    auto input_frame = [&](HWND to, int width) {
        host_to(to, "\x1b[103;1200;900;700;500W");
        for (std::string cmd : {std::string("I"), std::string("SF1;1;16;32"),
                                "NW100;120;" + std::to_string(width) + ";26;0;160;12345", std::string("D")})
            host_to(to, "\x1b?H" + cmd + "\r");
    };
    input_frame(b.st.sitahwnd, 120);
    pump();
    EXPECT_EQ(b.in.win_state, 2);
    EXPECT_NE(k.in.win_state, 2);
    input_frame(k.st.sitahwnd, 180);
    pump();
    ASSERT_EQ(k.in.win_state, 2);
    RECT fa{}, fb{};
    ASSERT_TRUE(get_window_rect(k.st.newhwnd, &fa));
    ASSERT_TRUE(get_window_rect(b.st.newhwnd, &fb));
    EXPECT_EQ(fa.right - fa.left, 180);
    EXPECT_EQ(fb.right - fb.left, 120);
    // The corner of b's input frame starts a drag of b's frame only.
    send_message(b.st.newhwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(118, 24));
    EXPECT_EQ(b.in.drag, 15);
    EXPECT_EQ(k.in.drag, 0);
    send_message(b.st.schwnd, WM_LBUTTONUP, MK_LBUTTON, MAKELPARAM(b.mouse.start.x, b.mouse.start.y));
    pump();
    EXPECT_EQ(b.in.drag, 0);
    b.st.ending = true;
    destroy_window(b.st.sitahwnd);
}

TEST_F(FormsWindow, ShiftF12PutsTheWindowPictureOnTheClipboard) {
    host("\x1b[103;1200;900;700;500W");
    form("I");
    for (int y = 40; y <= 200; y += 40) form("GL1;20;" + std::to_string(y) + ";600;" + std::to_string(y) + ";FFFF");
    form("AM40;60");
    form("SF1;1;16;32");
    form("SM16;0");
    form("GM" + sj("現金出納帳"));
    form("D");
    pump();
    kvgp2::hard_copy(k);
    ASSERT_TRUE(plat::ui::open_clipboard(0));
    auto bitmap = plat::ui::get_clipboard_bitmap_data();
    plat::ui::close_clipboard();
    ASSERT_TRUE(bitmap);
    const QImage img = plat::image::to_qimage(*bitmap);
    RECT wr{};
    get_window_rect(k.st.sitahwnd, &wr);
    EXPECT_GT(img.width(), 100);
    EXPECT_GT(img.height(), 100);
    EXPECT_LE(img.width(), wr.right - wr.left);
    save(img, "screen_copy_shift_f12.png");
    // The drawing window's ruled line is in the picture: a black row at its place.
    QImage pic = img.convertToFormat(QImage::Format_RGB32);
    POINT p{0, 0};
    client_to_screen(k.st.schwnd, &p);
    POINT m{0, 0};
    client_to_screen(k.st.sitahwnd, &m);
    const int y = (p.y - m.y) + 40 + 4;
    const int x = (p.x - m.x) + 200;
    ASSERT_LT(y, pic.height());
    EXPECT_EQ(pic.pixel(x, y) & 0xFFFFFF, 0x000000u);
}

// A field with a select list in a drawn frame: a press on the frame opens the list as an
// owner-drawn popup (the window measures and draws its items); the scripted user takes the
// second item, whose number and CR reach the frame.
TEST_F(FormsWindow, SelectListOpensOnThePressAndTypesTheChoice) {
    qel_test::TempDir dir;
    const auto script = dir.path() / "ui.txt";
    {
        FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("4001\n", f);
        std::fclose(f);
    }
    qel_test::ScopedEnv env("QEL_UI_SCRIPT", script.string());
    plat::ui::reset_script();
    host("\x1b[103;1200;900;700;500W");
    form("NU0");
    form("I");
    form("GL1;20;70;1000;70;FFFF");
    form("NS100;120;300;26;0;160;" + sj("現金") + "\t" + sj("普通預金") + "\t" + sj("売掛金"));
    form("D");
    pump();
    ASSERT_EQ(k.in.win_state, 1);
    ASSERT_EQ(k.in.select_mode, 1);
    save(window_picture(k.st.sitahwnd), "select_field.png");
    const RECT r = kvgp2::frame_screen_rect(k);
    g_frame_msgs.clear();
    send_message(k.st.schwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 10, r.top + 5));
    pump();
    EXPECT_EQ(typed(), "2\r");
    EXPECT_EQ(k.in.select_mode, 0);
    EXPECT_EQ(k.pp.pMenu, 0u) << "the list's menu is destroyed after use";
    plat::ui::reset_script();
}

// The demo's form window (tools/demo/session.txt, window 02) as a person sees it: the
// journal voucher with its ruled lines, header band and amount field, and its title; at the
// frame's start zoom the whole voucher is in view, its credit column and right rule too.
TEST_F(FormsWindow, DemoSessionVoucher) {
    std::ifstream session(std::filesystem::path(QEL_SOURCE_DIR) / "tools" / "demo" / "session.txt");
    ASSERT_TRUE(session.good());
    // The frame's usual colours of colour boxes and its default zoom steps (3/4, 3/5, 1/2;
    // the second at start).
    k.st.palette[18] = 0xFFE0C0;
    k.st.palette[19] = 0xE0FFE0;
    k.st.bai = {3, 4, 3, 5, 1, 2};
    kvgp2::set_ba(k, 0);
    // The screen the session lays its windows out on: 1600 x 1000, as the frame's terminal
    // information tells it (columns and rows at character size 16).
    const testhost::Vars screen = {{"cols", 1600}, {"rows", 1000}};
    std::string line;
    int blocks = 0;
    while (std::getline(session, line)) {
        std::vector<std::string> tok;
        std::string err;
        ASSERT_TRUE(testhost::tokenize(line, &tok, &err)) << line;
        if (tok.size() < 4 || tok[0] != "block" || tok[1] != "02" || tok[2] != "L") continue;
        testhost::Data d;
        ASSERT_TRUE(testhost::parse_data(tok[3], &d, &err, &screen)) << line << ": " << err;
        // Where the window stands on the demo's screen is the demo test's matter: this
        // program's screen is a small one, the window stays where it was made.
        if (d.bytes.rfind("\x1b[102;", 0) == 0) d.bytes.erase(0, d.bytes.find('W') + 1);
        host(d.bytes);
        ++blocks;
    }
    ASSERT_GT(blocks, 10);
    // The view from the form's top left (the amount field may have scrolled it).
    send_message(k.st.schwnd, WM_HSCROLL, 6, 0);
    send_message(k.st.schwnd, WM_VSCROLL, 6, 0);
    pump();
    QImage pic = window_picture(k.st.sitahwnd);
    save(pic, "demo_voucher.png");
    EXPECT_EQ(plat::text::cp932_to_utf8(get_window_text(k.st.sitahwnd)).find("振替伝票"), 0u);
    // A ruled line of the voucher (host y 100) and the header band's colour above it.
    QImage* surf = window_surface(k.st.schwnd);
    ASSERT_NE(surf, nullptr);
    const int y = kvgp2::scale(k, 100) + 4 - k.zm.posy, x = kvgp2::scale(k, 400) + 8 - k.zm.posx;
    ASSERT_LT(y, surf->height());
    EXPECT_EQ(surf->pixel(x, y) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(surf->pixel(x, y - 3) & 0xFFFFFF, 0xC0E0FFu) << "the header band";
    EXPECT_EQ(k.in.win_state, 2) << "the amount field";
    EXPECT_EQ(k.in.held_text, "0");
    // Nothing scrolled: the voucher's right rule (host x 1160) and its bottom rule (host y
    // 620) are inside the view as it opens.
    EXPECT_EQ(k.zm.posx, 0);
    EXPECT_EQ(k.zm.posy, 0);
    RECT view{};
    ASSERT_TRUE(get_client_rect(k.st.schwnd, &view));
    const int right = kvgp2::scale(k, 1160) + 8, bottom = kvgp2::scale(k, 620) + 4;
    ASSERT_LT(right, view.right) << "the credit column is cut";
    ASSERT_LT(bottom, view.bottom) << "the voucher's foot is cut";
    ASSERT_LT(right, surf->width());
    EXPECT_EQ(surf->pixel(right, kvgp2::scale(k, 300) + 4) & 0xFFFFFF, 0x000000u) << "the right rule";
    EXPECT_EQ(surf->pixel(kvgp2::scale(k, 600) + 8, bottom) & 0xFFFFFF, 0x000000u) << "the bottom rule";
}

// The test menu's combo box test on the real windows: the zoom button 1602 in test mode,
// the scripted user cancels eleven questions and accepts the twelfth; the drawing window's
// combo box is shown with its six items, the dropped width and the horizontal extent, and
// drawn over the drawing window (saved as PNG).
TEST_F(FormsWindow, TestMenuShowsTheComboBox) {
    qel_test::TempDir dir;
    const auto script = dir.path() / "ui.txt";
    {
        FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 11; ++i) std::fputs("IDCANCEL\n", f);
        std::fputs("IDOK\n", f);
        std::fclose(f);
    }
    qel_test::ScopedEnv env("QEL_UI_SCRIPT", script.string());
    plat::ui::reset_script();
    form("I");
    form("D");
    pump();
    const HWND cb = k.st.combo;
    ASSERT_NE(cb, 0u);
    ASSERT_FALSE(is_window_visible(cb));
    const QImage before = window_picture(k.st.sitahwnd);
    k.st.test_mode = 1;
    send_message(k.st.sitahwnd, WM_COMMAND, 1602, 0);
    pump();
    EXPECT_EQ(k.st.test_mode, 4);
    EXPECT_TRUE(is_window_visible(cb));
    ASSERT_EQ(send_message(cb, plat::ui::CB_GETCOUNT, 0, 0), 6);
    char item[200] = {};
    ASSERT_GT(send_message(cb, plat::ui::CB_GETLBTEXT, 5, reinterpret_cast<LPARAM>(item)), 0);
    EXPECT_EQ(std::string(item), sj("テスト５長くするためのダラダラ文ダラダラダラダラダラダラダラダラ"));
    ASSERT_GT(send_message(cb, plat::ui::CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(item)), 0);
    EXPECT_EQ(std::string(item), sj("テスト０"));
    EXPECT_EQ(send_message(cb, plat::ui::CB_GETDROPPEDWIDTH, 0, 0), 160);
    EXPECT_EQ(send_message(cb, plat::ui::CB_GETHORIZONTALEXTENT, 0, 0), 600);
    const QImage after = window_picture(k.st.sitahwnd);
    save(after, "testmenu_combo_box.png");
    // The combo box's place in the main window's picture changed.
    RECT cr{};
    ASSERT_TRUE(get_window_rect(cb, &cr));
    POINT origin{0, 0};
    client_to_screen(k.st.sitahwnd, &origin);
    int changed = 0;
    for (int y = cr.top - origin.y; y < cr.bottom - origin.y; ++y)
        for (int x = cr.left - origin.x; x < cr.right - origin.x; ++x)
            if (x >= 0 && y >= 0 && x < after.width() && y < after.height() && x < before.width() &&
                y < before.height() && after.pixel(x, y) != before.pixel(x, y))
                ++changed;
    EXPECT_GT(changed, 100);
    plat::ui::reset_script();
}

}  // namespace
