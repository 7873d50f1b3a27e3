// Files: copying, moving and deleting files, and making and removing folders and trees
// (never a drive root, the tree root or the suite folder).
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

// ---- copy, move, delete ----------------------------------------------------------------

namespace {

// Copies an open source into a new file at dst (replacing only when allowed), with the
// source's permission bits and times. errno-style result: 0 or an errno value.
int copy_into(int src, const struct stat& sst, const stdfs::path& dst, bool replace) {
    // The copy is written to the temporary file tmp and reaches dst only through a rename at the
    // end, so dst never holds a half-written copy; mode 0600 keeps the partial copy private until
    // fchmod gives it the source's bits.
    stdfs::path tmp;
    int out = make_sibling_temp(dst, 0600, tmp);
    if (out < 0) return errno;
    int err = 0;
    char buf[65536];
    for (;;) {
        // A read cut short by a signal is simply retried; any other read error ends the loop with
        // its errno kept.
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
    // The source's access and modification times, so the copy keeps its dates.
    struct timespec times[2] = {sst.st_atim, sst.st_mtim};
    // Each later step runs only while nothing has failed, so err holds the first errno met.
    if (!err && ::fchmod(out, sst.st_mode & 07777) != 0) err = errno;
    if (!err && ::futimens(out, times) != 0) err = errno;
    // The data is flushed to disk before any rename makes it visible under dst.
    if (!err && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && !err) err = errno;
    if (!err) {
        // Replacing uses a plain rename over dst; otherwise RENAME_NOREPLACE fails with EEXIST if
        // a file appeared at dst after the caller's check.
        if (replace) {
            if (::rename(tmp.c_str(), dst.c_str()) != 0) err = errno;
        } else if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
            err = errno;
            // link also fails with EEXIST on an existing name, so the no-replace rule still holds;
            // the unlink below then drops tmp.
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
    // Opened without blocking and judged on the descriptor: only a regular file is copied
    // (a FIFO would block the copy for good, a device would never end).
    int in = ::open(src->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) return fail(code_for(errno, *src));
    struct stat sst;
    if (::fstat(in, &sst) != 0 || !S_ISREG(sst.st_mode)) {
        ::close(in);
        return fail(ERROR_ACCESS_DENIED);
    }
    // The non-blocking flag served only the open; it is cleared before reading, and if fcntl fails
    // the copy goes on with the flag still set.
    if (const int fl = ::fcntl(in, F_GETFL); fl >= 0) ::fcntl(in, F_SETFL, fl & ~O_NONBLOCK);
    auto dst_lex = host_of(to);
    // The destination is resolved through its links, so copying to a link writes where the link
    // leads rather than replacing the link.
    auto dst = dst_lex ? plat::path::physical(*dst_lex) : std::nullopt;
    if (!dst) {
        ::close(in);
        return fail(dst_lex ? ERROR_PATH_NOT_FOUND : plat::error::last_error());  // host_of's answer
    }
    struct stat dstat;
    // An existing target is refused when fail_if_exists is set, when it is a folder, or when it is
    // read-only; when it is the source itself, for example a hard link to it, the answer is
    // ERROR_SHARING_VIOLATION.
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
    // Replacing is allowed exactly when fail_if_exists is false.
    int err = copy_into(in, sst, *dst, !fail_if_exists);
    ::close(in);
    // EEXIST here means a file appeared at dst between the stat above and the rename.
    if (err == EEXIST) return fail(ERROR_FILE_EXISTS);
    if (err) return fail(code_for(err, *dst));
    plat::error::set_last_error(ERROR_SUCCESS);
    return true;
}

bool move_file(std::string_view from, std::string_view to, bool replace_existing) {
    auto src = host_of(from);
    if (!src) return false;
    struct stat sst;
    // lstat, so a link is moved as itself and not the file it names.
    if (::lstat(src->c_str(), &sst) != 0) return fail(code_for(errno, *src));
    // Only folders and links are checked against the protected places here; a regular file passes
    // this check.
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
        // Trailing dots and spaces are cut from the written name, so "Report. " becomes "Report".
        while (!literal.empty() && (literal.back() == '.' || literal.back() == ' '))
            literal.pop_back();
        stdfs::path target = dst->parent_path() / literal;
        // When the trimmed name is already the current one, nothing is renamed and success is
        // still reported.
        if (!literal.empty() && target != *dst && ::rename(src->c_str(), target.c_str()) != 0)
            return fail(code_for(errno, target));
        plat::error::set_last_error(ERROR_SUCCESS);
        return true;
    }
    if (dst_exists) {
        if (!replace_existing) return fail(ERROR_ALREADY_EXISTS);
        // Replacing never involves a folder, on either side.
        if (S_ISDIR(dstat.st_mode) || S_ISDIR(sst.st_mode)) return fail(ERROR_ACCESS_DENIED);
    }
    // Without replace_existing, RENAME_NOREPLACE keeps a target that appeared after the lstat
    // above from being overwritten.
    int r = replace_existing
                ? ::rename(src->c_str(), dst->c_str())
                : ::renameat2(AT_FDCWD, src->c_str(), AT_FDCWD, dst->c_str(), RENAME_NOREPLACE);
    if (r == 0) {
        plat::error::set_last_error(ERROR_SUCCESS);
        return true;
    }
    int e = errno;
    if (e == EEXIST) return fail(ERROR_ALREADY_EXISTS);
    // Across file systems only a regular file is moved, by copying it and then unlinking the
    // source; folders and links get ERROR_NOT_SAME_DEVICE.
    if (e == EXDEV) {
        if (!S_ISREG(sst.st_mode)) return fail(ERROR_NOT_SAME_DEVICE);
        int in = ::open(src->c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return fail(code_for(errno, *src));
        int err = copy_into(in, sst, *dst, replace_existing);
        ::close(in);
        if (err) return fail(err == EEXIST ? ERROR_ALREADY_EXISTS : code_for(err, *dst));
        // If the unlink fails, the copy stays at dst and the source stays too.
        if (::unlink(src->c_str()) != 0) return fail(code_for(errno, *src));
        plat::error::set_last_error(ERROR_SUCCESS);
        return true;
    }
    // A missing entry is reported through missing_code, which judges dst, not the source.
    return fail(e == ENOENT ? missing_code(*dst) : code_for(e, *dst));
}

bool delete_file(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return false;
    struct stat st;
    // lstat, so a link is judged and removed as itself.
    if (::lstat(host->c_str(), &st) != 0) return fail(code_for(errno, *host));
    if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    // A read-only file is not deleted, as on Windows.
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
    if (::unlink(host->c_str()) != 0) return fail(code_for(errno, *host));
    plat::error::set_last_error(ERROR_SUCCESS);
    return true;
}

bool create_directory(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return false;
    // The 0777 permission bits are narrowed by the process umask.
    if (::mkdir(host->c_str(), 0777) != 0) {
        int e = errno;
        if (e == EEXIST) return fail(ERROR_ALREADY_EXISTS);
        if (e == ENOENT || e == ENOTDIR) return fail(ERROR_PATH_NOT_FOUND);
        return fail(code_for(e, *host));
    }
    plat::error::set_last_error(ERROR_SUCCESS);
    return true;
}

bool create_directories(std::string_view win_path) {
    auto full = plat::path::full_path(win_path);
    if (!full) return fail(plat::path::refusal_error(win_path));
    auto parsed = plat::path::parse(*full);
    // The path is rebuilt one component at a time from the drive: for C:\a\b with C:\a present, a
    // is skipped and only b is made.
    std::string cur = std::string(1, parsed.drive) + ":";
    bool created = false;
    for (std::size_t i = 0; i < parsed.components.size(); ++i) {
        cur += "\\" + parsed.components[i];
        auto host = plat::path::to_host(cur);
        if (!host) return fail(ERROR_PATH_NOT_FOUND);
        struct stat st;
        // stat follows links, so a link to a folder counts as a folder here.
        if (::stat(host->c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            // A component that exists as a non-folder gives ERROR_ALREADY_EXISTS if it is the last
            // one, otherwise ERROR_PATH_NOT_FOUND.
            return fail(i + 1 == parsed.components.size() ? ERROR_ALREADY_EXISTS
                                                          : ERROR_PATH_NOT_FOUND);
        }
        // EEXIST is tolerated for a folder made by someone else between the stat and the mkdir.
        if (::mkdir(host->c_str(), 0777) != 0 && errno != EEXIST)
            return fail(code_for(errno, *host));
        created = true;
    }
    // Success either way; ERROR_ALREADY_EXISTS tells the caller that every folder was already
    // there.
    plat::error::set_last_error(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return true;
}

bool remove_directory(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return false;
    struct stat st;
    // lstat, so a link to a folder is refused with ERROR_DIRECTORY instead of being followed.
    if (::lstat(host->c_str(), &st) != 0) return fail(code_for(errno, *host));
    if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
    if (protected_folder(*host)) return fail(ERROR_ACCESS_DENIED);
    if (::rmdir(host->c_str()) != 0) {
        int e = errno;
        // rmdir may report a non-empty folder as ENOTEMPTY or EEXIST; both map to
        // ERROR_DIR_NOT_EMPTY.
        return fail(e == ENOTEMPTY || e == EEXIST ? ERROR_DIR_NOT_EMPTY : code_for(e, *host));
    }
    plat::error::set_last_error(ERROR_SUCCESS);
    return true;
}

namespace {

// Removes the folder `name` of parent_fd with all it holds, never following a link and
// never entering another file system. 0 or the first errno met.
int remove_tree_at(int parent_fd, const char* name, dev_t dev) {
    // With O_NOFOLLOW, a link in the folder's place fails to open instead of being followed.
    int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    // A folder on another device, such as a mount point below the tree, is left alone and reported
    // as EXDEV.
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
    // All names are collected before anything is removed, so removals do not disturb the directory
    // reading.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    int first_err = 0;
    for (const auto& n : names) {
        struct stat est;
        int r = 0;
        // Entries are examined without following links, so a link to a folder is unlinked as an
        // entry and never entered.
        if (::fstatat(fd, n.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) r = errno;
        else if (S_ISDIR(est.st_mode)) r = remove_tree_at(fd, n.c_str(), dev);
        else if (::unlinkat(fd, n.c_str(), 0) != 0) r = errno;
        // Entries already gone (ENOENT) are ignored; after any other error the walk continues and
        // only the first errno is kept.
        if (r && r != ENOENT && !first_err) first_err = r;
    }
    ::closedir(d);
    // The folder itself is removed last, and this fails if anything inside was left behind.
    if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && !first_err) first_err = errno;
    return first_err;
}

}  // namespace

bool delete_tree(std::string_view win_path) {
    auto host = host_of(win_path);
    if (!host) return false;
    struct stat st;
    // lstat, so a link at the path is judged as a link.
    if (::lstat(host->c_str(), &st) != 0) return fail(code_for(errno, *host));
    // A link is removed itself, so only its own name matters; a folder's content would
    // go too, so it is checked through links as well.
    if ((S_ISDIR(st.st_mode) && protected_folder(*host)) ||
        (S_ISLNK(st.st_mode) && protected_name(*host)))
        return fail(ERROR_ACCESS_DENIED);
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        // A file or a link: removed itself (a link's target stays).
        if (::unlink(host->c_str()) != 0) return fail(code_for(errno, *host));
        plat::error::set_last_error(ERROR_SUCCESS);
        return true;
    }
    // The folder is opened by its physical path, so the parent opened is the real folder that
    // holds it.
    auto phys = plat::path::physical(*host);
    if (!phys) return fail(ERROR_ACCESS_DENIED);
    int parent = ::open(phys->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return fail(code_for(errno, *phys));
    // The lstat result of the folder itself gives the device the whole delete must stay on.
    int err = remove_tree_at(parent, phys->filename().c_str(), st.st_dev);
    ::close(parent);
    if (err) {
        // A subtree that could not be emptied, including one left alone because it was on another
        // device, is reported as ERROR_DIR_NOT_EMPTY.
        return fail(err == ENOTEMPTY || err == EEXIST || err == EXDEV ? ERROR_DIR_NOT_EMPTY
                                                                      : code_for(err, *phys));
    }
    plat::error::set_last_error(ERROR_SUCCESS);
    return true;
}

}  // namespace plat::fs
