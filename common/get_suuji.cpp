#include "common/get_suuji.h"

namespace common {

int32_t get_suuji(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    uint32_t value = 0;  // unsigned, so the wrap-around is defined
    while (pos < text.size()) {
        char c = text[pos];
        if (c == ',') {
            ++pos;
        } else if (c >= '0' && c <= '9') {
            value = value * 10u + static_cast<uint32_t>(c - '0');
            ++pos;
        } else {
            break;
        }
    }
    return static_cast<int32_t>(value);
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

int64_t get_suuji_wide(const char** cursor) {
    const char* p = *cursor;
    while (*p == ' ') ++p;
    constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
    uint64_t value = 0;
    for (;; ++p) {
        if (*p == ',') continue;
        if (*p >= '0' && *p <= '9') {
            const uint64_t digit = static_cast<uint64_t>(*p - '0');
            value = value > (kMax - digit) / 10u ? kMax : value * 10u + digit;
            continue;
        }
        break;
    }
    *cursor = p;
    return static_cast<int64_t>(value);
}

bool suuji_begins_with_digit(const char* cursor) {
    while (*cursor == ' ') ++cursor;
    while (*cursor == ',') ++cursor;
    return *cursor >= '0' && *cursor <= '9';
}

}  // namespace common
