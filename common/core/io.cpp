/*
 * Forwards whole writes to the platform's file-system layer unchanged.
 */
#include "common/core/io.h"

#include "plat/base/fs/fs.h"

namespace common {

bool write_all(int fd, const void* data, std::size_t n) { return plat::fs::write_all(fd, data, n); }

}  // namespace common
