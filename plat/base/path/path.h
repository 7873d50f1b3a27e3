// Windows paths on the drive tree.
//
// Windows paths (CP932 bytes) travel on the wire and in every file. They map onto a drive
// tree: $QEL_DRIVES (default ~/.local/share/qel/drives) holds one folder per drive letter,
// so C:\qel\kvterm.txt is $QEL_DRIVES/C/qel/kvterm.txt.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plat::path {

// Host folder of the drive tree.
std::filesystem::path drives_root();

// Maps a Windows path (absolute, drive-relative or relative to the current folder) to its
// host path. Missing components are looked up ignoring case; ".." never climbs above the
// drive root. UNC paths and anything outside the tree give nullopt.
std::optional<std::filesystem::path> to_host(std::string_view win_path);

// The Windows path (CP932) of a host path inside the tree; nullopt when outside.
std::optional<std::string> to_windows(const std::filesystem::path& host);

// Current drive and folder as a Windows path ("C:\\work"); follows the process's working
// directory when it lies in the tree, else "C:\\".
std::string current_directory();
// Changes the working directory to the host folder of a Windows path; false when missing.
bool set_current_directory(std::string_view win_path);

// The suite folder "C:\\qel" (our programs' own folder maps there).
std::string suite_folder();

}  // namespace plat::path
