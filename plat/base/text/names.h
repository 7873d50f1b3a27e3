// Text rules for names of files (CP932 names on the drive tree).
//
// The conversions of text.h never fail: a character CP932 cannot hold becomes '?', bytes
// that are no CP932 text become U+30FB. That is right for texts and wrong for names: a
// substitute character in a path names another file (a<85 40>.txt would be a・.txt). The
// path module maps every name through the exact conversions here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plat::text {

// The text converts only when every character of it converts both ways to the very same
// bytes; nullopt otherwise:
//   CP932 -> UTF-8: an unassigned pair (85 40), a lead byte without its trail byte (at the
//     end, or before a byte that cannot be a trail byte), or a duplicate code that converts
//     back to another code (the NEC-selected IBM rows ED/EE, FA 4A for Ⅰ which is 87 54);
//   UTF-8 -> CP932: malformed UTF-8, a character CP932 cannot hold, or one that CP932 holds
//     only under the code of another character (U+301C WAVE DASH, read back as U+FF5E).
std::optional<std::string> cp932_to_utf8_exact(std::string_view cp932);
std::optional<std::string> utf8_to_cp932_exact(std::string_view utf8);

// At most `max_chars` characters of the text, from the character numbered `first` on
// (counted from 0; characters as char_length_at walks them); empty when the text has no
// more characters than `first`. Names are cut by character, never inside one.
std::string_view substr_chars(std::string_view cp932, size_t first, size_t max_chars);

}  // namespace plat::text
