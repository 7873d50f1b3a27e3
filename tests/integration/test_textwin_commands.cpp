// The text window's private window commands through real processes: the test host sends
// ESC [ n W sequences to a kvtw window that the frame kvt opened; the window layer shows
// what became of the window (visibility, position, title), the print program's stand-in
// (a fixture laid into the drive tree as C:\qel\QuillmarkII.exe) records the command line
// it was started with and answers the window with WM__PRINTOUT, and the host receives the
// print-end key 0x47 for each of those messages.
#include "tools/testhost/host.h"
#include "tools/testhost/wire.h"

#include "frame/messages.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace testhost;
namespace fs = std::filesystem;
namespace win = plat::win;

namespace {

Match frame(int wno, char letter, std::string pattern = "*") {
    Match m;
    m.win = wno;
    m.letter = letter;
    m.pattern = std::move(pattern);
    return m;
}

fs::path g_rt;

// One start of the print program as the fixture recorded it.
struct Start {
    std::string cmdline;
    std::vector<std::string> args;
    int sent = -1;
};

std::string unescape(const std::string& raw) {
    std::string v;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            v += raw[i + 1] == 'n' ? '\n' : raw[i + 1];
            ++i;
        } else {
            v += raw[i];
        }
    }
    return v;
}

std::vector<Start> read_starts(const fs::path& p) {
    std::vector<Start> out;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), v = unescape(line.substr(eq + 1));
        if (key == "cmdline") out.push_back({v, {}, -1});
        else if (key == "arg" && !out.empty()) out.back().args.push_back(v);
        else if (key == "sent" && !out.empty()) out.back().sent = std::atoi(v.c_str());
    }
    // The frame's own start of the print program at its start (-delprv) is not a print.
    std::erase_if(out, [](const Start& s) { return s.args == std::vector<std::string>{"-delprv"}; });
    return out;
}

class TextWinCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool ok = [] {
            if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
            static qel_test::TempDir dir;
            g_rt = dir.path() / "rt";
            fs::create_directories(g_rt);
            chmod(g_rt.c_str(), 0700);
            setenv("QEL_RUNTIME_DIR", g_rt.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            static int argc = 1;
            static char name[] = "integration_test_textwin_commands";
            static char* argv[] = {name, nullptr};
            return win::init(argc, argv);
        }();
        ASSERT_TRUE(ok);
    }

    void SetUp() override {
        qel_ = tree_.drive('C') / "qel";
        fs::create_directories(qel_ / "kvinf");
        fs::copy_file(QEL_KVT, qel_ / "kvt.exe");
        fs::copy_file(QEL_KVTW, qel_ / "kvtw.exe");
        fs::copy_file(QEL_PRINT_FIXTURE, qel_ / "QuillmarkII.exe");
        auto env = [&](const char* k, std::string v) {
            env_.emplace_back(std::make_unique<qel_test::ScopedEnv>(k, v));
        };
        env("QEL_UI_LOG", (tree_.root() / "ui.log").string());
        env("QEL_UI_SCRIPT", (tree_.root() / "ui.txt").string());
        env("ASAN_OPTIONS", "detect_leaks=0");
        env("QEL_PRINT_FIXTURE_OUT", (tree_.root() / "print.txt").string());
        env("QEL_PRINT_FIXTURE_SENDS", "2");
        tree_.write("ui.txt", "");
        tree_.write("C/qel/kvterm.txt",
                    "$host   =  nohost-a.invalid\r\n$host   =  nohost-b.invalid\r\n"
                    "$winjob  =  C:\\qel\\kvtw.exe\r\n$auto_exit = 0\r\n$login_msg = 0:LX\r\n");
    }

    void TearDown() override {
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        if (kvt_) kvt_->wait(5000);
        kvt_.reset();
        for (int round = 0; round < 3; ++round) {
            for (pid_t p : qel_test::own_children()) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
        if (HasFailure()) {
            for (const char* f : {"ui.log", "print.txt", "C/qel/kvinf/KvtwErrorLog.txt"}) {
                auto t = qel_test::read_file(tree_.root() / f);
                if (t) std::fprintf(stderr, "---- %s\n%s", f, t->c_str());
            }
            for (const auto& e : host_.events()) std::fprintf(stderr, "%s\n", format_event(e).c_str());
        }
    }

    void connect() {
        plat::process::StartOptions opt;
        opt.show = plat::process::SW_SHOWNORMAL;
        opt.current_directory = "C:\\";
        std::vector<std::string> args{"-h=127.0.0.1:" + std::to_string(host_.port())};
        kvt_ = plat::process::start_host(qel_ / "kvt.exe", args, opt,
                                         plat::process::join_command_line({"C:\\qel\\kvt.exe", args[0]}));
        ASSERT_TRUE(kvt_) << "kvt did not start";
        ASSERT_TRUE(host_.accept(20000)) << "the frame did not connect";
    }

    win::HWND find_text_window(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            for (const auto& e : fs::directory_iterator(g_rt)) {
                std::string n = e.path().filename().string();
                if (n.size() < 2 || n[0] != 'w' || n.find_first_not_of("0123456789", 1) != std::string::npos)
                    continue;
                auto h = static_cast<win::HWND>(std::stoul(n.substr(1)));
                pid_t owner = win::window_process(h);
                if (owner == getpid() || owner == kvt_->pid() || !win::is_window(h)) continue;
                if (win::get_window_text(h).rfind("Z", 0) != 0) continue;
                return h;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    }

    win::HWND open_text_window() {
        EXPECT_TRUE(host_.send_block(5, 'N', "0"));
        auto r = host_.expect(frame(5, 'N'), 20000);
        EXPECT_TRUE(r) << "no 'N' answer";
        if (!r) return 0;
        EXPECT_EQ(r->text(), "01");
        return find_text_window(10000);
    }

    void send_screen(std::string_view bytes) {
        while (!bytes.empty()) {
            std::string_view part = bytes.substr(0, 90);
            ASSERT_TRUE(host_.send_block(1, 'L', part));
            bytes.remove_prefix(part.size());
        }
    }

    // Every key frame up to the window's answer to CSI 2 F (keys 7f, 41), which shows that
    // it has taken every byte sent before.
    std::vector<std::string> keys_until_done() {
        send_screen("\x1b[2F");
        std::vector<std::string> keys;
        for (;;) {
            auto r = host_.expect(frame(-1, 'K'), 15000);
            if (!r) {
                ADD_FAILURE() << "no answer to CSI 2 F";
                return keys;
            }
            EXPECT_EQ(r->win, 1);
            if (r->text() == "7f") {
                auto a = host_.expect(frame(-1, 'K'), 5000);
                EXPECT_TRUE(a && a->text() == "41");
                return keys;
            }
            keys.push_back(r->text());
        }
    }

    qel_test::DriveTree tree_;
    fs::path qel_;
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env_;
    Host host_;
    std::optional<plat::process::Process> kvt_;
};

using V = std::vector<std::string>;

TEST_F(TextWinCommands, ShowMoveTitlePrintAndPreview) {
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h = open_text_window();
    ASSERT_NE(h, 0u) << "no text window";

    // The first window command hides the window and asks the frame for login text 0, which
    // the frame types to the host once.
    send_screen("\x1b[100W");
    EXPECT_EQ(keys_until_done(), (V{"4c", "58"}));
    EXPECT_FALSE(win::is_window_visible(h));

    // Shown again, moved, titled; login text 0 is not sent a second time.
    send_screen("\x1b[101;0;1W\x1b[102;120;80W\x1b[105;8WLedger  ");
    EXPECT_EQ(keys_until_done(), V{});
    EXPECT_TRUE(win::is_window_visible(h));
    win::RECT r{};
    ASSERT_TRUE(win::get_window_rect(h, &r));
    EXPECT_EQ(r.left, 120);
    EXPECT_EQ(r.top, 80);
    EXPECT_EQ(win::get_window_text(h), "Ledger" + plat::text::sj("　Vidode-V OMQ 会計システム"));

    // Print: the print program gets the host's text as the one item after -p, and each of
    // its two WM__PRINTOUT messages (sent while the window waits for it to be idle) reaches
    // the host as the print-end key.
    const std::string text = "C:\\spool dir\\P 1.dat,C:\\x\"y.dat";
    send_screen("\x1b[900;" + std::to_string(text.size()) + "W" + text);
    EXPECT_EQ(keys_until_done(), (V{"47", "47"}));
    auto starts = read_starts(tree_.root() / "print.txt");
    ASSERT_EQ(starts.size(), 1u);
    const V& a = starts[0].args;
    ASSERT_EQ(a.size(), 12u) << starts[0].cmdline;
    EXPECT_EQ(a[0], "-h");
    EXPECT_EQ(a[1], std::to_string(h));
    EXPECT_EQ((V{a[2], a[4], a[6], a[8], a[10]}), (V{"-t", "-l", "-a", "-x", "-p"}));
    EXPECT_EQ(a[11], text);
    EXPECT_EQ(starts[0].sent, 2);
    // The line as built: program, then the options in their fixed layout.
    EXPECT_EQ(starts[0].cmdline.rfind("C:\\qel\\QuillmarkII.exe -h " + std::to_string(h) + " -t ", 0), 0u)
        << starts[0].cmdline;
    const std::string tail = "  -p \"C:\\spool dir\\P 1.dat,C:\\x\\\"y.dat\"";
    ASSERT_GE(starts[0].cmdline.size(), tail.size());
    EXPECT_EQ(starts[0].cmdline.substr(starts[0].cmdline.size() - tail.size()), tail);

    // Preview: the same with -prv at the end.
    send_screen("\x1b[960;5Wa.dat");
    EXPECT_EQ(keys_until_done(), (V{"47", "47"}));
    starts = read_starts(tree_.root() / "print.txt");
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_GE(starts[1].args.size(), 3u);
    EXPECT_EQ((V{starts[1].args.end() - 3, starts[1].args.end()}), (V{"-p", "a.dat", "-prv"}));
    EXPECT_TRUE(host_.absent(frame(-1, 'K'), 300)) << "no stray keys";
}

// Graphics through the real programs: the window enters graphics mode on ESC ? G I and
// answers with the key 7f once; lines, fills, arcs and plane texts are drawn on its planes
// and shown without a stray key, and text still follows afterwards.
TEST_F(TextWinCommands, GraphicsModeDrawsAndAnswers) {
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h = open_text_window();
    ASSERT_NE(h, 0u) << "no text window";
    send_screen("\x1b[101;0;1W");
    EXPECT_EQ(keys_until_done(), (V{"4c", "58"}));  // login text 0, once

    send_screen("\x1b?GI\r");
    auto r = host_.expect(frame(-1, 'K'), 15000);
    ASSERT_TRUE(r) << "no answer to graphics mode";
    EXPECT_EQ(r->win, 1);
    EXPECT_EQ(r->text(), "7f");

    send_screen("\x1b?GC2\r\x1b?GGL2:10:10:600:10:ffff\r\x1b?GGF2:20:20:200:120:3\r"
                "\x1b?GGC2:400:200:320:120:320:200\r\x1b?GGM2:40:300:" + plat::text::sj("試算表") +
                "\r\x1b?GMM1:2:3:" + plat::text::sj("元帳") + "\r\x1b?GD2:1:0\r");
    EXPECT_EQ(keys_until_done(), V{});
    EXPECT_TRUE(win::is_window(h));
    send_screen("\x1b?GE\r\x1b[H" + plat::text::sj("元帳"));
    EXPECT_EQ(keys_until_done(), V{});
    EXPECT_TRUE(host_.absent(frame(-1, 'K'), 300)) << "no stray keys";
}

}  // namespace
