// The print program against a print server that takes connections but never answers (its
// cupsd stopped with SIGSTOP), one that answers a byte at a time, one named by a name whose
// name server never answers, and against odd files that the print library would read by
// name by itself (the user's, the server root's, a server named by a path).
//
// A test that stops a server starts a private cupsd of its own (tools/cups/qel-cups): the
// server of the test run is shared by every test that runs at the same time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <pwd.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>

#include "job_test.h"
#include "plat/base/net/lookup.h"
#include "plat/base/process/process.h"
#include "plat/print/print.h"
#include "program_fixture.h"
#include "support/bounds.h"
#include "support/odd_files.h"
#include "support/pdata_builder.h"
#include "support/private_net.h"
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
    // The time from the start to the first box that holds `box` (the program started by
    // start_run), the program then ending with exit code 1; negative when no such box came.
    std::chrono::milliseconds time_to_box(const std::function<std::optional<plat::process::Process>()>& start_run,
                                          const std::string& box) {
        fs::remove(tree_.root() / "ui.log");
        const auto t0 = std::chrono::steady_clock::now();
        auto p = start_run();
        if (!p) return -1ms;
        const bool shown = qel_test::within(qel_test::kReadyMs, [&] {
            return ui_log().find(box) != std::string::npos || p->wait(0) == plat::process::WAIT_OBJECT_0;
        });
        const auto t = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        if (!shown || ui_log().find(box) == std::string::npos) return -1ms;
        EXPECT_EQ(p->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the run did not end after its box";
        EXPECT_EQ(p->exit_code(), 1u);
        return t;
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
        EXPECT_EQ(rx_->replies_of_ended(p->pid()), 1) << "the caller was not told the run's end, or more than once";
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

// The box of a print server that refuses the connection.
const std::string kRefusedBox = "■印刷サーバーに接続できません";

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
    auto time_to_box = [&](const std::string& server, const std::string& box) {
        return ServerWaits::time_to_box([&] { return start(print_args(), server); }, box);
    };
    const int port = closed_port();
    ASSERT_GT(port, 0);
    const auto control = time_to_box("127.0.0.1:" + std::to_string(port), kRefusedBox);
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

// ---- the server's name, a trickling server, the files the library reads ---------------------

// A print server on 127.0.0.1 that takes every connection and answers it one byte every
// 10 ms, for ever: a status line, then header lines without end (each one short, so no
// line outgrows the library's buffer).
class TricklingServer {
public:
    TricklingServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TricklingServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    // Bytes sent so far, over all connections.
    long sent() const { return sent_; }

private:
    void serve() {
        struct Peer {
            int fd;
            size_t at;
        };
        std::vector<Peer> peers;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n";
        const std::string line = "X-Slow: a\r\n";
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0) peers.push_back({c, 0});
            }
            for (auto it = peers.begin(); it != peers.end();) {
                char sink[4096];
                while (::recv(it->fd, sink, sizeof sink, 0) > 0) {
                }
                const char b = it->at < head.size() ? head[it->at] : line[(it->at - head.size()) % line.size()];
                if (::send(it->fd, &b, 1, MSG_NOSIGNAL) != 1) {
                    ::close(it->fd);
                    it = peers.erase(it);
                    continue;
                }
                ++it->at;
                ++sent_;
                ++it;
            }
        }
        for (const Peer& p : peers) ::close(p.fd);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
    std::thread thread_;
};

class ServerTroubles : public ServerWaits {
protected:
    // The print program started as start() does, in a mount namespace of its own where
    // `file` stands in place of `over` (qel_mount_ns_exec).
    std::optional<plat::process::Process> start_over(const fs::path& file, const fs::path& over,
                                                     const std::vector<std::string>& args, const std::string& server) {
        qel_test::ScopedEnv cups("CUPS_SERVER", server);
        std::vector<std::string> items{"C:\\qel\\QuillmarkII.exe"};
        items.insert(items.end(), args.begin(), args.end());
        std::vector<std::string> ns{file.string(), over.string(), (qel_ / "QuillmarkII.exe").string()};
        ns.insert(ns.end(), args.begin(), args.end());
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        return plat::process::start_host(QEL_MOUNT_NS_EXEC, ns, opt, plat::process::join_command_line(items));
    }
    // Whether qel_mount_ns_exec can set up a mount namespace here.
    static bool mount_namespace_works() {
        auto p = plat::process::start_host(QEL_MOUNT_NS_EXEC, {"/dev/null", "/dev/null", "/bin/true"}, {}, "true");
        return p && p->wait(qel_test::kReadyMs) == plat::process::WAIT_OBJECT_0 && p->exit_code() == 0u;
    }
    // The control of a box: the same run against a server that refuses at once.
    std::chrono::milliseconds refused_control() {
        const int port = closed_port();
        if (port <= 0) return -1ms;
        return time_to_box([&] { return start(print_args(), "127.0.0.1:" + std::to_string(port)); }, kRefusedBox);
    }
};

// The print server given by a name whose name server never answers (the program alone sees
// the test's resolv.conf, whose own time-outs take minutes).
struct NameCase {
    const char* name;
    bool signal;  // SIGTERM at 4 s; else left alone
};

class ServerNameLookup : public ServerTroubles, public ::testing::WithParamInterface<NameCase> {};

// SIGTERM ends the lookup's wait as the program's cancel, as fast as an idle program ends,
// with no box; left alone, the lookup gives up after its own bound with a box of its own
// that names the server and the silent name server (not 15 s of a silent print server).
TEST_P(ServerNameLookup, EndsOnTheSignalOrAfterItsBoundWithItsOwnBox) {
    NEED_CUPS();
    std::chrono::milliseconds control{};
    if (GetParam().signal) {
        OwnCups cups;
        ASSERT_TRUE(cups.ok()) << "the test's own cupsd did not start";
        control = idle_control(cups);
    } else {
        control = refused_control();
    }
    ASSERT_GE(control.count(), 0) << "the control run did not connect, end or show its box:\n" << ui_log();
    relay_test::PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    if (!mount_namespace_works()) GTEST_SKIP() << "no mount namespace of our own here (qel_mount_ns_exec failed)";
    relay_test::SilentNameServer dns;
    ASSERT_TRUE(dns.ok()) << "no name server socket on 127.0.0.1:53";
    tree_.write("resolv.conf", relay_test::kSilentResolvConf);
    const fs::path resolv = tree_.root() / "resolv.conf";
    const std::string server = "printsrv.test:631";
    const std::string box = "名前サーバーが応答しません";
    if (!GetParam().signal) {
        bool asked = false;
        const auto took = time_to_box(
            [&] {
                auto p = start_over(resolv, "/etc/resolv.conf", print_args(), server);
                asked = p && qel_test::within(qel_test::kReadyMs, [&] {
                    return dns.asked() || p->wait(0) == plat::process::WAIT_OBJECT_0;
                }) && dns.asked();
                return p;
            },
            box);
        EXPECT_TRUE(asked) << "the lookup never reached the test's name server";
        ASSERT_GE(took.count(), 0) << "no box of its own for the silent name server:\n" << ui_log();
        const std::string ui = ui_log();
        EXPECT_NE(ui.find("printsrv.test"), std::string::npos) << "the box does not name the server:\n" << ui;
        EXPECT_EQ(ui.find("印刷サーバーが応答しません"), std::string::npos) << "a silent print server blamed:\n" << ui;
        EXPECT_EQ(ui.find("GetProfile"), std::string::npos) << "the printer settings blamed:\n" << ui;
        const auto bound = std::chrono::milliseconds(plat::net::kLookupMs);
        std::printf("start to the box: %lld ms (control %lld ms, bound %lld ms)\n", (long long)took.count(),
                    (long long)control.count(), (long long)bound.count());
        EXPECT_GE(took, bound) << "given up before its bound";
        EXPECT_LE(took, bound + qel_test::ControlBound{control}.bound()) << "control " << control.count() << " ms";
        return;
    }
    auto p = start_over(resolv, "/etc/resolv.conf", print_args(), server);
    ASSERT_TRUE(p);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return dns.asked() || p->wait(0) == plat::process::WAIT_OBJECT_0; }) &&
                dns.asked())
        << "the lookup never reached the test's name server:\n" << ui_log();
    std::this_thread::sleep_until(t0 + 4s);
    ASSERT_NE(p->wait(0), plat::process::WAIT_OBJECT_0) << "the run ended before the signal:\n" << ui_log();
    const auto took = qel_test::time_of([&] {
        ASSERT_EQ(::kill(p->pid(), SIGTERM), 0);
        EXPECT_EQ(p->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the run did not end";
    });
    const qel_test::ControlBound bound{control};
    std::printf("SIGTERM to the end: %lld ms (control %lld ms, bound %lld ms)\n", (long long)took.count(),
                (long long)control.count(), (long long)bound.bound().count());
    EXPECT_LE(took, bound.bound()) << "control " << control.count() << " ms";
    EXPECT_EQ(p->exit_code(), 1u) << "a cancelled run ends as a cancel";
    const std::string ui = ui_log();
    EXPECT_EQ(ui.find("box|"), std::string::npos) << "a box after the user's own signal:\n" << ui;
    EXPECT_EQ(temp_files(), std::set<std::string>{}) << "the run left files behind";
}

// A print server that refuses the connection is told as such, named, at once: not as wrong
// printer settings ("GetProfile").
TEST_F(ServerWaits, ARefusingServerIsToldAsSuch) {
    const int port = closed_port();
    ASSERT_GT(port, 0);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    const auto took = time_to_box([&] { return start(print_args(), server); }, kRefusedBox);
    ASSERT_GE(took.count(), 0) << "no box of its own for a refusing server:\n" << ui_log();
    const std::string ui = ui_log();
    EXPECT_NE(ui.find("印刷サーバー 127.0.0.1"), std::string::npos) << "the box does not name the server:\n" << ui;
    EXPECT_NE(ui.find("への接続が拒否されたため"), std::string::npos) << ui;
    EXPECT_EQ(ui.find("GetProfile"), std::string::npos) << "the printer settings blamed:\n" << ui;
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "a.pdat")) << "the print data went";
}

// A name server that fails the print server's lookup at once (it answers that it cannot
// resolve the name, or nobody listens at its address): the box says so and names the
// server, as soon as the box of a refusing server comes (the control), never that the
// name server was silent for the lookup bound.
TEST_F(ServerTroubles, ANameServerThatFailsAtOnceIsToldAsSuch) {
    const auto control = refused_control();
    ASSERT_GE(control.count(), 0) << "no box against a server that is not there:\n" << ui_log();
    relay_test::PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    if (!mount_namespace_works()) GTEST_SKIP() << "no mount namespace of our own here (qel_mount_ns_exec failed)";
    tree_.write("resolv.conf", relay_test::kNoNameServerResolvConf);
    const fs::path resolv = tree_.root() / "resolv.conf";
    relay_test::with_failing_name_servers([&](const char* what, const relay_test::FailingNameServer* dns) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(!dns || dns->ok()) << "no name server socket on 127.0.0.1:53";
        const auto took = time_to_box([&] { return start_over(resolv, "/etc/resolv.conf", print_args(), "printsrv.test:631"); },
                                      "■名前サーバーが印刷サーバー名を解決できません");
        ASSERT_GE(took.count(), 0) << "no box of its own:\n" << ui_log();
        const std::string ui = ui_log();
        EXPECT_NE(ui.find("印刷サーバー名 printsrv.test"), std::string::npos) << "the box does not name the server:\n" << ui;
        EXPECT_NE(ui.find("の問い合わせに名前サーバーが解決できないと応答したため"), std::string::npos) << ui;
        EXPECT_EQ(ui.find("応答しません"), std::string::npos) << "a silent name server blamed:\n" << ui;
        EXPECT_EQ(ui.find("GetProfile"), std::string::npos) << "the printer settings blamed:\n" << ui;
        const qel_test::ControlBound bound{control};
        std::printf("start to the box: %lld ms (control %lld ms, bound %lld ms)\n", (long long)took.count(),
                    (long long)control.count(), (long long)bound.bound().count());
        EXPECT_LE(took, bound.bound()) << "control " << control.count() << " ms";
        if (dns) {
            EXPECT_GT(dns->answered(), 0) << "the lookup never reached the test's name server";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Runs, ServerNameLookup,
                         ::testing::Values(NameCase{"Sigterm", true}, NameCase{"LeftAlone", false}),
                         [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.name); });

// A server that answers one byte every 10 ms: left alone, the run gives up once the request
// has taken the server's bound (not 15 s after the last byte), with a box that says the
// answer was too slow; SIGTERM ends it as fast as an idle program ends, whatever arrives.
TEST_F(ServerTroubles, ATricklingServerIsGivenUpAtItsBoundAndOnTheSignal) {
    NEED_CUPS();
    const auto control = refused_control();
    ASSERT_GE(control.count(), 0) << "no box against a server that is not there:\n" << ui_log();
    TricklingServer slow;
    ASSERT_GT(slow.port(), 0);
    const std::string server = "127.0.0.1:" + std::to_string(slow.port());
    const auto took = time_to_box([&] { return start(print_args(), server); }, "印刷サーバーの応答が遅すぎます");
    ASSERT_GE(took.count(), 0) << "no box of its own against a trickling server:\n" << ui_log();
    EXPECT_GT(slow.sent(), 100) << "the server did not trickle";
    EXPECT_EQ(ui_log().find("GetProfile"), std::string::npos) << "the printer settings blamed:\n" << ui_log();
    const qel_test::ControlBound bound{control, std::chrono::milliseconds(plat::print::kServerSilenceMs) + kLibraryOwnWaits};
    std::printf("start to the box: %lld ms (control %lld ms, bound %lld ms)\n", (long long)took.count(),
                (long long)control.count(), (long long)bound.bound().count());
    EXPECT_GE(took, std::chrono::milliseconds(plat::print::kServerSilenceMs)) << "given up before its bound";
    EXPECT_LE(took, bound.bound()) << "control " << control.count() << " ms";

    OwnCups cups;
    ASSERT_TRUE(cups.ok()) << "the test's own cupsd did not start";
    const auto idle = idle_control(cups);
    ASSERT_GE(idle.count(), 0) << "the control run did not connect or end";
    auto p = start(print_args(), server);
    ASSERT_TRUE(p);
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        return connected_to(p->pid(), slow.port()) || p->wait(0) == plat::process::WAIT_OBJECT_0;
    }) && p->wait(0) != plat::process::WAIT_OBJECT_0)
        << "the run never reached the server";
    std::this_thread::sleep_for(1s);  // bytes on their way all along
    const auto ended = qel_test::time_of([&] {
        ASSERT_EQ(::kill(p->pid(), SIGTERM), 0);
        EXPECT_EQ(p->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the run did not end";
    });
    const qel_test::ControlBound end_bound{idle};
    std::printf("SIGTERM to the end: %lld ms (control %lld ms, bound %lld ms)\n", (long long)ended.count(),
                (long long)idle.count(), (long long)end_bound.bound().count());
    EXPECT_LE(ended, end_bound.bound()) << "control " << idle.count() << " ms";
    EXPECT_EQ(p->exit_code(), 1u);
    EXPECT_EQ(ui_log().find("box|"), std::string::npos) << "a box after the user's own signal:\n" << ui_log();
}

// Files the print library reads by name by itself, where it reads them, each odd (a FIFO):
// the run stops at once with a box that names the file as the program sees it, and prints
// nothing. The control of each: the same set-up with a regular file there prints.
struct LibraryFileCase {
    const char* name;
    const char* file;  // under the place
    enum Place { home_without_HOME, server_root_env, server_root_default, cups_server } place;
};

class LibraryFiles : public ServerTroubles, public ::testing::WithParamInterface<LibraryFileCase> {
protected:
    // Runs a print with `file` laid under the case's place (regular, or a FIFO); true when
    // the run ended in time. *shown: the file's path as the program sees it.
    bool run_with(bool odd, std::string* shown) {
        const LibraryFileCase& c = GetParam();
        const fs::path place = tree_.root() / "place";
        fs::remove_all(place);
        fs::create_directories(place / ".cups");
        const fs::path laid = c.place == LibraryFileCase::home_without_HOME ? place / ".cups" / c.file : place / c.file;
        if (odd) {
            if (!qel_test::lay_odd(laid, qel_test::Odd::fifo)) return false;
        } else {
            tree_.write(fs::relative(laid, tree_.root()).string(), "");
        }
        const std::string cups_server = std::getenv("CUPS_SERVER");
        std::optional<plat::process::Process> p;
        fs::remove(tree_.root() / "ui.log");
        switch (c.place) {
        case LibraryFileCase::home_without_HOME: {
            const passwd* pw = ::getpwuid(::getuid());
            if (!pw) return false;
            qel_test::ScopedEnv home("HOME", std::nullopt);
            *shown = (fs::path(pw->pw_dir) / ".cups" / c.file).string();
            p = start_over(place, pw->pw_dir, print_args(), cups_server);
            break;
        }
        case LibraryFileCase::server_root_env: {
            qel_test::ScopedEnv root("CUPS_SERVERROOT", place.string());
            *shown = laid.string();
            p = start(print_args(), cups_server);
            break;
        }
        case LibraryFileCase::server_root_default: {
            qel_test::ScopedEnv root("CUPS_SERVERROOT", std::nullopt);
            *shown = std::string("/etc/cups/") + c.file;
            p = start_over(place, "/etc/cups", print_args(), cups_server);
            break;
        }
        case LibraryFileCase::cups_server:
            // The odd case names the FIFO as the server; the control names the test's server.
            *shown = laid.string();
            p = start(print_args(), odd ? laid.string() : cups_server);
            break;
        }
        if (!p) return false;
        const bool ended = p->wait(qel_test::kReadyMs) == plat::process::WAIT_OBJECT_0;
        if (!ended) p->terminate(9);
        exit_code_ = ended ? p->exit_code() : std::optional<uint32_t>();
        return ended;
    }
};

TEST_P(LibraryFiles, AnOddOneStopsTheRunWithABoxThatNamesIt) {
    NEED_CUPS();
    const LibraryFileCase& c = GetParam();
    if (c.place == LibraryFileCase::home_without_HOME || c.place == LibraryFileCase::server_root_default) {
        // The program's own folders must stay in sight when a folder is put over the home.
        const passwd* pw = ::getpwuid(::getuid());
        ASSERT_TRUE(pw);
        const std::string home = fs::weakly_canonical(pw->pw_dir).string() + "/";
        for (const fs::path& mine : {tree_.root(), qel_test::window_runtime_dir()})
            if (c.place == LibraryFileCase::home_without_HOME && (fs::weakly_canonical(mine).string() + "/").rfind(home, 0) == 0)
                GTEST_SKIP() << mine << " lies in the home " << pw->pw_dir << ", which the case puts a folder over";
        if (!mount_namespace_works()) GTEST_SKIP() << "no mount namespace of our own here (qel_mount_ns_exec failed)";
    }
    std::string shown;
    // The control: a regular file in the same place, the same run, prints.
    {
        const auto before = job_ids();
        ASSERT_TRUE(run_with(false, &shown)) << "the control run hung";
        EXPECT_EQ(exit_code_, 0u) << ui_log();
        EXPECT_EQ(ui_log().find("印刷設定ファイルに異常があります"), std::string::npos) << ui_log();
        EXPECT_EQ(new_jobs(before, 1).size(), 1u) << "the control printed nothing";
    }
    const auto before = job_ids();
    ASSERT_TRUE(run_with(true, &shown)) << "the run hung on " << c.file;
    EXPECT_EQ(exit_code_, 1u);
    const std::string ui = ui_log();
    EXPECT_NE(ui.find("印刷設定ファイルに異常があります"), std::string::npos) << ui;
    EXPECT_NE(ui.find(shown), std::string::npos) << "the box does not name " << shown << ":\n" << ui;
    EXPECT_EQ(ui.find("GetProfile"), std::string::npos) << "the printer settings blamed:\n" << ui;
    EXPECT_TRUE(new_jobs(before, 0).empty()) << "something was printed";
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "a.pdat")) << "the print data went";
}

INSTANTIATE_TEST_SUITE_P(
    Places, LibraryFiles,
    ::testing::Values(LibraryFileCase{"HomeLpoptionsWithoutHOME", "lpoptions", LibraryFileCase::home_without_HOME},
                      LibraryFileCase{"HomeClientConfWithoutHOME", "client.conf", LibraryFileCase::home_without_HOME},
                      LibraryFileCase{"ServerRootLpoptions", "lpoptions", LibraryFileCase::server_root_env},
                      LibraryFileCase{"ServerRootClientConf", "client.conf", LibraryFileCase::server_root_env},
                      LibraryFileCase{"DefaultServerRootLpoptions", "lpoptions", LibraryFileCase::server_root_default},
                      LibraryFileCase{"ServerNamedByAFifo", "cups.sock", LibraryFileCase::cups_server}),
    [](const ::testing::TestParamInfo<LibraryFileCase>& i) { return std::string(i.param.name); });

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
