/*
 * Tests CP932 path and log helpers against DriveTree, which maps drive letters onto fresh host
 * folders for each test. GetPathParts splits a path into parts chosen by flag bits and returns
 * them in one static buffer. AppendLogFile writes optionally stamped lines in fopen-style modes.
 * MakeUserFolder returns result codes and shows some failures as boxes, which UiCapture reads back
 * as UI log lines. DeleteFolderTree refuses roots, the suite folder and links out of the tree.
 * GetAdjustmentWindowTitle strips a text from a title and can log its steps, and the error-text
 * functions wrap the platform message texts.
 */
#include "common/paths_logs.h"

#include "plat/base/clock/clock.h"
#include "plat/base/error/error.h"
#include "plat/base/log/log.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"
#include "support/ui_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;
using plat::text::sj;

namespace {

// ---- GetPathParts -------------------------------------------------------------------------

struct PartsCase {
    std::string path;  // UTF-8 source, converted to CP932
    // Bits as the table uses them: 1 drive, 2 folder, 4 name, 8 extension.
    unsigned flags;
    std::string expected;
};

// Selected parts always come out in the order drive, folder, name, extension, whatever the bits; 5
// gives "C:a". The extension starts at the last dot, so "a.b.txt" with 8 gives ".txt". "/"
// separates like "\", but a CP932 trail byte 0x5C does not.
TEST(GetPathParts, Table) {
    const PartsCase cases[] = {
        {"C:\\qel\\work\\a.txt", 3, "C:\\qel\\work\\"},
        {"C:\\qel\\work\\a.txt", 12, "a.txt"},
        {"C:\\qel\\work\\a.txt", 1, "C:"},
        {"C:\\qel\\work\\a.txt", 0, ""},
        {"C:\\qel\\work\\a.txt", 15, "C:\\qel\\work\\a.txt"},
        {"C:\\qel\\work\\a.txt", 2, "\\qel\\work\\"},
        {"C:\\qel\\work\\a.txt", 4, "a"},
        {"C:\\qel\\work\\a.txt", 8, ".txt"},
        {"C:\\qel\\work\\a.txt", 5, "C:a"},  // always in the order drive, dir, name, ext
        {"C:\\qel\\work\\a.b.txt", 12, "a.b.txt"},
        {"C:\\qel\\work\\a.b.txt", 8, ".txt"},
        {"qel\\work\\a.txt", 1, ""},  // no drive
        {"qel\\work\\a.txt", 3, "qel\\work\\"},
        {"a.txt", 3, ""},
        {"C:/qel/work/a.txt", 3, "C:/qel/work/"},
        {"C:\\qel\\work\\", 12, ""},
        {"C:\\qel\\work\\", 3, "C:\\qel\\work\\"},
        // The second byte of ソ and of 表 is 0x5C: no separator.
        {"C:\\ソフト\\表.txt", 3, "C:\\ソフト\\"},
        {"C:\\ソフト\\表.txt", 4, "表"},
        {"C:\\qel\\ソ", 2, "\\qel\\"},
        {"C:\\qel\\ソ", 4, "ソ"},
        {"D:\\データ表\\売上表.csv", 3, "D:\\データ表\\"},
        {"D:\\データ表\\売上表.csv", 12, "売上表.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " flags " + std::to_string(c.flags));
        // The result is copied into a std::string before the next call reuses the static buffer,
        // and both sides are compared as CP932 bytes.
        EXPECT_EQ(std::string(common::GetPathParts(sj(c.path), c.flags)), sj(c.expected));
    }
}

// Both calls return the same pointer, so the first result now reads "x.y"; a caller must copy a
// result before calling again.
TEST(GetPathParts, OneStaticBufferOverwrittenByTheNextCall) {
    const char* first = common::GetPathParts("C:\\a\\b.txt", 3);
    EXPECT_STREQ(first, "C:\\a\\");
    const char* second = common::GetPathParts("D:\\x.y", 12);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "x.y");
}

// Each part has a 256-byte buffer: 255 bytes fit, 256 do not. An oversized part empties the whole
// result, even when only other parts were asked for, such as flags 1 or 12 here.
TEST(GetPathParts, PartsBeyondTheirBuffersGiveAnEmptyText) {
    const std::string name255(255, 'n');
    const std::string name256(256, 'n');
    const std::string dir300 = "\\" + std::string(298, 'd') + "\\";
    // A part of 255 bytes still fits its 256-byte buffer.
    EXPECT_EQ(std::string(common::GetPathParts("C:\\" + name255 + ".txt", 4)), name255);
    // One byte more and nothing is returned rather than a cut name.
    EXPECT_STREQ(common::GetPathParts("C:\\" + name256 + ".txt", 4), "");
    EXPECT_STREQ(common::GetPathParts("C:\\" + name256 + ".txt", 1), "");
    EXPECT_STREQ(common::GetPathParts("C:" + dir300 + "a.txt", 3), "");
    EXPECT_STREQ(common::GetPathParts("C:" + dir300 + "a.txt", 12), "");
    EXPECT_STREQ(common::GetPathParts("C:\\a." + name256, 8), "");
    // The longest result that fits: three full parts and the drive.
    const std::string dir255 = "\\" + std::string(253, 'd') + "\\";
    const std::string ext255 = "." + std::string(254, 'e');
    std::string full = "C:" + dir255 + name255 + ext255;
    EXPECT_EQ(std::string(common::GetPathParts(full, 15)), full);
}

// ---- AppendLogFile --------------------------------------------------------------------------

using Stamp = std::tuple<int, int, int, int, int, int, int>;

// Milliseconds become hundredths to match the stamp's two fraction digits. Tuples compare field by
// field, so before <= got <= after places the stamp between the two clock reads.
Stamp stamp_of(const plat::clock::SystemTime& t) {
    return {t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds / 10};
}

TEST(AppendLogFile, StampedLineCarriesTheLocalTimeInTheFixedFormat) {
    qel_test::DriveTree tree;
    fs::create_directories(tree.drive('C') / "qel" / "work");
    const auto before = stamp_of(plat::clock::local_time());
    // Arguments after the text are stamp on, newline on, no box, mode "a+t".
    common::AppendLogFile("C:\\qel\\work\\t.log", "hello", 1, 1, 0, "a+t");
    const auto after = stamp_of(plat::clock::local_time());
    auto bytes = qel_test::read_file(tree.drive('C') / "qel" / "work" / "t.log");
    ASSERT_TRUE(bytes);
    // The numbers are read here; the exact spelling (padding) is compared below.
    int v[7] = {};
    ASSERT_EQ(std::sscanf(bytes->c_str(), "<%4d/%2d/%2d %2d:%2d:%2d.%2d> ", &v[0], &v[1], &v[2], &v[3],
                          &v[4], &v[5], &v[6]),
              7)
        << *bytes;
    ASSERT_TRUE(bytes->ends_with("> hello\r\n")) << *bytes;
    Stamp got{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    EXPECT_LE(before, got);
    EXPECT_LE(got, after);
    // The padding rules: month and hour blank-padded to two, the day not padded.
    char expect[64];
    std::snprintf(expect, sizeof expect, "<%4d/%2d/%d %2d:%02d:%02d.%02d> ", std::get<0>(got),
                  std::get<1>(got), std::get<2>(got), std::get<3>(got), std::get<4>(got),
                  std::get<5>(got), std::get<6>(got));
    // Dropping the last 7 bytes ("hello" plus CR LF) leaves only the stamp and its trailing blank.
    EXPECT_EQ(bytes->substr(0, bytes->size() - 7), expect);
}

// The third SystemTime field never shows in the stamp. Hundredths are cut, not rounded: 999 ms
// gives ".99", and 50 ms gives ".05".
TEST(AppendLogFile, StampTextForFixedTimes) {
    // The stamp AppendLogFile writes comes from the log layer's hundredths stamp.
    struct Case {
        plat::clock::SystemTime t;
        const char* text;
    } cases[] = {
        {{2025, 1, 3, 1, 0, 0, 0, 50}, "<2025/ 1/1  0:00:00.05> "},
        {{2024, 3, 2, 5, 9, 5, 7, 420}, "<2024/ 3/5  9:05:07.42> "},
        {{2024, 12, 2, 31, 23, 59, 59, 999}, "<2024/12/31 23:59:59.99> "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::log::format_stamp(plat::log::Stamp::hundredths, c.t), c.text);
}

struct AppendCase {
    const char* name;
    // An empty `after` below means no file may exist afterwards.
    std::string before;  // file content before ("" with exists false: no file)
    bool exists;
    std::string text;
    int stamp, newline;
    const char* mode;
    std::string after;  // expected content, without a stamp
};

TEST(AppendLogFile, ModesAndLineEnds) {
    const AppendCase cases[] = {
        {"bare text", "", false, "abc", 0, 0, "a+t", "abc"},
        {"newline in text mode", "", false, "abc", 0, 1, "a+t", "abc\r\n"},
        {"appends", "old\r\n", true, "new", 0, 1, "a+t", "old\r\nnew\r\n"},
        {"text's own line ends", "", false, "a\nb", 0, 1, "a+t", "a\r\nb\r\n"},
        {"binary keeps LF", "", false, "a\nb", 0, 1, "ab", "a\nb\n"},
        {"w+t starts afresh", "old stuff\r\n", true, "x", 0, 1, "w+t", "x\r\n"},
        {"read mode writes nothing", "keep", true, "x", 0, 1, "r+t", "keep"},
        {"CP932 text as is", "", false, sj("■表示[ソ]"), 0, 0, "a+t", sj("■表示[ソ]")},
    };
    // Each case gets its own tree, so the file exists beforehand only when `exists` is set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qel_test::DriveTree tree;
        fs::path host = tree.drive('D') / "log.txt";
        if (c.exists) tree.write("D/log.txt", c.before);
        common::AppendLogFile("D:\\log.txt", c.text, c.stamp, c.newline, 0, c.mode);
        auto bytes = qel_test::read_file(host);
        if (c.after.empty()) {
            EXPECT_FALSE(bytes);
        } else {
            ASSERT_TRUE(bytes);
            EXPECT_EQ(*bytes, c.after);
        }
    }
}

// With the box flag, the box appears even though the folder is missing and nothing is written. The
// box text shows in the log as UTF-8.
TEST(AppendLogFile, MissingFolderIsSkippedAndTheBoxStillShows) {
    qel_test::DriveTree tree;
    qel_test::UiCapture ui;
    common::AppendLogFile("C:\\nowhere\\x.log", sj("ログ[表]"), 1, 1, 1, "a+t");
    EXPECT_FALSE(fs::exists(tree.drive('C') / "nowhere"));
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "box||ログ[表]|0x0|IDOK");
    // Without the box flag nothing is shown.
    common::AppendLogFile("C:\\x.log", "quiet", 1, 1, 0, "a+t");
    EXPECT_EQ(ui.lines().size(), 1u);
    EXPECT_TRUE(fs::exists(tree.drive('C') / "x.log"));
}

// ---- MakeUserFolder -------------------------------------------------------------------------

struct MufCase {
    const char* name;
    std::string path;  // UTF-8 source
    int mode, make;
    int result;
    std::vector<std::string> made;      // host paths below the tree that exist afterwards
    std::vector<std::string> not_made;  // ... and that do not
    std::string box;                    // UI log line, "" for none
};

// Mode 1 is a folder path; mode 2 is a file path whose parent may be made, and the file itself is
// never created. With make 0, an existing path gives 0 and a missing folder or file gives -2 or
// -3. Making a folder gives 1, a file whose parent exists gives 3, and one whose parent was made
// gives 2. Only the missing-parent results -5 and -7 show a box; -8 and -9 fail silently.
TEST(MakeUserFolder, ResultCodesAndBoxes) {
    const std::string missing_box_tail =
        " の対象となるファイルやディレクトリが存在していません\\n作成先パス、プロテクト、属性をチェックして下さい。|0x1010|IDOK";
    const MufCase cases[] = {
        {"empty path", "", 1, 1, -1, {}, {}, ""},
        {"existing folder, test only", "C:\\have", 1, 0, 0, {}, {}, ""},
        {"existing folder, other mode", "C:\\have", 2, 0, 0, {}, {}, ""},
        {"existing file in folder mode", "C:\\have\\f.txt", 1, 1, 0, {}, {}, ""},
        {"existing file, make", "C:\\have\\f.txt", 2, 1, 0, {}, {}, ""},
        {"missing folder, test only", "C:\\new", 1, 0, -2, {}, {"C/new"}, ""},
        {"missing file, test only", "C:\\new\\f.txt", 2, 0, -3, {}, {"C/new"}, ""},
        {"folder made", "C:\\have\\sub", 1, 1, 1, {"C/have/sub"}, {}, ""},
        {"folder with Shift-JIS name", "C:\\have\\ソフト表", 1, 1, 1, {"C/have/ソフト表"}, {}, ""},
        {"folder's parent missing", "C:\\a\\b", 1, 1, -5, {}, {"C/a"},
         "box|User Folder Make Error!|C:\\a\\b" + missing_box_tail},
        {"parent exists", "C:\\have\\g.txt", 2, 1, 3, {}, {"C/have/g.txt"}, ""},
        {"bare file name: the current folder", "g.txt", 2, 1, 3, {}, {"C/g.txt"}, ""},
        {"parent made, one level", "C:\\p\\f.txt", 2, 1, 2, {"C/p"}, {"C/p/f.txt"}, ""},
        {"parent chain missing", "C:\\a\\b\\f.txt", 2, 1, -7, {}, {"C/a"},
         "box|User Folder Make Error!|C:\\a\\b\\f.txt" + missing_box_tail},
        {"outside the tree", "\\\\server\\share\\x", 1, 1, -5, {}, {},
         "box|User Folder Make Error!|\\\\server\\share\\x" + missing_box_tail},
        // Failures of other kinds are failures, without a box.
        {"parent is a file", "C:\\have\\f.txt\\x.dat", 2, 1, -9, {}, {}, ""},
        {"name too long", "C:\\have\\" + std::string(300, 'x'), 1, 1, -8, {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qel_test::DriveTree tree;
        tree.write("C/have/f.txt", "x");
        ASSERT_TRUE(plat::path::set_current_directory("C:\\"));
        qel_test::UiCapture ui;
        EXPECT_EQ(common::MakeUserFolder(sj(c.path), c.mode, c.make), c.result);
        for (const auto& p : c.made) EXPECT_TRUE(fs::is_directory(tree.root() / p)) << p;
        for (const auto& p : c.not_made) EXPECT_FALSE(fs::exists(tree.root() / p)) << p;
        auto lines = ui.lines();
        if (c.box.empty()) {
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.box);
        }
    }
}

// Runs fn as an unprivileged user when this test runs as root (root may write anywhere);
// returns fn's result.
int as_unprivileged(const std::function<int()>& fn) {
    // Without root the permission bits already apply, so fn runs in this process.
    if (geteuid() != 0) return fn();
    pid_t pid = fork();
    if (pid == 0) {
        // The group is dropped before the user, since the group can no longer be changed once the
        // user is unprivileged; 200 marks a failed switch.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(200);
        // Adding 100 moves negative results into the exit-status range: -4 exits as 96.
        _exit(fn() + 100);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 96 - 100 gives back -4; a child that did not exit normally reports 999.
    return WIFEXITED(status) ? WEXITSTATUS(status) - 100 : 999;
}

// A folder under a locked parent gives -4; a file whose parent cannot be made there gives -6. Both
// show the access box.
TEST(MakeUserFolder, AccessDeniedShowsItsBox) {
    const std::string denied_tail =
        " にアクセスが許可されていません\\n作成先パス、プロテクト、属性をチェックして下さい。|0x1010|IDOK";
    struct Case {
        std::string path;
        int mode;
        int result;
    } cases[] = {
        {"C:\\locked\\sub", 1, -4},
        {"C:\\locked\\sub\\f.txt", 2, -6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        qel_test::DriveTree tree;
        qel_test::UiCapture ui;
        fs::create_directories(tree.drive('C') / "locked");
        // The tree and the log are reachable for the unprivileged user; the folder is not
        // writable.
        for (fs::path p = tree.drive('C') / "locked"; p != tree.root().parent_path(); p = p.parent_path())
            chmod(p.c_str(), 0755);
        // The child must be able to append its box line to the UI log, so the log folder is opened
        // to all.
        chmod(ui.log_path().parent_path().c_str(), 0777);
        // The folder stays readable and enterable but cannot be written, so no subfolder can be
        // made in it.
        chmod((tree.drive('C') / "locked").c_str(), 0555);
        int got = as_unprivileged([&] { return common::MakeUserFolder(c.path, c.mode, 1); });
        EXPECT_EQ(got, c.result);
        EXPECT_FALSE(fs::exists(tree.drive('C') / "locked" / "sub"));
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "box|User Folder Make Error!|" + c.path + denied_tail);
    }
}

TEST(MakeUserFolder, BoxTextIsBoundedWithoutSplittingACharacter) {
    qel_test::DriveTree tree;
    qel_test::UiCapture ui;
    // A path of 990 bytes of double-byte characters under a missing folder: the box text
    // is cut to 999 bytes on a character boundary.
    std::string path = "C:\\m\\";
    while (path.size() < 990) path += sj("表");
    // -5 is the missing-parent result, which shows a box holding the path.
    EXPECT_EQ(common::MakeUserFolder(path, 1, 1), -5);
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Skips "box|" and the title to reach the box text, then cuts off the last two fields (flags
    // and answer).
    std::string text = lines[0].substr(lines[0].find('|', 4) + 1);
    text = text.substr(0, text.rfind('|', text.rfind('|') - 1));
    // The log holds UTF-8, so the text is turned back into CP932 to count bytes. At least 998
    // bytes remain because a double-byte character may be dropped at the 999-byte limit.
    std::string cp = plat::text::utf8_to_cp932(text);
    EXPECT_LE(cp.size(), 999u);
    EXPECT_GE(cp.size(), 998u);
    EXPECT_EQ(cp.substr(0, path.size()), path);
    // The round trip only matches if no half character remains at the end.
    EXPECT_EQ(plat::text::cp932_to_utf8(cp), text);  // no broken character at the end
}

// ---- DeleteFolderTree ---------------------------------------------------------------------

TEST(DeleteFolderTree, RemovesTheFolderWithEverythingInIt) {
    // The folder holds nested folders, a read-only file and a CP932-named folder, and all must go.
    // The call returns 1 and leaves the drive root in place.
    qel_test::DriveTree tree;
    tree.write("C/w/a.txt", "1");
    tree.write("C/w/sub/b.txt", "2");
    tree.write("C/w/sub/deeper/c.txt", "3");
    fs::path ro = tree.write("C/w/ro.txt", "r");
    chmod(ro.c_str(), 0444);
    tree.write(sj("C/w/表/ソ.txt"), "4");
    EXPECT_EQ(common::DeleteFolderTree("C:\\w"), 1);
    EXPECT_FALSE(fs::exists(tree.drive('C') / "w"));
    EXPECT_TRUE(fs::exists(tree.drive('C')));
}

TEST(DeleteFolderTree, RefusedAndMissingTargets) {
    struct Case {
        const char* path;
        const char* kept;  // host path below the tree that must survive
    } cases[] = {
        {"C:\\nothere", "C/keep.txt"},
        {"C:\\", "C/keep.txt"},
        {"C:", "C/keep.txt"},
        {"c:\\.", "C/keep.txt"},
        {"D:\\", "D/d.txt"},
        {"C:\\qel", "C/qel/kvterm.txt"},
        {"c:\\QEL", "C/qel/kvterm.txt"},
        {"C:\\qel\\sub\\..", "C/qel/kvterm.txt"},
        {"C:\\qel\\..", "C/keep.txt"},
        {"C:\\keep.txt", "C/keep.txt"},  // a file is no folder
        {"\\\\server\\share\\w", "C/keep.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        qel_test::DriveTree tree;
        tree.write("C/keep.txt", "k");
        tree.write("C/qel/kvterm.txt", "settings");
        tree.write("C/qel/sub/x.txt", "x");
        tree.write("D/d.txt", "d");
        EXPECT_EQ(common::DeleteFolderTree(c.path), 0);
        EXPECT_TRUE(fs::exists(tree.root() / c.kept));
        EXPECT_TRUE(fs::exists(tree.root() / "C/qel/sub/x.txt"));
    }
}

// A folder below the suite folder may go, while the suite folder's own file stays.
TEST(DeleteFolderTree, FolderBelowTheSuiteFolderIsAllowed) {
    qel_test::DriveTree tree;
    tree.write("C/qel/work/tmp/x.txt", "x");
    tree.write("C/qel/kvterm.txt", "k");
    EXPECT_EQ(common::DeleteFolderTree("C:\\qel\\work\\tmp"), 1);
    EXPECT_FALSE(fs::exists(tree.drive('C') / "qel/work/tmp"));
    EXPECT_TRUE(fs::exists(tree.drive('C') / "qel/kvterm.txt"));
}

// The link inside the folder is removed as a link, so the file outside it survives.
TEST(DeleteFolderTree, LinksAreRemovedNeverFollowed) {
    qel_test::DriveTree tree;
    qel_test::TempDir outside;
    std::ofstream(outside.path() / "precious.txt") << "p";
    tree.write("C/w/a.txt", "a");
    fs::create_directory_symlink(outside.path(), tree.drive('C') / "w" / "link");
    fs::create_directory_symlink(outside.path(), tree.drive('C') / "toplink");
    EXPECT_EQ(common::DeleteFolderTree("C:\\w"), 1);
    EXPECT_FALSE(fs::exists(tree.drive('C') / "w"));
    EXPECT_TRUE(fs::exists(outside.path() / "precious.txt"));
    // A folder path that is itself a link leading out of the tree is not touched.
    EXPECT_EQ(common::DeleteFolderTree("C:\\toplink"), 0);
    EXPECT_TRUE(fs::exists(outside.path() / "precious.txt"));
}

// ---- GetAdjustmentWindowTitle -----------------------------------------------------------

struct TitleCase {
    const char* name;
    std::string title, db_title, fixed;
    int kind;
    std::string expected;
};

TEST(GetAdjustmentWindowTitle, Table) {
    const TitleCase cases[] = {
        {"kind 1, fixed text after a full-width blank", "販売管理　[QEL]", "", "[QEL]", 1, "販売管理"},
        {"kind 1 without the blank before the text", "販売管理[QEL]", "", "[QEL]", 1, "販売管理[QEL]"},
        {"kind 1, db_title wins over the fixed text", "会計　DB1 [QEL]", "DB1", "[QEL]", 1, "会計 [QEL]"},
        {"kind 0, removal text absent", "Main window", "", "[QEL]", 0, "Main window"},
        {"kind 0, first occurrence only", "xDBy DB", "DB", "", 0, "xy DB"},
        {"kind 0, in the middle", "AB[QEL]CD", "", "[QEL]", 0, "ABCD"},
        {"kind 2 leaves the title", "販売管理　[QEL]", "", "[QEL]", 2, "販売管理　[QEL]"},
        {"kind 0, nothing to remove", "title", "", "", 0, "title"},
        // "＝" is 0x81 0x81; its second byte followed by "@" spells a full-width blank
        // 0x81 0x40 across two characters, which is no match.
        {"no match across characters", "＝@[QEL]", "", "[QEL]", 1, "＝@[QEL]"},
        {"match after a double-byte character", "＝　[QEL]", "", "[QEL]", 1, "＝"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 3 is the window number shown in log lines; the last 0 turns logging off.
        EXPECT_EQ(common::GetAdjustmentWindowTitle(3, sj(c.title), sj(c.db_title), sj(c.fixed), c.kind, 0),
                  sj(c.expected));
    }
}

// Splits the file at CR LF and drops each line's stamp up to and including the first "> ". Lines
// without one are kept whole.
std::vector<std::string> unstamped_lines(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find("\r\n", pos);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        std::size_t close = line.find("> ");
        out.push_back(close == std::string::npos ? line : line.substr(close + 2));
        pos = end + 2;
    }
    return out;
}

// With log mode 7, the steps go to qel\work\GetAdjustmentWindowTitle.txt on the current drive,
// here D:. The kind 2 call and the log mode 1 call add nothing. The kind 0 call removes nothing,
// so it writes no "調整有" line.
TEST(GetAdjustmentWindowTitle, LogModeSevenLogsEveryStep) {
    qel_test::DriveTree tree;
    fs::create_directories(tree.drive('D') / "qel" / "work");
    fs::create_directories(tree.drive('D') / "here");
    ASSERT_TRUE(plat::path::set_current_directory("D:\\here"));
    EXPECT_EQ(common::GetAdjustmentWindowTitle(7, sj("販売　[QEL]"), "", "[QEL]", 1, 7), sj("販売"));
    EXPECT_EQ(common::GetAdjustmentWindowTitle(12, "Plain", "DB", "", 0, 7), "Plain");
    EXPECT_EQ(common::GetAdjustmentWindowTitle(12, "Plain", "DB", "", 2, 7), "Plain");  // no log
    EXPECT_EQ(common::GetAdjustmentWindowTitle(12, "Plain", "DB", "", 0, 1), "Plain");  // no log
    auto bytes = qel_test::read_file(tree.drive('D') / "qel/work/GetAdjustmentWindowTitle.txt");
    ASSERT_TRUE(bytes);
    std::vector<std::string> expected = {
        "--------------- GetAdjustmentWindowTitle --------------------",
        sj("■win_no[07]: 調整前[販売　[QEL]]"),
        sj("■win_no[07]: 削除対象 固定追加設定[[QEL]]"),
        sj("■win_no[07]: GetAdjustmentWindowTitle : 調整有 : 削除後[販売]"),
        sj("■win_no[07]: GetAdjustmentWindowTitle : 最終文字列[販売], 削除文字列[　[QEL]]"),
        "--------------- GetAdjustmentWindowTitle --------------------",
        sj("■win_no[12]: 調整前[Plain]"),
        sj("■win_no[12]: 削除対象 db_title option[DB]"),
        sj("■win_no[12]: GetAdjustmentWindowTitle : 最終文字列[Plain], 削除文字列[DB]"),
    };
    EXPECT_EQ(unstamped_lines(*bytes), expected);
    // The first byte shows that the lines are stamped.
    EXPECT_EQ(bytes->substr(0, 1), "<");
}

// ---- error texts ----------------------------------------------------------------------------

TEST(GetErrorMessageText, SystemTextsAndTheLastError) {
    // Known numbers give the platform text, which ends in CR LF. 0 means the last error, and an
    // unknown number gives an empty text.
    auto text2 = plat::error::format_message(2);
    ASSERT_TRUE(text2);
    EXPECT_EQ(common::GetErrorMessageText(2), *text2);
    EXPECT_EQ(text2->substr(text2->size() - 2), "\r\n");
    plat::error::set_last_error(5);
    EXPECT_EQ(common::GetErrorMessageText(0), *plat::error::format_message(5));
    EXPECT_EQ(common::GetErrorMessageText(0x7654321), "");
}

// An unknown number comes back as its decimal spelling: 0x7654321 is 124076833.
TEST(GetErrorMessageTextW, SystemTextOrTheNumber) {
    EXPECT_EQ(common::GetErrorMessageTextW(2), *plat::error::format_message_w(2));
    EXPECT_EQ(common::GetErrorMessageTextW(0x7654321), u"124076833");
    // 0 is a number like any other, not the last error.
    plat::error::set_last_error(5);
    auto zero = plat::error::format_message_w(0);
    EXPECT_EQ(common::GetErrorMessageTextW(0), zero ? *zero : u"0");
    EXPECT_NE(common::GetErrorMessageTextW(0), *plat::error::format_message_w(5));
}

}  // namespace
