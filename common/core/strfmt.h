// printf-style formatting into a std::string, for box texts, log lines, host replies and
// report lines (CP932 bytes pass through untouched). Declared with the format attribute,
// so -Wformat checks every caller's arguments against its format. Empty on a format error.
#pragma once

#include <cstdarg>
#include <string>

namespace common {

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The format is a UTF-8 literal of the source: it is converted to CP932 first, so Japanese
// words in it come out as CP932 bytes (the conversion keeps every ASCII byte, so the
// conversion specifications stay what the compiler checked).
std::string fmt_sj(const char* utf8_format, ...) __attribute__((format(printf, 1, 2)));

std::string vfmt(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));

}  // namespace common
