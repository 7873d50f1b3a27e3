#include "plat/base/fs/fs.h"

#include "plat/base/path/path.h"
#include "plat/base/text/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stdfs = std::filesystem;

namespace plat::fs {

namespace {

constexpr uint32_t ERROR_SHARING_VIOLATION = plat::error::ERROR_SHARING_VIOLATION;
constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
constexpr uint32_t ERROR_GEN_FAILURE = 31;

bool fail(uint32_t code) {
    set_last_error(code);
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
    if (err == ENOENT || err == ENOTDIR) return missing_code(host);
    if (err == EISDIR) return ERROR_ACCESS_DENIED;
    uint32_t c = plat::error::from_errno(err);
    return c == 0 ? ERROR_GEN_FAILURE : c;
}

// Maps a Windows path; a refused one fails as a missing path.
std::optional<stdfs::path> host_of(std::string_view win) {
    auto h = plat::path::to_host(win);
    if (!h) {
        set_last_error(ERROR_PATH_NOT_FOUND);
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

bool write_all(int fd, const char* p, std::size_t n) {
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

// ---- text-mode streams -----------------------------------------------------------------

// The cookie of a text-mode stream. The stream itself is unbuffered, so the file offset
// the run time asks for (ftell) is exact; reading is buffered here instead.
struct TextFile {
    int fd = -1;
    char buf[4096];
    std::size_t pos = 0, len = 0;
};

// Moves the unread bytes to the front and reads more after them; bytes read, 0 at the
// end, -1 on error.
ssize_t refill(TextFile* t) {
    if (t->pos > 0) {
        std::memmove(t->buf, t->buf + t->pos, t->len - t->pos);
        t->len -= t->pos;
        t->pos = 0;
    }
    for (;;) {
        ssize_t r = ::read(t->fd, t->buf + t->len, sizeof t->buf - t->len);
        if (r < 0 && errno == EINTR) continue;
        if (r > 0) t->len += static_cast<std::size_t>(r);
        return r;
    }
}

ssize_t text_read(void* cookie, char* out, size_t size) {
    auto* t = static_cast<TextFile*>(cookie);
    size_t n = 0;
    while (n < size) {
        if (t->pos == t->len) {
            ssize_t r = refill(t);
            if (r < 0) return n > 0 ? static_cast<ssize_t>(n) : -1;
            if (r == 0) break;
        }
        char c = t->buf[t->pos];
        if (c == '\r') {
            if (t->pos + 1 == t->len) {  // a CR at the end of the buffer: look ahead
                ssize_t r = refill(t);
                if (r < 0) return n > 0 ? static_cast<ssize_t>(n) : -1;
            }
            if (t->pos + 1 < t->len && t->buf[t->pos + 1] == '\n') {
                ++t->pos;  // CR LF reads as LF
                continue;
            }
        }
        out[n++] = c;
        ++t->pos;
    }
    return static_cast<ssize_t>(n);
}

// Gives back read-ahead bytes so the file offset is the stream's position again.
bool drop_read_ahead(TextFile* t) {
    if (t->len > t->pos) {
        if (::lseek(t->fd, -static_cast<off_t>(t->len - t->pos), SEEK_CUR) < 0) return false;
    }
    t->pos = t->len = 0;
    return true;
}

ssize_t text_write(void* cookie, const char* data, size_t size) {
    auto* t = static_cast<TextFile*>(cookie);
    if (!drop_read_ahead(t)) return -1;
    std::string out;
    out.reserve(size + size / 8 + 2);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') out.push_back('\r');
        out.push_back(data[i]);
    }
    if (!write_all(t->fd, out.data(), out.size())) return -1;
    return static_cast<ssize_t>(size);
}

int text_seek(void* cookie, off64_t* offset, int whence) {
    auto* t = static_cast<TextFile*>(cookie);
    if (whence == SEEK_CUR) {
        off_t cur = ::lseek(t->fd, 0, SEEK_CUR);
        if (cur < 0) return -1;
        *offset += cur - static_cast<off_t>(t->len - t->pos);
        whence = SEEK_SET;
    }
    t->pos = t->len = 0;
    off_t r = ::lseek(t->fd, *offset, whence);
    if (r < 0) return -1;
    *offset = r;
    return 0;
}

int text_close(void* cookie) {
    auto* t = static_cast<TextFile*>(cookie);
    int r = ::close(t->fd);
    delete t;
    return r;
}

struct Mode {
    int flags = 0;
    bool text = true;
    bool read = false, write = false;
    const char* stdio = "r";
};

std::optional<Mode> parse_mode(std::string_view m) {
    if (m.empty()) return std::nullopt;
    Mode mode;
    bool plus = false, t = false, b = false;
    for (char c : m.substr(1)) {
        if (c == '+' && !plus) plus = true;
        else if (c == 't' && !t && !b) t = true;
        else if (c == 'b' && !b && !t) b = true;
        else return std::nullopt;
    }
    mode.text = !b;
    switch (m[0]) {
    case 'r':
        mode.flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        mode.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        mode.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return std::nullopt;
    }
    mode.read = plus || m[0] == 'r';
    mode.write = plus || m[0] != 'r';
    // The mode the C library gets for the descriptor (creation and truncation were done
    // by open, appending by O_APPEND).
    mode.stdio = mode.read && mode.write ? "r+" : (mode.read ? "r" : "w");
    return mode;
}

}  // namespace

// ---- attributes ----------------------------------------------------------------------

uint32_t get_file_attributes(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (::stat(host->c_str(), &st) != 0) {
        set_last_error(code_for(errno, *host));
        return INVALID_FILE_ATTRIBUTES;
    }
    set_last_error(ERROR_SUCCESS);
    return attributes_of(st);
}

bool exists(std::string_view win_path) {
    return get_file_attributes(win_path) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(std::string_view win_path) {
    uint32_t a = get_file_attributes(win_path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<uint64_t> file_size(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return std::nullopt;
    struct stat st;
    if (::stat(host->c_str(), &st) != 0) {
        set_last_error(code_for(errno, *host));
        return std::nullopt;
    }
    return S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
}

std::optional<int64_t> modification_time(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return std::nullopt;
    struct stat st;
    if (::stat(host->c_str(), &st) != 0) {
        set_last_error(code_for(errno, *host));
        return std::nullopt;
    }
    return ns_of(st.st_mtim);
}

uint64_t to_filetime(int64_t unix_ns) {
    constexpr int64_t epoch_diff = 116444736000000000LL;  // 1601 -> 1970 in 100 ns
    return static_cast<uint64_t>(unix_ns / 100 + epoch_diff);
}

// ---- streams -------------------------------------------------------------------------

FILE* open_host_file(const stdfs::path& host, std::string_view mode_text, bool secret) {
    auto mode = parse_mode(mode_text);
    if (!mode) {
        set_last_error(ERROR_INVALID_PARAMETER);
        errno = EINVAL;
        return nullptr;
    }
    int fd = ::open(host.c_str(), mode->flags | O_CLOEXEC, secret ? 0600 : 0666);
    if (fd < 0) {
        int e = errno;
        set_last_error(code_for(e, host));
        errno = (e == EISDIR) ? EACCES : e;
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        set_last_error(ERROR_ACCESS_DENIED);
        errno = EACCES;
        return nullptr;
    }
    if (secret && mode->write && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);

    FILE* fp = nullptr;
    if (mode->text) {
        auto* t = new TextFile;
        t->fd = fd;
        cookie_io_functions_t io{text_read, text_write, text_seek, text_close};
        fp = ::fopencookie(t, mode->stdio, io);
        if (!fp) {
            delete t;
        } else {
            std::setvbuf(fp, nullptr, _IONBF, 0);
        }
    } else {
        fp = ::fdopen(fd, mode->stdio);
    }
    if (!fp) {
        int e = errno;
        ::close(fd);
        set_last_error(plat::error::from_errno(e));
        errno = e;
        return nullptr;
    }
    set_last_error(ERROR_SUCCESS);
    return fp;
}

FILE* open_file(std::string_view win_path, std::string_view mode, bool secret) {
    auto host = host_of(win_path);
    if (!host) return nullptr;
    return open_host_file(*host, mode, secret);
}

int create_file(std::string_view win_path, bool write, Disposition d) {
    auto host = host_of(win_path);
    if (!host) return -1;
    int access = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    auto open_with = [&](int extra) { return ::open(host->c_str(), access | extra, 0666); };
    int fd = -1;
    bool existed = false;
    switch (d) {
    case Disposition::create_new:
        fd = open_with(O_CREAT | O_EXCL);
        break;
    case Disposition::create_always:
    case Disposition::open_always:
        fd = open_with(O_CREAT | O_EXCL);
        if (fd < 0 && errno == EEXIST) {
            existed = true;
            fd = open_with(d == Disposition::create_always ? O_TRUNC : 0);
        }
        break;
    case Disposition::open_existing:
        fd = open_with(0);
        break;
    case Disposition::truncate_existing:
        fd = ::open(host->c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
        break;
    }
    if (fd < 0) {
        int e = errno;
        set_last_error(e == EEXIST ? ERROR_FILE_EXISTS : code_for(e, *host));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        set_last_error(ERROR_ACCESS_DENIED);
        return -1;
    }
    set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return fd;
}

// ---- whole files ---------------------------------------------------------------------

std::optional<std::string> read_host_file(const stdfs::path& host) {
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        set_last_error(code_for(errno, host));
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        set_last_error(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            set_last_error(plat::error::from_errno(errno));
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    set_last_error(ERROR_SUCCESS);
    return out;
}

std::optional<std::string> read_file(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return std::nullopt;
    return read_host_file(*host);
}

namespace {

// A fresh file beside target, named ".<name>.<random>.tmp"; its descriptor or -1.
int make_sibling_temp(const stdfs::path& target, mode_t mode, stdfs::path& out) {
    static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                            static_cast<uint64_t>(::getpid())};
    for (int i = 0; i < 100; ++i) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                      static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFULL));
        out = target.parent_path() / ("." + target.filename().string() + suffix);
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

}  // namespace

bool write_file_atomic(const stdfs::path& host_in, std::string_view bytes, bool secret) {
    // Through a link the file it names is replaced, not the link.
    auto phys = plat::path::physical(host_in.is_absolute() ? host_in : stdfs::absolute(host_in));
    if (!phys) return fail(ERROR_PATH_NOT_FOUND);
    const stdfs::path& host = *phys;
    struct stat st;
    bool existed = ::stat(host.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    stdfs::path tmp;
    int fd = make_sibling_temp(host, secret ? 0600 : 0666, tmp);
    if (fd < 0) return fail(code_for(errno, host));
    bool ok = true;
    if (secret) ok = ::fchmod(fd, 0600) == 0;
    else if (existed) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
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
    set_last_error(ERROR_SUCCESS);
    return true;
}

bool write_file(std::string_view win_path, std::string_view bytes, bool secret) {
    auto host = host_of(win_path);
    if (!host) return false;
    return write_file_atomic(*host, bytes, secret);
}

// ---- locks ---------------------------------------------------------------------------

namespace {

std::optional<stdfs::path> runtime_folder() {
    stdfs::path dir;
    if (const char* v = std::getenv("QEL_RUNTIME_DIR"); v && *v) dir = v;
    else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) dir = stdfs::path(x) / "qel";
    else dir = "/tmp/qel-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // Only a private folder of our own: another user's folder could hold a trap.
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return std::nullopt;
    return dir;
}

uint64_t fnv1a(std::string_view s) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

}  // namespace

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void FileLock::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

FileLock FileLock::acquire(const stdfs::path& host, bool exclusive) {
    FileLock lock;
    auto dir = runtime_folder();
    auto phys = plat::path::physical(host.is_absolute() ? host : stdfs::absolute(host));
    if (!dir || !phys) return lock;
    char name[40];
    std::snprintf(name, sizeof name, "lock-%016llx",
                  static_cast<unsigned long long>(fnv1a(phys->string())));
    int fd = ::open((*dir / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return lock;
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return lock;
        }
    }
    lock.fd_ = fd;
    return lock;
}

// ---- temporary files -----------------------------------------------------------------

std::optional<std::string> temp_file_name(std::string_view folder, std::string_view prefix,
                                          unsigned unique) {
    auto dir = host_of(folder);
    if (!dir) return std::nullopt;
    struct stat st;
    if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        set_last_error(ERROR_PATH_NOT_FOUND);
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
        set_last_error(ERROR_SUCCESS);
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
        if (!host) return fail(ERROR_PATH_NOT_FOUND), std::nullopt;
        if (::lstat(host->c_str(), &st) == 0) continue;
        int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            set_last_error(ERROR_SUCCESS);
            return win;
        }
        if (errno != EEXIST) {
            set_last_error(code_for(errno, *host));
            return std::nullopt;
        }
    }
    set_last_error(ERROR_FILE_EXISTS);
    return std::nullopt;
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

std::vector<FindData> find_files(std::string_view pattern) {
    std::vector<FindData> out;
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
        set_last_error(ERROR_FILE_NOT_FOUND);
        return out;
    }
    auto dir = plat::path::to_host(folder);
    struct stat dst;
    if (!dir || ::stat(dir->c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
        set_last_error(ERROR_PATH_NOT_FOUND);
        return out;
    }
    DIR* d = ::opendir(dir->c_str());
    if (!d) {
        set_last_error(plat::error::from_errno(errno));
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        std::string host_name = e->d_name;
        if (host_name == "." || host_name == "..") continue;
        std::string name = plat::text::utf8_to_cp932(host_name);
        if (plat::text::cp932_to_utf8(name) != host_name || !plat::path::valid_name(name) ||
            plat::path::last_separator(name) != std::string::npos)
            continue;
        if (!mask_match(mask, name)) continue;
        stdfs::path full = *dir / host_name;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode) && (!plat::path::confined(full) || ::stat(full.c_str(), &st) != 0))
            continue;  // links out of the tree and dangling ones are not listed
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
    set_last_error(out.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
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
        if (!items_.empty()) set_last_error(ERROR_NO_MORE_FILES);
        return false;
    }
    out = items_[pos_++];
    set_last_error(ERROR_SUCCESS);
    return true;
}

// ---- copy, move, delete ----------------------------------------------------------------

namespace {

// Copies an open source into a new file at dst (replacing only when allowed), with the
// source's permission bits and times. errno-style result: 0 or an errno value.
int copy_into(int src, const struct stat& sst, const stdfs::path& dst, bool replace) {
    stdfs::path tmp;
    int out = make_sibling_temp(dst, 0600, tmp);
    if (out < 0) return errno;
    int err = 0;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(src, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            err = errno;
            break;
        }
        if (r == 0) break;
        if (!write_all(out, buf, static_cast<std::size_t>(r))) {
            err = errno;
            break;
        }
    }
    struct timespec times[2] = {sst.st_atim, sst.st_mtim};
    if (!err && ::fchmod(out, sst.st_mode & 07777) != 0) err = errno;
    if (!err && ::futimens(out, times) != 0) err = errno;
    if (!err && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && !err) err = errno;
    if (!err) {
        if (replace) {
            if (::rename(tmp.c_str(), dst.c_str()) != 0) err = errno;
        } else if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
            err = errno;
            if (err == EINVAL || err == ENOSYS) {  // file system without it: link, then drop
                err = ::link(tmp.c_str(), dst.c_str()) == 0 ? 0 : errno;
            }
        }
    }
    ::unlink(tmp.c_str());  // gone after a rename; the leftover otherwise
    return err;
}

}  // namespace

bool copy_file(std::string_view from, std::string_view to, bool fail_if_exists) {
    auto src = host_of(from);
    if (!src) return false;
    int in = ::open(src->c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(code_for(errno, *src));
    struct stat sst;
    if (::fstat(in, &sst) != 0 || S_ISDIR(sst.st_mode)) {
        ::close(in);
        return fail(ERROR_ACCESS_DENIED);
    }
    auto dst_lex = host_of(to);
    auto dst = dst_lex ? plat::path::physical(*dst_lex) : std::nullopt;
    if (!dst) {
        ::close(in);
        return fail(ERROR_PATH_NOT_FOUND);
    }
    struct stat dstat;
    if (::stat(dst->c_str(), &dstat) == 0) {
        uint32_t code = 0;
        if (fail_if_exists) code = ERROR_FILE_EXISTS;
        else if (S_ISDIR(dstat.st_mode) || !(dstat.st_mode & S_IWUSR)) code = ERROR_ACCESS_DENIED;
        else if (dstat.st_dev == sst.st_dev && dstat.st_ino == sst.st_ino)
            code = ERROR_SHARING_VIOLATION;  // onto itself
        if (code) {
            ::close(in);
            return fail(code);
        }
    }
    int err = copy_into(in, sst, *dst, !fail_if_exists);
    ::close(in);
    if (err == EEXIST) return fail(ERROR_FILE_EXISTS);
    if (err) return fail(code_for(err, *dst));
    set_last_error(ERROR_SUCCESS);
    return true;
}

bool move_file(std::string_view from, std::string_view to, bool replace_existing) {
    auto src = host_of(from);
    if (!src) return false;
    struct stat sst;
    if (::lstat(src->c_str(), &sst) != 0) return fail(code_for(errno, *src));
    if ((S_ISDIR(sst.st_mode) && protected_folder(*src)) ||
        (S_ISLNK(sst.st_mode) && protected_name(*src)))
        return fail(ERROR_ACCESS_DENIED);
    auto dst = host_of(to);
    if (!dst) return false;
    struct stat dstat;
    bool dst_exists = ::lstat(dst->c_str(), &dstat) == 0;
    if (dst_exists && dstat.st_dev == sst.st_dev && dstat.st_ino == sst.st_ino) {
        // The target names the source itself (the mapper found it ignoring case): a
        // rename that changes only the case of the name.
        auto parsed = plat::path::parse(to);
        if (parsed.components.empty()) return fail(ERROR_ACCESS_DENIED);
        std::string literal = plat::text::cp932_to_utf8(parsed.components.back());
        while (!literal.empty() && (literal.back() == '.' || literal.back() == ' '))
            literal.pop_back();
        stdfs::path target = dst->parent_path() / literal;
        if (!literal.empty() && target != *dst && ::rename(src->c_str(), target.c_str()) != 0)
            return fail(code_for(errno, target));
        set_last_error(ERROR_SUCCESS);
        return true;
    }
    if (dst_exists) {
        if (!replace_existing) return fail(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(dstat.st_mode) || S_ISDIR(sst.st_mode)) return fail(ERROR_ACCESS_DENIED);
    }
    int r = replace_existing
                ? ::rename(src->c_str(), dst->c_str())
                : ::renameat2(AT_FDCWD, src->c_str(), AT_FDCWD, dst->c_str(), RENAME_NOREPLACE);
    if (r == 0) {
        set_last_error(ERROR_SUCCESS);
        return true;
    }
    int e = errno;
    if (e == EEXIST) return fail(ERROR_ALREADY_EXISTS);
    if (e == EXDEV) {
        if (!S_ISREG(sst.st_mode)) return fail(ERROR_NOT_SAME_DEVICE);
        int in = ::open(src->c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return fail(code_for(errno, *src));
        int err = copy_into(in, sst, *dst, replace_existing);
        ::close(in);
        if (err) return fail(err == EEXIST ? ERROR_ALREADY_EXISTS : code_for(err, *dst));
        if (::unlink(src->c_str()) != 0) return fail(code_for(errno, *src));
        set_last_error(ERROR_SUCCESS);
        return true;
    }
    return fail(e == ENOENT ? missing_code(*dst) : code_for(e, *dst));
}

bool delete_file(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return false;
    struct stat st;
    if (::lstat(host->c_str(), &st) != 0) return fail(code_for(errno, *host));
    if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    // A read-only file is not deleted, as on Windows.
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
    if (::unlink(host->c_str()) != 0) return fail(code_for(errno, *host));
    set_last_error(ERROR_SUCCESS);
    return true;
}

bool create_directory(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return false;
    if (::mkdir(host->c_str(), 0777) != 0) {
        int e = errno;
        if (e == EEXIST) return fail(ERROR_ALREADY_EXISTS);
        if (e == ENOENT || e == ENOTDIR) return fail(ERROR_PATH_NOT_FOUND);
        return fail(code_for(e, *host));
    }
    set_last_error(ERROR_SUCCESS);
    return true;
}

bool create_directories(std::string_view win_path) {
    auto full = plat::path::full_path(win_path);
    if (!full) return fail(ERROR_PATH_NOT_FOUND);
    auto parsed = plat::path::parse(*full);
    std::string cur = std::string(1, parsed.drive) + ":";
    bool created = false;
    for (std::size_t i = 0; i < parsed.components.size(); ++i) {
        cur += "\\" + parsed.components[i];
        auto host = plat::path::to_host(cur);
        if (!host) return fail(ERROR_PATH_NOT_FOUND);
        struct stat st;
        if (::stat(host->c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            return fail(i + 1 == parsed.components.size() ? ERROR_ALREADY_EXISTS
                                                          : ERROR_PATH_NOT_FOUND);
        }
        if (::mkdir(host->c_str(), 0777) != 0 && errno != EEXIST)
            return fail(code_for(errno, *host));
        created = true;
    }
    set_last_error(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return true;
}

bool remove_directory(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return false;
    struct stat st;
    if (::lstat(host->c_str(), &st) != 0) return fail(code_for(errno, *host));
    if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
    if (protected_folder(*host)) return fail(ERROR_ACCESS_DENIED);
    if (::rmdir(host->c_str()) != 0) {
        int e = errno;
        return fail(e == ENOTEMPTY || e == EEXIST ? ERROR_DIR_NOT_EMPTY : code_for(e, *host));
    }
    set_last_error(ERROR_SUCCESS);
    return true;
}

namespace {

// Removes the folder `name` of parent_fd with all it holds, never following a link and
// never entering another file system. 0 or the first errno met.
int remove_tree_at(int parent_fd, const char* name, dev_t dev) {
    int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != dev) {
        ::close(fd);
        return EXDEV;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int e = errno;
        ::close(fd);
        return e;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    int first_err = 0;
    for (const auto& n : names) {
        struct stat est;
        int r = 0;
        if (::fstatat(fd, n.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) r = errno;
        else if (S_ISDIR(est.st_mode)) r = remove_tree_at(fd, n.c_str(), dev);
        else if (::unlinkat(fd, n.c_str(), 0) != 0) r = errno;
        if (r && r != ENOENT && !first_err) first_err = r;
    }
    ::closedir(d);
    if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && !first_err) first_err = errno;
    return first_err;
}

}  // namespace

bool delete_tree(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return false;
    struct stat st;
    if (::lstat(host->c_str(), &st) != 0) return fail(code_for(errno, *host));
    // A link is removed itself, so only its own name matters; a folder's content would
    // go too, so it is checked through links as well.
    if ((S_ISDIR(st.st_mode) && protected_folder(*host)) ||
        (S_ISLNK(st.st_mode) && protected_name(*host)))
        return fail(ERROR_ACCESS_DENIED);
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        // A file or a link: removed itself (a link's target stays).
        if (::unlink(host->c_str()) != 0) return fail(code_for(errno, *host));
        set_last_error(ERROR_SUCCESS);
        return true;
    }
    auto phys = plat::path::physical(*host);
    if (!phys) return fail(ERROR_ACCESS_DENIED);
    int parent = ::open(phys->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return fail(code_for(errno, *phys));
    int err = remove_tree_at(parent, phys->filename().c_str(), st.st_dev);
    ::close(parent);
    if (err) {
        return fail(err == ENOTEMPTY || err == EEXIST || err == EXDEV ? ERROR_DIR_NOT_EMPTY
                                                                      : code_for(err, *phys));
    }
    set_last_error(ERROR_SUCCESS);
    return true;
}

}  // namespace plat::fs
