/*
 * Builds log lines and appends them to a file. format_stamp makes the time prefix, and format_line
 * adds the text, an optional newline and the CR LF conversion. append_log_file_host opens the file
 * for each call, writes those bytes and closes it again. append_log_file first maps a Windows path
 * to a host path, and sets the last error itself when that mapping fails.
 */
#include "plat/base/log/log.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"

namespace plat::log {

std::string format_stamp(Stamp style, const plat::clock::SystemTime& t) {
    char buf[96];
    switch (style) {
        case Stamp::none: return {};
        case Stamp::hundredths:
            // The month and hour are space-padded and the day is not padded. Hundredths are
            // truncated, so 999 ms prints as 99.
            std::snprintf(buf, sizeof buf, "<%4d/%2d/%d %2d:%02d:%02d.%02d> ", t.year, t.month, t.day,
                          t.hour, t.minute, t.second, t.milliseconds / 10);
            return buf;
        case Stamp::seconds:
            std::snprintf(buf, sizeof buf, "<%4d/%2d/%d %2d:%2d:%2d> ", t.year, t.month, t.day, t.hour,
                          t.minute, t.second);
            return buf;
    }
    return {};
}

std::string format_line(std::string_view text, const LineOptions& opt,
                        const plat::clock::SystemTime& t) {
    std::string raw = format_stamp(opt.stamp, t);
    raw.append(text);
    if (opt.newline) raw.push_back('\n');
    // In text mode every '\n' gets a '\r' before it, both the text's own and the added one: "a\nb"
    // with newline gives "a\r\nb\r\n".
    if (!opt.text_mode) return raw;
    std::string out;
    out.reserve(raw.size() + 8);
    for (char c : raw) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

bool append_log_file_host(const std::filesystem::path& file, std::string_view text,
                          const LineOptions& opt) {
    std::string bytes = format_line(text, opt, plat::clock::local_time());
    // The mode given at open only applies when the file is created.
    int flags = O_WRONLY | O_CREAT | (opt.truncate ? O_TRUNC : O_APPEND);
    int fd = plat::fs::open_named_host(file, flags, opt.private_file ? 0600 : 0644);
    if (fd < 0) {
        plat::error::set_last_error(plat::error::from_errno(errno));
        return false;
    }
    // An existing file keeps its mode, so it is narrowed here. This happens only if it is a
    // regular file owned by the effective user and not already exactly 0600. A failed fchmod does
    // not stop the write.
    if (opt.private_file) {
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600)
            ::fchmod(fd, 0600);
    }
    std::size_t done = 0;
    bool ok = true;
    // A short write goes on from where it stopped, and an interrupted one is retried. Any other
    // failure sets the last error and stops, and the bytes already written stay in the file.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            plat::error::set_last_error(plat::error::from_errno(errno));
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

bool append_log_file(std::string_view win_path, std::string_view text, const LineOptions& opt) {
    auto host = plat::path::to_host(win_path);
    // When there is no host path, the file is never opened.
    if (!host) {
        plat::error::set_last_error(plat::error::ERROR_PATH_NOT_FOUND);
        return false;
    }
    return append_log_file_host(*host, text, opt);
}

}  // namespace plat::log
