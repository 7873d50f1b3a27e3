// The report file: exact 80-byte records, file mode, links, the report log and the echo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "plat/base/text/text.h"
#include "relay/report.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using relay::Report;
using relay::report_format;
using relay::report_record;

namespace {

struct RecordCase {
    std::string text;
    std::string expected_head;  // bytes before the zero bytes
};

TEST(RelayReport, RecordIsTextPaddedToThirtyThenZerosToEighty) {
    const std::string sj = plat::text::sj("D 有効な証明書 12 日");  // double-byte text
    const std::string long78(78, 'x');
    std::string jp_cut;  // 77 ASCII + one double-byte character: cut before it
    jp_cut = std::string(77, 'a') + plat::text::sj("証");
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
        ASSERT_EQ(rec.size(), 80u) << c.text;
        EXPECT_EQ(rec.substr(0, c.expected_head.size()), c.expected_head) << c.text;
        EXPECT_EQ(rec.substr(c.expected_head.size()),
                  std::string(80 - c.expected_head.size(), '\0'))
            << c.text;
    }
}

TEST(RelayReport, FormatConvertsJapaneseFormatToShiftJis) {
    const std::string s = report_format("E %s は存在しません", "nohost.test");
    EXPECT_EQ(s, "E nohost.test " + plat::text::sj("は存在しません"));
    EXPECT_EQ(report_format("A:%d", 30000), "A:30000");
}

TEST(RelayReport, EachReportRewritesTheFileFromItsStart) {
    qel_test::TempDir dir;
    const fs::path file = dir.path() / "sl2A.tmp";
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
    r.set("E nothing");  // must not fail the caller, must not touch the target
    EXPECT_EQ(*qel_test::read_file(victim), "keep me");
}

TEST(RelayReport, MissingFolderIsNoFailure) {
    qel_test::TempDir dir;
    Report r(dir.path() / "no" / "such" / "status", dir.path(), false);
    r.set("D  going on");
    EXPECT_EQ(r.count(), 1);
}

TEST(RelayReport, ReportLogOnlyWhenItExists) {
    qel_test::TempDir dir;
    Report r(dir.path() / "status", dir.path(), false);
    r.set_rplog_pause_ms(0);
    r.set("D  first");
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
    EXPECT_GE(ms, 400);
}

TEST(RelayReport, EchoPrintsThePaddedTextInQuotes) {
    qel_test::TempDir dir;
    Report r(dir.path() / "status", dir.path(), true);
    testing::internal::CaptureStdout();
    r.set("D Run");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "'D Run" + std::string(25, ' ') + "'\n");
}

}  // namespace
