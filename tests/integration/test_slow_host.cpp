// The frame against a host on a slow line: a get of a large file to a host that reads
// little at a time keeps its link past the frame's bound for a silent machine, on loopback
// and over an Ethernet-sized link between two network namespaces, for hosts reading 200 B
// to 4 KB a second with ordinary buffers (their kernels open the window in steps tens of
// seconds apart) and into small windows; also when the frame itself was stopped for longer
// than its longest bound meanwhile. A host whose machine vanishes is given up within the
// silent bound. Hosts reading 100 to 500 B a second are kept past twice the take-nothing
// bound, for a get and for answers outside one. (The same through the TLS relay:
// test_relay_e2e.cpp; a host that stops reading: test_frame.cpp.)
#include "slow_get.h"

#include "frame_run_fixture.h"
#include "plat/base/process/process.h"
#include "support/odd_files.h"
#include "support/test_support.h"
#include "support/veth_net.h"
#include "tools/testhost/host.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Where the host is: on this machine, or behind a 1500-byte-MTU link.
enum class Line { loopback, ethernet };

class SlowHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(frame_run::lay_out_with_test_child(tree_, QEL_KVT, QEL_TEST_CHILD, &rt_, &qel_, &env_));
        ASSERT_TRUE(qel_test::lay_odd(qel_ / "big.dat", qel_test::Odd::oversized, slow_get::kFileBytes));
    }
    void TearDown() override {
        if (kvt_ && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        if (kvt_) kvt_->wait(5000);
        frame_run::end_own_children();
        if (HasFailure()) {
            frame_run::print_logs(tree_, {"ui.log"});
            std::fprintf(stderr, "---- frame logs\n%s", frame_logs().c_str());
        }
    }
    // The host: on loopback, or (with `link`) on the far side of the link.
    void make_host(relay_test::VethLink* link) {
        if (!link) {
            host_ = std::make_unique<testhost::Host>(0, (tree_.root() / "host.log").string());
            address_ = "127.0.0.1";
            return;
        }
        link->on_far_side([&] {
            host_ = std::make_unique<testhost::Host>(0, (tree_.root() / "host.log").string(),
                                                     relay_test::VethLink::kFarAddress);
        });
        address_ = relay_test::VethLink::kFarAddress;
    }
    // The frame connected to the host, which reads at `pace`.
    void connect(slow_get::Pace pace) {
        ASSERT_TRUE(host_);
        host_->set_read_pace(pace.bytes, pace.interval_ms, pace.receive_buffer);
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        kvt_ = plat::process::start_host(qel_ / "kvt.exe", {"-h=" + address_ + ":" + std::to_string(host_->port())}, opt);
        ASSERT_TRUE(kvt_);
        ASSERT_TRUE(host_->accept(qel_test::kReadyMs)) << "the frame did not connect";
    }
    std::string ui_log() const { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }
    std::string frame_logs() const { return frame_run::frame_logs(qel_); }

    qel_test::DriveTree tree_;
    fs::path rt_, qel_;
    frame_run::Env env_;
    std::unique_ptr<testhost::Host> host_;
    std::string address_;
    std::optional<plat::process::Process> kvt_;
};

struct SlowCase {
    Line line;
    slow_get::Pace pace;
    int slow_ms = slow_get::kSlowMs;
};

class SlowHostPace : public SlowHost, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowHostPace, AGetToASteadyReaderKeepsItsLink) {
    std::optional<relay_test::VethLink> link;
    if (GetParam().line == Line::ethernet) {
        link.emplace();
        if (!link->ok()) GTEST_SKIP() << link->why();
    }
    ASSERT_NO_FATAL_FAILURE(make_host(link ? &*link : nullptr));
    ASSERT_NO_FATAL_FAILURE(connect(GetParam().pace));
    slow_get::keeps_the_link(*host_, GetParam().pace, "C:\\qel\\big.dat", [this] { return ui_log(); },
                             GetParam().slow_ms);
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT) << "the frame ended";
    EXPECT_EQ(frame_logs().find("took nothing"), std::string::npos) << frame_logs();
}

INSTANTIATE_TEST_SUITE_P(
    Paces, SlowHostPace,
    ::testing::Values(SlowCase{Line::loopback, slow_get::kSteady200}, SlowCase{Line::loopback, slow_get::kSteady500},
                      SlowCase{Line::loopback, slow_get::kSteady1K}, SlowCase{Line::loopback, slow_get::kSteady4K},
                      SlowCase{Line::loopback, slow_get::kTrickle200},
                      SlowCase{Line::ethernet, slow_get::kSteady200}, SlowCase{Line::ethernet, slow_get::kSteady500},
                      SlowCase{Line::ethernet, slow_get::kSteady1K}, SlowCase{Line::ethernet, slow_get::kSteady4K}),
    [](const ::testing::TestParamInfo<SlowCase>& i) {
        return std::string(i.param.line == Line::loopback ? "loopback_" : "ethernet_") + slow_get::pace_name(i.param.pace);
    });

// The same past twice the take-nothing bound, at the slowest paces: their kernels may wait
// minutes between two openings of the window, and the host is kept all the while.
INSTANTIATE_TEST_SUITE_P(
    LongPaces, SlowHostPace,
    ::testing::Values(SlowCase{Line::loopback, slow_get::kSteady100, slow_get::kLongMs},
                      SlowCase{Line::loopback, slow_get::kSteady200, slow_get::kLongMs},
                      SlowCase{Line::loopback, slow_get::kSteady500, slow_get::kLongMs},
                      SlowCase{Line::ethernet, slow_get::kSteady200, slow_get::kLongMs}),
    [](const ::testing::TestParamInfo<SlowCase>& i) {
        return std::string(i.param.line == Line::loopback ? "loopback_" : "ethernet_") + slow_get::pace_name(i.param.pace);
    });

// Answers outside a get to a host reading 500 B a second with ordinary buffers, past twice
// the take-nothing bound: the host asks for 10,001 answers at once (640,064 bytes, more than
// it reads meanwhile); they wait for it in the socket and the frame's send queue, the
// frame's loop going on, and the link is kept. Once the host reads at full speed every
// answer arrives, the one to the block it sent last too.
TEST_F(SlowHost, AnswersToASteadyReaderKeepTheirLink) {
    ASSERT_NO_FATAL_FAILURE(make_host(nullptr));
    ASSERT_NO_FATAL_FAILURE(connect(slow_get::kSteady500));
    constexpr int kAsks = 10001;
    for (int i = 0; i < kAsks; ++i) ASSERT_TRUE(host_->send_block(99, 'I', "HOST"));
    EXPECT_FALSE(host_->expect_closed(slow_get::kLongMs)) << "the link was cut while the host read";
    const size_t slow = host_->received();
    EXPECT_GE(slow, slow_get::kSteady500.bytes * static_cast<size_t>(slow_get::kLongMs / 1000) / 4)
        << "the host did not read all the while";
    ASSERT_LT(slow, static_cast<size_t>(kAsks) * kvt::kBlockSize) << "the host read every answer: nothing waited";
    EXPECT_EQ(ui_log().find("NET STATUS ERROR"), std::string::npos) << ui_log();
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT) << "the frame ended";
    host_->set_read_pace(0, 0, 0);
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        return host_->received() >= static_cast<size_t>(kAsks) * kvt::kBlockSize;
    })) << "not every answer arrived";
    const std::vector<testhost::FrameMsg> answers = host_->frames();
    ASSERT_FALSE(answers.empty());
    size_t info = 0;
    for (const testhost::FrameMsg& f : answers)
        if (f.letter == 'I') ++info;
    EXPECT_EQ(info, static_cast<size_t>(kAsks));
    EXPECT_EQ(frame_logs().find("took nothing"), std::string::npos) << frame_logs();
}

// The frame is stopped (SIGSTOP, as a suspended machine) for longer than its longest bound,
// and the host reads nothing meanwhile either (the line is as suspended as the machine):
// the time the frame did not run never counts against the host. Once both go on, so does
// the get, and it ends whole.
TEST_F(SlowHost, AFrameStoppedLongerThanTheBoundKeepsItsSlowHost) {
    ASSERT_NO_FATAL_FAILURE(make_host(nullptr));
    ASSERT_NO_FATAL_FAILURE(connect(slow_get::kLine));
    slow_get::keeps_the_link(*host_, slow_get::kLine, "C:\\qel\\big.dat", [this] { return ui_log(); }, 10000, [&] {
        host_->hold_reading(true);
        ASSERT_EQ(kill(kvt_->pid(), SIGSTOP), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(common::kPeerTakesNothingMs + 5000));
        ASSERT_EQ(kill(kvt_->pid(), SIGCONT), 0);
        host_->hold_reading(false);
    });
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT) << "the frame ended";
}

// The host's machine vanishes in the middle of a get (its interface goes down: it answers
// nothing more, and nobody is told): the frame gives it up once it has been silent for its
// bound, says so and ends; not by the longer bound of a host that takes nothing.
TEST_F(SlowHost, AHostWhoseMachineVanishesIsGivenUpWithinItsBound) {
    relay_test::VethLink link;
    if (!link.ok()) GTEST_SKIP() << link.why();
    ASSERT_NO_FATAL_FAILURE(make_host(&link));
    ASSERT_NO_FATAL_FAILURE(connect(slow_get::kSteady4K));
    ASSERT_TRUE(host_->send_block(99, 'f', "C:\\qel\\big.dat"));
    ASSERT_TRUE(host_->expect(testhost::frame(99, 'f'), qel_test::kReadyMs)) << "no echo of the get";
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return host_->received() > 8192; })) << "the file does not come";
    ASSERT_TRUE(link.vanish());
    const auto vanished = std::chrono::steady_clock::now();
    // The promise: given up within the silent bound of the frame's own looks (the last
    // answer came at the latest when the machine vanished), plus 25 s for the frame's
    // reaction; the box is that moment.
    const auto bound = std::chrono::milliseconds(common::kPeerSilentMs) + std::chrono::seconds(25);
    std::optional<std::chrono::steady_clock::time_point> noticed;
    qel_test::within(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()) + 5000, [&] {
        if (ui_log().find("|NET STATUS ERROR|ネットが切断されました。") == std::string::npos) return false;
        noticed = std::chrono::steady_clock::now();
        return true;
    });
    ASSERT_TRUE(noticed) << "the frame did not give up the vanished host\n" << ui_log();
    std::fprintf(stderr, "given up %lld ms after the host's machine vanished\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*noticed - vanished).count()));
    EXPECT_LT(*noticed - vanished, bound);
    EXPECT_NE(frame_logs().find("host's machine silent"), std::string::npos) << "given up for another cause\n" << frame_logs();
    EXPECT_EQ(kvt_->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the frame did not end after its box";
}

}  // namespace
