// The CA bundle file cert_velmorac.pem: PEM root certificates followed by one trailer line
//
//   ##!!==!!## <checksum, 8 hex digits> <yyyy/mm/dd> <unix time> <domain text>
//
// The checksum starts from a fixed seed and, for every byte in front of the mark whose
// value is 33 to 127, becomes the value rotated left by one bit XOR the byte; blanks, line
// ends, control bytes and bytes of 128 and above do not count, so LF -> CR LF keeps it.
// One further checksum marks a rejected older edition of the bundle.
//
// Both integrity constants are settings with built-in defaults: section [CaBundle], keys
// Seed and RejectedEdition (hexadecimal) of the suite's link settings file qel_link.ini in
// the suite folder. Every reader (the frame's check, the relay's check) and every writer
// (seal(), the install step) takes them from load_constants(), so they are one definition.
//
// Shared by the frame (kvt) and the relay (proxy_kvterm); plain C++ over plat/base, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace common::ca_bundle {

inline constexpr std::string_view kBundleFileName = "cert_velmorac.pem";
inline constexpr std::string_view kTrailerMark = "##!!==!!##";
// The most of the file the relay reads: a longer bundle is refused as too large (its seal,
// at the end, could never be read).
inline constexpr std::size_t kBundleReadMax = 999980;

// The suite's link settings file (profile format, in the suite folder).
inline constexpr std::string_view kSettingsFileName = "qel_link.ini";
inline constexpr std::string_view kSettingsSection = "CaBundle";
inline constexpr std::string_view kSeedKey = "Seed";
inline constexpr std::string_view kRejectedKey = "RejectedEdition";

// Built-in defaults of the integrity constants.
inline constexpr uint32_t kDefaultSeed = 0x5A3C96E1u;
inline constexpr uint32_t kDefaultRejectedChecksum = 0x2B8F41D7u;

struct Constants {
    uint32_t seed = kDefaultSeed;
    uint32_t rejected_checksum = kDefaultRejectedChecksum;
};

// Reads [CaBundle] Seed / RejectedEdition (hexadecimal, optional "0x") from
// <folder>/qel_link.ini. A missing file, key or a value that is not a hexadecimal 32-bit
// number gives the built-in default for that constant.
Constants load_constants(const std::filesystem::path& suite_folder);

// The checksum of a byte range (the relay's ckk_parity).
uint32_t checksum(std::string_view bytes, uint32_t seed);

// The trailer of a bundle text. The text counts up to its first NUL byte (the readers work
// on a zero-terminated buffer), and the mark is its first occurrence.
struct Trailer {
    std::size_t covered = 0;          // bytes in front of the mark (what the checksum covers)
    uint32_t stored = 0;              // checksum field read as hex; 0 when it holds none
    std::size_t checksum_offset = 0;  // start of the checksum field (first byte after the
                                      // first blank behind the mark)
    std::string date;                 // date word as written (may be empty)
    std::size_t time_offset = 0;      // where the time field begins (text length when absent)
    int64_t time = 0;                 // time field in decimal; 0 when missing
};
// nullopt when the text holds no mark.
std::optional<Trailer> parse_trailer(std::string_view text);

enum class Verdict {
    ok,
    no_mark,            // relay result -43
    checksum_mismatch,  // relay result -41
    rejected_edition,   // relay result -42
};

struct Check {
    Verdict verdict = Verdict::no_mark;
    uint32_t computed = 0;  // checksum over the covered bytes (0 without a mark)
    uint32_t stored = 0;    // checksum read from the trailer
    int64_t time = 0;       // trailer time
    std::size_t time_offset = 0;
    std::size_t text_length = 0;  // length of the text up to its first NUL
    int64_t age_days = 0;   // |time - now| / 86400, whole days (only for ok)
};

// The trailer check on a bundle text (as read into memory): mark, checksum, rejected
// edition, age in days against `now` (seconds since 1970).
Check check_text(std::string_view text, const Constants& constants, int64_t now);

// Builds a complete bundle: `body` (the PEM text, expected to end with a line end), then
// the trailer line "<mark> <checksum %08X> <date> <time> <domain>" and `line_end`.
// For the install step and the tests; nothing in the programs writes the bundle.
std::string seal(std::string_view body, const Constants& constants, std::string_view date,
                 int64_t time, std::string_view domain, std::string_view line_end = "\n");

}  // namespace common::ca_bundle
