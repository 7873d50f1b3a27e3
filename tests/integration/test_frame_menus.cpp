// The frame's menus and child requests through real processes: kvt against the test host,
// with the test child as its child window. This test program is a window process of the
// same runtime folder, so it sends the frame what a child window sends (right click,
// WM__POPUP, WM__MENUCMD, the position and stacking requests) and looks at the child's
// window through the window layer. The frame's popups and boxes answer from its
// QEL_UI_SCRIPT; what they showed is read back from QEL_UI_LOG.
#include "tools/testhost/host.h"
#include "tools/testhost/wire.h"

#include "common/messages.h"
#include "frame/link.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/waits.h"
#include "plat/win/win.h"
#include "frame_run_fixture.h"
#include "support/odd_files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

using namespace testhost;
namespace fs = std::filesystem;
namespace win = plat::win;

namespace {

// One runtime folder for the whole program: this process's window endpoint lives there,
// and the frames of the tests use it too.
class MenusEnv : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<qel_test::TempDir>();
        rt_ = dir_->path() / "rt";
        fs::create_directories(rt_);
        chmod(rt_.c_str(), 0700);
        setenv("QEL_RUNTIME_DIR", rt_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "integration_test_frame_menus";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(win::init(argc, argv));
    }
    std::unique_ptr<qel_test::TempDir> dir_;
    fs::path rt_;
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new MenusEnv);

using testhost::frame;

std::string hex(std::string_view s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

// Keeps the loop of this process turning while waiting (the frame may send to it).
bool wait_for(const std::function<bool()>& done, int ms) {
    return win::run_modal_loop(done, ms) || done();
}

class FrameMenusTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool reaper = [] { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }();
        ASSERT_TRUE(reaper);
        qel_ = tree_.drive('C') / "qel";
        fs::create_directories(qel_);
        fs::copy_file(QEL_KVT, qel_ / "kvt.exe");
        fs::copy_file(QEL_TEST_CHILD, qel_ / "test_child.exe");
        auto env = [&](const char* name, std::optional<std::string> value) {
            env_.emplace_back(std::make_unique<qel_test::ScopedEnv>(name, std::move(value)));
        };
        env("QEL_UI_LOG", (tree_.root() / "ui.log").string());
        env("QEL_UI_SCRIPT", (tree_.root() / "ui.txt").string());
        env("QEL_TEST_CHILD_LOG", (tree_.root() / "child.log").string());
        env("QEL_STANDIN_LOG", (tree_.root() / "standin.log").string());
        env("QEL_TEST_CHILD_SILENT", std::nullopt);
        env("QEL_TEST_CHILD_KEYS", std::nullopt);
        env("QEL_TEST_CHILD_SHOW", std::nullopt);
        tree_.write("C/qel/kvterm.txt",
                    "$host   =  nohost-a.invalid\r\n$winjob  =  C:\\qel\\test_child.exe\r\n$auto_exit = 0\r\n");
    }
    void TearDown() override {
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        if (kvt_) kvt_->wait(5000);
        kvt_.reset();
        for (int round = 0; round < 3; ++round)
            for (pid_t p : qel_test::own_children()) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        if (HasFailure()) {
            for (const char* f : {"child.log", "ui.log"}) {
                auto t = qel_test::read_file(tree_.root() / f);
                if (t) std::fprintf(stderr, "---- %s\n%s", f, t->c_str());
            }
            for (const auto& e : host_.events()) std::fprintf(stderr, "%s\n", format_event(e).c_str());
        }
    }
    void ui_script(const std::vector<std::string>& lines) {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        tree_.write("ui.txt", s);
    }
    void connect() {
        plat::process::StartOptions opt;
        opt.show = plat::process::SW_SHOWNORMAL;
        opt.current_directory = "C:\\";
        std::vector<std::string> args{"-h=127.0.0.1:" + std::to_string(host_.port())};
        std::vector<std::string> items{"C:\\qel\\kvt.exe"};
        items.insert(items.end(), args.begin(), args.end());
        kvt_ = plat::process::start_host(qel_ / "kvt.exe", args, opt, plat::process::join_command_line(items));
        ASSERT_TRUE(kvt_) << "kvt did not start";
        ASSERT_TRUE(host_.accept(qel_test::kReadyMs)) << "the frame did not connect";
    }
    std::string child_log() const { return qel_test::read_file(tree_.root() / "child.log").value_or(""); }
    std::string ui_log() const { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }
    // The first child-log line matching re (its groups in m), waiting up to ms.
    bool wait_child(const std::string& re, std::smatch* m = nullptr, int ms = 10000) {
        static std::string keep;
        std::regex r(re);
        return wait_for(
            [&] {
                std::istringstream in(child_log());
                for (std::string line; std::getline(in, line);) {
                    if (!std::regex_search(line, r)) continue;
                    keep = line;
                    if (m) std::regex_search(keep, *m, r);
                    return true;
                }
                return false;
            },
            ms);
    }
    // The log lines of the frame's modal elements of one kind ("menu", "box").
    std::vector<std::string> ui_lines(const std::string& kind) const {
        std::vector<std::string> out;
        std::istringstream in(ui_log());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(kind + "|", 0) == 0) out.push_back(line);
        return out;
    }

    qel_test::DriveTree tree_;
    fs::path qel_;
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env_;
    Host host_;
    std::optional<plat::process::Process> kvt_;
};

TEST_F(FrameMenusTest, PopupsAndChildRequestsActOnTheHostAndTheChildWindow) {
    // The frame's modal elements in order: the right-click popup (choose the host's
    // second entry), the popup again (choose the child window), the box about the hidden
    // window (show it).
    ui_script({"6001", "6100", "IDYES"});
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(host_.send_block(99, 'P', "MENU-A"));
    ASSERT_TRUE(host_.send_block(99, 'P', "MENU-B"));
    ASSERT_TRUE(host_.send_block(5, 'N', "0"));
    auto n = host_.expect(frame(5, 'N'), 20000);
    ASSERT_TRUE(n);
    ASSERT_EQ(n->text(), "01");
    std::smatch m;
    ASSERT_TRUE(wait_child("^w1 start pid=[0-9]+ frame=([0-9]+) hwnd=([0-9]+)", &m));
    const win::HWND kvt_hwnd = static_cast<win::HWND>(std::stoul(m[1]));
    const win::HWND child = static_cast<win::HWND>(std::stoul(m[2]));
    ASSERT_TRUE(wait_child("^w1 table 1="));

    // The menu bar's title reports the host and the connection.
    std::string title = plat::text::cp932_to_utf8(win::get_window_text(kvt_hwnd));
    EXPECT_TRUE(std::regex_match(title, std::regex("HOST :  127\\.0\\.0\\.1:[0-9]+       ヴォルテン端末  接続中　.*")))
        << title;

    // A right click on the frame: the host's entries and the (hidden) child; the choice
    // goes to the host as 'B'.
    win::send_message(kvt_hwnd, win::WM_RBUTTONDOWN, win::MK_RBUTTON, 0);
    auto b = host_.expect(frame(99, 'B'), 10000);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->block, fixed_block(99, 'B', "MENU-B"));
    auto menus = ui_lines("menu");
    ASSERT_EQ(menus.size(), 1u) << ui_log();
    EXPECT_EQ(menus[0], "menu||6000:MENU-A\\n6001:MENU-B\\n-\\n6100:test child 1 [非表示中]\\n-\\n0:キャンセル|0x2|6001");

    // The popup of a child window: the frame hands the child its items as host-menu
    // commands; the child's choice comes back as WM__MENUCMD.
    EXPECT_EQ(win::send_message(kvt_hwnd, common::WM__POPUP, 1, 1), 0);
    EXPECT_TRUE(wait_child("^w1 copydata C [0-9]+ " + hex("\033[300;0;0;0;0W") + "$"));
    EXPECT_TRUE(wait_child("^w1 copydata C [0-9]+ " + hex("\033[300;6;6001;1;0WMENU-B") + "$"));
    EXPECT_TRUE(wait_child("^w1 copydata C [0-9]+ " +
                           hex("\033[300;23;6100;1;0Wtest child 1" + plat::text::sj(" [非表示中]")) + "$"));
    EXPECT_TRUE(wait_child("^w1 copydata C [0-9]+ " + hex("\033[300;0;0;2;0W") + "$"));
    win::send_message(kvt_hwnd, common::WM__MENUCMD, 0, 0);
    b = host_.expect(frame(99, 'B'), 10000);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->text(), "MENU-A");

    // Show, place, minimise, restore and hide the child by its window number.
    EXPECT_FALSE(win::is_window_visible(child));
    win::send_message(kvt_hwnd, common::WM__TOP_BOT, 101, 2);
    EXPECT_TRUE(wait_for([&] { return win::is_window_visible(child); }, 5000));
    win::send_message(kvt_hwnd, common::WM__POS_X, 1, 123);
    win::send_message(kvt_hwnd, common::WM__POS_Y, 1, 77);
    win::RECT r{};
    EXPECT_TRUE(wait_for([&] { return win::get_window_rect(child, &r) && r.left == 123 && r.top == 77; }, 5000))
        << r.left << "," << r.top;
    EXPECT_EQ(r.right - r.left, 656) << "placed, not resized";
    win::send_message(kvt_hwnd, common::WM__CLOSEWIN, 1, 0);
    EXPECT_TRUE(wait_for([&] { return win::is_iconic(child); }, 5000));
    win::send_message(kvt_hwnd, common::WM__RESTOREWIN, 1, 0);
    EXPECT_TRUE(wait_for([&] { return !win::is_iconic(child); }, 5000));
    // Requests for other window numbers leave it alone.
    win::send_message(kvt_hwnd, common::WM__TOP_BOT, 2, 3);
    win::send_message(kvt_hwnd, common::WM__TOP_BOT, 31, 3);
    win::send_message(kvt_hwnd, common::WM__CLOSEWIN, 0, 0);
    EXPECT_TRUE(win::is_window_visible(child));
    EXPECT_FALSE(win::is_iconic(child));
    win::send_message(kvt_hwnd, common::WM__TOP_BOT, 1, 3);
    EXPECT_TRUE(wait_for([&] { return !win::is_window_visible(child); }, 5000));

    // The hidden child chosen in the frame's popup: the frame asks, Yes shows it.
    win::send_message(kvt_hwnd, win::WM_RBUTTONDOWN, win::MK_RBUTTON, 0);
    EXPECT_TRUE(wait_for([&] { return win::is_window_visible(child); }, 10000));
    auto boxes = ui_lines("box");
    ASSERT_FALSE(boxes.empty()) << ui_log();
    EXPECT_EQ(boxes.back(), "box| |非表示中です　強制的に表示しますか |0x1044|IDYES");
    EXPECT_TRUE(host_.absent(frame(99, 'B'), 300)) << "a child window is no host entry";
}

// The frame window of a frame process: its top-level window titled "HOST" (within ms).
win::HWND frame_window_of(pid_t pid, int ms) {
    win::HWND found = 0;
    wait_for(
        [&] {
            for (const auto& e : fs::directory_iterator(static_cast<MenusEnv*>(kEnv)->rt_)) {
                const std::string n = e.path().filename().string();
                if (n.size() < 2 || n[0] != 'w' || n.find_first_not_of("0123456789", 1) != std::string::npos) continue;
                const win::HWND h = static_cast<win::HWND>(std::stoul(n.substr(1)));
                if (win::window_process(h) != pid || !win::is_window(h) || win::get_parent(h) != 0) continue;
                if (win::get_window_text(h).rfind("HOST", 0) != 0) continue;
                found = h;
                return true;
            }
            return false;
        },
        ms);
    return found;
}

// Two frames on one drive tree, each user changes a setting of the menus and saves
// (command 1003): frame A the character size, frame B the printer choice. The second save
// keeps the first one's change (it used to write every key from its own copy, so A's size
// went back to 16); the keys neither touched stay as the file had them.
TEST_F(FrameMenusTest, TwoFramesSavingTheirSettingsKeepEachOthersChanges) {
    ASSERT_NO_FATAL_FAILURE(connect());
    Host host_b;
    auto kvt_b = frame_run::start_second_frame(qel_, host_b);
    ASSERT_TRUE(kvt_b);
    ASSERT_TRUE(host_b.accept(qel_test::kReadyMs)) << "the second frame did not connect";
    const win::HWND a = frame_window_of(kvt_->pid(), 10000), b = frame_window_of(kvt_b->pid(), 10000);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    win::send_message(a, win::WM_COMMAND, 1224, 0);   // size 24
    win::send_message(b, win::WM_COMMAND, 37829, 0);  // choose the printer before printing
    win::send_message(a, win::WM_COMMAND, 1003, 0);   // save
    win::send_message(b, win::WM_COMMAND, 1003, 0);
    std::string f;
    wait_for(
        [&] {
            f = qel_test::read_file(qel_ / "kvterm.txt").value_or("");
            return f.find("$printer_sel  = 1\r\n") != std::string::npos;
        },
        10000);
    EXPECT_NE(f.find("$size    =  24\r\n"), std::string::npos) << f;
    EXPECT_NE(f.find("$printer_sel  = 1\r\n"), std::string::npos) << f;
    EXPECT_NE(f.find("$host   =  nohost-a.invalid\t\r\n"), std::string::npos) << f;
    EXPECT_NE(f.find("$auto_exit = 0\r\n"), std::string::npos) << f;
    EXPECT_EQ(ui_lines("box").size(), 0u) << ui_log();
    if (kvt_b->wait(0) != plat::process::WAIT_OBJECT_0) kvt_b->terminate(9);
    kvt_b->wait(5000);
}

// A kvterm.txt the user made read-only (mode 0444): the frame's saves (a changed character
// size, saved twice with command 1003) leave it as it was, the same file with the same
// bytes and mode; the first refused save says so in a box naming the file, the second
// says nothing more. (The save used to rename a new file over it, mode 0600.)
TEST_F(FrameMenusTest, AReadOnlySettingsFileIsNeverReplaced) {
    const fs::path file = qel_ / "kvterm.txt";
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    struct stat before{};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const std::string bytes = qel_test::read_file(file).value_or("");
    ASSERT_FALSE(bytes.empty());
    ASSERT_NO_FATAL_FAILURE(connect());
    const win::HWND a = frame_window_of(kvt_->pid(), 10000);
    ASSERT_NE(a, 0u);
    win::send_message(a, win::WM_COMMAND, 1224, 0);  // size 24
    win::send_message(a, win::WM_COMMAND, 1003, 0);  // save
    win::send_message(a, win::WM_COMMAND, 1003, 0);  // and again
    const std::string said = "設定ファイルが読み取り専用のため保存しませんでした";
    auto told = [&] {
        int n = 0;
        for (const auto& b : ui_lines("box")) n += b.find(said) != std::string::npos;
        return n;
    };
    EXPECT_TRUE(wait_for([&] { return told() >= 1; }, 10000)) << ui_log();
    // The frame goes on, and a third save still says nothing.
    win::send_message(a, win::WM_COMMAND, 1003, 0);
    EXPECT_EQ(told(), 1) << ui_log();
    const std::string log = ui_log();
    EXPECT_NE(log.find("C:\\qel\\kvterm.txt"), std::string::npos) << log;
    struct stat after{};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_mode & 07777, 0444u);
    EXPECT_EQ(qel_test::read_file(file).value_or(""), bytes);
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT) << "the frame ended";
}

// A kvterm.txt that is there but cannot be read: one byte over its 16 MiB bound, a sparse
// 4 GB file, a file the user may write but not read (mode 0200, the frame running as a user
// without root's power to read any file). The frame says so once in its box, comes up on
// its defaults and connects to the host of -h=; it never writes a fresh file over the one
// it could not read (which held $host, $winjob and the user's lines), neither at the start
// nor on a save (a changed character size saved with command 1003), which says why.
TEST_F(FrameMenusTest, AnUnreadableSettingsFileIsNeverReplaced) {
    ASSERT_TRUE(qel_test::programs_started_without_read_override());
    const fs::path file = qel_ / "kvterm.txt";
    const std::string lines = qel_test::read_file(file).value_or("");
    ASSERT_FALSE(lines.empty());
    const struct Case {
        const char* name;
        std::function<bool()> lay;
    } cases[] = {
        {"one byte over 16 MiB", [&] { return qel_test::lay_odd(file, qel_test::Odd::oversized, (16ull << 20) + 1); }},
        {"sparse 4 GB", [&] { return qel_test::lay_odd(file, qel_test::Odd::oversized, 4ull << 30); }},
        {"mode 0200", [&] { return qel_test::lay_write_only(file, lines); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        fs::remove(tree_.root() / "ui.log");
        ASSERT_TRUE(c.lay());
        const std::string before = qel_test::stand_of(file);
        ASSERT_NO_FATAL_FAILURE(connect());
        const win::HWND a = frame_window_of(kvt_->pid(), 10000);
        ASSERT_NE(a, 0u);
        EXPECT_NE(ui_log().find("box|端末プログラム|設定ﾌｧｲﾙを読み込みできません"), std::string::npos) << ui_log();
        win::send_message(a, win::WM_COMMAND, 1224, 0);  // size 24
        win::send_message(a, win::WM_COMMAND, 1003, 0);  // save
        const std::string said = "設定ﾌｧｲﾙを読み込みできないため保存しませんでした";
        EXPECT_TRUE(wait_for([&] { return ui_log().find(said) != std::string::npos; }, 10000)) << ui_log();
        EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT) << "the frame ended";
        EXPECT_EQ(qel_test::stand_of(file), before) << "the file was written";
        // (this test process may still read it)
        if (std::string(c.name) == "mode 0200") {
            EXPECT_EQ(qel_test::read_file(file).value_or(""), lines);
        }
        kvt_->terminate(9);
        kvt_->wait(5000);
        kvt_.reset();
    }
}

// A get of a large file to a host that reads 2 KB every 100 ms: the file goes out from the
// socket's writable notifications, so the frame's loop goes on meanwhile. Past the frame's
// stall bound (the host keeps taking bytes, so the link holds), the frame's window answers
// a message only its loop answers (its text, asked of the window itself) as fast as when
// the frame is idle; and SIGTERM ends it (exit code 0) in the middle of the file. (The
// whole file used to go out inside one handler: no message, no menu and no signal was
// taken until the host had read it all.)
TEST_F(FrameMenusTest, AGetToASlowReadingHostLeavesTheFrameFreeAndSigtermCutsIt) {
    constexpr off_t kSize = 64 << 20;
    {
        std::ofstream(qel_ / "big.dat") << "";
        ASSERT_EQ(::truncate((qel_ / "big.dat").c_str(), kSize), 0);
    }
    host_.set_read_pace(2048, 100);
    ASSERT_NO_FATAL_FAILURE(connect());
    const win::HWND a = frame_window_of(kvt_->pid(), qel_test::kReadyMs);
    ASSERT_NE(a, 0u);
    // The frame window's text, asked of its loop (WM_GETTEXT travels to the owner); false
    // when no answer came within `ms`.
    std::string title;
    auto ask = [&](int ms) {
        char buf[512] = {};
        win::LRESULT n = 0;
        const bool answered =
            win::send_message_timeout(a, win::WM_GETTEXT, sizeof buf, reinterpret_cast<win::LPARAM>(buf), ms, &n);
        title.assign(buf, static_cast<size_t>(std::max<win::LRESULT>(n, 0)));
        return answered;
    };
    // The control: the answer while the frame has nothing to do.
    const qel_test::ControlBound answer{qel_test::time_of([&] { ASSERT_TRUE(ask(qel_test::kReadyMs)); })};
    ASSERT_FALSE(title.empty());
    ASSERT_TRUE(host_.send_block(99, 'f', "C:\\qel\\big.dat"));
    ASSERT_TRUE(host_.expect(frame(99, 'f'), qel_test::kReadyMs)) << "the get did not start";
    // The get runs past the bound after which the frame gives up a host that takes nothing
    // (this one keeps taking bytes).
    EXPECT_FALSE(host_.expect_closed(kvt::kSendStallMs + 5000)) << "the link was cut during the get";
    EXPECT_EQ(ui_log().find("NET STATUS ERROR"), std::string::npos) << ui_log();
    title.clear();
    const int bound = static_cast<int>(answer.bound().count());
    EXPECT_TRUE(ask(bound)) << "the frame's loop did not answer within " << bound << " ms during the get";
    EXPECT_FALSE(title.empty()) << "the frame window did not answer during the get";
    // SIGTERM ends the frame in the middle of the file (this host keeps taking bytes, so
    // only the signal ends it); the host sees its link closed.
    ASSERT_LT(host_.received(), static_cast<size_t>(kSize)) << "the get ended before the signal";
    ASSERT_EQ(kill(kvt_->pid(), SIGTERM), 0);
    EXPECT_EQ(kvt_->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the frame did not end";
    EXPECT_EQ(kvt_->exit_code(), 0u);
    // What the frame had sent is there to read (at full speed now), then the link's end.
    host_.set_read_pace(0, 0);
    EXPECT_TRUE(host_.expect_closed(qel_test::kReadyMs)) << "the link stayed open";
}

}  // namespace
