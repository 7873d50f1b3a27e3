// Leak reports of the programs tests start (tests/support/child_leaks.h): a leak of our own
// ends a program with the leak checker's exit code and fails the test that ended it, and
// the one kind of report every window program writes at a normal end (font matching's
// caches inside libfontconfig) is suppressed by tests/lsan.supp, and nothing else.
#include "plat/base/process/process.h"
#include "support/child_leaks.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kLeakFixture = std::string(QEL_TEST_BIN_DIR) + "/fixtures/fixture_leak";
constexpr uint32_t kLeakExitCode = 23;  // the leak checker's exit code of a test run

// Runs a program to its end (at most 60 s); its exit code, or -1.
long long run(const fs::path& program, const std::vector<std::string>& args, const std::string& cwd = {}) {
    plat::process::StartOptions opt;
    opt.current_directory = cwd;
    auto p = plat::process::start_host(program, args, opt);
    if (!p) return -1;
    if (p->wait(60000) != plat::process::WAIT_OBJECT_0) {
        p->terminate(99);
        return -1;
    }
    return p->exit_code().value_or(255);
}

TEST(ChildLeaks, ALeakOfOurOwnEndsWithTheCheckersCodeAndOneReport) {
    ASSERT_TRUE(qel_test::take_child_reports().empty());
    EXPECT_EQ(run(kLeakFixture, {"3"}), kLeakExitCode);
    auto reports = qel_test::take_child_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(qel_test::is_leak_report(reports[0])) << reports[0].text;
    EXPECT_NE(reports[0].file.find("fixture_leak"), std::string::npos) << reports[0].file;
    EXPECT_NE(reports[0].text.find("Direct leak of 192 byte(s) in 3 object(s)"), std::string::npos) << reports[0].text;
    EXPECT_NE(reports[0].text.find("lose_a_block_of_our_own"), std::string::npos) << reports[0].text;
    // The same program freeing what it took: no report, its own code.
    EXPECT_EQ(run(kLeakFixture, {"0"}), 0);
    EXPECT_TRUE(qel_test::take_child_reports().empty());
}

// Started by the next test as a test program of its own: each ends a program the way a
// test does. Disabled, so only that run runs them.
TEST(ChildLeaksProbe, DISABLED_EndsALeakingProgram) { EXPECT_EQ(run(kLeakFixture, {"2"}), kLeakExitCode); }
TEST(ChildLeaksProbe, DISABLED_EndsACleanProgram) { EXPECT_EQ(run(kLeakFixture, {"0"}), 0); }

// Runs one probe in this test program as a child; its exit code and its output.
std::pair<int, std::string> run_probe(const std::string& name, const fs::path& out) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> items{self, "--gtest_filter=ChildLeaksProbe." + name, "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (auto& s : items) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {-1, ""};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            qel_test::read_file(out).value_or("")};
}

// A test that ends a leaking program fails, naming the program's report; the same test
// ending a clean program passes.
TEST(ChildLeaks, ALeakFailsTheTestThatEndedTheProgram) {
    qel_test::TempDir dir;
    auto [code, text] = run_probe("DISABLED_EndsALeakingProgram", dir.path() / "leaking.txt");
    EXPECT_NE(code, 0) << text;
    EXPECT_NE(text.find("[  FAILED  ] ChildLeaksProbe.DISABLED_EndsALeakingProgram"), std::string::npos) << text;
    EXPECT_NE(text.find("ended with a leak report (report.fixture_leak."), std::string::npos) << text;
    EXPECT_NE(text.find("Direct leak of 128 byte(s) in 2 object(s)"), std::string::npos) << text;
    std::tie(code, text) = run_probe("DISABLED_EndsACleanProgram", dir.path() / "clean.txt");
    EXPECT_EQ(code, 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
    EXPECT_EQ(text.find("leak report"), std::string::npos) << text;
}

// The window programs in a drive tree, each ended normally: the frame without a host it can
// reach (its boxes answered, then it ends), the text and form windows without a parent.
class WindowProgramEnds : public ::testing::Test {
protected:
    void SetUp() override {
        qel_ = tree_.drive('C') / "qel";
        fs::create_directories(qel_);
        fs::copy_file(QEL_KVT, qel_ / "kvt.exe");
        fs::copy_file(QEL_KVTW, qel_ / "kvtw.exe");
        fs::copy_file(QEL_KVGP2, qel_ / "kvgp2.exe");
    }
    void TearDown() override { qel_test::end_own_children(); }
    struct End {
        const char* name;
        std::vector<std::string> args;
        const char* answers;  // the scripted user's answers to its boxes
        long long code;       // its own exit code
    };
    // The frame's boxes all take their default answer; the form window is asked whether it
    // should run its test mode, and the user says no (it ends with 1).
    std::vector<End> ends() const {
        return {{"kvt.exe", {"-h=127.0.0.1:1"}, "", 0}, {"kvtw.exe", {}, "", 0}, {"kvgp2.exe", {}, "IDCANCEL\n", 1}};
    }
    long long run_end(const End& e) {
        tree_.write("ui.txt", e.answers);
        return run(qel_ / e.name, e.args, "C:\\qel");
    }

    qel_test::DriveTree tree_;
    qel_test::WindowProgramEnv env_{tree_};
    fs::path qel_;
};

// With the run's suppressions each program ends cleanly: its own exit code, no report.
TEST_F(WindowProgramEnds, EndCleanUnderTheSuppressions) {
    for (const End& e : ends()) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(run_end(e), e.code);
        for (const auto& r : qel_test::take_child_reports()) ADD_FAILURE() << r.file << ":\n" << r.text;
    }
}

// Without them, what a normal end reports lies wholly in libfontconfig (font matching's
// caches, held for the process's life): every leaked block was allocated there, so the
// suppression hides those and no other.
TEST_F(WindowProgramEnds, WithoutTheSuppressionsEveryReportedStackLiesInFontconfig) {
    qel_test::TempDir reports;
    qel_test::ScopedEnv lsan("LSAN_OPTIONS", "print_suppressions=0:exitcode=23:log_exe_name=1:log_path=" +
                                                 (reports.path() / "report").string());
    int reported = 0;
    for (const End& e : ends()) {
        SCOPED_TRACE(e.name);
        const long long code = run_end(e);
        EXPECT_TRUE(code == e.code || code == kLeakExitCode) << code;
    }
    for (const auto& f : fs::directory_iterator(reports.path())) {
        const std::string text = qel_test::read_file(f.path()).value_or("");
        if (text.find("ERROR: LeakSanitizer") == std::string::npos) continue;
        ++reported;
        // Each block: "Direct/Indirect leak of ..." and its frames, up to a blank line.
        std::istringstream in(text);
        std::string line, block;
        int blocks = 0;
        auto check = [&] {
            if (block.empty()) return;
            ++blocks;
            EXPECT_NE(block.find("libfontconfig.so"), std::string::npos) << f.path().filename() << ":\n" << block;
            block.clear();
        };
        for (bool in_block = false; std::getline(in, line);) {
            if (line.find(" leak of ") != std::string::npos) {
                check();
                in_block = true;
            } else if (line.empty()) {
                check();
                in_block = false;
            }
            if (in_block) block += line + "\n";
        }
        check();
        EXPECT_GT(blocks, 0) << text;
    }
    // The frame's end draws text: its report is there to be suppressed.
    EXPECT_GT(reported, 0);
}

}  // namespace
