// The frame against a host on a slow line: a get of a large file to a host that reads
// little at a time keeps its link past the frame's stall bound, at about 20 KB/s and at
// 1 KB a second into a 4 KB window, and also when the frame itself was stopped for longer
// than that bound meanwhile. (The same through the TLS relay: test_relay_e2e.cpp; a host
// that stops reading: test_frame.cpp.)
#include "slow_get.h"

#include "frame_run_fixture.h"
#include "plat/base/process/process.h"
#include "support/odd_files.h"
#include "support/test_support.h"
#include "tools/testhost/host.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;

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
        if (HasFailure()) frame_run::print_logs(tree_, {"ui.log"});
    }
    // The frame connected to a host reading at `pace`.
    void connect(slow_get::Pace pace) {
        host_.set_read_pace(pace.bytes, pace.interval_ms);
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        kvt_ = plat::process::start_host(qel_ / "kvt.exe", {"-h=127.0.0.1:" + std::to_string(host_.port())}, opt);
        ASSERT_TRUE(kvt_);
        ASSERT_TRUE(host_.accept(qel_test::kReadyMs)) << "the frame did not connect";
    }
    std::string ui_log() const { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }

    qel_test::DriveTree tree_;
    fs::path rt_, qel_;
    frame_run::Env env_;
    testhost::Host host_;
    std::optional<plat::process::Process> kvt_;
};

class SlowHostPace : public SlowHost, public ::testing::WithParamInterface<slow_get::Pace> {};

TEST_P(SlowHostPace, AGetToASlowReaderKeepsItsLink) {
    ASSERT_NO_FATAL_FAILURE(connect(GetParam()));
    slow_get::keeps_the_link(host_, GetParam(), "C:\\qel\\big.dat", [this] { return ui_log(); });
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT) << "the frame ended";
}

INSTANTIATE_TEST_SUITE_P(Paces, SlowHostPace, ::testing::Values(slow_get::kLine, slow_get::kTrickle));

// The frame is stopped (SIGSTOP, as a suspended machine) for longer than its stall bound,
// and the host reads nothing meanwhile either (the line is as suspended as the machine):
// the time the frame did not run never counts against the host. Once both go on, so does
// the get, and it ends whole.
TEST_F(SlowHost, AFrameStoppedLongerThanTheBoundKeepsItsSlowHost) {
    ASSERT_NO_FATAL_FAILURE(connect(slow_get::kLine));
    slow_get::keeps_the_link(host_, slow_get::kLine, "C:\\qel\\big.dat", [this] { return ui_log(); }, 10000, [&] {
        host_.hold_reading(true);
        ASSERT_EQ(kill(kvt_->pid(), SIGSTOP), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(kvt::kSendStallMs + 5000));
        ASSERT_EQ(kill(kvt_->pid(), SIGCONT), 0);
        host_.hold_reading(false);
    });
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT) << "the frame ended";
}

}  // namespace
