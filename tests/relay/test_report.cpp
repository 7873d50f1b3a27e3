// The report file: exact 80-byte records, file mode, links, the report log and the echo.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/core/relay_exit.h"
#include "common/core/strfmt.h"
#include "plat/base/text/text.h"
#include "relay/report.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using relay::Report;
using relay::report_record;

namespace {

struct RecordCase {
    std::string text;
    std::string expected_head;  // bytes before the zero bytes
};

// Each case is checked as an exact 80-byte record: the expected head, then 80 minus the head's
// size in zero bytes. For example, "A:29998" has 7 bytes, so it gets 23 spaces to reach 30, then
// 50 zeros.
TEST(RelayReport, RecordIsTextPaddedToThirtyThenZerosToEighty) {
    const std::string sj = plat::text::sj("D 有効な証明書 12 日");  // double-byte text
    const std::string long78(78, 'x');
    std::string jp_cut;  // 77 ASCII + one double-byte character: cut before it
    jp_cut = std::string(77, 'a') + plat::text::sj("証");
    // Text shorter than 30 bytes is padded with spaces to 30. Text of 30 to 78 bytes is kept as it
    // is. Longer text is cut to 78 bytes, so 100 'z' keep 78 and end with two zeros. Empty text
    // gives 30 spaces and 50 zeros. In jp_cut the double-byte character would need bytes 78 and
    // 79, so the head stops at 77 and three zeros follow.
    const RecordCase cases[] = {
        {"A:29998", "A:29998" + std::string(23, ' ')},
        {"0123456789", "0123456789" + std::string(20, ' ')},
        {std::string(30, 'y'), std::string(30, 'y')},
        {std::string(100, 'z'), std::string(78, 'z')},
        {long78, long78},
        {sj, sj + std::string(sj.size() < 30 ? 30 - sj.size() : 0, ' ')},
        {jp_cut, std::string(77, 'a')},
        {"", std::string(30, ' ')},
    };
    for (const auto& c : cases) {
        const std::string rec = report_record(c.text);
        // ASSERT rather than EXPECT, so that the substr calls below never run on a record of the
        // wrong size.
        ASSERT_EQ(rec.size(), 80u) << c.text;
        EXPECT_EQ(rec.substr(0, c.expected_head.size()), c.expected_head) << c.text;
        EXPECT_EQ(rec.substr(c.expected_head.size()),
                  std::string(80 - c.expected_head.size(), '\0'))
            << c.text;
    }
}

// Only the Japanese part of the format changes encoding. The %s argument and a pure ASCII format
// come back as they were given.
TEST(RelayReport, FormatConvertsJapaneseFormatToShiftJis) {
    const std::string s = common::fmt_sj("E %s は存在しません", "nohost.test");
    EXPECT_EQ(s, "E nohost.test " + plat::text::sj("は存在しません"));
    EXPECT_EQ(common::fmt_sj("A:%d", 30000), "A:30000");
}

// The 60-byte text comes first, so that any of its bytes left behind would show after the short
// record. count() counts every set and last() keeps the most recent text.
TEST(RelayReport, EachReportRewritesTheFileFromItsStart) {
    qel_test::TempDir dir;
    const fs::path file = dir.path() / "sl2A.tmp";
    // The third argument is the echo to standard output; it is off here. The second is the folder
    // checked for the report log.
    Report r(file, dir.path(), false);
    r.set(std::string(60, 'L'));
    r.set("A:30000");
    auto bytes = qel_test::read_file(file);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, report_record("A:30000"));
    EXPECT_EQ(r.count(), 2);
    EXPECT_EQ(r.last(), "A:30000");
    r.remove_file();
    EXPECT_FALSE(fs::exists(file));
}

TEST(RelayReport, NewFileIsPrivateAndAWideExistingOneIsNarrowed) {
    qel_test::TempDir dir;
    ::umask(022);
    const fs::path file = dir.path() / "status";
    Report r(file, dir.path(), false);
    r.set("D  x");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file that already exists with mode 0644 is narrowed to 0600, and its content is replaced
    // by the record.
    const fs::path made = dir.path() / "made_by_frame.tmp";
    { std::ofstream(made) << ""; }
    ::chmod(made.c_str(), 0644);
    Report r2(made, dir.path(), false);
    r2.set("D  y");
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(*qel_test::read_file(made), report_record("D  y"));
}

TEST(RelayReport, NeverWritesThroughASymbolicLink) {
    qel_test::TempDir dir;
    const fs::path victim = dir.path() / "victim.txt";
    { std::ofstream(victim) << "keep me"; }
    const fs::path link = dir.path() / "status";
    fs::create_symlink(victim, link);
    Report r(link, dir.path(), false);
    // Without strict mode a failed set returns to the caller; the link's target keeps its bytes.
    r.set("E nothing");  // must not fail the caller, must not touch the target
    EXPECT_EQ(*qel_test::read_file(victim), "keep me");
}

TEST(RelayReport, MissingFolderIsNoFailure) {
    qel_test::TempDir dir;
    // A missing folder still counts the report, so count() is 1 even though nothing could be
    // written.
    Report r(dir.path() / "no" / "such" / "status", dir.path(), false);
    r.set("D  going on");
    EXPECT_EQ(r.count(), 1);
}

// Each record goes into a new file that replaces the report by its name: the file is a new
// one each time (another inode) and nothing else is left in the folder.
TEST(RelayReport, RecordReplacesTheFileWhole) {
    qel_test::TempDir dir;
    const fs::path file = dir.path() / "sl2B.tmp";
    { std::ofstream(file) << std::string(200, 'x'); }
    struct stat before{}, after{};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    Report r(file, dir.path(), false);
    EXPECT_TRUE(r.set("D  one"));
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // A different inode means a new file took the name; writing into the old file would keep the
    // inode.
    EXPECT_NE(before.st_ino, after.st_ino) << "written in place";
    EXPECT_EQ(*qel_test::read_file(file), report_record("D  one"));
    EXPECT_EQ(r.error(), 0);
    // The folder scan finds only the report, so no temporary file is left over from the replace.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        ++entries;
        EXPECT_EQ(e.path(), file);
    }
    EXPECT_EQ(entries, 1);
}

// A record that cannot be written: false with the reason; in strict mode (the program) an
// exception while the frame still waits for reports, none after release().
TEST(RelayReport, UnwritableRecordIsToldAndEndsAStrictReport) {
    qel_test::TempDir dir;
    const fs::path file = dir.path() / "gone" / "status";
    Report lax(file, dir.path(), false);
    // In lax mode a failed set returns false and keeps the errno of the failure.
    EXPECT_FALSE(lax.set("D  a"));
    EXPECT_EQ(lax.error(), ENOENT);

    Report strict(file, dir.path(), false);
    strict.set_strict(true);
    try {
        strict.set("D  a");
        ADD_FAILURE() << "no exception";
    } catch (const relay::ReportUnwritable& e) {
        EXPECT_EQ(e.error(), ENOENT);
        // The message names the report path, so the reader of the error knows which file failed.
        EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
    strict.release();
    // After release() even a strict report only returns false.
    EXPECT_NO_THROW(EXPECT_FALSE(strict.set("D Run")));
}

// The program on a full disk (a file-size limit of 0 for everything it writes): it ends at
// its first report with the exit code the frame explains, says why on its error stream and
// leaves nothing behind.
TEST(RelayReport, ProgramOnAFullDiskEndsWithItsExitCode) {
    qel_test::TempDir dir;
    const fs::path report = dir.path() / "sl2C.tmp";
    { std::ofstream(report) << ""; }
    const std::string program = QEL_BIN_DIR "/proxy_kvterm";
    std::vector<std::string> items = {program, "ssl:127.0.0.1", "-r", report.string(), "-d", dir.path().string()};
    std::vector<char*> argv;
    for (auto& a : items) argv.push_back(a.data());
    argv.push_back(nullptr);
    int err[2];
    // O_CLOEXEC closes the read end in the child at exec. dup2 onto descriptor 2 drops that flag,
    // so the error stream survives the exec.
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A file-size limit of 0 makes every write fail with EFBIG. SIGXFSZ is left at its
        // default, which would end the child by signal, so WIFEXITED below fails if the relay does
        // not handle it.
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
        ::signal(SIGXFSZ, SIG_DFL);  // the relay itself must turn the signal into an error
        ::dup2(err[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    std::string text;
    char buf[512];
    // The loop reads until end of file, which comes once the child's copies of the write end are
    // closed. It retries on EINTR and stops on any other error.
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(err[0]);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), common::relay_exit::kReportUnwritable) << text;
    EXPECT_NE(text.find("proxy_kvterm: the report file " + report.string() + " cannot be written: " +
                        std::strerror(EFBIG)),
              std::string::npos)
        << text;
    // Because the record goes through a replacement file, the failed write leaves the original
    // empty file untouched.
    EXPECT_EQ(*qel_test::read_file(report), "") << "the frame's empty report stays as it was";
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        ++entries;
        EXPECT_EQ(e.path(), report) << "left behind";
    }
    EXPECT_EQ(entries, 1);
}

TEST(RelayReport, ReportLogOnlyWhenItExists) {
    qel_test::TempDir dir;
    Report r(dir.path() / "status", dir.path(), false);
    // A pause of 0 keeps the test fast; each logged line otherwise waits that long.
    r.set_rplog_pause_ms(0);
    r.set("D  first");
    // No log file exists yet, so set does not create one.
    EXPECT_FALSE(fs::exists(dir.path() / "proxy_rplog.txt"));

    { std::ofstream(dir.path() / "proxy_rplog.txt") << ""; }
    r.set("D  second");
    r.set("A:29999");
    const std::string log = *qel_test::read_file(dir.path() / "proxy_rplog.txt");
    // "yy/mm/dd hh:mm:ss " + padded text + CR LF, one per report
    const std::string first_text = "D  second" + std::string(21, ' ');
    auto p1 = log.find(first_text + "\r\n");
    auto p2 = log.find("A:29999" + std::string(23, ' ') + "\r\n");
    ASSERT_NE(p1, std::string::npos) << log;
    ASSERT_NE(p2, std::string::npos) << log;
    // The timestamp is 18 bytes, so log[2] is the '/' after yy and log[11] is the ':' after hh. "D
    // second" is 9 bytes and gets 21 spaces to reach 30.
    EXPECT_EQ(p1, 18u);  // "%02d/%02d/%02d %02d:%02d:%02d " is 18 bytes
    EXPECT_LT(p1, p2);
    EXPECT_EQ(log[2], '/');
    EXPECT_EQ(log[11], ':');
}

TEST(RelayReport, ReportLogPausesEachLine) {
    qel_test::TempDir dir;
    { std::ofstream(dir.path() / "proxy_rplog.txt") << ""; }
    Report r(dir.path() / "status", dir.path(), false);
    r.set_rplog_pause_ms(200);
    auto t0 = std::chrono::steady_clock::now();
    r.set("D  a");
    r.set("D  b");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - t0).count();
    // Two logged lines at 200 ms each take at least 400 ms.
    EXPECT_GE(ms, 400);
}

TEST(RelayReport, EchoPrintsThePaddedTextInQuotes) {
    qel_test::TempDir dir;
    Report r(dir.path() / "status", dir.path(), true);
    testing::internal::CaptureStdout();
    r.set("D Run");
    const std::string out = testing::internal::GetCapturedStdout();
    // The echo shows the 30-byte padded head in quotes: "D Run" is 5 bytes plus 25 spaces. The
    // zero bytes are not printed.
    EXPECT_EQ(out, "'D Run" + std::string(25, ' ') + "'\n");
}

}  // namespace
