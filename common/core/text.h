// Byte-text comparisons the terminal programs share.
#pragma once

namespace common {

// Compares at most n characters of two NUL-terminated CP932 texts: 0 when they match,
// 1 when not. ASCII letters match ignoring case; a double-byte character (lead byte in
// 0x80..0x9F or 0xE0..0xFF) is compared byte for byte and counts as one of the n. Two texts
// that end together within n match.
int strcmp2(const char* a, const char* b, int n);

// strcmp2 over the whole texts (up to 28672 characters).
int strcmp1(const char* a, const char* b);

}  // namespace common
