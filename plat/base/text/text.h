// Text conversions and Shift-JIS helpers.
//
// Text inside the suite is CP932 bytes in std::string, as on the host link and in every
// file. Conversions follow the Windows code page rules: a character that CP932 cannot
// hold becomes one '?' byte, never an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::text {

// ---- conversions --------------------------------------------------------------------
std::string utf8_to_cp932(std::string_view utf8);
std::string cp932_to_utf8(std::string_view cp932);
std::u16string cp932_to_utf16(std::string_view cp932);
std::string utf16_to_cp932(std::u16string_view utf16);
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);
std::string eucjp_to_cp932(std::string_view euc);
std::string cp932_to_eucjp(std::string_view cp932);

// UTF-16LE bytes as stored in files. decode_utf16le drops a leading BOM.
std::u16string decode_utf16le(std::string_view bytes);
std::string encode_utf16le(std::u16string_view text, bool with_bom);
bool has_utf16le_bom(std::string_view bytes);

// A Japanese literal written in UTF-8 source, as CP932 bytes (converted once per call site
// when bound to a static).
inline std::string sj(std::string_view utf8) { return utf8_to_cp932(utf8); }

// ---- Shift-JIS byte classes -----------------------------------------------------------
// Every lead-byte range of the suite is one of these three; nothing else spells them out.
// The common test (0x81..0x9F, 0xE0..0xFC): conversions, byte walks, cutting texts.
constexpr bool is_lead_byte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
// The wider lead-byte test of the terminal programs' own byte walks (key tables, option and
// name comparisons, the text window's host bytes): 0x80..0x9F and 0xE0..0xFF start a pair.
constexpr bool is_wide_lead(unsigned char c) { return (c >= 0x80 && c <= 0x9F) || c >= 0xE0; }
// The form window's lead-byte test (form texts, form names, user-file names, external
// characters): 0x80..0x9F and 0xE0..0xFE start a pair; 0xFF stands alone.
constexpr bool is_form_lead(unsigned char c) { return (c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFE); }
constexpr bool is_trail_byte(unsigned char c) {
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}
constexpr bool is_halfwidth_kana(unsigned char c) { return c >= 0xA1 && c <= 0xDF; }

// ---- Shift-JIS aware byte walking ------------------------------------------------------
// A double-byte character is a lead byte followed by a byte that can be a trail byte; a lead
// byte at the end of the text or before any other byte counts as a character of one byte
// (the decoders turn it into one substitute character). Every helper below walks the text
// with this same rule, so they agree with each other and with cp932_to_utf16.

// Byte length (1 or 2) of the character that starts at `offset`; 0 when offset >= size.
size_t char_length_at(std::string_view cp932, size_t offset);
// True when `offset` is the second byte of a double-byte character, found by walking from
// the start of the text (a byte value alone cannot tell: 0x5C is the trail byte of 0x95 0x5C).
bool is_trail_at(std::string_view cp932, size_t offset);
// The longest prefix of at most `max_bytes` bytes that does not end inside a double-byte
// character.
std::string_view truncate_cp932(std::string_view cp932, size_t max_bytes);

// First / last offset of the single-byte character `c` (ASCII or half-width katakana),
// never matching the trail byte of a double-byte character; npos when absent. With `from`,
// the search starts at that offset (which should be a character boundary).
size_t find_char_cp932(std::string_view cp932, char c, size_t from = 0);
size_t rfind_char_cp932(std::string_view cp932, char c);

// Case mapping of the single-byte letters 'a'-'z' / 'A'-'Z' only. Double-byte characters,
// full-width letters included, are copied untouched (0x83 0x61 stays 0x83 0x61).
std::string upper_cp932(std::string_view cp932);
std::string lower_cp932(std::string_view cp932);
// Compare with single-byte letters folded to lower case, byte order otherwise (strcmp-like:
// <0, 0, >0). Double-byte characters must match exactly; a trail byte is never folded.
int compare_nocase_cp932(std::string_view a, std::string_view b);
inline bool equals_nocase_cp932(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compare_nocase_cp932(a, b) == 0;
}

// ---- width and kana mapping (LCMapString) ---------------------------------------------
// Flag values as Win32 defines them. Hiragana and katakana exclude each other, and so do
// the two widths: such a pair, like no mapping flag at all, fails as on Windows and gives
// an empty text. Any other bit is ignored.
constexpr uint32_t LCMAP_HIRAGANA = 0x00100000;
constexpr uint32_t LCMAP_KATAKANA = 0x00200000;
constexpr uint32_t LCMAP_HALFWIDTH = 0x00400000;
constexpr uint32_t LCMAP_FULLWIDTH = 0x00800000;

// Maps UTF-16 text:
//   LCMAP_FULLWIDTH  ASCII 0x21-0x7E -> U+FF01-U+FF5E, space -> U+3000, half-width
//                    katakana -> katakana with a following voiced / semi-voiced mark
//                    composed (ｶﾞ -> ガ, ﾊﾟ -> パ, ｳﾞ -> ヴ), ¢£¬¯¦¥₩ -> U+FFE0-U+FFE6;
//   LCMAP_HALFWIDTH  the reverse; a voiced katakana becomes two characters (ガ -> ｶﾞ);
//   LCMAP_HIRAGANA   katakana U+30A1-U+30F6, ヽヾ -> hiragana;
//   LCMAP_KATAKANA   hiragana U+3041-U+3096, ゝゞ -> katakana.
// With a kana flag and a width flag together, half-width katakana are widened before the
// kana mapping and katakana are narrowed after it, so ｶﾞ with HIRAGANA|FULLWIDTH gives が
// and が with KATAKANA|HALFWIDTH gives ｶﾞ. Characters outside these sets are copied.
std::u16string lcmap_string(std::u16string_view text, uint32_t flags);
// The same on CP932 text (decoded, mapped, encoded with the '?' fallback).
std::string lcmap_string(std::string_view cp932, uint32_t flags);

}  // namespace plat::text
