// The windows' one rule for numbers from the host (and from the start-up record): every
// computation on them is defined for every value the parser can deliver.
//
// A host number is an int32 (get_suuji and the CSI reader wrap at 32 bits). Where a command
// takes a number as a coordinate, an offset, a size, an index or a length, it takes it into
// the coordinate range -HOST_COORD_MAX..HOST_COORD_MAX (host_coord: saturate), and every
// value derived from such numbers by scaling or stepping is saturated into the same range
// again. Any sum or difference of up to 64 values of the range stays within int32, so the
// geometry that follows (rectangles, frame placement, caret positions, scroll positions)
// needs no check of its own; a product of two of them is computed in 64 bits (widen) and
// saturated. Loops over pixels or tiles run over the visible or updated area, never over
// a host number. Numbers that are not geometry (identifiers, colours, kinds, flags) keep
// their full value and are refused where they are out of their table's range.
//
// The range is far beyond any screen (16,777,215 pixels) and holds every 24-bit colour
// value, so no meaningful host value is changed by it. What reaches the window layer as a
// position or a size, the layer cuts to its own 16-bit coordinate space (plat/win).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace common {

inline constexpr int32_t HOST_COORD_MAX = (1 << 24) - 1;

// A coordinate, offset, size, index or length, saturated into the coordinate range.
constexpr int32_t host_coord(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -HOST_COORD_MAX, HOST_COORD_MAX));
}

// A 64-bit intermediate result saturated into int32.
constexpr int32_t sat32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A scaled value (v times a factor that may be fractional) in the coordinate range; NaN is 0.
inline int32_t host_coord_scaled(double v) {
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -static_cast<double>(HOST_COORD_MAX), static_cast<double>(HOST_COORD_MAX)));
}

}  // namespace common
