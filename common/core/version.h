// File versions as the terminal programs compare them: the FileVersion text of a program
// file's version block as a number with two decimals (version 5.19 is 519).
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

// The FileVersion text of the first translation of the file's version block, as a number;
// -1 when the file is missing or has no version block or no FileVersion text.
int32_t read_version_number(std::string_view win_path);

// The same number for the program file this process runs from (/proc/self/exe), wherever
// it was started from: a program's own version, never read at a suite-folder path that may
// hold another build or nothing. -1 when the file carries no FileVersion.
int32_t own_version_number();

// "a.bc..." as a * 100 + bc (one decimal counts as tens), in whole numbers so "5.19" is
// 519 exactly; capped at 0x7FFFFFFF.
int32_t version_text_number(std::string_view text);

}  // namespace common
