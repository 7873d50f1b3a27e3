// The one check of a stand-in's result path against what its run reads or writes, and the
// refusal that names the clash.
#pragma once

#include <optional>
#include <string>

namespace efile {

// What the result path `ret` (Windows path, CP932) is, when it is a file the run must not
// write its answer over: `input` (the run's document, list or other file, told as `what`,
// e.g. "the XTX file"), one of the program's own files (its program and libraries), or a file
// the suite's deletion rule protects (a program, a key store, a settings file of the suite).
// One file however it is spelt (case, links, hard links, trailing dots): judged by identity
// (result_names_run_file). A text (UTF-8) that names the clash, or nullopt when there is none.
std::optional<std::string> result_clash(const std::string& ret, const std::string& input, const std::string& what);

// The refusal of a run whose result path clashes: "<program>: the result file <ret> names
// <clash>; nothing was done" on stderr, "<program> refused the result file names <clash>" in
// the call log. The exit status (3).
int refuse_clashing_result(const std::string& program, const std::string& ret, const std::string& clash);

}  // namespace efile
