// Helpers shared by the engine's source files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/strfmt.h"

namespace quill {

namespace detail {

// printf into a std::string; fmt_sj converts the UTF-8 format to CP932 first.
using common::fmt;
using common::fmt_sj;
// Host path of a Windows path; nullopt for an empty path or one outside the drive tree.
std::optional<std::filesystem::path> host_of(const std::string& win_path);
// CP932 text as UTF-16LE bytes without a byte-order mark.
std::string utf16_bytes(std::string_view cp932);
// Items of a comma text: commas and blanks separate, double quotes group; empty items are
// dropped.
std::vector<std::string> comma_text_items(std::string_view text);

// Device coordinates are kept well inside int (at most 2^29 either way), so widths, sums of
// two coordinates and tile steps cannot overflow; NaN counts as far off to the left / top.
constexpr double kDevLimit = 1 << 29;
inline int clamp_dev(double v) {
    if (!(v > -kDevLimit)) return -static_cast<int>(kDevLimit);  // also NaN
    if (v > kDevLimit) return static_cast<int>(kDevLimit);
    return static_cast<int>(v);  // toward zero
}
// A double truncated toward zero into int, saturating at the ends of int (NaN: INT32_MIN).
inline int trunc_int(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int>(v);
}

}  // namespace detail

}  // namespace quill
