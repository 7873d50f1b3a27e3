// Helpers the parts of the file layer share (fs.cpp, fs_stream.cpp, fs_tree.cpp): error
// codes, the mapping of Windows paths, and the folders that are never removed or moved.
// Internal to plat/base/fs.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

#include "plat/base/error/error.h"

namespace plat::fs::detail {

inline constexpr uint32_t ERROR_SHARING_VIOLATION = plat::error::ERROR_SHARING_VIOLATION;
inline constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;

// Sets the last error to code; false.
bool fail(uint32_t code);
// The Windows number for a missing path: 2 when the folder is there but the name is not,
// 3 when the folder itself is missing (or is no folder).
uint32_t missing_code(const std::filesystem::path& host);
// The Windows number for an errno of an operation on host.
uint32_t code_for(int err, const std::filesystem::path& host);
// Maps a Windows path; a refused one fails as a missing path.
std::optional<std::filesystem::path> host_of(std::string_view win);
int64_t ns_of(const struct timespec& ts);
uint32_t attributes_of(const struct stat& st);
// A drive folder, the tree root or anything above.
bool is_drive_root_or_above(const std::filesystem::path& p);
// True when phys is the suite folder or contains it (through any link).
bool holds_suite_folder(const std::filesystem::path& phys);
// A drive root, the suite folder or what holds it, by the name as written.
bool protected_name(const std::filesystem::path& host);
// The same by the name or through links (for folders, whose content would go).
bool protected_folder(const std::filesystem::path& host);
// A fresh file beside target, named ".<name>.<random>.tmp", created with mode; its
// descriptor (out: its path) or -1.
int make_sibling_temp(const std::filesystem::path& target, mode_t mode, std::filesystem::path& out);
// Makes a folder's entries durable (fsync of the folder).
void sync_folder(const std::filesystem::path& dir);

}  // namespace plat::fs::detail
