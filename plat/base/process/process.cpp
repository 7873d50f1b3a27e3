#include "plat/base/process/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
// glibc 2.36 declares pidfd_open without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/text/names.h"
#include "plat/base/text/text.h"
#include "plat/base/version/version.h"

extern char** environ;

namespace plat::process {

namespace fs = std::filesystem;
using plat::error::set_last_error;

namespace {

// ---- names and lookup ------------------------------------------------------------------

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_only(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool ends_with_ci(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && iequals_ascii(s.substr(s.size() - tail.size()), tail);
}

// The suite's one rule of program names: the name itself; for a name ending in ".exe" or
// ".dll" (ASCII letters in any case) also the name without it, as the suite's programs and
// libraries carry no ending here; for any other name also the name with ".exe", as
// Windows adds it to a name without one.
std::vector<std::string> names_of_program(std::string_view name) {
    std::vector<std::string> v{std::string(name)};
    std::size_t ending = 0;
    for (std::string_view ext : {std::string_view(".exe"), std::string_view(".dll")})
        if (ends_with_ci(name, ext)) ending = ext.size();
    if (ending == 0) v.push_back(std::string(name) + ".exe");
    else if (name.size() > ending) v.emplace_back(name.substr(0, name.size() - ending));
    return v;
}

// What a name leads to (links followed). Only a regular file can be a program: a FIFO, a
// device or a socket is never opened as one (an open of a FIFO would wait for a writer).
enum class Kind { missing, file, folder, other };

Kind kind_of(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return Kind::missing;
    if (S_ISREG(st.st_mode)) return Kind::file;
    return S_ISDIR(st.st_mode) ? Kind::folder : Kind::other;
}

bool regular_file(const fs::path& p) { return kind_of(p) == Kind::file; }

// A regular file itself, never a link: a link in our own folder could lead anywhere on
// the machine.
bool plain_file(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A regular file named like `name_cp932` in a host folder, ignoring case: a plain file
// only (no link) when `plain`, else links are followed.
std::optional<fs::path> find_in_host_folder(const fs::path& folder, std::string_view name_cp932, bool plain = true) {
    // Names map exactly or not at all (a substitute character would find another file).
    const std::optional<std::string> exact_utf8 = plat::text::cp932_to_utf8_exact(name_cp932);
    if (!exact_utf8) return std::nullopt;
    const std::string& utf8 = *exact_utf8;
    if (utf8.empty() || utf8.find('/') != std::string::npos) return std::nullopt;
    auto ok = [plain](const fs::path& p) { return plain ? plain_file(p) : regular_file(p); };
    fs::path exact = folder / utf8;
    if (ok(exact)) return exact;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    const bool ascii = ascii_only(utf8);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string entry = it->path().filename().string();
        bool same = false;
        if (ascii) same = iequals_ascii(entry, utf8);
        else if (auto cp = ascii_only(entry) ? std::nullopt : plat::text::utf8_to_cp932_exact(entry))
            same = plat::path::names_equal(*cp, name_cp932);
        if (same && ok(it->path())) return it->path();
    }
    return std::nullopt;
}

bool has_folder_part(std::string_view item) {
    if (plat::path::last_separator(item) != std::string_view::npos) return true;
    return item.size() >= 2 && item[1] == ':' &&
           ((item[0] >= 'A' && item[0] <= 'Z') || (item[0] >= 'a' && item[0] <= 'z'));
}

std::vector<fs::path> host_path_folders() {
    std::vector<fs::path> out;
    const char* p = std::getenv("PATH");
    if (!p) return out;
    std::string_view all(p);
    std::size_t i = 0;
    while (i <= all.size()) {
        std::size_t j = all.find(':', i);
        if (j == std::string_view::npos) j = all.size();
        std::string_view one = all.substr(i, j - i);
        if (!one.empty() && one[0] == '/') out.emplace_back(std::string(one));
        i = j + 1;
    }
    return out;
}

// A tool of the machine itself (the desktop's opener), for this layer's own use only: no
// name from the host or a settings file is ever looked up here.
std::optional<fs::path> find_on_host_path(std::string_view name) {
    for (const auto& folder : host_path_folders()) {
        fs::path p = folder / std::string(name);
        if (kind_of(p) == Kind::file && ::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
}

// Checks that a host file can be started: 0, ERROR_FILE_NOT_FOUND (no regular file: a
// FIFO, a device or a socket is judged by its status and never opened),
// ERROR_ACCESS_DENIED or ERROR_BAD_EXE_FORMAT. Its first bytes are read through the gate
// for named files (opened without blocking, judged again on the descriptor), so a name
// replaced by a FIFO in between is refused too, never waited on.
uint32_t check_program_file(const fs::path& p) {
    switch (kind_of(p)) {
    case Kind::missing: {
        struct stat st{};
        return ::stat(p.c_str(), &st) == 0 ? plat::error::ERROR_FILE_NOT_FOUND : plat::error::from_errno(errno);
    }
    case Kind::folder: return plat::error::ERROR_ACCESS_DENIED;
    case Kind::other: return plat::error::ERROR_FILE_NOT_FOUND;
    case Kind::file: break;
    }
    bool not_regular = false;
    if (auto head = plat::fs::read_regular_host_file(p, 4, nullptr, &not_regular)) {
        bool elf = head->size() == 4 && std::memcmp(head->data(), "\x7f" "ELF", 4) == 0;
        bool script = head->size() >= 2 && (*head)[0] == '#' && (*head)[1] == '!';
        if (!elf && !script) return plat::error::ERROR_BAD_EXE_FORMAT;
    } else if (not_regular) {
        return plat::error::ERROR_FILE_NOT_FOUND;
    } else if (uint32_t e = plat::error::last_error(); e != plat::error::ERROR_ACCESS_DENIED) {
        return e ? e : plat::error::ERROR_FILE_NOT_FOUND;
    }
    if (::access(p.c_str(), X_OK) != 0) return plat::error::ERROR_ACCESS_DENIED;
    return 0;
}

// The descriptors a start takes at most (idle pipe, child handle, the accepted connection
// of the child's report) and a reserve for the failure path (a box, a log line).
constexpr int kStartDescriptors = 6;

// Whether `count` descriptors can be opened now (they are opened and closed again); false
// with errno (EMFILE, ENFILE) when not.
bool descriptors_free(int count) {
    std::vector<int> fds;
    bool ok = true;
    int err = 0;
    for (int i = 0; i < count; ++i) {
        int fd = ::eventfd(0, EFD_CLOEXEC);  // a descriptor, no file
        if (fd < 0) {
            ok = false;
            err = errno;
            break;
        }
        fds.push_back(fd);
    }
    for (int fd : fds) ::close(fd);
    if (!ok) errno = err;
    return ok;
}

// Out of descriptors or memory: a start cannot go on (the child could not be watched or
// could not report), and the call that failed says so.
bool out_of_resources(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOBUFS; }

// Whether the program carries the window flag; nullopt (last error set) when its version
// note could not be read for want of descriptors or memory.
struct ProgramKind {
    bool window = false;        // runs a message loop, tells its starter when idle
    bool holds_signals = false;  // catches every ending signal first, unblocks them then
};

std::optional<ProgramKind> program_kind(const fs::path& p) {
    auto block = plat::version::read_host_file(p);
    if (!block) {
        const uint32_t e = plat::error::last_error();
        if (e == plat::error::ERROR_TOO_MANY_OPEN_FILES || e == plat::error::ERROR_NOT_ENOUGH_MEMORY ||
            e == plat::error::ERROR_OUTOFMEMORY)
            return std::nullopt;
        return ProgramKind{};
    }
    return ProgramKind{block->window_program(), block->holds_end_signals()};
}

// ---- background collection of children whose handle was dropped ------------------------

void reap_in_background(pid_t pid) {
    std::thread([pid] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

int open_pidfd(pid_t pid) {
    const int fd = ::pidfd_open(pid, 0);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until a deadline (INFINITE when there is none).
uint32_t remaining_ms(std::optional<Clock::time_point> deadline) {
    if (!deadline) return INFINITE;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0u : static_cast<uint32_t>(std::min<long long>(left, 0x7FFFFFFF));
}

std::optional<Clock::time_point> deadline_for(uint32_t timeout_ms) {
    if (timeout_ms == INFINITE) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(timeout_ms);
}

std::mutex g_dispatcher_mutex;
WaitDispatcher g_dispatcher;

// ---- the child's side ------------------------------------------------------------------

struct ChildStart {
    int show = -1;
    std::optional<std::string> command_line_utf8;
    int idle_fd = -1;
};

ChildStart read_child_start() {
    ChildStart cs;
    if (const char* v = std::getenv(kEnvShowState)) {
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        if (end != v && *end == 0 && n >= 0 && n <= 11) cs.show = static_cast<int>(n);
    }
    if (const char* v = std::getenv(kEnvCommandLine)) cs.command_line_utf8 = v;
    if (const char* v = std::getenv(kEnvIdleFd)) {
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        struct stat st{};
        if (end != v && *end == 0 && n > 2 && n < 65536 && ::fstat(static_cast<int>(n), &st) == 0 &&
            S_ISFIFO(st.st_mode)) {
            cs.idle_fd = static_cast<int>(n);
            // Our own children must not inherit it (they would hold the starter's wait open).
            ::fcntl(cs.idle_fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ::unsetenv(kEnvShowState);
    ::unsetenv(kEnvCommandLine);
    ::unsetenv(kEnvIdleFd);
    return cs;
}

ChildStart& child_start() {
    static ChildStart cs = read_child_start();
    return cs;
}

// Read before main, while the process is still single-threaded.
[[maybe_unused]] const bool g_child_start_read = (child_start(), true);
std::mutex g_idle_mutex;

std::vector<std::string> own_arguments_utf8() {
    // The kernel's copy of the arguments (at most ARG_MAX bytes, 2 MiB here).
    const std::string all = plat::fs::read_regular_host_file("/proc/self/cmdline", 2u << 20).value_or("");
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < all.size()) {
        std::size_t j = all.find('\0', i);
        if (j == std::string::npos) j = all.size();
        args.push_back(all.substr(i, j - i));
        i = j + 1;
    }
    return args;
}

}  // namespace

// ---- lookup --------------------------------------------------------------------------------

std::vector<std::string> program_names(std::string_view name) { return names_of_program(name); }

const std::vector<std::string>& installed_programs() {
    // As tools/install-suite.sh lays them (a test compares the two).
    static const std::vector<std::string> list = [] {
        std::vector<std::string> v;
        for (const char* p : {"kvt.exe", "kvtw.exe", "kvgp2.exe", "QuillmarkII.exe", "proxy_kvterm.exe",
                              "qel_ssl_telnet.exe", "kvhost.exe", "Tolvane.exe", "Pellucid.exe", "ZOR_INFO.exe",
                              "kvt_readwrite.exe", "SiwakeConv.exe", "Zumelk.dll", "DoExcel\\TabWright.exe",
                              "DoExcel\\TabwrightII.exe", "ulex\\bin\\Brevant.dll", "ulex\\bin\\Kestrum.exe",
                              "ulex\\bin\\Istrel.exe", "ulex\\bin\\tax\\Fenwold.exe",
                              "ulex\\bin\\ltax2\\bin\\Corvale.exe", "ulex\\bin\\ltax2\\bin\\Garrow.exe",
                              "ulex\\bin\\ltax2\\bin\\DLL\\Elsket.DLL"})
            v.push_back("C:\\qel\\" + std::string(p));
        // The PDF bookmark tool and the document-filing plug-ins, in their products' folders.
        v.emplace_back("C:\\Program Files\\Antenna\\Outliner\\OutlinerCmd.exe");
        for (const char* p : {"RkFileCnv", "RkViewCtl", "RkBindEdt", "RkBindOpe", "RkLinkFolderInfo", "RkBindFind"})
            v.push_back("C:\\Program Files\\PFU\\Raku2\\plugin\\" + std::string(p) + ".exe");
        return v;
    }();
    return list;
}

fs::path own_folder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

std::optional<fs::path> program_file(std::string_view win_path) {
    // Each name goes through the drive tree's own name rules (case, the tree's bounds).
    for (const auto& name : names_of_program(win_path))
        if (auto host = plat::path::to_host(name); host && regular_file(*host)) return host;
    return std::nullopt;
}

std::optional<fs::path> program_host_file(const fs::path& host) {
    const std::string name = plat::text::utf8_to_cp932(host.filename().string());
    if (name.empty()) return std::nullopt;
    for (const auto& v : names_of_program(name))
        if (auto p = find_in_host_folder(host.parent_path(), v, false)) return p;
    return std::nullopt;
}

std::optional<fs::path> find_program(std::string_view item, uint32_t* error) {
    auto fail = [&](uint32_t e) -> std::optional<fs::path> {
        if (error) *error = e;
        return std::nullopt;
    };
    if (item.empty()) return fail(plat::error::ERROR_FILE_NOT_FOUND);
    if (has_folder_part(item)) {
        if (auto p = program_file(item)) return p;
        // Why not: a folder of that name (as Windows says, 5), else a missing file or folder.
        for (const auto& v : names_of_program(item))
            if (auto host = plat::path::to_host(v); host && kind_of(*host) == Kind::folder)
                return fail(plat::error::ERROR_ACCESS_DENIED);
        auto host = plat::path::to_host(item);
        if (!host) return fail(plat::error::ERROR_PATH_NOT_FOUND);
        return fail(kind_of(host->parent_path()) == Kind::folder ? plat::error::ERROR_FILE_NOT_FOUND
                                                                 : plat::error::ERROR_PATH_NOT_FOUND);
    }
    // Our own folder (this program's host folder, where the suite's programs lie; plain
    // files only), then the suite folder and the current folder of the drive tree, each by
    // the one rule of program files.
    if (fs::path own = own_folder(); !own.empty())
        for (const auto& v : names_of_program(item))
            if (auto p = find_in_host_folder(own, v)) return p;
    for (const std::string& folder : {plat::path::suite_folder(), plat::path::current_directory()})
        if (auto p = program_file(plat::path::join(folder, item))) return p;
    // Never the folders of PATH: a program named by the host or a settings file is one of
    // the workstation's drive tree, not a tool of the machine underneath ("sh", "touch").
    return fail(plat::error::ERROR_FILE_NOT_FOUND);
}

// ---- Process -------------------------------------------------------------------------------

Process::~Process() { release(); }

Process::Process(Process&& o) noexcept { *this = std::move(o); }

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        release();
        pid_ = std::exchange(o.pid_, -1);
        pidfd_ = std::exchange(o.pidfd_, -1);
        idle_fd_ = std::exchange(o.idle_fd_, -1);
        idle_ = o.idle_;
        ended_ = o.ended_;
        status_ = o.status_;
        terminate_code_ = o.terminate_code_;
        program_ = std::move(o.program_);
    }
    return *this;
}

void Process::release() {
    if (pidfd_ >= 0) ::close(pidfd_);
    if (idle_fd_ >= 0) ::close(idle_fd_);
    if (pid_ > 0 && !ended_) reap_in_background(pid_);
    pid_ = -1;
    pidfd_ = -1;
    idle_fd_ = -1;
}

bool Process::poll_exit(bool block) {
    if (ended_) return true;
    if (pid_ <= 0) return false;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
        if (r == pid_) {
            ended_ = true;
            status_ = st;
            return true;
        }
        if (r == 0) return false;
        if (errno == EINTR) continue;
        // Someone else collected it: it has ended, its status is lost.
        ended_ = true;
        status_ = 0;
        return true;
    }
}

uint32_t Process::wait(uint32_t timeout_ms) {
    if (!valid()) {
        set_last_error(plat::error::ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (poll_exit(false)) return WAIT_OBJECT_0;
    if (timeout_ms == INFINITE) {
        poll_exit(true);
        return WAIT_OBJECT_0;
    }
    auto deadline = deadline_for(timeout_ms);
    for (;;) {
        uint32_t left = remaining_ms(deadline);
        if (pidfd_ >= 0) {
            pollfd pfd{pidfd_, POLLIN, 0};
            int r = ::poll(&pfd, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
        } else {
            ::usleep(std::min<uint32_t>(left, 2) * 1000);
        }
        if (poll_exit(false)) return WAIT_OBJECT_0;
        if (remaining_ms(deadline) == 0) return WAIT_TIMEOUT;
    }
}

std::optional<uint32_t> Process::exit_code() {
    if (!valid()) {
        set_last_error(plat::error::ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    if (!poll_exit(false)) return STILL_ACTIVE;
    if (WIFEXITED(status_)) return static_cast<uint32_t>(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) {
        int sig = WTERMSIG(status_);
        if (sig == SIGKILL && terminate_code_) return *terminate_code_;
        return EXIT_CODE_SIGNAL_BASE + static_cast<uint32_t>(sig);
    }
    return 0;
}

bool Process::terminate(uint32_t code) {
    if (!valid()) {
        set_last_error(plat::error::ERROR_INVALID_HANDLE);
        return false;
    }
    if (poll_exit(false)) {
        set_last_error(plat::error::ERROR_ACCESS_DENIED);  // as Windows says for an ended process
        return false;
    }
    if (::kill(pid_, SIGKILL) != 0) {
        set_last_error(plat::error::from_errno(errno));
        return false;
    }
    terminate_code_ = code;
    return true;
}

uint32_t Process::wait_input_idle(uint32_t timeout_ms) {
    if (!valid()) {
        set_last_error(plat::error::ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (idle_ || idle_fd_ < 0) {
        idle_ = true;
        return 0;
    }
    auto deadline = deadline_for(timeout_ms);
    auto finish = [&] {
        ::close(idle_fd_);
        idle_fd_ = -1;
        idle_ = true;
        return 0u;
    };
    for (;;) {
        WaitDispatcher dispatcher;
        {
            std::lock_guard lock(g_dispatcher_mutex);
            dispatcher = g_dispatcher;
        }
        uint32_t slice = std::min<uint32_t>(remaining_ms(deadline), 50);
        int poll_ms = static_cast<int>(slice);
        if (dispatcher) {
            dispatcher(slice);
            poll_ms = 0;
            // What the dispatcher ran may have emptied this handle (moved it away): there is
            // nothing left to wait for, and polling no descriptor would only run out the clock.
            if (!valid()) {
                set_last_error(plat::error::ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            if (idle_fd_ < 0) {
                idle_ = true;
                return 0;
            }
        }
        pollfd pfd{idle_fd_, POLLIN, 0};
        int r = ::poll(&pfd, 1, poll_ms);
        if (r < 0 && errno != EINTR) {
            set_last_error(plat::error::from_errno(errno));
            return WAIT_FAILED;
        }
        if (r > 0) {
            // A byte is the idle signal; end of file means the child closed the pipe or ended.
            char buf[16];
            ssize_t n = ::read(idle_fd_, buf, sizeof buf);
            if (n >= 0 || (errno != EINTR && errno != EAGAIN)) return finish();
        }
        // A child that has ended is idle, even when a grandchild still holds the pipe.
        if (poll_exit(false)) return finish();
        if (remaining_ms(deadline) == 0) return WAIT_TIMEOUT;
        // An ending signal ends this wait too (a child that never gets ready must not hold
        // the program's close): as a wait that ran out.
        if (end_signal() != 0) return WAIT_TIMEOUT;
    }
}

// ---- starting ------------------------------------------------------------------------------

std::optional<Process> start_host(const fs::path& program, const std::vector<std::string>& args,
                                  const StartOptions& opt, std::string_view command_line) {
    // A program told to end (an ending signal caught) begins nothing new: a box that the
    // signal closed must not lead on to the start it stood before (a print, a reconnect).
    if (end_signal() != 0) {
        set_last_error(plat::error::ERROR_CANCELLED);
        return std::nullopt;
    }
    // A start needs descriptors of its own: the idle pipe, the child's handle, the child's
    // report reaching our window layer, and the starter's box and log when it fails.
    // Without them free now, it fails at once and says why, instead of half-starting a
    // child whose report cannot arrive.
    if (!descriptors_free(kStartDescriptors)) {
        set_last_error(plat::error::from_errno(errno));
        return std::nullopt;
    }
    if (uint32_t e = check_program_file(program)) {
        set_last_error(e);
        return std::nullopt;
    }
    std::optional<fs::path> cwd;
    if (!opt.current_directory.empty()) {
        cwd = plat::path::to_host(opt.current_directory);
        if (!cwd || kind_of(*cwd) != Kind::folder) {
            set_last_error(plat::error::ERROR_DIRECTORY);
            return std::nullopt;
        }
    }

    std::vector<std::string> argv_store;
    argv_store.push_back(program.string());
    argv_store.insert(argv_store.end(), args.begin(), args.end());

    std::string line;
    if (command_line.empty()) {
        std::vector<std::u16string> items;
        items.push_back(plat::text::utf8_to_utf16(program.string()));
        for (const auto& a : args) items.push_back(plat::text::utf8_to_utf16(a));
        line = plat::text::utf16_to_utf8(join_command_line(items));
    } else {
        line.assign(command_line);
    }

    const std::optional<ProgramKind> kind = program_kind(program);
    if (!kind) return std::nullopt;  // last error: out of descriptors or memory
    int idle_pipe[2] = {-1, -1};
    if (kind->window && ::pipe2(idle_pipe, O_CLOEXEC) != 0) {
        set_last_error(plat::error::from_errno(errno));
        return std::nullopt;
    }

    std::vector<std::string> env_store;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto is = [&](const char* name) {
            std::size_t len = std::strlen(name);
            return kv.size() > len && kv.compare(0, len, name) == 0 && kv[len] == '=';
        };
        if (is(kEnvShowState) || is(kEnvCommandLine) || is(kEnvIdleFd)) continue;
        env_store.emplace_back(kv);
    }
    env_store.push_back(std::string(kEnvShowState) + "=" + std::to_string(opt.show));
    if (line.find('\0') == std::string::npos)
        env_store.push_back(std::string(kEnvCommandLine) + "=" + line);
    if (idle_pipe[1] >= 0) env_store.push_back(std::string(kEnvIdleFd) + "=" + std::to_string(idle_pipe[1]));

    std::vector<char*> argv, envp;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // Same-number dup2 clears close-on-exec for the child's copy only.
    if (idle_pipe[1] >= 0) posix_spawn_file_actions_adddup2(&fa, idle_pipe[1], idle_pipe[1]);
    // Our own idle pipe (when we are a child still starting up) is not the grandchild's.
    if (int own = child_start().idle_fd; own >= 0) posix_spawn_file_actions_addclose(&fa, own);
    if (cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd->c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A program that holds the ending signals gets them blocked across exec: one sent while
    // it loads (its libraries, before main) waits until it has caught them.
    sigset_t ending;
    ending_signal_set(&ending);
    posix_spawnattr_setsigmask(&attr, kind->holds_signals ? &ending : &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (idle_pipe[1] >= 0) ::close(idle_pipe[1]);
    if (rc != 0) {
        if (idle_pipe[0] >= 0) ::close(idle_pipe[0]);
        uint32_t e = plat::error::from_errno(rc);
        if (rc == ENOENT) e = plat::error::ERROR_FILE_NOT_FOUND;
        set_last_error(e);
        return std::nullopt;
    }
    Process p;
    p.pid_ = pid;
    p.pidfd_ = open_pidfd(pid);
    if (p.pidfd_ < 0 && out_of_resources(errno)) {
        // No descriptor left to watch the child by: it could not report back either. It
        // ends here, and the start fails with the reason.
        const int err = errno;
        p.idle_fd_ = idle_pipe[0];
        p.terminate(0);
        p.wait(INFINITE);
        set_last_error(plat::error::from_errno(err));
        return std::nullopt;
    }
    p.idle_fd_ = idle_pipe[0];
    p.program_ = program;
    set_last_error(plat::error::ERROR_SUCCESS);
    return p;
}

namespace {

// The UTF-8 form of a CP932 text that converts exactly both ways; nullopt with
// ERROR_INVALID_NAME otherwise (an unassigned pair, a lead byte without its trail byte, a
// duplicate code that comes back as another code).
std::optional<std::string> exact_utf8(std::string_view cp932) {
    std::optional<std::string> utf8 = plat::text::cp932_to_utf8_exact(cp932);
    if (!utf8) set_last_error(plat::error::ERROR_INVALID_NAME);
    return utf8;
}

}  // namespace

std::optional<Process> start_program(const fs::path& program, const std::vector<std::string>& items,
                                     const StartOptions& opt, std::string_view command_line) {
    std::vector<std::string> args;
    args.reserve(items.size());
    for (const auto& item : items) {
        std::optional<std::string> a = exact_utf8(item);
        if (!a) return std::nullopt;
        args.push_back(std::move(*a));
    }
    std::optional<std::string> line = exact_utf8(command_line);
    if (!line) return std::nullopt;
    return start_host(program, args, opt, *line);
}

std::optional<Process> create_process(std::string_view command_line, const StartOptions& opt) {
    auto items = split_command_line(command_line);
    if (items.empty() || items[0].empty()) {
        set_last_error(plat::error::ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    // A line that is no exact CP932 text starts nothing, whatever its program: one of its
    // items would reach the child as another name.
    if (!exact_utf8(command_line)) return std::nullopt;
    uint32_t err = 0;
    auto program = find_program(items[0], &err);
    if (!program) {
        set_last_error(err);
        return std::nullopt;
    }
    return start_program(*program, std::vector<std::string>(items.begin() + 1, items.end()), opt, command_line);
}

std::optional<Process> create_process_w(std::u16string_view command_line, const StartOptions& opt) {
    // Only a line with an exact CP932 form: a character CP932 lacks would become '?' or
    // another character's code.
    std::optional<std::string> cp932 = plat::text::utf8_to_cp932_exact(plat::text::utf16_to_utf8(command_line));
    if (!cp932) {
        set_last_error(plat::error::ERROR_INVALID_NAME);
        return std::nullopt;
    }
    return create_process(*cp932, opt);
}

uint32_t win_exec(std::string_view command_line, int show) {
    StartOptions opt;
    opt.show = show;
    auto p = create_process(command_line, opt);
    if (!p) {
        uint32_t e = plat::error::last_error();
        if (e == plat::error::ERROR_NOT_ENOUGH_MEMORY || e == plat::error::ERROR_OUTOFMEMORY) return 0;
        if (e == plat::error::ERROR_BAD_EXE_FORMAT) return plat::error::ERROR_BAD_FORMAT;
        if (e < 32) return e;
        return plat::error::ERROR_BAD_FORMAT;
    }
    p->wait_input_idle(kWinExecIdleTimeoutMs);
    return 33;
}

namespace {

int shell_error_from(uint32_t e) {
    switch (e) {
        case plat::error::ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
        case plat::error::ERROR_PATH_NOT_FOUND:
        case plat::error::ERROR_DIRECTORY: return SE_ERR_PNF;
        case plat::error::ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
        case plat::error::ERROR_NOT_ENOUGH_MEMORY:
        case plat::error::ERROR_OUTOFMEMORY: return SE_ERR_OOM;
        case plat::error::ERROR_BAD_EXE_FORMAT: return SE_ERR_BAD_FORMAT;
        case plat::error::ERROR_INVALID_NAME: return SE_ERR_FNF;  // no file has that name
        case plat::error::ERROR_SHARING_VIOLATION: return SE_ERR_SHARE;
        default: return SE_ERR_NOASSOC;
    }
}

int shell_fail(int se, uint32_t last) {
    set_last_error(last);
    return se;
}

// An address of the web ("http://" or "https://", any case): ShellExecute hands it to the
// browser.
bool is_web_address(std::string_view file) {
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")})
        if (file.size() > scheme.size() && iequals_ascii(file.substr(0, scheme.size()), scheme)) return true;
    return false;
}

// The desktop's opener with one argument (a host path or an address); its quick failure
// (exit status within opener_check_ms) as the ShellExecute value.
int open_with_opener(const std::string& item, const std::string& directory, int show, uint32_t opener_check_ms) {
    using namespace plat::error;
    constexpr int kSuccess = 42;
    StartOptions opt;
    opt.show = show;
    opt.current_directory = directory;
    auto opener = find_on_host_path("xdg-open");
    if (!opener) return shell_fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    auto p = start_host(*opener, {item}, opt);
    if (!p) return shell_fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    if (p->wait(opener_check_ms) == WAIT_OBJECT_0) {
        switch (p->exit_code().value_or(0)) {
            case 0: break;
            case 1: return shell_fail(SE_ERR_ASSOCINCOMPLETE, ERROR_NO_ASSOCIATION);
            case 2: return shell_fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
            default: return shell_fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
        }
    }
    set_last_error(ERROR_SUCCESS);
    return kSuccess;
}

}  // namespace

int shell_execute(std::string_view verb, std::string_view file, std::string_view parameters,
                  std::string_view directory, int show, uint32_t opener_check_ms) {
    using namespace plat::error;
    constexpr int kSuccess = 42;
    if (!verb.empty() && !iequals_ascii(verb, "open")) return shell_fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    if (file.empty()) return shell_fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    if (is_web_address(file)) {
        std::optional<std::string> address = exact_utf8(file);
        if (!address) return shell_fail(SE_ERR_FNF, ERROR_INVALID_NAME);
        return open_with_opener(*address, std::string(directory), show, opener_check_ms);
    }

    // Resolve the file: relative names against the given folder (or the current one).
    std::optional<fs::path> host;
    bool bare = !has_folder_part(file);
    std::string full(file);
    if (!directory.empty() && plat::path::parse(file).kind == plat::path::Kind::relative)
        full = plat::path::join(directory, file);
    host = plat::path::to_host(full);
    if (!host) return shell_fail(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
    // A program name by the one rule of program files ("name.exe" is also "name"), then,
    // for a bare name, the program lookup.
    if (kind_of(*host) != Kind::file && kind_of(*host) != Kind::folder && ends_with_ci(full, ".exe"))
        if (auto p = program_file(full)) host = p;
    if (kind_of(*host) == Kind::missing && bare) {
        if (auto p = find_program(file)) host = p;
    }
    Kind k = kind_of(*host);
    // A FIFO, a device or a socket is neither a program nor a document: it is never opened
    // (an open of a FIFO waits for a writer) and counts as a missing file.
    if (k == Kind::other) return shell_fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    if (k == Kind::missing) {
        if (kind_of(host->parent_path()) == Kind::folder) return shell_fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
        return shell_fail(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
    }

    StartOptions opt;
    opt.show = show;
    opt.current_directory = std::string(directory);

    bool program_name = ends_with_ci(file, ".exe") || ends_with_ci(file, ".com") ||
                        ends_with_ci(file, ".bat") || ends_with_ci(file, ".cmd");
    bool program = false;
    if (k == Kind::file) {
        uint32_t check = check_program_file(*host);
        program = check == 0 || program_name ||
                  (check == ERROR_ACCESS_DENIED && ::access(host->c_str(), X_OK) == 0);
        if (program && check != 0) return shell_fail(shell_error_from(check), check);
    }
    if (program) {
        std::vector<std::string> args = split_command_line("x " + std::string(parameters));
        args.erase(args.begin());
        std::string line = join_command_line(std::vector<std::string>{std::string(file)});
        if (!parameters.empty()) line.append(1, ' ').append(parameters);
        auto p = start_program(*host, args, opt, line);
        if (!p) return shell_fail(shell_error_from(last_error()), last_error());
        return kSuccess;
    }

    // A document or folder: the desktop's opener, with the host path as its one argument.
    if (::access(host->c_str(), R_OK) != 0) return shell_fail(SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED);
    return open_with_opener(host->string(), std::string(directory), show, opener_check_ms);
}

void set_wait_dispatcher(WaitDispatcher dispatcher) {
    std::lock_guard lock(g_dispatcher_mutex);
    g_dispatcher = std::move(dispatcher);
}

// ---- this process's start-up --------------------------------------------------------------

void init() {
    // Ignored, a file-size limit turns into EFBIG from write(2). start_host resets every
    // signal to its default in the child, so this never reaches a program we start.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

// ---- ending signals ------------------------------------------------------------------------

namespace {

volatile sig_atomic_t g_end_signal = 0;
int g_end_fds[2] = {-1, -1};  // [0] watched by the window layer, [1] written by the handler
std::once_flag g_end_once, g_every_once;
bool g_end_caught = false, g_every_caught = false;
// The actions the fault signals had before catch_every_end_signal: a fault of the process
// itself goes back to them (the sanitizers' report, or the default action).
struct sigaction g_fault_before[NSIG];

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// Signals the process raises itself when it faults; sent by another process they end it too.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};

bool is_fault_signal(int sig) {
    for (int f : kFaultSignals)
        if (f == sig) return true;
    return false;
}

void on_end_signal(int sig) {
    const int saved = errno;
    if (g_end_signal == 0) g_end_signal = sig;
    const unsigned char b = static_cast<unsigned char>(sig);
    // Nothing else happens here: the loop (or the work that checks end_signal) does the rest.
    [[maybe_unused]] ssize_t n = ::write(g_end_fds[1], &b, 1);
    errno = saved;
}

void on_any_end_signal(int sig, siginfo_t* info, void*) {
    if (is_fault_signal(sig) && info && info->si_code > 0) {
        // The kernel's report of a fault of this process: the action from before takes it
        // when the faulting instruction runs again.
        ::sigaction(sig, &g_fault_before[sig], nullptr);
        return;
    }
    on_end_signal(sig);
}

bool make_end_pipe() {
    static std::once_flag once;
    static bool made = false;
    std::call_once(once, [] { made = ::pipe2(g_end_fds, O_CLOEXEC | O_NONBLOCK) == 0; });
    return made;
}

// Installs the handler for sig, keeping an ignore the starter chose (nohup, a background
// job, SIGXFSZ turned into EFBIG by init) except for SIGTERM, which always ends us.
void catch_signal(int sig, const struct sigaction& sa) {
    if (sig <= 0 || sig >= NSIG) return;
    // Read straight into the slot the handler reads (a copy through a local is taken by
    // GCC 12 at -O3 for a dangling pointer).
    struct sigaction& old = g_fault_before[sig];
    if (::sigaction(sig, nullptr, &old) != 0) return;
    if (sig != SIGTERM && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void ending_signal_set(sigset_t* set) {
    sigemptyset(set);
    for (int sig : kEndSignals) sigaddset(set, sig);
    for (int sig : kFaultSignals) sigaddset(set, sig);
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE, SIGIO, SIGPWR, SIGSTKFLT})
        sigaddset(set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(set, sig);
}

bool catch_end_signals() {
    std::call_once(g_end_once, [] {
        if (!make_end_pipe()) return;
        struct sigaction sa {};
        sa.sa_handler = on_end_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigset_t caught;
        sigemptyset(&caught);
        for (int sig : kEndSignals) {
            catch_signal(sig, sa);
            sigaddset(&caught, sig);
        }
        ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
        g_end_caught = true;
    });
    return g_end_caught;
}

bool catch_every_end_signal() {
    std::call_once(g_every_once, [] {
        if (!make_end_pipe()) return;
        struct sigaction sa {};
        sa.sa_sigaction = on_any_end_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART | SA_SIGINFO;
        sigset_t every;
        ending_signal_set(&every);
        for (int sig = 1; sig < NSIG; ++sig)
            if (sigismember(&every, sig) == 1) catch_signal(sig, sa);
        // Only now: a signal that came while they were blocked (from the start on, when the
        // starter blocked them) arrives here, caught.
        ::pthread_sigmask(SIG_UNBLOCK, &every, nullptr);
        g_every_caught = g_end_caught = true;
    });
    return g_every_caught;
}

int end_signal() { return g_end_signal; }

int end_signal_fd() { return g_end_fds[0]; }

// ---- the child's side ----------------------------------------------------------------------

int start_show_state(int fallback) {
    int s = child_start().show;
    return s >= 0 ? s : fallback;
}

std::u16string command_line_w() {
    auto args = own_arguments_utf8();
    const auto& cs = child_start();
    if (cs.command_line_utf8) {
        // Use the starter's text when it still matches our arguments (a stale value from
        // some other starter is ignored).
        auto items = split_command_line(plat::text::utf8_to_utf16(*cs.command_line_utf8));
        bool same = args.size() >= 1 && items.size() == args.size();
        for (std::size_t i = 1; same && i < args.size(); ++i)
            same = items[i] == plat::text::utf8_to_utf16(args[i]);
        if (same) return plat::text::utf8_to_utf16(*cs.command_line_utf8);
    }
    std::vector<std::u16string> items;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::optional<std::string> win = ec ? std::nullopt : plat::path::to_windows(exe);
    items.push_back(plat::text::cp932_to_utf16(
        win ? *win : plat::path::module_file_name(plat::text::utf8_to_cp932(exe.filename().string()))));
    for (std::size_t i = 1; i < args.size(); ++i) items.push_back(plat::text::utf8_to_utf16(args[i]));
    return join_command_line(items);
}

std::string command_line() { return plat::text::utf16_to_cp932(command_line_w()); }

std::optional<std::string> command_line_exact() {
    // Arguments that are no UTF-8 read as U+FFFD, which CP932 lacks: refused as well.
    return plat::text::utf8_to_cp932_exact(plat::text::utf16_to_utf8(command_line_w()));
}

void signal_input_idle() {
    std::lock_guard lock(g_idle_mutex);
    int& fd = child_start().idle_fd;
    if (fd < 0) return;
    char c = 'I';
    while (::write(fd, &c, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    fd = -1;
}

}  // namespace plat::process
