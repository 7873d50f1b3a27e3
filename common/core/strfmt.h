// printf-style formatting into a std::string, for box texts, log lines, host replies and
// report lines (CP932 bytes pass through untouched): the one formatter of the suite.
// Declared with the format attribute, so -Wformat checks every caller's arguments against
// its format. The result grows to fit and is never cut; where a file or the wire holds a
// fixed number of bytes, the caller cuts the result itself. Empty on a format error.
#pragma once

#include <string>

namespace common {

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The format is a UTF-8 literal of the source: it is converted to CP932 first, so Japanese
// words in it come out as CP932 bytes (the conversion keeps every ASCII byte, so the
// conversion specifications stay what the compiler checked).
std::string fmt_sj(const char* utf8_format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace common
