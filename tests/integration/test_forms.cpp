// The form window kvgp2 as a real process: the frame kvt opens it on the test host's 'N'
// command for a form window, the host draws a form in it (lines, boxes, an arc, marks, text
// and an input field) and sets its key texts, and the keys and clicks this test process
// gives the window (window messages to its handles, as the window system gives them) come
// back to the host as the window's 'K' and 'M' frames. The host's 'E' ends the window.
#include "test_textwin_fixture.h"

#include "common/messages.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

using namespace testhost;
using namespace textwin_it;

namespace {

class FormWinTest : public TextWinProcessTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_test_forms")); }

    std::string extra_settings() const override {
        return "$winjob2 = C:\\qel\\kvgp2.exe\r\n$bairitu = 1/1:1/2:1/4:\r\n";
    }
    std::vector<std::string> extra_logs() const override { return {"C/qel/kvinf/ErrorLog.txt"}; }

    void SetUp() override {
        TextWinProcessTest::SetUp();
        fs::copy_file(QEL_KVGP2, qel_ / "kvgp2.exe");
        // The operation log of the form window (levels 0 to 2), shown when a test fails.
        tree_.write("C/qel/kvgp2term.txt", "debug=5\r\n");
    }

    // Expects exactly these key frames next, in order, from window 1.
    void expect_keys(const std::vector<std::string>& codes, const std::string& what) {
        for (const auto& c : codes) {
            auto r = host_.expect(frame(-1, 'K'), 5000);
            ASSERT_TRUE(r) << what << ": no key " << c;
            EXPECT_EQ(r->win, 1) << what;
            EXPECT_EQ(r->text(), c) << what;
        }
    }

    // The form window's main window: a window of another process titled "Z0001 :" whose
    // parent is not a window of its own (its drawing and input-frame windows carry the same
    // title; the main window's owner is the frame).
    win::HWND find_main_window(int ms, const std::string& title = "Z0001 :") {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            for (win::HWND h : runtime_windows()) {
                pid_t owner = win::window_process(h);
                if (owner == getpid() || owner == kvt_->pid() || !win::is_window(h)) continue;
                if (win::get_window_text(h).rfind(title, 0) != 0) continue;
                const win::HWND parent = win::get_parent(h);
                if (parent != 0 && win::window_process(parent) == owner) continue;
                return h;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    }

    // Host data for window n; then F1 (given the text "A" by the host) is pressed on the
    // window until the key comes back: everything sent before has been taken.
    void send_and_sync(int n, win::HWND main, std::string_view bytes) {
        std::string all = std::string(bytes) + "\x1b[1;1zA";
        std::string_view rest = all;
        while (!rest.empty()) {
            std::string_view part = rest.substr(0, 88);
            ASSERT_TRUE(host_.send_block(n, 'L', part));
            rest.remove_prefix(part.size());
        }
        for (int i = 0; i < 40; ++i) {
            win::send_message(main, win::WM_KEYDOWN, win::VK_F1, 0);
            auto r = host_.expect(frame(n, 'K', "41"), 250);
            if (r) {
                // Clear the key text again for the next sync.
                return;
            }
        }
        FAIL() << "window " << n << " did not take its data";
    }

    // Opens `count` form windows (host windows 5, 6, ...; window numbers 1, 2, ...) and
    // gives their main windows in order.
    void open_forms(int count, std::vector<win::HWND>* mains) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(host_.send_block(5 + i, 'N', "1"));
            auto n = host_.expect(frame(5 + i, 'N'), 20000);
            ASSERT_TRUE(n);
            ASSERT_EQ(n->text(), "0" + std::to_string(i + 1));
            win::HWND h = find_main_window(10000, "Z000" + std::to_string(i + 1) + " :");
            ASSERT_NE(h, 0u);
            mains->push_back(h);
        }
    }

    bool visible_within(win::HWND h, bool want, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            if (win::is_window_visible(h) == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    // The drawing window's handle from the title ESC [ 105 ; 0 W gives.
    win::HWND drawing_window(win::HWND main) {
        EXPECT_NO_FATAL_FAILURE(send_screen("\x1b[105;0W"));
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            std::string t = win::get_window_text(main);
            std::size_t p = t.find("schwnd(");
            if (p != std::string::npos) return static_cast<win::HWND>(std::strtoul(t.c_str() + p + 7, nullptr, 10));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
};

TEST_F(FormWinTest, FormKeysClicksAndEnd) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(host_.send_block(5, 'N', "1"));
    auto n = host_.expect(frame(5, 'N'), 20000);
    ASSERT_TRUE(n) << "no 'N' answer";
    ASSERT_EQ(n->text(), "01") << "the frame did not start the form window";
    win::HWND main = find_main_window(10000);
    ASSERT_NE(main, 0u) << "no form window";
    const pid_t pid = win::window_process(main);
    win::HWND draw = drawing_window(main);
    ASSERT_NE(draw, 0u);
    EXPECT_EQ(win::window_process(draw), pid);

    // A form: size, lines, boxes, an arc, marks, text and an input field; then the key text
    // of F1, so the key's answer shows that everything before it was taken.
    ASSERT_NO_FATAL_FAILURE(send_screen(
        "\x1b[103;1200;900;700;500W"
        "\x1b?HI\r\x1b?HGL1;20;70;1180;70;FFFF\r\x1b?HGL1;20;100;1180;100;3333\r"
        "\x1b?HGH1;20;70;1180;100\r\x1b?HGF2;20;100;120;400;1\r\x1b?HGC3;1120;30;24;0;0\r"
        "\x1b?HGK3;60;30;9\r\x1b?HSF1;1;16;32\r\x1b?HAM300;20\r\x1b?HSM16;0\r\x1b?HGMLEDGER\r"
        "\x1b?HNW1000;300;180;26;0;160;12345\r\x1b?HD\r\x1b[1;2zOK"));
    // Host data reaches the window through the frame on its own way: F1 is pressed until
    // its text arrives (an F1 before that has no text and sends nothing).
    bool taken = false;
    for (int i = 0; i < 40 && !taken; ++i) {
        win::send_message(main, win::WM_KEYDOWN, win::VK_F1, 0);
        auto r = host_.expect(frame(-1, 'K'), 250);
        if (!r) continue;
        ASSERT_EQ(r->text(), "4f");
        taken = true;
    }
    ASSERT_TRUE(taken) << "the form's key text never arrived";
    ASSERT_NO_FATAL_FAILURE(expect_keys({"4b"}, "F1 with its host text"));

    struct Key {
        win::UINT msg;
        win::WPARAM wp;
        std::vector<std::string> codes;
    };
    const Key keys[] = {
        {win::WM_KEYDOWN, win::VK_F5, {"18"}},
        {win::WM_KEYDOWN, win::VK_UP, {"10"}},
        {win::WM_KEYDOWN, win::VK_RIGHT, {"06"}},
        {win::WM_CHAR, 'a', {"61"}},
        {win::WM_CHAR, u'漢', {"8a", "bf"}},
    };
    for (const Key& k : keys) {
        win::send_message(main, k.msg, k.wp, 0);
        ASSERT_NO_FATAL_FAILURE(expect_keys(k.codes, "key " + std::to_string(k.wp)));
    }
    // F2 has no text: nothing reaches the host (the next key is the only one).
    win::send_message(main, win::WM_KEYDOWN, win::VK_F2, 0);
    win::send_message(main, win::WM_KEYDOWN, win::VK_DOWN, 0);
    ASSERT_NO_FATAL_FAILURE(expect_keys({"0e"}, "F2 then Down"));

    // A click on the form at zoom 1/2 (the middle registered ratio): pixel (108, 54) is the
    // form point (200, 100).
    win::send_message(draw, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MAKELPARAM(108, 54));
    auto m = host_.expect(frame(-1, 'M'), 5000);
    ASSERT_TRUE(m) << "no click";
    EXPECT_EQ(m->win, 1);
    EXPECT_EQ(m->text(), "0,2,200,100,0,1");
    // A click left of the form's margin reports 0, not a negative position.
    win::send_message(draw, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MAKELPARAM(2, 54));
    m = host_.expect(frame(-1, 'M'), 5000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text(), "0,2,0,100,0,1");

    // The close button sends the close text; the window stays.
    win::send_message(main, win::WM_CLOSE, 0, 0);
    ASSERT_NO_FATAL_FAILURE(expect_keys({"03"}, "close"));
    EXPECT_TRUE(win::is_window(main));

    // The host ends the window: the frame sends WM__EXIT, the process ends.
    ASSERT_TRUE(host_.send_block(1, 'E', ""));
    EXPECT_TRUE(host_.expect(frame(1, 'E'), 10000));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (win::is_window(main) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(win::is_window(main));
}

// Three form windows of one family: parent A (window 1) with its child B (window 2), and
// parent C (window 3). C shown or activated hides B through WindowInfo.txt and WM__COM;
// A activated shows it again.
TEST_F(FormWinTest, FamilyHidesAndShowsThroughTheWindowStateTable) {
    ASSERT_NO_FATAL_FAILURE(connect());
    std::vector<win::HWND> mains;
    ASSERT_NO_FATAL_FAILURE(open_forms(3, &mains));
    const win::HWND A = mains[0], B = mains[1], C = mains[2];
    ASSERT_NO_FATAL_FAILURE(send_and_sync(1, A, "\x1b[101;0;1W\x1b?HFN1;JOB$A\r"));
    ASSERT_NO_FATAL_FAILURE(send_and_sync(2, B, "\x1b[101;0;1W\x1b?HFN1300;JOB$B\r"));
    EXPECT_TRUE(visible_within(B, true, 5000));
    ASSERT_NO_FATAL_FAILURE(send_and_sync(3, C, "\x1b[101;0;1W\x1b?HFN3;JOB$C\r"));
    // C shown with its form is the active parent: A stays, A's child B goes.
    EXPECT_TRUE(visible_within(B, false, 5000)) << "the other parent's child stayed";
    EXPECT_TRUE(win::is_window_visible(A));
    win::send_message(A, win::WM_ACTIVATE, win::WA_ACTIVE, 0);
    EXPECT_TRUE(visible_within(B, true, 5000)) << "the own child did not come back";
    win::send_message(C, win::WM_ACTIVATE, win::WA_ACTIVE, 0);
    EXPECT_TRUE(visible_within(B, false, 5000)) << "the other parent's child stayed";
    EXPECT_TRUE(win::is_window_visible(A));
    // The state file holds the three records.
    auto t = qel_test::read_file(tree_.drive('C') / "qel" / "kvinf" /
                                 plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ")) / "WindowInfo.txt");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 23200u);
    // The host ends B: its record is cleared.
    ASSERT_TRUE(host_.send_block(2, 'E', ""));
    EXPECT_TRUE(host_.expect(frame(2, 'E'), 10000));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (win::is_window(B) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t = qel_test::read_file(tree_.drive('C') / "qel" / "kvinf" /
                            plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ")) / "WindowInfo.txt");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->substr(2 * 232, 4), std::string(4, '\0'));
}

// The per-form settings: the user moves and sizes the form window and registers the window
// of the zoom step ("１ｳｨﾝﾄﾞｳ全登録", command 1004 of the drawing window); the settings file
// of the form is written; the host ends the window and opens the form again, which comes
// back at the registered place and size.
TEST_F(FormWinTest, RegisteredPlaceAndSizeComeBackAtTheNextOpen) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // Opens a form window; its main window and the frame's number for it.
    auto open = [&](int* wno) -> win::HWND {
        EXPECT_TRUE(host_.send_block(5, 'N', "1"));
        auto n = host_.expect(frame(5, 'N'), 20000);
        EXPECT_TRUE(n && n->text().size() == 2) << "the frame did not start the form window";
        *wno = n ? std::atoi(n->text().c_str()) : 0;
        char title[16];
        std::snprintf(title, sizeof title, "Z%04d :", *wno);
        return find_main_window(10000, title);
    };
    auto rect_within = [&](win::HWND h, const win::RECT& want, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        win::RECT r{};
        do {
            if (win::get_window_rect(h, &r) && r.left == want.left && r.top == want.top && r.right == want.right &&
                r.bottom == want.bottom)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        ADD_FAILURE() << "window at " << r.left << "," << r.top << " " << r.right - r.left << "x" << r.bottom - r.top;
        return false;
    };
    auto end_window = [&](int wno, win::HWND main) {
        ASSERT_TRUE(host_.send_block(wno, 'E', ""));
        EXPECT_TRUE(host_.expect(frame(wno, 'E'), 10000));
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (win::is_window(main) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_FALSE(win::is_window(main));
    };
    // The drawing window's handle from the title ESC [ 105 ; 0 W gives.
    auto draw_of = [&](int n, win::HWND main) -> win::HWND {
        EXPECT_NO_FATAL_FAILURE(send_and_sync(n, main, "\x1b[105;0W"));
        const std::string t = win::get_window_text(main);
        const std::size_t p = t.find("schwnd(");
        return p == std::string::npos ? 0 : static_cast<win::HWND>(std::strtoul(t.c_str() + p + 7, nullptr, 10));
    };
    const fs::path job = tree_.drive('C') / "qel" / "kvinf" / plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ"));
    auto settings_file = [&]() -> fs::path {
        if (!fs::exists(job)) return {};
        for (const auto& e : fs::recursive_directory_iterator(job))
            if (e.path().filename() == "MYDATA.txt") return e.path();
        return {};
    };

    int wno = 0;
    win::HWND main = open(&wno);
    ASSERT_NE(main, 0u) << "no form window";
    win::HWND draw = draw_of(wno, main);
    ASSERT_NE(draw, 0u);
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, "\x1b?HFN12;JOB$FORM\r"));
    EXPECT_TRUE(settings_file().empty()) << "settings written without a registration";
    const win::RECT placed{137, 91, 137 + 612, 91 + 455};
    ASSERT_TRUE(win::set_window_pos(main, 0, placed.left, placed.top, 612, 455, win::SWP_NOZORDER));
    ASSERT_TRUE(rect_within(main, placed, 5000));
    win::send_message(draw, win::WM_COMMAND, 1004, 0);
    const fs::path file = settings_file();
    ASSERT_FALSE(file.empty()) << "no settings file";
    EXPECT_EQ(file.parent_path().filename(), plat::text::cp932_to_utf8(plat::text::sj("ＦＯＲＭ")));
    const std::string text = qel_test::read_file(file).value_or("");
    EXPECT_NE(text.find("\r\n#title =MYDATA.txt\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("wx2    =137\r\nwy2    =91\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("width2 =612\r\nheight2=455\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ht2w   =1\r\nht2h   =2\r\n"), std::string::npos) << text;
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));

    // The form again: placed where it was registered.
    main = open(&wno);
    ASSERT_NE(main, 0u);
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, "\x1b?HFN12;JOB$FORM\r"));
    EXPECT_TRUE(rect_within(main, placed, 5000));
    // A click at pixel (108, 54) is the form point (200, 100) at the registered 1/2.
    draw = draw_of(wno, main);
    ASSERT_NE(draw, 0u);
    win::send_message(draw, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MAKELPARAM(108, 54));
    auto m = host_.expect(frame(-1, 'M'), 5000);
    ASSERT_TRUE(m) << "no click";
    EXPECT_EQ(m->text(), "0,2,200,100,0,1");
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

// The close-all command of the other-forms popup through real processes. Parent A (window
// 1) with its child B (window 2) and a second parent D (window 4) of the same group, and
// parent C (window 3) of another group. B's right click opens the other-forms popup (the
// scripted user chooses "全帳票終了処理"): B asks A and D to close (twice) with synchronous
// sends, each of them sends its close key to the host through the frame while B waits, and
// B sends its own. The host ends each window as its first close key arrives, so later close
// requests meet windows that are ending or gone. Nothing deadlocks; C stays.
TEST_F(FormWinTest, CloseAllClosesEveryFormOfTheGroup) {
    tree_.write("ui.txt", "800\n");
    ASSERT_NO_FATAL_FAILURE(connect());
    std::vector<win::HWND> mains;
    ASSERT_NO_FATAL_FAILURE(open_forms(4, &mains));
    const win::HWND A = mains[0], B = mains[1], C = mains[2], D = mains[3];
    ASSERT_NO_FATAL_FAILURE(send_and_sync(1, A, "\x1b[101;0;1W\x1b?HFN1;JOB$A\r"));
    ASSERT_NO_FATAL_FAILURE(send_and_sync(3, C, "\x1b[101;0;1W\x1b?HFN3;JOB$C\r"));
    ASSERT_NO_FATAL_FAILURE(send_and_sync(4, D, "\x1b[101;0;1W\x1b?HFN101;JOB$D\r"));
    // B: a child of A with a form list (so a right click opens the other-forms popup) and
    // its input frame drawn in the drawing window; its title names the drawing window.
    ASSERT_NO_FATAL_FAILURE(send_and_sync(2, B, "\x1b[101;0;1W\x1b?HFN1300;JOB$B\r\x1b?HNU0\r\x1b?HPU1;0;CALL\r\x1b[105;0W"));
    std::string t = win::get_window_text(B);
    std::size_t p = t.find("schwnd(");
    ASSERT_NE(p, std::string::npos) << t;
    const auto drawB = static_cast<win::HWND>(std::strtoul(t.c_str() + p + 7, nullptr, 10));
    win::send_message(drawB, win::WM_RBUTTONDOWN, win::MK_RBUTTON, win::MAKELPARAM(300, 200));

    std::map<int, int> closes;
    std::set<int> ended;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ended.size() < 3 && std::chrono::steady_clock::now() < end) {
        auto k = host_.expect(frame(-1, 'K'), 500);
        if (!k) continue;
        EXPECT_EQ(k->text(), "03") << "window " << k->win;
        ++closes[k->win];
        if (k->win != 3 && ended.insert(k->win).second) ASSERT_TRUE(host_.send_block(k->win, 'E', ""));
    }
    EXPECT_EQ(ended, (std::set<int>{1, 2, 4}));
    EXPECT_EQ(closes.count(3), 0u) << "the other group's form was asked to close";
    for (win::HWND h : {A, B, D}) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (win::is_window(h) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(win::is_window(h));
    }
    EXPECT_TRUE(host_.absent(frame(3, 'K'), 500));
    EXPECT_TRUE(win::is_window(C));
    // C still answers: it was never blocked.
    ASSERT_NO_FATAL_FAILURE(send_and_sync(3, C, ""));
    // The popup offered the group's other forms, A then D, and not C.
    std::string ui = qel_test::read_file(tree_.root() / "ui.log").value_or("");
    std::size_t m = ui.find("menu||");
    ASSERT_NE(m, std::string::npos) << ui;
    std::string menu = ui.substr(m, ui.find('\n', m) - m);
    EXPECT_NE(menu.find("401:"), std::string::npos) << menu;
    EXPECT_NE(menu.find("404:"), std::string::npos) << menu;
    EXPECT_LT(menu.find("401:"), menu.find("404:")) << menu;
    EXPECT_EQ(menu.find("403:"), std::string::npos) << menu;
    EXPECT_NE(menu.find("800:全帳票終了処理"), std::string::npos) << menu;
    EXPECT_NE(menu.find("|800"), std::string::npos) << menu;
    // The window-state table keeps C's record only.
    auto wi = qel_test::read_file(tree_.drive('C') / "qel" / "kvinf" /
                                  plat::text::cp932_to_utf8(plat::text::sj("ＪＯＢ")) / "WindowInfo.txt");
    ASSERT_TRUE(wi);
    for (int n : {1, 2, 4}) EXPECT_EQ(wi->substr(static_cast<std::size_t>(n) * 232, 4), std::string(4, '\0')) << n;
    EXPECT_NE(wi->substr(3 * 232, 4), std::string(4, '\0'));
}

// F6 pressed by the window itself inside its host data: the older parameters with the F6
// mode 5 make the window send itself F6, which shows the refusal box. While the box is open
// (the scripted user keeps it 600 ms) the frame passes more host data on; the window takes
// it as a sequence of its own, shows the box once, and the new key text works afterwards.
TEST_F(FormWinTest, F6SentToItselfInsideHostDataShowsOneBoxAndTakesLaterData) {
    tree_.write("ui.txt", "IDOK@600\n");
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(host_.send_block(5, 'N', "1"));
    ASSERT_TRUE(host_.expect(frame(5, 'N', "01"), 20000));
    win::HWND main = find_main_window(10000);
    ASSERT_NE(main, 0u);
    auto w200 = [](int n, std::string_view text) {
        return "\x1b[200;" + std::to_string(text.size()) + ";" + std::to_string(n) + "W" + std::string(text);
    };
    ASSERT_TRUE(host_.send_block(1, 'L', w200(6, "hushword") + w200(5, "5")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(host_.send_block(1, 'L', "\x1b[1;1zB"));
    bool taken = false;
    for (int i = 0; i < 40 && !taken; ++i) {
        win::send_message(main, win::WM_KEYDOWN, win::VK_F1, 0);
        auto r = host_.expect(frame(1, 'K'), 250);
        if (r && r->text() == "42") taken = true;
    }
    EXPECT_TRUE(taken) << "the data sent while the box was open was lost";
    std::string ui = qel_test::read_file(tree_.root() / "ui.log").value_or("");
    std::size_t first = ui.find("box|");
    ASSERT_NE(first, std::string::npos) << ui;
    EXPECT_NE(ui.find("ESC[200コマンドからの電子申告実行"), std::string::npos) << ui;
    EXPECT_EQ(ui.find("box|", first + 1), std::string::npos) << "more than one box: " << ui;
    EXPECT_EQ(ui.find("hushword"), std::string::npos) << "the password was shown";
    EXPECT_TRUE(win::is_window(main));
}

}  // namespace
