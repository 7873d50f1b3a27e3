// The frame window procedure: data for the host from other programs (WM_COPYDATA code
// 1000), clicks and mouse messages as 'M' messages, the key sequence, Alt+F4, menu
// commands, minimize/restore notices to the children, the close box and command 1004.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/ui_log.h"
#include "frame/kvt.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "frame_window_fixture.h"
#include "win_env.h"

using namespace kvt;

namespace fs = std::filesystem;
namespace win = plat::win;
using plat::text::sj;

namespace {


using frame_test::g_child_data;
using frame_test::host_block;

// The host end is attached and the link marked ST_CONNECTED before the frame window is created.
// g_child_data is cleared after creation, so each test sees only child data that its own messages
// cause.
struct WndProcTest : ::testing::Test {
    qel_test::DriveTree tree;
    Kvt k;
    frame_test::HostEnd host;
    win::HWND h = 0;

    WndProcTest() {
        fs::create_directories(tree.drive('C') / "qel");
        k.opt.SysDrv = "C:";
        host.attach(k);
        k.link.conn_state = ST_CONNECTED;
        h = create_frame_window(k, win::SW_SHOWNORMAL);
        g_child_data.clear();
    }
    // Every copro entry is reset before the frame window is destroyed, so frame_exit finds no
    // children from the test.
    ~WndProcTest() override {
        for (auto& e : k.kids.copro) e = CoproEntry{};
        if (win::is_window(h)) win::destroy_window(h);
        win::run_message_loop();  // the quit of frame_exit
    }
    // Calls frame_wndproc directly with this fixture's Kvt rather than going through the window
    // layer; the two-frame test uses send_message to cover that path.
    win::LRESULT send(win::UINT msg, win::WPARAM w, win::LPARAM l) { return frame_wndproc(k, h, msg, w, l); }
    // Everything the host received so far.
    std::string received() { return host.received(); }
    // Fills copro slot index with a recording child window. Its window number is index + 1, its
    // state CO_ST_SETUP and its type as given, and WS_VISIBLE is set only when visible is true.
    // Data the frame sends to it lands in g_child_data.
    win::HWND add_child(int index, int16_t type, bool visible) {
        win::HWND c = win::create_window(frame_test::recording_child_class(), "child", visible ? win::WS_VISIBLE : 0, 0, 0, 50, 50);
        auto& e = k.kids.copro[index];
        e.co_hwnd = c;
        e.st = CO_ST_SETUP;
        e.win_no = index + 1;
        e.co_type = type;
        return c;
    }
};

// In the literal values the low byte is the window and the rest is the code: 0x0003E805 >> 8 is
// 0x3E8, which is 1000, for window 5. Data of exactly CD_HOST_DATA_MAX bytes is still sent, one
// more byte is refused, and empty data still sends a block.
TEST_F(WndProcTest, CopyDataCode1000GoesToTheHostAsAnLBlock) {
    struct Case {
        uintptr_t dwData;
        std::string data;
        bool sent;
    } cases[] = {
        {0x0003E805, "0123456789", true},                     // code 1000, window 5
        {0x0003E905, "0123456789", false},                    // code 1001: ignored
        {common::make_cd_host_data(7), std::string(common::CD_HOST_DATA_MAX, 'x'), true},
        {common::make_cd_host_data(7), std::string(common::CD_HOST_DATA_MAX + 1, 'x'), false},  // too long for one block
        {common::make_cd_host_data(200), "abc", false},               // no two-digit window number
        {common::make_cd_host_data(1), "", true},
    };
    int copies = 0;
    for (const auto& c : cases) {
        win::COPYDATASTRUCT cd;
        cd.dwData = c.dwData;
        cd.cbData = static_cast<uint32_t>(c.data.size());
        cd.lpData = c.data.data();
        // The procedure returns 0 for every WM_COPYDATA, whether it forwards the data or ignores
        // it.
        EXPECT_EQ(send(win::WM_COPYDATA, h, reinterpret_cast<win::LPARAM>(&cd)), 0);
        ++copies;
        std::string got = received();
        if (!c.sent) {
            EXPECT_EQ(got, "") << std::hex << c.dwData;
            continue;
        }
        // The block is always 1024 bytes: STX, the two-digit window number and "L88" (6 bytes),
        // then the data, then NUL fill. Ten data bytes therefore leave 1008 NULs.
        ASSERT_EQ(got.size(), 1024u);
        char head[8];
        std::snprintf(head, sizeof head, "\x02%02dL88", common::cd_winno(c.dwData));
        EXPECT_EQ(got.substr(0, 6), std::string(head, 6));
        EXPECT_EQ(got.substr(6, c.data.size()), c.data);
        EXPECT_EQ(got.substr(6 + c.data.size()), std::string(1018 - c.data.size(), '\0'));
    }
    // Every WM_COPYDATA is logged, whatever its code.
    ASSERT_FALSE(k.flog.current_file.empty());
    std::string log = *qel_test::read_file(*plat::path::to_host(k.flog.current_file));
    size_t n = 0;
    for (size_t p = log.find("WM_COPYDATA"); p != std::string::npos; p = log.find("WM_COPYDATA", p + 1)) ++n;
    EXPECT_EQ(n, static_cast<size_t>(copies));
    EXPECT_NE(k.flog.current_file.find("ombrelmode_1.txt"), std::string::npos);
}

TEST_F(WndProcTest, ClickInTheFrameSendsM) {
    EXPECT_EQ(send(win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MAKELPARAM(12, 34)), 0);
    EXPECT_EQ(received(), host_block(99, 'M', "0,2,12,34,0,1"));
}

// For the child button messages the low part of wParam is the window and the next byte the first
// field. The right button carries its field in bits 16 and up and ends in "1,0" instead of "0,1".
// In the GPX call, lParam (0x1234 << 8) | 0x56 gives 4660 and 86.
TEST_F(WndProcTest, MouseMessagesOfTheChildren) {
    struct Case {
        win::UINT msg;
        win::WPARAM w;
        win::LPARAM l;
        std::string want;
    } cases[] = {
        {common::WM__LBUTTONDOWN, 3 | (2 << 8), win::MAKELPARAM(10, 20), host_block(3, 'M', "2,2,10,20,0,1")},
        {common::WM__RBUTTONDOWN, 4 | (7u << 16), win::MAKELPARAM(-1, 5), host_block(4, 'M', "7,2,-1,5,1,0")},
        {common::WM__CLICK_CODE, 6, 42, host_block(6, 'M', "42,2,0,0,0,1")},
        {common::WM__BREAK, 7, 0, host_block(7, 'K', "03")},
        {common::WM__LBUTTONDOWN_GPX, 2 | (3 << 8), (0x1234 << 8) | 0x56, host_block(2, 'M', "CALL,3,4660,86")},
        {common::WM__BOT_ON_GPX, 2 | (9 << 8), 11, host_block(2, 'M', "FUNC,11,9")},
        {common::WM__EXIT_GPX, 5, 0, host_block(5, 'M', "X_CLOSE")},
        {common::WM__EXIT_M_GPX, 5, 0, host_block(5, 'M', "M_CLOSE")},
        {common::WM__LBUTTONDOWN2, 3 | (12 << 8), 7, host_block(3, 'M', "0,2,12,7,0,1")},
        {common::WM__CLICK_CODE, 150, 1, ""},  // no two-digit window number
        {common::WM__BREAK, 0x1234, 0, ""},
    };
    for (const auto& c : cases) {
        send(c.msg, c.w, c.l);
        EXPECT_EQ(received(), c.want) << "message " << c.msg;
    }
}

// Each Ctrl character must be the next in the run 1, 2, 3, 4. Other characters leave the count
// alone, and a wrong control character resets it to 0. After the reset, 1 gives 1 and the next 1
// breaks the run again (0). Then 1, 'a', 2 gives 2.
TEST_F(WndProcTest, CtrlSequence) {
    for (win::WPARAM c : {1, 2, 3, 4}) EXPECT_EQ(send(win::WM_CHAR, c, 0), 0);
    EXPECT_EQ(k.wnd.ctrl_seq, 4);
    send(win::WM_CHAR, 'x', 0);  // other characters leave it
    EXPECT_EQ(k.wnd.ctrl_seq, 4);
    send(win::WM_CHAR, 1, 0);  // 5 differs from 1: broken
    EXPECT_EQ(k.wnd.ctrl_seq, 0);
    send(win::WM_CHAR, 1, 0);
    send(win::WM_CHAR, 1, 0);
    EXPECT_EQ(k.wnd.ctrl_seq, 0);
    send(win::WM_CHAR, 1, 0);
    send(win::WM_CHAR, 'a', 0);
    send(win::WM_CHAR, 2, 0);
    EXPECT_EQ(k.wnd.ctrl_seq, 2);
}

TEST_F(WndProcTest, AltF4DoesNotCloseTheFrame) {
    EXPECT_EQ(send(win::WM_SYSKEYDOWN, win::VK_F4, 0), 0);
    // Runs the message loop for 50 ms so that any close posted by the key would be handled before
    // the checks.
    win::run_modal_loop([] { return false; }, 50);
    EXPECT_TRUE(win::is_window(h));
    EXPECT_FALSE(k.opt.exited);
}

// The cases run in order, so each check sees the effect of the earlier commands. 1400, 1402, 1400
// give 1, 5, 4, consistent with 1400 flipping the value 1 and 1402 the value 4. A second 1401
// returns FEPOMIT to 0.
TEST_F(WndProcTest, MenuCommandsOfTheSettings) {
    struct Case {
        win::WPARAM id;
        std::function<void(const Kvt&)> check;
    };
    const std::vector<Case> cases = {
        {1220, [](const Kvt& k) { EXPECT_EQ(k.set.size, 20); }},
        {1232, [](const Kvt& k) { EXPECT_EQ(k.set.size, 32); }},
        {1400, [](const Kvt& k) { EXPECT_EQ(k.set.UP_DOWN_f, 1); }},
        {1402, [](const Kvt& k) { EXPECT_EQ(k.set.UP_DOWN_f, 5); }},
        {1400, [](const Kvt& k) { EXPECT_EQ(k.set.UP_DOWN_f, 4); }},
        {1401, [](const Kvt& k) { EXPECT_EQ(k.set.FEPOMIT, 1); }},
        {1401, [](const Kvt& k) { EXPECT_EQ(k.set.FEPOMIT, 0); }},
        {1410, [](const Kvt& k) { EXPECT_EQ(k.set.auto_start, sj("ＫＲ５３１６")); }},
        {1412, [](const Kvt& k) { EXPECT_EQ(k.set.auto_start, sj("販売メニュー")); }},
        {1413, [](const Kvt& k) { EXPECT_EQ(k.set.auto_start, ""); }},
        {37829, [](const Kvt& k) { EXPECT_EQ(k.set.printer_sel, 1); }},
        {37828, [](const Kvt& k) { EXPECT_EQ(k.set.printer_sel, 0); }},
        {1304, [](const Kvt& k) {
             EXPECT_EQ(k.set.fep_kind, 0);
             EXPECT_EQ(k.set.fep_v, -10);
             EXPECT_EQ(k.set.fep_h, 5);
         }},
        {1306, [](const Kvt& k) {
             EXPECT_EQ(k.set.fep_kind, 2);
             EXPECT_EQ(k.set.fep_v, 0);
             EXPECT_EQ(k.set.fep_h, 0);
         }},
    };
    for (const auto& c : cases) {
        send(win::WM_COMMAND, c.id, 0);
        SCOPED_TRACE(c.id);
        c.check(k);
    }
    EXPECT_EQ(received(), "");  // nothing of this goes to the host
}

TEST_F(WndProcTest, VersionAndLinkStateBoxes) {
    qel_test::UiCapture ui;
    k.opt.edition = 110;
    send(win::WM_COMMAND, 1100, 0);
    send(win::WM_COMMAND, 37827, 0);
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 2u);
    // Edition 110 is shown as "V-1.10(B)", followed by the frame handle twice; 0x1040 are the box
    // flags.
    EXPECT_EQ(lines[0], "box|ヴォルテンズ端末|V-1.10(B)\\n[" + std::to_string(h) + ":" + std::to_string(h) +
                            "]\\n|0x1040|IDOK");
    EXPECT_EQ(lines[1], "box|暗号方法|未使用|0x1040|IDOK");
}

// Minimising notifies every child that is not already iconic: text children get ";0;0W" and form
// children ";0;2W". Restoring notifies visible text children and all form children, including one
// still iconic, with ";1;1W" and ";1;3W". Hidden text children and text children that the window
// manager already restored get no restore notice.
TEST_F(WndProcTest, MinimizeAndRestoreNoticesToTheChildren) {
    win::HWND text_visible = add_child(0, CO_TYPE_TEXT, true);
    win::HWND text_hidden = add_child(1, CO_TYPE_TEXT, false);
    win::HWND form_hidden = add_child(2, CO_TYPE_FORM, false);
    // Two windows a window manager iconified with the frame (before the frame hears of its
    // own minimise): one it restores with the frame, one it leaves down.
    win::HWND text_carried = add_child(3, CO_TYPE_TEXT, true);
    win::HWND form_left_down = add_child(4, CO_TYPE_FORM, true);
    // A restore with no minimise before it sends nothing. SIZE_MAXIMIZED later counts as the
    // restore that follows the minimise.
    send(win::WM_SIZE, win::SIZE_RESTORED, 0);  // not minimized before: nothing
    EXPECT_TRUE(g_child_data.empty());
    for (win::HWND c : {text_carried, form_left_down}) win::show_window(c, win::SW_SHOWMINNOACTIVE);
    ASSERT_TRUE(win::shown_iconic(text_carried));
    send(win::WM_SIZE, win::SIZE_MINIMIZED, 0);
    EXPECT_EQ(k.wnd.minimized, 1);
    std::vector<std::pair<win::HWND, std::string>> want = {
        {text_visible, "\033[101;0;0W"}, {text_hidden, "\033[101;0;0W"}, {form_hidden, "\033[101;0;2W"}};
    EXPECT_EQ(g_child_data, want);
    g_child_data.clear();
    win::show_window(text_carried, win::SW_RESTORE);
    ASSERT_FALSE(win::shown_iconic(text_carried));
    send(win::WM_SIZE, win::SIZE_MAXIMIZED, 0);
    EXPECT_EQ(k.wnd.minimized, 0);
    want = {{text_visible, "\033[101;1;1W"}, {form_hidden, "\033[101;1;3W"}, {form_left_down, "\033[101;1;3W"}};
    EXPECT_EQ(g_child_data, want);
    for (win::HWND c : {text_visible, text_hidden, form_hidden, text_carried, form_left_down}) win::destroy_window(c);
}

// wParam is a 1-based window number, so 3 reaches copro[2]. The values 31 and 0 must change no
// entry.
TEST_F(WndProcTest, SetParentIsBoundedToTheTable) {
    send(common::WM__SETPARENT, 3, 777);
    EXPECT_EQ(k.kids.copro[2].parent_hwnd, 777u);
    send(common::WM__SETPARENT, 31, 888);
    send(common::WM__SETPARENT, 0, 888);
    for (const auto& e : k.kids.copro) EXPECT_NE(e.parent_hwnd, 888u);
}

TEST_F(WndProcTest, CloseBoxRefusedKeepsTheFrame) {
    // The two queued IDCANCEL answers cover the close box and command 1004, which each show the
    // same question once.
    qel_test::UiCapture ui({"IDCANCEL", "IDCANCEL"});
    win::HWND c = add_child(0, CO_TYPE_TEXT, true);
    EXPECT_EQ(send(win::WM_CLOSE, 0, 0), 0);
    win::run_modal_loop([] { return false; }, 50);
    EXPECT_TRUE(win::is_window(h));
    EXPECT_FALSE(k.opt.exited);
    EXPECT_EQ(k.link.conn_state, ST_CONNECTED);
    EXPECT_EQ(ui.lines().size(), 1u);
    send(win::WM_COMMAND, 1004, 0);  // the same question, the same answer
    EXPECT_FALSE(k.opt.exited);
    win::destroy_window(c);
}

// With no children and no queued answer, command 1004 ends the frame at once and closes the host
// link.
TEST_F(WndProcTest, Command1004EndsTheFrameOnce) {
    qel_test::UiCapture ui;
    send(win::WM_COMMAND, 1004, 0);
    EXPECT_TRUE(k.opt.exited);
    char ch;
    // The host sees the link closed (OnCut or frame_exit closed it).
    pollfd p{host.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    // Drains whatever arrived before the close, so the read that follows meets end of stream (0)
    // or an error.
    std::string rest = received();
    (void)rest;
    EXPECT_LE(::read(host.fd, &ch, 1), 0);
    win::destroy_window(h);  // WM_DESTROY runs frame_exit again: nothing more happens
    EXPECT_FALSE(win::is_window(h));
}

// Two frames in one process: each window's messages reach its own object (its own host
// link, its own key sequence), and the end of one window ends only its own frame.
TEST_F(WndProcTest, TwoFramesInOneProcessEachGetTheirOwnMessages) {
    // The second frame gets its own Kvt, host end and window, so messages and the key sequence can
    // be checked per object.
    Kvt b;
    b.opt.SysDrv = "C:";
    frame_test::HostEnd host_b;
    host_b.attach(b);
    b.link.conn_state = ST_CONNECTED;
    const win::HWND hb = create_frame_window(b, win::SW_SHOWNORMAL);
    ASSERT_NE(hb, 0u);
    ASSERT_NE(hb, h);
    EXPECT_EQ(b.opt.hwnd, hb);
    // Through the window layer's registered procedure, as other programs send them.
    win::send_message(h, common::WM__CLICK_CODE, 6, 42);
    win::send_message(hb, common::WM__CLICK_CODE, 3, 7);
    EXPECT_EQ(received(), host_block(6, 'M', "42,2,0,0,0,1"));
    EXPECT_EQ(host_b.received(), host_block(3, 'M', "7,2,0,0,0,1"));
    // Ctrl 1, 2, 3 to frame b and Ctrl 1 to the first frame must give separate counts of 3 and 1.
    for (win::WPARAM c : {1, 2, 3}) win::send_message(hb, win::WM_CHAR, c, 0);
    win::send_message(h, win::WM_CHAR, 1, 0);
    EXPECT_EQ(b.wnd.ctrl_seq, 3);
    EXPECT_EQ(k.wnd.ctrl_seq, 1);
    // Destroying frame b's window ends only b. The first frame's link keeps working, and b's host
    // receives nothing more.
    win::destroy_window(hb);  // its WM_DESTROY ends b's frame only
    EXPECT_TRUE(b.opt.exited);
    EXPECT_FALSE(k.opt.exited);
    win::send_message(h, common::WM__CLICK_CODE, 5, 1);
    EXPECT_EQ(received(), host_block(5, 'M', "1,2,0,0,0,1"));
    EXPECT_EQ(host_b.received(), "");
}

}  // namespace
