// The frame's debug log writer (run folders, file counter, week purge), the Shift-JIS
// aware compares and the version number reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "frame/kvt.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"

using namespace kvt;

namespace fs = std::filesystem;
using plat::text::sj;

namespace {

struct LogFixture : ::testing::Test {
    qel_test::DriveTree tree;
    Kvt k;
    LogFixture() {
        k.opt.SysDrv = "C:";
        fs::create_directories(tree.drive('C') / "qel");  // the suite folder exists at run time
    }
    fs::path kvtlog() const { return tree.drive('C') / "qel" / "kvtlog"; }
    fs::path run_dir() const { return kvtlog() / k.flog.run_folder; }
};

TEST(Strcmp2, CasesOfTheCompare) {
    struct Case {
        std::string a, b;
        int n;
        int want;
    } cases[] = {
        {"HOST", "host", 4, 0},           // single-byte letters fold
        {"ssl:abc", "SSL:", 4, 0},         // only n bytes count
        {"ssl:abc", "SSL:", 5, 1},
        {sj("Ａ"), sj("ａ"), 2, 1},       // double-byte letters do not fold
        {sj("表示"), sj("表示"), 4, 0},
        {"ab", "ab", 10, 0},               // both end together: equal
        {"ab", "abc", 10, 1},              // one ends first: different
        {"", "", 3, 0},
        {"x", "y", 0, 0},                  // nothing to compare
        {std::string("\x81", 1), std::string("\x81", 1), 5, 0},  // lead byte then NUL in both
        {"\x81" "A", "\x81" "a", 2, 1},    // the byte after a lead byte is compared exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(strcmp2(c.a.c_str(), c.b.c_str(), c.n), c.want) << c.a << " / " << c.b << " n=" << c.n;
    EXPECT_EQ(strcmp1("Kvterm.TXT", "kvterm.txt"), 0);
    EXPECT_EQ(strcmp1("kvterm.txt", "kvterm.tx"), 1);
}

TEST(VersionNumber, TextTable) {
    struct Case {
        const char* text;
        int32_t want;
    } cases[] = {{"5.19", 519}, {"1.5.3.2", 150}, {"1.1.1.0", 110}, {"10", 1000},
                 {"1.999", 199}, {"0.05", 5},      {"", 0},          {"2.", 200}};
    for (const auto& c : cases) EXPECT_EQ(version_text_number(c.text), c.want) << c.text;
}

TEST(VersionNumber, ReadsProgramFiles) {
    qel_test::DriveTree tree;
    fs::create_directories(tree.drive('C') / "qel");
    fs::copy_file(fs::path(QEL_BIN_DIR) / "kvhost", tree.drive('C') / "qel" / "kvhost");
    tree.write("C/qel/plain.exe", "not a program");
    EXPECT_EQ(read_version_number("C:\\qel\\kvhost.exe"), 100);  // 1.0.0.0, found without .exe
    EXPECT_EQ(read_version_number("C:\\qel\\plain.exe"), -1);
    EXPECT_EQ(read_version_number("C:\\qel\\missing.exe"), -1);
}

// Whether text has the shape: '#' a digit, '~' a blank or a digit, '?' a digit or nothing,
// any other character itself.
bool shaped(std::string_view text, std::string_view shape) {
    if (shape.empty()) return text.empty();
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char s = shape[0];
    if (s == '?')
        return shaped(text, shape.substr(1)) || (!text.empty() && digit(text[0]) && shaped(text.substr(1), shape.substr(1)));
    if (text.empty()) return false;
    const char t = text[0];
    const bool ok = s == '#' ? digit(t) : s == '~' ? (t == ' ' || digit(t)) : t == s;
    return ok && shaped(text.substr(1), shape.substr(1));
}

TEST(LogShape, Shapes) {
    EXPECT_TRUE(shaped("12_3", "##_#"));
    EXPECT_TRUE(shaped(" 1/5", "~#/#?"));
    EXPECT_TRUE(shaped("11/25", "~#/#?"));
    EXPECT_FALSE(shaped("11/256", "~#/#?"));
    EXPECT_FALSE(shaped("x1/2", "~#/#?"));
    EXPECT_FALSE(shaped("1/2", "~#/#?"));
}

TEST_F(LogFixture, FirstLineMakesRunFolderAndLaterNamesShareTheFile) {
    frame_log(k, "netdown.txt", "first");
    frame_log(k, "msg_send.txt", "second");
    ASSERT_FALSE(k.flog.run_folder.empty());
    // "yyyymmdd_<number>"
    const std::string& folder = k.flog.run_folder;
    EXPECT_TRUE(folder.size() >= 10 && shaped(folder.substr(0, 10), "########_#") &&
                folder.find_first_not_of("0123456789", 9) == std::string::npos)
        << folder;
    const fs::path file = run_dir() / "netdown_1.txt";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(run_dir() / "msg_send_1.txt"));
    std::string body = *qel_test::read_file(file);
    // "■<yyyy/ m/d hh:mm:ss> text" with CR LF (text mode), hours etc. blank-padded.
    const std::string mark = sj("■");
    const auto line_shaped = [&](std::string_view l) {
        if (!l.starts_with(mark)) return false;
        l.remove_prefix(mark.size());
        return shaped(l, "<####/~#/#? ~#:~#:~#> first\r") || shaped(l, "<####/~#/#? ~#:~#:~#> second\r");
    };
    std::istringstream in(body);
    // The first line says that the log holds keystrokes.
    std::string top;
    ASSERT_TRUE(std::getline(in, top));
    EXPECT_EQ(top + "\n", frame_log_header().substr(0, frame_log_header().size() - 1) + "\r\n");
    EXPECT_NE(plat::text::cp932_to_utf8(top).find("keystrokes"), std::string::npos);
    int n = 0;
    for (std::string l; std::getline(in, l); ++n) EXPECT_TRUE(line_shaped(l)) << l;
    EXPECT_EQ(n, 2);
}

// The logs are the user's own: the folders 0700, the files 0600, whatever the umask.
TEST_F(LogFixture, LogsArePrivateToTheUser) {
    const mode_t old = ::umask(0);
    frame_log(k, "key_in_get.txt", "keys");
    ::umask(old);
    struct stat st{};
    ASSERT_EQ(::stat((run_dir() / "key_in_get_1.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(run_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(kvtlog().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LogFixture, FullFileMovesToTheNextCounterUnderTheCallersName) {
    frame_log(k, "netdown.txt", "one");
    const fs::path first = run_dir() / "netdown_1.txt";
    // Fill the current file past the limit.
    {
        std::ofstream out(first, std::ios::app | std::ios::binary);
        out << std::string(FRAME_LOG_MAX_BYTES, 'x');
    }
    frame_log(k, "msg_send.txt", "two");
    frame_log(k, "other.txt", "three");
    const fs::path second = run_dir() / "msg_send_2.txt";
    ASSERT_TRUE(fs::exists(second));
    std::string body = *qel_test::read_file(second);
    EXPECT_NE(body.find("two"), std::string::npos);
    EXPECT_NE(body.find("three"), std::string::npos);
    EXPECT_EQ(qel_test::read_file(first)->find("two"), std::string::npos);
}

TEST_F(LogFixture, FirstLinePurgesRunFoldersOlderThanAWeekOnly) {
    const long long now = static_cast<long long>(std::time(nullptr));
    auto folder = [&](const std::string& name) {
        fs::create_directories(kvtlog() / name / "sub");
        std::ofstream(kvtlog() / name / "sub" / "f.txt") << "x";
    };
    const std::string old_name = "20000101_" + std::to_string(now - 604801);
    const std::string young_name = "20000101_" + std::to_string(now - 604000);
    folder(old_name);
    folder(young_name);
    folder("notes");                                      // not a run folder
    std::ofstream(kvtlog() / ("19990101_" + std::to_string(now - 9999999))) << "plain file";
    frame_log(k, "netdown.txt", "line");
    EXPECT_FALSE(fs::exists(kvtlog() / old_name));
    EXPECT_TRUE(fs::exists(kvtlog() / young_name / "sub" / "f.txt"));
    EXPECT_TRUE(fs::exists(kvtlog() / "notes"));
    EXPECT_TRUE(fs::exists(kvtlog() / ("19990101_" + std::to_string(now - 9999999))));
    // The purge runs at the first line only.
    folder(old_name);
    frame_log(k, "netdown.txt", "again");
    EXPECT_TRUE(fs::exists(kvtlog() / old_name));
}

TEST_F(LogFixture, MissingDriveIsSilent) {
    k.opt.SysDrv = "Q:";  // no such drive folder is made by the writer's parents
    fs::remove_all(tree.root() / "Q");
    frame_log(k, "netdown.txt", "lost");
    EXPECT_TRUE(k.flog.current_file.empty());
}

TEST(DeleteLogFolder, RemovesTreeWithTrailingSeparatorAndRefusesRoots) {
    qel_test::DriveTree tree;
    Kvt k;
    tree.write("C/qel/kvtlog/20000101_1/a/b.txt", "x");
    EXPECT_EQ(delete_log_folder(k, "C:\\qel\\kvtlog\\20000101_1\\"), 1);
    EXPECT_FALSE(fs::exists(tree.drive('C') / "qel" / "kvtlog" / "20000101_1"));
    tree.write("C/keep.txt", "x");
    EXPECT_EQ(delete_log_folder(k, "C:\\"), 0);
    EXPECT_TRUE(fs::exists(tree.drive('C') / "keep.txt"));
}

}  // namespace
