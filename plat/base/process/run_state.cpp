#include "plat/base/process/run_state.h"

#include <optional>
#include <string>

#include "plat/base/fs/fs.h"

namespace plat::process {

RunState run_state(pid_t pid) {
    if (pid <= 0) return RunState::ended;
    // "pid (name) S ...": the name may hold anything, ')' too; the state follows the last
    // ')'. The name is at most 16 bytes, so the state lies well inside this much.
    const std::optional<std::string> text =
        plat::fs::read_regular_host_file("/proc/" + std::to_string(pid) + "/stat", 512);
    if (!text || text->empty()) return RunState::ended;
    const size_t close = text->rfind(')');
    if (close == std::string::npos || close + 2 >= text->size()) return RunState::running;
    switch ((*text)[close + 2]) {
    case 'T':  // stopped by a signal
    case 't':  // stopped while traced
        return RunState::stopped;
    case 'Z':
    case 'X':
        return RunState::ended;
    default:
        return RunState::running;
    }
}

}  // namespace plat::process
