/*
 * Turns a program file's FileVersion string into a number with two decimals. The first translation
 * of the version block gives the language and code page that name the string, and any failed step
 * gives -1.
 */
#include "common/core/version.h"

#include <cstdio>
#include <optional>

#include "plat/base/version/version.h"

namespace common {

namespace {

int32_t number_of(const std::optional<plat::version::VersionBlock>& block) {
    if (!block || block->translations().empty()) return -1;
    const auto& t = block->translations().front();
    char key[80];
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", t.language,
                  t.code_page);
    auto value = block->query_string(key);
    if (!value) return -1;
    return version_text_number(*value);
}

}  // namespace

int32_t read_version_number(std::string_view win_path) {
    return number_of(plat::version::get_file_version_info(win_path));
}

int32_t own_version_number() { return number_of(plat::version::read_host_file("/proc/self/exe")); }

int32_t version_text_number(std::string_view s) {
    size_t i = 0;
    long long whole = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Digits past the cap are still skipped, so the fraction is found. whole stays below 10^9,
        // so whole * 100 cannot overflow before the final clamp.
        if (whole < 100000000LL) whole = whole * 10 + (s[i] - '0');
        ++i;
    }
    int frac = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        int digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (digits < 2) frac = frac * 10 + (s[i] - '0');
            ++digits;
            ++i;
        }
        // One digit counts as tenths, so "5.1" gives 510; digits past the second are ignored, so
        // "5.199" gives 519.
        if (digits == 1) frac *= 10;
    }
    long long v = whole * 100 + frac;
    if (v > 0x7FFFFFFFLL) v = 0x7FFFFFFFLL;
    return static_cast<int32_t>(v);
}

}  // namespace common
