// The frame's connect while nothing answers, through the real programs in a network of the
// test's own (a new network namespace; this thread and what it starts live in it):
// - a host address routed into the loopback interface, where nobody answers a connect;
// - a name server that takes the lookup's datagrams and never answers: a UDP socket of
//   this test on 127.0.0.1:53, named by a resolv.conf that only the frame sees (its own
//   mount namespace, qel_mount_ns_exec);
// - the relay proxy_kvterm connecting ("ssl:" host, private-address mode) to such an
//   address.
// Meanwhile the frame's window answers messages and paints, and SIGTERM ends the frame as
// soon as it ends an idle frame (the control: a connected frame of the same run), without
// a box; left alone, each wait ends after its own bound with the box it always showed.
// This program is a window process of the frame's runtime folder, so it asks the frame's
// window what only the frame's loop answers. Pictures: connect_waits/<case>.png.
#include "tools/testhost/host.h"

#include "window_process.h"

#include "frame/link.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/waits.h"
#include "plat/win/win.h"
#include "support/bounds.h"
#include "support/private_net.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace win = plat::win;
using std::chrono::milliseconds;

namespace {

// Whether a socket of this thread's network is connecting (SYN sent, no answer yet) to
// addr:port: the kernel's table of the namespace the calling thread lives in.
bool connecting_to(const std::string& addr, int port) {
    in_addr a{};
    if (inet_pton(AF_INET, addr.c_str(), &a) != 1) return false;
    std::ifstream in("/proc/thread-self/net/tcp");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        unsigned la = 0, lp = 0, ra = 0, rp = 0, st = 0;
        int sl = 0;
        if (std::sscanf(line.c_str(), " %d: %8X:%4X %8X:%4X %2X", &sl, &la, &lp, &ra, &rp, &st) != 6) continue;
        if (ra == a.s_addr && rp == static_cast<unsigned>(port) && st == 0x02) return true;
    }
    return false;
}

// What a frame of this run costs when nothing holds it: the answer of its window to a
// message, and its end after SIGTERM.
struct Idle {
    milliseconds answer{0};
    milliseconds end{0};
    std::optional<uint32_t> exit_code;  // after SIGTERM
};

// One wait of the connect that nothing answers.
struct Case {
    const char* name;
    const char* host;       // the -h= host text
    const char* peer;       // where the attempt waits: the address connected to ...
    int peer_port;          //   ... and its port (a name lookup: none)
    int bound_ms;           // the product's bound of the wait
    const char* box;        // the box it ends with, as the UI log shows it
};

const Case kCases[] = {
    {"connect", "10.77.0.2:9000", "10.77.0.2", 9000, kvt::kConnectMs, "|ホストにつながりません"},
    {"lookup", "qel-host.test:9000", nullptr, 0, kvt::kLookupMs, "ホスト名は見つかりません"},
};

std::string case_name(const ::testing::TestParamInfo<Case>& i) { return i.param.name; }

class ConnectWaits : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(textwin_it::init_window_process("integration_connect_waits")); }
    void SetUp() override {
        qel_ = tree_.drive('C') / "qel";
        fs::create_directories(qel_);
        fs::create_directories(tree_.drive('C') / "temp");
        fs::copy_file(QEL_KVT, qel_ / "kvt.exe");
        fs::copy_file(QEL_PROXY_KVTERM, qel_ / "proxy_kvterm.exe");
        auto env = [&](const char* name, std::optional<std::string> value) {
            env_.emplace_back(std::make_unique<qel_test::ScopedEnv>(name, std::move(value)));
        };
        env("QEL_UI_LOG", (tree_.root() / "ui.log").string());
        env("QEL_UI_SCRIPT", (tree_.root() / "ui.txt").string());
        tree_.write("ui.txt", "");
        // Two hosts, so that only the -h= host is connected by itself.
        tree_.write("C/qel/kvterm.txt", "$host = nohost-a.invalid\r\n$host = nohost-b.invalid\r\n$auto_exit = 0\r\n");
        // The name server of the frames started with their own resolver settings: long
        // time-outs, so that a lookup waited for on the window thread shows.
        tree_.write("resolv.conf", relay_test::kSilentResolvConf);
    }
    void TearDown() override {
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        if (kvt_) kvt_->wait(5000);
        kvt_.reset();
        qel_test::end_own_children();
        if (HasFailure()) std::fprintf(stderr, "---- ui.log\n%s", ui_log().c_str());
    }

    std::string ui_log() const { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }

    // The frame with -h=<host>, started from drive C; own_resolver: with the test's
    // resolv.conf in place of the system's.
    void start_kvt(const std::string& host, bool own_resolver) {
        plat::process::StartOptions opt;
        opt.show = plat::process::SW_SHOWNORMAL;
        opt.current_directory = "C:\\";
        const std::string arg = "-h=" + host;
        const std::string line = plat::process::join_command_line({"C:\\qel\\kvt.exe", arg});
        if (own_resolver)
            kvt_ = plat::process::start_host(
                QEL_MOUNT_NS_EXEC, {(tree_.root() / "resolv.conf").string(), "/etc/resolv.conf", (qel_ / "kvt.exe").string(), arg},
                opt, line);
        else
            kvt_ = plat::process::start_host(qel_ / "kvt.exe", {arg}, opt, line);
        ASSERT_TRUE(kvt_) << "kvt did not start";
    }

    // The frame with an "ssl:" host in the private-address mode whose address never
    // answers (a network of the test's own routes 192.168.77.0/24 into its loopback), once
    // its relay connects there; *relay: the relay's process.
    void start_relay_connecting(pid_t* relay);

    // The frame's own window (class "kvterm"), a readiness wait.
    win::HWND frame_window() {
        win::HWND h = 0;
        qel_test::within(qel_test::kReadyMs, [&] {
            h = win::find_window("kvterm", nullptr);
            return (h != 0 && win::window_process(h) == kvt_->pid()) || kvt_->wait(0) == plat::process::WAIT_OBJECT_0;
        });
        return h != 0 && win::window_process(h) == kvt_->pid() ? h : 0;
    }

    // The time the frame's window takes to answer a message (its loop's work: no register
    // of the window answers for it); nullopt when it did not within ms.
    std::optional<milliseconds> answer_time(win::HWND h, int ms) {
        bool answered = false;
        const auto took = qel_test::time_of([&] { answered = win::send_message_timeout(h, win::WM_NULL, 0, 0, ms, nullptr); });
        if (!answered) return std::nullopt;
        return took;
    }

    // SIGTERM to the frame and the time until it has ended (a readiness wait); *code: its
    // exit code.
    milliseconds end_by_sigterm(std::optional<uint32_t>* code = nullptr) {
        const milliseconds took = qel_test::time_of([&] {
            EXPECT_EQ(kill(kvt_->pid(), SIGTERM), 0);
            EXPECT_EQ(kvt_->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the frame did not end";
        });
        if (code) *code = kvt_->exit_code();
        return took;
    }

    // The control of this run: a frame connected to the test host, idle.
    Idle idle_frame() {
        Idle idle;
        testhost::Host host(0, (tree_.root() / "host.log").string());
        start_kvt("127.0.0.1:" + std::to_string(host.port()), false);
        EXPECT_TRUE(host.accept(qel_test::kReadyMs)) << "the control frame did not connect";
        const win::HWND h = frame_window();
        EXPECT_NE(h, 0u) << "no window of the control frame";
        if (auto t = answer_time(h, qel_test::kReadyMs)) idle.answer = *t;
        else ADD_FAILURE() << "the idle frame's window did not answer";
        idle.end = end_by_sigterm(&idle.exit_code);
        std::fprintf(stderr, "idle frame: answer %lld ms, end after SIGTERM %lld ms\n",
                     static_cast<long long>(idle.answer.count()), static_cast<long long>(idle.end.count()));
        kvt_.reset();
        return idle;
    }

    // The frame's window while it waits, saved as a person would see it; whether its owner
    // drew it (an empty picture: nobody answered).
    bool picture(win::HWND h, const std::string& name) {
        const std::string png = win::print_window(h);
        const fs::path dir = qel_test::artifacts_dir() / "connect_waits";
        fs::create_directories(dir);
        std::ofstream(dir / (name + ".png"), std::ios::binary) << png;
        return !png.empty();
    }

    qel_test::DriveTree tree_;
    fs::path qel_;
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env_;
    std::optional<plat::process::Process> kvt_;
};

// A case in a network of its own (a network namespace) where the addresses of `subnet`
// (a /24) lead nowhere; the case is skipped where no namespace can be made. The network
// goes after the programs, which use it.
class InPrivateNetwork : public ConnectWaits {
protected:
    void enter_network(const char* subnet) {
        net_ = std::make_unique<relay_test::PrivateNetwork>(std::vector<std::string>{});
        if (!net_->ok()) GTEST_SKIP() << net_->why();
        ASSERT_TRUE(net_->route_into_lo(subnet, 24));
    }
    void TearDown() override {
        ConnectWaits::TearDown();
        net_.reset();
    }

    std::unique_ptr<relay_test::PrivateNetwork> net_;
    Idle idle_;
};

// In a network of this test, where the case's peer never answers: the control of an idle
// frame (idle_), then the frame under test (kvt_), once it waits for that peer (the SYN
// sent, or the query arrived).
class ConnectNobodyAnswers : public InPrivateNetwork, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ConnectWaits::SetUp());
        ASSERT_NO_FATAL_FAILURE(enter_network("10.77.0.0"));
        if (IsSkipped()) return;
        dns_ = std::make_unique<relay_test::SilentNameServer>();
        ASSERT_TRUE(dns_->ok()) << "no name server socket on 127.0.0.1:53";
        idle_ = idle_frame();
        ASSERT_FALSE(HasFailure());

        const Case& c = GetParam();
        ASSERT_NO_FATAL_FAILURE(start_kvt(c.host, true));
        const bool waiting = qel_test::within(qel_test::kReadyMs, [&] {
            return (c.peer ? connecting_to(c.peer, c.peer_port) : dns_->asked()) ||
                   kvt_->wait(0) == plat::process::WAIT_OBJECT_0;
        });
        ASSERT_TRUE(waiting && kvt_->wait(0) != plat::process::WAIT_OBJECT_0)
            << "the frame never began to wait for the " << c.name << "\n" << ui_log();
    }
    void TearDown() override {
        ConnectWaits::TearDown();  // the programs first, then the name server and the network
        dns_.reset();
        net_.reset();
    }

    std::unique_ptr<relay_test::SilentNameServer> dns_;
};

// While the frame waits, its window answers as an idle one does and paints; SIGTERM ends it
// as it ends an idle frame, and no box is shown (the user asked for the end).
TEST_P(ConnectNobodyAnswers, TheWindowAnswersAndSigtermEndsTheAttemptAtOnce) {
    const Idle& idle = idle_;
    const win::HWND h = frame_window();
    ASSERT_NE(h, 0u) << "no frame window";
    const qel_test::ControlBound answer_bound{idle.answer};
    const auto answer = answer_time(h, static_cast<int>(answer_bound.bound().count()));
    EXPECT_TRUE(answer) << "the window did not answer within " << answer_bound.bound().count()
                        << " ms while the frame waits (idle: " << idle.answer.count() << " ms)";
    if (answer) {
        EXPECT_TRUE(picture(h, std::string("waiting_") + GetParam().name)) << "the window was not drawn";
    }

    const qel_test::ControlBound end_bound{idle.end};
    std::optional<uint32_t> code;
    const milliseconds took = end_by_sigterm(&code);
    std::fprintf(stderr, "end after SIGTERM while waiting: %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, end_bound.bound()) << "idle frame: " << idle.end.count() << " ms";
    // The same end as an idle frame's (a lookup left running must not spoil the exit).
    EXPECT_EQ(code, idle.exit_code);
    EXPECT_EQ(ui_log().find(GetParam().box), std::string::npos) << "a box after the user's own end";
}

// The window's close (as the window manager's close button sends it) while the frame waits
// ends the frame as SIGTERM ends an idle one, and no box is shown.
TEST_P(ConnectNobodyAnswers, ClosingTheWindowEndsTheAttemptAtOnce) {
    const win::HWND h = frame_window();
    ASSERT_NE(h, 0u) << "no frame window";
    const qel_test::ControlBound end_bound{idle_.end};
    const milliseconds took = qel_test::time_of([&] {
        EXPECT_TRUE(win::post_message(h, win::WM_CLOSE, 0, 0));
        EXPECT_EQ(kvt_->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the frame did not end";
    });
    std::fprintf(stderr, "end after the close while waiting: %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, end_bound.bound()) << "idle frame: " << idle_.end.count() << " ms";
    EXPECT_EQ(ui_log().find(GetParam().box), std::string::npos) << "a box after the user's own close";
}

// Left alone, the wait ends after its bound (not before), with the box a failed connect
// always showed; the frame then goes on (it answers) and ends on SIGTERM.
TEST_P(ConnectNobodyAnswers, TheWaitEndsAfterItsBoundWithItsBox) {
    const Idle& idle = idle_;
    const auto waiting = std::chrono::steady_clock::now();
    const Case& c = GetParam();
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return ui_log().find(c.box) != std::string::npos; }))
        << "no box after the " << c.name << " waited";
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - waiting);
    std::fprintf(stderr, "%s: box after %lld ms (bound %d ms)\n", c.name, static_cast<long long>(took.count()), c.bound_ms);
    // The attempt began before the wait was seen; the box comes at the bound, plus what the
    // frame's loop takes for a step here and now.
    EXPECT_GE(took + milliseconds(1000), milliseconds(c.bound_ms)) << "the box came before the bound";
    EXPECT_LT(took, milliseconds(c.bound_ms) + qel_test::ControlBound{idle.answer}.bound());
    const win::HWND h = frame_window();
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(answer_time(h, qel_test::kReadyMs)) << "the frame does not answer after its box";
    end_by_sigterm();
}

// The process of the relay the frame started from this test's suite folder; 0 when none runs.
pid_t relay_process(const fs::path& program) {
    std::error_code ec;
    const fs::path want = fs::canonical(program, ec);
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code rec;
        if (fs::read_symlink(e.path() / "exe", rec) == want) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// Whether process pid has ended (gone, or a zombie waiting to be reaped).
bool process_ended(pid_t pid) {
    const auto stat = qel_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    const size_t paren = stat->rfind(')');
    return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] == 'Z';
}

void ConnectWaits::start_relay_connecting(pid_t* relay) {
    ASSERT_NO_FATAL_FAILURE(start_kvt("ssl:192.168.77.2==", false));
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        return connecting_to("192.168.77.2", 9200) || kvt_->wait(0) == plat::process::WAIT_OBJECT_0;
    }) && kvt_->wait(0) != plat::process::WAIT_OBJECT_0)
        << "the relay never began to connect\n" << ui_log();
    *relay = relay_process(qel_ / "proxy_kvterm.exe");
    ASSERT_GT(*relay, 0) << "no relay runs";
}

// The relay cases: in a network of the case's own where the private addresses
// (192.168.77.0/24) lead nowhere, the control of an idle frame (idle_), then the frame
// under test with its relay connecting there (relay_: the relay's process).
class RelayConnecting : public InPrivateNetwork {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ConnectWaits::SetUp());
        ASSERT_NO_FATAL_FAILURE(enter_network("192.168.77.0"));
        if (IsSkipped()) return;
        idle_ = idle_frame();
        ASSERT_FALSE(HasFailure());
        ASSERT_NO_FATAL_FAILURE(start_relay_connecting(&relay_));
    }
    pid_t relay_ = 0;
};

// SIGTERM while the relay connects to a host that never answers (an "ssl:" host in the
// private-address mode, whose relay tries again for minutes): the frame ends as an idle one
// does, the relay ends with it, its report folder goes, and no box blames anything.
TEST_F(RelayConnecting, SigtermWhileTheRelayConnectsEndsTheRelayWithoutABox) {
    const win::HWND h = frame_window();
    ASSERT_NE(h, 0u) << "no frame window";
    const qel_test::ControlBound answer_bound{idle_.answer};
    const auto answer = answer_time(h, static_cast<int>(answer_bound.bound().count()));
    EXPECT_TRUE(answer) << "the window did not answer within " << answer_bound.bound().count()
                        << " ms while the relay connects";
    if (answer) {
        EXPECT_TRUE(picture(h, "relay_connecting")) << "the window was not drawn";
    }

    const qel_test::ControlBound end_bound{idle_.end};
    const milliseconds took = end_by_sigterm();
    std::fprintf(stderr, "end after SIGTERM while the relay connects: %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, end_bound.bound()) << "idle frame: " << idle_.end.count() << " ms";
    EXPECT_TRUE(process_ended(relay_)) << "the relay runs on after the frame";
    EXPECT_EQ(ui_log().find("接続でエラーがありました"), std::string::npos) << "a box after the user's own end";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tree_.drive('C') / "temp"))
        if (e.path().filename().string().rfind("sl2", 0) == 0) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "the relay's report folder is left: " << left.front();
}

// The time from now until the UI log shows `box` (a readiness wait; nullopt when it never
// did or the frame ended first).
std::optional<milliseconds> time_to_box(const std::function<std::string()>& log, const std::string& box,
                                        plat::process::Process& kvt) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool shown = qel_test::within(qel_test::kReadyMs, [&] {
        return log().find(box) != std::string::npos || kvt.wait(0) == plat::process::WAIT_OBJECT_0;
    });
    if (!shown || log().find(box) == std::string::npos) return std::nullopt;
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0);
}

// An "ssl:" host whose name the relay looks up behind a name server that never answers
// (the frame and its relay see the test's resolv.conf): the relay gives up after the
// suite's lookup bound, whatever the resolver's own time-outs, and the frame's box says
// that the name server did not answer, not that the name does not exist.
TEST_F(ConnectWaits, TheRelayBehindASilentNameServerSaysSoWithinTheLookupBound) {
    relay_test::PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    relay_test::SilentNameServer dns;
    ASSERT_TRUE(dns.ok()) << "no name server socket on 127.0.0.1:53";
    const Idle idle = idle_frame();
    ASSERT_FALSE(HasFailure());

    ASSERT_NO_FATAL_FAILURE(start_kvt("ssl:qel-host.test", true));
    // The control of the set-up: the relay's query reached the test's name server.
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return dns.asked() || kvt_->wait(0) == plat::process::WAIT_OBJECT_0; }) &&
                kvt_->wait(0) != plat::process::WAIT_OBJECT_0)
        << "the relay's lookup never reached the name server\n" << ui_log();
    const std::string box = "名前サーバーが qel-host.test の問い合わせに" + std::to_string(kvt::kLookupMs / 1000) + "秒間応答しません";
    const auto took = time_to_box([&] { return ui_log(); }, box, *kvt_);
    ASSERT_TRUE(took) << "no box that names the silent name server\n" << ui_log();
    std::fprintf(stderr, "relay lookup: box after %lld ms (bound %d ms)\n", static_cast<long long>(took->count()), kvt::kLookupMs);
    EXPECT_GE(*took + milliseconds(1000), milliseconds(kvt::kLookupMs)) << "given up before the bound";
    EXPECT_LT(*took, milliseconds(kvt::kLookupMs) + qel_test::ControlBound{idle.answer}.bound());
    EXPECT_EQ(ui_log().find("は存在しません"), std::string::npos) << "a silent name server told as a missing name";
    end_by_sigterm();
}

// An "ssl:" host whose name the relay looks up behind a name server that fails the lookup at
// once (it answers that it cannot resolve the name): the frame's box says so before the
// lookup bound could have passed, not that the name server was silent for that bound, and
// not that the name does not exist.
TEST_F(ConnectWaits, TheRelayBehindAFailingNameServerSaysSo) {
    relay_test::PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    relay_test::FailingNameServer dns;
    ASSERT_TRUE(dns.ok()) << "no name server socket on 127.0.0.1:53";

    ASSERT_NO_FATAL_FAILURE(start_kvt("ssl:qel-host.test", true));
    const std::string box = "名前サーバーが qel-host.test を解決できないと応答しました";
    const auto took = time_to_box([&] { return ui_log(); }, box, *kvt_);
    ASSERT_TRUE(took) << "no box that names the failing name server\n" << ui_log();
    std::fprintf(stderr, "relay lookup: box after %lld ms\n", static_cast<long long>(took->count()));
    EXPECT_GT(dns.answered(), 0) << "the relay's lookup never reached the name server";
    EXPECT_LT(*took, milliseconds(kvt::kLookupMs)) << "the lookup bound was waited out";
    EXPECT_EQ(ui_log().find("応答しません"), std::string::npos) << "a failing name server told as a silent one";
    EXPECT_EQ(ui_log().find("は存在しません"), std::string::npos) << "a failing name server told as a missing name";
    end_by_sigterm();
}

// A relay that stops working while it connects (stopped with SIGSTOP: alive, its report
// standing still): the frame gives it up once its report has not changed for
// kRelayQuietMs, ends it, and says so in its box.
TEST_F(RelayConnecting, AStoppedRelayIsGivenUpOnceItsReportStandsStill) {
    // The relay works (it connects, attempt after attempt, each reported) until it is stopped.
    ASSERT_EQ(::kill(relay_, SIGSTOP), 0);
    const std::string box = "から" + std::to_string(kvt::kRelayQuietMs / 1000) + "秒間報告がないため、接続を中止しました";
    const auto took = time_to_box([&] { return ui_log(); }, box, *kvt_);
    if (!took) ::kill(relay_, SIGKILL);
    ASSERT_TRUE(took) << "the frame waits on for the stopped relay\n" << ui_log();
    std::fprintf(stderr, "stopped relay: box after %lld ms (bound %d ms)\n", static_cast<long long>(took->count()), kvt::kRelayQuietMs);
    // The report last changed at most one connect attempt (3 s) and a poll before the stop.
    EXPECT_GE(*took + milliseconds(4000), milliseconds(kvt::kRelayQuietMs)) << "given up before the bound";
    EXPECT_LT(*took, milliseconds(kvt::kRelayQuietMs) + qel_test::ControlBound{idle_.answer}.bound());
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return process_ended(relay_); })) << "the relay was left running";
    end_by_sigterm();
}

INSTANTIATE_TEST_SUITE_P(Waits, ConnectNobodyAnswers, ::testing::ValuesIn(kCases), case_name);

}  // namespace
