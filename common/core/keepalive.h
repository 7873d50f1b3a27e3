// Notice of a peer that vanished without closing (a cable pulled, a host switched off, a
// router that drops everything): TCP keepalive with short probes and a user time-out on a
// connected socket, so the connection fails within about a minute instead of the
// kernel's quarter of an hour. No byte is added to the stream.
//
// Used on the host connections: the frame's socket to the host (or the relay) and the
// relay's socket to the host.
#pragma once

namespace common {

// Idle time before the first probe, the time between probes, the probes without answer
// that end the connection, and the longest time sent data (or probes) may stay
// unacknowledged before the connection fails (TCP_USER_TIMEOUT, which also bounds the
// probes once they run).
inline constexpr int kKeepIdleSeconds = 20;
inline constexpr int kKeepIntervalSeconds = 5;
inline constexpr int kKeepProbes = 4;
inline constexpr unsigned kUserTimeoutMs = 45000;

// Sets the four options on a TCP socket; false when one could not be set.
bool set_link_keepalive(int fd);

}  // namespace common
