// The call log of the stand-ins: one line per call, appended to the file named by
// QEL_STANDIN_LOG (nothing when it is unset): the program name and its arguments,
// separated by blanks, UTF-8.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"

namespace standin {

// Appends one line (a line feed is added) to the call log: the one place that opens it,
// through the gate, so a log name that is no regular file (a FIFO, a device, a folder) is
// refused at once and the call goes unlogged instead of waiting or writing into a device.
// One write with O_APPEND, so lines of several processes never mix.
inline void append_log_line(std::string line) {
    const char* file = std::getenv("QEL_STANDIN_LOG");
    if (!file || !*file) return;
    line += '\n';
    int fd = plat::fs::open_named_host(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
    // A test's hold at a known point of a run: after the line that $QEL_STANDIN_STOP_AT
    // names, the program stops itself (SIGSTOP) until it is continued, so a test that ends
    // it meanwhile ends it there however fast the run goes.
    const char* stop_at = std::getenv("QEL_STANDIN_STOP_AT");
    if (stop_at && *stop_at && line.compare(0, line.size() - 1, stop_at) == 0) ::raise(SIGSTOP);
}

inline void log_call(const char* program, int argc, char** argv) {
    std::string line = program;
    for (int i = 1; i < argc; ++i) {
        line += ' ';
        line += argv[i];
    }
    append_log_line(std::move(line));
}

// The same with every argument quoted by the Windows splitting rules, so the log shows
// where each item begins and ends.
inline void log_call_quoted(const char* program, int argc, char** argv) {
    std::vector<std::string> quoted;
    std::vector<char*> items{argv[0]};
    for (int i = 1; i < argc; ++i) quoted.push_back(plat::process::quote_argument(argv[i]));
    for (auto& q : quoted) items.push_back(q.data());
    log_call(program, static_cast<int>(items.size()), items.data());
}

}  // namespace standin
