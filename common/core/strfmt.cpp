/*
 * Formats in two passes: vfmt measures the output with a null buffer, then prints into a string
 * sized to fit. fmt and fmt_sj only gather their arguments, and fmt_sj first converts its UTF-8
 * format to CP932.
 */
#include "common/core/strfmt.h"

#include <cstdarg>
#include <cstdio>

#include "plat/base/text/text.h"

namespace common {

namespace {

std::string vfmt(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));
std::string vfmt(const char* format, va_list ap) {
    va_list ap2;
    // The measuring pass uses up ap, so the second pass needs its own copy.
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    std::string out;
    if (n > 0) {
        // The extra byte holds the NUL that vsnprintf writes, and it is dropped again below.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

}  // namespace

std::string fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string out = vfmt(format, ap);
    va_end(ap);
    return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string fmt_sj(const char* utf8_format, ...) {
    const std::string format = plat::text::sj(utf8_format);
    va_list ap;
    va_start(ap, utf8_format);
    std::string out = vfmt(format.c_str(), ap);
    va_end(ap);
    return out;
}
#pragma GCC diagnostic pop

}  // namespace common
