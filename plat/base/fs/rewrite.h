// The read-then-rewrite rule of the file layer (fs_rewrite.cpp): every file that is read so
// that it can be written again goes through it. See README.md, "One rule for every
// read-then-rewrite".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plat/base/fs/fs.h"

namespace plat::fs {

// One rule for every file that is read so that it can be written again (settings files,
// lists, state files): what the writer puts back holds what it read. A file that is there
// but cannot be read (longer than its bound, no read right, no regular file, a link loop,
// a read error, a name the mapper refuses) is never written over: the writer would
// replace what it could not see. Only a missing file (nothing at the name, also a link
// that leads nowhere, or a missing folder) may be written afresh.
enum class Found {
    read,        // the file was read whole; it may be rewritten
    missing,     // nothing there; it may be written afresh
    unreadable,  // there but not readable; it must not be written over
};
struct FileRead {
    Found found = Found::missing;
    std::string bytes;   // the file's bytes when read
    uint32_t error = 0;  // why it was not read: 2/3 missing; 223 longer than max, 5, ...
    bool may_rewrite() const { return found != Found::unreadable; }
};
// Reads a file through the gate, at most max bytes, telling a missing file from one that is
// there but cannot be read. The last error is set to .error.
FileRead read_file_judged(std::string_view win_path, uint64_t max);
FileRead read_host_file_judged(const std::filesystem::path& host, uint64_t max);
// The rule for a caller that writes from what it read earlier: true when the file is
// missing or readable within max now; false with the last error of the failed read
// (223, 5, ...) when it is there but cannot be read.
bool may_rewrite(std::string_view win_path, uint64_t max);
bool may_rewrite_host(const std::filesystem::path& host, uint64_t max);
// Read, change and write back under the file's lock (FileLock): change gets what was read
// (found is read or missing) and returns the new bytes, or nullopt to write nothing. A
// file that is there but cannot be read is not handed to change and stays as it was.
// The file is replaced as write_file_atomic does (secret: 0600).
enum class Rewrite {
    written,
    unchanged,     // change returned nullopt
    unreadable,    // there but not readable: left as it was (last error: why)
    write_failed,  // last error: why
};
using RewriteChange = std::function<std::optional<std::string>(const FileRead& old)>;
Rewrite rewrite_host_file(const std::filesystem::path& host, uint64_t max, const RewriteChange& change,
                          bool secret = false);
Rewrite rewrite_file(std::string_view win_path, uint64_t max, const RewriteChange& change, bool secret = false);

}  // namespace plat::fs
