#include "common/core/keepalive.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace common {

bool set_link_keepalive(int fd) {
    const int on = 1, idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, probes = kKeepProbes;
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 && ok;
    return ok;
}

uint64_t PeerTakeWatch::look(int fd, uint64_t now_ms, uint64_t max_gap_ms) {
    int waiting = 0;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &waiting) != 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return 0;
    const uint64_t acked = info.tcpi_bytes_acked;
    const uint64_t gap = seen_ && now_ms > last_ms_ ? std::min(now_ms - last_ms_, max_gap_ms) : 0;
    const bool took = !seen_ || acked != acked_;
    seen_ = true;
    last_ms_ = now_ms;
    acked_ = acked;
    if (took || waiting <= 0) {
        idle_ms_ = 0;
        return 0;
    }
    idle_ms_ += gap;
    return idle_ms_;
}

}  // namespace common
