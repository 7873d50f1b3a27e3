#include "common/get_suuji.h"

#include <limits>

namespace common {

namespace {

// One scan over a text with a length: the wrapped 32-bit value and the saturated wide one.
void scan(std::string_view text, std::size_t& pos, uint32_t* wrapped, int64_t* wide) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    uint32_t value = 0;  // unsigned, so the wrap-around is defined
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t full = 0;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == ',') {
            ++pos;
        } else if (c >= '0' && c <= '9') {
            const int d = c - '0';
            value = value * 10u + static_cast<uint32_t>(d);
            full = full > (kMax - d) / 10 ? kMax : full * 10 + d;
            ++pos;
        } else {
            break;
        }
    }
    if (wrapped) *wrapped = value;
    if (wide) *wide = full;
}

}  // namespace

int32_t get_suuji(std::string_view text, std::size_t& pos) {
    uint32_t value = 0;
    scan(text, pos, &value, nullptr);
    return static_cast<int32_t>(value);
}

int64_t get_suuji_wide(std::string_view text, std::size_t& pos) {
    int64_t value = 0;
    scan(text, pos, nullptr, &value);
    return value;
}

int32_t get_suuji(const char** cursor) {
    const char* p = *cursor;
    while (*p == ' ') ++p;
    uint32_t value = 0;
    for (;; ++p) {
        if (*p == ',') continue;
        if (*p >= '0' && *p <= '9') {
            value = value * 10u + static_cast<uint32_t>(*p - '0');
            continue;
        }
        break;
    }
    *cursor = p;
    return static_cast<int32_t>(value);
}

}  // namespace common
