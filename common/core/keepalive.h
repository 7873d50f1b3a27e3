// Notice of a peer that vanished without closing (a cable pulled, a host switched off, a
// router that drops everything), and of a peer that has stopped taking what is sent to it.
//
// - An idle connection: TCP keepalive with short probes, so the connection fails within
//   about a minute instead of the kernel's quarter of an hour. No byte is added to the
//   stream.
// - Bytes waiting in the socket: the owner of the socket looks at it now and then
//   (`PeerWatch`) and gives the peer up once its machine has given no sign of life for one
//   bound, or, where the owner cannot go on without the peer, its application has taken
//   none of the bytes for a longer one. What counts is
//   what the peer's end acknowledges and announces, never how often the owner was told the
//   socket has room, nor time in which the owner itself did not run (stopped, suspended,
//   busy elsewhere). Acknowledged bytes alone cannot tell a slow reader: its kernel
//   reopens the window in steps that can lie minutes apart however steadily it reads, and
//   meanwhile answers only the window probes.
//
// There is no socket user time-out (TCP_USER_TIMEOUT): the kernel counts it over a peer
// that keeps its receive window small and acknowledges every probe (a slow reader), and
// would cut such a peer in the middle of a long transfer.
//
// Used on the host connections: the frame's socket to the host (or the relay) and the
// relay's socket to the host.
#pragma once

#include <cstdint>

#include "plat/base/net/tcp_state.h"

namespace common {

// Idle time before the first probe, the time between probes, and the probes without
// answer that end the connection.
inline constexpr int kKeepIdleSeconds = 20;
inline constexpr int kKeepIntervalSeconds = 5;
inline constexpr int kKeepProbes = 4;

// How long a peer with bytes waiting for it may go without any sign of life before it is
// given up:
// - its machine gives none (no acknowledgement at all, not even of a probe): it has
//   vanished. Above the longest a live machine may stay silent while it announces no room
//   (the sender's window probes back off to one every 120 s).
// - its machine answers but its application takes none of the bytes (the acknowledged
//   count stands still), where the owner cannot go on without it (a live reader's kernel
//   may wait minutes between two openings of its window: it collects what was read until
//   a whole buffer segment is free, so a reader is judged so only where it must be).
inline constexpr int kPeerSilentMs = 150000;
inline constexpr int kPeerTakesNothingMs = 240000;

// Sets the keepalive options on a TCP socket (and no user time-out); false when one could
// not be set.
bool set_link_keepalive(int fd);

// What a peer's end of a connected TCP socket has shown, as counted by PeerWatch.
struct PeerSigns {
    uint64_t silent_ms = 0;  // time its machine gave no sign of life while bytes waited
    uint64_t idle_ms = 0;    // time it took none of the waiting bytes
    // The peer counts as gone: silent for silent_bound_ms, or taking nothing for
    // idle_bound_ms.
    bool gone(uint64_t silent_bound_ms, uint64_t idle_bound_ms) const {
        return silent_ms >= silent_bound_ms || idle_ms >= idle_bound_ms;
    }
};

// The peer of a connected TCP socket, judged by every sign of life it gives, looked at by
// the socket's owner at its own pace. While bytes wait in the socket (sent and not
// acknowledged, or not sent yet):
// - it takes bytes when the count its end acknowledged grows;
// - its machine answers when it acknowledges anything (a new acknowledgement, also of a
//   window probe, the probes without answer falling back to 0, another window announced).
// Nothing waiting, or a byte taken, starts both counts again; an answer starts the silent
// one. Each look adds the time since the previous one, but never more than the caller's
// `max_gap_ms` (the longest a look of a running owner may lag behind the previous one),
// so time in which the owner was stopped does not count against the peer; what the peer
// did meanwhile counts for it.
class PeerWatch {
public:
    // One look at `fd` at `now_ms` (a monotonic clock in milliseconds). All zero while
    // the peer takes, or nothing waits, or the socket cannot be asked.
    PeerSigns look(int fd, uint64_t now_ms, uint64_t max_gap_ms);
    // The same look at a state already read (plat::net::tcp_state), nullopt for a socket
    // that could not be asked: what `look(fd, ...)` does with the kernel's answer.
    PeerSigns look(const std::optional<plat::net::TcpState>& state, uint64_t now_ms, uint64_t max_gap_ms);

private:
    bool seen_ = false;
    uint64_t acked_ = 0;     // bytes the peer had acknowledged at the last look
    uint64_t ack_at_ = 0;    // time of its last acknowledgement (own clock) at the last look
    uint32_t window_ = 0;    // the window it announced at the last look
    uint8_t probes_ = 0;     // probes without answer at the last look
    uint64_t last_ms_ = 0;   // time of the last look
    PeerSigns signs_;
};

}  // namespace common
