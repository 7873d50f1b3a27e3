// Files: attributes, whole files, locks, temporary files and finding files, and the
// helpers the stream and tree parts share (fs_detail.h).
#include "plat/base/fs/fs.h"
#include "plat/base/fs/unique_folder.h"
#include "plat/base/fs/fs_detail.h"
#include "plat/base/hash/fnv.h"

#include "plat/base/path/path.h"
#include "plat/base/path/place.h"
#include "plat/base/text/names.h"
#include "plat/base/text/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <unordered_map>
#include <random>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stdfs = std::filesystem;

namespace plat::fs {

namespace detail {

bool fail(uint32_t code) {
    plat::error::set_last_error(code);
    return false;
}

// The Windows number for a missing path: 2 when the folder is there but the name is not,
// 3 when the folder itself is missing (or is no folder).
uint32_t missing_code(const stdfs::path& host) {
    struct stat st;
    if (::stat(host.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

uint32_t code_for(int err, const stdfs::path& host) {
    // A link loop names no file either (Windows has none).
    if (err == ENOENT || err == ENOTDIR || err == ELOOP) return missing_code(host);
    if (err == EISDIR) return ERROR_ACCESS_DENIED;
    uint32_t c = plat::error::from_errno(err);
    return c == 0 ? ERROR_GEN_FAILURE : c;
}

// Maps a Windows path; a refused one fails as a missing path, or as an invalid name.
std::optional<stdfs::path> host_of(std::string_view win) {
    auto h = plat::path::to_host(win);
    if (!h) {
        plat::error::set_last_error(plat::path::refusal_error(win));
        errno = ENOENT;
    }
    return h;
}

int64_t ns_of(const struct timespec& ts) {
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

uint32_t attributes_of(const struct stat& st) {
    uint32_t a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    return a;
}

}  // namespace detail

bool write_all(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

namespace detail {

// A drive folder, the tree root or anything above: never removed or moved away. p is
// compared with the tree root as written and with its resolved form.
bool is_drive_root_or_above(const stdfs::path& p) {
    auto phys_root = plat::path::physical(plat::path::drives_root());
    if (!phys_root) return true;
    for (const stdfs::path& root : {plat::path::drives_root(), *phys_root}) {
        if (plat::path::lexically_under(root, p, nullptr)) return true;  // root or above
        stdfs::path rel;
        if (plat::path::lexically_under(p, root, &rel) &&
            std::distance(rel.begin(), rel.end()) < 2)
            return true;  // a drive folder
    }
    return false;
}

// True when phys is the suite folder or contains it (through any link).
bool holds_suite_folder(const stdfs::path& phys) {
    auto suite = plat::path::to_host(plat::path::suite_folder());
    if (!suite) return false;
    auto suite_phys = plat::path::physical(*suite);
    return suite_phys && plat::path::lexically_under(*suite_phys, phys, nullptr);
}

// A drive root, the suite folder or what holds it, by the name as written.
bool protected_name(const stdfs::path& host) {
    if (is_drive_root_or_above(host.lexically_normal())) return true;
    auto suite = plat::path::to_host(plat::path::suite_folder());
    return suite && plat::path::lexically_under(*suite, host.lexically_normal(), nullptr);
}

// The same by the name or through links (for folders, whose content would go).
bool protected_folder(const stdfs::path& host) {
    if (protected_name(host)) return true;
    auto phys = plat::path::physical(host);
    return !phys || is_drive_root_or_above(*phys) || holds_suite_folder(*phys);
}

}  // namespace detail

using namespace detail;

// ---- attributes ----------------------------------------------------------------------

uint32_t get_file_attributes(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (::stat(host->c_str(), &st) != 0) {
        plat::error::set_last_error(code_for(errno, *host));
        return INVALID_FILE_ATTRIBUTES;
    }
    plat::error::set_last_error(ERROR_SUCCESS);
    return attributes_of(st);
}

bool exists(std::string_view win_path) {
    return get_file_attributes(win_path) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(std::string_view win_path) {
    uint32_t a = get_file_attributes(win_path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool file_exists(std::string_view win_path) {
    if (win_path.empty()) return false;
    uint32_t a = get_file_attributes(win_path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<uint64_t> file_size(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return std::nullopt;
    struct stat st;
    if (::stat(host->c_str(), &st) != 0) {
        plat::error::set_last_error(code_for(errno, *host));
        return std::nullopt;
    }
    return S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
}

std::optional<int64_t> modification_time(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return std::nullopt;
    struct stat st;
    if (::stat(host->c_str(), &st) != 0) {
        plat::error::set_last_error(code_for(errno, *host));
        return std::nullopt;
    }
    return ns_of(st.st_mtim);
}

uint64_t to_filetime(int64_t unix_ns) {
    constexpr int64_t epoch_diff = 116444736000000000LL;  // 1601 -> 1970 in 100 ns
    return static_cast<uint64_t>(unix_ns / 100 + epoch_diff);
}

// ---- whole files ---------------------------------------------------------------------

namespace {

// Reads an open file to its end, at most max bytes (*more, when given, tells whether it
// held more), and closes it. nullopt on a read error, with the last error set.
std::optional<std::string> read_and_close(int fd, const struct stat& st, uint64_t max, bool* more) {
    std::string out;
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    out.reserve(static_cast<std::size_t>(size < max ? size : max));
    char buf[65536];
    for (;;) {
        const uint64_t room = max - out.size();
        // One byte past max tells a longer file from one of exactly max bytes.
        const std::size_t ask = room < sizeof buf ? static_cast<std::size_t>(room) + 1 : sizeof buf;
        ssize_t r = ::read(fd, buf, ask);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            plat::error::set_last_error(plat::error::from_errno(errno));
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0) break;
        const std::size_t got = static_cast<std::size_t>(r);
        if (got > room) {
            out.append(buf, static_cast<std::size_t>(room));
            if (more) *more = true;
            break;
        }
        out.append(buf, got);
    }
    ::close(fd);
    plat::error::set_last_error(ERROR_SUCCESS);
    return out;
}

}  // namespace

// ---- the gate ----------------------------------------------------------------------------

namespace {

bool acceptable(const struct stat& st, Accept accept) {
    return S_ISREG(st.st_mode) || (accept == Accept::file_or_folder && S_ISDIR(st.st_mode));
}

int refuse_kind(bool* not_regular) {
    if (not_regular) *not_regular = true;
    plat::error::set_last_error(ERROR_ACCESS_DENIED);
    errno = EACCES;
    return -1;
}

int fail_open(int e, const stdfs::path& host) {
    plat::error::set_last_error(code_for(e, host));
    errno = e;
    return -1;
}

}  // namespace

int open_named_host(const stdfs::path& host, int flags, mode_t create_mode, Accept accept,
                    bool* not_regular) {
    if (not_regular) *not_regular = false;
    // Judged by its status first (through links), so a FIFO, a device or a socket is never
    // opened: opening one may block for good or read without end.
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        const int e = errno;
        // Only a missing name may be created; a link loop or a folder on the way fails here.
        if (e != ENOENT || !(flags & O_CREAT)) return fail_open(e, host);
    } else if (!acceptable(st, accept)) {
        return refuse_kind(not_regular);
    }
    // Opened without blocking (a FIFO put in place since has no writer to wait for) and
    // truncated only after the descriptor was judged.
    const int fd = ::open(host.c_str(), (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, create_mode);
    if (fd < 0) return fail_open(errno, host);
    if (::fstat(fd, &st) != 0 || !acceptable(st, accept)) {
        ::close(fd);
        return refuse_kind(not_regular);
    }
    if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && S_ISREG(st.st_mode) &&
        ::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        return fail_open(e, host);
    }
    plat::error::set_last_error(ERROR_SUCCESS);
    return fd;
}

int open_named(std::string_view win_path, int flags, mode_t create_mode, Accept accept,
               bool* not_regular) {
    if (not_regular) *not_regular = false;
    auto host = host_of(win_path);
    if (!host) return -1;
    return open_named_host(*host, flags, create_mode, accept, not_regular);
}

int create_unique_host(std::string& templ, int extra_flags) {
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC | extra_flags);
    if (fd < 0) plat::error::set_last_error(plat::error::from_errno(errno));
    return fd;
}

namespace {

// Locks a file this process just made or opened at `host` and checks that the name still
// leads to it: a remover of unheld files may have locked it first (it removes it), or
// removed it before the lock. Sets errno (EWOULDBLOCK, ENOENT) when it is not held.
bool hold_named(int fd, const stdfs::path& host) {
    struct stat mine, now;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &mine) != 0) return false;
    if (::lstat(host.c_str(), &now) != 0 || mine.st_ino != now.st_ino || mine.st_dev != now.st_dev) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// A file the suite made for itself keeps its owner's read and write whatever the umask
// (0277 would make it read-only: one the suite could neither delete nor replace, as a
// Windows file with the read-only attribute). The descriptor.
int keep_owner_rights(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0600) != 0600) ::fchmod(fd, (st.st_mode & 07777) | 0600);
    return fd;
}

// How long a maker waits for a remover that took its new file to let go of it (a remover
// holds a file only while it removes it), and how often it makes a fixed name again.
constexpr int kRemoverWaitMs = 10000;
constexpr int kMakeRounds = 8;

// Waits until no one else holds the lock of the file open at fd: true once its holder let
// go (the file's closes are watched, as closing lets a lock go); false after
// kRemoverWaitMs (errno ETIMEDOUT) or at once on a signal caught meanwhile (errno EINTR).
bool wait_for_release(int fd) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::inotify_add_watch(watch, self.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        const int e = errno;
        ::close(watch);
        errno = e;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRemoverWaitMs);
    bool released = false;
    for (;;) {
        // Looked at after the watch is set, so a close in between is not missed.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            released = true;
            break;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            break;
        }
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) < 0) break;  // EINTR: a signal ends the wait
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
    }
    const int e = errno;
    ::close(watch);
    errno = e;
    return released;
}

// Makes a file (make(): its descriptor, -1 with errno when none can be made; `name` is the
// name it was made at) and holds it. A file a remover took in between is given up to the
// remover: a unique name makes another name at once; a fixed name waits on the lost file's
// lock until the remover let go (it does only after it removed the file), then holds the
// file should the remover have left it, else makes the name again; bounded by
// kMakeRounds and kRemoverWaitMs, and ended by a signal (EINTR). A file whose lock cannot
// be had at all (a file system without locks) is removed again, so nothing is left that no
// remover would take.
template <class Make>
int make_held(const std::string& name, bool fixed, Make make) {
    for (int round = 0; round < kMakeRounds; ++round) {
        const int fd = make();
        if (fd < 0) break;  // errno as make() left it (EEXIST: the name is another's)
        if (hold_named(fd, name)) return keep_owner_rights(fd);
        int e = errno;
        if (e != EWOULDBLOCK && e != ENOENT) {
            ::unlink(name.c_str());
            ::close(fd);
            errno = e;
            break;
        }
        if (fixed && e == EWOULDBLOCK) {
            if (!wait_for_release(fd)) {
                e = errno == EINTR ? EINTR : EEXIST;
                ::close(fd);
                errno = e;
                break;
            }
            // The holder let go without removing it: the name still leads to it, now ours.
            if (hold_named(fd, name)) return keep_owner_rights(fd);
        }
        ::close(fd);
        errno = EEXIST;
    }
    if (errno == EWOULDBLOCK || errno == ENOENT) errno = EEXIST;
    plat::error::set_last_error(plat::error::from_errno(errno));
    return -1;
}

}  // namespace

int create_unique_host_held(std::string& templ) {
    const std::string pattern = templ;
    return make_held(templ, false, [&] {
        templ = pattern;
        return ::mkostemp(templ.data(), O_CLOEXEC);
    });
}

int create_held_host(const stdfs::path& host) {
    return make_held(host.string(), true, [&] {
        return ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
}

bool create_unique_folder_host(std::string& templ) {
    if (!::mkdtemp(templ.data())) {
        plat::error::set_last_error(plat::error::from_errno(errno));
        return false;
    }
    return true;
}

std::optional<std::string> read_regular_host_file(const stdfs::path& host, uint64_t max, bool* more,
                                                  bool* not_regular) {
    if (more) *more = false;
    const int fd = open_named_host(host, O_RDONLY, 0, Accept::file, not_regular);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        fail_open(e, host);
        return std::nullopt;
    }
    return read_and_close(fd, st, max, more);
}

std::optional<std::string> read_regular_file(std::string_view win_path, uint64_t max, bool* more,
                                             bool* not_regular) {
    if (more) *more = false;
    if (not_regular) *not_regular = false;
    auto host = host_of(win_path);
    if (!host) return std::nullopt;
    return read_regular_host_file(*host, max, more, not_regular);
}

std::optional<std::string> read_host_file(const stdfs::path& host, uint64_t max) {
    bool more = false;
    auto bytes = read_regular_host_file(host, max, &more);
    if (bytes && more) {
        plat::error::set_last_error(ERROR_FILE_TOO_LARGE);
        errno = EFBIG;
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> read_file(std::string_view win_path, uint64_t max) {
    auto host = host_of(win_path);
    if (!host) return std::nullopt;
    return read_host_file(*host, max);
}

namespace detail {

// A fresh file beside target, named ".qel-<16 hex>.tmp" (25 bytes whatever the target's
// name, so a target of the longest name a folder takes still gets one); its descriptor or
// -1.
int make_sibling_temp(const stdfs::path& target, mode_t mode, stdfs::path& out) {
    static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                            static_cast<uint64_t>(::getpid())};
    for (int i = 0; i < 100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, ".qel-%016llx.tmp", static_cast<unsigned long long>(rng()));
        out = target.parent_path() / name;
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

void sync_folder(const stdfs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace detail

bool write_file_atomic(const stdfs::path& host_in, std::string_view bytes, bool secret) {
    // Through a link the file it names is replaced, not the link.
    auto phys = plat::path::physical(host_in.is_absolute() ? host_in : stdfs::absolute(host_in));
    if (!phys) return fail(ERROR_PATH_NOT_FOUND);
    const stdfs::path& host = *phys;
    struct stat st;
    bool existed = ::stat(host.c_str(), &st) == 0;
    // Only a regular file is replaced: a rename would take a FIFO, a device or a socket
    // away from whoever made it there.
    if (existed && !S_ISREG(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    // A read-only file (no owner write bit: the read-only attribute) is never replaced, as
    // Windows refuses to replace one; a rename would otherwise take it over.
    if (existed && !(st.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
    stdfs::path tmp;
    int fd = make_sibling_temp(host, secret ? 0600 : 0666, tmp);
    if (fd < 0) return fail(code_for(errno, host));
    bool ok = true;
    if (secret) {
        ok = ::fchmod(fd, 0600) == 0;
    } else if (existed) {
        ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    } else {
        keep_owner_rights(fd);  // the umask took the owner's own rights (0222, 0277)
    }
    ok = ok && write_all(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    int e = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), host.c_str()) != 0) {
        e = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(code_for(e, host));
    }
    sync_folder(host.parent_path());
    plat::error::set_last_error(ERROR_SUCCESS);
    return true;
}

bool write_file(std::string_view win_path, std::string_view bytes, bool secret) {
    auto host = host_of(win_path);
    if (!host) return false;
    return write_file_atomic(*host, bytes, secret);
}

// ---- locks ---------------------------------------------------------------------------

namespace {

// The folder opened (no link followed), made 0700 when missing; -1 unless it is a folder of
// ours that only we can use, with *why (when given) saying what is wrong. A folder of ours
// whose mode is narrower than 0700 (made under an umask such as 0177, or left so) is
// mended; one that others may use is refused: another user could have laid a trap in it.
int open_private_folder(const stdfs::path& dir, std::string* why) {
    auto fail = [&](std::string text) {
        if (why) *why = "the lock folder " + dir.string() + " " + std::move(text);
        return -1;
    };
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::string("cannot be made: ") + std::strerror(errno));
    // Judged by the name first (a folder of another user may not even be opened), then by
    // the folder opened, which must be the one judged.
    struct stat named;
    if (::lstat(dir.c_str(), &named) != 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
    if (!S_ISDIR(named.st_mode)) return fail("is no folder");
    if (named.st_uid != ::getuid()) return fail("is another user's");
    if ((named.st_mode & 077) != 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(named.st_mode & 07777));
        return fail(std::string("may be used by others (mode ") + mode + ")");
    }
    // Ours and private, but narrower than 0700 (the umask cut what mkdir was asked for, or
    // an earlier run left it so): mended. No one else can put another file at this name of
    // a sticky folder such as /tmp.
    if ((named.st_mode & 0700) != 0700 && ::chmod(dir.c_str(), (named.st_mode & 07000) | 0700) != 0)
        return fail(std::string("cannot be given mode 0700: ") + std::strerror(errno));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(std::string("cannot be opened: ") + std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != named.st_dev || st.st_ino != named.st_ino || st.st_uid != ::getuid() ||
        (st.st_mode & 0777) != 0700) {
        ::close(fd);
        return fail("changed while it was judged");
    }
    return fd;
}

// The folder, as open_private_folder judges it; nullopt unless it is private and ours.
std::optional<stdfs::path> private_folder(const stdfs::path& dir) {
    const int fd = open_private_folder(dir, nullptr);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return dir;
}

std::optional<stdfs::path> runtime_folder() {
    stdfs::path dir;
    if (const char* v = std::getenv("QEL_RUNTIME_DIR"); v && *v) dir = v;
    else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) dir = stdfs::path(x) / "qel";
    else dir = "/tmp/qel-" + std::to_string(::getuid());
    return private_folder(dir);
}

// The hash that names a lock: FNV-1a from a start of its own, not the offset basis. Every
// program of the suite, of this build or one still running from before, must find the
// same lock file and byte for one path, so this start stays what the lock names were
// first made with.
constexpr uint64_t kLockHashStart = 1469598103934665603ULL;

uint64_t lock_hash(std::string_view s) { return plat::hash::fnv1a64(s, kLockHashStart); }

}  // namespace

std::optional<stdfs::path> toolkit_runtime_folder() {
    const char* own = std::getenv("QEL_RUNTIME_DIR");
    const bool pinned = own && *own;
    const auto base = runtime_folder();
    if (!base) return std::nullopt;
    const auto dir = private_folder(*base / "toolkit");
    if (!dir) return std::nullopt;
    // The suite's locks stay in the folder they were in before the toolkit's variable is
    // set (it would otherwise move them to $XDG_RUNTIME_DIR/qel), here and in every
    // program this one starts.
    if (!pinned) ::setenv("QEL_RUNTIME_DIR", base->c_str(), 1);
    return dir;
}

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

// The lock file goes with its last holder: a holder that can turn its lock exclusive
// (without waiting) holds the only lock on it and unlinks the name while it holds it, when
// the name still leads to its file. An opener that locked the file after that finds the
// name gone or leading elsewhere and starts again (take), so no two holders ever lock
// different files for one path.
void FileLock::release() {
    if (fd_ < 0) return;
    if (!path_.empty() && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        struct stat mine, named;
        if (::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino)
            ::unlink(path_.c_str());
    }
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

FileLock FileLock::take(const stdfs::path& host, bool exclusive, bool wait) {
    auto dir = runtime_folder();
    auto phys = plat::path::physical(host.is_absolute() ? host : stdfs::absolute(host));
    if (!dir || !phys) return FileLock();
    char name[40];
    std::snprintf(name, sizeof name, "lock-%016llx",
                  static_cast<unsigned long long>(lock_hash(phys->string())));
    return take_file(*dir / name, (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB));
}

namespace {

// The locks of Windows names are byte-range locks (open file description locks: they go
// with the descriptor, never with another descriptor of the process) in a few fixed files
// of the per-user lock folder, "names-00" to "names-3f": the name's key picks the file and
// the byte. One descriptor holds any number of them, so a run holds a lock for each of
// thousands of files on at most kNameLockFiles descriptors; the files are many so that no
// one file carries the locks of a long list (the kernel goes through a file's locks on each
// new one).
constexpr unsigned kNameLockFiles = 64;

struct NameKey {
    unsigned file;
    off_t at;
};

std::string lock_folder_path() { return "/tmp/qel-" + std::to_string(::getuid()); }

// The per-user lock folder, opened (made and judged) once per process and user; `again`: it
// was removed since, open it anew. -1 with *why.
int lock_folder(bool again, std::string* why) {
    static std::mutex guard;
    static int fd = -1;
    static uid_t opened_for = 0;
    std::lock_guard hold(guard);
    if (fd >= 0 && !again && opened_for == ::getuid()) return fd;
    if (fd >= 0) ::close(fd);
    opened_for = ::getuid();
    fd = open_private_folder(lock_folder_path(), why);
    return fd;
}

// A lock file of names, opened read-write, mode 0600 whatever the umask (the folder is ours
// and private, so a file of a narrower mode is ours to mend); -1 with *why.
int open_name_lock_file(unsigned file, std::string* why) {
    char name[16];
    std::snprintf(name, sizeof name, "names-%02x", file);
    for (int round = 0; round < 2; ++round) {
        const int dir = lock_folder(round > 0, why);
        if (dir < 0) return -1;
        int fd = ::openat(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EACCES && ::fchmodat(dir, name, 0600, 0) == 0)
            fd = ::openat(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == ENOENT) continue;  // the folder went away since it was opened
        if (fd < 0) {
            *why = std::string("the lock file cannot be made: ") + std::strerror(errno);
            return -1;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
            ::close(fd);
            *why = "the lock file " + lock_folder_path() + "/" + name + " is no file of ours";
            return -1;
        }
        if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);  // made under a narrow umask
        return fd;
    }
    *why = "the lock folder " + lock_folder_path() + " went away";
    return -1;
}

// The key of a Windows name: the identity of the folder it lies in (links resolved) and
// its last part folded as the path mapper folds it; nullopt with *why when it has none (the
// folder missing). `folders` (when given) keeps each folder's identity once looked up.
std::optional<NameKey> key_of_place(const std::optional<std::string>& place, std::string* why,
                                    std::unordered_map<std::string, std::string>* folders = nullptr) {
    const std::size_t sep = place ? plat::path::last_separator(*place) : std::string::npos;
    if (sep == std::string::npos) {
        *why = "the name leads to no file of the drive tree";
        return std::nullopt;
    }
    std::string folder = place->substr(0, sep);
    if (folder.size() == 2) folder += '\\';  // the drive's root
    std::string identity;
    const auto known = folders ? folders->find(folder) : std::unordered_map<std::string, std::string>::iterator();
    if (folders && known != folders->end()) {
        identity = known->second;
    } else {
        const auto folder_host = plat::path::to_host(folder);
        struct stat st;
        if (!folder_host || ::stat(folder_host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            *why = "the folder of the name does not exist";
            return std::nullopt;
        }
        identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":";
        if (folders) folders->emplace(folder, identity);
    }
    const std::string key = identity + plat::path::folded(std::string_view(*place).substr(sep + 1));
    const uint64_t h = lock_hash(key);
    // 2^57 bytes at most: far inside what a lock's range may reach.
    return NameKey{static_cast<unsigned>(h % kNameLockFiles), static_cast<off_t>(h >> 7)};
}

std::optional<NameKey> name_key(std::string_view win_path, std::string* why,
                                std::unordered_map<std::string, std::string>* folders = nullptr) {
    // Where the name leads, with the case of existing names and the links resolved.
    return key_of_place(plat::path::file_place(win_path), why, folders);
}

// Takes the lock of one byte without waiting: 0, EAGAIN when another holder's is in the way,
// or the error.
int lock_byte(int fd, off_t at, bool exclusive) {
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        return errno == EACCES ? EAGAIN : errno;
    }
    return 0;
}

}  // namespace

FileLock FileLock::try_acquire_name(std::string_view win_path, bool* busy, std::string* why) {
    *busy = false;
    const auto key = name_key(win_path, why);
    if (!key) return FileLock();
    FileLock lock;
    const int fd = open_name_lock_file(key->file, why);
    if (fd < 0) return lock;
    if (const int e = lock_byte(fd, key->at, true); e != 0) {
        ::close(fd);
        *busy = e == EAGAIN;
        if (!*busy) *why = std::string("the lock cannot be taken: ") + std::strerror(e);
        return lock;
    }
    lock.fd_ = fd;  // no lock file of its own: closing the descriptor lets go
    return lock;
}

NameLocks::NameLocks() : fds_(kNameLockFiles, -1) {}

NameLocks::~NameLocks() {
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

NameLocks::Outcome NameLocks::hold(std::string_view win_path, bool exclusive, std::string* why) {
    return hold_place(plat::path::file_place(win_path).value_or(""), exclusive, why);
}

NameLocks::Outcome NameLocks::hold_place(const std::string& place, bool exclusive, std::string* why) {
    const auto key = key_of_place(place.empty() ? std::nullopt : std::optional<std::string>(place), why, &folders_);
    if (!key) return Outcome::failed;
    int& fd = fds_[key->file];
    if (fd < 0) fd = open_name_lock_file(key->file, why);
    if (fd < 0) return Outcome::failed;
    const int e = lock_byte(fd, key->at, exclusive);
    if (e == 0) return Outcome::held;
    if (e == EAGAIN) return Outcome::busy;
    *why = std::string("the lock cannot be taken: ") + std::strerror(e);
    return Outcome::failed;
}

FileLock FileLock::take_file(const stdfs::path& file, int op) {
    FileLock lock;
    for (;;) {
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // One made under a narrow umask (0400): the folder is ours and private, so is the file.
        if (fd < 0 && errno == EACCES && ::chmod(file.c_str(), 0600) == 0)
            fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return lock;
        if (struct stat made; ::fstat(fd, &made) == 0 && (made.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
        bool locked = true;
        while (::flock(fd, op) != 0) {
            if (errno != EINTR) {
                locked = false;
                break;
            }
        }
        if (!locked) {
            ::close(fd);
            return lock;
        }
        // The last holder may have unlinked the file between the open and the lock: only a
        // lock on the file the name still leads to counts.
        struct stat mine, named;
        if (::fstat(fd, &mine) == 0 && ::lstat(file.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            lock.fd_ = fd;
            lock.path_ = file.string();
            return lock;
        }
        ::close(fd);
    }
}

FileLock FileLock::acquire(const stdfs::path& host, bool exclusive) {
    return take(host, exclusive, true);
}

FileLock FileLock::try_acquire(const stdfs::path& host, bool exclusive) {
    return take(host, exclusive, false);
}

// ---- temporary files -----------------------------------------------------------------

std::optional<std::string> temp_file_name(std::string_view folder, std::string_view prefix,
                                          unsigned unique) {
    return temp_file_name(folder, prefix, unique, nullptr);
}

std::optional<std::string> temp_file_name(std::string_view folder, std::string_view prefix,
                                          unsigned unique, int* held_fd) {
    auto dir = host_of(folder);
    if (!dir) return std::nullopt;
    struct stat st;
    if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        plat::error::set_last_error(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    // Up to three characters of the prefix, never half a double-byte one.
    std::string pfx;
    for (std::size_t i = 0, chars = 0; i < prefix.size() && chars < 3; ++chars) {
        std::size_t n = std::max<std::size_t>(1, plat::text::char_length_at(prefix, i));
        pfx.append(prefix.substr(i, n));
        i += n;
    }
    auto name_for = [&](unsigned n) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", n & 0xFFFFu);
        return plat::path::join(folder, pfx + hex + ".TMP");
    };
    if (unique != 0) {
        plat::error::set_last_error(ERROR_SUCCESS);
        return name_for(unique);
    }
    static thread_local std::mt19937 rng{std::random_device{}() ^
                                         static_cast<unsigned>(::getpid())};
    unsigned start = rng() & 0xFFFFu;
    for (unsigned i = 0; i < 0x10000u; ++i) {
        unsigned n = (start + i) & 0xFFFFu;
        if (n == 0) continue;
        std::string win = name_for(n);
        auto host = plat::path::to_host(win);  // finds "kvt1A.tmp" for "KVT1A.TMP" too
        if (!host) return fail(plat::path::refusal_error(win)), std::nullopt;
        if (::lstat(host->c_str(), &st) == 0) continue;
        int fd = ::open(host->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            keep_owner_rights(fd);
            if (held_fd) {
                // Held from here on. A remover of leftovers may have taken the file between
                // its creation and the lock: then the name no longer leads to it, and
                // another number is tried.
                if (!hold_named(fd, *host)) {
                    ::close(fd);
                    continue;
                }
                *held_fd = fd;
            } else {
                ::close(fd);
            }
            plat::error::set_last_error(ERROR_SUCCESS);
            return win;
        }
        if (errno != EEXIST) {
            plat::error::set_last_error(code_for(errno, *host));
            return std::nullopt;
        }
    }
    plat::error::set_last_error(ERROR_FILE_EXISTS);
    return std::nullopt;
}

bool remove_unheld_file(const stdfs::path& host) {
    int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st, now;
    bool removed = false;
    if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(host.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
        now.st_dev == st.st_dev) {
        // Removed while the lock is ours: its owner is gone and no new one can take it.
        std::error_code ec;
        if (S_ISDIR(st.st_mode)) removed = stdfs::remove_all(host, ec) != static_cast<std::uintmax_t>(-1) && !ec;
        else removed = ::unlink(host.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

int hold_folder(const stdfs::path& host) {
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!hold_named(fd, host)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// ---- finding files -------------------------------------------------------------------

namespace {

enum class Tok { lit, star, dos_star, dos_qm, dos_dot };
struct Token {
    Tok kind;
    std::string text;  // folded character for lit
};

// The characters (1 or 2 bytes each) of a CP932 text.
std::vector<std::string> chars_of(std::string_view s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = std::max<std::size_t>(1, plat::text::char_length_at(s, i));
        out.emplace_back(s.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

bool mask_match(std::string_view mask, std::string_view name) {
    // The run time's rules: "*.*" is "*"; '?' becomes DOS_QM, a '*' before a '.' DOS_STAR,
    // a '.' before '?' or '*' or at the end DOS_DOT.
    if (mask == "*.*") mask = "*";
    auto mc = chars_of(mask);
    std::vector<Token> pat;
    for (std::size_t i = 0; i < mc.size(); ++i) {
        const std::string& c = mc[i];
        const std::string* next = i + 1 < mc.size() ? &mc[i + 1] : nullptr;
        if (c == "?") pat.push_back({Tok::dos_qm, {}});
        else if (c == "*") pat.push_back({next && *next == "." ? Tok::dos_star : Tok::star, {}});
        else if (c == "." && (!next || *next == "?" || *next == "*"))
            pat.push_back({Tok::dos_dot, {}});
        else pat.push_back({Tok::lit, c});
    }
    // Characters compare ignoring case as the mapper's names do.
    auto nm = chars_of(name);
    const std::size_t P = pat.size(), N = nm.size();
    std::size_t last_dot = N;
    for (std::size_t i = 0; i < N; ++i)
        if (nm[i] == ".") last_dot = i;

    // memo[pi][ni]: 0 unknown, 1 no, 2 yes
    std::vector<unsigned char> memo((P + 1) * (N + 1), 0);
    auto match = [&](auto&& self, std::size_t pi, std::size_t ni) -> bool {
        unsigned char& m = memo[pi * (N + 1) + ni];
        if (m) return m == 2;
        bool r = false;
        if (pi == P) {
            r = ni == N;
        } else {
            const Token& t = pat[pi];
            switch (t.kind) {
            case Tok::star:
                for (std::size_t k = ni; k <= N && !r; ++k) r = self(self, pi + 1, k);
                break;
            case Tok::dos_star: {
                // Any run up to (not over) the last dot of the name.
                std::size_t limit = (last_dot != N && last_dot >= ni) ? last_dot : N;
                for (std::size_t k = ni; k <= limit && !r; ++k) r = self(self, pi + 1, k);
                break;
            }
            case Tok::dos_qm:
                if (ni < N && nm[ni] != ".") r = self(self, pi + 1, ni + 1);
                else r = self(self, pi + 1, ni);  // at a dot or the end: matches nothing
                break;
            case Tok::dos_dot:
                if (ni < N && nm[ni] == ".") r = self(self, pi + 1, ni + 1);
                else if (ni == N) r = self(self, pi + 1, ni);
                break;
            case Tok::lit:
                r = ni < N && plat::path::names_equal(nm[ni], t.text) &&
                    self(self, pi + 1, ni + 1);
                break;
            }
        }
        m = r ? 2 : 1;
        return r;
    };
    return match(match, 0, 0);
}

namespace {

// A host name CP932 cannot spell, for a log line or a box: each character CP932 spells
// exactly stands as itself, any other as its UTF-8 bytes in hex between < and >
// ("a<E3 80 9C>.pdat"), so that it is never shown as the name of another file.
std::string shown_host_name(std::string_view utf8) {
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > utf8.size()) n = 1;
        for (std::size_t j = 1; j < n; ++j)
            if ((static_cast<unsigned char>(utf8[i + j]) & 0xC0) != 0x80) n = 1;
        const std::string_view one = utf8.substr(i, n);
        std::optional<std::string> cp932 = plat::text::utf8_to_cp932_exact(one);
        if (cp932) {
            out += *cp932;
        } else {
            out += '<';
            for (std::size_t j = 0; j < one.size(); ++j) {
                char hex[4];
                std::snprintf(hex, sizeof hex, j ? " %02X" : "%02X", static_cast<unsigned char>(one[j]));
                out += hex;
            }
            out += '>';
        }
        i += n;
    }
    return out;
}

}  // namespace

std::vector<FindData> find_files(std::string_view pattern, std::vector<std::string>* unlisted,
                                 std::vector<std::string>* unspellable) {
    std::vector<FindData> out;
    if (unlisted) unlisted->clear();
    if (unspellable) unspellable->clear();
    std::size_t sep = plat::path::last_separator(pattern);
    std::string folder, mask;
    if (sep != std::string_view::npos) {
        folder = std::string(pattern.substr(0, sep + 1));
        mask = std::string(pattern.substr(sep + 1));
    } else if (pattern.size() >= 2 && pattern[1] == ':') {
        folder = std::string(pattern.substr(0, 2));
        mask = std::string(pattern.substr(2));
    } else {
        folder = ".";
        mask = std::string(pattern);
    }
    if (mask.empty()) {
        plat::error::set_last_error(ERROR_FILE_NOT_FOUND);
        return out;
    }
    auto dir = plat::path::to_host(folder);
    struct stat dst;
    if (!dir || ::stat(dir->c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
        plat::error::set_last_error(dir ? ERROR_PATH_NOT_FOUND : plat::path::refusal_error(folder));
        return out;
    }
    DIR* d = ::opendir(dir->c_str());
    if (!d) {
        plat::error::set_last_error(plat::error::from_errno(errno));
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        std::string host_name = e->d_name;
        if (host_name == "." || host_name == "..") continue;
        // A host name that is no exact CP932 text is not offered: its Windows name would
        // map onto another file.
        const std::optional<std::string> exact = plat::text::utf8_to_cp932_exact(host_name);
        if (!exact || !plat::path::valid_name(*exact) || plat::path::last_separator(*exact) != std::string::npos) {
            if (unspellable) {
                const std::string shown = shown_host_name(host_name);
                if (mask_match(mask, shown)) unspellable->push_back(shown);
            }
            continue;
        }
        const std::string& name = *exact;
        if (!mask_match(mask, name)) continue;
        stdfs::path full = *dir / host_name;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode) && (!plat::path::confined(full) || ::stat(full.c_str(), &st) != 0)) {
            // Links out of the tree and dangling ones are not listed.
            if (unlisted) unlisted->push_back(name);
            continue;
        }
        out.push_back({name, attributes_of(st), S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size),
                       ns_of(st.st_mtim)});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const FindData& a, const FindData& b) {
        return plat::path::name_less(a.name, b.name);
    });
    // "." and ".." of a folder that is no drive root, first, as Windows lists them.
    auto w = plat::path::to_windows(*dir);
    bool is_root = !w || w->size() <= 3;
    if (!is_root) {
        std::vector<FindData> dots;
        struct stat pst;
        if (mask_match(mask, "."))
            dots.push_back({".", attributes_of(dst), 0, ns_of(dst.st_mtim)});
        if (mask_match(mask, "..") && ::stat(dir->parent_path().c_str(), &pst) == 0)
            dots.push_back({"..", attributes_of(pst), 0, ns_of(pst.st_mtim)});
        out.insert(out.begin(), dots.begin(), dots.end());
    }
    plat::error::set_last_error(out.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
    return out;
}

bool Finder::first(std::string_view pattern, FindData& out) {
    items_ = find_files(pattern);
    pos_ = 0;
    if (items_.empty()) return false;  // last error 2 or 3 from find_files
    return next(out);
}

bool Finder::next(FindData& out) {
    if (pos_ >= items_.size()) {
        if (!items_.empty()) plat::error::set_last_error(ERROR_NO_MORE_FILES);
        return false;
    }
    out = items_[pos_++];
    plat::error::set_last_error(ERROR_SUCCESS);
    return true;
}

}  // namespace plat::fs
