// The print program against a print server that takes connections but never answers (its
// cupsd stopped with SIGSTOP), and against odd per-user CUPS files that the print library
// would read by name by itself.
//
// A test that stops a server starts a private cupsd of its own (tools/cups/qel-cups): the
// server of the test run is shared by every test that runs at the same time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>

#include "job_test.h"
#include "plat/base/process/process.h"
#include "plat/print/print.h"
#include "program_fixture.h"
#include "support/bounds.h"
#include "support/odd_files.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new job_test::ProgramEnv("print_job_test_server_waits"));

#define NEED_CUPS()                                                                            \
    if (!job_test::have_cups())                                                                \
    GTEST_SKIP() << "CUPS_SERVER is not set: these runs need the private CUPS server that "    \
                    "./run test starts (tools/cups/qel-cups start DIR)"

const std::string kQelCups = std::string(QEL_SOURCE_DIR) + "/tools/cups/qel-cups";

// A cupsd of this test's own, with the queues of tools/cups, stopped and removed at the end.
class OwnCups {
public:
    OwnCups() {
        started_ = qel_test::run_program(kQelCups, {"start", dir_.path().string()}) == 0;
        std::ifstream env(dir_.path() / "env");
        for (std::string line; std::getline(env, line);)
            if (line.rfind("CUPS_SERVER=", 0) == 0) server_ = line.substr(12);
        std::ifstream(dir_.path() / "cupsd.pid") >> pid_;
        const size_t colon = server_.rfind(':');
        if (colon != std::string::npos) port_ = std::atoi(server_.c_str() + colon + 1);
    }
    ~OwnCups() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        qel_test::run_program(kQelCups, {"stop", dir_.path().string()});
    }
    bool ok() const { return started_ && port_ > 0 && pid_ > 0; }
    const std::string& server() const { return server_; }
    int port() const { return port_; }
    // The server keeps taking connections (the kernel completes them) but answers nothing.
    void stop_answering() { ASSERT_EQ(::kill(pid_, SIGSTOP), 0); }
    void answer_again() { ASSERT_EQ(::kill(pid_, SIGCONT), 0); }

private:
    qel_test::TempDir dir_;
    bool started_ = false;
    std::string server_;
    pid_t pid_ = 0;
    int port_ = 0;
};

// Whether process pid holds a TCP connection to 127.0.0.1:port that the kernel completed:
// the program has reached its server and waits on it.
bool connected_to(pid_t pid, int port) {
    std::set<std::string> inodes;
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = ::opendir(fd_dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            char target[256];
            const ssize_t n = ::readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            const std::string t(target, size_t(n));
            if (t.rfind("socket:[", 0) == 0) inodes.insert(t.substr(8, t.size() - 9));
        }
        ::closedir(d);
    }
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port);
    std::ifstream tcp("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the heading
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
        in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        if (state == "01" && remote.size() > 5 && remote.substr(remote.size() - 5) == want && inodes.count(inode))
            return true;
    }
    return false;
}

class ServerWaits : public job_test::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        own_temp_folder();
        settings("[SETTING]\r\n$pbar=0\r\n");
        mapping("[DefaultPrinter]\r\nSelectPrinter=Default\r\n");
        PdatBuilder b;
        b.paper(0, 140, 140, 1);
        b.line(1, 160, 160, 800, 160, 0xFFFF).end();
        tree_.write(data("a.pdat"), b.bytes());
    }
    // Starts the print program as the text window starts it (default signal dispositions)
    // with the print server `server` (CUPS_SERVER for the program alone).
    std::optional<plat::process::Process> start(const std::vector<std::string>& args, const std::string& server) {
        qel_test::ScopedEnv cups("CUPS_SERVER", server);
        std::vector<std::string> items{"C:\\qel\\QuillmarkII.exe"};
        items.insert(items.end(), args.begin(), args.end());
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        return plat::process::start_host(qel_ / "QuillmarkII.exe", args, opt, plat::process::join_command_line(items));
    }
    // A print run of a.pdat for the caller window rx_ (made here when there is none), as
    // the text window starts one.
    std::vector<std::string> print_args() {
        if (!rx_) rx_ = std::make_unique<job_test::Receiver>(qel_test::kReadyMs);
        return {"-h", std::to_string(rx_->hwnd), "-p", win("a.pdat")};
    }
    std::string ui_log() { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }
    // The time from SIGTERM to the program's end, sent once it has connected to the server
    // at port; a negative time when it never connected or did not end.
    std::chrono::milliseconds end_on_signal(plat::process::Process& p, int port) {
        const bool connected = qel_test::within(qel_test::kReadyMs, [&] {
            return connected_to(p.pid(), port) || p.wait(0) == plat::process::WAIT_OBJECT_0;
        });
        if (!connected || p.wait(0) == plat::process::WAIT_OBJECT_0) return -1ms;
        const auto t0 = std::chrono::steady_clock::now();
        if (::kill(p.pid(), SIGTERM) != 0) return -1ms;
        if (p.wait(qel_test::kReadyMs) != plat::process::WAIT_OBJECT_0) return -1ms;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    }
    // The control: the printer choice (-winprt) against a server that answers, its dialog
    // held open by the script, ended by SIGTERM once connected: what ending the program
    // costs here and now without a wait on the server.
    std::chrono::milliseconds idle_control(const OwnCups& cups) {
        tree_.write("ui.txt", "@" + std::to_string(qel_test::kReadyMs) + "\n");
        auto p = start({"-winprt"}, cups.server());
        if (!p) return -1ms;
        const auto t = end_on_signal(*p, cups.port());
        tree_.write("ui.txt", "");
        fs::remove(tree_.root() / "ui.log");
        return t;
    }
};

// What the library may wait on its own before it asks the layer again: its one-second wait
// for a "100 Continue" and one tick of the layer's wait, once for the request and once for
// its retry.
constexpr auto kLibraryOwnWaits = 2 * (1000ms + 100ms);

struct SignalCase {
    const char* name;
    bool print;  // -p a.pdat; else -winprt
};

class ServerWaitSignal : public ServerWaits, public ::testing::WithParamInterface<SignalCase> {};

// The server stopped: SIGTERM ends the program as its cancel, within the bound of an idle
// control, with no box and nothing left behind.
TEST_P(ServerWaitSignal, EndsAsACancelAtOnce) {
    NEED_CUPS();
    OwnCups cups;
    ASSERT_TRUE(cups.ok()) << "the test's own cupsd did not start";
    const auto control = idle_control(cups);
    ASSERT_GE(control.count(), 0) << "the control run did not connect or end";
    const std::string inf_before = qel_test::read_file(qel_ / "WinPrinterSet.inf").value_or("");
    cups.stop_answering();
    auto p = start(GetParam().print ? print_args() : std::vector<std::string>{"-winprt"}, cups.server());
    ASSERT_TRUE(p);
    const auto took = end_on_signal(*p, cups.port());
    ASSERT_GE(took.count(), 0) << "the program never reached its server, or did not end";
    const qel_test::ControlBound bound{control, kLibraryOwnWaits};
    std::printf("SIGTERM to the end: %lld ms (control %lld ms, bound %lld ms)\n", (long long)took.count(),
                (long long)control.count(), (long long)bound.bound().count());
    EXPECT_LE(took, bound.bound()) << "control " << control.count() << " ms";
    EXPECT_EQ(p->exit_code(), GetParam().print ? 1u : 0u) << "a cancelled run ends as a cancel";
    if (GetParam().print) {
        EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return rx_->replies() >= 1; }));
        EXPECT_EQ(rx_->replies(), 1) << "the caller was not told the run's end";
    }
    const std::string ui = ui_log();
    EXPECT_EQ(ui.find("box|"), std::string::npos) << "a box after the user's own signal:\n" << ui;
    EXPECT_EQ(temp_files(), std::set<std::string>{}) << "the run left files behind";
    EXPECT_EQ(qel_test::read_file(qel_ / "WinPrinterSet.inf").value_or(""), inf_before);
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "a.pdat")) << "the print data went";
}

INSTANTIATE_TEST_SUITE_P(Runs, ServerWaitSignal,
                         ::testing::Values(SignalCase{"Print", true}, SignalCase{"PrinterChoice", false}),
                         [](const ::testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.name); });

// A port of 127.0.0.1 that nobody listens on: a server there refuses at once.
int closed_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// The server stopped and no signal: the run gives up after the server's bound and says
// that the server does not answer (not that the printer settings are wrong), at the bound
// plus what the same run costs against a server that refuses at once.
TEST_F(ServerWaits, ASilentServerIsToldAsSuchAfterItsBound) {
    NEED_CUPS();
    OwnCups cups;
    ASSERT_TRUE(cups.ok()) << "the test's own cupsd did not start";
    // The time from the start to the first box of a print run against `server`, and the
    // program's end; negative when no box came.
    auto time_to_box = [&](const std::string& server, const std::string& box) {
        fs::remove(tree_.root() / "ui.log");
        const auto t0 = std::chrono::steady_clock::now();
        auto p = start(print_args(), server);
        if (!p) return -1ms;
        const bool shown = qel_test::within(qel_test::kReadyMs, [&] {
            return ui_log().find(box) != std::string::npos || p->wait(0) == plat::process::WAIT_OBJECT_0;
        });
        const auto t = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        if (!shown || ui_log().find(box) == std::string::npos) return -1ms;
        EXPECT_EQ(p->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the run did not end after its box";
        EXPECT_EQ(p->exit_code(), 1u);
        return t;
    };
    const int port = closed_port();
    ASSERT_GT(port, 0);
    const auto control = time_to_box("127.0.0.1:" + std::to_string(port), "GetProfile");
    ASSERT_GE(control.count(), 0) << "no box against a server that is not there:\n" << ui_log();

    cups.stop_answering();
    const auto took = time_to_box(cups.server(), "印刷サーバーが応答しません");
    ASSERT_GE(took.count(), 0) << "no box of its own against a silent server:\n" << ui_log();
    const std::string ui = ui_log();
    EXPECT_NE(ui.find("印刷サーバーが応答しません"), std::string::npos) << ui;
    EXPECT_EQ(ui.find("GetProfile"), std::string::npos) << "the printer settings blamed:\n" << ui;
    EXPECT_GE(took, std::chrono::milliseconds(plat::print::kServerSilenceMs)) << "given up before its bound";
    const qel_test::ControlBound bound{control, std::chrono::milliseconds(plat::print::kServerSilenceMs) + kLibraryOwnWaits};
    std::printf("start to the box: %lld ms (control %lld ms, bound %lld ms)\n", (long long)took.count(),
                (long long)control.count(), (long long)bound.bound().count());
    EXPECT_LE(took, bound.bound()) << "control " << control.count() << " ms";
    EXPECT_EQ(temp_files(), std::set<std::string>{});
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "a.pdat")) << "the print data went";
}

// The user's own CUPS files, which the print library opens and reads by name by itself,
// are judged through the file gate before the first request: an odd one stops the run at
// once with a box that names it, and nothing is printed.
TEST_F(ServerWaits, OddUserCupsFilesStopTheRunWithABox) {
    NEED_CUPS();
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    const fs::path dot_cups = fs::path(home) / ".cups";
    fs::create_directories(dot_cups);
    struct Case {
        const char* file;
        qel_test::Odd kind;
    } cases[] = {
        {"lpoptions", qel_test::Odd::fifo},
        {"lpoptions", qel_test::Odd::link_to_device},
        {"lpoptions", qel_test::Odd::oversized},  // 4 GiB, sparse
        {"client.conf", qel_test::Odd::fifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + qel_test::odd_name(c.kind));
        const auto before = job_ids();
        const fs::path odd = dot_cups / c.file;
        ASSERT_TRUE(qel_test::lay_odd(odd, c.kind, 4ull << 30));
        fs::remove(tree_.root() / "ui.log");
        const bool ended = run(print_args(), qel_test::kReadyMs);
        qel_test::remove_odd(odd);
        ASSERT_TRUE(ended) << "the run hung on the file";
        EXPECT_EQ(exit_code_, 1u);
        const std::string ui = ui_log();
        EXPECT_NE(ui.find("box|"), std::string::npos) << ui;
        EXPECT_NE(ui.find("印刷設定ファイルに異常があります"), std::string::npos) << ui;
        EXPECT_NE(ui.find(odd.string()), std::string::npos) << "the box does not name the file:\n" << ui;
        EXPECT_TRUE(new_jobs(before, 0).empty()) << "something was printed";
        EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "a.pdat")) << "the print data went";
    }
}

// A run ended by SIGTERM while its server does not answer cannot have its job cancelled:
// its temporary PDF goes, the note of its job stays (no longer held), and the next start of
// the print program, with the server answering again, cancels the job and removes the note.
TEST_F(ServerWaits, AJobTheSilentServerKeptIsCancelledAtTheNextStart) {
    NEED_CUPS();
    OwnCups cups;
    ASSERT_TRUE(cups.ok()) << "the test's own cupsd did not start";
    PdatBuilder b;
    b.paper(0, 140, 140, 1);
    b.line(1, 160, 160, 800, 160, 0xFFFF).end();
    for (int i = 1; i <= 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "job/P%03d.pdat", i);
        tree_.write(data(name), b.bytes());
    }
    auto note_of = [&]() -> fs::path {
        for (const auto& n : temp_files())
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".job") == 0) return tmp_ / n;
        return {};
    };
    auto p = start({"-h", "0", "-p", win("job,0")}, cups.server());
    ASSERT_TRUE(p);
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        return temp_files().size() == 2 || p->wait(0) == plat::process::WAIT_OBJECT_0;
    }));
    const fs::path note = note_of();
    ASSERT_FALSE(note.empty()) << "the run never started its document";
    std::string printer;
    int job = 0;
    {
        std::ifstream in(note);
        std::getline(in, printer);
        in >> job;
    }
    ASSERT_GT(job, 0);
    cups.stop_answering();
    ASSERT_EQ(::kill(p->pid(), SIGTERM), 0);
    ASSERT_EQ(p->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the run did not end";
    EXPECT_EQ(p->exit_code(), 1u);
    EXPECT_EQ(temp_files(), std::set<std::string>{note.filename().string()}) << "the PDF stayed or the note went";
    cups.answer_again();

    // The next start (the printer choice, answered by default) cancels the job.
    auto next = start({"-winprt"}, cups.server());
    ASSERT_TRUE(next);
    ASSERT_EQ(next->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0);
    EXPECT_EQ(temp_files(), std::set<std::string>{}) << "the note stayed";
    {
        qel_test::ScopedEnv own("CUPS_SERVER", cups.server());
        cupsSetServer(nullptr);  // this process asks the test's own server now
        auto j = plat::print::get_job(job);
        ASSERT_TRUE(j) << plat::print::last_error_text();
        EXPECT_EQ(j->state, 7) << "the job was not cancelled";
        EXPECT_EQ(j->printer, printer);
    }
    cupsSetServer(nullptr);
}

}  // namespace
