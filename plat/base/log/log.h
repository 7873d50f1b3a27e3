// One-line log appends with the suite's time stamps (AppendLogFile and its relatives).
//
// Every log of the suite is a text file that is opened, appended and closed for each line,
// so several programs can append to the same file; a line is written with one write(2)
// in append mode, so lines of different processes never mix inside a line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "plat/base/clock/clock.h"

namespace plat::log {

enum class Stamp {
    none,
    // "<%4d/%2d/%d" + " %2d:%02d:%02d.%02d> "  e.g. "<2024/ 3/5  9:05:07.42> "
    hundredths,
    // "<%4d/%2d/%d" + " %2d:%2d:%2d> "         e.g. "<2024/ 3/5  9: 4: 7> "
    seconds,
};

// The stamp text for a time (empty for Stamp::none). Hundredths are truncated from the
// milliseconds.
std::string format_stamp(Stamp style, const plat::clock::SystemTime& t);

struct LineOptions {
    Stamp stamp = Stamp::hundredths;
    bool newline = true;    // write "\n" after the text
    bool text_mode = true;  // the CRT's "t": every "\n" (the text's own too) is stored as CR LF
    bool truncate = false;  // "w+t": start the file afresh instead of appending
    // A log that can hold host data or keystrokes: created with mode 0600, and an existing
    // file of this user narrowed to 0600.
    bool private_file = false;
};

// Appends stamp + text (+ "\n") to a file given by its Windows path (CP932). Folders are
// not created: a missing folder or an unwritable file gives false and writes nothing, and
// the caller decides whether that matters (most callers ignore it).
bool append_log_file(std::string_view win_path, std::string_view text, const LineOptions& opt = {});
// The same for a host path.
bool append_log_file_host(const std::filesystem::path& file, std::string_view text,
                          const LineOptions& opt = {});

// The bytes one call would append (stamp, text, line end, CR LF conversion), for a given
// time. append_log_file writes exactly this with the current local time.
std::string format_line(std::string_view text, const LineOptions& opt,
                        const plat::clock::SystemTime& t);

}  // namespace plat::log
