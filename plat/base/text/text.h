// Text conversions and Shift-JIS helpers.
//
// Text inside the suite is CP932 bytes in std::string, as on the host link and in every
// file. Conversions follow the Windows code page rules: a character that CP932 cannot
// hold becomes one '?' byte, never an error.
#pragma once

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
constexpr bool is_lead_byte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
constexpr bool is_trail_byte(unsigned char c) {
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}
constexpr bool is_halfwidth_kana(unsigned char c) { return c >= 0xA1 && c <= 0xDF; }

}  // namespace plat::text
