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

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether every processor's queue of received packets (the 12th column of
// /proc/net/softnet_stat, Linux 5.10 on) has been seen empty since the first call with this
// `seen` (one flag per processor): then every packet that entered a queue before that call
// has been taken in. Nullopt where the kernel does not tell the queues' lengths.
std::optional<bool> receive_queues_drained(std::vector<bool>& seen) {
    std::ifstream in("/proc/net/softnet_stat");
    std::size_t row = 0;
    for (std::string line; std::getline(in, line); ++row) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string x; fields >> x;) f.push_back(x);
        if (f.size() < 12) return std::nullopt;
        if (seen.size() <= row) seen.resize(row + 1, false);
        if (std::stoul(f[11], nullptr, 16) == 0) seen[row] = true;
    }
    if (row == 0) return std::nullopt;
    return std::find(seen.begin(), seen.end(), false) == seen.end();
}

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
    // Looks at the real clock, every 50 ms as far as the machine lets it, until
    // done(signs, added) holds, `added` being the time the looks since the first added (each
    // gap at most the 1000 ms given, as the watch counts it); false when it never did.
    template <class F>
    bool look_until(F done) {
        uint64_t at = clock_ms(), added = 0;
        return qel_test::within(qel_test::kReadyMs, [&] {
            const uint64_t now = clock_ms();
            added += std::min<uint64_t>(now - at, 1000);
            at = now;
            return done(watch_.look(sender_, now, 1000), added);
        });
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
    uint64_t last_idle = 0, last_silent = 0, idle_added = 0;
    int answers = 0;
    ASSERT_TRUE(look_until([&](const common::PeerSigns& s, uint64_t added) {
        if (s.silent_ms < last_silent) ++answers;
        last_idle = s.idle_ms;
        last_silent = s.silent_ms;
        if (s.idle_ms == 0) idle_added = added;  // the bytes that fitted still being taken
        return added - idle_added >= 3000 && answers >= 2;
    })) << "the answers to the window probes did not count: " << answers << " answers";
    EXPECT_GE(last_idle, 3000u) << "the peer took bytes";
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
    // The interface is down once the call returns: nothing enters a queue of received
    // packets from it any more. An answer on its way lands once every such queue has been
    // seen empty.
    std::vector<bool> seen;
    std::optional<bool> drained;
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return !(drained = receive_queues_drained(seen)) || *drained; }));
    if (!drained) GTEST_SKIP() << "the kernel does not tell the lengths of its receive queues (/proc/net/softnet_stat)";
    // From then on each look adds its gap (at most the 1000 ms given) to the silent count:
    // no answer comes. Looks until they add 2.5 s, however far apart the machine lets them be.
    std::optional<common::PeerSigns> first;
    common::PeerSigns last;
    uint64_t added_first = 0, grown = 0;
    ASSERT_TRUE(look_until([&](const common::PeerSigns& s, uint64_t added) {
        if (!first) {
            first = s;
            added_first = added;
        }
        last = s;
        grown = added - added_first;
        return grown >= 2500 || s.silent_ms != first->silent_ms + grown;
    }));
    EXPECT_EQ(last.silent_ms, first->silent_ms + grown) << "an answer counted after the machine vanished";
    EXPECT_GE(last.idle_ms, last.silent_ms);
    EXPECT_TRUE((common::PeerSigns{common::kPeerSilentMs, 0}.gone(common::kPeerSilentMs, common::kPeerTakesNothingMs)));
}

}  // namespace
