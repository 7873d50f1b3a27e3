// The signs of life of the peer of a loopback connection (common::PeerWatch): its
// receiving end reads only when the test says so. Time counts only between looks and at
// most the caller's gap per look; a byte taken, or nothing waiting, starts the counts
// again; a peer whose kernel answers the window probes is not silent however long it takes
// nothing, and one whose machine vanished (its network down) is.
#include "common/core/keepalive.h"

#include "support/bounds.h"
#include "support/loopback_listener.h"
#include "support/private_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

uint64_t clock_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

class PeerWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener_ = std::make_unique<qel_test::LoopbackListener>(4096);
        ASSERT_TRUE(listener_->ok());
        sender_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(listener_->port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(sender_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        peer_ = listener_->accept(qel_test::kReadyMs);
        ASSERT_GE(peer_, 0);
        ::fcntl(sender_, F_SETFL, ::fcntl(sender_, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        if (sender_ >= 0) ::close(sender_);
        if (peer_ >= 0) ::close(peer_);
    }
    // Sends until the socket takes no more: the peer, which reads nothing, has its window
    // closed and bytes wait.
    void fill() {
        std::vector<char> block(65536, 'x');
        while (::send(sender_, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
    }
    // Looks at fake times 1000 ms apart until the peer's end has acknowledged the last of
    // what fitted (two looks saw the same count): the time of the last look.
    uint64_t settle(uint64_t now) {
        EXPECT_TRUE(
            qel_test::within(qel_test::kReadyMs, [&] { return watch_.look(sender_, now += 1000, 1000).idle_ms > 0; }));
        return now;
    }
    // Looks every 100 ms of the real clock for `ms`; calls seen(signs) after each look.
    template <class F>
    void look_for(int ms, F seen) {
        const uint64_t end = clock_ms() + static_cast<uint64_t>(ms);
        while (clock_ms() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            seen(watch_.look(sender_, clock_ms(), 1000));
        }
    }

    // A network of the test's own where the machine allows it, whose loopback the test can
    // take down (else the machine's own loopback, and no vanishing).
    relay_test::PrivateNetwork net_{{}};
    std::unique_ptr<qel_test::LoopbackListener> listener_;
    int sender_ = -1, peer_ = -1;
    common::PeerWatch watch_;
};

TEST_F(PeerWatchTest, TimeCountsBetweenLooksAtMostTheGapEach) {
    fill();
    uint64_t now = settle(0);
    const uint64_t idle = watch_.look(sender_, now, 1000).idle_ms;
    // A look 500 ms later adds 500; one 40 s later (the owner did not run) adds the gap.
    EXPECT_EQ(watch_.look(sender_, now + 500, 1000).idle_ms, idle + 500);
    EXPECT_EQ(watch_.look(sender_, now + 40500, 1000).idle_ms, idle + 1500);
    EXPECT_EQ(watch_.look(sender_, now + 40700, 5000).idle_ms, idle + 1700);
}

TEST_F(PeerWatchTest, ABytesTakenStartsTheCountAgain) {
    fill();
    uint64_t now = settle(0);
    EXPECT_GT(watch_.look(sender_, now + 1000, 1000).idle_ms, 0u);
    // The peer reads: its end acknowledges more, and the count starts from 0.
    std::vector<char> buf(65536);
    ASSERT_GT(::read(peer_, buf.data(), buf.size()), 0);
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        const common::PeerSigns signs = watch_.look(sender_, now += 1000, 1000);
        return signs.idle_ms == 0 && signs.silent_ms == 0;
    }));
}

TEST_F(PeerWatchTest, NothingWaitingIsNeverATakenNothing) {
    ASSERT_EQ(::send(sender_, "abc", 3, MSG_NOSIGNAL), 3);
    char got[3];
    ASSERT_EQ(::recv(peer_, got, 3, MSG_WAITALL), 3);
    // Acknowledged and nothing waits: however long between looks, nothing is counted.
    uint64_t now = 0;
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        for (int i = 0; i < 3; ++i) {
            const common::PeerSigns signs = watch_.look(sender_, now += 10000, 10000);
            if (signs.idle_ms != 0 || signs.silent_ms != 0) return false;
        }
        return true;
    }));
    // A socket that cannot be asked tells nothing.
    const common::PeerSigns none = watch_.look(-1, now + 1000, 1000);
    EXPECT_EQ(none.idle_ms, 0u);
    EXPECT_EQ(none.silent_ms, 0u);
}

// A peer that reads nothing but whose kernel answers the window probes: it takes nothing
// all the while, yet its machine is never silent for longer than between two probes (0.2,
// 0.4, 0.8, 1.6 s apart at the start on loopback), and each answer starts that count again.
TEST_F(PeerWatchTest, AMachineThatAnswersItsProbesIsNotSilent) {
    fill();
    uint64_t last_idle = 0, last_silent = 0;
    int answers = 0;
    look_for(4000, [&](const common::PeerSigns& s) {
        if (s.silent_ms < last_silent) ++answers;
        last_idle = s.idle_ms;
        last_silent = s.silent_ms;
    });
    EXPECT_GE(last_idle, 3000u) << "the peer took bytes";
    EXPECT_GE(answers, 2) << "the answers to the window probes did not count";
    EXPECT_LT(last_silent, last_idle);
    EXPECT_FALSE((common::PeerSigns{last_silent, last_idle}.gone(common::kPeerSilentMs, common::kPeerTakesNothingMs)));
}

// The peer's machine vanishes (the network drops every packet, nobody is told): from then
// on no answer comes, and the silent count grows with every look.
TEST_F(PeerWatchTest, AVanishedMachineIsSilent) {
    if (!net_.ok()) GTEST_SKIP() << net_.why();
    fill();
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return watch_.look(sender_, clock_ms(), 1000).idle_ms > 0; }));
    ASSERT_TRUE(net_.cut());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // an answer on its way lands
    common::PeerSigns first = watch_.look(sender_, clock_ms(), 1000), last = first;
    look_for(3000, [&](const common::PeerSigns& s) { last = s; });
    EXPECT_GE(last.silent_ms, first.silent_ms + 2500) << "an answer counted after the machine vanished";
    EXPECT_GE(last.idle_ms, last.silent_ms);
    EXPECT_TRUE((common::PeerSigns{common::kPeerSilentMs, 0}.gone(common::kPeerSilentMs, common::kPeerTakesNothingMs)));
}

}  // namespace
