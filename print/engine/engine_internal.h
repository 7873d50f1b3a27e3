// Helpers shared by the engine's source files.
#pragma once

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

}  // namespace detail

}  // namespace quill
