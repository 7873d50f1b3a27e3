// What the kernel knows of a server connection, as the print layer asks it (the read itself
// is plat/base/net/tcp_state.h, shared with the host link's judge).
#pragma once

#include <chrono>
#include <optional>

namespace plat::print::detail {

// How long ago the kernel last took data from the server on a TCP socket; nullopt when it
// is no TCP socket or nothing was received on it yet (a connection that never received a
// byte counts its "last data" from its making, which may lie inside a call: no answer).
std::optional<std::chrono::milliseconds> since_last_data(int fd);

}  // namespace plat::print::detail
