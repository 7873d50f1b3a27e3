#include "common/core/keepalive.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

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
    int waiting = 0;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &waiting) != 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return {};
    const uint64_t acked = info.tcpi_bytes_acked;
    const uint64_t ack_age = info.tcpi_last_ack_recv;
    const uint64_t ack_at = now_ms > ack_age ? now_ms - ack_age : 0;
    // The announced window is told by kernels from 5.19 on; older ones answer shorter.
    const uint32_t window =
        len >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd ? info.tcpi_snd_wnd : window_;
    const uint8_t probes = info.tcpi_probes;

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
