// The result file of an earlier run, cleared before a step that writes a new one starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvgp2 {

// An earlier run's result must never answer for this one: the file at `path` is removed
// before anything is started, only where the suite's deletion rule allows (never a program
// or a settings file of the suite, a drive root or a path outside the tree). When it cannot
// be removed, nothing may start: the failure answer `failure` (its bytes as they stand) is
// written over it in place, for a file whose folder allows no removal or renaming of its
// entries; where that is impossible too the earlier result stays.
// nullopt: the way is clear (no file there, or removed). Otherwise nothing may start, and
// the text (CP932) is the box that says so: it names the file, `label` (UTF-8) says what
// the file is, with the system's reason and whether the failure answer is in place.
std::optional<std::string> clear_earlier_result(const std::string& path, std::string_view failure, std::string_view label);

}  // namespace kvgp2
