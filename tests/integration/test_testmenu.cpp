// The form window kvgp2's developer test menu through a real process: kvgp2 started
// without a command line in a drive tree (its base is the drive of its working folder),
// the scripted user interface accepts the test mode and answers the menu's questions, and
// this test program presses the zoom buttons (WM_COMMAND 1602 / 1701 to the main window,
// as the buttons send them). What the boxes showed is read back from QEL_UI_LOG; the zoom
// is read from the work log Bai.txt (logdebug=3), which records every ratio the window
// takes.
#include "window_process.h"

#include "common/messages.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/controls.h"
#include "plat/win/win.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace textwin_it;
using plat::text::sj;

namespace {

constexpr int kQuestions = 12;

class TestMenuProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_test_testmenu")); }

    void SetUp() override {
        qel_ = tree_.drive('C') / "qel";
        fs::create_directories(qel_ / "kvinf");
        fs::create_directories(qel_ / "work");
        fs::copy_file(QEL_KVGP2, qel_ / "kvgp2.exe");
        set_env("QEL_UI_LOG", (tree_.root() / "ui.log").string());
        set_env("QEL_UI_SCRIPT", (tree_.root() / "ui.txt").string());
        // The work log of the zoom, and a saved host stream that sets the default zoom steps
        // (3/1, 2/1, 3/2, 1/1, ...; the window starts at 1/1, step 3).
        tree_.write("C/qel/kvgp2term.txt", "logdebug=3\r\n" + extra_settings_);
        tree_.write("C/qel/hqmsg2.txt", "\x1b?HBA1\r");
    }

    void TearDown() override {
        if (kvgp2_ && kvgp2_->valid() && kvgp2_->wait(0) != plat::process::WAIT_OBJECT_0) kvgp2_->terminate(9);
        if (kvgp2_) kvgp2_->wait(5000);
        kvgp2_.reset();
        for (pid_t p : qel_test::own_children()) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        if (HasFailure()) {
            for (const char* f : {"ui.log", "C/qel/work/Bai.txt"}) {
                auto t = qel_test::read_file(tree_.root() / f);
                if (t) std::fprintf(stderr, "---- %s\n%s", f, t->c_str());
            }
        }
    }

    void set_env(const char* name, const std::string& value) {
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>(name, value));
    }

    // Starts kvgp2 without a command line, the scripted answers given (the first accepts
    // the test mode); its main window.
    win::HWND start(const std::vector<std::string>& answers) {
        std::string script;
        for (const auto& a : answers) script += a + "\n";
        tree_.write("ui.txt", script);
        plat::process::StartOptions opt;
        opt.show = plat::process::SW_SHOWNORMAL;
        opt.current_directory = "C:\\qel";
        kvgp2_ = plat::process::start_host(qel_ / "kvgp2.exe", {}, opt, "C:\\qel\\kvgp2.exe");
        if (!kvgp2_) return 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            for (win::HWND h : runtime_windows()) {
                if (win::window_process(h) != kvgp2_->pid() || !win::is_window(h)) continue;
                if (win::get_parent(h) != 0) continue;
                if (win::get_window_text(h) != "Z0000 :") continue;
                // The saved stream has been replayed once the zoom work log names step 3's
                // successor list.
                if (bai_lines().empty()) continue;
                return h;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    }

    // Box lines of the UI log (kind "box").
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        std::string t = qel_test::read_file(tree_.root() / "ui.log").value_or("");
        std::size_t pos = 0;
        while (pos < t.size()) {
            std::size_t end = t.find('\n', pos);
            if (end == std::string::npos) end = t.size();
            std::string line = t.substr(pos, end - pos);
            if (line.rfind("box|", 0) == 0) out.push_back(line);
            pos = end + 1;
        }
        return out;
    }

    // The ratios bai_merge recorded, in order ("3/2").
    std::vector<std::string> bai_lines() const {
        std::vector<std::string> out;
        std::string t = qel_test::read_file(tree_.root() / "C/qel/work/Bai.txt").value_or("");
        const std::string key = sj("bai_merge関数 : 分子(muld:");
        const std::string mid = sj("), 分母(divd:");
        std::size_t p = 0;
        while ((p = t.find(key, p)) != std::string::npos) {
            p += key.size();
            std::size_t m = t.find(mid, p);
            std::size_t e = m == std::string::npos ? m : t.find(')', m + mid.size());
            if (e == std::string::npos) break;
            out.push_back(t.substr(p, m - p) + "/" + t.substr(m + mid.size(), e - m - mid.size()));
        }
        return out;
    }
    std::string last_ratio() const {
        auto v = bai_lines();
        return v.empty() ? "" : v.back();
    }

    // The process's end: its exit code, -1 when it did not end in time.
    int exit_code(int ms = 20000) {
        if (!kvgp2_ || kvgp2_->wait(ms) != plat::process::WAIT_OBJECT_0) return -1;
        return static_cast<int>(kvgp2_->exit_code().value_or(255));
    }

    // The frame's end of a window: WM__EXIT; the process ends with code 0.
    void end_window(win::HWND main) {
        win::send_message(main, common::WM__EXIT, 0, 0);
        EXPECT_EQ(exit_code(), 0);
    }

    // Starts kvgp2, answers OK to question n of the menu that 1602 runs (an entry that ends
    // the process): the process ends with code 0; the box lines then.
    std::vector<std::string> run_ending_entry(int n, win::HWND* main_out = nullptr) {
        win::HWND main = start(choose(n));
        EXPECT_NE(main, 0u) << "no form window";
        if (main_out) *main_out = main;
        if (main == 0) return {};
        win::send_message(main, win::WM_COMMAND, 1602, 0);
        EXPECT_EQ(exit_code(), 0);
        return boxes();
    }

    static std::string question(int i) {
        static const char* captions[kQuestions] = {
            "GetWindowsVersion TEST", "kvgp2term.txt HELP", "GetWindowsVersion TEST", "DoGeneralPurpose TEST",
            "ShellExecute FILE OPEN TEST", "ShellExecute URL OPEN TEST", "COMMAND TEST", "電子申告テスト",
            "地方税送信テスト", "SELECT TEST 3", "SELECT TEST 4", "SELECT TEST 5"};
        return std::string("box|") + captions[i] + "|";
    }
    // The answers for OK to question n (1-based) after the test-mode OK.
    static std::vector<std::string> choose(int n) {
        std::vector<std::string> a{"IDOK"};
        for (int i = 1; i < n; ++i) a.push_back("IDCANCEL");
        a.push_back("IDOK");
        return a;
    }

    qel_test::DriveTree tree_;
    fs::path qel_;
    std::string extra_settings_;
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env_;
    std::optional<plat::process::Process> kvgp2_;
};

// Cancel to all twelve questions changes nothing: the title stays, the zoom button zooms,
// and the next press asks again (the test mode is still 1). 1701 then runs the menu and
// walks one step.
TEST_F(TestMenuProcess, AllCancelledChangesNothing) {
    std::vector<std::string> answers{"IDOK"};
    for (int i = 0; i < 3 * kQuestions; ++i) answers.push_back("IDCANCEL");
    win::HWND main = start(answers);
    ASSERT_NE(main, 0u) << "no form window";
    EXPECT_EQ(last_ratio(), "1/1");
    win::send_message(main, win::WM_COMMAND, 1602, 0);
    auto b = boxes();
    ASSERT_EQ(b.size(), 1u + kQuestions);
    EXPECT_EQ(b[0], "box|command line none|Do you do the test mode?|0x1|IDOK");
    for (int i = 0; i < kQuestions; ++i) {
        EXPECT_EQ(b[1 + i].rfind(question(i), 0), 0u) << b[1 + i];
        EXPECT_NE(b[1 + i].find("|0x1|IDCANCEL"), std::string::npos) << b[1 + i];
    }
    EXPECT_EQ(b[1], "box|GetWindowsVersion TEST|" + plat::text::cp932_to_utf8(sj("SelectTestの方を実行しますか？")) +
                        "|0x1|IDCANCEL");
    EXPECT_EQ(win::get_window_text(main), "Z0000 :");
    EXPECT_EQ(last_ratio(), "3/2") << "1602 chose step 2";
    win::send_message(main, win::WM_COMMAND, 1602, 0);
    EXPECT_EQ(boxes().size(), 1u + 2 * kQuestions) << "the menu ran again";
    win::send_message(main, win::WM_COMMAND, 1701, 0);
    EXPECT_EQ(boxes().size(), 1u + 3 * kQuestions) << "1701 runs the menu too";
    EXPECT_EQ(last_ratio(), "1/1") << "1701 walked to step 3";
    EXPECT_EQ(win::get_window_text(main), "Z0000 :");
    end_window(main);
}

// The command test: the title names the main and the drawing window; from then on the
// zoom buttons only zoom.
TEST_F(TestMenuProcess, CommandTestShowsBothHandlesThenZoomOnly) {
    win::HWND main = start(choose(7));
    ASSERT_NE(main, 0u);
    win::send_message(main, win::WM_COMMAND, 1602, 0);
    const std::string title = win::get_window_text(main);
    const std::string head = "sitahwnd:(" + std::to_string(static_cast<int>(main)) + "),schwnd(";
    ASSERT_EQ(title.rfind(head, 0), 0u) << title;
    ASSERT_EQ(title.back(), ')');
    const auto draw = static_cast<win::HWND>(std::stoul(title.substr(head.size())));
    EXPECT_TRUE(win::is_window(draw));
    EXPECT_EQ(win::get_parent(draw), main) << "the drawing window is the main window's child";
    EXPECT_EQ(last_ratio(), "3/2");
    const std::size_t shown = boxes().size();
    EXPECT_EQ(shown, 1u + 7u);
    win::send_message(main, win::WM_COMMAND, 1701, 0);
    EXPECT_EQ(last_ratio(), "1/1");
    win::send_message(main, win::WM_COMMAND, 1602, 0);
    EXPECT_EQ(last_ratio(), "3/2");
    EXPECT_EQ(boxes().size(), shown) << "no more questions";
    EXPECT_EQ(win::get_window_text(main), title);
    end_window(main);
}

// The help entry writes kvgp2term_help.txt under the suite folder and says where.
TEST_F(TestMenuProcess, HelpEntryWritesTheSettingsHelp) {
    win::HWND main = start(choose(2));
    ASSERT_NE(main, 0u);
    win::send_message(main, win::WM_COMMAND, 1602, 0);
    const std::string help = qel_test::read_file(qel_ / "kvgp2term_help.txt").value_or("");
    EXPECT_EQ(help.rfind(sj("■■■■■■■■kvgp2term.txtヘルプ■■■■■■■■"), 0), 0u);
    EXPECT_NE(help.find(sj("□mouse_xy32□オプション")), std::string::npos);
    auto b = boxes();
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[3], "box||C:\\qel\\kvgp2term_help.txt" +
                        plat::text::cp932_to_utf8(sj("へ出力を行いました。\\nテキストエディタなどで開いて確認して下さい")) +
                        "|0x0|IDOK");
    end_window(main);
}

// The local-tax send test with a writable result file: the send library is missing (its
// own box), the result file is written, no box of the menu; the process ends with 0. The
// login comes from the settings file and the password is never shown.
TEST_F(TestMenuProcess, LocalTaxSendWithAWritableResultFileShowsNoMenuBox) {
    extra_settings_ = "debug=64\r\ntestmenu_ltax_id=ID123456789\r\ntestmenu_ltax_pwd=Secret-Pw9\r\n";
    tree_.write("C/qel/kvgp2term.txt", "logdebug=3\r\n" + extra_settings_);
    fs::create_directories(qel_ / "ulex" / "tmp");
    auto b = run_ending_entry(9);
    ASSERT_EQ(b.size(), 1u + 9u + 2u);
    EXPECT_EQ(b[10].rfind("box|SendExecL(DEBUG)|", 0), 0u) << b[10];
    EXPECT_NE(b[10].find("ID123456789"), std::string::npos);
    EXPECT_EQ(b[11].rfind("box|eLTAX SEND DLL OPEN ERROR|", 0), 0u) << b[11];
    const std::string ui = qel_test::read_file(tree_.root() / "ui.log").value_or("");
    EXPECT_EQ(ui.find("Secret-Pw9"), std::string::npos);
    const std::string ret = qel_test::read_file(qel_ / "ulex/tmp/sendLHD2.ret").value_or("");
    EXPECT_EQ(ret.rfind("[STATUS]", 0), 0u) << ret;
    EXPECT_NE(ret.find("CODE=-9999"), std::string::npos) << ret;
}

// With a result file that cannot be written the menu's error box names it.
TEST_F(TestMenuProcess, LocalTaxSendWithAnUnwritableResultFileShowsTheErrorBox) {
    tree_.write("C/qel/ulex/tmp", "a file where the folder should be");
    auto b = run_ending_entry(9);
    ASSERT_EQ(b.size(), 1u + 9u + 2u);
    EXPECT_EQ(b[10].rfind("box|eLTAX SEND DLL OPEN ERROR|", 0), 0u) << b[10];
    EXPECT_EQ(b[11], "box|RETURN SEND PROCESS ERROR|" +
                         plat::text::cp932_to_utf8(sj("送信終了処理に異常が発生しました。\\n送信画面が10分間閉じません。\\n"
                                                      "しばらくお待ち下さい。\\n[retpath=c:\\qel\\ulex\\tmp\\sendLHD2.ret")) +
                         "|0x0|IDOK");
}

// The short path test's three boxes with their computed texts; the process's working
// folder is C:\qel.
TEST_F(TestMenuProcess, ShortPathTestShowsItsThreeBoxes) {
    win::HWND main = start(choose(10));
    ASSERT_NE(main, 0u);
    win::send_message(main, win::WM_COMMAND, 1602, 0);
    auto b = boxes();
    ASSERT_EQ(b.size(), 1u + 10u + 3u);
    EXPECT_EQ(b[11], "box|C:\\qel\\ulex\\data\\080213142852\\us_st_003200_2007.xtx|us_st_003200_2007...|0x0|IDOK");
    EXPECT_EQ(b[12], "box|us_st_003200_2007...|us_st_003200_2007...|0x0|IDOK");
    EXPECT_EQ(b[13], "box|us_st_003200_2007...|C:\\qel\\us_st_003200_2007|0x0|IDOK");
    // Test mode 3: the zoom buttons only zoom now.
    win::send_message(main, win::WM_COMMAND, 1701, 0);
    EXPECT_EQ(boxes().size(), b.size());
    EXPECT_EQ(last_ratio(), "1/1");
    end_window(main);
}

// The combo box test shows the drawing window's combo box with its six items.
TEST_F(TestMenuProcess, ComboBoxTestShowsSixItems) {
    win::HWND main = start(choose(12));
    ASSERT_NE(main, 0u);
    // The combo box: the window of kvgp2 that answers the item count, below the drawing
    // window.
    // The combo box: the child of the drawing window that is not the input-frame window
    // (which carries the window's title).
    auto find_combo = [&]() -> win::HWND {
        for (win::HWND h : runtime_windows()) {
            if (win::window_process(h) != kvgp2_->pid()) continue;
            win::HWND p = win::get_parent(h);
            if (p == 0 || win::get_parent(p) != main) continue;
            if (win::get_window_text(h) != "Z0000 :") return h;
        }
        return 0;
    };
    win::HWND combo = find_combo();
    ASSERT_NE(combo, 0u);
    EXPECT_FALSE(win::is_window_visible(combo));
    EXPECT_EQ(win::send_message(combo, plat::ui::CB_GETCOUNT, 0, 0), 0);
    win::send_message(main, win::WM_COMMAND, 1602, 0);
    EXPECT_TRUE(win::is_window_visible(combo));
    ASSERT_EQ(win::send_message(combo, plat::ui::CB_GETCOUNT, 0, 0), 6);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(win::send_message(combo, plat::ui::CB_GETLBTEXTLEN, i, 0), 8) << i;
    EXPECT_EQ(win::send_message(combo, plat::ui::CB_GETLBTEXTLEN, 5, 0),
              static_cast<win::LRESULT>(sj("テスト５長くするためのダラダラ文ダラダラダラダラダラダラダラダラ").size()));
    EXPECT_EQ(win::send_message(combo, plat::ui::CB_GETDROPPEDWIDTH, 0, 0), 160);
    end_window(main);
}

// SelectTest shows the cut and the whole sample title, then the process ends with 0.
TEST_F(TestMenuProcess, SelectTestEndsTheProcessWithZero) {
    win::HWND main = 0;
    auto b = run_ending_entry(1, &main);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[2].rfind("box|SelectTest|", 0), 0u) << b[2];
    EXPECT_EQ(b[3].rfind("box|SelectTest|", 0), 0u) << b[3];
    EXPECT_LT(b[2].size(), b[3].size()) << "first cut, then whole";
    EXPECT_FALSE(win::is_window(main));
}

}  // namespace
