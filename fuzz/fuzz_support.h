// Shared pieces of the fuzz targets: a check that traps in every build, the scratch folder
// a target that touches files works in, and the window layer for targets that draw or show
// boxes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "plat/win/win.h"

#define CHECK(cond)                    \
    do {                               \
        if (!(cond)) __builtin_trap(); \
    } while (0)

namespace fuzz_support {

// The scratch folder of this process, made at the first call: qel-fuzz-<name>-XXXXXX in
// /dev/shm when that is a folder we can write (in memory: a target that rewrites the same
// file for input after input never waits for the disk to take the last version), else in
// /tmp; with the drive tree drives/ (QEL_DRIVES, drive C made) and a private runtime folder rt/
// (QEL_RUNTIME_DIR); the working folder moves into it, Qt runs offscreen without a UI
// script, and the folder is removed at exit. Returns the folder.
inline const std::filesystem::path& scratch(const char* name) {
    namespace fs = std::filesystem;
    static fs::path root;
    if (!root.empty()) return root;
    const char* base = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/qel-fuzz-" + name + "-XXXXXX";
    if (!::mkdtemp(templ.data())) std::abort();
    root = templ;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(root, ec);
    });
    fs::create_directories(root / "drives" / "C");
    fs::create_directories(root / "rt");
    ::chmod((root / "rt").c_str(), 0700);
    ::setenv("QEL_DRIVES", (root / "drives").c_str(), 1);
    ::setenv("QEL_RUNTIME_DIR", (root / "rt").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("QEL_UI_SCRIPT");
    ::unsetenv("QEL_UI_LOG");
    ::unsetenv("QEL_UI_INTERACTIVE");
    if (::chdir(root.c_str()) != 0) std::abort();
    return root;
}

// The bytes as the whole content of a host file (made or truncated), through one write
// without a stream buffer on the heap. False when the file cannot be written.
inline bool put_file(const std::filesystem::path& file, const void* data, size_t size) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    bool ok = true;
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

// The host folder of a drive of the scratch tree ('C' ...).
inline std::filesystem::path drive(const char* name, char letter) {
    return scratch(name) / "drives" / std::string(1, letter);
}

// The window layer (offscreen), once per process, in the scratch folder. False when it
// cannot start.
inline bool window_layer(const char* name) {
    static const bool ok = [name] {
        scratch(name);
        static int argc = 1;
        static std::string program = name;
        static char* argv[] = {program.data(), nullptr};
        return plat::win::init(argc, argv);
    }();
    return ok;
}

}  // namespace fuzz_support
