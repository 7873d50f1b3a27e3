/*
 * Checks the relay's CA bundle file in a folder and turns the outcome into one int. A non-negative
 * value is the age in days from the ca_bundle trailer check; a negative code means the file could
 * not be read, had the wrong size or failed that check. check_cert_file does the reading and size
 * gates and writes three progress lines to the Report. ck_cert_parity maps the check's verdict to
 * codes and error text, and testlog appends checksum and edition failures to a log file in the
 * same folder.
 */
#include "relay/bundle_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/core/strfmt.h"
#include "plat/base/fs/fs.h"
#include "relay/report.h"

namespace relay {

namespace cab = common::ca_bundle;

void testlog(const std::filesystem::path& folder, const std::string& text, int code) {
    const std::filesystem::path p = folder / "pemdumplog.txt";
    // O_NOFOLLOW keeps a symbolic link named pemdumplog.txt from being followed. A new file gets
    // mode 0600, and any open failure just skips the log line.
    int fd = plat::fs::open_named_host(p, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::string line = std::to_string(code) + " " + text + "\n";
    const char* q = line.data();
    std::size_t n = line.size();
    // Loops over partial writes and retries on EINTR; any other error, or a zero-byte write, gives
    // up with the line partly written.
    while (n > 0) {
        ssize_t w = ::write(fd, q, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        q += w;
        n -= static_cast<std::size_t>(w);
    }
    ::close(fd);
}

int ck_cert_parity(std::string_view text, const cab::Constants& constants, int64_t now,
                   const std::filesystem::path& folder, std::string& errmb) {
    const cab::Check c = cab::check_text(text, constants, now);
    switch (c.verdict) {
    case cab::Verdict::no_mark:
        // Unlike the two failures below, a missing mark is not written to the log.
        errmb = "cert_check : no mark \n";
        return kBundleNoMark;
    case cab::Verdict::checksum_mismatch:
        errmb = common::fmt_sj("cert_file err file:%X lastline:%X ", c.computed, c.stored);
        testlog(folder, errmb, -1);
        return kBundleChecksum;
    case cab::Verdict::rejected_edition:
        errmb = common::fmt_sj("cert_file err file=%X 2015/11/14 Old ", c.computed);
        testlog(folder, errmb, -1);
        return kBundleRejected;
    case cab::Verdict::ok:
        break;
    }
    // An age above INT_MAX, for example 3,000,000,000, returns 2147483647 instead of wrapping.
    return c.age_days > 0x7fffffff ? 0x7fffffff : static_cast<int>(c.age_days);
}

int check_cert_file(const std::filesystem::path& folder, const cab::Constants& constants,
                    int64_t now, Report& report, std::string& errmb, std::optional<std::string>* text) {
    // Cleared first, so a failed check never leaves an earlier text behind.
    if (text) text->reset();
    const std::string name(cab::kBundleFileName);
    report.set(common::fmt_sj("D  checking certfile(1)   %s", name.c_str()));
    const std::filesystem::path p = folder / name;
    // Through the gate: a FIFO, a device or a socket is never opened (it would block the
    // relay or read without end), and a file longer than what is read is refused as too
    // large (its seal, at the end, could never be read).
    bool more = false;
    const auto bytes = plat::fs::read_regular_host_file(p, kBundleReadMax, &more);
    if (!bytes) return kBundleCannotOpen;
    if (more) return kBundleTooLarge;
    const std::size_t got = bytes->size();
    if (got < kBundleMinSize) return kBundleTooShort;
    report.set(common::fmt_sj("D  checking certfile(2)               "));
    const int result = ck_cert_parity(*bytes, constants, now, folder, errmb);
    report.set(common::fmt_sj("D  good checked certfile   %d ", result));
    // The bytes are handed out only for a non-negative result, and moved rather than read again.
    if (text && result >= 0) *text = std::move(*bytes);
    return result;
}

}  // namespace relay
