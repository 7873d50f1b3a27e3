#include "plat/print/tcp_data.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace plat::print::detail {

std::optional<std::chrono::milliseconds> since_last_data(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    if (info.tcpi_bytes_received == 0) return std::nullopt;
    return std::chrono::milliseconds(info.tcpi_last_data_recv);
}

}  // namespace plat::print::detail
