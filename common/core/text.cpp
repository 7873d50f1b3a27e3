/*
 * Holds the case-blind CP932 comparison and the saturating decimal reader. strcmp1 is strcmp2 with
 * a fixed bound.
 */
#include "common/core/text.h"

#include "plat/base/text/text.h"

namespace common {

int strcmp2(const char* a, const char* b, int n) {
    auto lower = [](unsigned char c) -> unsigned char {
        return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
    };
    while (n > 0) {
        unsigned char ca = static_cast<unsigned char>(*a++);
        unsigned char cb = static_cast<unsigned char>(*b++);
        if (ca == 0 && cb == 0) return 0;
        ca = lower(ca);
        cb = lower(cb);
        if (ca != cb) return 1;
        // Only the lead byte decides on a double-byte character, checked after lowering, which
        // leaves bytes above 0x7F as they are. The trail byte is compared exactly, without case
        // folding.
        if (plat::text::is_wide_lead(ca)) {
            unsigned char ta = static_cast<unsigned char>(*a++);
            unsigned char tb = static_cast<unsigned char>(*b++);
            if (ta == 0 && tb == 0) return 0;
            if (ta != tb) return 1;
            --n;
        }
        --n;
    }
    return 0;
}

int strcmp1(const char* a, const char* b) { return strcmp2(a, b, 28672); }

int32_t atol32(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Clamping at 2147483648 keeps v bounded for any digit count and lets "-2147483648" reach
        // INT32_MIN; the positive case is cut to INT32_MAX below.
        if (v > 2147483648LL) v = 2147483648LL;
    }
    if (neg) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

}  // namespace common
