// A get of a large file to a host on a slow line that keeps reading: the frame keeps the
// link past its bound for a host whose machine gives no sign of life (it judges the host
// by every sign it gives: the bytes it takes and its kernel's answers), the whole file arrives
// with its check value once the host reads at full speed, and the host's block that came
// behind the get is answered after its last byte. Shared by the plain link's tests and
// those through the TLS relay.
#pragma once

#include "frame/link.h"
#include "support/bounds.h"
#include "tools/testhost/host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace slow_get {

// Far larger than every buffer on the way (the sockets, the relay's): the get's file is
// still going out when the slow phase ends.
inline constexpr uint64_t kFileBytes = 16ull << 20;
// How long the host reads slowly: past the bound of a silent machine (the take-nothing
// bound is longer still: a host reading steadily is in no danger of it once its kernel has
// opened its window a few times).
inline constexpr int kSlowMs = common::kPeerSilentMs + 5000;
// Past twice the take-nothing bound: a host whose machine answers is kept however long its
// kernel waits between two openings of its window (minutes at a few hundred bytes a
// second), as long as nothing of the frame waits on it.
inline constexpr int kLongMs = 2 * common::kPeerTakesNothingMs + 10000;

// How a slow host reads (set before its accept): `bytes` every `interval_ms`, into a
// receive buffer of `receive_buffer` bytes (0: the system's own, as an ordinary host).
struct Pace {
    size_t bytes;
    int interval_ms;
    int receive_buffer;
};
// About 20 KB/s (a slow or congested line) into a 4 KB window.
inline constexpr Pace kLine{2048, 100, 4096};
// Hosts reading steadily once a second with ordinary buffers: their kernels open the
// window in steps tens of seconds apart however regularly they read.
inline constexpr Pace kSteady100{100, 1000, 0};
inline constexpr Pace kSteady200{200, 1000, 0};
inline constexpr Pace kSteady500{500, 1000, 0};
inline constexpr Pace kSteady1K{1024, 1000, 0};
inline constexpr Pace kSteady4K{4096, 1000, 0};
// 200 bytes a second into a 4 KB window.
inline constexpr Pace kTrickle200{200, 1000, 4096};

// A readable name of a pace for a parameterised test.
inline std::string pace_name(const Pace& p) {
    return std::to_string(p.bytes) + "B_per_" + std::to_string(p.interval_ms) + "ms_" +
           (p.receive_buffer > 0 ? std::to_string(p.receive_buffer) + "B_buffer" : std::string("ordinary_buffer"));
}

// The host (connected, reading at `pace`) gets `name`: see above. `ui_log` gives the
// frame's box log.
// `meanwhile` runs once the get is under way, before the slow phase of `slow_ms`. Without
// `finish` the test ends after the slow phase (the rest of the file is not read).
inline void keeps_the_link(testhost::Host& host, Pace pace, const std::string& name,
                           const std::function<std::string()>& ui_log, int slow_ms = kSlowMs,
                           const std::function<void()>& meanwhile = {}, bool finish = true) {
    using testhost::frame;
    ASSERT_TRUE(host.send_block(99, 'f', name));
    ASSERT_TRUE(host.expect(frame(99, 'f'), qel_test::kReadyMs)) << "no echo of the get";
    // A block right behind the get: held until its last byte.
    ASSERT_TRUE(host.send_block(99, 'I', "HOST"));
    if (meanwhile) meanwhile();
    EXPECT_FALSE(host.expect_closed(slow_ms)) << "the link was cut in the middle of the slow get";
    const size_t slow = host.received();
    // The host read all the while (a quarter of its pace at least) and the file is still
    // going out (else nothing was tested).
    EXPECT_GE(slow, pace.bytes * static_cast<size_t>(slow_ms / pace.interval_ms) / 4)
        << "the host did not read all the while";
    ASSERT_LT(slow, kFileBytes / 2) << "the host read too fast to be slow";
    EXPECT_EQ(ui_log().find("NET STATUS ERROR"), std::string::npos) << ui_log();
    EXPECT_TRUE(host.absent(frame(99, 'I'), 0)) << "a held block was answered in the middle of the file";
    if (!finish) return;
    // The host reads at full speed: the file arrives whole, then the held block's answer.
    host.set_read_pace(0, 0, 0);
    auto got = host.expect_get(qel_test::kReadyMs);
    ASSERT_TRUE(got) << "the get did not end";
    EXPECT_EQ(got->payload.size(), kFileBytes);
    EXPECT_TRUE(got->length_ok);
    EXPECT_TRUE(got->check_ok);
    EXPECT_TRUE(host.expect(frame(99, 'I', "w95-V*"), qel_test::kReadyMs)) << "the held block was not answered";
}

}  // namespace slow_get
