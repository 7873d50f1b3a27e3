// File and text helpers: deletions and folder creation on a temporary drive tree, and the
// width, kana and replacement conversions as tables of cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plat/base/text/text.h"
#include "print/job/filectl.h"
#include "support/test_support.h"

using namespace quill::job;
using plat::text::sj;
namespace fs = std::filesystem;

namespace {

// Converts a UTF-8 literal to UTF-16, so that each table below can be written as readable text and
// still be fed to the UTF-16 overloads.
std::u16string w(const char* utf8) { return plat::text::utf8_to_utf16(utf8); }

// Each test gets a fresh drive tree. c_ is the host folder of drive C, where results are checked
// with std::filesystem; it is declared after tree_, so it is initialised from a tree that has
// already been built.
class FileControl : public ::testing::Test {
protected:
    qel_test::DriveTree tree_;
    TFileControl fc_;
    fs::path c_ = tree_.drive('C');
};

// An empty path, or a lone separator, returns -10097 in every mode tried, including mode 7.
// MakeFolder returns -1 for both, whichever second argument it is given.
TEST_F(FileControl, EmptyPathsGiveTheirOwnResults) {
    for (int mode : {0, 1, 2, 7}) {
        EXPECT_EQ(fc_.Delete("\\", 0, mode), -10097) << mode;
        EXPECT_EQ(fc_.Delete("", 0, mode), -10097) << mode;
    }
    EXPECT_EQ(fc_.MakeFolder("\\", 0), -1);
    EXPECT_EQ(fc_.MakeFolder("", 1), -1);
}

TEST_F(FileControl, ModeZeroRemovesAWholeTree) {
    tree_.write("C/data/a/b/c.pdat", "x");
    tree_.write("C/data/a/d.txt", "y");
    tree_.write("C/keep.txt", "z");
    // The trailing separator is accepted. Only the named folder and everything under it goes; its
    // parent and its siblings stay.
    EXPECT_EQ(fc_.Delete("C:\\data\\a\\", 0, 0), 0);
    EXPECT_FALSE(fs::exists(c_ / "data" / "a"));
    EXPECT_TRUE(fs::exists(c_ / "data"));
    EXPECT_TRUE(fs::exists(c_ / "keep.txt"));
    EXPECT_EQ(fc_.Delete("C:\\data\\a", 0, 0), 1);  // nothing left to delete
}

// Mode 0 returns 1 for the drive root and for C:\qel, and everything under them is left in place.
TEST_F(FileControl, ModeZeroRefusesDriveRootAndSuiteFolder) {
    tree_.write("C/qel/quill_mark.inf", "x");
    tree_.write("C/other.txt", "x");
    EXPECT_EQ(fc_.Delete("C:\\", 0, 0), 1);
    EXPECT_EQ(fc_.Delete("C:\\qel", 0, 0), 1);
    EXPECT_TRUE(fs::exists(c_ / "qel" / "quill_mark.inf"));
    EXPECT_TRUE(fs::exists(c_ / "other.txt"));
}

// Mode 1 deletes only files, and mode 2 deletes only empty folders. A mode outside 0 to 2 returns
// 0 but deletes nothing, which is why one.txt still exists after the mode 5 call.
TEST_F(FileControl, FileAndEmptyFolderModes) {
    tree_.write("C/f/one.txt", "1");
    fs::create_directories(c_ / "f" / "empty");
    EXPECT_EQ(fc_.Delete("C:\\f", 0, 1), 1);            // a folder is no file
    EXPECT_EQ(fc_.Delete("C:\\f", 0, 2), 1);            // not empty
    EXPECT_EQ(fc_.Delete("C:\\f\\one.txt", 0, 2), 1);   // a file is no folder
    EXPECT_EQ(fc_.Delete("C:\\f\\empty", 0, 1), 1);
    EXPECT_EQ(fc_.Delete("C:\\f\\one.txt", 0, 5), 0);   // other modes do nothing
    EXPECT_TRUE(fs::exists(c_ / "f" / "one.txt"));
    EXPECT_EQ(fc_.Delete("C:\\f\\one.txt", 0, 1), 0);
    EXPECT_EQ(fc_.Delete("C:\\f\\empty\\", 0, 2), 0);
    EXPECT_FALSE(fs::exists(c_ / "f" / "one.txt"));
    EXPECT_FALSE(fs::exists(c_ / "f" / "empty"));
    EXPECT_TRUE(fs::exists(c_ / "f"));
}

// A second argument of 1 returns 0 without creating anything. With 0, every missing level is made,
// an existing folder counts as success, and a path under a regular file gives -2.
TEST_F(FileControl, MakeFolderCreatesEveryMissingParent) {
    EXPECT_EQ(fc_.MakeFolder("C:\\a\\b\\c\\", 1), 0);
    EXPECT_FALSE(fs::exists(c_ / "a"));
    EXPECT_EQ(fc_.MakeFolder("C:\\a\\b\\c\\", 0), 0);
    EXPECT_TRUE(fs::is_directory(c_ / "a" / "b" / "c"));
    EXPECT_EQ(fc_.MakeFolder("C:\\a\\b\\c", 0), 0);  // already there
    tree_.write("C/file", "x");
    EXPECT_EQ(fc_.MakeFolder("C:\\file\\sub", 0), -2);
}

struct MapCase {
    const char* in;
    int kind;
    const char* out;
};

// Kind 0 widens text and joins a voiced mark to its kana (ｶﾞ becomes ガ), and kind 1 narrows it.
// Kind 2 turns katakana into hiragana and kind 3 does the reverse. Kinds 9 and -1 act as kind 0,
// and kanji pass through unchanged.
TEST(StringChange, MapStringTable) {
    const MapCase cases[] = {
        {"ｶﾞ", 0, "ガ"},     {"ガ", 1, "ｶﾞ"},       {"ﾊﾟｲﾌﾟ", 0, "パイプ"}, {"abc 1", 0, "ａｂｃ　１"},
        {"ＡＢＣ１", 1, "ABC1"}, {"カタカナ", 2, "かたかな"}, {"ひらがな", 3, "ヒラガナ"},
        {"a/b", 9, "ａ／ｂ"},  {"a", -1, "ａ"},       {"漢字", 1, "漢字"},
    };
    TStringChange sc;
    for (const auto& c : cases)
        EXPECT_EQ(sc.MapString(w(c.in), c.kind), w(c.out)) << c.in << " kind " << c.kind;
}

struct ReplaceCase {
    const char* text;
    const char* list;
    int mode;
    const char* out;
};

// Mode 0 widens each listed character, so that a backslash becomes ￥. Mode 1 removes them, and any
// other mode returns the text as it was. The expected texts go through sj because the result is
// CP932.
TEST(StringChange, ReplaceCharsTable) {
    // Each entry is quoted, and the quote character itself is written as three quotes in a row.
    const char* forbidden = "\"\\\",\"/\",\":\",\"*\",\"?\",\"\"\",\"<\",\">\",\"|\"";
    const ReplaceCase cases[] = {
        {"a/b\\c", "\"/\",\"\\\"", 0, "a／b￥c"},
        {"a/b\\c", "\"/\",\"\\\"", 1, "abc"},
        {"a/b\\c", "\"/\",\"\\\"", 5, "a/b\\c"},
        {"a/b\\c", "\"/\",\"\\\"", -1, "a/b\\c"},
        {"x0y,z", "a,,b", 1, "xy,z"},            // an empty entry stands for 0
        {"x0y", "a,,b", 0, "x０y"},
        {"a\"b<c>d|e", forbidden, 0, "a＂b＜c＞d｜e"},
        {"C:*?", forbidden, 1, "C"},
        {"a;b,c", "\";\",\",\"", 1, "abc"},
        {"ab", "", 1, "ab"},                     // nothing listed
        {"ab", "ab", 1, "ab"},                   // entries are single characters
        {"ｶﾞ/", "\"/\"", 0, "ｶﾞ／"},              // only listed characters change
    };
    TStringChange sc;
    for (const auto& c : cases)
        EXPECT_EQ(sc.ReplaceChars(w(c.text), w(c.list), c.mode), sj(c.out))
            << c.text << " | " << c.list << " | " << c.mode;
}

TEST(StringChange, SurrogatePairsAreCopiedWhole) {
    TStringChange sc;
    // U+20BB7 (a surrogate pair) between listed characters: both halves stay together.
    std::u16string text = u"/\U00020BB7/";
    std::u16string list = u"\"/\"";
    // Both slashes are removed and U+20BB7 survives whole; the comparison is against its CP932
    // form.
    std::string removed = sc.ReplaceChars(text, list, 1);
    EXPECT_EQ(removed, plat::text::utf16_to_cp932(u"\U00020BB7"));
    // A list that names a lone high surrogate never splits a pair.
    std::u16string list2 = std::u16string(u"\"") + char16_t(0xD842) + u"\"";
    EXPECT_EQ(sc.ReplaceChars(text, list2, 1), plat::text::utf16_to_cp932(text));
}

TEST(StringChange, CharactersCp932CannotHoldBecomeQuestionMarks) {
    TStringChange sc;
    // é has no CP932 form, so it comes out as '?'. The string_view overload takes its text and
    // list already in CP932.
    EXPECT_EQ(sc.ReplaceChars(std::u16string(u"a\u00E9b"), std::u16string(u"x"), 1), "a?b");
    EXPECT_EQ(sc.ReplaceChars(std::string_view(sj("表/示")), std::string_view("\"/\""), 0), sj("表／示"));
}

}  // namespace
