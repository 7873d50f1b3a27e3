// The print program under an ending signal and after a kill: a signal during a printer run
// ends it as a cancel (its CUPS job cancelled, its temporary PDF removed, the end reply sent,
// exit code 1, the print data kept); what a killed print program left (its temporary PDF,
// its job that never completes) goes at the next print program's start, and what a running
// print holds stays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "job_test.h"
#include "plat/base/process/process.h"
#include "plat/print/print.h"
#include "program_fixture.h"
#include "support/bounds.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"
#include "support/x_display.h"

namespace fs = std::filesystem;

namespace {

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new job_test::ProgramEnv("print_job_test_signals"));

using job_test::have_cups;
using job_test::Receiver;

#define NEED_CUPS()                                                                            \
    if (!have_cups())                                                                          \
    GTEST_SKIP() << "CUPS_SERVER is not set: these runs need the private CUPS server that "    \
                    "./run test starts (tools/cups/qel-cups start DIR)"

// One A4 page with a line.
std::string page() {
    PdatBuilder b;
    b.paper(0, 140, 140, 1);
    b.line(1, 160, 160, 800, 160, 0xFFFF).end();
    return b.bytes();
}


class PrintSignals : public job_test::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        own_temp_folder();
        settings("[SETTING]\r\n$pbar=0\r\n");
        mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    }
    // Starts a folder run of `pages` pages to QEL_OFFICE, replying to rx_, as the text
    // window starts it (default signal dispositions); `program_env` is set for the print
    // program alone.
    std::optional<plat::process::Process> start_folder_run(
        int pages, const std::vector<std::pair<const char*, std::string>>& program_env = {}) {
        for (int i = 1; i <= pages; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "job/P%03d.pdat", i);
            tree_.write(data(name), page());
        }
        rx_ = std::make_unique<Receiver>(120000);
        return start_run({"-h", std::to_string(rx_->hwnd), "-p", win("job,0")}, program_env);
    }
    // Starts the print program with `args`, as the text window starts it.
    std::optional<plat::process::Process> start_run(
        const std::vector<std::string>& args, const std::vector<std::pair<const char*, std::string>>& program_env = {}) {
        std::vector<std::string> items{"C:\\qel\\QuillmarkII.exe"};
        items.insert(items.end(), args.begin(), args.end());
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        std::vector<std::unique_ptr<qel_test::ScopedEnv>> env;
        for (const auto& [name, value] : program_env) env.push_back(std::make_unique<qel_test::ScopedEnv>(name, value));
        return plat::process::start_host(qel_ / "QuillmarkII.exe", args, opt, plat::process::join_command_line(items));
    }
    // The time from SIGTERM to the end of a started program that is idle for input (its
    // loop runs); negative when it never got idle or did not end.
    std::chrono::milliseconds end_once_idle(plat::process::Process& p, const std::function<bool()>& ready = {}) {
        using namespace std::chrono;
        if (p.wait_input_idle(qel_test::kReadyMs) != 0 || p.wait(0) == plat::process::WAIT_OBJECT_0) return -1ms;
        if (ready && !qel_test::within(qel_test::kReadyMs, ready)) return -1ms;
        const auto t0 = steady_clock::now();
        if (kill(p.pid(), SIGTERM) != 0 || p.wait(qel_test::kReadyMs) != plat::process::WAIT_OBJECT_0) return -1ms;
        return duration_cast<milliseconds>(steady_clock::now() - t0);
    }
    // Waits until the run's temporary PDF and its job note exist.
    bool wait_for_job_files(plat::process::Process& p) {
        for (int i = 0; i < 6000; ++i) {
            bool pdf = false, note = false;
            for (const auto& n : temp_files()) (n.size() > 4 && n.compare(n.size() - 4, 4, ".job") == 0 ? note : pdf) = true;
            if (pdf && note) return true;
            if (p.wait(0) == plat::process::WAIT_OBJECT_0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The jobs of this test's data that have not completed (lpstat -W not-completed).
    std::vector<plat::print::JobInfo> open_jobs() {
        std::vector<plat::print::JobInfo> out;
        for (auto& j : plat::print::enum_jobs("QEL_OFFICE", false))
            if (j.title.find(tag_) != std::string::npos) out.push_back(j);
        return out;
    }
};

class PrintEndSignal : public PrintSignals, public ::testing::WithParamInterface<int> {};

// SIGTERM, SIGHUP, SIGINT, SIGQUIT while the document is being made: a cancel.
TEST_P(PrintEndSignal, EndsTheRunAsACancel) {
    NEED_CUPS();
    const int sig = GetParam();
    auto before = job_ids();
    auto p = start_folder_run(40);
    ASSERT_TRUE(p);
    ASSERT_TRUE(wait_for_job_files(*p)) << "the run never started its document";
    // Started as a user starts it: the signal is not ignored, and the program catches it.
    EXPECT_FALSE(qel_test::signal_in_mask(p->pid(), "SigIgn", sig));
    EXPECT_TRUE(qel_test::signal_in_mask(p->pid(), "SigCgt", sig));
    ASSERT_EQ(kill(p->pid(), sig), 0);
    ASSERT_EQ(p->wait(60000), plat::process::WAIT_OBJECT_0) << "the print program did not end";
    EXPECT_EQ(p->exit_code(), 1u) << "a cancelled run ends with 1 (not by the signal)";
    EXPECT_EQ(temp_files(), std::set<std::string>{}) << "the temporary PDF or its note stayed";
    EXPECT_EQ(open_jobs().size(), 0u) << "a job stays not completed";
    // The job was made and cancelled, never printed.
    for (int id : job_ids()) {
        if (before.count(id)) continue;
        auto j = plat::print::get_job(id);
        if (j && j->title.find(tag_) != std::string::npos) {
            EXPECT_EQ(j->state, 7) << "job " << id;
        }
    }
    EXPECT_EQ(rx_->replies_of_ended(p->pid()), 1) << "the waiting window got no end reply, or more than one";
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "job" / "P001.pdat")) << "the print data went";
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "job" / "P040.pdat")) << "the print data went";
}

INSTANTIATE_TEST_SUITE_P(Signals, PrintEndSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(sigabbrev_np(i.param));
                         });

// The pause of the legacy command set ($pSleepSelect 1, $pSleepTime ten minutes) runs the
// loop: the program is ready for input at once (its starter's wait ends), the wait timer's
// replies reach the caller during it, and SIGTERM ends it and the run as a cancel as soon as
// a box held open ends on the same signal (the control): nothing printed, the data kept,
// the caller told, no box.
TEST_F(PrintSignals, ThePauseBeforeTheFirstFileRunsTheLoopAndEndsOnASignal) {
    settings("[SETTING]\r\n$pbar=0\r\n$pwait=200\r\n$pSleepSelect=1\r\n$pSleepTime=600000\r\n");
    tree_.write(data("a.pdat"), page());
    rx_ = std::make_unique<Receiver>(qel_test::kReadyMs);
    // The control: a refused run whose box stays open, ended by SIGTERM.
    tree_.write("ui.txt", "IDOK@" + std::to_string(qel_test::kReadyMs) + "\n");
    auto control_run = start_run({"-h", std::to_string(rx_->hwnd), "-p", "a,b,c"});
    ASSERT_TRUE(control_run);
    const auto control = end_once_idle(*control_run);
    ASSERT_GE(control.count(), 0) << "the control did not get idle or did not end";
    tree_.write("ui.txt", "");
    fs::remove(tree_.root() / "ui.log");
    const int replies_before = rx_->replies();
    const auto before = have_cups() ? job_ids() : std::set<int>{};

    auto p = start_run({"-h", std::to_string(rx_->hwnd), "-p", win("a.pdat")});
    ASSERT_TRUE(p);
    // Idle during the pause, and the wait timer's replies get through it.
    const auto took = end_once_idle(*p, [&] { return rx_->replies() >= replies_before + 2; });
    ASSERT_GE(took.count(), 0) << "the paused run was never idle with the timer's replies, or did not end";
    const qel_test::ControlBound bound{control};
    std::printf("SIGTERM to the end: %lld ms (control %lld ms, bound %lld ms)\n", (long long)took.count(),
                (long long)control.count(), (long long)bound.bound().count());
    EXPECT_LE(took, bound.bound());
    EXPECT_EQ(p->exit_code(), 1u) << "a cancelled run ends with 1";
    // The end reply, its wait given up on the signal, may land after the program's end.
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return rx_->replies() >= replies_before + 3; }))
        << "two of the timer's and the end reply: " << rx_->replies() - replies_before;
    const std::string ui = qel_test::read_file(tree_.root() / "ui.log").value_or("");
    EXPECT_EQ(ui.find("box|"), std::string::npos) << "a box after the user's own signal:\n" << ui;
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "a.pdat")) << "the print data went";
    if (have_cups()) {
        for (int id : job_ids()) {
            if (before.count(id)) continue;
            auto j = plat::print::get_job(id);
            EXPECT_FALSE(j && j->title.find(tag_) != std::string::npos) << "a job was made: " << id;
        }
    }
}

// A print program killed outright leaves its temporary PDF, the note of its job and the job
// (queued, never completed). The next start removes and cancels them; a file a running print
// holds stays, and so do files of other names.
TEST_F(PrintSignals, AStartCleansWhatAKilledRunLeftAndKeepsWhatIsHeld) {
    NEED_CUPS();
    auto p = start_folder_run(40);
    ASSERT_TRUE(p);
    ASSERT_TRUE(wait_for_job_files(*p));
    ASSERT_EQ(kill(p->pid(), SIGKILL), 0);
    ASSERT_EQ(p->wait(20000), plat::process::WAIT_OBJECT_0);
    const std::set<std::string> left = temp_files();
    ASSERT_EQ(left.size(), 2u) << "the killed run's PDF and note";
    ASSERT_EQ(open_jobs().size(), 1u) << "the killed run's job";

    // A running print's file (held as a print holds it) and a file of another name.
    const fs::path held = tmp_ / "qel-print-HELD01";
    int fd = ::open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    tree_.write("tmp/other-file", "x");

    ASSERT_TRUE(run({"-delprv"}));
    EXPECT_EQ(temp_files(), std::set<std::string>{"qel-print-HELD01"});
    EXPECT_TRUE(fs::exists(tmp_ / "other-file"));
    EXPECT_EQ(open_jobs().size(), 0u) << "the killed run's job was not cancelled";
    ::close(fd);
}

// The X server goes away in the middle of a printer run on it: the toolkit ends the program
// itself (exit 1, "The X11 connection broke"), and no loop of the program runs again. The
// open document is cancelled on the way out as an abort cancels it: no temporary PDF and no
// note are left, and the CUPS job is cancelled, not left for the next start.
TEST_F(PrintSignals, TheDisplayGoingAwayCancelsTheOpenDocument) {
    NEED_CUPS();
    xdisplay::XDisplay x{800, 600, false};
    ASSERT_TRUE(x.has_server()) << "no Xvfb";
    auto before = job_ids();
    auto p = start_folder_run(
        40, {{"DISPLAY", x.name()}, {"QT_QPA_PLATFORM", "xcb"}, {"ASAN_OPTIONS", xdisplay::asan_options_for_x()}});
    ASSERT_TRUE(p);
    ASSERT_TRUE(wait_for_job_files(*p)) << "the run never started its document";
    x.stop();
    ASSERT_EQ(p->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the print program outlived its display";
    EXPECT_EQ(p->exit_code(), 1u);
    EXPECT_EQ(temp_files(), std::set<std::string>{}) << "the temporary PDF or its note stayed";
    EXPECT_EQ(open_jobs().size(), 0u) << "the run's job stays not completed";
    int made = 0;
    for (int id : job_ids()) {
        if (before.count(id)) continue;
        auto j = plat::print::get_job(id);
        if (j && j->title.find(tag_) != std::string::npos) {
            ++made;
            EXPECT_EQ(j->state, 7) << "job " << id;
        }
    }
    EXPECT_EQ(made, 1) << "the run made no job";
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "job" / "P001.pdat")) << "the print data went";
}

}  // namespace
