// Notice of a peer that vanished without closing (a cable pulled, a host switched off, a
// router that drops everything), and of a peer that has stopped taking what is sent to it.
//
// - An idle connection: TCP keepalive with short probes, so the connection fails within
//   about a minute instead of the kernel's quarter of an hour. No byte is added to the
//   stream.
// - Bytes waiting in the socket: the owner of the socket looks at it now and then
//   (`PeerTakeWatch`) and gives the peer up once it has taken none of them for its bound.
//   What counts is what the peer's end acknowledges, never how often the owner was told
//   the socket has room, nor time in which the owner itself did not run (stopped,
//   suspended, busy elsewhere).
//
// There is no socket user time-out (TCP_USER_TIMEOUT): the kernel counts it over a peer
// that keeps its receive window small and acknowledges every probe (a slow reader), and
// would cut such a peer in the middle of a long transfer.
//
// Used on the host connections: the frame's socket to the host (or the relay) and the
// relay's socket to the host.
#pragma once

#include <cstdint>

namespace common {

// Idle time before the first probe, the time between probes, and the probes without
// answer that end the connection.
inline constexpr int kKeepIdleSeconds = 20;
inline constexpr int kKeepIntervalSeconds = 5;
inline constexpr int kKeepProbes = 4;

// The time a peer may take nothing of the bytes waiting for it before it is given up.
inline constexpr int kPeerStallMs = 30000;

// Sets the keepalive options on a TCP socket (and no user time-out); false when one could
// not be set.
bool set_link_keepalive(int fd);

// What the peer of a connected TCP socket takes: looked at by the socket's owner at its
// own pace. The peer counts as taking nothing while bytes wait in the socket (sent and not
// acknowledged, or not sent yet) and the count of bytes its end acknowledged stays the
// same. Each look adds the time since the previous one, but never more than the caller's
// `max_gap_ms` (the longest a look of a running owner may lag behind the previous one), so
// time in which the owner was stopped does not count against the peer.
class PeerTakeWatch {
public:
    // One look at `fd` at `now_ms` (a monotonic clock in milliseconds): the time the peer
    // has taken nothing while bytes waited, up to now (0 while it takes, or nothing waits,
    // or the socket cannot be asked).
    uint64_t look(int fd, uint64_t now_ms, uint64_t max_gap_ms);

private:
    bool seen_ = false;
    uint64_t acked_ = 0;    // bytes the peer had acknowledged at the last look
    uint64_t last_ms_ = 0;  // time of the last look
    uint64_t idle_ms_ = 0;  // time counted since the peer last took a byte
};

}  // namespace common
