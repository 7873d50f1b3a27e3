// Windows paths on the drive tree.
//
// Windows paths (CP932 bytes) travel on the wire and in every file. They map onto a drive
// tree: $QEL_DRIVES (default ~/.local/share/qel/drives) holds one folder per drive letter,
// so C:\qel\kvterm.txt is $QEL_DRIVES/C/qel/kvterm.txt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::path {

// ---- the drive tree ------------------------------------------------------------------

// Host folder of the drive tree ($QEL_DRIVES, read at every call, made absolute;
// default ~/.local/share/qel/drives).
std::filesystem::path drives_root();
// Host folder of one drive letter (upper-case folder name); nullopt for a non-letter.
std::optional<std::filesystem::path> drive_folder(char letter);

// Maps a Windows path (absolute, drive-relative or relative to the current folder) to its
// host path. Missing components are looked up ignoring case; ".." never climbs above the
// drive root. UNC paths, anything outside the tree and a path with a name that valid_name
// refuses give nullopt (refusal_error tells which); a host entry whose name is no exact
// CP932 text is never taken for a name. A path that ends in a separator names a folder only,
// as on Windows: one that reaches an existing file is refused (123), and a missing one maps
// with the separator kept ("/.../newdir/"), so a folder can be made by it but no file can
// be opened or made.
std::optional<std::filesystem::path> to_host(std::string_view win_path);

// While one lives on a thread, the lookups of to_host on that thread read each folder
// once: a name not found as written is looked up in the folder's listing as it was when
// first looked in, not in a fresh reading of the folder. For a batch of paths at one
// moment (the files a run is about to write, thousands in one folder, each a name in
// another case or not made yet), so the batch costs one reading per folder. Names made in
// a folder after its listing are found only when spelled as made. Nested: an outer one's
// listings stay in use.
class FolderListings {
public:
    FolderListings();
    ~FolderListings();
    FolderListings(const FolderListings&) = delete;
    FolderListings& operator=(const FolderListings&) = delete;

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// The Windows path (CP932) of a host path inside the tree; nullopt when outside, or when a
// name in it is no exact CP932 text (it has no Windows name).
std::optional<std::string> to_windows(const std::filesystem::path& host);

// Current drive and folder as a Windows path ("C:\\work"); follows the process's working
// directory when it lies in the tree, else "C:\\".
std::string current_directory();
// Changes the working directory to the host folder of a Windows path; false when missing.
bool set_current_directory(std::string_view win_path);
// Current drive letter (upper case), from current_directory().
char current_drive();

// The suite folder "C:\\qel" (our programs' own folder maps there).
std::string suite_folder();
// The own program's Windows path as GetModuleFileName gives it: "C:\\qel\\<name>.exe"
// (".exe" is not doubled when the name already has it).
std::string module_file_name(std::string_view program_name);
// GetSystemDirectory / GetWindowsDirectory stand-ins: "C:\\Windows\\System32" and
// "C:\\Windows". Their drive is the "system drive" C:. Neither needs to exist.
std::string system_directory();
std::string windows_directory();
// GetTempPath stand-in: "C:\\temp\\" (with the trailing backslash, as GetTempPath gives
// it). The host folder is created when missing.
std::string temp_directory();

// The physical location of a host path: symbolic links resolved like realpath, but a
// missing tail is kept as written. nullopt on a link loop.
std::optional<std::filesystem::path> physical(const std::filesystem::path& host);
// True when the host path, with its links resolved, lies in a drive folder of the tree.
bool confined(const std::filesystem::path& host);
// True when p (lexically) lies at or below root; rel_out gets the rest.
bool lexically_under(const std::filesystem::path& p, const std::filesystem::path& root,
                     std::filesystem::path* rel_out);

// ---- Windows path text -----------------------------------------------------------------

enum class Kind {
    drive_absolute,  // C:\a
    drive_relative,  // C:a
    root_relative,   // \a
    relative,        // a\b
    unc,             // \\server\share, \\?\..., \\.\...  (never mapped)
};

// A Windows path split into drive and components (CP932 bytes, neither separators nor
// empty components). Splitting is Shift-JIS aware: the trail byte 0x5C of a double-byte
// character is no separator.
struct Parsed {
    Kind kind = Kind::relative;
    char drive = 0;  // upper-case letter, 0 when the path names none
    std::vector<std::string> components;
    bool trailing_separator = false;  // "C:\a\" (the path names a folder)
};
Parsed parse(std::string_view win_path);

// True when byte i of s is a path separator ('\\' or '/') and not the trail byte of a
// double-byte character.
bool is_separator_at(std::string_view s, std::size_t i);
// Index of the last separator (Shift-JIS aware), npos when none.
std::size_t last_separator(std::string_view s);
// Index of the first separator at or after `from` (a character boundary), npos when none.
std::size_t first_separator(std::string_view s, std::size_t from = 0);
// True when the text ends in a separator ("C:\\a\\" does, "C:\\表" does not).
bool ends_with_separator(std::string_view s);
// The text without its trailing separators ("C:\\a\\/" -> "C:\\a", "C:\\" -> "C:",
// "C:\\帳表" unchanged).
std::string_view without_trailing_separators(std::string_view s);
// The part after the last separator (the whole text when none; "" after a trailing one).
std::string_view last_component(std::string_view s);
// The part before the last separator ("" when none).
std::string_view before_last_separator(std::string_view s);

// The absolute, normalised Windows path (GetFullPathName): drive, "\\"-separated
// components, "." and ".." resolved (never above the drive root), trailing dots and spaces
// of each component dropped. No file-system lookup. nullopt for UNC/device paths and
// names with characters Windows forbids (<>:"|?* and control bytes).
std::optional<std::string> full_path(std::string_view win_path);

// A name Windows accepts: no control bytes, none of <>:"|?* (trail bytes excepted), and
// CP932 text that converts both ways exactly (no unassigned pair such as 85 40, no lead
// byte without its trail byte, no duplicate code that converts back to another code), so
// that no two names map onto one file.
bool valid_name(std::string_view name);
// The Windows error for a path that to_host refuses: ERROR_INVALID_NAME (123) when a name
// in it is no valid name or a file's name is followed by a separator, else
// ERROR_PATH_NOT_FOUND (3).
uint32_t refusal_error(std::string_view win_path);

// folder + "\\" + name, without doubling a separator already there.
std::string join(std::string_view folder, std::string_view name);
// head + tail as written, one separator dropped where both bring one ("C:\\" + "\\a" is
// "C:\\a"); no separator is added where neither brings one ("C:" + "a" is "C:a").
std::string concat(std::string_view head, std::string_view tail);

// _splitpath: drive ("C:"), dir (with its trailing separator), name, ext (with its dot).
struct SplitPath {
    std::string drive, dir, name, ext;
};
SplitPath split_path(std::string_view win_path);
// _makepath: the reverse; adds ':' after a one-letter drive, '\\' after a dir that lacks
// it and '.' before an ext that lacks it.
std::string make_path(std::string_view drive, std::string_view dir, std::string_view name,
                      std::string_view ext);

// Windows name comparison: ignores the case of ASCII letters and of the double-byte Latin,
// Greek and Cyrillic letters; a trail byte is never folded.
bool names_equal(std::string_view a, std::string_view b);
// The form names_equal compares: the name with its letters folded as above.
std::string folded(std::string_view name);
// Less-than for sorting names ignoring case as above (ties broken by the bytes).
bool name_less(std::string_view a, std::string_view b);

}  // namespace plat::path
