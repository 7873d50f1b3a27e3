#include "common/core/keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace common {

namespace {

// The kernel tells the age of the last acknowledgement in its own ticks (down to 10 ms);
// an acknowledgement counts as new once its time lies this far past the last one seen.
constexpr uint64_t kAckClockSlackMs = 50;

}  // namespace

bool set_link_keepalive(int fd) {
    const int on = 1, idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, probes = kKeepProbes;
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 && ok;
    return ok;
}

PeerSigns PeerWatch::look(int fd, uint64_t now_ms, uint64_t max_gap_ms) {
    return look(plat::net::tcp_state(fd), now_ms, max_gap_ms);
}

PeerSigns PeerWatch::look(const std::optional<plat::net::TcpState>& state, uint64_t now_ms, uint64_t max_gap_ms) {
    if (!state) return {};
    const uint64_t acked = state->bytes_acked;
    const uint64_t ack_age = state->last_ack_ms;
    const uint64_t ack_at = now_ms > ack_age ? now_ms - ack_age : 0;
    // A kernel that does not tell the announced window keeps the last one seen.
    const uint32_t window = state->peer_window.value_or(window_);
    const uint8_t probes = state->probes;
    const int64_t waiting = state->waiting;

    const bool first = !seen_;
    const uint64_t gap = !first && now_ms > last_ms_ ? std::min(now_ms - last_ms_, max_gap_ms) : 0;
    const bool took = first || acked != acked_;
    const bool answered = took || ack_at > ack_at_ + kAckClockSlackMs || window != window_ || (probes_ > 0 && probes == 0);
    seen_ = true;
    last_ms_ = now_ms;
    acked_ = acked;
    if (answered) ack_at_ = ack_at;
    window_ = window;
    probes_ = probes;
    if (took || waiting <= 0) {
        signs_ = {};
        return signs_;
    }
    signs_.idle_ms += gap;
    signs_.silent_ms = answered ? 0 : signs_.silent_ms + gap;
    return signs_;
}

}  // namespace common
