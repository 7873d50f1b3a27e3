// What the kernel knows of a server connection (tcp_data.cpp: a file of its own, without
// the print library's headers, which bring in the C library's smaller tcp_info).
#pragma once

#include <chrono>
#include <optional>

namespace plat::print::detail {

// How long ago the kernel last took data from the server on a TCP socket; nullopt when it
// is no TCP socket or nothing was received on it yet (a connection that never received a
// byte counts its "last data" from its making, which may lie inside a call: no answer).
std::optional<std::chrono::milliseconds> since_last_data(int fd);

}  // namespace plat::print::detail
