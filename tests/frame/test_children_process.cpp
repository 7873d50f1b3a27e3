// Child windows as real processes. This test program is its own child: started with
// QEL_FC_CHILD in its environment it plays a child window program (reads the start-up
// record named on its command line, creates its window, reports it with WM__NEWWIN_UP and
// logs every transfer it gets), so the frame's starts, replies and sends are seen end to
// end. The frame finds it by its bare name in its own folder, as it finds kvtw.
#include "test_children_util.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "frame/tmpbuf.h"
#include "plat/base/path/path.h"
#include "plat/ui/script.h"
#include "plat/base/process/process.h"

using namespace kvt;

namespace {

// This test program's own file name: the frame starts it as its child window program.
const std::string kSelf = std::filesystem::read_symlink("/proc/self/exe").filename().string();

// ---- the child side ------------------------------------------------------------------------

FILE* g_log = nullptr;
// This test program's arguments as it was started (before GoogleTest takes its own).
std::vector<std::string> g_args;

void child_log(const std::string& line) {
    if (g_log == nullptr) return;
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
}

plat::win::LRESULT child_proc(plat::win::HWND h, plat::win::UINT m, plat::win::WPARAM w,
                              plat::win::LPARAM l) {
    if (m == plat::win::WM_COPYDATA) {
        auto* cd = reinterpret_cast<const plat::win::COPYDATASTRUCT*>(l);
        const auto* p = static_cast<const uint8_t*>(cd->lpData);
        std::ostringstream out;
        if (cd->dwData == common::CD_HWND_ALL && cd->cbData == common::HWND_ALL_BYTES) {
            out << "H";
            for (int i = 0; i < common::HWND_ALL_SLOTS; ++i) {
                int32_t v;
                std::memcpy(&v, p + 4 * i, 4);
                if (v != 0) out << " " << i << "=" << v;
            }
        } else {
            out << static_cast<char>(cd->dwData) << " ";
            char hex[3];
            for (uint32_t i = 0; i < cd->cbData; ++i) {
                std::snprintf(hex, sizeof hex, "%02x", p[i]);
                out << hex;
            }
        }
        out << " from " << w;
        child_log(out.str());
        return 1;
    }
    if (m == common::WM__REPAINT) {
        child_log("R");
        return 0;
    }
    if (m == common::WM__EXIT) {
        child_log("EXIT");
        plat::win::post_quit_message(0);
        return 0;
    }
    return plat::win::def_window_proc(h, m, w, l);
}

int child_main(const std::string& mode, int argc, char** argv) {
    if (const char* f = std::getenv("QEL_FC_CHILD_LOG")) g_log = std::fopen(f, "a");
    const std::string cl = plat::process::command_line();
    child_log("cmdline " + cl);
    if (mode == "exit") return 3;
    if (mode == "restart") {
        // Started as the new frame of a reconnect: tells what it was given.
        std::string args;
        for (int i = 1; i < argc; ++i) args += std::string("|") + argv[i];
        child_log("restart args" + args);
        child_log("restart show " + std::to_string(plat::process::start_show_state(-1)));
        return 0;
    }
    if (mode == "hang") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    int win = 0;
    std::string record;
    auto items = plat::process::split_command_line(cl);
    for (size_t i = 1; i < items.size(); ++i) {
        if (items[i].size() > 1 && items[i][0] == 'w') win = std::atoi(items[i].c_str() + 1);
        if (items[i].rfind("-t", 0) == 0) record = items[i].substr(2);
    }
    common::Tmpbuf t;
    if (!common::read_tmpbuf(record, &t)) {
        child_log("no record");
        return 4;
    }
    child_log("f_hwnd " + std::to_string(t.f_hwnd));
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!plat::win::init(argc, argv)) return 5;
    plat::win::WNDCLASS wc;
    wc.class_name = "fc_child";
    wc.proc = child_proc;
    plat::win::register_class(wc);
    plat::win::HWND h = plat::win::create_window("fc_child", "child", plat::win::WS_OVERLAPPEDWINDOW,
                                                 0, 0, 300, 200);
    child_log("hwnd " + std::to_string(h));
    plat::win::send_message(static_cast<plat::win::HWND>(t.f_hwnd), common::WM__NEWWIN_UP,
                            static_cast<plat::win::WPARAM>(win), static_cast<plat::win::LPARAM>(h));
    return plat::win::run_message_loop();
}

// ---- the frame side ------------------------------------------------------------------------

std::vector<std::string> lines_of(const std::filesystem::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool has_line(const std::filesystem::path& p, const std::string& line) {
    for (auto& l : lines_of(p))
        if (l == line) return true;
    return false;
}

bool process_gone(pid_t pid, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class ChildProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        fc_test::ensure_init();
        k.opt.hwnd = fc_test::make_frame_window();
        ASSERT_NE(k.opt.hwnd, 0u);
        fc_test::current() = &k;
        k.opt.tmpbuf_file = "C:\\TEMP\\kvtA.tmp";
        k.link.child_host_name = "hostA";
        k.set.winjob = kSelf;
        k.set.winjob2 = kSelf;
        std::filesystem::create_directories(drives.drive('C') / "TEMP");
    }
    void TearDown() override {
        // Children still running are told to end; starting ones are ended.
        for (int i = 0; i < common::COPRO_MAX; ++i) {
            if (k.kids.copro[static_cast<size_t>(i)].co_hwnd != 0)
                plat::win::send_message(k.kids.copro[static_cast<size_t>(i)].co_hwnd, common::WM__EXIT, 0, 0);
        }
        clear_child_table(k);
        fc_test::current() = nullptr;
        plat::win::destroy_window(k.opt.hwnd);
    }
    // The next block, running the frame's timer duty meanwhile.
    std::optional<fc_test::Block> next_with_checks(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            child_start_check(k);
            if (auto b = host.next(100)) return b;
        }
        return std::nullopt;
    }

    qel_test::DriveTree drives;
    qel_test::TempDir logdir;
    std::filesystem::path log = logdir.path() / "child.log";
    qel_test::ScopedEnv log_env{"QEL_FC_CHILD_LOG", log.string()};
    Kvt k;
    fc_test::HostEnd host{k};
};

TEST_F(ChildProcessTest, StartReportDataAndClose) {
    qel_test::ScopedEnv mode("QEL_FC_CHILD", "up");
    newwin(k, 12, COPRON_TEXT, 0);
    auto b = host.next(10000);
    ASSERT_TRUE(b) << "no reply to the start";
    EXPECT_EQ(b->code, 'N');
    EXPECT_EQ(b->win, 12);
    EXPECT_EQ(b->data, "01");
    const CoproEntry& e = k.kids.copro[0];
    EXPECT_EQ(e.st, CO_ST_SETUP);
    EXPECT_EQ(e.win_no, 1);
    EXPECT_EQ(e.co_type, CO_TYPE_TEXT);
    ASSERT_NE(e.co_hwnd, 0u);

    EXPECT_TRUE(has_line(log, std::string("cmdline ") + kSelf +
                                  "  w1 -l016 -tC:\\TEMP\\kvtA.tmp -ihostA p10000 s0 l0 m0 a1 x0.000000"));
    EXPECT_TRUE(has_line(log, "f_hwnd " + std::to_string(k.opt.hwnd))) << "the record names the frame";
    EXPECT_TRUE(has_line(log, "hwnd " + std::to_string(e.co_hwnd)));
    EXPECT_TRUE(has_line(log, "H 1=" + std::to_string(e.co_hwnd) + " from " + std::to_string(k.opt.hwnd)));

    // 'C' is synchronous: when the call returns, the child has the bytes.
    const uint8_t data[] = {0x10, 0xC1, 0x41};
    crt_data_send(k, 1, data, 3);
    auto lines = lines_of(log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "C 4141 from " + std::to_string(k.opt.hwnd));
    EXPECT_EQ(lines.back(), "R");

    pid_t pid = k.kids.starts[0].process->pid();
    delwin(k, 1, 1);
    EXPECT_TRUE(has_line(log, "EXIT"));
    EXPECT_EQ(k.kids.copro[0].st, CO_ST_FREE);
    b = host.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->code, 'E');
    EXPECT_EQ(b->win, 1);
    EXPECT_TRUE(process_gone(pid, 5000)) << "the child ends on WM__EXIT";
}

TEST_F(ChildProcessTest, EntriesAreTakenAfterTheLastOneAndEveryChildGetsTheTable) {
    qel_test::ScopedEnv mode("QEL_FC_CHILD", "up");
    newwin(k, 10, COPRON_TEXT, 0);
    auto a = host.next(10000);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->data, "01");
    newwin(k, 11, COPRON_FORM, 1);
    auto b = host.next(10000);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->win, 11);
    EXPECT_EQ(b->data, "02");
    EXPECT_EQ(k.kids.copro[1].co_type, CO_TYPE_FORM);
    // The form window's line has no text-window items.
    EXPECT_TRUE(has_line(log, std::string("cmdline ") + kSelf + "  w2 -l016 -tC:\\TEMP\\kvtA.tmp -ihostA"));
    // The first child got the new table too: both windows in their slots.
    const std::string table = "H 1=" + std::to_string(k.kids.copro[0].co_hwnd) + " 2=" +
                              std::to_string(k.kids.copro[1].co_hwnd) + " from " + std::to_string(k.opt.hwnd);
    int count = 0;
    for (auto& l : lines_of(log)) count += l == table;
    EXPECT_EQ(count, 2) << "both children got the table with both windows";
    // White background was asked for the second start: the record says so.
    common::Tmpbuf r;
    ASSERT_TRUE(common::read_tmpbuf(k.opt.tmpbuf_file, &r));
    EXPECT_EQ(r.wcolor[10], 0xFFFFFFu);

    delwin(k, 1, 1);
    ASSERT_TRUE(host.next());
    newwin(k, 12, COPRON_TEXT, 0);
    auto c = host.next(10000);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->data, "03") << "the search goes on after the last entry taken, not at the freed one";
}

TEST_F(ChildProcessTest, ChildThatEndsBeforeReportingFreesItsEntry) {
    qel_test::ScopedEnv mode("QEL_FC_CHILD", "exit");
    newwin(k, 14, COPRON_TEXT, 0);
    EXPECT_EQ(k.kids.copro[0].st, CO_ST_CREATE);
    auto b = next_with_checks(10000);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->code, 'N');
    EXPECT_EQ(b->win, 14);
    EXPECT_EQ(b->data, "99");
    EXPECT_EQ(k.kids.copro[0].st, CO_ST_FREE);
    EXPECT_FALSE(k.kids.starts[0].process);
}

TEST_F(ChildProcessTest, ChildThatNeverReportsIsEndedAfterTheTimeOut) {
    qel_test::ScopedEnv mode("QEL_FC_CHILD", "hang");
    k.kids.start_timeout_ms = 400;
    auto t0 = std::chrono::steady_clock::now();
    newwin(k, 15, COPRON_TEXT, 0);
    ASSERT_TRUE(k.kids.starts[0].process);
    pid_t pid = k.kids.starts[0].process->pid();
    child_start_check(k);
    EXPECT_EQ(k.kids.copro[0].st, CO_ST_CREATE) << "still within its time";
    auto b = next_with_checks(10000);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->data, "99");
    EXPECT_EQ(b->win, 15);
    const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 400.0);
    EXPECT_EQ(k.kids.copro[0].st, CO_ST_FREE);
    EXPECT_TRUE(process_gone(pid, 5000)) << "the silent child was ended";
}

TEST_F(ChildProcessTest, OnlyTheStartedProcessMayClaimItsEntry) {
    qel_test::ScopedEnv mode("QEL_FC_CHILD", "hang");
    newwin(k, 16, COPRON_TEXT, 0);
    ASSERT_EQ(k.kids.copro[0].st, CO_ST_CREATE);
    // A window of another process (here: the frame's own) reports itself as window 1.
    plat::win::send_message(k.opt.hwnd, common::WM__NEWWIN_UP, 1, static_cast<plat::win::LPARAM>(k.opt.hwnd));
    EXPECT_EQ(k.kids.copro[0].st, CO_ST_CREATE);
    EXPECT_EQ(k.kids.copro[0].co_hwnd, 0u);
    EXPECT_FALSE(host.next(200));
}

TEST_F(ChildProcessTest, ClosingAStartingChildEndsIt) {
    qel_test::ScopedEnv mode("QEL_FC_CHILD", "hang");
    newwin(k, 17, COPRON_TEXT, 0);
    ASSERT_TRUE(k.kids.starts[0].process);
    pid_t pid = k.kids.starts[0].process->pid();
    delwin(k, 1, 1);
    auto b = host.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->code, 'E');
    EXPECT_TRUE(process_gone(pid, 5000));
}

// The reconnect after a lost connection starts a new frame: this program's own file with
// this process's arguments and command line. The test program is started with a host path
// (a program item that no Windows path lookup resolves), as a frame started from a
// terminal is. The copy comes up in the "restart" child mode and reports what it got.
TEST_F(ChildProcessTest, LostConnectionWithYesStartsThisProgramAgainWithItsArguments) {
    qel_test::ScopedEnv mode("QEL_FC_CHILD", "restart");
    qel_test::TempDir ui;
    std::ofstream(ui.path() / "ui.txt") << "IDYES\n";
    qel_test::ScopedEnv ui_log("QEL_UI_LOG", (ui.path() / "ui.log").string());
    qel_test::ScopedEnv ui_script("QEL_UI_SCRIPT", (ui.path() / "ui.txt").string());
    plat::ui::reset_script();
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    k.opt.own_path = plat::path::module_file_name(self.filename().string());
    // One child window is open, so the frame asks whether to connect again.
    plat::win::HWND child = fc_test::make_frame_window();
    CoproEntry& e = k.kids.copro[0];
    e.co_hwnd = child;
    e.st = CO_ST_SETUP;
    e.win_no = 1;
    k.link.net_down = 1;
    net_down_job(k);
    const std::string box = qel_test::read_file(ui.path() / "ui.log").value_or("");
    EXPECT_NE(box.find("|IDYES"), std::string::npos) << box;
    EXPECT_EQ(box.find("ReConnect Error"), std::string::npos) << box;
    std::string want = "restart args";
    for (const std::string& a : g_args) want += "|" + a;
    bool started = false;
    for (int i = 0; i < 1500 && !started; ++i) {
        started = has_line(log, want);
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(started) << "no new frame with this program's arguments";
    EXPECT_TRUE(has_line(log, "cmdline " + plat::process::command_line())) << "the same command line";
    EXPECT_TRUE(has_line(log, "restart show 1")) << "shown normally";
    EXPECT_EQ(k.kids.copro[0].st, CO_ST_FREE);
    plat::win::destroy_window(child);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* mode = std::getenv("QEL_FC_CHILD")) return child_main(mode, argc, argv);
    for (int i = 1; i < argc; ++i) g_args.push_back(argv[i]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
