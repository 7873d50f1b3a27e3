// What the peer of a loopback connection takes of the bytes waiting for it
// (common::PeerTakeWatch): its receiving end reads only when the test says so. Time counts
// only between looks and at most the caller's gap per look; a byte taken, or nothing
// waiting, starts the count again.
#include "common/core/keepalive.h"

#include "support/bounds.h"
#include "support/loopback_listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

class PeerTakeWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(listener_.ok());
        sender_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(listener_.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(sender_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        peer_ = listener_.accept(qel_test::kReadyMs);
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
        EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return watch_.look(sender_, now += 1000, 1000) > 0; }));
        return now;
    }

    qel_test::LoopbackListener listener_{4096};
    int sender_ = -1, peer_ = -1;
    common::PeerTakeWatch watch_;
};

TEST_F(PeerTakeWatchTest, TimeCountsBetweenLooksAtMostTheGapEach) {
    fill();
    uint64_t now = settle(0);
    const uint64_t idle = watch_.look(sender_, now, 1000);
    // A look 500 ms later adds 500; one 40 s later (the owner did not run) adds the gap.
    EXPECT_EQ(watch_.look(sender_, now + 500, 1000), idle + 500);
    EXPECT_EQ(watch_.look(sender_, now + 40500, 1000), idle + 1500);
    EXPECT_EQ(watch_.look(sender_, now + 40700, 5000), idle + 1700);
}

TEST_F(PeerTakeWatchTest, ABytesTakenStartsTheCountAgain) {
    fill();
    uint64_t now = settle(0);
    EXPECT_GT(watch_.look(sender_, now + 1000, 1000), 0u);
    // The peer reads: its end acknowledges more, and the count starts from 0.
    std::vector<char> buf(65536);
    ASSERT_GT(::read(peer_, buf.data(), buf.size()), 0);
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return watch_.look(sender_, now += 1000, 1000) == 0; }));
}

TEST_F(PeerTakeWatchTest, NothingWaitingIsNeverATakenNothing) {
    ASSERT_EQ(::send(sender_, "abc", 3, MSG_NOSIGNAL), 3);
    char got[3];
    ASSERT_EQ(::recv(peer_, got, 3, MSG_WAITALL), 3);
    // Acknowledged and nothing waits: however long between looks, nothing is counted.
    uint64_t now = 0;
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        for (int i = 0; i < 3; ++i)
            if (watch_.look(sender_, now += 10000, 10000) != 0) return false;
        return true;
    }));
    // A socket that cannot be asked tells nothing.
    EXPECT_EQ(watch_.look(-1, now + 1000, 1000), 0u);
}

}  // namespace
