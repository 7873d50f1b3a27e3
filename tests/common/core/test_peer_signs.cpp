// PeerWatch driven by recorded kernel states (plat::net::TcpState sequences) in place of a
// socket: each sign that the peer's machine answers starts the silent count again on its
// own — a new acknowledgement (also of a window probe), another window announced, the
// probes without answer back to 0 — while a peer that gives none of them is silent, and
// one that takes nothing stays idle whatever its machine answers.
#include "common/core/keepalive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using plat::net::TcpState;

// A peer with `waiting` bytes for it whose last acknowledgement came at `ack_at` (the
// frame's clock), seen at `now`.
TcpState seen(uint64_t now, uint64_t ack_at, uint64_t acked = 1000, std::optional<uint32_t> window = 0,
              uint8_t probes = 0, int64_t waiting = 4096) {
    TcpState s;
    s.waiting = waiting;
    s.bytes_acked = acked;
    s.last_ack_ms = static_cast<uint32_t>(now - ack_at);
    s.peer_window = window;
    s.probes = probes;
    return s;
}

// One recorded look: the kernel's state at `now` and the silent and idle counts the watch
// must show after it.
struct Look {
    uint64_t now;
    TcpState state;
    uint64_t silent_ms;
    uint64_t idle_ms;
};

struct Sequence {
    std::string name;
    std::vector<Look> looks;
};

// Looks one second apart (the gap bound 1 s): after the first look, which only records,
// each adds 1000 ms to the counts unless a sign starts one again. The peer's last
// acknowledgement stands at 0 unless a case moves it.
std::vector<Sequence> sequences() {
    return {
        {"NoSignIsSilenceAndTakingNothing",
         {{1000, seen(1000, 0), 0, 0}, {2000, seen(2000, 0), 1000, 1000}, {3000, seen(3000, 0), 2000, 2000},
          {4000, seen(4000, 0, 1000, 0, 3), 3000, 3000}}},
        {"AnotherWindowAnnouncedIsAnAnswer",
         {{1000, seen(1000, 0), 0, 0}, {2000, seen(2000, 0), 1000, 1000},
          // The window the peer announces changes, nothing else does: its machine answered.
          {3000, seen(3000, 0, 1000, 512), 0, 2000},
          {4000, seen(4000, 0, 1000, 512), 1000, 3000}}},
        {"ProbesBackToZeroIsAnAnswer",
         {{1000, seen(1000, 0, 1000, 0, 2), 0, 0}, {2000, seen(2000, 0, 1000, 0, 3), 1000, 1000},
          // The probes without answer fall back to 0, nothing else changes: an answer.
          {3000, seen(3000, 0, 1000, 0, 0), 0, 2000},
          {4000, seen(4000, 0, 1000, 0, 0), 1000, 3000}}},
        {"ANewAcknowledgementIsAnAnswer",
         {{1000, seen(1000, 0), 0, 0}, {2000, seen(2000, 0), 1000, 1000},
          // An acknowledgement of a probe: its time moves on, the count acknowledged does not.
          {3000, seen(3000, 2900), 0, 2000}, {4000, seen(4000, 2900), 1000, 3000}}},
        {"AnAcknowledgementWithinTheKernelsTickIsNoAnswer",
         {{1000, seen(1000, 0), 0, 0}, {2000, seen(2000, 20), 1000, 1000}}},
        {"ABytesTakenStartsBothCounts",
         {{1000, seen(1000, 0), 0, 0}, {2000, seen(2000, 0), 1000, 1000}, {3000, seen(3000, 2990, 1500), 0, 0},
          {4000, seen(4000, 2990, 1500), 1000, 1000}}},
        {"NothingWaitingCountsNothing",
         {{1000, seen(1000, 0), 0, 0}, {2000, seen(2000, 0, 1000, 0, 0, 0), 0, 0},
          {3000, seen(3000, 0, 1000, 0, 0, 0), 0, 0}}},
        {"AKernelThatTellsNoWindowKeepsTheLastOne",
         {{1000, seen(1000, 0, 1000, 256), 0, 0}, {2000, seen(2000, 0, 1000, std::nullopt), 1000, 1000},
          {3000, seen(3000, 0, 1000, std::nullopt), 2000, 2000}}},
        {"ALongGapAddsTheBoundOnly",
         {{1000, seen(1000, 0), 0, 0}, {61000, seen(61000, 0), 1000, 1000}, {61500, seen(61500, 0), 1500, 1500}}},
    };
}

class PeerSignsTest : public ::testing::TestWithParam<Sequence> {};

TEST_P(PeerSignsTest, CountsAsRecorded) {
    common::PeerWatch watch;
    for (size_t i = 0; i < GetParam().looks.size(); ++i) {
        const Look& l = GetParam().looks[i];
        const common::PeerSigns signs = watch.look(l.state, l.now, 1000);
        EXPECT_EQ(signs.silent_ms, l.silent_ms) << "look " << i;
        EXPECT_EQ(signs.idle_ms, l.idle_ms) << "look " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Recorded, PeerSignsTest, ::testing::ValuesIn(sequences()),
                         [](const ::testing::TestParamInfo<Sequence>& i) { return i.param.name; });

// A socket that cannot be asked tells nothing, whatever was seen before.
TEST(PeerSigns, NoStateTellsNothing) {
    common::PeerWatch watch;
    watch.look(seen(1000, 0), 1000, 1000);
    watch.look(seen(2000, 0), 2000, 1000);
    const common::PeerSigns none = watch.look(std::optional<TcpState>{}, 3000, 1000);
    EXPECT_EQ(none.silent_ms, 0u);
    EXPECT_EQ(none.idle_ms, 0u);
}

}  // namespace
