/*
 * Finds the version descriptor inside an ELF program file and parses it into a VersionBlock that
 * answers VerQueryValue-style queries. get_file_version_info resolves the Windows path with
 * locate, then read_host_file opens the file, checks that it is a regular file and hands the
 * descriptor to descriptor_from_elf. That function reads the ELF header and searches note
 * sections, or note program headers when there is no section table, with find_note.
 * VersionBlock::parse then decodes the descriptor and keeps its raw bytes. Queries split the
 * sub-block path and choose the fixed numbers, the translation list or one string table.
 */
#include "plat/base/version/version.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/base/version/version_note.h"

namespace plat::version {

namespace fs = std::filesystem;

namespace {

// Limits that keep a hostile file from making us read or allocate much.
constexpr uint64_t kMaxNoteSection = 1u << 20;  // a note section larger than 1 MiB is ignored
// Largest descriptor find_note accepts; a matching note with a larger descriptor is skipped and
// the walk moves on to the next note.
constexpr uint32_t kMaxDescriptor = 64u * 1024u;
// Upper bound on both the section and program header counts, so the header table read stays at
// most 4096 entries.
constexpr uint32_t kMaxHeaders = 4096;

// ASCII-only folding; bytes of 0x80 and above, such as UTF-8 sequences, must match exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Bounded little-endian reads from a byte view.
class Cursor {
public:
    explicit Cursor(std::string_view d) : d_(d) {}
    bool u16(uint16_t& v) {
        // The first test keeps the subtraction from wrapping if at_ ever passes the end; a read
        // that does not fit leaves at_ unchanged.
        if (at_ > d_.size() || d_.size() - at_ < 2) return false;
        v = static_cast<uint16_t>(byte(at_) | (byte(at_ + 1) << 8));
        at_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (at_ > d_.size() || d_.size() - at_ < 4) return false;
        v = byte(at_) | (byte(at_ + 1) << 8) | (byte(at_ + 2) << 16) | (uint32_t{byte(at_ + 3)} << 24);
        at_ += 4;
        return true;
    }
    bool text(std::string& out) {
        uint32_t n = 0;
        if (!u32(n)) return false;
        // at_ is within d_ after a successful u32, so this subtraction cannot wrap.
        if (n > d_.size() - at_) return false;
        out.assign(d_.substr(at_, n));
        // Rounds the length up to the 4-byte padding of the layout: n = 5 gives 8, n = 8 stays 8,
        // n = 0 gives 0.
        std::size_t padded = (static_cast<std::size_t>(n) + 3) & ~std::size_t{3};
        // Padding bytes must also be present, so a text that ends the view without its padding
        // fails even though out already holds the bytes.
        if (padded > d_.size() - at_) return false;
        at_ += padded;
        return true;
    }

private:
    uint32_t byte(std::size_t i) const { return static_cast<unsigned char>(d_[i]); }
    std::string_view d_;
    std::size_t at_ = 0;
};

// Reads exactly n bytes at offset; false when the file is shorter.
bool read_at(int fd, uint64_t offset, uint64_t file_size, std::size_t n, std::string& out) {
    // Testing offset first keeps file_size - offset from wrapping, so an offset past the end fails
    // instead of giving a huge length.
    if (offset > file_size || n > file_size - offset) return false;
    out.resize(n);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        // A zero return means end of file, for example when the file became shorter after fstat;
        // it counts as a failure rather than a loop.
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// Little-endian value of `width` bytes starting at `at`, built from the highest byte down. There
// is no bounds check: callers size the buffer before reading fields from it.
uint64_t le(const std::string& b, std::size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Walks the notes of one note area and returns our descriptor when present.
std::optional<std::string> find_note(const std::string& area) {
    std::size_t at = 0;
    // The size test comes first so that area.size() - 12 cannot wrap for areas shorter than one
    // note header.
    while (area.size() >= 12 && at <= area.size() - 12) {
        uint64_t namesz = le(area, at, 4), descsz = le(area, at + 4, 4), type = le(area, at + 8, 4);
        at += 12;
        // Name and descriptor are each padded to 4 bytes; namesz 4 gives 4, and descsz 37 gives
        // 40.
        uint64_t name_pad = (namesz + 3) & ~uint64_t{3};
        uint64_t desc_pad = (descsz + 3) & ~uint64_t{3};
        if (name_pad > area.size() - at) return std::nullopt;
        std::string_view name(area.data() + at, static_cast<std::size_t>(namesz));
        at += static_cast<std::size_t>(name_pad);
        if (descsz > area.size() - at) return std::nullopt;
        // A match needs note type 1 and a name of exactly the four bytes Q, E, L, NUL (namesz 4).
        // A matching note whose descriptor exceeds kMaxDescriptor is passed over like any other
        // note.
        if (type == qel_version_note::kNoteType && name == std::string_view("QEL\0", 4) &&
            descsz <= kMaxDescriptor)
            return area.substr(at, static_cast<std::size_t>(descsz));
        // The last note may end without its descriptor padding; that case stops the walk with no
        // result.
        if (desc_pad > area.size() - at) return std::nullopt;
        at += static_cast<std::size_t>(desc_pad);
    }
    return std::nullopt;
}

std::optional<std::string> descriptor_from_elf(int fd, uint64_t file_size) {
    std::string eh;
    // Reads the 16 ident bytes first, so the class byte is known before the full 52- or 64-byte
    // header is read.
    if (!read_at(fd, 0, file_size, 16, eh)) return std::nullopt;
    if (eh.compare(0, 4, "\x7f" "ELF") != 0) return std::nullopt;
    const bool is64 = eh[4] == 2;
    // Byte 4 is the ELF class (1 = 32-bit, 2 = 64-bit) and byte 5 the data encoding, where 1 means
    // little-endian.
    if ((eh[4] != 1 && eh[4] != 2) || eh[5] != 1) return std::nullopt;  // little-endian only
    const std::size_t ehsize = is64 ? 64 : 52;
    if (!read_at(fd, 0, file_size, ehsize, eh)) return std::nullopt;
    // Field offsets follow the ELF header layout for each class: e_phoff at 32 or 28, e_shoff at
    // 40 or 32, and the entry sizes and counts after them.
    uint64_t phoff = is64 ? le(eh, 32, 8) : le(eh, 28, 4);
    uint64_t shoff = is64 ? le(eh, 40, 8) : le(eh, 32, 4);
    uint64_t phentsize = le(eh, is64 ? 54 : 42, 2), phnum = le(eh, is64 ? 56 : 44, 2);
    uint64_t shentsize = le(eh, is64 ? 58 : 46, 2), shnum = le(eh, is64 ? 60 : 48, 2);

    // A program header table that is not inside the file marks a damaged file.
    if (phoff != 0 && phnum != 0 &&
        (phentsize == 0 || phnum > kMaxHeaders || phoff > file_size || phentsize * phnum > file_size - phoff))
        return std::nullopt;

    // Section headers first: SHT_NOTE sections (type 7). A file whose header names a
    // section table that is not there (truncated, corrupt) has no version at all.
    const uint64_t min_sh = is64 ? 64 : 40;
    // When a section table is present, only the section headers are searched; a file with sections
    // but no matching note returns nullopt here without falling back to program headers.
    if (shoff != 0) {
        // shentsize of at least the standard entry size keeps every field offset read below inside
        // each entry of the buffer.
        if (shentsize < min_sh || shnum == 0 || shnum > kMaxHeaders) return std::nullopt;
        std::string sh;
        if (!read_at(fd, shoff, file_size, static_cast<std::size_t>(shentsize * shnum), sh))
            return std::nullopt;
        {
            for (uint64_t i = 0; i < shnum; ++i) {
                std::size_t b = static_cast<std::size_t>(i * shentsize);
                // sh_type is at byte 4; sh_offset and sh_size sit at 24 and 32 in a 64-bit entry,
                // and at 16 and 20 in a 32-bit one.
                if (le(sh, b + 4, 4) != 7) continue;
                uint64_t off = is64 ? le(sh, b + 24, 8) : le(sh, b + 16, 4);
                uint64_t size = is64 ? le(sh, b + 32, 8) : le(sh, b + 20, 4);
                if (size == 0 || size > kMaxNoteSection) continue;
                std::string area;
                // A note section that lies outside the file is skipped, and the search goes on
                // with the next section.
                if (!read_at(fd, off, file_size, static_cast<std::size_t>(size), area)) continue;
                if (auto d = find_note(area)) return d;
            }
        }
    }
    // Files without section headers: PT_NOTE program headers (type 4).
    const uint64_t min_ph = is64 ? 56 : 32;
    // p_type is at byte 0; p_offset sits at 8 (64-bit) or 4 (32-bit), and p_filesz at 32 or 16.
    if (shoff == 0 && phoff != 0 && phentsize >= min_ph && phnum > 0 && phnum <= kMaxHeaders) {
        std::string ph;
        if (read_at(fd, phoff, file_size, static_cast<std::size_t>(phentsize * phnum), ph)) {
            for (uint64_t i = 0; i < phnum; ++i) {
                std::size_t b = static_cast<std::size_t>(i * phentsize);
                if (le(ph, b, 4) != 4) continue;
                uint64_t off = is64 ? le(ph, b + 8, 8) : le(ph, b + 4, 4);
                uint64_t size = is64 ? le(ph, b + 32, 8) : le(ph, b + 16, 4);
                if (size == 0 || size > kMaxNoteSection) continue;
                std::string area;
                if (!read_at(fd, off, file_size, static_cast<std::size_t>(size), area)) continue;
                if (auto d = find_note(area)) return d;
            }
        }
    }
    return std::nullopt;
}

bool parse_table_name(std::string_view name, Translation& out) {
    // Eight hexadecimal digits of either case: "041103a4" gives v = 0x041103A4, so language 0x0411
    // and code page 0x03A4.
    if (name.size() != 8) return false;
    uint32_t v = 0;
    for (char c : name) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    out.language = static_cast<uint16_t>(v >> 16);
    out.code_page = static_cast<uint16_t>(v & 0xFFFF);
    return true;
}

// Splits "\a\b\c" into its non-empty parts (a version-resource query of ASCII keys: its
// backslash is not a path separator).
std::vector<std::string_view> split_sub_block(std::string_view s) {
    // Runs of backslashes collapse: "\\StringFileInfo\\041103a4\\FileVersion" gives three parts,
    // and "\\" or "" gives none.
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == '\\') ++i;  // not a path separator (above)
        std::size_t j = i;
        while (j < s.size() && s[j] != '\\') ++j;  // not a path separator
        if (j > i) parts.push_back(s.substr(i, j - i));
        i = j;
    }
    return parts;
}

}  // namespace

std::optional<VersionBlock> VersionBlock::parse(std::string_view d) {
    VersionBlock b;
    Cursor c(d);
    uint32_t magic = 0, count = 0;
    // The magic is checked first, so a descriptor from a note in another format is rejected before
    // any field is trusted.
    if (!c.u32(magic) || magic != qel_version_note::kMagic) return std::nullopt;
    if (!c.u32(b.fixed_.file_version_ms) || !c.u32(b.fixed_.file_version_ls) ||
        !c.u32(b.fixed_.product_version_ms) || !c.u32(b.fixed_.product_version_ls) ||
        !c.u32(b.flags_) || !c.u32(count))
        return std::nullopt;
    // Each translation takes 4 bytes, so a count above size/4 cannot fit. This bound stops a
    // forged count from driving a long loop before the reads fail.
    if (count > d.size() / 4) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        Translation t;
        if (!c.u16(t.language) || !c.u16(t.code_page)) return std::nullopt;
        b.translations_.push_back(t);
    }
    if (!c.u32(count) || count > d.size() / 8) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        Table t;
        uint32_t entries = 0;
        if (!c.u16(t.id.language) || !c.u16(t.id.code_page) || !c.u32(entries)) return std::nullopt;
        if (entries > d.size() / 8) return std::nullopt;
        for (uint32_t k = 0; k < entries; ++k) {
            Entry e;
            if (!c.text(e.key) || !c.text(e.value)) return std::nullopt;
            t.entries.push_back(std::move(e));
        }
        b.tables_.push_back(std::move(t));
    }
    // Bytes after the last table are accepted; bytes_ keeps the whole descriptor, and
    // get_file_version_info_size reports its size.
    b.bytes_.assign(d);
    return b;
}

// Tables are scanned in order, and a table with the same id but without the key lets the search go
// on to the next one. The first matching key wins.
std::optional<std::string> VersionBlock::string_utf8(Translation table, std::string_view key) const {
    for (const auto& t : tables_) {
        if (!(t.id == table)) continue;
        for (const auto& e : t.entries)
            if (iequals(e.key, key)) return e.value;
    }
    return std::nullopt;
}

std::optional<VersionBlock::Value> VersionBlock::query(std::string_view sub_block) const {
    auto parts = split_sub_block(sub_block);
    // A sub-block with no parts ("\\" or empty) gives the fixed version numbers.
    if (parts.empty()) return std::make_optional<Value>(fixed_);
    if (parts.size() == 2 && iequals(parts[0], "VarFileInfo") && iequals(parts[1], "Translation")) {
        // An empty translation list counts as absent, so VarFileInfo\Translation gives nullopt
        // rather than an empty vector.
        if (translations_.empty()) return std::nullopt;
        return Value{translations_};
    }
    if (parts.size() == 3 && iequals(parts[0], "StringFileInfo")) {
        Translation t;
        if (!parse_table_name(parts[1], t)) return std::nullopt;
        auto v = string_utf8(t, parts[2]);
        if (!v) return std::nullopt;
        return Value{plat::text::utf8_to_utf16(*v)};
    }
    return std::nullopt;
}

std::optional<std::u16string> VersionBlock::query_string_w(std::string_view sub_block) const {
    auto v = query(sub_block);
    // Queries that resolve to the fixed numbers or the translation list give nullopt here.
    if (!v || !std::holds_alternative<std::u16string>(*v)) return std::nullopt;
    return std::get<std::u16string>(*v);
}

std::optional<std::string> VersionBlock::query_string(std::string_view sub_block) const {
    auto w = query_string_w(sub_block);
    if (!w) return std::nullopt;
    // Characters that CP932 cannot hold become '?' through utf16_to_cp932.
    return plat::text::utf16_to_cp932(*w);
}

std::optional<VersionBlock> read_host_file(const fs::path& file) {
    // Only a regular file is read, through the open gate: judged before the open, opened
    // without blocking (an open of a FIFO would wait for a writer) and judged again on the
    // descriptor. A failure leaves its reason in the last error (a starter tells "no
    // version" from "no descriptor left to read one").
    int fd = plat::fs::open_named_host(file, O_RDONLY);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    std::optional<std::string> desc;
    // Non-regular files and fstat failures leave desc empty; the descriptor is closed before
    // parsing, which works on the copied bytes.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        desc = descriptor_from_elf(fd, static_cast<uint64_t>(st.st_size));
    ::close(fd);
    if (!desc) return std::nullopt;
    return VersionBlock::parse(*desc);
}

// The file of a program or library by the suite's rule (a name with ".exe" or ".dll" also
// names the file without it).
std::optional<fs::path> locate(std::string_view win_path) { return plat::process::program_file(win_path); }

std::optional<VersionBlock> get_file_version_info(std::string_view win_path) {
    auto host = locate(win_path);
    if (!host) {
        // Only a failure to locate the file gives ERROR_FILE_NOT_FOUND.
        plat::error::set_last_error(plat::error::ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    auto block = read_host_file(*host);
    if (!block) {
        // Any failure after the file is located, from open through parse, is reported as
        // ERROR_RESOURCE_TYPE_NOT_FOUND.
        plat::error::set_last_error(plat::error::ERROR_RESOURCE_TYPE_NOT_FOUND);
        return std::nullopt;
    }
    return block;
}

uint32_t get_file_version_info_size(std::string_view win_path) {
    auto block = get_file_version_info(win_path);
    // Reads and parses the whole file just to report the descriptor length; 0 means failure, and
    // the last error is set by get_file_version_info.
    return block ? static_cast<uint32_t>(block->bytes().size()) : 0;
}

std::optional<std::string> file_version_string(std::string_view win_path) {
    auto block = get_file_version_info(win_path);
    if (!block || block->translations().empty()) return std::nullopt;
    const Translation t = block->translations().front();
    char name[64];
    // Builds a name such as "\\StringFileInfo\\041103a4\\FileVersion"; lower-case hex works
    // because query compares table names ignoring case.
    std::snprintf(name, sizeof name, "\\StringFileInfo\\%04x%04x\\FileVersion", t.language, t.code_page);
    return block->query_string(name);
}

}  // namespace plat::version
