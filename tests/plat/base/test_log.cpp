// Log lines: stamps, CR LF text mode, appends through Windows paths.
#include "plat/base/log/log.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace plat::log;
using plat::clock::SystemTime;

namespace {

SystemTime at(int y, int mo, int d, int h, int mi, int s, int ms) {
    SystemTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.milliseconds = ms;
    return t;
}

// Hundredths are cut, not rounded: 420 ms gives .42, 59 ms .05 and 999 ms .99, with no carry into
// the next second. The day sits left-aligned in two columns while month and hour are
// right-aligned, and the seconds style pads minutes and seconds with spaces instead of zeros.
TEST(Log, StampFormats) {
    struct Case {
        Stamp style;
        SystemTime t;
        const char* text;
    } cases[] = {
        {Stamp::hundredths, at(2024, 3, 5, 9, 5, 7, 420), "<2024/ 3/5  9:05:07.42> "},
        {Stamp::hundredths, at(2025, 1, 1, 0, 0, 0, 59), "<2025/ 1/1  0:00:00.05> "},
        {Stamp::hundredths, at(2024, 12, 31, 23, 59, 59, 999), "<2024/12/31 23:59:59.99> "},
        {Stamp::seconds, at(2024, 3, 5, 9, 4, 7, 0), "<2024/ 3/5  9: 4: 7> "},
        {Stamp::none, at(2024, 3, 5, 9, 4, 7, 0), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(format_stamp(c.style, c.t), c.text);
}

// Comparing the cases: the second option adds a final line end and the third turns each \n into
// \r\n. So "x\n" with only the second gives "x\n\n", and the empty braces take both.
TEST(Log, LineBytes) {
    SystemTime t = at(2024, 3, 5, 9, 5, 7, 420);
    EXPECT_EQ(format_line("a\nb", {}, t), "<2024/ 3/5  9:05:07.42> a\r\nb\r\n");
    EXPECT_EQ(format_line("text", {Stamp::none, false, true, false}, t), "text");
    EXPECT_EQ(format_line("x\n", {Stamp::seconds, true, false, false}, t), "<2024/ 3/5  9: 5: 7> x\n\n");
}

TEST(Log, AppendsThroughTheDriveTree) {
    qel_test::DriveTree tree;
    // Written only so that C/qel/work exists, since appending never makes a folder.
    tree.write("C/qel/work/keep.txt", "");
    ASSERT_TRUE(append_log_file("C:\\qel\\work\\a.log", "first"));
    ASSERT_TRUE(append_log_file("C:\\QEL\\WORK\\a.log", "second", {Stamp::none, true, true, false}));
    auto bytes = qel_test::read_file(tree.root() / "C/qel/work/a.log");
    ASSERT_TRUE(bytes);
    // A hundredths stamp is always 25 bytes because day and padding fill fixed columns. Then
    // "first\r\n" is 7 and "second\r\n" 8, so the upper-case path of the second append reached the
    // same file.
    ASSERT_EQ(bytes->size(), 25u + 7u + 8u);
    EXPECT_EQ(bytes->front(), '<');
    EXPECT_EQ(bytes->substr(25), "first\r\nsecond\r\n");
    // "w+t" starts afresh.
    ASSERT_TRUE(append_log_file("C:\\qel\\work\\a.log", "new", {Stamp::none, false, true, true}));
    EXPECT_EQ(qel_test::read_file(tree.root() / "C/qel/work/a.log"), "new");
    // Folders are never made: a missing one means nothing is written.
    EXPECT_FALSE(append_log_file("C:\\qel\\nofolder\\b.log", "x"));
    EXPECT_FALSE(std::filesystem::exists(tree.root() / "C/qel/nofolder"));
}

TEST(Log, APrivateLogIsThisUsersAlone) {
    namespace fs = std::filesystem;
    qel_test::DriveTree tree;
    tree.write("C/qel/old.log", "earlier\r\n");
    // Mode 0644 first, so that narrowing an existing file to its owner can be seen.
    fs::permissions(tree.root() / "C/qel/old.log", fs::perms(0644));
    struct Case {
        const char* win;
        const char* host;
        bool private_file;
    } cases[] = {
        {"C:\\qel\\new.log", "C/qel/new.log", true},     // made 0600
        {"C:\\qel\\old.log", "C/qel/old.log", true},     // narrowed
        {"C:\\qel\\plain.log", "C/qel/plain.log", false},  // the ordinary log stays 0644
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.win);
        LineOptions o;
        o.private_file = c.private_file;
        ASSERT_TRUE(append_log_file(c.win, "line", o));
        auto perms = fs::status(tree.root() / c.host).permissions();
        EXPECT_EQ(perms & fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write);
        if (c.private_file)
            EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        else
            EXPECT_NE(perms & fs::perms::others_read, fs::perms::none);
    }
    // rfind from position 0 tests a prefix: narrowing kept the earlier bytes in place.
    EXPECT_EQ(qel_test::read_file(tree.root() / "C/qel/old.log").value_or("").rfind("earlier\r\n", 0), 0u);
}

}  // namespace
