// Linked into every test program (qel_add_gtest): the programs a test starts write their
// sanitizer reports into a folder of this test program's own, and a leak report fails the
// test that ended the program (child_leaks.h).
#include "support/child_leaks.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace qel_test {
namespace {

// The folder of this test program's children's reports. Made before main, while the
// process is single-threaded: the sanitizer options of this process were read before, so
// only the programs it starts write there.
class ReportFolder {
public:
    ReportFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qel-reports.XXXXXX";
        if (!mkdtemp(tmpl.data())) return;
        dir_ = tmpl;
        // The sanitizers read LSAN_OPTIONS after ASAN_OPTIONS, so a test's own ASAN_OPTIONS
        // for a child keeps the folder. log_exe_name: report.<program>.<pid>.
        const char* old = std::getenv("LSAN_OPTIONS");
        std::string opts = old && *old ? std::string(old) + ":" : std::string();
        opts += "log_path=" + (dir_ / "report").string() + ":log_exe_name=1";
        setenv("LSAN_OPTIONS", opts.c_str(), 1);
    }
    ~ReportFolder() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

ReportFolder& folder() {
    static ReportFolder f;
    return f;
}

// Whether the process of a report file (its name ends in .<pid>) still runs: its report
// may not be whole yet. A zombie has ended.
bool still_running(const fs::path& file) {
    const std::string ext = file.extension().string();
    if (ext.size() < 2) return false;
    char* end = nullptr;
    const long pid = std::strtol(ext.c_str() + 1, &end, 10);
    if (*end != 0 || pid <= 0) return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
    return false;
}

// After each test: a leak report fails it; other reports are shown. Appended after the
// result printer, so its end of a test comes before the printer's (the failure counts).
class ChildReportCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override { check("this test"); }
    static void check(const char* who) {
        for (const SanitizerReport& r : take_child_reports()) {
            if (is_leak_report(r))
                ADD_FAILURE() << "a program " << who << " started ended with a leak report (" << r.file << "):\n"
                              << r.text;
            else
                std::fprintf(stderr, "---- sanitizer report of a started program (%s):\n%s\n", r.file.c_str(),
                             r.text.c_str());
        }
    }
};

// What programs wrote after the last test ended fails the run.
class LeftReportCheck : public ::testing::Environment {
public:
    void TearDown() override { ChildReportCheck::check("the tests"); }
};

[[maybe_unused]] const bool g_installed = [] {
    folder();
    ::testing::UnitTest::GetInstance()->listeners().Append(new ChildReportCheck);
    ::testing::AddGlobalTestEnvironment(new LeftReportCheck);
    return true;
}();

}  // namespace

std::vector<SanitizerReport> take_child_reports() {
    std::vector<SanitizerReport> out;
    const fs::path& dir = folder().dir();
    if (dir.empty()) return out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (still_running(e.path())) continue;
        std::ifstream in(e.path(), std::ios::binary);
        SanitizerReport r{e.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {})};
        fs::remove(e.path(), ec);
        out.push_back(std::move(r));
    }
    return out;
}

bool is_leak_report(const SanitizerReport& report) {
    return report.text.find("ERROR: LeakSanitizer: detected memory leaks") != std::string::npos;
}

}  // namespace qel_test
