// Files: text-mode streams (CR LF on disk, LF in memory, as the Windows run time's "t"
// mode) and opening files as streams or descriptors.
#include "plat/base/fs/fs.h"
#include "plat/base/fs/fs_detail.h"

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

using namespace detail;

namespace {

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

// ---- streams -------------------------------------------------------------------------

FILE* open_host_file(const stdfs::path& host, std::string_view mode_text, bool secret) {
    auto mode = parse_mode(mode_text);
    if (!mode) {
        plat::error::set_last_error(ERROR_INVALID_PARAMETER);
        errno = EINVAL;
        return nullptr;
    }
    // Through the gate: only a regular file opens (a folder, a FIFO, a device or a socket
    // gives EACCES and 5 without blocking).
    int fd = open_named_host(host, mode->flags, secret ? 0600 : 0666);
    if (fd < 0) {
        if (errno == EISDIR) errno = EACCES;
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        plat::error::set_last_error(plat::error::from_errno(e));
        errno = e;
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
        plat::error::set_last_error(plat::error::from_errno(e));
        errno = e;
        return nullptr;
    }
    plat::error::set_last_error(ERROR_SUCCESS);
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
    int access = write ? O_RDWR : O_RDONLY;
    auto open_with = [&](int extra) { return open_named_host(*host, access | extra, 0666); };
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
        fd = open_named_host(*host, O_RDWR | O_TRUNC, 0666);
        break;
    }
    if (fd < 0) {
        if (errno == EEXIST) plat::error::set_last_error(ERROR_FILE_EXISTS);
        return -1;
    }
    plat::error::set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return fd;
}

}  // namespace plat::fs
