// File versions read from program files without running them
// (GetFileVersionInfoSize / GetFileVersionInfo / VerQueryValue).
//
// Suite programs, stand-ins and their shared libraries carry an ELF note written at build
// time by qel_embed_version (cmake/QelVersion.cmake, layout in version_note.h). The reader
// parses the ELF file with every size checked against the file: a truncated or corrupt
// file, or one without the note, has no version information.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plat::version {

// VS_FIXEDFILEINFO's version numbers: MS = major << 16 | minor, LS = build3 << 16 | build4.
struct FixedFileInfo {
    uint32_t file_version_ms = 0;
    uint32_t file_version_ls = 0;
    uint32_t product_version_ms = 0;
    uint32_t product_version_ls = 0;
};

// One entry of "\VarFileInfo\Translation".
struct Translation {
    uint16_t language = 0;
    uint16_t code_page = 0;
    bool operator==(const Translation&) const = default;
};

// The version block of one file (what GetFileVersionInfo copies out).
class VersionBlock {
public:
    // Parses the note descriptor; nullopt when it is malformed.
    static std::optional<VersionBlock> parse(std::string_view descriptor);

    // The raw descriptor bytes (GetFileVersionInfo's buffer content).
    const std::string& bytes() const { return bytes_; }

    const FixedFileInfo& fixed() const { return fixed_; }
    const std::vector<Translation>& translations() const { return translations_; }
    // Bit 0 of the note's flags: the program runs a message loop and tells its starter when
    // it is idle for input (see plat/base/process).
    bool window_program() const { return (flags_ & 1u) != 0; }
    // Bit 1: the program catches every ending signal as its first step and unblocks them
    // only then, so its starter starts it with them blocked (see plat/base/process).
    bool holds_end_signals() const { return (flags_ & 2u) != 0; }

    // A string of one table, UTF-8; key and table compare ignoring case.
    std::optional<std::string> string_utf8(Translation table, std::string_view key) const;

    // VerQueryValue: "\" gives the fixed numbers, "\VarFileInfo\Translation" the
    // translation list, "\StringFileInfo\<llllcccc>\<key>" a string as UTF-16. The leading
    // backslash is optional, the hexadecimal table name and the key ignore case
    // ("041103a4" and "041103A4" are the same table). nullopt for anything else.
    using Value = std::variant<FixedFileInfo, std::vector<Translation>, std::u16string>;
    std::optional<Value> query(std::string_view sub_block) const;
    // query() for a string value, as UTF-16 (VerQueryValueW) or CP932 (VerQueryValueA).
    std::optional<std::u16string> query_string_w(std::string_view sub_block) const;
    std::optional<std::string> query_string(std::string_view sub_block) const;

private:
    struct Entry {
        std::string key, value;
    };
    struct Table {
        Translation id;
        std::vector<Entry> entries;
    };
    std::string bytes_;
    FixedFileInfo fixed_;
    uint32_t flags_ = 0;
    std::vector<Translation> translations_;
    std::vector<Table> tables_;
};

// Finds the version note in an ELF file on the host; nullopt when the file is missing,
// unreadable, not ELF, truncated, corrupt or carries no note.
std::optional<VersionBlock> read_host_file(const std::filesystem::path& file);

// The host file a Windows path (CP932) names, through the drive tree, by the suite's rule
// for program files (plat::process::program_file: "name.exe" -> "name", "name.dll" ->
// "name"); nullopt when no file exists.
std::optional<std::filesystem::path> locate(std::string_view win_path);

// GetFileVersionInfoSize: the size of the block of a Windows path; 0 when there is none
// (the last error is then ERROR_FILE_NOT_FOUND for a missing file and
// ERROR_RESOURCE_TYPE_NOT_FOUND (1813) for a file without version information).
uint32_t get_file_version_info_size(std::string_view win_path);
// GetFileVersionInfo: the block of a Windows path; nullopt as above.
std::optional<VersionBlock> get_file_version_info(std::string_view win_path);

// Convenience: the FileVersion text ("1.2.3.4") of the first translation of a Windows
// path, as CP932; nullopt when any step fails.
std::optional<std::string> file_version_string(std::string_view win_path);

}  // namespace plat::version
