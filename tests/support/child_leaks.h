// The sanitizer reports of the programs a test starts. Every test program links
// child_leaks.cpp (qel_add_gtest): from its start, the programs it starts, and theirs,
// write their sanitizer reports into a folder of this test program's own (LSAN_OPTIONS
// log_path, inherited) instead of the shared stderr where no test reads them. After each
// test, a report of a program that has ended and holds a LeakSanitizer finding fails that
// test (the test that ended the program), with the report in the message; any other report
// is printed as it is. What is left when the last test is done fails the run.
#pragma once

#include <string>
#include <vector>

namespace qel_test {

// One program's report: its file (report.<program>.<pid>) and its whole text.
struct SanitizerReport {
    std::string file;
    std::string text;
};

// The reports of programs that have ended, written since the last call; they are removed,
// so a test that expects a report (the check's own test) takes it before the check sees it.
std::vector<SanitizerReport> take_child_reports();

// Whether a report holds a LeakSanitizer finding.
bool is_leak_report(const SanitizerReport& report);

}  // namespace qel_test
