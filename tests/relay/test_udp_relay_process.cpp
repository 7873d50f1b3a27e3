// proxy_kvterm in its UDP mode as a process, as the frame runs it, against qel_udphost (the
// host's side), with a datagram proxy of this test's own between them, in a network of the
// test's own (the host's control port is the fixed 9206). This test is the frame on the
// relay's listener. The proxy loses, holds back or lets through only small datagrams on
// command, and sends a stranger's junk to the relay's datagram port.
//
// What a session's end must be: "END" (and the relay's exit code 0) only when every byte
// the frame sent reached the host; a relay that gives up, or is stopped, tells the host
// with "ABORT" instead and ends with another exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "relay/udp_transport.h"
#include "support/private_net.h"
#include "support/tls_fixture.h"

namespace fs = std::filesystem;
using namespace relay_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kRelay = QEL_BIN_DIR "/proxy_kvterm";
const char* const kHost = QEL_BIN_DIR "/qel_udphost";
constexpr std::size_t kCommandDatagram = 98;  // a datagram that carries only a command word

// Between the relay and the host: the relay sends to port(), the proxy forwards from its
// own socket to the host's datagram port, and the host's datagrams go back to the relay
// from port(). One thread; every decision is the test's.
class DatagramProxy {
public:
    enum class Mode {
        pass,        // everything goes (less the loss)
        small_only,  // from the relay only command datagrams go: no data reaches the host
        outage,      // nothing goes either way
    };

    explicit DatagramProxy(int host_port) {
        front_ = bound_socket();
        junk_ = bound_socket();
        back_ = bound_socket();
        sockaddr_in host = loopback(host_port);
        ok_ = front_ >= 0 && junk_ >= 0 && back_ >= 0 &&
              ::connect(back_, reinterpret_cast<sockaddr*>(&host), sizeof host) == 0;
        if (ok_) thread_ = std::thread([this] { run(); });
    }
    ~DatagramProxy() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : {front_, junk_, back_})
            if (fd >= 0) ::close(fd);
    }
    DatagramProxy(const DatagramProxy&) = delete;
    DatagramProxy& operator=(const DatagramProxy&) = delete;

    bool ok() const { return ok_; }
    int port() const { return port_of(front_); }

    std::atomic<Mode> mode{Mode::pass};
    std::atomic<double> loss{0};          // share of datagrams lost, each way
    std::atomic<int> junk_per_second{0};  // a stranger's datagrams to the relay's port
    std::atomic<long> junk_sent{0}, data_held_back{0};

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    static int bound_socket() {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static int port_of(int fd) {
        sockaddr_in a{};
        socklen_t l = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
        return ntohs(a.sin_port);
    }

    void run() {
        std::mt19937 rng(20261217);
        std::uniform_real_distribution<double> chance(0, 1);
        sockaddr_in relay{};
        bool relay_known = false;
        auto next_junk = Clock::now();
        unsigned char buf[2048];
        while (!stop_) {
            pollfd p[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
            ::poll(p, 2, 5);
            const Mode m = mode.load();
            if (p[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = ::recvfrom(front_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n > 0) {
                    relay = from;
                    relay_known = true;
                    bool go = m == Mode::pass || (m == Mode::small_only && static_cast<std::size_t>(n) <= kCommandDatagram);
                    if (m == Mode::small_only && !go) ++data_held_back;
                    if (go && chance(rng) >= loss.load()) ::send(back_, buf, static_cast<std::size_t>(n), 0);
                }
            }
            if (p[1].revents & POLLIN) {
                ssize_t n = ::recv(back_, buf, sizeof buf, 0);
                if (n > 0 && relay_known && m != Mode::outage && chance(rng) >= loss.load())
                    ::sendto(front_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&relay), sizeof relay);
            }
            const int rate = junk_per_second.load();
            if (rate <= 0 || !relay_known) {
                next_junk = Clock::now();
            } else if (Clock::now() >= next_junk) {
                // Junk of a command datagram's size or of a full data datagram's, from a
                // port that is not the host's.
                std::size_t len = (junk_sent % 2 == 0) ? kCommandDatagram : 1122;
                for (std::size_t i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(rng());
                ::sendto(junk_, buf, len, 0, reinterpret_cast<sockaddr*>(&relay), sizeof relay);
                ++junk_sent;
                next_junk += std::chrono::microseconds(1000000 / rate);
            }
        }
    }

    int front_ = -1, junk_ = -1, back_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class UdpRelayProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new qel_test::TempDir();
        EXPECT_EQ(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", (certs_->path() / "key.pem").string(), "-out",
                       (certs_->path() / "cert.pem").string(), "-days", "2", "-subj", "/CN=localhost", "-addext",
                       "subjectAltName=DNS:localhost"},
                      certs_->path() / "openssl.log"),
                  0);
    }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }

    void SetUp() override {
        net_ = std::make_unique<PrivateNetwork>(std::vector<std::string>{});
        if (!net_->ok()) GTEST_SKIP() << net_->why();
        // The relay reads its trust store from its working folder: the host's certificate.
        fs::copy_file(certs_->path() / "cert.pem", dir_.path() / "cert_velmorac.pem");
    }
    void TearDown() override {
        if (frame_ >= 0) ::close(frame_);
        relay_.reset();
        host_.reset();
        proxy_.reset();
        net_.reset();
    }

    fs::path at(const char* name) const { return dir_.path() / name; }
    std::string host_log() const { return qel_test::read_file(at("host.log")).value_or(""); }
    std::string host_out() const { return qel_test::read_file(at("host_out.bin")).value_or(""); }
    bool host_heard(const std::string& command) const {
        const std::string log = "\n" + host_log();
        return log.find("\n" + command + "\n") != std::string::npos;
    }
    std::string explain() const {
        std::string log = host_log();
        if (log.size() > 600) log = "..." + log.substr(log.size() - 600);
        return "host log: " + log + "\nhost stderr: " + qel_test::read_file(at("host_out.bin.err")).value_or("") +
               "\nrelay stderr: " + qel_test::read_file(at("relay_out.txt.err")).value_or("");
    }

    // The host, the proxy in front of its datagram port, the relay, and this test
    // connected as the frame. Call it under ASSERT_NO_FATAL_FAILURE.
    void open_session() {
        host_ = std::make_unique<Child>(
            std::vector<std::string>{kHost, "--cert", (certs_->path() / "cert.pem").string(), "--key",
                                     (certs_->path() / "key.pem").string(), "--control-port", "9206", "--ready-file",
                                     at("host.ready").string(), "--log", at("host.log").string(),
                                     "--advertise-port-file", at("proxy.port").string()},
            at("host_out.bin"), true);
        std::string ready;
        for (auto end = Clock::now() + 30s; Clock::now() < end && ready.empty();) {
            auto t = qel_test::read_file(at("host.ready"));
            if (t && t->find("udp=") != std::string::npos && t->back() == '\n') ready = *t;
            else std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(ready.empty()) << explain();
        proxy_ = std::make_unique<DatagramProxy>(std::atoi(ready.c_str() + ready.find("udp=") + 4));
        ASSERT_TRUE(proxy_->ok());
        std::ofstream(at("proxy.port")) << proxy_->port() << "\n";
        relay_ = std::make_unique<Child>(std::vector<std::string>{kRelay, "ssl:localhost+", "-r",
                                                                  at("report.tmp").string(), "-d", dir_.path().string()},
                                         at("relay_out.txt"), false);
        const std::string rec = wait_final_report(at("report.tmp"), *relay_, 60s);
        ASSERT_EQ(rec.substr(0, 2), "A:") << rec << "\n" << explain();
        frame_ = connect_loopback(std::atoi(rec.c_str() + 2));
        ASSERT_GE(frame_, 0);
        // The session carries bytes both ways before anything else happens.
        ASSERT_TRUE(send_all(frame_, "hello host\n"));
        ASSERT_TRUE(host_->write_stdin("hello frame\n"));
        EXPECT_EQ(read_n(frame_, 12, 60s), "hello frame\n") << explain();
        ASSERT_TRUE(wait_host_out(11, 60s)) << explain();
    }

    bool wait_host_out(std::size_t n, std::chrono::milliseconds limit) const {
        for (auto end = Clock::now() + limit; Clock::now() < end;) {
            if (host_out().size() >= n) return true;
            std::this_thread::sleep_for(20ms);
        }
        return host_out().size() >= n;
    }
    bool wait_host_heard(const std::string& command, std::chrono::milliseconds limit) const {
        for (auto end = Clock::now() + limit; Clock::now() < end;) {
            if (host_heard(command)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return host_heard(command);
    }

    // Writes as much of `bytes` as the frame's connection takes without waiting; how much.
    std::size_t write_without_waiting(const std::string& bytes) const {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t w = ::send(frame_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w <= 0) break;
            off += static_cast<std::size_t>(w);
        }
        return off;
    }

    static qel_test::TempDir* certs_;
    qel_test::TempDir dir_;
    std::unique_ptr<PrivateNetwork> net_;
    std::unique_ptr<Child> host_, relay_;
    std::unique_ptr<DatagramProxy> proxy_;
    int frame_ = -1;
};

qel_test::TempDir* UdpRelayProcess::certs_ = nullptr;

// The frame's close behind an outage, in the ways the link can fail around it.
struct CloseCase {
    const char* name;
    std::size_t bytes;        // what the frame sends before it closes (0: all it can)
    bool full_outage;         // nothing goes either way (else: only command datagrams)
    double outage_lifts_s;    // the outage ends this long after the close (0: never)
    int bound_s;              // the relay has ended this long after the close
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class UdpRelayClose : public UdpRelayProcess, public ::testing::WithParamInterface<CloseCase> {};

// Either every byte reached the host and the session ended normally, or the host was never
// told of a normal end: no "END", the host's "ABORT", and the relay's exit code says it
// failed. It never lasts past the relay's linger: its close is seen at once, also while
// bytes it sent wait unread.
TEST_P(UdpRelayClose, EndIsSentOnlyWhenEveryByteArrived) {
    ASSERT_NO_FATAL_FAILURE(open_session());
    const CloseCase& c = GetParam();
    const std::string sent_before = "hello host\n";
    std::string bytes = random_bytes(c.bytes ? c.bytes : 4u << 20, 82);
    std::size_t sent = 0;
    if (c.full_outage) {
        // From just before the frame's last write.
        ASSERT_TRUE(send_all(frame_, bytes.substr(0, bytes.size() - 1024)));
        proxy_->mode = DatagramProxy::Mode::outage;
        ASSERT_TRUE(send_all(frame_, bytes.substr(bytes.size() - 1024)));
        sent = bytes.size();
    } else {
        proxy_->mode = DatagramProxy::Mode::small_only;
        sent = c.bytes ? (send_all(frame_, bytes) ? bytes.size() : 0) : write_without_waiting(bytes);
        ASSERT_GT(sent, 0u);
        if (c.bytes) {
            // Every byte lies at the relay (read, or in its socket's buffer) before the close,
            // so the close reaches it behind them.
            int unsent = -1;
            for (auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(10ms))
                if (::ioctl(frame_, SIOCOUTQ, &unsent) == 0 && unsent == 0) break;
            ASSERT_EQ(unsent, 0) << "the relay's side did not take the bytes";
        }
    }
    bytes.resize(sent);
    ::shutdown(frame_, SHUT_RDWR);
    ::close(frame_);
    frame_ = -1;
    const auto closed = Clock::now();
    if (c.outage_lifts_s > 0) {
        std::this_thread::sleep_until(closed + std::chrono::milliseconds(static_cast<int>(c.outage_lifts_s * 1000)));
        proxy_->mode = DatagramProxy::Mode::pass;
    }
    auto code = relay_->wait_exit(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(c.bound_s) - (Clock::now() - closed)));
    ASSERT_TRUE(code.has_value()) << "the relay still runs " << c.bound_s << " s after the frame closed\n" << explain();
    const bool host_has_all = wait_host_out(sent_before.size() + bytes.size(), 5s) &&
                              host_out() == sent_before + bytes;
    if (host_has_all && *code == 0) {
        EXPECT_TRUE(wait_host_heard("END", 10s)) << explain();
        EXPECT_EQ(host_->wait_exit(20s), std::optional<int>(0)) << explain();
    } else {
        EXPECT_NE(*code, 0) << "the relay ended as if the session were complete";
        EXPECT_FALSE(host_heard("END")) << "END with " << host_out().size() - sent_before.size() << " of "
                                        << bytes.size() << " bytes at the host\n" << explain();
        if (!c.full_outage) {
            // The host hears the relay give up ("ABORT" is a command datagram).
            EXPECT_TRUE(wait_host_heard(relay::kAbortCommand, 10s)) << explain();
            EXPECT_EQ(host_->wait_exit(20s), std::optional<int>(3)) << "the host took the session for complete";
        } else {
            // The outage took the "ABORT" too: the host has not ended as if complete.
            EXPECT_NE(host_->wait_exit(0ms), std::optional<int>(0)) << explain();
        }
    }
    if (!c.full_outage) {
        EXPECT_GT(proxy_->data_held_back.load(), 0);
    }
    RecordProperty("host_bytes", static_cast<int>(host_out().size()));
}

// The relay's linger after the close is 30 s; the bounds leave a busy machine its margin
// and lie below the silent-host bound (150 s). A host that answers but takes none of the
// data (the frame's close then waits behind bytes the relay cannot read) is given up after
// 240 s.
INSTANTIATE_TEST_SUITE_P(
    Outages, UdpRelayClose,
    ::testing::Values(CloseCase{"only_commands_pass", 20480, false, 0, 90},
                      CloseCase{"closed_behind_unread_bytes", 60000, false, 0, 90},
                      CloseCase{"outage_lifts_after_the_linger", 20480, true, 30.8, 90},
                      CloseCase{"outage_lifts_within_the_linger", 20480, true, 5, 90},
                      CloseCase{"host_takes_nothing", 0, false, 0, static_cast<int>(relay::kPeerTakesNothingS) + 60}));

// A stranger's junk at 10 a second to the relay's datagram port, during a 2 MB transfer
// under 1 % loss each way: every byte arrives intact within the bound, and the host is
// never answered for the junk.
TEST_F(UdpRelayProcess, AStrangersJunkNeitherStallsTheTransferNorIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(open_session());
    proxy_->loss = 0.01;
    proxy_->junk_per_second = 10;
    const std::string up = random_bytes(2u << 20, 7), down = random_bytes(256u << 10, 8);
    const std::string before = "hello host\n";
    std::thread writer([&] { send_all(frame_, up); });
    ASSERT_TRUE(host_->write_stdin(down));
    const auto t0 = Clock::now();
    // Without junk this takes seconds; 5 minutes is the bound for a busy machine.
    const std::string got_down = read_n(frame_, down.size(), 300s);
    const bool up_done = wait_host_out(before.size() + up.size(),
                                         std::chrono::duration_cast<std::chrono::milliseconds>(300s - (Clock::now() - t0)));
    writer.join();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_TRUE(got_down == down) << got_down.size() << " of " << down.size() << " bytes reached the frame";
    EXPECT_TRUE(up_done && host_out() == before + up)
        << host_out().size() - before.size() << " of " << up.size() << " bytes reached the host\n" << explain();
    EXPECT_GE(proxy_->junk_sent.load(), 10) << "the junk never went";
    RecordProperty("seconds", std::to_string(took));
    RecordProperty("junk", static_cast<int>(proxy_->junk_sent.load()));
    proxy_->junk_per_second = 0;
    proxy_->loss = 0;
    // Nothing the stranger sent was answered: no "ERRCRC" or "ERRID" reached the host.
    EXPECT_FALSE(host_heard("ERRCRC")) << explain();
    EXPECT_FALSE(host_heard("ERRID")) << explain();
    ::close(frame_);
    frame_ = -1;
    EXPECT_EQ(relay_->wait_exit(60s), std::optional<int>(0)) << explain();
    EXPECT_TRUE(wait_host_heard("END", 10s)) << explain();
}

// A host that stops answering is given up within the stated bound (150 s without one valid
// datagram, as the TLS mode gives up a silent host): the frame gets the failure record and
// then the close, the host "ABORT", and the relay's exit code says it failed.
class UdpRelaySilentHost : public UdpRelayProcess, public ::testing::WithParamInterface<bool> {};

TEST_P(UdpRelaySilentHost, IsGivenUpWithinTheBound) {
    ASSERT_NO_FATAL_FAILURE(open_session());
    proxy_->mode = DatagramProxy::Mode::outage;
    const auto silent_from = Clock::now();
    if (GetParam()) write_without_waiting(random_bytes(1u << 20, 9));  // bytes wait for the host
    std::string got;
    char buf[4096];
    for (auto end = silent_from + std::chrono::seconds(static_cast<int>(relay::kPeerSilentS) + 60); Clock::now() < end;) {
        pollfd p{frame_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        ssize_t n = ::recv(frame_, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    const double after = std::chrono::duration<double>(Clock::now() - silent_from).count();
    const std::string text = "UDP timeout";
    std::string want(64, '\0');
    want[0] = 0x02;
    const std::string head = "99b" + std::to_string(text.size()) + text;
    std::copy(head.begin(), head.end(), want.begin() + 1);
    EXPECT_EQ(got, want) << "after " << after << " s\n" << explain();
    // The last valid datagram came at most one keep-alive wait (30 s) before the outage.
    EXPECT_GE(after, relay::kPeerSilentS - 31);
    auto code = relay_->wait_exit(30s);
    ASSERT_TRUE(code.has_value()) << explain();
    EXPECT_NE(*code, 0);
    proxy_->mode = DatagramProxy::Mode::pass;
    EXPECT_FALSE(host_heard("END")) << explain();
}

INSTANTIATE_TEST_SUITE_P(Frame, UdpRelaySilentHost, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "bytes_waiting" : "idle");
                         });

// An ending signal ends the relay at once and tells the host: "END" when every byte the
// frame sent is through, "ABORT" when some are not. Never "END" with bytes missing.
struct SignalCase {
    const char* name;
    int signo;
    bool bytes_missing;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class UdpRelaySignal : public UdpRelayProcess, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(UdpRelaySignal, TellsTheHost) {
    ASSERT_NO_FATAL_FAILURE(open_session());
    const SignalCase& c = GetParam();
    const std::string before = "hello host\n", more = random_bytes(40000, 12);
    if (c.bytes_missing) {
        proxy_->mode = DatagramProxy::Mode::small_only;
        ASSERT_TRUE(send_all(frame_, more));
        for (auto end = Clock::now() + 30s; Clock::now() < end && proxy_->data_held_back == 0;)
            std::this_thread::sleep_for(10ms);
        ASSERT_GT(proxy_->data_held_back.load(), 0);
    } else {
        // Every byte reached the host, and the host's answer after them reached the frame:
        // the acknowledgements, sent before it, reached the relay too.
        ASSERT_TRUE(send_all(frame_, more));
        ASSERT_TRUE(wait_host_out(before.size() + more.size(), 60s)) << explain();
        ASSERT_TRUE(host_->write_stdin("after\n"));
        ASSERT_EQ(read_n(frame_, 6, 60s), "after\n");
    }
    const auto t0 = Clock::now();
    ASSERT_EQ(::kill(relay_->pid(), c.signo), 0);
    auto code = relay_->wait_exit(10s);
    ASSERT_TRUE(code.has_value()) << "the relay did not end at once";
    EXPECT_NE(*code, 0);
    const char* told = c.bytes_missing ? relay::kAbortCommand : "END";
    EXPECT_TRUE(wait_host_heard(told, 10s)) << explain();
    EXPECT_LT(Clock::now() - t0, 15s);
    if (c.bytes_missing) {
        EXPECT_FALSE(host_heard("END")) << explain();
    } else {
        EXPECT_EQ(host_out(), before + more);
    }
    EXPECT_EQ(host_->wait_exit(20s), std::optional<int>(c.bytes_missing ? 3 : 0)) << explain();
}

INSTANTIATE_TEST_SUITE_P(Signals, UdpRelaySignal,
                         ::testing::Values(SignalCase{"sigterm", SIGTERM, false}, SignalCase{"sigint", SIGINT, false},
                                           SignalCase{"sighup", SIGHUP, false}, SignalCase{"sigquit", SIGQUIT, false},
                                           SignalCase{"sigterm_bytes_missing", SIGTERM, true}));

}  // namespace
