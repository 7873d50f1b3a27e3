// Whether a process of ours runs, as its starter sees it from outside: a child that is
// stopped (SIGSTOP, a debugger, a job control stop) does no work however long it lives.
#pragma once

#include <sys/types.h>

namespace plat::process {

enum class RunState {
    running,  // alive and not stopped (running, sleeping or waiting on a disk)
    stopped,  // alive but stopped: it does nothing until it is continued
    ended,    // gone, or a zombie waiting for its parent
};

// The state of process `pid` (the system's process table); ended for a pid not there.
RunState run_state(pid_t pid);

}  // namespace plat::process
