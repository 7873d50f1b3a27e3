// Byte-text comparisons and the number reading the terminal programs share.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

// Compares at most n characters of two NUL-terminated CP932 texts: 0 when they match,
// 1 when not. ASCII letters match ignoring case; a double-byte character (lead byte in
// 0x80..0x9F or 0xE0..0xFF) is compared byte for byte and counts as one of the n. Two texts
// that end together within n match.
int strcmp2(const char* a, const char* b, int n);

// strcmp2 over the whole texts (up to 28672 characters).
int strcmp1(const char* a, const char* b);

// Whether s begins with head, byte for byte.
constexpr bool starts_with(std::string_view s, std::string_view head) {
    return s.substr(0, head.size()) == head;
}

// atol: leading blanks (space, tab to CR), an optional sign, decimal digits up to the first
// other character; no digits give 0. The value saturates at the int32 range instead of
// overflowing, for every input.
int32_t atol32(std::string_view s);

}  // namespace common
