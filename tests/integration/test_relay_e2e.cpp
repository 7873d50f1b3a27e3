// The frame kvt with an "ssl:" host, through the real relay proxy_kvterm, to the test host
// behind a TLS server (stunnel in server mode) on 127.0.0.1:9200, the relay's default host
// port: the frame passes the host name without its port to the relay. Everything runs as
// real processes in a temporary drive tree: kvt, proxy_kvterm and the test child in the
// suite folder C:\qel, with the sealed CA bundle and the link settings file beside them.
#include "tools/testhost/host.h"
#include "tools/testhost/wire.h"

#include "support/certs_suite.h"
#include "support/odd_files.h"
#include "support/private_net.h"
#include "support/tls_fixture.h"
#include "common/core/ca_bundle.h"
#include "frame_run_fixture.h"
#include "frame_sockets.h"
#include "readme_steps.h"
#include "slow_get.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace testhost;
namespace fs = std::filesystem;
namespace cab = common::ca_bundle;
using plat::text::sj;

namespace {

// The relay connects to this port whenever the host text starts with "ssl:".
constexpr int kRelayHostPort = 9200;
// Integrity constants of this suite folder's bundle (not the built-in ones: the frame and
// the relay must both take them from qel_link.ini).
constexpr uint32_t kSeed = 0x13579BDFu;
constexpr int kBundleAgeDays = 3;

using frame_run::frame;

// Running processes started from this program file.
std::vector<pid_t> processes_of(const fs::path& program) {
    std::vector<pid_t> out;
    std::error_code ec;
    const fs::path want = fs::weakly_canonical(program, ec);
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code e2;
        fs::path exe = fs::read_symlink(it->path() / "exe", e2);
        if (e2 || exe != want) continue;
        std::ifstream st(it->path() / "stat");
        std::string line;
        std::getline(st, line);
        size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
        out.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
    }
    return out;
}

// Watches the frame's temporary folder C:\temp for the relay's report files
// (C:\temp\sl2XXXXXX\sl2NNNN.TMP) and remembers every one it saw.
class ReportWatch {
public:
    explicit ReportWatch(fs::path temp) : temp_(std::move(temp)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                scan();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~ReportWatch() {
        stop_ = true;
        thread_.join();
    }
    std::set<fs::path> seen() const {
        std::lock_guard<std::mutex> lk(mu_);
        return seen_;
    }

private:
    void scan() {
        std::error_code ec;
        for (fs::directory_iterator d(temp_, ec), end; !ec && d != end; d.increment(ec)) {
            if (d->path().filename().string().rfind("sl2", 0) != 0) continue;
            std::error_code e2;
            for (fs::directory_iterator f(d->path(), e2), fend; !e2 && f != fend; f.increment(e2)) {
                std::lock_guard<std::mutex> lk(mu_);
                seen_.insert(f->path());
            }
        }
    }
    fs::path temp_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::set<fs::path> seen_;
    std::thread thread_;
};

class RelayEndToEnd : public relay_test::CertsSuite {
protected:
    void SetUp() override {
        // The suite folder as installed: the frame, the relay and (as the text window) the
        // test child.
        ASSERT_NO_FATAL_FAILURE(frame_run::lay_out(tree_,
                                                   {{QEL_KVT, "kvt.exe"},
                                                    {QEL_PROXY_KVTERM, "proxy_kvterm.exe"},
                                                    {QEL_TEST_CHILD, "test_child.exe"}},
                                                   &rt_, &qel_, &env_));
        ASSERT_NO_FATAL_FAILURE(CertsSuite::SetUp());

        // The frame's settings: two hosts that do not answer (only -h= connects), the test
        // child as the text window program.
        tree_.write("C/qel/kvterm.txt",
                    "$host   =  nohost-a.invalid\r\n$host   =  nohost-b.invalid\r\n"
                    "$winjob  =  C:\\qel\\test_child.exe\r\n$auto_exit = 0\r\n");
        // The link settings with a seed of their own, and the bundle (the test root only)
        // sealed with it.
        char seed[16];
        std::snprintf(seed, sizeof seed, "%08X", kSeed);
        tree_.write("C/qel/qel_link.ini", std::string("[CaBundle]\r\nSeed=") + seed + "\r\n");
        cab::Constants k;
        k.seed = kSeed;
        std::string body = "# root certificates of the test hosts\n";
        for (int i = 0; i < 16; ++i)
            body += "# comment line " + std::to_string(i) + " of the test bundle ------------------------\n";
        body += "QEL test root\n" + *qel_test::read_file(certs_->pem("root"));
        tree_.write("C/qel/cert_velmorac.pem",
                    cab::seal(body, k, "2027/01/15",
                              static_cast<int64_t>(std::time(nullptr)) - kBundleAgeDays * 86400 - 60, "velmorac"));
    }

    // The relay appends each report line to proxy_rplog.txt when that file exists (own,
    // 0600), and pauses a second after each.
    void keep_relay_log() {
        tree_.write("C/qel/proxy_rplog.txt", "");
        chmod((qel_ / "proxy_rplog.txt").c_str(), 0600);
    }

    void TearDown() override {
        end_kvt();
        stunnel_.reset();
        // Whatever the frame left running (relay, children) ends with the test.
        frame_run::end_own_children();
        if (HasFailure()) {
            frame_run::print_logs(tree_, {"child.log", "ui.log", "stunnel.log"});
            std::fprintf(stderr, "---- proxy_rplog.txt (CP932)\n%s", rplog().c_str());
            std::error_code ec;
            for (fs::recursive_directory_iterator it(qel_ / "kvtlog", ec), end; !ec && it != end; it.increment(ec))
                if (it->is_regular_file())
                    std::fprintf(stderr, "---- %s\n%s", it->path().filename().c_str(),
                                 qel_test::read_file(it->path()).value_or("").c_str());
            if (host_)
                for (const auto& e : host_->events()) std::fprintf(stderr, "%s\n", format_event(e).c_str());
        }
    }

    // The test host and the TLS host in front of it, in a network of the test's own: port
    // 9200 taken there is a failure, not a reason to skip.
    void start_hosts() {
        host_ = std::make_unique<Host>(0, (tree_.root() / "host.log").string());
        std::string skip;
        ASSERT_NO_FATAL_FAILURE(start_tls_host(&skip));
        ASSERT_TRUE(skip.empty()) << skip;
    }

    // The hosts, and the frame through the relay with a get of a large file under way to a
    // host reading 4 KB a second with ordinary buffers (its first bytes arrived).
    void start_get_to_steady_reader() {
    ASSERT_NO_FATAL_FAILURE(start_hosts());
    ASSERT_TRUE(qel_test::lay_odd(qel_ / "big.dat", qel_test::Odd::oversized, slow_get::kFileBytes));
    host_->set_read_pace(slow_get::kSteady4K.bytes, slow_get::kSteady4K.interval_ms, slow_get::kSteady4K.receive_buffer);
    ui_script({"IDNO", "IDNO"});
    ASSERT_NO_FATAL_FAILURE(start_kvt("ssl:127.0.0.1=relay.test"));
    ASSERT_TRUE(host_->accept(qel_test::kReadyMs)) << "the relay did not reach the host\n" << ui_log();
    ASSERT_TRUE(host_->send_block(99, 'f', "C:\\qel\\big.dat"));
    ASSERT_TRUE(host_->expect(frame(99, 'f'), qel_test::kReadyMs)) << "no echo of the get";
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return host_->received() > 8192; })) << "the file does not come";
    }

    // No report folder of a relay start ("sl2...") is left in C:\temp.
    void expect_no_report_folders() const {
        std::error_code ec;
        for (fs::directory_iterator d(tree_.drive('C') / "temp", ec), end; !ec && d != end; d.increment(ec))
            EXPECT_NE(d->path().filename().string().rfind("sl2", 0), 0u) << d->path() << " left behind";
    }

    // The TLS host: stunnel in server mode on 127.0.0.1:9200 with the "valid" certificate
    // (relay.test, signed by the intermediate, which it sends along), forwarding in plain
    // TCP to the test host. Sets *skip when port 9200 belongs to another program.
    void start_tls_host(std::string* skip) {
        if (!relay_test::listening_inodes(kRelayHostPort).empty()) {
            *skip = "port 9200 (the relay's fixed host port) is taken by another program";
            return;
        }
        const fs::path chain = tree_.root() / "server_chain.pem";
        {
            std::ofstream out(chain, std::ios::binary);
            out << *qel_test::read_file(certs_->pem("valid")) << *qel_test::read_file(certs_->pem("inter"));
        }
        const fs::path conf = tree_.root() / "stunnel.conf";
        {
            std::ofstream c(conf);
            c << "foreground = yes\npid =\nsyslog = no\ndebug = info\n"
              << "output = " << (tree_.root() / "stunnel.log").string() << "\n"
              << "[qelhost]\naccept = 127.0.0.1:" << kRelayHostPort << "\n"
              << "connect = 127.0.0.1:" << host_->port() << "\n"
              << "cert = " << chain.string() << "\nkey = " << certs_->key("valid").string() << "\n";
        }
        stunnel_ = std::make_unique<relay_test::Child>(std::vector<std::string>{"stunnel4", conf.string()},
                                                       tree_.root() / "stunnel.out", false);
        ASSERT_GT(stunnel_->pid(), 0) << "stunnel4 could not be started";
        // The listener on 9200 must be stunnel's own: another program may have taken the
        // port a moment ago (then stunnel cannot bind it and ends).
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            for (unsigned long inode : relay_test::listening_inodes(kRelayHostPort))
                if (relay_test::process_holds_socket(stunnel_->pid(), inode)) return;
            if (stunnel_->wait_exit(std::chrono::milliseconds(0))) {
                std::string log = qel_test::read_file(tree_.root() / "stunnel.log").value_or("");
                if (log.find("Address already in use") != std::string::npos ||
                    !relay_test::listening_inodes(kRelayHostPort).empty()) {
                    *skip = "port 9200 (the relay's fixed host port) is taken by another program";
                    return;
                }
                FAIL() << "stunnel ended at its start:\n"
                       << log << qel_test::read_file(tree_.root() / "stunnel.out.err").value_or("");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "stunnel never listened on 127.0.0.1:9200";
    }

    void ui_script(const std::vector<std::string>& lines) {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        tree_.write("ui.txt", s);
    }
    // Starts the frame from C:\ with -h=host_text, or with no option (the host of
    // kvterm.txt) when host_text is empty.
    void start_kvt(const std::string& host_text) {
        plat::process::StartOptions opt;
        opt.show = plat::process::SW_SHOWNORMAL;
        opt.current_directory = "C:\\";
        std::vector<std::string> args;
        if (!host_text.empty()) args.push_back("-h=" + host_text);
        std::vector<std::string> items{"C:\\qel\\kvt.exe"};
        items.insert(items.end(), args.begin(), args.end());
        kvt_ = plat::process::start_host(qel_ / "kvt.exe", args, opt, plat::process::join_command_line(items));
        ASSERT_TRUE(kvt_) << "kvt did not start";
    }
    void end_kvt() {
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        if (kvt_) kvt_->wait(5000);
        kvt_.reset();
    }
    bool kvt_ended(int ms) { return kvt_ && kvt_->wait(static_cast<uint32_t>(ms)) == plat::process::WAIT_OBJECT_0; }

    std::string ui_log() const { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }
    std::string child_log() const { return qel_test::read_file(tree_.root() / "child.log").value_or(""); }
    std::string rplog() const { return qel_test::read_file(qel_ / "proxy_rplog.txt").value_or(""); }
    // Waits until the file's text holds `what`.
    template <class Read>
    bool wait_text(Read read, const std::string& what, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            if (read().find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    bool wait_child(const std::string& re, int ms = qel_test::kReadyMs) {
        std::regex r(re);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            std::istringstream in(child_log());
            std::string line;
            while (std::getline(in, line))
                if (std::regex_search(line, r)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Waits until no relay started from the suite folder runs any more.
    bool relay_gone(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            if (processes_of(qel_ / "proxy_kvterm.exe").empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    qel_test::DriveTree tree_;
    fs::path rt_, qel_;
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<relay_test::Child> stunnel_;
    std::optional<plat::process::Process> kvt_;
};


// One test (port 9200 is fixed, so the two runs share it one after the other): first a
// host text whose certificate name does not match, which the frame refuses after its
// question; then the matching name, through which the host and the frame talk.
TEST_F(RelayEndToEnd, SslHostThroughRelayVerifiesAndRelaysBothWays) {
    host_ = std::make_unique<Host>(0, (tree_.root() / "host.log").string());
    std::string skip;
    ASSERT_NO_FATAL_FAILURE(start_tls_host(&skip));
    if (!skip.empty()) GTEST_SKIP() << skip;
    ReportWatch watch(tree_.drive('C') / "temp");

    // ---- the certificate is for relay.test, the host text asks for other.test ------------
    // The relay reports the name as a question ('S'); the frame asks whether to go on, is
    // told No, and does not connect.
    ui_script({"IDNO"});
    ASSERT_NO_FATAL_FAILURE(start_kvt("ssl:127.0.0.1=other.test"));
    const std::string refusal = "この証明書は relay.test 用で other.test には使えません";
    EXPECT_TRUE(wait_text([this] { return ui_log(); }, refusal, qel_test::kReadyMs)) << "no question about the certificate name";
    EXPECT_TRUE(wait_text([this] { return ui_log(); }, "|IDNO", qel_test::kReadyMs));
    EXPECT_TRUE(relay_gone(qel_test::kReadyMs)) << "the relay ended after its report";
    // No frame talks to the host: stunnel may have passed its TCP connection on, but
    // nothing arrives over it.
    if (host_->accept(500)) {
        EXPECT_TRUE(host_->absent(Match{}, 1000));
    }
    end_kvt();
    std::set<fs::path> refused_reports = watch.seen();
    EXPECT_FALSE(refused_reports.empty()) << "the report file was never seen under C:\\temp\\sl2*";
    for (const auto& p : refused_reports) {
        EXPECT_FALSE(fs::exists(p)) << p << ": the frame left the report of a refused start";
        EXPECT_FALSE(fs::exists(p.parent_path())) << p.parent_path() << ": the frame left its report folder";
    }

    // ---- the matching name -----------------------------------------------------------------
    tree_.write("ui.log", "");
    keep_relay_log();
    ui_script({"IDNO", "IDNO", "IDNO"});
    ASSERT_NO_FATAL_FAILURE(start_kvt("ssl:127.0.0.1=relay.test"));
    // stunnel connects to the host as soon as the relay's handshake is done; the frame
    // joins later (it polls the report file), and what the host sends waits in the relay.
    ASSERT_TRUE(host_->accept(qel_test::kReadyMs)) << "the relay did not reach the host";
    const int session = host_->session();

    // Terminal information, byte for byte in its 64-byte block.
    ASSERT_TRUE(host_->send_block(99, 'I', "HOST:a:b:c:0"));
    auto info = host_->expect(frame(99, 'I', "w95-V1.10:*"), qel_test::kReadyMs);
    ASSERT_TRUE(info) << "the frame did not answer through the relay";
    EXPECT_EQ(info->block, fixed_block(99, 'I', info->text()));

    // The relay checked the sealed bundle (with this folder's seed), the chain and the name,
    // offered its port and runs.
    EXPECT_TRUE(wait_text([this] { return rplog(); }, "D Run", qel_test::kReadyMs));
    const std::string log = rplog();
    for (const std::string& line :
         {sj("D 有効な証明書 ") + std::to_string(kBundleAgeDays) + sj(" 日"), sj("D ＳＳＬ準備完了"),
          std::string("D: req:relay.test CN:relay.test"), std::string("D:  CN:relay.test --match"),
          std::string("A:"), std::string("D Run")})
        EXPECT_NE(log.find(line), std::string::npos) << "the relay's report lines lack: " << line;
    EXPECT_EQ(ui_log(), "") << "no box on the way (a bundle or certificate question would show here)";

    // The relay deleted its report file once the frame was connected.
    std::set<fs::path> reports;
    for (const auto& p : watch.seen())
        if (!refused_reports.count(p)) reports.insert(p);
    EXPECT_FALSE(reports.empty()) << "the report file was never seen under C:\\temp\\sl2*";
    auto gone = [&reports] {
        for (const auto& p : reports)
            if (fs::exists(p)) return false;
        return true;
    };
    for (int i = 0; i < 200 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& p : reports) EXPECT_FALSE(fs::exists(p)) << p << ": the report file stays after the connect";

    // A child window: 'N' opened by the host, answered with its number.
    ASSERT_TRUE(host_->send_block(5, 'N', "0"));
    auto n = host_->expect(frame(5, 'N'), qel_test::kReadyMs);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::atoi(n->text().c_str()), 1) << quote_bytes(n->text());
    EXPECT_EQ(n->block, fixed_block(5, 'N', n->text()));
    // The child's host name is the host text's, without "ssl:" and the certificate name.
    EXPECT_TRUE(wait_child("cmdline=.* w1 .*-i127\\.0\\.0\\.1 p"));

    // Host -> frame: blocks with every byte value the link carries as data (all but DLE,
    // which the frame interprets), several blocks in one write, reach the child unchanged.
    std::string high, low;
    for (int b = 0x80; b <= 0xE2; ++b) high.push_back(static_cast<char>(b));
    for (int b = 0x11; b <= 0x73; ++b) low.push_back(static_cast<char>(b));
    std::string burst = fixed_block(1, 'L', high) + variable_block(1, 'W', low) + fixed_block(1, 'L', "tail");
    ASSERT_TRUE(host_->send_raw(burst));
    EXPECT_TRUE(wait_child("^w1 copydata C [0-9]+ " + hex(high) + "$"));
    EXPECT_TRUE(wait_child("^w1 copydata C [0-9]+ " + hex(low) + "0400000000$"));
    EXPECT_TRUE(wait_child("^w1 copydata C [0-9]+ " + hex("tail") + "$"));

    // Frame -> host: keys of the child as 'K' frames, and data the child hands the frame.
    ASSERT_TRUE(host_->send_block(1, 'L', "#KEYS 0d 41 ff"));
    for (const char* key : {"0d", "41", "ff"}) {
        auto kf = host_->expect(frame(1, 'K', key), qel_test::kReadyMs);
        ASSERT_TRUE(kf) << key;
        EXPECT_EQ(kf->block, fixed_block(1, 'K', key));
    }
    ASSERT_TRUE(host_->send_block(1, 'L', "#HOSTDATA through the relay"));
    auto l = host_->expect(frame(1, 'L'), qel_test::kReadyMs);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->block, fixed_block(1, 'L', "through the relay", 88));
    EXPECT_EQ(host_->session(), session) << "everything travelled over the one connection";

    // The host goes away: the loss reaches the frame through stunnel and the relay; the
    // frame asks about reconnecting (No) and ends, the relay ends too.
    host_->close();
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the frame ends after the loss";
    EXPECT_NE(ui_log().find("ネットが切断されました。"), std::string::npos) << ui_log();
    EXPECT_TRUE(relay_gone(qel_test::kReadyMs)) << "the relay outlived both of its connections";
    for (const auto& p : reports) {
        EXPECT_FALSE(fs::exists(p)) << p;
        // The frame's end released the link: no empty report folder stays behind.
        EXPECT_FALSE(fs::exists(p.parent_path())) << p.parent_path() << ": left by the frame's end";
    }
    expect_no_report_folders();
}

// The user answers Yes to the certificate question: the frame starts the relay again with
// "-nv", which skips the checks, and the session runs through it. In a network of this
// test's own, so the fixed port 9200 is free whatever else runs on the machine.
TEST_F(RelayEndToEnd, YesToTheCertificateQuestionRestartsTheRelayWithoutChecks) {
    relay_test::PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    ASSERT_NO_FATAL_FAILURE(start_hosts());

    ui_script({"IDYES", "IDNO", "IDNO"});
    ASSERT_NO_FATAL_FAILURE(start_kvt("ssl:127.0.0.1=other.test"));
    const std::string question = "この証明書は relay.test 用で other.test には使えません";
    ASSERT_TRUE(wait_text([this] { return ui_log(); }, "|IDYES", qel_test::kReadyMs)) << ui_log();
    EXPECT_NE(ui_log().find(question), std::string::npos) << ui_log();

    // The relay now running was started with "-nv" after the host text.
    std::vector<std::string> cmdline;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cmdline.empty() && std::chrono::steady_clock::now() < end) {
        for (pid_t p : processes_of(qel_ / "proxy_kvterm.exe")) {
            std::string raw = qel_test::read_file("/proc/" + std::to_string(p) + "/cmdline").value_or("");
            std::vector<std::string> items;
            for (std::size_t a = 0, z; a < raw.size(); a = z + 1) {
                z = raw.find('\0', a);
                if (z == std::string::npos) z = raw.size();
                items.push_back(raw.substr(a, z - a));
            }
            if (std::find(items.begin(), items.end(), "-nv") != items.end()) cmdline = items;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(cmdline.empty()) << "no relay with -nv was started";
    EXPECT_EQ(cmdline.size(), 5u);
    EXPECT_EQ(cmdline[1], "ssl:127.0.0.1=other.test");
    EXPECT_EQ(cmdline[2], "-r");
    EXPECT_EQ(cmdline.back(), "-nv");

    // The refused relay's handshake reached the host through stunnel too: the first
    // connection the host takes may be that one, already closed.
    std::optional<FrameMsg> info;
    for (int attempt = 0; attempt < 3 && !info; ++attempt) {
        if (!host_->accept(qel_test::kReadyMs)) break;
        if (!host_->send_block(99, 'I', "HOST:a:b:c:0")) continue;
        info = host_->expect(frame(99, 'I', "w95-V1.10:*"), 15000);
    }
    ASSERT_TRUE(info) << "the frame did not answer through the restarted relay";
    EXPECT_EQ(info->block, fixed_block(99, 'I', info->text()));
    // One question only: no box between the Yes and the running session.
    EXPECT_EQ(ui_log().find("|IDNO"), std::string::npos) << ui_log();

    host_->close();
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the frame ends after the loss";
    EXPECT_TRUE(relay_gone(qel_test::kReadyMs));
}

// A TLS host set up only from the steps of the top README's section "TLS hosts": its
// commands run as they stand, with this test's drive tree for ~/qel-drives, the test root
// CA (a plain PEM file) for office-ca.pem, this test's TLS server (127.0.0.1:9200, with a
// certificate for relay.test) for 192.0.2.20 and tls-host.example; "./run install" is
// the install script over this build (what ./run install runs once it has built). The
// frame, started as the last step says, reaches the host through the relay, no box on
// the way.
TEST_F(RelayEndToEnd, TlsHostSetUpFromTheReadmeSteps) {
    relay_test::PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    const std::string text = readme_steps::section("### TLS hosts", "## ");
    ASSERT_FALSE(text.empty()) << "README.md has no section on TLS hosts";
    for (const char* word : {"C:\\qel\\cert_velmorac.pem", "9200", "##!!==!!##", "継続しますか", "qel_link.ini"})
        EXPECT_NE(text.find(word), std::string::npos) << "the section does not mention " << word;
    // The commands: the first block of lines indented by six blanks.
    const std::vector<std::string> steps = readme_steps::commands(text, 6);
    ASSERT_EQ(steps.size(), 3u) << "install, host text, start";

    // The office's CA file: the test root, as a CA hands it out (plain PEM, no trailer).
    const fs::path ca = tree_.root() / "office-ca.pem";
    {
        std::ofstream out(ca, std::ios::binary);
        out << *qel_test::read_file(certs_->pem("root"));
    }
    // No trust file yet: the README's install lays it.
    fs::remove(qel_ / "cert_velmorac.pem");
    auto substitute = [&](const std::string& cmd) {
        return readme_steps::substitute(cmd, {{"./run install", readme_steps::install_command()},
                                              {"~/qel-drives", "'" + tree_.root().string() + "'"},
                                              {"office-ca.pem", "'" + ca.string() + "'"},
                                              {"192.0.2.20", "127.0.0.1"},
                                              {"tls-host.example", "relay.test"}});
    };
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        SCOPED_TRACE(steps[i]);
        EXPECT_EQ(qel_test::run_program("/bin/bash", {"-e", "-c", substitute(steps[i])}, qel_test::kReadyMs), 0);
    }
    auto sealed = qel_test::read_file(qel_ / "cert_velmorac.pem");
    ASSERT_TRUE(sealed) << "the install laid no trust file";
    std::string seed_ini = *qel_test::read_file(qel_ / "qel_link.ini");
    EXPECT_EQ(cab::check_text(*sealed, cab::load_constants(qel_), std::time(nullptr)).verdict, cab::Verdict::ok)
        << "sealed with this suite folder's constants (" << seed_ini << ")";
    EXPECT_NE(qel_test::read_file(qel_ / "kvterm.txt").value_or("").find("ssl:127.0.0.1=relay.test"), std::string::npos);
    // The start: from drive C, the frame of the suite folder, no option.
    EXPECT_EQ(steps[2], "cd ~/qel-drives/C && QEL_DRIVES=~/qel-drives ./qel/kvt.exe");

    ASSERT_NO_FATAL_FAILURE(start_hosts());
    ui_script({"IDNO", "IDNO", "IDNO"});
    ASSERT_NO_FATAL_FAILURE(start_kvt(""));
    ASSERT_TRUE(host_->accept(qel_test::kReadyMs)) << "the relay did not reach the host\n" << ui_log();
    ASSERT_TRUE(host_->send_block(99, 'I', "HOST:a:b:c:0"));
    auto info = host_->expect(frame(99, 'I', "w95-V1.10:*"), qel_test::kReadyMs);
    ASSERT_TRUE(info) << "the frame did not answer through the relay\n" << ui_log();
    EXPECT_EQ(ui_log(), "") << "a box on the way: the set-up is not complete";
    host_->close();
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs));
}

// The relay killed in the middle of a session: the frame sees its link closed, says so and
// ends; it leaves no report folder behind.
TEST_F(RelayEndToEnd, RelayKilledMidSessionEndsTheFrame) {
    relay_test::PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    ASSERT_NO_FATAL_FAILURE(start_hosts());
    ui_script({"IDNO", "IDNO"});
    ASSERT_NO_FATAL_FAILURE(start_kvt("ssl:127.0.0.1=relay.test"));
    ASSERT_TRUE(host_->accept(qel_test::kReadyMs));
    ASSERT_TRUE(host_->send_block(99, 'I', "HOST:a:b:c:0"));
    ASSERT_TRUE(host_->expect(frame(99, 'I', "w95-V1.10:*"), qel_test::kReadyMs)) << ui_log();
    auto relays = processes_of(qel_ / "proxy_kvterm.exe");
    ASSERT_EQ(relays.size(), 1u);
    ASSERT_EQ(::kill(relays[0], SIGKILL), 0);
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the frame did not notice the lost relay";
    EXPECT_NE(ui_log().find("|NET STATUS ERROR|ネットが切断されました。"), std::string::npos) << ui_log();
    expect_no_report_folders();
}

// Waits (looking every 50 ms, at most ms) for the frame's lost-link box: when it came.
template <class Log>
std::optional<std::chrono::steady_clock::time_point> box_seen(Log ui_log, int ms) {
    std::optional<std::chrono::steady_clock::time_point> noticed;
    qel_test::within(ms, [&] {
        if (ui_log().find("|NET STATUS ERROR|") == std::string::npos) return false;
        noticed = std::chrono::steady_clock::now();
        return true;
    });
    return noticed;
}

// A get through the relay to a host reading steadily with ordinary buffers, behind a TLS
// server with ordinary buffers, keeps its link past the bound for a silent machine: the
// relay judges its host by every sign of life it gives, and the frame judges only the
// relay.
struct RelaySlowCase {
    slow_get::Pace pace;
    int slow_ms = slow_get::kSlowMs;
};

class RelaySlowHost : public RelayEndToEnd, public ::testing::WithParamInterface<RelaySlowCase> {};

TEST_P(RelaySlowHost, AGetToASteadyReaderKeepsItsLinkThroughTheRelay) {
    relay_test::PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    ASSERT_NO_FATAL_FAILURE(start_hosts());
    ASSERT_TRUE(qel_test::lay_odd(qel_ / "big.dat", qel_test::Odd::oversized, slow_get::kFileBytes));
    const slow_get::Pace pace = GetParam().pace;
    host_->set_read_pace(pace.bytes, pace.interval_ms, pace.receive_buffer);
    ui_script({"IDNO", "IDNO"});
    ASSERT_NO_FATAL_FAILURE(start_kvt("ssl:127.0.0.1=relay.test"));
    ASSERT_TRUE(host_->accept(qel_test::kReadyMs)) << "the relay did not reach the host\n" << ui_log();
    // (The rest of the file is not read: through the buffers of four processes it takes
    // minutes on a loaded machine; the plain link's tests read it whole.)
    slow_get::keeps_the_link(*host_, pace, "C:\\qel\\big.dat", [this] { return ui_log(); }, GetParam().slow_ms, {},
                             false);
    EXPECT_FALSE(kvt_ended(0)) << "the frame ended";
    EXPECT_EQ(processes_of(qel_ / "proxy_kvterm.exe").size(), 1u) << "the relay ended";
    EXPECT_EQ(frame_run::frame_logs(qel_).find("net_down=2"), std::string::npos) << frame_run::frame_logs(qel_);
}

INSTANTIATE_TEST_SUITE_P(Paces, RelaySlowHost,
                         ::testing::Values(RelaySlowCase{slow_get::kSteady200}, RelaySlowCase{slow_get::kSteady500},
                                           RelaySlowCase{slow_get::kSteady1K}, RelaySlowCase{slow_get::kSteady4K}),
                         [](const ::testing::TestParamInfo<RelaySlowCase>& i) { return slow_get::pace_name(i.param.pace); });

// Past twice the take-nothing bound at the slowest paces: the relay keeps a host whose
// machine answers however long its kernel waits between two openings of the window, and
// the frame, while the relay waits on that host and takes nothing from it, keeps the relay
// (it judges the relay by its life).
INSTANTIATE_TEST_SUITE_P(LongPaces, RelaySlowHost,
                         ::testing::Values(RelaySlowCase{slow_get::kSteady200, slow_get::kLongMs},
                                           RelaySlowCase{slow_get::kSteady500, slow_get::kLongMs}),
                         [](const ::testing::TestParamInfo<RelaySlowCase>& i) { return slow_get::pace_name(i.param.pace); });

// A host behind the relay that stops reading in the middle of a get (its machine still
// answers): the relay keeps it, and the frame, which has nothing waiting on the host (the
// file waits on the disk), keeps the link and its relay past the take-nothing bound with no
// box. SIGTERM then ends the frame quietly, and the relay with it.
TEST_F(RelayEndToEnd, AHostThatStopsReadingBehindTheRelayIsKeptWhileTheFrameGoesOn) {
    relay_test::PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    ASSERT_NO_FATAL_FAILURE(start_get_to_steady_reader());
    host_->hold_reading(true);
    // Past the take-nothing bound, the relay's look and the frame's reaction.
    EXPECT_FALSE(box_seen([this] { return ui_log(); }, common::kPeerTakesNothingMs + 30000)) << ui_log();
    EXPECT_FALSE(kvt_ended(0)) << "the frame ended";
    EXPECT_EQ(processes_of(qel_ / "proxy_kvterm.exe").size(), 1u) << "the relay ended";
    EXPECT_EQ(frame_run::frame_logs(qel_).find("net_down=2"), std::string::npos) << frame_run::frame_logs(qel_);
    ASSERT_EQ(::kill(static_cast<pid_t>(kvt_->pid()), SIGTERM), 0);
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the frame did not end on SIGTERM";
    EXPECT_TRUE(relay_gone(qel_test::kReadyMs)) << "the relay outlived the frame";
}

// A relay stopped (SIGSTOP) in the middle of a get to a live host: the frame, which judges
// its relay by the relay's own life, gives it up once it has been stopped for its bound,
// says so, ends it (it is never continued) and ends; not before the bound.
TEST_F(RelayEndToEnd, ARelayStoppedUnderAGetIsGivenUp) {
    relay_test::PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    ASSERT_NO_FATAL_FAILURE(start_get_to_steady_reader());
    auto relays = processes_of(qel_ / "proxy_kvterm.exe");
    ASSERT_EQ(relays.size(), 1u);
    ASSERT_EQ(::kill(relays[0], SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();
    // The promise: the frame's bound for a stopped relay, plus 25 s for the frame's
    // reaction; the box is that moment.
    const auto bound = std::chrono::milliseconds(kvt::kRelayStoppedMs) + std::chrono::seconds(25);
    const auto noticed = box_seen([this] { return ui_log(); }, kvt::kRelayStoppedMs + 60000);
    ASSERT_TRUE(noticed) << "the stopped relay was kept\n" << ui_log();
    std::fprintf(stderr, "the stopped relay was given up %lld ms after its stop\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*noticed - stopped).count()));
    EXPECT_LT(*noticed - stopped, bound);
    EXPECT_GE(*noticed - stopped, std::chrono::milliseconds(kvt::kRelayStoppedMs)) << "given up too soon";
    EXPECT_NE(frame_run::frame_logs(qel_).find("relay stopped for"), std::string::npos) << "given up for another cause\n"
                                                                            << frame_run::frame_logs(qel_);
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the frame did not end after its box";
    EXPECT_TRUE(relay_gone(qel_test::kReadyMs)) << "the frame left its stopped relay behind";
    for (pid_t p : processes_of(qel_ / "proxy_kvterm.exe")) ::kill(p, SIGCONT);
}

// The frame ended by SIGTERM while its relay is stopped: the frame ends quietly, and ends
// its relay too (a stopped relay would never see its connection close).
TEST_F(RelayEndToEnd, AStoppedRelayEndsWithTheFrame) {
    relay_test::PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    ASSERT_NO_FATAL_FAILURE(start_hosts());
    ui_script({"IDNO", "IDNO"});
    ASSERT_NO_FATAL_FAILURE(start_kvt("ssl:127.0.0.1=relay.test"));
    ASSERT_TRUE(host_->accept(qel_test::kReadyMs)) << "the relay did not reach the host\n" << ui_log();
    ASSERT_TRUE(host_->send_block(99, 'I', "HOST:a:b:c:0"));
    ASSERT_TRUE(host_->expect(frame(99, 'I', "w95-V1.10:*"), qel_test::kReadyMs)) << ui_log();
    auto relays = processes_of(qel_ / "proxy_kvterm.exe");
    ASSERT_EQ(relays.size(), 1u);
    ASSERT_EQ(::kill(relays[0], SIGSTOP), 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(kvt_->pid()), SIGTERM), 0);
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the frame did not end on SIGTERM";
    EXPECT_EQ(ui_log().find("NET STATUS ERROR"), std::string::npos) << ui_log();
    EXPECT_TRUE(relay_gone(qel_test::kReadyMs)) << "the stopped relay outlived the frame";
    for (pid_t p : processes_of(qel_ / "proxy_kvterm.exe")) ::kill(p, SIGCONT);
}

// An ending signal while the frame's answers wait on its full socket to the relay: the host
// behind the relay, with a 4 KB receive buffer, never reads and asks for the listing of a
// folder of 500 files (100,000 bytes each) 200 times, more than every buffer on the way
// takes. The frame ends on SIGTERM, SIGINT or SIGHUP as fast as an idle frame through the
// relay does (the control, right before: within 2 s on an idle machine), quietly, and its
// relay ends with it.
class RelayEndSignal : public RelayEndToEnd, public ::testing::WithParamInterface<int> {
protected:
    // The control: a frame through the relay to the host, with nothing to send, ends on the
    // signal; the time it took. Its logs go before the case's own run.
    std::chrono::milliseconds idle_frame_end() {
        start_kvt("ssl:127.0.0.1=relay.test");
        std::chrono::milliseconds took{0};
        if (!HasFatalFailure()) {
            EXPECT_TRUE(host_->accept(qel_test::kReadyMs)) << "the relay did not reach the host\n" << ui_log();
            took = qel_test::time_of([&] {
                EXPECT_EQ(::kill(static_cast<pid_t>(kvt_->pid()), GetParam()), 0);
                EXPECT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the idle frame did not end on the signal";
            });
        }
        kvt_.reset();
        EXPECT_TRUE(relay_gone(qel_test::kReadyMs));
        host_->close();
        std::error_code ec;
        fs::remove_all(qel_ / "kvtlog", ec);
        return took;
    }
};

TEST_P(RelayEndSignal, EndsAFrameWhoseAnswersWaitOnAFullSocket) {
    relay_test::PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    ASSERT_NO_FATAL_FAILURE(start_hosts());
    // 500 files of 200-character names: listings of 100,000 bytes that cost the frame few
    // looks at the disk, so it has made all it can long before the test's patience ends.
    for (int i = 0; i < 500; ++i) {
        char name[256];
        std::snprintf(name, sizeof name, "C/qel/many/%s_%05d.dat", std::string(180, 'n').c_str(), i);
        tree_.write(name, "");
    }
    ui_script({"IDNO", "IDNO", "IDNO", "IDNO"});
    const qel_test::ControlBound bound{idle_frame_end()};
    ASSERT_FALSE(HasFailure());
    host_->set_read_pace(1, 1000, 4096);
    host_->hold_reading(true);
    ASSERT_NO_FATAL_FAILURE(start_kvt("ssl:127.0.0.1=relay.test"));
    ASSERT_TRUE(host_->accept(qel_test::kReadyMs)) << "the relay did not reach the host\n" << ui_log();
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(host_->send_block(99, 'f', "C:\\qel\\many\\."));
    // The sign: the frame's send queue holds bytes that no longer move, and the frame has
    // nothing more to do (the answers it could make are made).
    ASSERT_TRUE(frame_sockets::sends_wait_idle(static_cast<pid_t>(kvt_->pid()), 2000, qel_test::kReadyMs))
        << "the frame's sends never waited on its socket";
    ASSERT_FALSE(kvt_ended(0)) << "the frame ended by itself";
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(static_cast<pid_t>(kvt_->pid()), GetParam()), 0);
    EXPECT_TRUE(kvt_ended(static_cast<int>(bound.bound().count()))) << "the frame still waits after the signal";
    std::fprintf(stderr, "ended %lld ms after the signal (the idle frame: %lld ms)\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()),
                 static_cast<long long>(bound.control.count()));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, bound.bound());
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs));
    EXPECT_EQ(ui_log().find("NET STATUS ERROR"), std::string::npos) << "a box for an end the user asked for\n"
                                                                   << ui_log();
    EXPECT_NE(frame_run::frame_logs(qel_).find("ended by signal " + std::to_string(GetParam())), std::string::npos)
        << frame_run::frame_logs(qel_);
    EXPECT_TRUE(relay_gone(qel_test::kReadyMs)) << "the relay outlived the frame";
}

INSTANTIATE_TEST_SUITE_P(Signals, RelayEndSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(sigabbrev_np(i.param)); });

// The install step's sealer: what it refuses (exit code 1, the suite folder untouched),
// and a small CA file sealed into a bundle the relay's checks take (at least 1000 bytes,
// the suite folder's constants).
TEST(SealBundle, RefusesWhatIsNoCaFileAndSealsOneThatIs) {
    qel_test::TempDir dir;
    const fs::path suite = dir.path() / "qel";
    fs::create_directories(suite);
    std::ofstream(suite / "qel_link.ini") << "[CaBundle]\r\nSeed=0BADF00D\r\n";
    const std::string tool = QEL_BIN_DIR "/qel_seal_bundle";
    const fs::path key = dir.path() / "ca.key", ca = dir.path() / "ca.pem";
    ASSERT_TRUE(qel_test::make_test_certificate(key, ca, {}, "QEL office CA"));
    const std::string pem = *qel_test::read_file(ca);
    auto file = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
        return (dir.path() / name).string();
    };
    struct Case {
        std::string file;
        int code;
    } cases[] = {
        {(dir.path() / "missing.pem").string(), 1},
        {file("empty.pem", ""), 1},
        {file("text.pem", "no certificate here\n"), 1},
        {file("cut.pem", pem.substr(0, pem.size() / 2) + "\n-----END CERTIFICATE-----\n"), 1},
        {file("sealed.pem", cab::seal(pem, cab::Constants{}, "2024/01/01", 1700000000, "d")), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qel_test::run_program(tool, {c.file, suite.string()}), c.code) << c.file;
        EXPECT_FALSE(fs::exists(suite / "cert_velmorac.pem")) << c.file;
    }
    EXPECT_EQ(qel_test::run_program(tool, {ca.string()}), 2) << "usage";

    // A CA file with a private key in it (`cat ca.pem ca.key > f`), of any kind, before or
    // after the certificate: refused with the reason, nothing written.
    const fs::path rsa = dir.path() / "rsa.key", ec = dir.path() / "ec.key", enc = dir.path() / "enc.key";
    ASSERT_EQ(qel_test::run_program("/usr/bin/openssl", {"rsa", "-in", key.string(), "-traditional", "-out", rsa.string()}), 0);
    ASSERT_EQ(qel_test::run_program("/usr/bin/openssl", {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", ec.string()}), 0);
    ASSERT_EQ(qel_test::run_program("/usr/bin/openssl",
                                    {"pkcs8", "-topk8", "-in", key.string(), "-passout", "pass:secret", "-out", enc.string()}),
              0);
    struct KeyCase {
        fs::path key;
        const char* kind;
    } keys[] = {{key, "PRIVATE KEY"}, {rsa, "RSA PRIVATE KEY"}, {ec, "EC PRIVATE KEY"}, {enc, "ENCRYPTED PRIVATE KEY"}};
    int n = 0;
    for (const auto& k : keys) {
        const std::string key_text = *qel_test::read_file(k.key);
        ASSERT_NE(key_text.find(std::string("-----BEGIN ") + k.kind + "-----"), std::string::npos) << k.kind;
        for (const std::string& text : {pem + key_text, key_text + pem}) {
            SCOPED_TRACE(k.kind);
            const fs::path f = dir.path() / ("withkey" + std::to_string(n++) + ".pem"), err = dir.path() / "err.txt";
            std::ofstream(f, std::ios::binary) << text;
            EXPECT_EQ(qel_test::run_program("/bin/sh", {"-c", "\"$0\" \"$1\" \"$2\" 2>\"$3\"", tool, f.string(), suite.string(),
                                                        err.string()}),
                      1);
            const std::string said = qel_test::read_file(err).value_or("");
            EXPECT_NE(said.find(std::string("holds a private key (-----BEGIN ") + k.kind + "-----)"), std::string::npos) << said;
            EXPECT_FALSE(fs::exists(suite / "cert_velmorac.pem"));
        }
    }

    // A key hidden inside the certificate block: its PKCS#8 base64 put behind the
    // certificate's (before the END line), or certificate and key DER encoded as one block.
    // Refused with the block named, nothing written.
    {
        const fs::path cert_der = dir.path() / "ca.der", key_der = dir.path() / "key.der", both = dir.path() / "both.der",
                       both_b64 = dir.path() / "both.b64";
        ASSERT_EQ(qel_test::run_program("/usr/bin/openssl", {"x509", "-in", ca.string(), "-outform", "DER", "-out", cert_der.string()}), 0);
        ASSERT_EQ(qel_test::run_program("/usr/bin/openssl", {"pkcs8", "-topk8", "-nocrypt", "-in", key.string(), "-outform", "DER",
                                                             "-out", key_der.string()}),
                  0);
        std::ofstream(both, std::ios::binary) << *qel_test::read_file(cert_der) << *qel_test::read_file(key_der);
        ASSERT_EQ(qel_test::run_program("/usr/bin/openssl", {"base64", "-in", both.string(), "-out", both_b64.string()}), 0);
        const std::string key_text = *qel_test::read_file(key);
        const std::string begin_key = "-----BEGIN PRIVATE KEY-----\n", end_key = "-----END PRIVATE KEY-----";
        ASSERT_EQ(key_text.rfind(begin_key, 0), 0u);
        const std::string key_base64 = key_text.substr(begin_key.size(), key_text.find(end_key) - begin_key.size());
        std::string hidden = pem;
        hidden.insert(hidden.find("-----END CERTIFICATE-----"), key_base64);
        struct Hidden {
            const char* name;
            std::string text;
            std::string says;
        } cases[] = {
            {"key base64 behind the certificate's", hidden, "certificate block 1 "},
            {"certificate and key as one block",
             "-----BEGIN CERTIFICATE-----\n" + *qel_test::read_file(both_b64) + "-----END CERTIFICATE-----\n",
             "certificate block 1 carries " + std::to_string(fs::file_size(key_der)) + " bytes after its certificate"},
        };
        for (const auto& h : cases) {
            SCOPED_TRACE(h.name);
            const fs::path f = dir.path() / "hidden.pem", err = dir.path() / "err.txt";
            std::ofstream(f, std::ios::binary) << h.text;
            EXPECT_EQ(qel_test::run_program("/bin/sh", {"-c", "\"$0\" \"$1\" \"$2\" 2>\"$3\"", tool, f.string(), suite.string(),
                                                        err.string()}),
                      1);
            const std::string said = qel_test::read_file(err).value_or("");
            EXPECT_NE(said.find(h.says), std::string::npos) << said;
            EXPECT_NE(said.find("nothing was sealed"), std::string::npos) << said;
            EXPECT_FALSE(fs::exists(suite / "cert_velmorac.pem"));
        }
    }

    // Only the certificate blocks are sealed: other text of the CA file stays out.
    const fs::path noisy = dir.path() / "noisy.pem";
    std::ofstream(noisy, std::ios::binary) << "Bag Attributes\n    friendlyName: office\nsubject=/CN=QEL office CA\n" << pem
                                           << "a note after the certificate\n";
    ASSERT_EQ(qel_test::run_program(tool, {noisy.string(), suite.string()}), 0);
    const std::string bundle = *qel_test::read_file(suite / "cert_velmorac.pem");
    EXPECT_GE(bundle.size(), 1000u) << "the relay refuses shorter bundles";
    EXPECT_NE(bundle.find(pem), std::string::npos) << "the certificate as it stands";
    for (const char* other : {"Bag Attributes", "friendlyName", "subject=", "a note after"})
        EXPECT_EQ(bundle.find(other), std::string::npos) << other;
    const cab::Check c = cab::check_text(bundle, cab::load_constants(suite), std::time(nullptr));
    EXPECT_EQ(c.verdict, cab::Verdict::ok);
    EXPECT_EQ(c.age_days, 0);
    EXPECT_EQ(cab::check_text(bundle, cab::Constants{}, std::time(nullptr)).verdict, cab::Verdict::checksum_mismatch)
        << "sealed with the built-in seed, not the suite folder's";
    int entries = 0;
    for (const auto& e : fs::directory_iterator(suite)) entries += e.path().filename().string()[0] == '.' ? 100 : 1;
    EXPECT_EQ(entries, 2) << "a temporary file stayed";
}

// The sealer reads its CA file through the open gate: a FIFO, a device, a link to either, a
// socket or a folder is refused at once without being opened, and a sparse 1 GiB file is
// refused after at most the sealer's bound (16 MiB) was read: the largest sealer run of this
// test stays far below the gigabyte an unbounded read would take. A CA file whose sealed
// form would be larger than the relay reads is refused too. Nothing is written.
TEST(SealBundle, OddCaFilesAreRefusedAtOnceInBoundedMemory) {
    qel_test::TempDir dir;
    const fs::path suite = dir.path() / "qel";
    fs::create_directories(suite);
    const std::string tool = QEL_BIN_DIR "/qel_seal_bundle";
    std::vector<qel_test::Odd> kinds(std::begin(qel_test::kOddKinds), std::end(qel_test::kOddKinds));
    kinds.push_back(qel_test::Odd::oversized);
    int n = 0;
    for (qel_test::Odd o : kinds) {
        SCOPED_TRACE(qel_test::odd_name(o));
        const fs::path ca = dir.path() / ("ca" + std::to_string(n++) + ".pem"), err = dir.path() / "err.txt";
        ASSERT_TRUE(qel_test::lay_odd(ca, o, 1ull << 30));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(qel_test::run_program("/bin/sh", {"-c", "\"$0\" \"$1\" \"$2\" 2>\"$3\"", tool, ca.string(), suite.string(),
                                                    err.string()},
                                        30000),
                  1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
        const std::string said = qel_test::read_file(err).value_or("");
        const std::string why = o == qel_test::Odd::oversized ? ": larger than 16777216 bytes; not a CA file"
                                : o == qel_test::Odd::folder ? std::string(": ") + std::strerror(EISDIR)
                                : o == qel_test::Odd::link_loop ? std::string(": ") + std::strerror(ELOOP)
                                : ": not a regular file (a FIFO, a device or a socket is never read)";
        EXPECT_EQ(said, "qel_seal_bundle: " + ca.string() + why + "\n");
        EXPECT_FALSE(fs::exists(suite / "cert_velmorac.pem"));
    }
    rusage children{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 256L * 1024) << "kilobytes at the peak of the largest sealer run";

    // Certificates enough for a sealed file over what the relay reads (999,980 bytes).
    const fs::path key = dir.path() / "ca.key", one = dir.path() / "one.pem", many = dir.path() / "many.pem";
    ASSERT_TRUE(qel_test::make_test_certificate(key, one, {}, "QEL office CA"));
    const std::string pem = *qel_test::read_file(one);
    {
        std::ofstream f(many, std::ios::binary);
        for (std::size_t size = 0; size < cab::kBundleReadMax; size += pem.size()) f << pem;
    }
    const fs::path err = dir.path() / "err.txt";
    EXPECT_EQ(qel_test::run_program("/bin/sh", {"-c", "\"$0\" \"$1\" \"$2\" 2>\"$3\"", tool, many.string(), suite.string(),
                                                err.string()}),
              1);
    const std::string said = qel_test::read_file(err).value_or("");
    EXPECT_NE(said.find("bytes; the relay reads at most 999980 (give fewer certificates); nothing was sealed"),
              std::string::npos)
        << said;
    EXPECT_FALSE(fs::exists(suite / "cert_velmorac.pem"));
}

}  // namespace
