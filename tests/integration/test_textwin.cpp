// The text window kvtw as a real process: the frame kvt opens it on the test host's 'N'
// command (settings name kvtw as the window program), the host sends it a screen, and the
// keys and clicks this test process gives the window (window messages to its handle, as
// the window system gives them) come back to the host as the window's 'K' and 'M' frames.
// The host's 'E' closes the window: the frame sends WM__EXIT and the process ends.
#include "test_textwin_fixture.h"

#include "common/messages.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/odd_files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace testhost;
using namespace textwin_it;

namespace {

class TextWinTest : public TextWinProcessTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_test_textwin")); }

    // The window has taken every byte sent before: CSI 2 F answers with the keys 7f and 41.
    void expect_screen_done() {
        ASSERT_NO_FATAL_FAILURE(send_screen("\x1b[2F"));
        EXPECT_TRUE(host_.expect(frame(1, 'K', "7f"), 10000));
        EXPECT_TRUE(host_.expect(frame(1, 'K', "41"), 10000));
    }
};

TEST_F(TextWinTest, ScreenKeysClicksAndEnd) {
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h = open_text_window();
    ASSERT_NE(h, 0u);
    const pid_t tw = win::window_process(h);
    EXPECT_EQ(win::get_window_text(h).substr(0, 7), "Z0001 :") << "title of window number 1";

    // A welcome screen: clear, Japanese text, reverse video, cursor addressing.
    ASSERT_NO_FATAL_FAILURE(send_screen(std::string("\x1b[2J\x1b[H") + plat::text::sj("ようこそ 財務メニュー") +
                                        "\r\n\x1b[7m 1.Entry \x1b[0m\x1b[5;10H"));
    ASSERT_NO_FATAL_FAILURE(expect_screen_done());

    // Keys: the default table, characters (UTF-16 in, CP932 out), nothing for plain keys.
    struct Key {
        win::UINT msg;
        win::WPARAM wp;
        std::vector<std::string> codes;
    } keys[] = {
        {win::WM_KEYDOWN, win::VK_UP, {"10"}},
        {win::WM_KEYDOWN, win::VK_DOWN, {"0e"}},
        {win::WM_KEYDOWN, win::VK_LEFT, {"02"}},
        {win::WM_KEYDOWN, win::VK_RIGHT, {"06"}},
        {win::WM_KEYDOWN, win::VK_F5, {"18"}},
        {win::WM_KEYDOWN, win::VK_F1, {}},
        {win::WM_KEYDOWN, 'A', {}},
        {win::WM_CHAR, 'a', {"61"}},
        {win::WM_CHAR, 13, {"0d"}},
        {win::WM_CHAR, u'漢', {"8a", "bf"}},
        {win::WM_CHAR, u'ｱ', {"b1"}},
        {win::WM_CHAR, 0xE000, {"e4", "40"}},
    };
    for (const auto& k : keys) {
        win::send_message(h, k.msg, k.wp, 0);
        ASSERT_NO_FATAL_FAILURE(expect_keys(k.codes, std::to_string(k.msg) + "/" + std::to_string(k.wp)));
    }
    // (keys without bytes are checked by what came next: the frames above are in order)

    // The host programs F5 (id 5) with ESC [ 5 ; 3 z; a text over 9 bytes is refused and
    // the key keeps its text; F1 (id 1) takes exactly 9.
    ASSERT_NO_FATAL_FAILURE(send_screen("\x1b[5;3zABC\x1b[5;10z0123456789\x1b[1;9z123456789"));
    ASSERT_NO_FATAL_FAILURE(expect_screen_done());
    win::send_message(h, win::WM_KEYDOWN, win::VK_F5, 0);
    ASSERT_NO_FATAL_FAILURE(expect_keys({"41", "42", "43"}, "programmed F5"));
    win::send_message(h, win::WM_KEYDOWN, win::VK_F1, 0);
    ASSERT_NO_FATAL_FAILURE(expect_keys({"31", "32", "33", "34", "35", "36", "37", "38", "39"}, "F1"));

    // Alt+F4 does not close the window; F10 from the system key goes to the table.
    ASSERT_NO_FATAL_FAILURE(send_screen("\x1b[10;2z\x1b" "X"));
    ASSERT_NO_FATAL_FAILURE(expect_screen_done());
    win::send_message(h, win::WM_SYSKEYDOWN, win::VK_F4, 0);
    win::send_message(h, win::WM_SYSKEYDOWN, win::VK_F10, 0);
    ASSERT_NO_FATAL_FAILURE(expect_keys({"1b", "58"}, "F10"));
    EXPECT_TRUE(win::is_window(h));

    // The print program's end message answers with the print-end key.
    win::send_message(h, common::WM__PRINTOUT, 0, 0);
    ASSERT_NO_FATAL_FAILURE(expect_keys({"47"}, "print end"));

    // A click: the base-plane dot (client point minus the 8 / 4 pixel margins at scale 1)
    // goes to the host as an 'M' frame of the window.
    struct Click {
        int x, y;
        std::string want;
    } clicks[] = {{108, 54, "0,2,100,50,0,1"}, {8, 4, "0,2,0,0,0,1"}, {600, 300, "0,2,592,296,0,1"}};
    for (const auto& c : clicks) {
        win::send_message(h, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MAKELPARAM(c.x, c.y));
        auto m = host_.expect(frame(1, 'M'), 5000);
        ASSERT_TRUE(m) << c.x << "," << c.y;
        EXPECT_EQ(m->text(), c.want);
    }
    EXPECT_TRUE(host_.absent(frame(-1, 'K'), 300)) << "no stray keys";

    // The host closes the window: the frame confirms, the process ends.
    ASSERT_TRUE(host_.send_block(1, 'E', ""));
    EXPECT_TRUE(host_.expect(frame(1, 'E'), 10000));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (process_alive(tw) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(process_alive(tw)) << "the text window process ends on WM__EXIT";
    EXPECT_FALSE(win::is_window(h));
    // Keys to the gone window vanish; the frame and the link stay.
    win::send_message(h, win::WM_CHAR, 'z', 0);
    EXPECT_TRUE(host_.absent(frame(-1, 'K'), 300));
    ASSERT_TRUE(host_.send_block(99, 'I', "HOST"));
    EXPECT_TRUE(host_.expect(frame(99, 'I', "w95-V*"), 10000));
}

// Two windows: the keys of each carry its own window number.
// A settings file kvtwterm.txt that is no regular file (a FIFO, a device, a socket, a
// folder, a link to a FIFO, a link loop) or is far too large reads as no settings: the
// window comes up at once and the host's window request is answered with its number
// (it was answered 99 after 30 s, the window blocked on the file).
TEST_F(TextWinTest, OddSettingsFileStillGivesAWindowAtOnce) {
    ASSERT_NO_FATAL_FAILURE(connect());
    for (qel_test::Odd o : qel_test::odd_kinds_and_oversized()) {
        SCOPED_TRACE(qel_test::odd_name(o));
        qel_test::remove_odd(qel_ / "kvtwterm.txt");
        ASSERT_TRUE(qel_test::lay_odd(qel_ / "kvtwterm.txt", o, 17ull << 20));
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(host_.send_block(5, 'N', "0"));
        auto r = host_.expect(frame(5, 'N'), 10000);
        ASSERT_TRUE(r) << "no 'N' answer";
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        // Its number (the frame may not have freed the last window's number yet), never 99.
        const int wno = std::atoi(r->text().c_str());
        EXPECT_EQ(r->text().size(), 2u);
        EXPECT_TRUE(wno >= 1 && wno <= 9) << r->text();
        char title[16];
        std::snprintf(title, sizeof title, "Z%04d :", wno);
        const win::HWND h = find_text_window(10000, title);
        ASSERT_NE(h, 0u) << "no text window";
        ASSERT_TRUE(host_.send_block(wno, 'E', ""));
        EXPECT_TRUE(host_.expect(frame(wno, 'E'), 10000));
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (win::is_window(h) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_FALSE(win::is_window(h)) << "the window did not end";
    }
}

TEST_F(TextWinTest, TwoWindowsKeepTheirNumbers) {
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h1 = open_text_window();
    ASSERT_NE(h1, 0u);
    ASSERT_TRUE(host_.send_block(6, 'N', "0"));
    auto r = host_.expect(frame(6, 'N'), 20000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), "02");
    win::HWND h2 = find_text_window(10000, "Z0002", h1);
    ASSERT_NE(h2, 0u);
    win::send_message(h2, win::WM_CHAR, 'b', 0);
    auto k2 = host_.expect(frame(-1, 'K'), 5000);
    ASSERT_TRUE(k2);
    EXPECT_EQ(k2->block, fixed_block(2, 'K', "62"));
    win::send_message(h1, win::WM_CHAR, 'a', 0);
    auto k1 = host_.expect(frame(-1, 'K'), 5000);
    ASSERT_TRUE(k1);
    EXPECT_EQ(k1->block, fixed_block(1, 'K', "61"));
}

}  // namespace
