// The relay's UDP mode end to end: the relay (run_udp_mode in a thread of this test)
// against qel_udphost (a real child process: TLS control channel and the host side of the
// datagram transport), optionally through qel_impair (a real datagram impairment proxy),
// with this test as the frame on the relay's local listener.
#include "relay/udp_mode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/core/strfmt.h"
#include "support/private_net.h"
#include "relay/report.h"
#include "support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A child process with its stdin and stdout on pipes (no shell).
struct Child {
    pid_t pid = -1;
    int in = -1;   // we write its stdin
    int out = -1;  // we read its stdout

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept { *this = std::move(o); }
    Child& operator=(Child&& o) noexcept {
        std::swap(pid, o.pid);
        std::swap(in, o.in);
        std::swap(out, o.out);
        return *this;
    }

    // err_file: the child's stderr goes there (else it shares ours).
    static Child start(const std::vector<std::string>& args, bool pipes, const fs::path& err_file = {}) {
        Child c;
        int pin[2] = {-1, -1}, pout[2] = {-1, -1};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (!err_file.empty())
            posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (pipes) {
            EXPECT_EQ(pipe2(pin, O_CLOEXEC), 0);
            EXPECT_EQ(pipe2(pout, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
            posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
        }
        std::vector<std::string> a = args;
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ), 0) << args[0];
        posix_spawn_file_actions_destroy(&fa);
        if (pipes) {
            close(pin[0]);
            close(pout[1]);
            c.in = pin[1];
            c.out = pout[0];
        }
        return c;
    }
    // Exit code, or -1 when it had to be killed after timeout_ms.
    int wait(int timeout_ms) {
        if (pid < 0) return -1;
        auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void term() {
        if (pid > 0) kill(pid, SIGTERM);
    }
    ~Child() {
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

void run_tool(const std::vector<std::string>& args) {
    Child c = Child::start(args, false);
    ASSERT_EQ(c.wait(60000), 0) << args[0];
}

std::string wait_for_file_line(const fs::path& p, const std::string& prefix, int timeout_ms) {
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < until) {
        auto t = qel_test::read_file(p);
        if (t && t->rfind(prefix, 0) == 0) return *t;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

int value_after(const std::string& text, const std::string& key) {
    auto at = text.find(key);
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + key.size()));
}

// rcvbuf: the receive buffer, set before the connect (0: the system's).
int connect_loopback(int port, int rcvbuf = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned v = seed;
    for (auto& c : s) {
        v = v * 1103515245u + 12345u;
        c = static_cast<char>(v >> 16);
    }
    return s;
}

// Pumps both streams at once: writes `a_out` to fd a and `b_out` to fd b_w, reads from a
// and b_r until the expected counts arrived or the time is up.
void pump(int a, const std::string& a_out, std::string& a_in, std::size_t a_want, int b_w,
          const std::string& b_out, int b_r, std::string& b_in, std::size_t b_want, int timeout_ms) {
    std::size_t ao = 0, bo = 0;
    fcntl(a, F_SETFL, fcntl(a, F_GETFL) | O_NONBLOCK);
    fcntl(b_w, F_SETFL, fcntl(b_w, F_GETFL) | O_NONBLOCK);
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while ((a_in.size() < a_want || b_in.size() < b_want || ao < a_out.size() || bo < b_out.size()) &&
           Clock::now() < until) {
        pollfd p[3] = {{a, static_cast<short>(POLLIN | (ao < a_out.size() ? POLLOUT : 0)), 0},
                       {b_w, static_cast<short>(bo < b_out.size() ? POLLOUT : 0), 0},
                       {b_r, POLLIN, 0}};
        if (poll(p, 3, 50) <= 0) continue;
        char buf[4096];
        if (p[0].revents & POLLIN) {
            ssize_t n = read(a, buf, sizeof buf);
            if (n > 0) a_in.append(buf, static_cast<std::size_t>(n));
            if (n == 0) break;
        }
        if ((p[0].revents & POLLOUT) && ao < a_out.size()) {
            ssize_t n = send(a, a_out.data() + ao, std::min<std::size_t>(a_out.size() - ao, 700), MSG_NOSIGNAL);
            if (n > 0) ao += static_cast<std::size_t>(n);
        }
        if ((p[1].revents & POLLOUT) && bo < b_out.size()) {
            ssize_t n = write(b_w, b_out.data() + bo, std::min<std::size_t>(b_out.size() - bo, 1500));
            if (n > 0) bo += static_cast<std::size_t>(n);
        }
        if (p[2].revents & POLLIN) {
            ssize_t n = read(b_r, buf, sizeof buf);
            if (n > 0) b_in.append(buf, static_cast<std::size_t>(n));
        }
    }
}

class UdpMode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new qel_test::TempDir();
        run_tool({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                  "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", (certs_->path() / "key.pem").string(),
                  "-out", (certs_->path() / "cert.pem").string(), "-days", "2", "-subj", "/CN=localhost",
                  "-addext", "subjectAltName=DNS:localhost"});
    }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }

    fs::path cert() const { return certs_->path() / "cert.pem"; }
    fs::path key() const { return certs_->path() / "key.pem"; }

    // Starts the host; with an impairment the reply names the proxy's port.
    void start_host(std::vector<std::string> extra, std::vector<std::string> impair = {}) {
        std::vector<std::string> args = {std::string(QEL_BIN_DIR) + "/qel_udphost", "--cert", cert().string(),
                                         "--key", key().string(), "--ready-file", (dir_.path() / "host.ready").string(),
                                         "--log", (dir_.path() / "host.log").string()};
        if (!impair.empty()) {
            args.push_back("--advertise-port-file");
            args.push_back((dir_.path() / "proxy.port").string());
        }
        args.insert(args.end(), extra.begin(), extra.end());
        host_ = Child::start(args, true, dir_.path() / "host.err");
        // Start-up waits are wide: a loaded two-core machine may take seconds to start a
        // program built with the sanitizers. Nothing is measured by them.
        std::string ready = wait_for_file_line(dir_.path() / "host.ready", "control=", 30000);
        ASSERT_FALSE(ready.empty()) << "host not ready: " << host_err();
        control_port_ = value_after(ready, "control=");
        int udp_port = value_after(ready, "udp=");
        if (!impair.empty()) {
            std::vector<std::string> pa = {std::string(QEL_BIN_DIR) + "/qel_impair", "--target",
                                           "127.0.0.1:" + std::to_string(udp_port), "--ready-file",
                                           (dir_.path() / "proxy.ready").string(), "--stats",
                                           (dir_.path() / "proxy.stats").string()};
            pa.insert(pa.end(), impair.begin(), impair.end());
            proxy_ = Child::start(pa, false, dir_.path() / "proxy.err");
            std::string pr = wait_for_file_line(dir_.path() / "proxy.ready", "port=", 30000);
            ASSERT_FALSE(pr.empty()) << "proxy not ready: "
                                     << qel_test::read_file(dir_.path() / "proxy.err").value_or("");
            std::ofstream(dir_.path() / "proxy.port") << value_after(pr, "port=") << "\n";
        }
    }

    relay::UdpOptions options() const {
        relay::UdpOptions o;
        o.host = "localhost";
        o.control_port = control_port_;
        o.ca_file = cert().string();
        o.trace_file = (dir_.path() / "udp_trace_bup.txt").string();
        o.timings.connect_retry_pause_ms = 100;
        o.timings.accept_timeout_ms = 20000;
        o.timings.line_timeout_ms = 5000;
        o.timings.failure_pause_ms = 50;
        o.timings.exit_pause_ms = 0;
        return o;
    }

    // Runs the relay in a thread; returns its exit code through the future.
    std::future<int> start_relay(relay::UdpOptions o) {
        report_ = std::make_unique<relay::Report>(dir_.path() / "status", dir_.path(), false);
        relay::Report* r = report_.get();
        return std::async(std::launch::async, [o, r] { return relay::run_udp_mode(o, *r); });
    }

    // Waits for "A:%d" and connects as the frame. Gives up at once when the relay ended
    // before its listener was ready (*why then tells the relay's last report, exit code
    // and what the host said).
    int connect_frame(std::future<int>& relay_done, std::string* why, int rcvbuf = 0) {
        const fs::path status = dir_.path() / "status";
        auto until = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < until) {
            auto t = qel_test::read_file(status);
            // The whole 80-byte record, never a half-written one.
            if (t && t->size() >= 80 && t->rfind("A:", 0) == 0)
                return connect_loopback(std::stoi(t->substr(2)), rcvbuf);
            if (relay_done.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) {
                *why = "the relay ended with " + std::to_string(relay_done.get()) + " before \"A:\"";
                break;
            }
        }
        if (why->empty()) *why = "no \"A:\" within 30 s";
        std::string last = qel_test::read_file(status).value_or("(no report file)");
        *why += "; last report \"" + last.substr(0, last.find_last_not_of(std::string(" \0", 2)) + 1) +
                "\"; host stderr: " + host_err() + "; host log: " + host_log().substr(0, 400);
        return -1;
    }

    // The relay started with the options and the frame connected to it: the frame's socket
    // in *frame; the case fails when the frame could not connect.
    void start_session(const relay::UdpOptions& o, std::future<int>& relay_done, int* frame, int rcvbuf = 0) {
        relay_done = start_relay(o);
        std::string why;
        *frame = connect_frame(relay_done, &why, rcvbuf);
        ASSERT_GE(*frame, 0) << why;
    }

    // The frame goes, then the host: both the relay and the host end cleanly.
    void end_session(int frame, std::future<int>& relay_done) {
        close(frame);
        ASSERT_EQ(relay_done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(relay_done.get(), 0);
        close(host_.in);
        host_.in = -1;
        EXPECT_EQ(host_.wait(30000), 0);
    }

    // Pattern bytes both ways at once, frame -> host and host -> frame: every byte arrives
    // once and in order within the time.
    void expect_exchange(int frame, std::size_t up_size, unsigned up_seed, std::size_t down_size, unsigned down_seed,
                         int timeout_ms) {
        const std::string up = pattern(up_size, up_seed), down = pattern(down_size, down_seed);
        std::string got_at_frame, got_at_host;
        pump(frame, up, got_at_frame, down.size(), host_.in, down, host_.out, got_at_host, up.size(), timeout_ms);
        EXPECT_EQ(got_at_host.size(), up.size());
        EXPECT_TRUE(got_at_host == up) << "frame -> host bytes differ";
        EXPECT_EQ(got_at_frame.size(), down.size());
        EXPECT_TRUE(got_at_frame == down) << "host -> frame bytes differ";
    }

    std::string host_log() const { return qel_test::read_file(dir_.path() / "host.log").value_or(""); }
    std::string host_err() const { return qel_test::read_file(dir_.path() / "host.err").value_or(""); }

    static qel_test::TempDir* certs_;
    qel_test::TempDir dir_;
    Child host_, proxy_;
    int control_port_ = 0;
    std::unique_ptr<relay::Report> report_;
};

qel_test::TempDir* UdpMode::certs_ = nullptr;

struct ImpairCase {
    const char* name;
    std::vector<std::string> args;
};
// The case's name stands for the value in test names and listings (CTest then shows
// ".../loss", not the bytes of the struct).
void PrintTo(const ImpairCase& c, std::ostream* os) { *os << c.name; }

class UdpModeImpaired : public UdpMode, public ::testing::WithParamInterface<ImpairCase> {};

// Every byte arrives once and in order, both ways; then the frame closes and END ends
// both sides.
TEST_P(UdpModeImpaired, EveryByteArrivesOnceAndInOrderBothWays) {
    start_host({}, GetParam().args.empty() ? std::vector<std::string>{"--seed", "1"} : GetParam().args);
    std::future<int> relay_done;
    int frame = -1;
    ASSERT_NO_FATAL_FAILURE(start_session(options(), relay_done, &frame));

    expect_exchange(frame, 24000, 7, 30000, 11, 90000);

    // The frame goes: END once everything is acknowledged.
    ASSERT_NO_FATAL_FAILURE(end_session(frame, relay_done));
    // END is the last datagram of the session; a proxy that drops or damages datagrams
    // may take all its copies, and then both sides end on their quiet waits instead.
    const auto& a = GetParam().args;
    bool lossy = std::find(a.begin(), a.end(), "--drop") != a.end() ||
                 std::find(a.begin(), a.end(), "--corrupt") != a.end();
    if (!lossy) {
        EXPECT_NE(host_log().find("\nEND\n"), std::string::npos) << host_log().substr(0, 400);
    }
    EXPECT_NE(host_log().find("ANSWER QEL-UDP-CLIENT EDITION 206 "), std::string::npos);
    proxy_.term();
    if (proxy_.pid > 0) {
        EXPECT_EQ(proxy_.wait(10000), 0);
        std::string stats = qel_test::read_file(dir_.path() / "proxy.stats").value_or("");
        RecordProperty("proxy", stats);
        std::cerr << GetParam().name << ": " << stats;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Impairments, UdpModeImpaired,
    ::testing::Values(ImpairCase{"clean", {}},
                      ImpairCase{"loss", {"--seed", "3", "--drop", "0.12"}},
                      ImpairCase{"duplication", {"--seed", "4", "--dup", "0.3"}},
                      ImpairCase{"reordering", {"--seed", "5", "--reorder", "0.3"}},
                      ImpairCase{"corruption", {"--seed", "6", "--corrupt", "0.08"}},
                      ImpairCase{"new_source_address", {"--seed", "7", "--rebind-every", "9"}},
                      ImpairCase{"all_at_once",
                                 {"--seed", "8", "--drop", "0.06", "--dup", "0.1", "--reorder", "0.2",
                                  "--corrupt", "0.03", "--rebind-every", "25"}}));

// A datagram with a foreign ID is answered "ERRID", a damaged one "ERRCRC"; neither
// disturbs the stream.
TEST_F(UdpMode, ForeignIdAndDamagedDatagramsAreAnswered) {
    start_host({"--bad-id-once", "--corrupt-once"});
    {
        std::ofstream(dir_.path() / "udp_trace_bup.txt");
        fs::permissions(dir_.path() / "udp_trace_bup.txt", fs::perms::owner_read | fs::perms::owner_write);
    }
    std::future<int> relay_done;
    int frame = -1;
    ASSERT_NO_FATAL_FAILURE(start_session(options(), relay_done, &frame));
    expect_exchange(frame, 5000, 1, 6000, 2, 60000);
    // The answers reach the host while the session is still open.
    auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until &&
           (host_log().find("\nERRID\n") == std::string::npos || host_log().find("\nERRCRC\n") == std::string::npos))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NO_FATAL_FAILURE(end_session(frame, relay_done));
    std::string log = host_log();
    EXPECT_NE(log.find("\nERRID\n"), std::string::npos) << log.substr(0, 600);
    // The trace (a private file that exists) shows both refusals, never decrypting the
    // damaged one.
    std::string trace = qel_test::read_file(dir_.path() / "udp_trace_bup.txt").value_or("");
    EXPECT_NE(trace.find("Start program"), std::string::npos);
    EXPECT_NE(trace.find("Rcrcerr:"), std::string::npos);
    EXPECT_NE(log.find("\nERRCRC\n"), std::string::npos) << log.substr(0, 600);
}

struct FailureCase {
    const char* name;
    std::vector<std::string> host_args;
    std::string text;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UdpModeFailure : public UdpMode, public ::testing::WithParamInterface<FailureCase> {};

// After the frame has connected, a failure reaches the frame's stream as the 64-byte
// 'b' block for window 99, and the report file gets the 'E' line again.
TEST_P(UdpModeFailure, FailureRecordReachesTheFrame) {
    start_host(GetParam().host_args);
    relay::UdpOptions o = options();
    o.timings.line_timeout_ms = 700;
    std::future<int> relay_done;
    int frame = -1;
    ASSERT_NO_FATAL_FAILURE(start_session(o, relay_done, &frame));
    std::string got;
    auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        char buf[256];
        pollfd p{frame, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(frame, buf, sizeof buf);
        if (n <= 0) break;  // the relay closed the connection
        got.append(buf, static_cast<std::size_t>(n));
    }
    const std::string& t = GetParam().text;
    std::string want(64, '\0');
    want[0] = 0x02;
    std::string head = "99b" + std::string(t.size() < 10 ? "0" : "") + std::to_string(t.size()) + t;
    std::copy(head.begin(), head.end(), want.begin() + 1);
    EXPECT_EQ(got, want);
    ASSERT_EQ(relay_done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(relay_done.get(), 1);
    auto status = qel_test::read_file(dir_.path() / "status");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, relay::report_record("E " + t));
    close(frame);
}

INSTANTIATE_TEST_SUITE_P(
    Handshake, UdpModeFailure,
    ::testing::Values(FailureCase{"no_question", {"--no-question"}, "No asner ssl"},
                      FailureCase{"reply_not_understood", {"--reply", "UDP:USE-B 4000 ID a b c d e f g h"},
                                  "No mutch protcol ssl"},
                      FailureCase{"too_few_words", {"--reply", "UDP:USE-A 4000 ID a b c d e f g"},
                                  "No mutch protcol ssl"},
                      FailureCase{"id_too_long", {"--reply", "UDP:USE-A 4000 ABCDEFGHIJKLMNOP a b c d e f g h"},
                                  "No mutch protcol ssl"},
                      FailureCase{"weak_key", {"--keys", "k1,k2,k3,k4,k5,k6,k7,k8", "--reply",
                                               std::string("UDP:USE-A 4000 ID good1 \x01\x01\x01\x01\x01\x01\x01\x01 good3 k4 good5 good6 good7 k8")},
                                  "No mutch protcol ssl"}));

// Control channel refusals before the frame connects: report lines and exit codes.
TEST_F(UdpMode, ControlChannelRefusals) {
    start_host({});
    struct Case {
        std::string ssl_host;
        std::string line_prefix;
    } cases[] = {
        {"==", common::fmt_sj("E WANでは認証省略できません")},
        {"otherhost", common::fmt_sj("S この証明書は localhost 用で otherhost には使えません")},
    };
    for (const auto& c : cases) {
        relay::UdpOptions o = options();
        o.ssl_host = c.ssl_host;
        relay::Report report(dir_.path() / "status", dir_.path(), false);
        EXPECT_EQ(relay::run_udp_mode(o, report), 1) << c.ssl_host;
        EXPECT_EQ(report.last(), c.line_prefix);
    }
}

// A host that misbehaves costs time, never bytes: it advertises a ready number far above
// its window, and it sends a data datagram beyond the relay's window (while the frame does
// not read, so the relay's window is full). The relay neither sends beyond what the host
// can take nor acknowledges what it did not store: every byte arrives, both ways.
TEST_F(UdpMode, AMisbehavingHostCostsTimeNeverBytes) {
    start_host({"--hostile-ready", "2000000000", "--beyond-window-once"});
    std::future<int> relay_done;
    int frame = -1;
    // A small receive buffer: the relay's writes to the frame stop soon once it does not read.
    ASSERT_NO_FATAL_FAILURE(start_session(options(), relay_done, &frame, 4096));
    const std::string up = pattern(400000, 41), down = pattern(1500000, 43);
    // The frame does not read: the host's bytes fill the relay's window and the host's
    // queue runs beyond it, until the host has sent its datagram beyond the window.
    fcntl(host_.in, F_SETFL, fcntl(host_.in, F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    auto until = Clock::now() + std::chrono::seconds(60);
    while (host_log().find("BEYOND-SENT ") == std::string::npos && Clock::now() < until) {
        pollfd p{host_.in, POLLOUT, 0};
        if (written < down.size() && poll(&p, 1, 20) > 0) {
            ssize_t n = write(host_.in, down.data() + written, std::min<std::size_t>(down.size() - written, 4096));
            if (n > 0) written += static_cast<std::size_t>(n);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_NE(host_log().find("BEYOND-SENT "), std::string::npos)
        << "the host's queue never ran beyond the relay's window (" << written << " bytes written)";
    std::string got_at_frame, got_at_host;
    pump(frame, up, got_at_frame, down.size(), host_.in, down.substr(written), host_.out, got_at_host, up.size(), 240000);
    EXPECT_EQ(got_at_host.size(), up.size());
    EXPECT_TRUE(got_at_host == up) << "frame -> host bytes differ";
    EXPECT_EQ(got_at_frame.size(), down.size());
    EXPECT_TRUE(got_at_frame == down) << "host -> frame bytes differ";
    EXPECT_NE(host_log().find("HOSTILE-READY 2000000000"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(end_session(frame, relay_done));
}

// A control port that takes the connection but never answers the TLS handshake: the
// relay gives up after its handshake time and names the host that did not answer.
TEST_F(UdpMode, HandshakeTimeOutNamesTheHost) {
    int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(silent, 8), 0);  // the kernel completes the connection; nobody reads
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    control_port_ = ntohs(sa.sin_port);
    relay::UdpOptions o = options();
    o.timings.handshake_timeout_ms = 1500;
    relay::Report report(dir_.path() / "status", dir_.path(), false);
    auto t0 = Clock::now();
    EXPECT_EQ(relay::run_udp_mode(o, report), 1);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
    EXPECT_EQ(report.last(), common::fmt_sj("E SSL を使うことが出来ません\n2 秒以内に応答なし: localhost:") +
                                 std::to_string(control_port_));
    close(silent);
}

// host+== on a private address: the control channel runs without trust store and
// checks (the host's certificate names another host and is not in any store), the frame's
// stream travels. The host lives at 192.168.77.1 in a network of this test's own.
TEST_F(UdpMode, PrivateAddressWithoutChecks) {
    relay_test::PrivateNetwork net({"192.168.77.1", "10.77.0.1"});
    if (!net.ok()) GTEST_SKIP() << net.why();
    start_host({"--address", "192.168.77.1"});
    relay::UdpOptions o = options();
    o.host = "192.168.77.1";
    o.ssl_host = "=";
    o.ca_file = (dir_.path() / "no-such-store.pem").string();
    std::future<int> relay_done;
    int frame = -1;
    ASSERT_NO_FATAL_FAILURE(start_session(o, relay_done, &frame));
    expect_exchange(frame, 3000, 21, 4000, 22, 60000);
    close(frame);
    ASSERT_EQ(relay_done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(relay_done.get(), 0);

    // The same form on an address that is not private (10.x is not): refused.
    relay::UdpOptions p = options();
    p.host = "10.77.0.1";
    p.ssl_host = "=";
    relay::Report report(dir_.path() / "status2", dir_.path(), false);
    EXPECT_EQ(relay::run_udp_mode(p, report), 1);
    EXPECT_EQ(report.last(), common::fmt_sj("E WANでは認証省略できません"));
}

TEST(UdpModePieces, FailureRecordAndReplyParsing) {
    std::string r = relay::udp_failure_record(std::string(60, 'x'));
    ASSERT_EQ(r.size(), 64u);
    EXPECT_EQ(r.substr(0, 6), "\x02" "99b57");
    EXPECT_EQ(r.substr(6, 57), std::string(57, 'x'));
    EXPECT_EQ(r[63], '\0');
    // Never cut inside a double-byte character.
    std::string sj = std::string(56, 'a') + "\x82\xa0";
    std::string r2 = relay::udp_failure_record(sj);
    EXPECT_EQ(r2.substr(0, 6), "\x02" "99b56");
    EXPECT_EQ(r2[62], '\0');

    relay::UdpReply rep;
    ASSERT_TRUE(relay::parse_udp_reply("UDP:USE-A 41000 AB12 key1longer k2 k3 k4 k5 k6 k7 k8\r\n", rep));
    EXPECT_EQ(rep.port, 41000);
    EXPECT_EQ(rep.id, "AB12");
    EXPECT_EQ(rep.keys[0], "key1long");
    EXPECT_EQ(rep.keys[7], "k8");
    EXPECT_FALSE(relay::parse_udp_reply("UDP:USE-A 0 AB k1 k2 k3 k4 k5 k6 k7 k8", rep));
    EXPECT_FALSE(relay::parse_udp_reply("UDP:USE-A 70000 AB k1 k2 k3 k4 k5 k6 k7 k8", rep));
    EXPECT_FALSE(relay::parse_udp_reply("UDP:USE-A 4x AB k1 k2 k3 k4 k5 k6 k7 k8", rep));
    // An ID with a control byte could never match the zero-terminated sender field.
    EXPECT_FALSE(relay::parse_udp_reply(std::string("UDP:USE-A 41000 A\0B k1 k2 k3 k4 k5 k6 k7 k8", 43), rep));
    EXPECT_FALSE(relay::parse_udp_reply("UDP:USE-A 41000 A\x01B k1 k2 k3 k4 k5 k6 k7 k8", rep));
}

}  // namespace
