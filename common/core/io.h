// Whole writes to a file descriptor.
#pragma once

#include <cstddef>

namespace common {

// Writes all n bytes, going on after short writes and EINTR; false on any other error.
bool write_all(int fd, const void* data, std::size_t n);

}  // namespace common
