// The call log of the stand-ins: one line per call, appended to the file named by
// QEL_STANDIN_LOG (nothing when it is unset): the program name and its arguments,
// separated by blanks, UTF-8.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace standin {

inline void log_call(const char* program, int argc, char** argv) {
    const char* file = std::getenv("QEL_STANDIN_LOG");
    if (!file || !*file) return;
    std::string line = program;
    for (int i = 1; i < argc; ++i) {
        line += ' ';
        line += argv[i];
    }
    line += '\n';
    // One write with O_APPEND, so lines of several processes never mix.
    int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

}  // namespace standin
