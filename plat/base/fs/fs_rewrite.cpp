// The read-then-rewrite rule: a file that is there but cannot be read is never written over.
#include "plat/base/fs/fs.h"
#include "plat/base/fs/rewrite.h"
#include "plat/base/fs/fs_detail.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace stdfs = std::filesystem;

namespace plat::fs {

namespace {

// Nothing is at the name: no entry, no folder on the way, or a link that leads nowhere.
// A link loop is something there (the links), so it is not missing.
bool nothing_at(const stdfs::path& host) {
    struct stat st;
    if (::stat(host.c_str(), &st) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

FileRead answer(Found found, uint32_t error) {
    FileRead r;
    r.found = found;
    r.error = error;
    plat::error::set_last_error(error);
    return r;
}

}  // namespace

FileRead read_host_file_judged(const stdfs::path& host, uint64_t max) {
    bool more = false;
    auto bytes = read_regular_host_file(host, max, &more);
    if (bytes && !more) {
        FileRead r = answer(Found::read, ERROR_SUCCESS);
        r.bytes = std::move(*bytes);
        return r;
    }
    if (bytes) return answer(Found::unreadable, ERROR_FILE_TOO_LARGE);
    const uint32_t err = plat::error::last_error();
    const bool missing_error = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    if (missing_error && nothing_at(host)) return answer(Found::missing, err);
    return answer(Found::unreadable, missing_error || err == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : err);
}

FileRead read_file_judged(std::string_view win_path, uint64_t max) {
    // A name the mapper refuses (a link out of the tree, a device name) is not known to be
    // missing, so it is never written either.
    auto host = detail::host_of(win_path);
    if (!host) return answer(Found::unreadable, ERROR_PATH_NOT_FOUND);
    return read_host_file_judged(*host, max);
}

bool may_rewrite(std::string_view win_path, uint64_t max) { return read_file_judged(win_path, max).may_rewrite(); }

bool may_rewrite_host(const stdfs::path& host, uint64_t max) { return read_host_file_judged(host, max).may_rewrite(); }

Rewrite rewrite_host_file(const stdfs::path& host, uint64_t max, const RewriteChange& change, bool secret) {
    // Without the lock another writer's change made between this read and this write would
    // be lost: no lock, no write.
    errno = 0;
    FileLock lock = FileLock::acquire(host);
    if (!lock) {
        const uint32_t err = errno ? plat::error::from_errno(errno) : ERROR_ACCESS_DENIED;
        // A name no lock can be made for may be one that cannot be read (a link loop):
        // that answer comes first, as for a locked file.
        if (!read_host_file_judged(host, max).may_rewrite()) return Rewrite::unreadable;
        plat::error::set_last_error(err);
        return Rewrite::write_failed;
    }
    const FileRead old = read_host_file_judged(host, max);
    if (!old.may_rewrite()) return Rewrite::unreadable;
    std::optional<std::string> bytes = change(old);
    if (!bytes) return Rewrite::unchanged;
    return write_file_atomic(host, *bytes, secret) ? Rewrite::written : Rewrite::write_failed;
}

Rewrite rewrite_file(std::string_view win_path, uint64_t max, const RewriteChange& change, bool secret) {
    auto host = detail::host_of(win_path);
    if (!host) {
        answer(Found::unreadable, ERROR_PATH_NOT_FOUND);
        return Rewrite::unreadable;
    }
    return rewrite_host_file(*host, max, change, secret);
}

}  // namespace plat::fs
