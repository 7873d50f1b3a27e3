#include "relay/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"

namespace relay {

namespace {

// The text cut to 78 bytes and padded with blanks to 30 bytes (what the record holds
// before its zero bytes).
std::string padded_text(std::string_view text) {
    // A text of the relay never holds a zero byte; one would end the text in the record.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    std::string out(plat::text::truncate_cp932(text, kReportTextMax));
    while (out.size() < kReportPadTo) out += ' ';
    return out;
}

}  // namespace

std::string report_record(std::string_view cp932_text) {
    std::string rec = padded_text(cp932_text);
    rec.resize(kReportRecordSize, '\0');
    return rec;
}

Report::Report(std::filesystem::path file, std::filesystem::path folder, bool echo)
    : file_(std::move(file)), folder_(std::move(folder)), echo_(echo) {}

ReportUnwritable::ReportUnwritable(const std::filesystem::path& file, int error)
    : std::runtime_error("the report file " + file.string() + " cannot be written: " + std::strerror(error)),
      error_(error) {}

namespace {

// Writes the record into a new file beside `file` and renames it over `file`. 0, or the
// system error number of the step that failed (nothing is left behind then). Not
// plat::fs::write_file_atomic: that one replaces the file a link names, and flushes to
// disk; a report replaces a planted link itself and is read at once by the frame.
int replace_record(const std::filesystem::path& file, const std::string& rec) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string temp = (folder / ('.' + file.filename().string() + ".XXXXXX")).string();
    int fd = plat::fs::create_unique_host(temp);  // 0600, a name of its own
    if (fd < 0) return errno != 0 ? errno : EIO;
    int err = 0;
    if (!plat::fs::write_all(fd, rec.data(), rec.size())) err = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && err == 0) err = errno != 0 ? errno : EIO;
    if (err == 0 && ::rename(temp.c_str(), file.c_str()) != 0) err = errno != 0 ? errno : EIO;
    if (err != 0) ::unlink(temp.c_str());
    return err;
}

}  // namespace

bool Report::set(std::string_view cp932_text) {
    last_ = std::string(cp932_text);
    ++count_;
    const std::string rec = report_record(cp932_text);
    const std::string padded = padded_text(cp932_text);

    const int err = replace_record(file_, rec);
    if (err != 0) {
        error_ = err;
        if (strict_ && needed_) throw ReportUnwritable(file_, err);
    }

    if (echo_) {
        std::printf("'%s'\n", padded.c_str());
        std::fflush(stdout);
    }

    const std::filesystem::path rplog = folder_ / "proxy_rplog.txt";
    int lfd = plat::fs::open_named_host(rplog, O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (lfd >= 0) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&now, &tm);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d ", tm.tm_year % 100,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        std::string line = stamp + padded + "\r\n";
        plat::fs::write_all(lfd, line.data(), line.size());
        ::close(lfd);
        if (rplog_pause_ms_ > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(rplog_pause_ms_));
    }
    return err == 0;
}

void Report::remove_file() { ::unlink(file_.c_str()); }

}  // namespace relay
