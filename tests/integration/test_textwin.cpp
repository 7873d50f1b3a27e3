// The text window kvtw as a real process: the frame kvt opens it on the test host's 'N'
// command (settings name kvtw as the window program), the host sends it a screen, and the
// keys and clicks this test process gives the window (window messages to its handle, as
// the window system gives them) come back to the host as the window's 'K' and 'M' frames.
// The host's 'E' closes the window: the frame sends WM__EXIT and the process ends.
#include "tools/testhost/host.h"
#include "tools/testhost/wire.h"

#include "frame/messages.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace testhost;
namespace fs = std::filesystem;
namespace win = plat::win;

namespace {

Match frame(int win, char letter, std::string pattern = "*") {
    Match m;
    m.win = win;
    m.letter = letter;
    m.pattern = std::move(pattern);
    return m;
}

using qel_test::own_children;

bool process_alive(pid_t pid) {
    if (kill(pid, 0) != 0) return false;
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(st, line);
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The runtime folder of the whole program: this process sends window messages, so it has
// its own endpoint there, next to the frame's and the text window's.
fs::path g_rt;

class TextWinTest : public ::testing::Test {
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
            static char name[] = "integration_test_textwin";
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
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("QEL_UI_LOG", (tree_.root() / "ui.log").string()));
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("QEL_UI_SCRIPT", (tree_.root() / "ui.txt").string()));
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("ASAN_OPTIONS", "detect_leaks=0"));
        tree_.write("ui.txt", "");
        tree_.write("C/qel/kvterm.txt",
                    "$host   =  nohost-a.invalid\r\n$host   =  nohost-b.invalid\r\n"
                    "$winjob  =  C:\\qel\\kvtw.exe\r\n$auto_exit = 0\r\n");
    }

    void TearDown() override {
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        if (kvt_) kvt_->wait(5000);
        kvt_.reset();
        for (int round = 0; round < 3; ++round) {
            for (pid_t p : own_children()) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
        if (HasFailure()) {
            for (const char* f : {"ui.log", "C/qel/kvinf/KvtwErrorLog.txt"}) {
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

    // The text window's handle: the live window of a process other than this one and the
    // frame, as the runtime folder lists them (one file w<handle> per live window).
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
                if (win::get_window_text(h).rfind("Z", 0) != 0) continue;  // the title "Z%04d :"
                return h;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    }

    // Opens a text window for host window 5 and returns its handle.
    win::HWND open_text_window() {
        EXPECT_TRUE(host_.send_block(5, 'N', "0"));
        auto r = host_.expect(frame(5, 'N'), 20000);
        EXPECT_TRUE(r) << "no 'N' answer";
        if (!r) return 0;
        EXPECT_EQ(r->text(), "01");
        win::HWND h = find_text_window(10000);
        EXPECT_NE(h, 0u) << "no text window";
        return h;
    }

    // Host data in as few fixed 'L' blocks as the two length digits allow.
    void send_screen(std::string_view bytes) {
        while (!bytes.empty()) {
            std::string_view part = bytes.substr(0, 90);
            ASSERT_TRUE(host_.send_block(1, 'L', part));
            bytes.remove_prefix(part.size());
        }
    }

    // The window has taken every byte sent before: CSI 2 F answers with the keys 7f and 41.
    void expect_screen_done() {
        ASSERT_NO_FATAL_FAILURE(send_screen("\x1b[2F"));
        EXPECT_TRUE(host_.expect(frame(1, 'K', "7f"), 10000));
        EXPECT_TRUE(host_.expect(frame(1, 'K', "41"), 10000));
    }

    // Expects exactly these key frames next, in order.
    void expect_keys(const std::vector<std::string>& codes, const std::string& what) {
        for (const auto& c : codes) {
            auto r = host_.expect(frame(-1, 'K'), 5000);
            ASSERT_TRUE(r) << what << ": no key " << c;
            EXPECT_EQ(r->win, 1) << what;
            EXPECT_EQ(r->text(), c) << what;
            EXPECT_EQ(r->block, fixed_block(1, 'K', c)) << what;
        }
    }

    qel_test::DriveTree tree_;
    fs::path qel_;
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env_;
    Host host_;
    std::optional<plat::process::Process> kvt_;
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
    win::send_message(h, WM__PRINTOUT, 0, 0);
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
TEST_F(TextWinTest, TwoWindowsKeepTheirNumbers) {
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h1 = open_text_window();
    ASSERT_NE(h1, 0u);
    ASSERT_TRUE(host_.send_block(6, 'N', "0"));
    auto r = host_.expect(frame(6, 'N'), 20000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), "02");
    win::HWND h2 = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!h2 && std::chrono::steady_clock::now() < end) {
        for (const auto& e : fs::directory_iterator(g_rt)) {
            std::string n = e.path().filename().string();
            if (n.size() < 2 || n[0] != 'w' || n.find_first_not_of("0123456789", 1) != std::string::npos) continue;
            auto h = static_cast<win::HWND>(std::stoul(n.substr(1)));
            if (h != h1 && win::window_process(h) != getpid() && win::window_process(h) != kvt_->pid() &&
                win::get_window_text(h).rfind("Z0002", 0) == 0)
                h2 = h;
        }
        if (!h2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
