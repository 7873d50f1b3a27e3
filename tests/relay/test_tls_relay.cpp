// proxy_kvterm as the frame starts it, against openssl s_server on loopback: the report
// records, the certificate and bundle results, and the bytes relayed both ways.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "common/core/ca_bundle.h"
#include "common/core/relay_exit.h"
#include "plat/base/net/lookup.h"
#include "plat/base/text/text.h"
#include "relay/report.h"
#include "support/certs_suite.h"
#include "support/odd_files.h"
#include "support/private_net.h"
#include "support/tls_fixture.h"

namespace fs = std::filesystem;
namespace cab = common::ca_bundle;
using namespace relay_test;
using plat::text::sj;
using relay::report_record;

namespace {

const char* const kRelay = QEL_BIN_DIR "/proxy_kvterm";
constexpr int kBundleAgeDays = 5;

class RelayProgram : public CertsSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CertsSuite::SetUp());
        write_bundle(root_body(), cab::Constants{});
    }

    // The root with label and comment lines in front, as bundles carry them (and long
    // enough for the bundle check's minimum size).
    static std::string root_body() {
        std::string b = sj("# ルート証明書 / root certificates of the test hosts") + "\n";
        for (int i = 0; i < 16; ++i)
            b += "# comment line " + std::to_string(i) + " of the test bundle ------------------------\n";
        b += "QEL test root\n";
        return b + *qel_test::read_file(certs_->pem("root"));
    }

    void write_bundle(const std::string& body, const cab::Constants& k) {
        std::ofstream(work_.path() / "cert_velmorac.pem", std::ios::binary)
            << cab::seal(body, k, "2027/01/15",
                         static_cast<int64_t>(std::time(nullptr)) - kBundleAgeDays * 86400 - 60,
                         "velmorac");
    }

    // s_server on a loopback port of its own with a leaf (and optionally a chain file).
    std::unique_ptr<Child> start_server(const std::string& leaf, const std::string& chain,
                                        int* port, std::vector<std::string> extra = {}) {
        auto make = [&](int p) {
            std::vector<std::string> a = {"openssl", "s_server", "-accept",
                                          "127.0.0.1:" + std::to_string(p), "-cert",
                                          certs_->pem(leaf).string(), "-key",
                                          certs_->key(leaf).string(), "-quiet", "-naccept", "1"};
            if (!chain.empty()) a.insert(a.end(), {"-cert_chain", certs_->pem(chain).string()});
            a.insert(a.end(), extra.begin(), extra.end());
            return std::make_unique<Child>(a, work_.path() / "host_out.bin", true);
        };
        std::string why;
        auto c = start_owned_listener(make, port, &why);
        EXPECT_TRUE(c) << "s_server did not start: " << why
                       << qel_test::read_file(work_.path() / "host_out.bin.err").value_or("");
        return c;
    }

    std::unique_ptr<Child> start_relay(const std::string& target,
                                       std::vector<std::string> extra = {}) {
        fs::remove(report());  // as the frame does before each start
        std::vector<std::string> a = {kRelay, target, "-r", report().string(), "-d",
                                      work_.path().string()};
        a.insert(a.end(), extra.begin(), extra.end());
        return std::make_unique<Child>(a, work_.path() / "relay_out.txt", false);
    }

    fs::path report() const { return work_.path() / "sl2test.tmp"; }
    std::string relay_stdout() const {
        return qel_test::read_file(work_.path() / "relay_out.txt").value_or("");
    }
    std::string host_received() const {
        return qel_test::read_file(work_.path() / "host_out.bin").value_or("");
    }
    bool host_received_exactly(const std::string& bytes, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (host_received().size() >= bytes.size()) break;
            std::this_thread::sleep_for(20ms);
        }
        return host_received() == bytes;
    }

    // Runs the relay against a server and returns its final report record.
    std::string final_report(const std::string& leaf, const std::string& chain,
                             const std::string& cert_name, std::vector<std::string> extra = {}) {
        int port = 0;
        auto server = start_server(leaf, chain, &port);
        if (!server) return {};
        auto relay = start_relay("ssl://127.0.0.1=" + cert_name + ":" + std::to_string(port),
                                 extra);
        std::string rec = wait_final_report(report(), *relay, 20s);
        if (!rec.empty() && rec[0] != 'A') {
            EXPECT_EQ(relay->wait_exit(5s), std::optional<int>(0));
        }
        return rec;
    }

    static int port_of(const std::string& record) { return std::atoi(record.c_str() + 2); }

    // A relay to a fresh s_server (the "valid" leaf with the "inter" chain) that reported
    // ready, and the frame's side of it: a connection to the port the report names.
    struct Session {
        std::unique_ptr<Child> server, relay;
        int host_port = 0;
        std::string rec;  // the final report record
        int term = -1;
    };
    // Call it under ASSERT_NO_FATAL_FAILURE.
    void open_session(Session* s, std::vector<std::string> extra = {}) {
        s->server = start_server("valid", "inter", &s->host_port);
        ASSERT_TRUE(s->server);
        s->relay = start_relay("ssl://127.0.0.1=relay.test:" + std::to_string(s->host_port), std::move(extra));
        s->rec = wait_final_report(report(), *s->relay, 20s);
        ASSERT_EQ(s->rec.substr(0, 2), "A:") << s->rec;
        s->term = connect_loopback(port_of(s->rec));
        ASSERT_GE(s->term, 0);
    }

    // Expects exactly `bytes` on the frame's side within `limit`.
    static void expect_reads(int term, const std::string& bytes, std::chrono::milliseconds limit) {
        const std::string got = read_n(term, bytes.size(), limit);
        EXPECT_TRUE(got == bytes) << "got " << got.size() << " of " << bytes.size() << " bytes";
    }

    qel_test::TempDir work_;
};

std::string echoed(const std::string& cp932) {
    std::string t(plat::text::truncate_cp932(cp932, 78));
    while (t.size() < 30) t += ' ';
    return "'" + t + "'\n";
}

TEST_F(RelayProgram, ReadyRelayBothWaysAndTerminalCloseEndsIt) {
    int port = 0;
    auto server = start_server("valid", "inter", &port);
    ASSERT_TRUE(server);
    auto relay = start_relay("ssl://127.0.0.1=relay.test:" + std::to_string(port));
    const std::string rec = wait_final_report(report(), *relay, 20s);
    ASSERT_FALSE(rec.empty());
    ASSERT_EQ(rec[0], 'A') << rec;
    const int local = port_of(rec);
    EXPECT_GT(local, 1023);
    EXPECT_LE(local, 30000);
    EXPECT_EQ(rec, report_record("A:" + std::to_string(local)));
    struct stat st{};
    ASSERT_EQ(::stat(report().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    int term = connect_loopback(local);
    ASSERT_GE(term, 0);
    // The relay deletes the report once the frame is connected.
    for (int i = 0; i < 250 && fs::exists(report()); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(report()));

    const std::string up = random_bytes(300000, 1);
    ASSERT_TRUE(send_all(term, up));
    EXPECT_TRUE(host_received_exactly(up, 20s)) << host_received().size();

    const std::string down = random_bytes(300000, 2);
    ASSERT_TRUE(server->write_stdin(down));
    expect_reads(term, down, 20s);

    ::close(term);
    EXPECT_EQ(relay->wait_exit(10s), std::optional<int>(0));
    EXPECT_TRUE(server->wait_exit(10s).has_value()) << "the host connection stayed open";
}

TEST_F(RelayProgram, ReportLinesInOrderOfANormalStart) {
    Session s;
    ASSERT_NO_FATAL_FAILURE(open_session(&s, {"-t"}));
    ::close(s.term);
    ASSERT_EQ(s.relay->wait_exit(10s), std::optional<int>(0));
    const std::string& rec = s.rec;
    const std::string p = std::to_string(s.host_port);
    const std::string expected =
        echoed(sj("D  準備中")) + echoed("D " + sj("接続先: ") + "127.0.0.1 = 127.0.0.1") +
        echoed("D  checking certfile(1)   cert_velmorac.pem") +
        echoed("D  checking certfile(2)               ") +
        echoed("D  good checked certfile   " + std::to_string(kBundleAgeDays) + " ") +
        echoed(sj("D 有効な証明書 ") + std::to_string(kBundleAgeDays) + sj(" 日")) +
        echoed("D  127.0.0.1:" + p + sj(" へ接続中 (1)  ")) +
        echoed("D  127.0.0.1:" + p + sj(" へ接続完了")) + echoed(sj("D ＳＳＬ準備完了")) +
        echoed("D: req:relay.test CN:relay.test") + echoed("D:  CN:relay.test --match") +
        echoed(sj("D 端末からの接続待ち")) + echoed(rec.substr(0, rec.find(' '))) +
        echoed("D Run");
    EXPECT_EQ(relay_stdout(), expected);
}

struct CertCase {
    const char* name;
    const char* leaf;
    const char* chain;
    const char* cert_name;
    std::string expected;  // the record's text; "A" for ready
};

TEST_F(RelayProgram, CertificateChecks) {
    const std::string wrong = sj("S error: この証明書は ");
    const std::string use = sj(" 用で ");
    const std::string cannot = sj(" には使えません");
    const CertCase cases[] = {
        {"valid", "valid", "inter", "relay.test", "A"},
        {"name in capitals", "valid", "inter", "RELAY.TEST", "A"},
        {"expired", "expired", "inter", "relay.test", "S " + sj("証明書の有効期限切れ")},
        {"not yet valid", "future", "inter", "relay.test", "S " + sj("証明書の有効期限が未来日付")},
        {"self-signed", "self", "", "relay.test",
         "S " + sj("セキュリティ証明書が信頼できる会社のもので有りません")},
        {"unknown issuer", "unknown", "other", "relay.test",
         "S self signed certificate in certificate chain"},
        {"missing intermediate", "valid", "", "relay.test",
         "S unable to get local issuer certificate"},
        {"wrong name", "valid", "inter", "other.test",
         wrong + "relay.test" + use + "other.test" + cannot},
        {"wildcard one label", "wild", "inter", "a.wild.test", "A"},
        {"wildcard two labels", "wild", "inter", "a.b.wild.test",
         wrong + "wildcard-host" + use + "a.b.wild.test" + cannot},
        {"wildcard bare domain", "wild", "inter", "wild.test",
         wrong + "wildcard-host" + use + "wild.test" + cannot},
        {"common name without alternative names", "cnonly", "inter", "cnonly.test", "A"},
        {"alternative names before the common name", "sanfirst", "inter", "other.test",
         wrong + "other.test" + use + "other.test" + cannot},
        {"alternative name matches", "sanfirst", "inter", "relay.test", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rec = final_report(c.leaf, c.chain, c.cert_name);
        if (c.expected == "A")
            EXPECT_EQ(rec.substr(0, 2), "A:") << rec;
        else
            EXPECT_EQ(rec, report_record(c.expected));
    }
}

TEST_F(RelayProgram, NoVerifyOnceSkipsTheChecksTwiceDoesNot) {
    EXPECT_EQ(final_report("expired", "inter", "other.test", {"-nv"}).substr(0, 2), "A:");
    EXPECT_EQ(final_report("self", "", "relay.test", {"-nv"}).substr(0, 2), "A:");
    EXPECT_EQ(final_report("expired", "inter", "relay.test", {"-nv", "-nv"}),
              report_record("S " + sj("証明書の有効期限切れ")));
}

// A bundle name that is no regular file (a FIFO, a device, a socket, a folder, a link to a
// FIFO, a link loop) is the bundle error "cannot open" (-99), reported at once: the relay
// never opens it blocking nor reads a device without end. A 100 MB bundle is too large
// (-97), never "too short" nor a bundle without its seal.
// UDP mode ("host+"): the trust file is read before anything is connected, through the same
// gate: each of those names ends the relay at once with the trust store's error (the
// frame's box), never an open that waits for a writer or a read without end.
TEST_F(RelayProgram, OddBundleNamesAreRefusedAtOnce) {
    const std::string none = sj("E 有効な証明書 cert_velmorac.pem がありません ");
    const RefusedPort nobody;
    ASSERT_NE(nobody.port(), 0);
    struct Mode {
        std::string target;
        int exit_code;
        std::function<std::string(qel_test::Odd)> says;
    } modes[] = {
        {"ssl://127.0.0.1=relay.test:" + std::to_string(nobody.port()), 0,
         [&](qel_test::Odd o) { return none + (o == qel_test::Odd::oversized ? "-97" : "-99"); }},
        {"ssl://127.0.0.1+", 1, [](qel_test::Odd) { return sj("E rootCA [cert_velmorac.pem] の読み込みに失敗しました"); }},
    };
    const fs::path pem = work_.path() / "cert_velmorac.pem";
    for (const Mode& m : modes) {
        for (qel_test::Odd o : qel_test::odd_kinds_and_oversized()) {
            SCOPED_TRACE(m.target + " " + qel_test::odd_name(o));
            qel_test::remove_odd(pem);
            ASSERT_TRUE(qel_test::lay_odd(pem, o));
            const auto t0 = std::chrono::steady_clock::now();
            auto relay = start_relay(m.target);
            const std::string rec = wait_final_report(report(), *relay, 10s);
            EXPECT_EQ(relay->wait_exit(5s), std::optional<int>(m.exit_code));
            EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
            EXPECT_EQ(rec, report_record(m.says(o)));
        }
    }
}

// A loopback listener whose accept queue is full, so that a connect to it is held: the
// kernel drops its SYNs until release() takes what filled the queue, and the connect goes
// through on its next retry.
class HeldListener {
public:
    HeldListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        port_ = ntohs(sa.sin_port);
        // Connections until one is not taken within a SYN's first retry time (1 s): the queue
        // is full then, and that last one is given up.
        for (int i = 0; i < 8 && !full_; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sa.sin_port = htons(static_cast<uint16_t>(port_));
            ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            pollfd p{c, POLLOUT, 0};
            if (::poll(&p, 1, 1000) == 1) {
                fillers_.push_back(c);
            } else {
                ::close(c);
                full_ = true;
            }
        }
    }
    ~HeldListener() {
        for (int c : fillers_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    HeldListener(const HeldListener&) = delete;
    HeldListener& operator=(const HeldListener&) = delete;

    bool full() const { return full_; }
    int port() const { return port_; }
    // True once a connection to the port waits in SYN_SENT (/proc/net/tcp state 02).
    bool holds_a_connect(std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            std::ifstream in("/proc/net/tcp");
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line)) {
                unsigned rp = 0, st = 0;
                if (std::sscanf(line.c_str(), " %*d: %*8X:%*4X %*8X:%4X %2X", &rp, &st) == 2 &&
                    static_cast<int>(rp) == port_ && st == 0x02)
                    return true;
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Takes the connections that filled the queue; then accepts the held one within the time.
    int release_and_accept(std::chrono::milliseconds limit) {
        for (std::size_t i = 0; i < fillers_.size(); ++i) {
            const int a = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (a >= 0) ::close(a);
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    int port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
};

// Carries bytes both ways between two sockets until either side closes.
void carry(int a, int b) {
    char buf[16384];
    for (;;) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(p, 2, 60000) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n <= 0 || !send_all(i == 0 ? b : a, std::string(buf, static_cast<std::size_t>(n)))) return;
        }
    }
}

// TCP mode: the bundle the check read is the trust store. The relay is held in its connect
// right after the check; meanwhile the bundle is replaced by a FIFO. The relay never opens
// the name again: the handshake is judged by what the check read, and the relay gets ready.
TEST_F(RelayProgram, TrustFileSwappedForAFifoAfterTheCheckIsNeverOpened) {
    HeldListener held;
    ASSERT_TRUE(held.full()) << "the listener's queue could not be filled";
    int sport = 0;
    auto server = start_server("valid", "inter", &sport);
    ASSERT_TRUE(server);
    auto relay = start_relay("ssl://127.0.0.1=relay.test:" + std::to_string(held.port()));
    ASSERT_TRUE(held.holds_a_connect(30s)) << "the relay never connected: " << relay_stdout();
    const fs::path pem = work_.path() / "cert_velmorac.pem";
    fs::remove(pem);
    ASSERT_EQ(::mkfifo(pem.c_str(), 0600), 0);
    const int host_side = held.release_and_accept(30s);
    ASSERT_GE(host_side, 0) << "the held connect never came through";
    const int server_side = connect_loopback(sport);
    ASSERT_GE(server_side, 0);
    std::thread carrier(carry, host_side, server_side);
    const std::string rec = wait_final_report(report(), *relay, 30s);
    EXPECT_EQ(rec.substr(0, 2), "A:") << rec;
    if (rec.substr(0, 2) == "A:") ::close(connect_loopback(port_of(rec)));
    EXPECT_EQ(relay->wait_exit(30s), std::optional<int>(0));
    ::shutdown(host_side, SHUT_RDWR);
    ::shutdown(server_side, SHUT_RDWR);
    carrier.join();
    ::close(host_side);
    ::close(server_side);
}

TEST_F(RelayProgram, BundleResults) {
    const std::string none = sj("E 有効な証明書 cert_velmorac.pem がありません ");
    // Nobody listens on the target port for the whole test: a bundle that passes the check
    // is followed by refused connects, never by another test's server.
    const RefusedPort nobody;
    ASSERT_NE(nobody.port(), 0);
    const std::string target = "ssl://127.0.0.1=relay.test:" + std::to_string(nobody.port());
    auto run_with = [&](const std::string& bundle_bytes) {
        if (bundle_bytes.empty()) fs::remove(work_.path() / "cert_velmorac.pem");
        else std::ofstream(work_.path() / "cert_velmorac.pem", std::ios::binary) << bundle_bytes;
        auto relay = start_relay(target);
        std::string rec = wait_final_report(report(), *relay, 20s);
        EXPECT_EQ(relay->wait_exit(5s), std::optional<int>(0));
        return rec;
    };
    const cab::Constants k;
    const std::string good = cab::seal(root_body(), k, "2027/01/15", std::time(nullptr), "v");
    std::string damaged = good;
    damaged[40] ^= 0x01;

    EXPECT_EQ(run_with(""), report_record(none + "-99"));
    EXPECT_EQ(run_with(std::string(999, 'A')), report_record(none + "-98"));
    EXPECT_EQ(run_with(root_body()), report_record(none + "-43"));
    EXPECT_EQ(run_with(damaged), report_record(none + "-41"));
    EXPECT_TRUE(fs::exists(work_.path() / "pemdumplog.txt"));

    // The rejected edition comes from the settings file, like the seed.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", cab::checksum(root_body(), k.seed));
    std::ofstream(work_.path() / "qel_link.ini")
        << "[CaBundle]\r\nRejectedEdition=" << hex << "\r\n";
    EXPECT_EQ(run_with(good), report_record(none + "-42"));
    std::ofstream(work_.path() / "qel_link.ini") << "[CaBundle]\r\nSeed=0x01020304\r\n";
    EXPECT_EQ(run_with(good), report_record(none + "-41"));
    cab::Constants seeded;
    seeded.seed = 0x01020304;
    // Passes the check, then nobody listens on the port.
    EXPECT_EQ(run_with(cab::seal(root_body(), seeded, "x", std::time(nullptr), "v")),
              report_record("E  127.0.0.1:" + std::to_string(nobody.port()) +
                            sj(" への接続は出来ません")));
    fs::remove(work_.path() / "qel_link.ini");

    // A bundle that passes the check but holds no certificate cannot be the trust store.
    int sport = 0;
    auto server = start_server("valid", "inter", &sport);
    ASSERT_TRUE(server);
    std::string nocert(1200, '#');
    nocert += "\n";
    std::ofstream(work_.path() / "cert_velmorac.pem", std::ios::binary)
        << cab::seal(nocert, k, "x", std::time(nullptr), "v");
    auto relay = start_relay("ssl://127.0.0.1=relay.test:" + std::to_string(sport));
    EXPECT_EQ(wait_final_report(report(), *relay, 20s),
              report_record(sj("E E rootCA [cert_velmorac.pem] の読み込みに失敗しました")));
}

TEST_F(RelayProgram, CheckOnlyRunReportsTheAge) {
    auto relay = start_relay("ssl://127.0.0.1=relay.test:1", {"-ronly", "-t"});
    EXPECT_EQ(wait_final_report(report(), *relay, 20s), report_record(sj("S 完了")));
    EXPECT_EQ(relay->wait_exit(5s), std::optional<int>(0));
    EXPECT_NE(relay_stdout().find(echoed(sj("D 有効な証明書 ") + std::to_string(kBundleAgeDays) +
                                         sj(" 日"))),
              std::string::npos)
        << relay_stdout();
}

// Typed in a shell (UTF-8), Windows paths with Japanese names name those folders: the
// report of -r lands at that path and nowhere else, and -d finds the bundle folder.
TEST_F(RelayProgram, JapanesePathArgumentsFromTheShell) {
    qel_test::DriveTree tree;
    const fs::path temp = tree.root() / "C" / "temp";
    fs::create_directories(temp / "ぁ");
    fs::create_directories(temp / "表");
    fs::copy_file(work_.path() / "cert_velmorac.pem", temp / "表" / "cert_velmorac.pem");
    struct Case {
        const char* report;  // -r as typed
        fs::path host;       // where it must land
    } cases[] = {
        {"C:\\temp\\ぁ\\r2.txt", temp / "ぁ" / "r2.txt"},
        {"C:\\temp\\表\\r1.txt", temp / "表" / "r1.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        Child relay({kRelay, "ssl://127.0.0.1=relay.test:1", "-r", c.report, "-d", "C:\\temp\\表", "-ronly"},
                    work_.path() / "relay_out.txt", false);
        EXPECT_EQ(wait_final_report(c.host, relay, 20s), report_record(sj("S 完了")));
        EXPECT_EQ(relay.wait_exit(5s), std::optional<int>(0));
    }
    // Nothing else was written anywhere in the tree.
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(tree.root()))
        if (!e.is_directory()) files.push_back(e.path().lexically_relative(tree.root()).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"C/temp/ぁ/r2.txt", "C/temp/表/cert_velmorac.pem", "C/temp/表/r1.txt"}));
}

// The host's name behind a name server that never answers (the relay alone sees the test's
// resolv.conf, whose own time-outs take minutes): the relay gives up after the suite's
// lookup bound, its report says that the name server did not answer (not that the name does
// not exist), and it ends with the exit code of a name not found.
TEST_F(RelayProgram, ASilentNameServerIsToldAsSuchWithinTheLookupBound) {
    // The control, before the test's own network: a name the name server denies at once.
    std::optional<int> control_code;
    const auto control = qel_test::time_of([&] {
        auto relay = start_relay("ssl://no-such-host.invalid");
        EXPECT_EQ(wait_final_report(report(), *relay, std::chrono::milliseconds(qel_test::kReadyMs)),
                  report_record("E no-such-host.invalid" + sj(" は存在しません")));
        control_code = relay->wait_exit(std::chrono::milliseconds(qel_test::kReadyMs));
    });
    EXPECT_EQ(control_code, std::optional<int>(common::relay_exit::kNameNotFound));
    PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    SilentNameServer dns;
    ASSERT_TRUE(dns.ok()) << "no name server socket on 127.0.0.1:53";
    const fs::path resolv = work_.path() / "resolv.conf";
    std::ofstream(resolv) << kSilentResolvConf;
    fs::remove(report());
    std::string rec;
    std::optional<int> code;
    bool asked = false;
    const auto took = qel_test::time_of([&] {
        Child relay({QEL_MOUNT_NS_EXEC, resolv.string(), "/etc/resolv.conf", kRelay, "ssl://qel-host.test", "-r",
                     report().string(), "-d", work_.path().string()},
                    work_.path() / "relay_out.txt", false);
        asked = qel_test::within(qel_test::kReadyMs, [&] { return dns.asked() || relay.wait_exit(0ms); }) && dns.asked();
        rec = wait_final_report(report(), relay, std::chrono::milliseconds(qel_test::kReadyMs));
        code = relay.wait_exit(std::chrono::milliseconds(qel_test::kReadyMs));
    });
    EXPECT_TRUE(asked) << "the lookup never reached the test's name server";
    EXPECT_EQ(rec, report_record(sj("E 名前サーバーが qel-host.test の問い合わせに") +
                                 std::to_string(plat::net::kLookupMs / 1000) + sj("秒間応答しません")));
    EXPECT_EQ(code, std::optional<int>(common::relay_exit::kNameNotFound)) << "a relay that failed ends as if it had not";
    const auto bound = std::chrono::milliseconds(plat::net::kLookupMs);
    EXPECT_GE(took, bound) << "given up before the bound";
    EXPECT_LT(took, bound + qel_test::ControlBound{control}.bound()) << "control " << control.count() << " ms";
}

// A name server that fails the lookup at once (it answers that it cannot resolve the name,
// or nobody listens at its address): the report says so, not that it stayed silent for the
// lookup bound, and not that the name does not exist.
TEST_F(RelayProgram, ANameServerThatFailsAtOnceIsToldAsSuch) {
    PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    const fs::path resolv = work_.path() / "resolv.conf";
    std::ofstream(resolv) << relay_test::kNoNameServerResolvConf;
    relay_test::with_failing_name_servers([&](const char* what, const relay_test::FailingNameServer* dns) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(!dns || dns->ok()) << "no name server socket on 127.0.0.1:53";
        fs::remove(report());
        Child relay({QEL_MOUNT_NS_EXEC, resolv.string(), "/etc/resolv.conf", kRelay, "ssl://qel-host.test", "-r",
                     report().string(), "-d", work_.path().string()},
                    work_.path() / "relay_out.txt", false);
        EXPECT_EQ(wait_final_report(report(), relay, std::chrono::milliseconds(qel_test::kReadyMs)),
                  report_record(sj("E 名前サーバーが qel-host.test を解決できないと応答しました")));
        EXPECT_EQ(relay.wait_exit(std::chrono::milliseconds(qel_test::kReadyMs)),
                  std::optional<int>(common::relay_exit::kNameNotFound));
        if (dns) {
            EXPECT_GT(dns->answered(), 0) << "the lookup never reached the test's name server";
        }
    });
}

TEST_F(RelayProgram, Errors) {
    {
        auto relay = start_relay("ssl://no-such-host.invalid");
        EXPECT_EQ(wait_final_report(report(), *relay, 30s),
                  report_record("E no-such-host.invalid" + sj(" は存在しません")));
        EXPECT_EQ(relay->wait_exit(5s), std::optional<int>(common::relay_exit::kNameNotFound));
    }
    {
        const RefusedPort nobody;  // nobody listens: two attempts, then the error
        ASSERT_NE(nobody.port(), 0);
        const int port = nobody.port();
        auto relay = start_relay("ssl://127.0.0.1=relay.test:" + std::to_string(port));
        EXPECT_EQ(wait_final_report(report(), *relay, 30s),
                  report_record("E  127.0.0.1:" + std::to_string(port) + sj(" への接続は出来ません")));
        EXPECT_EQ(relay->wait_exit(5s), std::optional<int>(0));
    }
    {
        // A host that speaks only TLS 1.1: refused (TLS 1.2 at least).
        int port = 0;
        auto server = start_server("valid", "inter", &port,
                                   {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
        ASSERT_TRUE(server);
        auto relay = start_relay("ssl://127.0.0.1=relay.test:" + std::to_string(port));
        EXPECT_EQ(wait_final_report(report(), *relay, 30s),
                  report_record(sj("E  SSL を使うことが出来ません")));
    }
}

// SIGQUIT ends a relaying relay as SIGTERM does: by SIGTERM, so never with a core file of
// its memory (the session's keys) in its folder.
TEST_F(RelayProgram, QuitEndsTheRelayAsTermDoes) {
    for (int sig : {SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        Session s;
        ASSERT_NO_FATAL_FAILURE(open_session(&s));
        EXPECT_FALSE(qel_test::signal_in_mask(s.relay->pid(), "SigIgn", sig)) << "started with the signal ignored";
        ASSERT_EQ(::kill(s.relay->pid(), sig), 0);
        EXPECT_EQ(s.relay->wait_exit(std::chrono::milliseconds(qel_test::kReadyMs)), std::optional<int>(128 + SIGTERM));
        ::close(s.term);
    }
    for (const auto& e : fs::directory_iterator(work_.path()))
        EXPECT_NE(e.path().filename().string().rfind("core", 0), 0u) << e.path();
}

TEST_F(RelayProgram, HostCloseEndsTheRelayAfterDeliveringItsData) {
    Session s;
    ASSERT_NO_FATAL_FAILURE(open_session(&s));
    const std::string down = random_bytes(5000, 3);
    ASSERT_TRUE(s.server->write_stdin(down));
    expect_reads(s.term, down, 10s);
    s.server->terminate();
    EXPECT_TRUE(sees_close(s.term, 10s));
    EXPECT_EQ(s.relay->wait_exit(10s), std::optional<int>(0));
    ::close(s.term);
}

TEST_F(RelayProgram, SlowTerminalIsNoReasonToEndTheSession) {
    Session s;
    ASSERT_NO_FATAL_FAILURE(open_session(&s));
    const std::string down = random_bytes(4 << 20, 4);
    std::thread writer([&] { s.server->write_stdin(down); });
    std::this_thread::sleep_for(2500ms);  // the frame is busy and reads nothing
    expect_reads(s.term, down, 30s);
    writer.join();
    const std::string up = "after the pause";
    ASSERT_TRUE(send_all(s.term, up));
    EXPECT_TRUE(host_received_exactly(up, 10s));
    ::close(s.term);
    EXPECT_EQ(s.relay->wait_exit(10s), std::optional<int>(0));
}

// host== names a host on a private address whose certificate is not checked: no bundle
// check, no trust store, no certificate checks, and connect attempts every 100 ms until the
// host answers. The host lives at 192.168.77.1 in a network of this test's own.
TEST_F(RelayProgram, PrivateAddressWithoutChecksRetriesUntilTheHostListens) {
    PrivateNetwork net({"192.168.77.1", "10.77.0.1"});
    if (!net.ok()) GTEST_SKIP() << net.why();
    fs::remove(work_.path() / "cert_velmorac.pem");  // not needed: no bundle check
    const int port = 9300;
    auto relay = start_relay("ssl://192.168.77.1==:" + std::to_string(port), {"-t"});
    // The host is not up yet: the attempts go on, 100 ms apart.
    const std::string third = "192.168.77.1:9300" + sj(" へ接続中 (3)");
    for (int i = 0; i < 1500 && relay_stdout().find(third) == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(relay_stdout().find(third), std::string::npos) << "no third attempt:\n" << relay_stdout();
    EXPECT_FALSE(relay->wait_exit(0ms)) << relay_stdout();
    // A certificate that would fail every check: expired, for another name, chain missing.
    Child server({"openssl", "s_server", "-accept", "192.168.77.1:" + std::to_string(port), "-cert",
                  certs_->pem("expired").string(), "-key", certs_->key("expired").string(), "-quiet",
                  "-naccept", "1"},
                 work_.path() / "host_out.bin", true);
    ASSERT_TRUE(wait_listening(port, 30s));
    const std::string rec = wait_final_report(report(), *relay, 30s);
    ASSERT_EQ(rec.substr(0, 2), "A:") << rec << "\n" << relay_stdout();
    const std::string out = relay_stdout();
    EXPECT_NE(out.find(echoed("D " + sj("接続先: ") + "192.168.77.1 = 192.168.77.1")), std::string::npos);
    EXPECT_NE(out.find("192.168.77.1:9300" + sj(" へ接続完了")), std::string::npos);
    EXPECT_EQ(out.find("checking certfile"), std::string::npos) << "the bundle was checked";
    EXPECT_EQ(out.find("D: req:"), std::string::npos) << "the certificate name was checked";

    int term = connect_loopback(port_of(rec));
    ASSERT_GE(term, 0);
    const std::string up = random_bytes(20000, 9);
    ASSERT_TRUE(send_all(term, up));
    EXPECT_TRUE(host_received_exactly(up, 20s));
    const std::string down = random_bytes(20000, 10);
    ASSERT_TRUE(server.write_stdin(down));
    expect_reads(term, down, 20s);
    ::close(term);
    EXPECT_EQ(relay->wait_exit(10s), std::optional<int>(0));
}

// The same target form on an address that is not private (10.x counts as public): the
// checks run with the certificate name "=", and the name check turns it into the question.
TEST_F(RelayProgram, PublicAddressWithoutNameIsChecked) {
    PrivateNetwork net({"10.77.0.1", "172.32.0.1"});
    if (!net.ok()) GTEST_SKIP() << net.why();
    for (const char* host : {"10.77.0.1", "172.32.0.1"}) {
        SCOPED_TRACE(host);
        const int port = 9301;
        Child server({"openssl", "s_server", "-accept", std::string(host) + ":" + std::to_string(port), "-cert",
                      certs_->pem("valid").string(), "-key", certs_->key("valid").string(), "-cert_chain",
                      certs_->pem("inter").string(), "-quiet", "-naccept", "1"},
                     work_.path() / "host_out.bin", true);
        ASSERT_TRUE(wait_listening(port, 30s));
        auto relay = start_relay(std::string("ssl://") + host + "==:" + std::to_string(port), {"-t"});
        EXPECT_EQ(wait_final_report(report(), *relay, 30s),
                  report_record(sj("S error: この証明書は relay.test 用で = には使えません")));
        EXPECT_NE(relay_stdout().find("checking certfile(1)"), std::string::npos) << "no bundle check";
        EXPECT_EQ(relay->wait_exit(10s), std::optional<int>(0));
    }
}

TEST(RelayUsage, NoArgumentShowsUsageAndEndsWithOne) {
    qel_test::TempDir dir;
    Child c({kRelay}, dir.path() / "out.txt", false);
    EXPECT_EQ(c.wait_exit(15s), std::optional<int>(1));
    EXPECT_EQ(qel_test::read_file(dir.path() / "out.txt").value_or("").rfind(
                  sj(" SSL で使う   Edition 206\n"), 0),
              0u);
    Child d({kRelay, "h", "-d", (dir.path() / "missing").string()}, dir.path() / "out2.txt",
            false);
    EXPECT_EQ(d.wait_exit(15s), std::optional<int>(1));
    EXPECT_EQ(qel_test::read_file(dir.path() / "out2.txt.err").value_or(""),
              "not chdir " + (dir.path() / "missing").string() + "\n");
}

}  // namespace
