// get_suuji: one decimal number at a text cursor.
//
// Blanks (the byte 32 only) are skipped first; then commas are skipped wherever they stand
// and digits accumulate; any other byte (NUL included) ends the number and the cursor is
// left on it. There is no sign: a caller that accepts negative values tests for '-' itself.
// The value is accumulated in 32 bits and wraps around beyond 2147483647, as the host side
// expects of the terminals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace common {

// The cursor points into a NUL-terminated text and is moved past what was read.
int32_t get_suuji(const char** cursor);
inline int32_t get_suuji(char** cursor) {
    const char* p = *cursor;
    int32_t v = get_suuji(&p);
    *cursor = *cursor + (p - *cursor);
    return v;
}

// The same over a text with a length (a host block that is not NUL-terminated): the end
// of the text ends the number as a NUL would. pos is moved past what was read.
int32_t get_suuji(std::string_view text, std::size_t& pos);

// The same reading of the same digits without the wrap-around: the value in 64 bits, held
// at INT64_MAX once the digits go past it. For a count that must be judged whole (a file
// put's byte count), where a wrapped value would be taken for another count.
int64_t get_suuji_wide(const char** cursor);

// True when get_suuji reads a digit from the text at the cursor: after the blanks it skips
// and the commas before the first digit, a digit follows. Otherwise it reads no number
// from it whatever follows (a sign, a tab, a blank after a comma): a caller for which 0
// means something of its own (a put's special commands) tells such a field from a written
// 0 by this.
bool suuji_begins_with_digit(const char* cursor);

}  // namespace common
