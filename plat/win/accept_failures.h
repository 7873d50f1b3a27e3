// Connections of other processes' windows that this process could not take.
#pragma once

#include <cstdint>

namespace plat::win {

// The accepts of connections from other processes' windows that failed for want of
// descriptors or memory (their messages cannot arrive while that lasts): how many so far
// in this process, and the errno of the last. A starter that waits for a child's report
// looks here to tell "no report yet" from "no report can come".
struct AcceptFailures {
    uint64_t count = 0;
    int last_errno = 0;
};
AcceptFailures accept_failures();

}  // namespace plat::win
