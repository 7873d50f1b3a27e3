#include "common/get_suuji.h"

namespace common {

namespace {

// The one reading of a number that every form below shares: blanks (the byte 32 only)
// first, then commas wherever they stand and digits, up to any other byte. at(i) gives the
// i-th byte from the start, NUL at the end of the text (never asked past it); each digit
// goes to digit(0..9) in order. Returns the offset of the byte the reading stops on.
template <class At, class Digit>
std::size_t scan_suuji(At at, Digit digit) {
    std::size_t i = 0;
    while (at(i) == ' ') ++i;
    for (;; ++i) {
        const char c = at(i);
        if (c == ',') continue;
        if (c < '0' || c > '9') return i;
        digit(static_cast<unsigned>(c - '0'));
    }
}

// Each digit into the 32-bit value: unsigned, so the wrap-around is defined.
auto wrapping(uint32_t& value) {
    return [&value](unsigned d) { value = value * 10u + d; };
}

}  // namespace

int32_t get_suuji(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    uint32_t value = 0;
    pos = start + scan_suuji([&](std::size_t i) { return start + i < text.size() ? text[start + i] : '\0'; },
                             wrapping(value));
    return static_cast<int32_t>(value);
}

int32_t get_suuji(const char** cursor) {
    uint32_t value = 0;
    *cursor += scan_suuji([p = *cursor](std::size_t i) { return p[i]; }, wrapping(value));
    return static_cast<int32_t>(value);
}

int64_t get_suuji_wide(const char** cursor) {
    constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
    uint64_t value = 0;
    *cursor += scan_suuji([p = *cursor](std::size_t i) { return p[i]; }, [&](unsigned d) {
        value = value > (kMax - d) / 10u ? kMax : value * 10u + d;
    });
    return static_cast<int64_t>(value);
}

bool suuji_begins_with_digit(const char* cursor) {
    bool digit = false;
    scan_suuji([cursor](std::size_t i) { return cursor[i]; }, [&](unsigned) { digit = true; });
    return digit;
}

}  // namespace common
