// Shared pieces of the fuzz targets: a check that traps in every build, the scratch folder
// a target that touches files works in, and the window layer for targets that draw or show
// boxes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "plat/win/win.h"

#define CHECK(cond)                    \
    do {                               \
        if (!(cond)) __builtin_trap(); \
    } while (0)

namespace fuzz_support {

// Removes `root` once this process has ended, however it ends (a trap, libFuzzer's
// time-out or crash exit, a kill), where an atexit handler never runs: a watcher process,
// detached in a session of its own (a Ctrl+C to the run's group does not end it first),
// waits for the end of a pipe whose other end only this process holds (close-on-exec, so no
// program a target starts keeps it), then removes the folder. Only calls that are safe
// after fork in a process with threads run between the fork and the exec.
inline void remove_when_gone(const std::string& root) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    const char* argv[] = {"sh", "-c", "cat > /dev/null; rm -rf -- \"$0\"", root.c_str(), nullptr};
    const pid_t child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) {
        if (::fork() != 0) ::_exit(0);  // the watcher is the grandchild: no one here waits for it
        ::setsid();
        ::dup2(fds[0], 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::execv("/bin/sh", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);  // fds[1] stays open until this process ends
}

// The scratch folder of this process, made at the first call: qel-fuzz-<name>-<process
// id>-XXXXXX in /dev/shm when that is a folder we can write (in memory: a target that
// rewrites the same file for input after input never waits for the disk to take the last
// version), else in /tmp; with the drive tree drives/ (QEL_DRIVES, drive C made) and a
// private runtime folder rt/ (QEL_RUNTIME_DIR); the working folder moves into it (the
// paths of the run's arguments were made absolute before: LLVMFuzzerInitialize below),
// Qt runs offscreen without a UI script, and the folder is removed when the process ends,
// whatever ends it (remove_when_gone). Returns the folder.
inline const std::filesystem::path& scratch(const char* name) {
    namespace fs = std::filesystem;
    static fs::path root;
    if (!root.empty()) return root;
    const char* base = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/qel-fuzz-" + name + "-" + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(templ.data())) std::abort();
    root = templ;
    remove_when_gone(root.native());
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

// libFuzzer calls this before it reads its options and inputs: every input path and every
// path option among the arguments is made absolute, so a target that moves its working
// folder into its scratch folder at its first input (scratch()) never breaks a relative
// path of the run (a corpus, a merge's folders, the artifact prefix, the dictionary).
// (Defined here, not inline: each target is one source file that includes this header.)
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static constexpr std::string_view kPathOptions[] = {
        "-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-merge_control_file=", "-features_dir=",
        "-data_flow_trace=", "-stop_file=", "-mutation_graph_file="};
    for (int i = 1; i < *argc; ++i) {
        std::string_view arg((*argv)[i]);
        std::string_view prefix;
        if (!arg.empty() && arg[0] == '-') {
            for (std::string_view o : kPathOptions)
                if (arg.substr(0, o.size()) == o) prefix = o;
            if (prefix.empty()) continue;
        }
        const std::string_view path = arg.substr(prefix.size());
        if (path.empty() || path[0] == '/') continue;
        std::error_code ec;
        std::string abs = std::filesystem::absolute(std::filesystem::path(path), ec).string();
        if (ec) continue;
        // A trailing separator stays (the artifact prefix is a folder when it ends in one).
        if (path.back() == '/' && (abs.empty() || abs.back() != '/')) abs += '/';
        const std::string whole = std::string(prefix) + abs;
        (*argv)[i] = ::strdup(whole.c_str());  // lives as long as the run
    }
    return 0;
}
