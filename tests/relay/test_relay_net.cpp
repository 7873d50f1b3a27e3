// In-process tests of the relay's sockets and pump: the loopback listener's same-user rule,
// the private trace file, data already decrypted by TLS, and the ends of the relay loop.
#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <barrier>

#include "relay/net.h"
#include "common/core/strfmt.h"
#include "relay/report.h"
#include "relay/tls_client.h"
#include "relay/tls_relay.h"
#include "support/certs_suite.h"
#include "support/keepalive_check.h"
#include "support/private_net.h"
#include "support/tls_fixture.h"

namespace fs = std::filesystem;
using namespace relay_test;

namespace {

class RelayNet : public CertsSuite {};

// A TLS server in a thread on a loopback port: it accepts once and runs `body`.
class TlsServer {
public:
    // With `rcvbuf`, the host's socket has that receive buffer (and so that window) from its
    // first segment on.
    template <class F>
    TlsServer(const Certs& certs, F body, int rcvbuf = 0) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx_, certs.pem("valid").c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, certs.key("valid").c_str(), SSL_FILETYPE_PEM);
        std::string err;
        listener_ = relay::set_server(false, &port_, err);
        if (rcvbuf > 0) ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        thread_ = std::thread([this, body] {
            // A host whose peer reset the connection sees EPIPE on its writes, not the
            // signal (thread-directed, it stays with this thread).
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) body(ssl);
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(fd);
        });
    }
    ~TlsServer() {
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
    }
    int port() const { return port_; }

private:
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A relay-side TLS session to the server (checks off: the pump is under test here).
struct Client {
    relay::SslCtxPtr ctx;
    relay::SslPtr ssl;
    int fd = -1;
    explicit Client(int port) {
        std::string err;
        ctx = relay::make_client_context(nullptr, err);
        fd = connect_loopback(port);
        ssl = relay::tls_handshake(ctx.get(), fd, "relay.test", 5000);
    }
    ~Client() {
        ssl.reset();
        if (fd >= 0) ::close(fd);
    }
};

TEST_F(RelayNet, OneFullRecordFollowedBySilenceReachesTheTerminalAtOnce) {
    const std::string record = random_bytes(16384, 7);
    std::atomic<bool> done{false};
    TlsServer server(*certs_, [&](SSL* ssl) {
        SSL_write(ssl, record.data(), static_cast<int>(record.size()));  // one record
        while (!done) std::this_thread::sleep_for(10ms);                   // then silence
    });
    Client c(server.port());
    ASSERT_TRUE(c.ssl);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    relay::set_nonblocking(sv[0]);
    // A pump buffer far smaller than the record: the rest waits decrypted inside TLS.
    std::thread pump([&] { relay::relay_loop(sv[0], c.ssl.get(), 3000, 2000); });
    const std::string got = read_n(sv[1], record.size(), 3s);
    EXPECT_TRUE(got == record) << "got " << got.size() << " of 16384 bytes";
    ::close(sv[1]);  // the terminal closes: the loop ends
    pump.join();
    done = true;
    ::close(sv[0]);
}

TEST_F(RelayNet, LineReaderTakesDecryptedLinesWithoutWaiting) {
    std::atomic<bool> done{false};
    TlsServer server(*certs_, [&](SSL* ssl) {
        const std::string two = "QUESTION one\nREPLY two\n";
        SSL_write(ssl, two.data(), static_cast<int>(two.size()));
        while (!done) std::this_thread::sleep_for(10ms);
    });
    Client c(server.port());
    ASSERT_TRUE(c.ssl);
    char buf[64];
    int n = relay::tls_read_wait(c.ssl.get(), buf, 13, 5000);
    ASSERT_EQ(n, 13);
    EXPECT_EQ(std::string(buf, 13), "QUESTION one\n");
    auto t0 = std::chrono::steady_clock::now();
    n = relay::tls_read_wait(c.ssl.get(), buf, sizeof buf, 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    ASSERT_EQ(n, 10);
    EXPECT_EQ(std::string(buf, 10), "REPLY two\n");
    n = relay::tls_read_wait(c.ssl.get(), buf, sizeof buf, 200);
    EXPECT_EQ(n, -2);  // nothing more: a time-out, not an end
    done = true;
}

TEST_F(RelayNet, HostCloseDeliversWhatIsBufferedThenEnds) {
    const std::string data = random_bytes(200000, 9);
    TlsServer server(*certs_, [&](SSL* ssl) {
        std::size_t off = 0;
        while (off < data.size()) {
            int w = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
            if (w <= 0) break;
            off += static_cast<std::size_t>(w);
        }
    });
    Client c(server.port());
    ASSERT_TRUE(c.ssl);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    relay::set_nonblocking(sv[0]);
    relay::RelayStats stats;
    std::thread pump([&] { stats = relay::relay_loop(sv[0], c.ssl.get(), 4096, 5000); });
    const std::string got = read_n(sv[1], data.size(), 10s);
    pump.join();
    EXPECT_TRUE(got == data) << got.size();
    EXPECT_EQ(stats.to_terminal, data.size());
    ::close(sv[0]);
    ::close(sv[1]);
}

// The end of a session that the frame's close ends while bytes wait for the host. The host's
// end must reach it whatever it does: one that stopped reading gets the relay's drain bound,
// then a reset (its closed window never takes the close_notify and the FIN queued behind
// the bytes, so they would never reach it while this machine answers its window probes);
// one that reads slowly gets every byte within the drain bound and then the orderly end.
// The relay's queue has the program's size (64 KB); the host's socket an 8 KB receive buffer.
struct HostEndCase {
    const char* name;
    // The relay's socket to the host: 16 KB, so with the host's window less than the relay's
    // queue, or 1 MB, room for everything the frame sends.
    int relay_sndbuf;
    // The frame writes until nothing more is taken for a second (every buffer on the way is
    // full, the relay's queue included, and stays so: what the host's window and the relay's
    // socket can still take is less than that queue); otherwise a fixed 128 KB that the
    // relay's socket takes whole while the host's window does not.
    bool fill_everything;
    bool host_reads;  // after the frame's close, 2 KB every 100 ms
    int drain_ms;
};

class RelayHostEnd : public RelayNet, public ::testing::WithParamInterface<HostEndCase> {};

TEST_P(RelayHostEnd, TheHostLearnsTheEndOfTheSession) {
    using Clock = std::chrono::steady_clock;
    const HostEndCase& tc = GetParam();
    std::atomic<int> host_fd{-1};
    std::atomic<bool> frame_closed{false}, done{false}, host_done{false};
    // What the reading host got, how its TLS read ended and what its socket said after.
    std::string got;
    int read_end = 0;
    ssize_t raw_after = -2;
    int raw_errno = 0;
    TlsServer server(
        *certs_,
        [&](SSL* ssl) {
            host_fd = SSL_get_fd(ssl);
            while (!frame_closed && !done) std::this_thread::sleep_for(10ms);  // reads nothing
            if (tc.host_reads && frame_closed) {
                char buf[2048];
                int n;
                while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) {
                    got.append(buf, static_cast<std::size_t>(n));
                    std::this_thread::sleep_for(100ms);
                }
                read_end = SSL_get_error(ssl, n);
                ERR_clear_error();
                char c;
                raw_after = ::recv(SSL_get_fd(ssl), &c, 1, 0);
                raw_errno = errno;
                host_done = true;
            }
            while (!done) std::this_thread::sleep_for(10ms);
        },
        8192);
    // The host's thread ends with the case, however the case ends.
    struct SetAtEnd {
        std::atomic<bool>& flag;
        ~SetAtEnd() { flag = true; }
    } end_host{done};
    Client c(server.port());
    ASSERT_TRUE(c.ssl);
    // Fixed buffers on the way, whatever this machine's own sizes and their growth: every one
    // of them full is a state nothing leaves while the host reads nothing.
    ASSERT_EQ(::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &tc.relay_sndbuf, sizeof tc.relay_sndbuf), 0);
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return host_fd >= 0; }));
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    relay::set_nonblocking(sv[0]);
    relay::set_nonblocking(sv[1]);
    relay::RelayStats stats;
    std::atomic<bool> ended{false};
    Clock::time_point returned_at;
    const int relay_host_fd = c.fd;
    std::thread pump([&] {
        stats = relay::relay_loop(sv[0], c.ssl.get(), 65536, tc.drain_ms);
        returned_at = Clock::now();
        // The relay program's own end of the host's connection after the loop.
        c.ssl.reset();
        ::close(std::exchange(c.fd, -1));
        ended = true;
    });
    std::string sent;
    if (tc.fill_everything) {
        auto last_taken = Clock::now();
        for (unsigned seed = 1; Clock::now() - last_taken < 1s;) {
            const std::string block = random_bytes(65536, seed);
            const ssize_t n = ::send(sv[1], block.data(), block.size(), MSG_NOSIGNAL);
            if (n > 0) {
                sent.append(block, 0, static_cast<std::size_t>(n));
                last_taken = Clock::now();
                ++seed;
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
    } else {
        const std::string all = random_bytes(128 << 10, 5);
        EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
            const ssize_t n = ::send(sv[1], all.data() + sent.size(), all.size() - sent.size(), MSG_NOSIGNAL);
            if (n > 0) sent.append(all, sent.size(), static_cast<std::size_t>(n));
            return sent.size() == all.size();
        })) << "the relay took " << sent.size() << " of " << all.size() << " bytes";
    }
    ::close(sv[1]);
    const auto closed = Clock::now();
    frame_closed = true;
    // The loop looks at the frame's side at least every poll period (5 s); then the drain
    // bound, and the end of the host's connection.
    const auto relay_bound = std::chrono::milliseconds(tc.drain_ms) + 5s + 10s;
    while (!ended && Clock::now() - closed < relay_bound) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ended) << "the relay still waits on its host " << relay_bound.count() << " ms after the frame closed";
    if (!ended) ::shutdown(relay_host_fd, SHUT_RDWR);  // the test's own end of a loop that did not end
    pump.join();
    // What the relay took from the frame: the rest still waits in the frame's connection,
    // which the relay stopped reading once it saw the close with its queue full.
    int unread = 0;
    ASSERT_EQ(::ioctl(sv[0], FIONREAD, &unread), 0);
    ::close(sv[0]);
    ASSERT_LE(static_cast<std::size_t>(unread), sent.size());
    const std::size_t taken = sent.size() - static_cast<std::size_t>(unread);

    if (tc.host_reads) {
        // Every byte the relay took, its queue included, then close_notify, then the
        // connection's FIN: no reset.
        ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return host_done.load(); }));
        EXPECT_EQ(stats.to_host, taken);
        EXPECT_TRUE(got.size() == taken && sent.compare(0, taken, got) == 0)
            << "the host got " << got.size() << " of the " << taken << " bytes the relay took";
        EXPECT_EQ(read_end, SSL_ERROR_ZERO_RETURN) << "the host's session did not end with close_notify";
        EXPECT_EQ(raw_after, 0) << "no orderly end of the connection after close_notify (errno " << raw_errno << ")";
    } else {
        // The host that reads nothing kept the drain bound after the frame's close (the
        // relay counts it in whole milliseconds).
        EXPECT_GE(returned_at - closed, std::chrono::milliseconds(tc.drain_ms - 5));
        // What held the end back: the relay's own queue, or the kernel's queue alone.
        if (tc.fill_everything)
            EXPECT_LT(stats.to_host, taken) << "the relay's queue was not full";
        else
            EXPECT_EQ(stats.to_host, sent.size()) << "the relay's queue was not emptied into its socket";
        // The end reaches the host's socket, which reads nothing, at once: a reset, since its
        // window is closed. (Queued behind the bytes, it never came.)
        pollfd p{host_fd, POLLRDHUP, 0};
        const int ready = ::poll(&p, 1, 10000);
        int so_error = 0;
        socklen_t len = sizeof so_error;
        ::getsockopt(host_fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        EXPECT_TRUE(ready == 1 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0)
            << "the relay's end never reached the host that reads nothing";
        EXPECT_EQ(so_error, ECONNRESET) << "the host's connection did not end with a reset";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayHostEnd,
    ::testing::Values(HostEndCase{"EveryBufferFullHostReadsNothing", 16 << 10, true, false, 2000},
                      HostEndCase{"TheRelaysSocketHoldsTheRestHostReadsNothing", 1 << 20, false, false, 2000},
                      HostEndCase{"EveryBufferFullHostReadsSlowly", 16 << 10, true, true, 20000}),
    [](const ::testing::TestParamInfo<HostEndCase>& info) { return std::string(info.param.name); });

TEST(RelayListener, PeerOfThisUserIsServed) {
    std::string err;
    int port = 0;
    int listener = relay::set_server(false, &port, err);
    ASSERT_GE(listener, 0);
    EXPECT_LE(port, 30000);
    int mine = connect_loopback(port);
    ASSERT_GE(mine, 0);
    int fd = relay::accept_wait(listener, 3000, false);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(relay::loopback_peer_uid(fd), std::optional<uid_t>(::geteuid()));
    ::close(fd);
    ::close(mine);
    // Nobody connects: the wait ends at its time.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(relay::accept_wait(listener, 300, false), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
    ::close(listener);
}

// A second user of the machine connects first: closed without a byte, and the wait goes on
// for the own user's connection. The second user is "nobody" (65534), taken on by a forked
// child; only root may do that, so without root there is no second user to test with.
TEST(RelayListener, PeerOfAnotherUserIsClosedAndTheWaitGoesOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as a second user (nobody)";
    std::string err;
    int port = 0;
    int listener = relay::set_server(false, &port, err);
    ASSERT_GE(listener, 0);
    int connected[2];
    ASSERT_EQ(::pipe(connected), 0);
    pid_t child = ::fork();
    if (child == 0) {
        const gid_t nogroup = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0) _exit(3);
        if (::getuid() != 65534 || ::setuid(0) == 0) _exit(6);  // really the other user now
        int fd = connect_loopback(port);
        if (fd < 0) _exit(4);
        if (::write(connected[1], "c", 1) != 1) _exit(7);
        _exit(sees_close(fd, 10s) ? 0 : 5);
    }
    ASSERT_GT(child, 0);
    ::close(connected[1]);
    char c = 0;
    EXPECT_EQ(::read(connected[0], &c, 1), 1) << "the second user could not connect";
    ::close(connected[0]);
    int fd = relay::accept_wait(listener, 1500, false);
    EXPECT_EQ(fd, -1) << "a peer of another user was served";
    int st = 0;
    ::waitpid(child, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << "the second user's connection was not closed (child status " << st << ")";
    // The own user's connection after it is served.
    int mine = connect_loopback(port);
    ASSERT_GE(mine, 0);
    fd = relay::accept_wait(listener, 3000, false);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    ::close(mine);
    ::close(listener);
}

// Relays that start at the same moment (several frames, or a frame restarted while the
// old relay still starts) try the same ports at once. With SO_REUSEADDR two of them can
// bind one port that nobody listens on yet, and only one listen() succeeds: the other must
// go on to the next port, not give up with "bind error".
TEST(RelayListener, ListenersStartedTogetherEachGetAPortOfTheirOwn) {
    constexpr int kThreads = 8, kRounds = 150;
    std::barrier sync(kThreads);
    std::atomic<int> failed{0};
    std::vector<int> ports(kThreads * kRounds, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                sync.arrive_and_wait();
                std::string err;
                int port = 0;
                int fd = relay::set_server(false, &port, err);
                if (fd < 0) ++failed;
                ports[r * kThreads + t] = port;
                sync.arrive_and_wait();  // all listen at once before any closes
                if (fd >= 0) ::close(fd);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failed.load(), 0) << "listeners that gave up";
    for (int r = 0; r < kRounds; ++r) {
        std::vector<int> round(ports.begin() + r * kThreads, ports.begin() + (r + 1) * kThreads);
        std::sort(round.begin(), round.end());
        EXPECT_EQ(std::adjacent_find(round.begin(), round.end()), round.end())
            << "two listeners on one port in round " << r;
    }
}

// A relay report in a temporary folder and a listener of the relay's own on 127.0.0.1,
// for the connect tests (the listener is closed at the end).
struct ConnectBench {
    qel_test::TempDir dir;
    relay::Report report{dir.path() / "status", dir.path(), false};
    std::string errmb;
    int port = 0;
    int listener = relay::set_server(false, &port, errmb);
    ~ConnectBench() {
        if (listener >= 0) ::close(listener);
    }
};

// The connection to the host notices a host that vanished without closing within about a
// minute: keepalive with short probes on the connected socket, and no user time-out (the
// relay loop looks at what the host takes of the bytes waiting for it).
TEST(RelayConnect, HostSocketHasKeepaliveAndNoUserTimeout) {
    ConnectBench b;
    ASSERT_GE(b.listener, 0);
    int fd = relay::net_link("127.0.0.1", b.port, 1, 5000, b.report, b.errmb);
    ASSERT_GE(fd, 0) << b.errmb;
    qel_test::expect_link_keepalive(fd);
    ::close(fd);
}

TEST(RelayConnect, ConnectTimesOutInsteadOfHanging) {
    // A listener whose backlog is full never completes a further connect: the time-out
    // must end the attempt.
    ConnectBench b;
    ASSERT_GE(b.listener, 0);
    const int port = b.port;
    std::vector<int> fill;
    for (int i = 0; i < 64; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fill.push_back(fd);
    }
    auto t0 = std::chrono::steady_clock::now();
    int r = relay::net_link("127.0.0.1", port, 1, 500, b.report, b.errmb);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, 5s);
    if (r < 0) {
        EXPECT_EQ(r, relay::kNetLinkRetry);
    } else {
        ::close(r);  // the kernel completed it after all; the time limit still held
    }
    for (int fd : fill) ::close(fd);
    ::close(std::exchange(b.listener, -1));

    const RefusedPort nobody;  // refused at once, never another test's listener
    ASSERT_NE(nobody.port(), 0);
    EXPECT_EQ(relay::net_link("127.0.0.1", nobody.port(), 1, 2000, b.report, b.errmb),
              relay::kNetLinkRetry);
    EXPECT_EQ(relay::net_link("no-such-host.invalid", 9200, 1, 2000, b.report, b.errmb),
              relay::kNetLinkFailed);
}

TEST(RelayTrace, OnlyAnExistingPrivateFileOfThisUser) {
    qel_test::TempDir dir;
    const fs::path p = dir.path() / "udp_trace_bup.txt";
    EXPECT_EQ(relay::open_private_trace(p.string()), -1);
    EXPECT_FALSE(fs::exists(p));  // never created

    std::ofstream(p) << "";
    ::chmod(p.c_str(), 0644);
    EXPECT_EQ(relay::open_private_trace(p.string()), -1);
    ::chmod(p.c_str(), 0640);
    EXPECT_EQ(relay::open_private_trace(p.string()), -1);
    ::chmod(p.c_str(), 0600);
    int fd = relay::open_private_trace(p.string());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);

    const fs::path link = dir.path() / "link.txt";
    fs::create_symlink(p, link);
    EXPECT_EQ(relay::open_private_trace(link.string()), -1);

    if (::geteuid() == 0) {
        ::chown(p.c_str(), 65534, 65534);
        EXPECT_EQ(relay::open_private_trace(p.string()), -1);
    }
}

TEST(RelayAddress, PrivateAddressRule) {
    struct Case {
        const char* ip;
        bool priv;
    };
    const Case cases[] = {{"172.16.0.1", true},  {"172.31.255.1", true}, {"172.15.0.1", false},
                          {"172.32.0.1", false}, {"192.168.3.4", true},  {"192.169.0.1", false},
                          {"10.1.2.3", false},   {"127.0.0.1", false}};
    for (const auto& c : cases) {
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, c.ip, &a), 1);
        EXPECT_EQ(relay::is_private_address(a), c.priv) << c.ip;
    }
}

// host== on a private address retries every 100 ms, but only until the retry window
// (180 s from the start of the process; 2 s here) has passed: then the connect error.
TEST(RelayConnect, PrivateAddressRetriesEndWithTheWindow) {
    relay_test::PrivateNetwork net({"192.168.77.1"});
    if (!net.ok()) GTEST_SKIP() << net.why();
    qel_test::TempDir dir;
    relay::TlsRun run;
    run.folder = dir.path().string();
    run.target = relay::parse_target("ssl://192.168.77.1==:9302", run.settings);
    run.timings.eql_retry_window_s = 2;
    run.start_time = std::time(nullptr);
    relay::Report report(dir.path() / "status", dir.path(), false);
    auto t0 = std::chrono::steady_clock::now();
    relay::ex(run, report);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 900ms);  // the window counts whole seconds
    EXPECT_LT(took, 10s);
    EXPECT_EQ(run.opt_eql, 1);
    EXPECT_EQ(report.last(), common::fmt_sj("E  192.168.77.1:9302 への接続は出来ません"));
}

// A host that takes the TCP connection but never answers the TLS handshake: the relay
// gives up after its handshake time and says which host did not answer in time, below
// the usual first line; the whole text fits the report record the frame shows.
TEST(RelayConnect, HandshakeTimeOutNamesTheHost) {
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(silent, 8), 0);  // the kernel completes the connection; nobody reads
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    const int port = ntohs(sa.sin_port);
    qel_test::TempDir dir;
    relay::TlsRun run;
    run.folder = dir.path().string();
    run.target = relay::parse_target("ssl://127.0.0.1=relay.test:" + std::to_string(port), run.settings);
    run.opt_nv = 1;  // no trust file here: the handshake is under test
    run.timings.handshake_timeout_ms = 1500;
    run.start_time = std::time(nullptr);
    relay::Report report(dir.path() / "status", dir.path(), false);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(relay::exx(run, report), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    const std::string want = common::fmt_sj(" SSL を使うことが出来ません\n2 秒以内に応答なし: 127.0.0.1:") +
                             std::to_string(port);
    EXPECT_EQ(run.errmb, want);
    EXPECT_LE(("E " + want).size(), relay::kReportTextMax) << "cut in the frame's box";
    ::close(silent);
}

}  // namespace
