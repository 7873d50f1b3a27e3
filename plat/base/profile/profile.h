// Profile (INI) files: the GetPrivateProfileString / WritePrivateProfileString family and
// an in-memory variant (load all, read, edit, save all).
//
// A profile file is lines of "[section]" headers and "key=value" entries. Every program of
// the suite shares these files, so the rules are fixed here once:
//  - section names and keys match ignoring ASCII case (Shift-JIS aware: the trail byte of
//    a double-byte character is never folded) and are trimmed of spaces and tabs, as are
//    values; the first matching key wins; a section that appears more than once counts as
//    one section whose lines are searched in file order;
//  - a missing file, section or key gives the caller's default; a present empty key "";
//  - one pair of matching quotes (' or ") around a whole value is dropped on reading;
//  - files that start with a UTF-16LE byte-order mark are read and written as UTF-16LE,
//    all others are CP932; CR LF is written, CR LF or LF is read;
//  - a write keeps every byte of the file it does not change, is atomic (temporary file in
//    the same folder, then rename) and runs under an advisory lock; the file's mode stays;
//  - a file that exists but cannot be read is told apart from a missing one, and is never
//    overwritten.
//
// Texts of the API are CP932 bytes; every text operation also has a UTF-16 overload for
// the wide-text screens. Files are named by a Windows path (CP932, mapped onto the drive
// tree) or by a host path (see File).
#pragma once

#include "plat/base/fs/fs.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat::profile {

enum class Status {
    ok,
    missing,           // no file (or the Windows path names nothing in the drive tree)
    unreadable,        // the file exists but could not be read (permissions, a folder, I/O)
    invalid_argument,  // a name or value that would break the file (line breaks, NUL, ...)
    write_failed,      // the new file could not be written or put in place
};
const char* status_name(Status s);

enum class Encoding { cp932, utf16le };

// Largest value for the max_len arguments: no truncation.
inline constexpr std::size_t no_limit = static_cast<std::size_t>(-1);

// Where a profile file lives: a Windows path (CP932, mapped with plat::path::to_host when
// the file is used) or a host path used as it is. Built implicitly, so every call takes
// either: get_string("C:\\qel\\quill_mark.inf", ...) or get_string(host_path, ...).
class File {
public:
    File(const char* win_path) : win_(win_path) {}
    File(std::string_view win_path) : win_(std::string(win_path)) {}
    File(const std::string& win_path) : win_(win_path) {}
    File(const std::filesystem::path& host_path) : host_(host_path), is_host_(true) {}

    // The host path, or nullopt when a Windows path maps to nothing.
    std::optional<std::filesystem::path> host() const;

private:
    std::string win_;
    std::filesystem::path host_;
    bool is_host_ = false;
};

// Leading-number rule for integer values: after trimming (and dropping quotes), an
// optional '+' or '-' and at least one decimal digit; the digits end at the first
// non-digit. No digit, or a number outside int, gives nullopt. "0x1F" reads as 0.
std::optional<int> parse_int(std::string_view value);

// ---- one file in memory ---------------------------------------------------------------

// A whole profile file in memory. Reading a file and serializing it unchanged gives the
// same bytes back; edits touch only the lines they change.
class Document {
public:
    Document();  // empty, CP932
    ~Document();
    Document(const Document&);
    Document(Document&&) noexcept;
    Document& operator=(const Document&);
    Document& operator=(Document&&) noexcept;

    // Any bytes: a UTF-16LE byte-order mark selects UTF-16LE, anything else is CP932.
    static Document parse(std::string_view bytes);
    std::string serialize() const;
    Encoding encoding() const;

    // The value as read (trimmed, one pair of quotes dropped); nullopt when the section or
    // key is missing.
    std::optional<std::string> find(std::string_view section, std::string_view key) const;
    std::optional<std::u16string> find(std::u16string_view section, std::u16string_view key) const;

    // GetPrivateProfileString: the value or the default, cut to at most max_len bytes
    // (UTF-16: units) without splitting a double-byte character or a surrogate pair.
    std::string get_string(std::string_view section, std::string_view key,
                           std::string_view def, std::size_t max_len = no_limit) const;
    std::u16string get_string(std::u16string_view section, std::u16string_view key,
                              std::u16string_view def, std::size_t max_len = no_limit) const;
    // GetPrivateProfileInt: parse_int of the value; the default when missing or no number.
    int get_int(std::string_view section, std::string_view key, int def) const;
    int get_int(std::u16string_view section, std::u16string_view key, int def) const;

    bool has_section(std::string_view section) const;
    bool has_section(std::u16string_view section) const;

    // Section names in file order, each once (spelled as at its first header).
    std::vector<std::string> section_names() const;
    std::vector<std::u16string> section_names_w() const;
    // Keys of a section in file order, each once (spelled as at its first line).
    std::vector<std::string> keys(std::string_view section) const;
    std::vector<std::u16string> keys(std::u16string_view section) const;
    // Key and value (as get_string reads it) of each key of a section, each key once.
    std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;
    std::vector<std::pair<std::u16string, std::u16string>> entries(
        std::u16string_view section) const;

    // WritePrivateProfileString on the text in memory: a value replaces the first
    // matching key's value in place, or is added after the last key line of the section,
    // or a new section is added at the end; nullopt deletes every line of the key.
    // invalid_argument (and no change) for an empty key, a key holding '=' or starting
    // with '[' or ';', and any text holding CR, LF or NUL.
    Status set_string(std::string_view section, std::string_view key,
                      std::optional<std::string_view> value);
    Status set_string(std::u16string_view section, std::u16string_view key,
                      std::optional<std::u16string_view> value);
    Status set_int(std::string_view section, std::string_view key, int value);
    Status set_int(std::u16string_view section, std::u16string_view key, int value);
    Status delete_key(std::string_view section, std::string_view key);
    Status delete_key(std::u16string_view section, std::u16string_view key);
    // Removes every header of the section and all lines up to the next section header.
    Status delete_section(std::string_view section);
    Status delete_section(std::u16string_view section);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads a whole file. status is ok, missing or unreadable; the document is empty unless ok.
struct Loaded {
    Status status = Status::missing;
    Document document;
};
Loaded load(const File& file);

// Writes a document as the whole file, atomically, under the file's advisory lock
// (plat::fs::FileLock); the file's mode stays; a new file gets 0666 less the umask.
Status save(const File& file, const Document& doc);

// ---- the profile functions: one call, one file access -----------------------------------
// Reads take an optional status out-parameter (ok, missing or unreadable).

std::string get_string(const File& file, std::string_view section, std::string_view key,
                       std::string_view def, std::size_t max_len = no_limit,
                       Status* status = nullptr);
std::u16string get_string(const File& file, std::u16string_view section,
                          std::u16string_view key, std::u16string_view def,
                          std::size_t max_len = no_limit, Status* status = nullptr);
int get_int(const File& file, std::string_view section, std::string_view key, int def,
            Status* status = nullptr);
int get_int(const File& file, std::u16string_view section, std::u16string_view key, int def,
            Status* status = nullptr);

std::vector<std::string> section_names(const File& file, Status* status = nullptr);
std::vector<std::u16string> section_names_w(const File& file, Status* status = nullptr);
std::vector<std::string> keys(const File& file, std::string_view section,
                              Status* status = nullptr);
std::vector<std::u16string> keys(const File& file, std::u16string_view section,
                                 Status* status = nullptr);
std::vector<std::pair<std::string, std::string>> entries(const File& file,
                                                         std::string_view section,
                                                         Status* status = nullptr);
std::vector<std::pair<std::u16string, std::u16string>> entries(const File& file,
                                                               std::u16string_view section,
                                                               Status* status = nullptr);

// Read, edit and write back under the lock. A missing file is created (CP932) when the
// edit adds something; an unreadable file is left alone (unreadable). nullopt as value
// deletes the key. Deleting from a missing file gives missing; an edit that changes
// nothing does not rewrite the file.
Status write_string(const File& file, std::string_view section, std::string_view key,
                    std::optional<std::string_view> value);
Status write_string(const File& file, std::u16string_view section, std::u16string_view key,
                    std::optional<std::u16string_view> value);
Status write_int(const File& file, std::string_view section, std::string_view key, int value);
Status delete_key(const File& file, std::string_view section, std::string_view key);
Status delete_key(const File& file, std::u16string_view section, std::u16string_view key);
Status delete_section(const File& file, std::string_view section);
Status delete_section(const File& file, std::u16string_view section);

// ---- in-memory variant ---------------------------------------------------------------

// Loads the whole file once; reads and edits work on memory; update_file() writes all of
// it back. A file that could not be read is never written over. The file's lock
// (plat::fs::FileLock) is taken before the load and held until update_file() has written
// (or the object ends), so load, edit and save are one step against other processes, as
// the edit functions above: no change another process makes in between is lost. Being
// the lock, it waits while another process holds it; within one process no other writer
// of the same file may run while a MemFile of it holds the lock (the lock is not
// re-entrant).
class MemFile : public Document {
public:
    explicit MemFile(const File& file);
    // Status of the last load: ok, missing (an empty document) or unreadable.
    Status load_status() const { return load_status_; }
    // Loads the file again, dropping edits not yet written (taking the lock again when an
    // earlier update_file() let it go).
    Status reload();
    // Writes the document as the whole file (atomic), then lets the lock go. unreadable
    // when the load failed.
    Status update_file();

private:
    File file_;
    Status load_status_ = Status::missing;
    plat::fs::FileLock lock_;
};

}  // namespace plat::profile
