// Frame start-up: options, the start-up steps in a drive tree, the settings and host
// choice with the stand-ins, the print program's clean-up start, the first paint, the
// 20-tick connect (also through the real 100 ms timer), the auto-exit countdown and the
// end of the frame.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/ui_log.h"
#include "frame/kvt.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/odd_files.h"
#include "support/test_support.h"
#include "win_env.h"

using namespace kvt;

namespace fs = std::filesystem;
namespace win = plat::win;
using plat::text::sj;

namespace {


bool pump_until(const std::function<bool()>& done, int ms) { return win::run_modal_loop(done, ms); }

// A loopback listener standing in for the host.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    bool pending(int ms = 0) const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

// Ends the frame's link and consumes the quit message frame_exit posted, so later tests
// run their loops normally.
void finish(Kvt& k) {
    frame_exit(k);
    win::run_message_loop();
}

struct StartupTest : ::testing::Test {
    qel_test::DriveTree tree;
    qel_test::TempDir logdir;
    qel_test::ScopedEnv standin_log{"QEL_STANDIN_LOG", (logdir.path() / "standin.log").string()};
    Kvt k;
    StartupTest() {
        fs::create_directories(tree.drive('C') / "qel");
        fs::create_directories(tree.drive('D') / "work");
        k.opt.own_path = "C:\\qel\\kvt.exe";
    }
    void install(const fs::path& from, const fs::path& to_rel) const {
        fs::create_directories((tree.root() / to_rel).parent_path());
        fs::copy_file(from, tree.root() / to_rel, fs::copy_options::overwrite_existing);
    }
    std::string standin_calls() const {
        return qel_test::read_file(logdir.path() / "standin.log").value_or("");
    }
};

// ---- options ------------------------------------------------------------------------------

TEST(Options, Table) {
    struct Case {
        std::string line;
        std::function<void(const Options&)> check;
    };
    const std::vector<Case> cases = {
        {"-won", [](const Options& o) { EXPECT_EQ(o.mem_warning, 1); }},
        {"-won -woff", [](const Options& o) { EXPECT_EQ(o.mem_warning, 0); }},
        {"-exceltest",
         [](const Options& o) {
             EXPECT_EQ(o.exceltest, 1);
             EXPECT_EQ(o.excelflg, 0);
         }},
        {"-excel",
         [](const Options& o) {
             EXPECT_EQ(o.excelflg, 1);
             EXPECT_EQ(o.exceltest, 0);
         }},
        {"-h=host1 -wrvx3",
         [](const Options& o) {
             EXPECT_EQ(o.option_host, "host1");
             EXPECT_EQ(o.debug_state, 3);
         }},
        {"-H=Other", [](const Options& o) { EXPECT_EQ(o.option_host, "Other"); }},
        {"-f=C:\\x\\k.txt -debug",
         [](const Options& o) {
             EXPECT_EQ(o.settings_file, "C:\\x\\k.txt");
             EXPECT_EQ(o.debug, 1);
         }},
        {"-F=D:\\y.txt\t-xp",
         [](const Options& o) {
             EXPECT_EQ(o.settings_file, "D:\\y.txt");
             EXPECT_EQ(o.xp, 1);
         }},
        {"-wrvxa", [](const Options& o) { EXPECT_EQ(o.debug_state, 10); }},
        {"-wrvx8", [](const Options& o) { EXPECT_EQ(o.debug_state, 8); }},
        {"-datadump-sysprint-rvxlog",  // options need no blank between them
         [](const Options& o) {
             EXPECT_EQ(o.datadump, 1);
             EXPECT_EQ(o.sysprint, 1);
             EXPECT_EQ(o.rvxlog, 1);
         }},
        {"x-printerr -prtql -nprint",
         [](const Options& o) {
             EXPECT_EQ(o.printerr, 1);
             EXPECT_EQ(o.prtql, 1);
             EXPECT_EQ(o.nprint, 1);
         }},
        {"-sysbase", [](const Options& o) {
             EXPECT_EQ(o.sysbase, 0);
             EXPECT_EQ(o.SysDrv, "C:");
         }},
        // A Japanese byte of 0x80 or more is part of a value: only a blank or a control byte
        // ends it, and the scan goes on after it.
        {"-h=ab" + sj("あ") + "c -won",
         [](const Options& o) {
             EXPECT_EQ(o.option_host, "ab" + sj("あ") + "c");
             EXPECT_EQ(o.mem_warning, 1);
         }},
        {"-f=C:\\qel\\a" + sj("設定") + ".txt -debug",
         [](const Options& o) {
             EXPECT_EQ(o.settings_file, "C:\\qel\\a" + sj("設定") + ".txt");
             EXPECT_EQ(o.debug, 1);
         }},
        // Outside a value such a byte still ends the scan.
        {sj("あ") + " -won", [](const Options& o) { EXPECT_EQ(o.mem_warning, 0); }},
        // Values that fill their fields exactly are kept whole.
        {"-h=" + std::string(99, 'h'), [](const Options& o) { EXPECT_EQ(o.option_host, std::string(99, 'h')); }},
        {"-f=" + std::string(4095, 'f'), [](const Options& o) { EXPECT_EQ(o.settings_file, std::string(4095, 'f')); }},
        {"-WON -Debug", [](const Options& o) {  // case-sensitive
             EXPECT_EQ(o.mem_warning, 0);
             EXPECT_EQ(o.debug, 0);
         }},
    };
    for (const auto& c : cases) {
        qel_test::UiCapture ui;
        Kvt k;
        k.opt.SysDrv = "D:";
        EXPECT_TRUE(parse_options(k, c.line)) << c.line;
        SCOPED_TRACE(c.line);
        c.check(k.opt);
    }
}

// A -f= or -h= value one byte longer than its field is refused whole: a box, and the program
// ends (with 1) before it reads or writes any settings file or connects; never a shorter name.
TEST(Options, ValueLongerThanItsFieldIsRefusedWhole) {
    struct Case {
        std::string line;
        const char* box;
    } cases[] = {
        {"-h=" + std::string(100, 'h') + " -won", "-h=の指定が長すぎます(99バイトまで)。\\n端末を終了します。"},
        {"-F=" + std::string(4096, 'f'), "-f=の指定が長すぎます(4095バイトまで)。\\n端末を終了します。"},
        {"-f=C:\\" + std::string(4090, 'f') + sj("設定"), "-f=の指定が長すぎます(4095バイトまで)。\\n端末を終了します。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 20));
        qel_test::UiCapture ui;
        Kvt k;
        EXPECT_FALSE(parse_options(k, c.line));
        EXPECT_TRUE(k.opt.option_refused);
        EXPECT_TRUE(k.opt.option_host.empty());
        EXPECT_TRUE(k.opt.settings_file.empty());
        EXPECT_EQ(k.opt.mem_warning, 0);
        EXPECT_EQ(ui.box_texts(), std::vector<std::string>{c.box});
    }
}

TEST(Options, BoxesOfTheDebugModes) {
    struct Case {
        const char* line;
        std::vector<std::string> captions;
    } cases[] = {
        {"-wrvx3", {"WRVX 3 MODE"}},
        {"-wrvx8", {}},
        {"-wrvx9", {"WRVX 9 MODE"}},
        {"-nprint", {"WRVXモード実行"}},
        {"-exceltest -excel", {"エクセル実行確認画面"}},
        {"-excel", {}},
    };
    for (const auto& c : cases) {
        qel_test::UiCapture ui;
        Kvt k;
        parse_options(k, c.line);
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), c.captions.size()) << c.line;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind("box|" + c.captions[i] + "|", 0), 0u) << lines[i];
    }
}

TEST_F(StartupTest, HelpEndsBeforeAnyWindow) {
    qel_test::UiCapture ui;
    EXPECT_EQ(WinMain(k, "-won -? -h=x", win::SW_SHOWNORMAL), 0);
    EXPECT_EQ(k.opt.hwnd, 0u);
    EXPECT_TRUE(k.opt.option_host.empty());  // the scan ended at -?
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string help = plat::text::cp932_to_utf8(frame_help_text());
    EXPECT_EQ(lines[0], "box|Option Help|" + plat::ui::escape_log_text(help) + "|0x0|IDOK");
    EXPECT_EQ(help.rfind("kvt.exe  : 端末メインプログラムヘルプ\n-sysbase", 0), 0u);
    EXPECT_NE(help.find("-?       : ヘルプ\n"), std::string::npos);
    EXPECT_EQ(help.find("-woff"), std::string::npos);
    plat::fs::delete_file(k.opt.tmpbuf_file);
    plat::fs::delete_file(k.opt.tmp2_file);
}

// ---- start-up steps -----------------------------------------------------------------------------

TEST_F(StartupTest, StepsInADriveTreeWithMissingSettings) {
    qel_test::UiCapture ui;
    ASSERT_TRUE(plat::path::set_current_directory("D:\\work"));
    install(fs::path(QEL_BIN_DIR) / "Tolvane", "D/qel/Tolvane");
    install(fs::path(QEL_TEST_BIN_DIR) / "fixtures" / "fixture_args_echo", "D/qel/QuillmarkII");
    qel_test::ScopedEnv tolvane("QEL_TOLVANE_HOST", "newhost");
    qel_test::ScopedEnv out("QEL_FIXTURE_OUT", (logdir.path() / "quill.txt").string());

    ASSERT_TRUE(frame_startup(k, "-wrvx8"));
    EXPECT_EQ(k.opt.SysDrv, "D:");
    EXPECT_EQ(k.opt.DoingDrv, "D:");
    EXPECT_EQ(k.opt.start_dir, "D:\\work");
    EXPECT_EQ(k.opt.debug_state, 8);
    // Temporary files: the start-up record (456 bytes) and the second file.
    ASSERT_FALSE(k.opt.tmpbuf_file.empty());
    EXPECT_EQ(plat::fs::file_size(k.opt.tmpbuf_file).value_or(0), 456u);
    EXPECT_TRUE(plat::fs::exists(k.opt.tmp2_file));
    EXPECT_TRUE(fs::is_directory(tree.drive('C') / "qel"));
    // Settings were missing: written, the setter ran, read again and written again.
    EXPECT_EQ(standin_calls(), "Tolvane\n");
    EXPECT_EQ(k.set.host_name[0], "newhost");
    std::string file = *qel_test::read_file(tree.drive('D') / "qel" / "kvterm.txt");
    EXPECT_EQ(file.rfind("$host   =  newhost\t\r\n$WColor  = 0,", 0), 0u);
    EXPECT_EQ(k.set.WColor[1], 0x46501Eu);
    // The print program's clean-up started with -delprv, without waiting.
    ASSERT_TRUE(pump_until([&] { return fs::exists(logdir.path() / "quill.txt"); }, 5000));
    std::string q = *qel_test::read_file(logdir.path() / "quill.txt");
    EXPECT_NE(q.find("argc=2\narg=-delprv\n"), std::string::npos) << q;
    // Only the settings-file box of the missing file (and the version box of kvtw).
    int missing = 0;
    for (const auto& l : ui.lines())
        if (l.rfind("box|端末プログラム|設定ﾌｧｲﾙを読み込みできません", 0) == 0) ++missing;
    EXPECT_EQ(missing, 1);
    plat::fs::delete_file(k.opt.tmpbuf_file);
    plat::fs::delete_file(k.opt.tmp2_file);
}

TEST_F(StartupTest, MissingPrintProgramIsSkipped) {
    qel_test::UiCapture ui;
    k.opt.SysDrv = "C:";
    EXPECT_FALSE(start_preview_cleanup(k));
    EXPECT_TRUE(ui.lines().empty());
}

TEST_F(StartupTest, FactoryHostRunsChooserThenOwnDialog) {
    // The first box is the version warning of the missing text window program.
    qel_test::UiCapture ui({"IDOK", "1"});
    k.opt.SysDrv = "C:";
    tree.write("C/qel/kvterm.txt", "$host=velmorac\n$winjob3=kvhost.exe\n");
    install(fs::path(QEL_BIN_DIR) / "kvhost", "C/qel/kvhost");
    qel_test::ScopedEnv choice("QEL_KVHOST_CHOICE", "alpha;beta");
    startup_settings(k);
    EXPECT_EQ(standin_calls(), "kvhost\n");
    EXPECT_EQ(k.set.host_name[0], "alpha");
    EXPECT_EQ(k.set.host_name[1], "beta");
    EXPECT_EQ(k.opt.chosen_host, 1);
}

TEST_F(StartupTest, FactoryHostWithOptionHostRunsNoChooser) {
    qel_test::UiCapture ui;
    k.opt.SysDrv = "C:";
    k.opt.option_host = "given";
    tree.write("C/qel/kvterm.txt", "$host=velmorac\n");
    install(fs::path(QEL_BIN_DIR) / "kvhost", "C/qel/kvhost");
    startup_settings(k);
    EXPECT_EQ(standin_calls(), "");
    EXPECT_EQ(k.set.host_name[0], "velmorac");
}

TEST_F(StartupTest, HostlessSettingsRunTheSetter) {
    qel_test::UiCapture ui;
    k.opt.SysDrv = "C:";
    k.opt.debug = 1;
    tree.write("C/qel/kvterm.txt", "$step=20\n");
    install(fs::path(QEL_BIN_DIR) / "Tolvane", "C/qel/Tolvane");
    qel_test::ScopedEnv tolvane("QEL_TOLVANE_HOST", "set-by-tolvane");
    startup_settings(k);
    EXPECT_EQ(k.set.host_name[0], "set-by-tolvane");
    EXPECT_EQ(k.set.step, 20);
    bool reported = false;
    for (const auto& l : ui.lines())
        if (l == "box|端末選択結果報告|$hostの設定なし|0x1040|IDOK") reported = true;
    EXPECT_TRUE(reported);
}

// A settings file that is there but cannot be read (one byte over its bound, or a FIFO) is
// not taken for a missing one: the frame says so once, runs on its defaults, writes no
// fresh file over it and does not run the host-name setter, which would write into it.
TEST_F(StartupTest, UnreadableSettingsAreNeitherRewrittenNorHandedToTheSetter) {
    k.opt.SysDrv = "C:";
    install(fs::path(QEL_BIN_DIR) / "Tolvane", "C/qel/Tolvane");
    qel_test::ScopedEnv tolvane("QEL_TOLVANE_HOST", "set-by-tolvane");
    const fs::path file = tree.drive('C') / "qel" / "kvterm.txt";
    for (qel_test::Odd o : {qel_test::Odd::oversized, qel_test::Odd::fifo}) {
        SCOPED_TRACE(qel_test::odd_name(o));
        qel_test::remove_odd(file);
        ASSERT_TRUE(qel_test::lay_odd(file, o, plat::fs::kSettingsFileMax + 1));
        const std::string before = qel_test::stand_of(file);
        qel_test::UiCapture ui;
        Kvt fresh;
        fresh.opt.SysDrv = "C:";
        fresh.opt.own_path = k.opt.own_path;
        startup_settings(fresh);
        EXPECT_EQ(standin_calls(), "") << "the setter ran";
        EXPECT_TRUE(fresh.set.host_name[0].empty());
        EXPECT_TRUE(fresh.set.unreadable);
        EXPECT_EQ(qel_test::stand_of(file), before) << "the file was written";
        int told = 0;
        for (const auto& l : ui.lines()) told += l.rfind("box|端末プログラム|設定ﾌｧｲﾙを読み込みできません", 0) == 0;
        EXPECT_EQ(told, 1);
    }
}

// ---- window, paint, timer -------------------------------------------------------------------

TEST_F(StartupTest, FirstPaintStartsTimerOnce) {
    qel_test::UiCapture ui;
    k.opt.SysDrv = "C:";
    win::HWND h = create_frame_window(k, win::SW_SHOWNORMAL);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(win::get_window_text(h), sj("ヴォルテン端末"));
    ASSERT_TRUE(pump_until([&] { return k.opt.timer_id != 0; }, 3000));
    EXPECT_GE(k.opt.flag_1st_disp, 18);  // a tick or two may have passed
    k.opt.flag_1st_disp = 0;
    const auto timer = k.opt.timer_id;
    win::invalidate_rect(h, nullptr, true);
    win::update_window(h);
    pump_until([] { return false; }, 100);
    EXPECT_EQ(k.opt.flag_1st_disp, 0);  // later paints start nothing again
    EXPECT_EQ(k.opt.timer_id, timer);
    // Connected: the four edge marks drawn are copied into the high nibble.
    k.link.conn_state = ST_CONNECTED;
    k.wnd.edge_marks = 0x05;
    paint_frame(k, h);
    EXPECT_EQ(k.wnd.edge_marks, 0x55);
    k.link.conn_state = ST_NOTCONNECTED;
    win::destroy_window(h);  // WM_DESTROY ends the frame
    EXPECT_TRUE(k.opt.exited);
    win::run_message_loop();
}

TEST_F(StartupTest, TwentiethTimeupConnectsToTheOnlyHost) {
    qel_test::UiCapture ui;
    Listener host;
    k.opt.SysDrv = "C:";
    k.set.host_name[0] = host.host();
    k.opt.flag_1st_disp = 20;
    for (int i = 0; i < 19; ++i) timeup(k, 0);
    EXPECT_FALSE(host.pending(50));
    timeup(k, 0);
    EXPECT_TRUE(host.pending(2000));
    EXPECT_EQ(k.link.conn_state, ST_CONNECTED);
    timeup(k, 0);  // the countdown is over: nothing more
    finish(k);
}

TEST_F(StartupTest, TimeupWithTwoHostsWaitsForTheUser) {
    qel_test::UiCapture ui;
    Listener host;
    k.opt.SysDrv = "C:";
    k.set.host_name[0] = host.host();
    k.set.host_name[1] = "second";
    k.opt.flag_1st_disp = 1;
    timeup(k, 0);
    EXPECT_FALSE(host.pending(100));
    EXPECT_NE(k.link.conn_state, ST_CONNECTED);
}

TEST_F(StartupTest, TimeupConnectsToTheHostPickedInTheDialog) {
    qel_test::UiCapture ui;
    Listener host;
    k.opt.SysDrv = "C:";
    k.set.host_name[0] = "127.0.0.1:1";
    k.set.host_name[1] = host.host();
    k.opt.chosen_host = 1;
    k.opt.flag_1st_disp = 1;
    timeup(k, 0);
    EXPECT_TRUE(host.pending(2000));
    EXPECT_EQ(k.set.host_name[0], host.host());  // moved to the top
    finish(k);
}

TEST_F(StartupTest, OptionHostConnectsAfterTwentyTicksOfTheRealTimer) {
    qel_test::UiCapture ui;
    Listener host;
    k.opt.SysDrv = "C:";
    k.opt.option_host = host.host();
    win::HWND h = create_frame_window(k, win::SW_SHOWNORMAL);
    ASSERT_NE(h, 0u);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump_until([&] { return host.pending(0); }, 8000));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 1500);  // 20 ticks of 100 ms after the first paint
    EXPECT_EQ(k.link.conn_state, ST_CONNECTED);
    win::destroy_window(h);
    win::run_message_loop();
}

TEST_F(StartupTest, AutoExitEndsOnTheFourthTick) {
    qel_test::UiCapture ui;
    k.opt.SysDrv = "C:";
    k.opt.tmpbuf_file = *plat::fs::temp_file_name(plat::path::temp_directory().substr(0, 7), "kvt", 0);
    k.opt.tmp2_file = *plat::fs::temp_file_name(plat::path::temp_directory().substr(0, 7), "kv2", 0);
    k.set.f_autoexit = 1000;
    for (int i = 0; i < 3; ++i) on_timer_tick(k);
    EXPECT_FALSE(k.opt.exited);
    EXPECT_TRUE(plat::fs::exists(k.opt.tmpbuf_file));
    on_timer_tick(k);
    EXPECT_TRUE(k.opt.exited);
    EXPECT_FALSE(plat::fs::exists(k.opt.tmpbuf_file));
    EXPECT_FALSE(plat::fs::exists(k.opt.tmp2_file));
    const int16_t after = k.set.f_autoexit;
    on_timer_tick(k);  // a tick still queued does not count on
    EXPECT_EQ(k.set.f_autoexit, after);
    EXPECT_EQ(win::run_message_loop(), 0);  // the quit that frame_exit posted
}

TEST_F(StartupTest, FrameExitRunsOnce) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    k.link.sock = sv[0];
    k.link.conn_state = ST_CONNECTED;
    k.opt.tmpbuf_file = *plat::fs::temp_file_name(plat::path::temp_directory().substr(0, 7), "kvt", 0);
    frame_exit(k);
    char c;
    EXPECT_EQ(::read(sv[1], &c, 1), 0);  // the link is closed
    EXPECT_EQ(k.link.sock, -1);
    EXPECT_FALSE(plat::fs::exists(k.opt.tmpbuf_file));
    // A second run (WM_DESTROY after command 1004) touches nothing.
    ASSERT_TRUE(plat::fs::write_file(k.opt.tmpbuf_file, "again"));
    frame_exit(k);
    EXPECT_TRUE(plat::fs::exists(k.opt.tmpbuf_file));
    EXPECT_EQ(win::run_message_loop(), 0);
    ::close(sv[1]);
}

}  // namespace
