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

}  // namespace common
