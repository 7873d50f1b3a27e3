/*
 * Reads a Linux TCP socket's state. tcp_state combines TCP_INFO counters with the send-queue
 * length from SIOCOUTQ. queue_went_out polls the not-yet-sent part of the queue (SIOCOUTQNSD)
 * until it is empty or a time bound passes.
 */
#include "plat/base/net/tcp_state.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

#include "plat/base/clock/clock.h"

namespace plat::net {

namespace {

// Whether the kernel's answer of `len` bytes holds the field that ends at `end`.
constexpr bool told(socklen_t len, size_t end) { return static_cast<size_t>(len) >= end; }

}  // namespace

std::optional<TcpState> tcp_state(int fd) {
    if (fd < 0) return std::nullopt;
    tcp_info info{};
    socklen_t len = sizeof info;
    int waiting = 0;
    // The kernel may fill less of tcp_info than this build's struct holds, and len says how much
    // it filled. Without tcpi_bytes_received the whole read fails, as it does when SIOCOUTQ fails.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        !told(len, offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) ||
        ::ioctl(fd, SIOCOUTQ, &waiting) != 0)
        return std::nullopt;
    TcpState s;
    // SIOCOUTQ counts queued bytes, including bytes sent but not yet acknowledged.
    s.waiting = waiting;
    s.bytes_acked = info.tcpi_bytes_acked;
    s.bytes_received = info.tcpi_bytes_received;
    s.last_ack_ms = info.tcpi_last_ack_recv;
    s.last_data_ms = info.tcpi_last_data_recv;
    // peer_window is set only when the kernel filled tcpi_snd_wnd; otherwise TcpState's default
    // stays.
    if (told(len, offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)) s.peer_window = info.tcpi_snd_wnd;
    s.probes = info.tcpi_probes;
    return s;
}

bool queue_went_out(int fd, int ms) {
    // A negative ms counts as 0. With ms = 100 the queue is polled about every 5 ms until 100 ms
    // have passed.
    const uint64_t until = plat::clock::tick_count64() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
    for (;;) {
        int unsent = 0;
        // A failed ioctl returns true, just as an empty queue does.
        if (::ioctl(fd, SIOCOUTQNSD, &unsent) != 0 || unsent <= 0) return true;
        if (plat::clock::tick_count64() >= until) return false;
        plat::clock::sleep_ms(5);
    }
}

}  // namespace plat::net
