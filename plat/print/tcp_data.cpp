/*
 * Reads the kernel's TCP state for a socket and gives the time since data last arrived, or nothing
 * before any byte was received.
 */
#include "plat/print/tcp_data.h"

#include "plat/base/net/tcp_state.h"

namespace plat::print::detail {

std::optional<std::chrono::milliseconds> since_last_data(int fd) {
    const std::optional<net::TcpState> state = net::tcp_state(fd);
    if (!state || state->bytes_received == 0) return std::nullopt;
    return std::chrono::milliseconds(state->last_data_ms);
}

}  // namespace plat::print::detail
