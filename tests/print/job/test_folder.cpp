// Inputs of a folder run on a temporary drive tree: what the -p entry names, the file list of
// a folder (order, the information file, the skip flag), the print order file plist.inf (key
// order, gaps, the folder part, its two messages) and the -plist= option.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/base/text/text.h"
#include "print/job/cleanup.h"
#include "print/job/job.h"
#include "support/test_support.h"
#include "support/ui_log.h"

using namespace quill::job;
using plat::text::sj;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

class FolderInputs : public ::testing::Test {
protected:
    void SetUp() override { SetupPaths(f_, "C:\\qel\\QuillmarkII.exe"); }
    void put(const std::string& rel, const std::string& bytes = "x") { tree_.write("C/" + rel, bytes); }
    // The boxes the operations showed, as UTF-8 texts.
    Strings boxes() const { return ui_.box_texts(); }

    qel_test::DriveTree tree_;
    qel_test::UiCapture ui_;
    TForm1 f_;
};

TEST_F(FolderInputs, PathKindOfTheFrontEntry) {
    put("data/a.pdat");
    struct Case {
        const char* path;
        int kind;
    } cases[] = {{"", -1},
                 {"C:\\data", 1},
                 {"c:\\DATA\\", 1},
                 {"C:\\data\\a.pdat", 0},
                 {"C:\\data\\A.PDAT", 0},
                 {"C:\\data\\b.pdat", -2},
                 {"C:\\nothing\\a.pdat", -2},
                 {"\\\\srv\\share\\a.pdat", -2}};
    for (const auto& c : cases) EXPECT_EQ(GetPathKind(c.path), c.kind) << c.path;
}

TEST_F(FolderInputs, FileListIsSortedIgnoringCaseAndNamesTheInformationFile) {
    put("job/b.pdat");
    put("job/P0042.pdat");
    put("job/c.PDAT");
    put("job/notes.txt");
    fs::create_directories(tree_.drive('C') / "job" / "x.pdat");  // a folder of that name
    Strings list;
    GetFileList(f_, list, "C:\\job\\", 0, "*.pdat");
    EXPECT_EQ(list, (Strings{"C:\\job\\b.pdat", "C:\\job\\c.PDAT", "C:\\job\\P0042.pdat", "C:\\job\\x.pdat"}));
    // The first entry found names the information file: "I" + its name from the second
    // character, extension ".txt".
    EXPECT_EQ(f_.infoListPath, "C:\\job\\I.txt");

    // The backup listing leaves out folders (skip flag 1) and takes every file.
    Strings all;
    GetFileList(f_, all, "C:\\job\\", 1, "*.*");
    EXPECT_EQ(all, (Strings{"C:\\job\\b.pdat", "C:\\job\\c.PDAT", "C:\\job\\notes.txt", "C:\\job\\P0042.pdat"}));

    // Nothing found: the list stays as it was, and so does the information file path.
    Strings none{"kept"};
    f_.infoListPath = "before";
    GetFileList(f_, none, "C:\\job\\", 0, "*.csv");
    EXPECT_EQ(none, Strings{"kept"});
    EXPECT_EQ(f_.infoListPath, "before");
    GetFileList(f_, none, "C:\\missing\\", 0, "*.pdat");
    EXPECT_EQ(none, Strings{"kept"});
}

TEST_F(FolderInputs, InformationFileOfTheFirstDataFile) {
    put("job/P0042.pdat");
    put("job/P0043.pdat");
    Strings list;
    GetFileList(f_, list, "C:\\job\\", 0, "*.pdat");
    EXPECT_EQ(f_.infoListPath, "C:\\job\\I0042.txt");
}

// "I" + the name from its second character: a double-byte first character goes whole (ア
// 83 41 never leaves its trail byte "A", 表 95 5C never leaves a separator), and at most
// 100 characters of the name count, whatever their bytes.
TEST_F(FolderInputs, InformationFileCountsCharactersNotBytes) {
    const std::string kana99 = [] {
        std::string k;
        for (int i = 0; i < 99; ++i) k += "あ";
        return k;
    }();
    struct Case {
        std::string data, info;  // UTF-8 here, CP932 for the program
    } cases[] = {
        {"C:\\job\\P0042.pdat", "C:\\job\\I0042.txt"},
        {"C:\\job\\ア0042.pdat", "C:\\job\\I0042.txt"},
        {"C:\\job\\表0042.pdat", "C:\\job\\I0042.txt"},
        {"C:\\job\\ｱ0042.pdat", "C:\\job\\I0042.txt"},
        {"C:\\表\\ソ1.pdat", "C:\\表\\I1.txt"},
        {"C:\\job\\P", "C:\\job\\I.txt"},
        {"C:\\job\\P.d.pdat", "C:\\job\\I.d.txt"},
        {"C:\\job\\P" + kana99 + ".pdat", "C:\\job\\I" + kana99 + ".txt"},  // 100: "あ"x99 + "."
        {"C:\\job\\P" + kana99 + "あい.pdat", "C:\\job\\I" + kana99 + "あ.txt"},  // cut at 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(InformationFileOf(sj(c.data)), sj(c.info));
    }
    // The folder run names it from the first data file it finds.
    for (const char* name : {"ア0042.pdat", "表0042.pdat"}) {
        SCOPED_TRACE(name);
        const std::string job = name[0] == '\xE3' ? "ja" : "jb";
        put(job + "/" + name);
        Strings list;
        GetFileList(f_, list, "C:\\" + job + "\\", 0, "*.pdat");
        EXPECT_EQ(list, Strings{sj("C:\\" + job + "\\" + name)});
        EXPECT_EQ(f_.infoListPath, "C:\\" + job + "\\I0042.txt");
    }
}

struct PlistCase {
    const char* name;
    std::string plist;                // the file's text
    Strings want;                     // the list, in this order
    std::vector<std::string> shown;   // a text of each box shown (UTF-8), in this order
    int missing = 0;                  // named files that are not there
};

class Plist : public FolderInputs, public ::testing::WithParamInterface<PlistCase> {};

const std::string kOpenError = "印刷データオープンまたは読み込みで例外発生(";

TEST_P(Plist, ListsTheExistingFilesInKeyOrder) {
    const PlistCase& c = GetParam();
    put("job/a.pdat");
    put("job/b.pdat");
    put("job/c.pdat");
    put("other/d.pdat");
    fs::create_directories(tree_.drive('C') / "job" / "dir.pdat");
    put("job/plist.inf", c.plist);
    f_.plistPath = "C:\\job\\plist.inf";
    fs::create_directories(tree_.drive('C') / "qel");  // where the critical log goes
    int logged = 0;
    f_.jobLogHook = [&](std::string_view text, int kind) {
        logged += kind == 2 && text.find(sj(kOpenError)) != std::string_view::npos;
    };
    Strings list;
    EXPECT_EQ(ReadPlist(f_, list, "C:\\job"), c.missing);
    EXPECT_EQ(logged, c.missing);  // a log line for every missing file, also past the box's ten
    EXPECT_EQ(list, c.want);
    Strings shown = boxes();
    ASSERT_EQ(shown.size(), c.shown.size());
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_NE(shown[i].find(c.shown[i]), std::string::npos) << shown[i];
}

const char* const kNoKeys = "KeyMaxが0以下又は存在しない可能性があります";
const char* const kNoFiles = "印刷指定されているデータファイルが存在しない";

INSTANTIATE_TEST_SUITE_P(
    Cases, Plist,
    ::testing::Values(
        PlistCase{"order", "[PrintData]\r\nKeyMax=3\r\n1=c.pdat\r\n2=a.pdat\r\n3=b.pdat\r\n",
                  {"C:\\job\\c.pdat", "C:\\job\\a.pdat", "C:\\job\\b.pdat"}, {}},
        // Keys 1 and 3 only: a gap is skipped without a word.
        PlistCase{"gap", "[PrintData]\r\nKeyMax=3\r\n3=a.pdat\r\n1=b.pdat\r\n",
                  {"C:\\job\\b.pdat", "C:\\job\\a.pdat"}, {}},
        // Keys above KeyMax are not read; a named file that is missing (or a folder) is not
        // listed, and one open-error box names them.
        PlistCase{"bounds", "[PrintData]\r\nKeyMax=3\r\n1=none.pdat\r\n2=dir.pdat\r\n3=a.pdat\r\n4=b.pdat\r\n",
                  {"C:\\job\\a.pdat"},
                  {kOpenError + "C:\\job\\none.pdat) \\n" + kOpenError + "C:\\job\\dir.pdat)"}, 2},
        // More missing files than the box names: the rest are counted.
        PlistCase{"many_missing",
                  "[PrintData]\r\nKeyMax=13\r\n1=m1.pdat\r\n2=m2.pdat\r\n3=m3.pdat\r\n4=m4.pdat\r\n5=m5.pdat\r\n"
                  "6=m6.pdat\r\n7=m7.pdat\r\n8=m8.pdat\r\n9=m9.pdat\r\n10=m10.pdat\r\n11=m11.pdat\r\n12=m12.pdat\r\n"
                  "13=b.pdat\r\n",
                  {"C:\\job\\b.pdat"}, {kOpenError + "C:\\job\\m10.pdat) \\nほか2件"}, 12},
        // A value with a folder part is used as it stands, not joined to the print folder.
        PlistCase{"folder", "[PrintData]\r\nKeyMax=2\r\n1=C:\\other\\d.pdat\r\n2=a.pdat\r\n",
                  {"C:\\other\\d.pdat", "C:\\job\\a.pdat"}, {}},
        PlistCase{"keymax0", "[PrintData]\r\nKeyMax=0\r\n1=a.pdat\r\n", {}, {kNoKeys}},
        PlistCase{"keymaxneg", "[PrintData]\r\nKeyMax=-4\r\n1=a.pdat\r\n", {}, {kNoKeys}},
        PlistCase{"keymaxtext", "[PrintData]\r\nKeyMax=many\r\n1=a.pdat\r\n", {}, {kNoKeys}},
        PlistCase{"nokeymax", "[PrintData]\r\n1=a.pdat\r\n", {}, {kNoKeys}},
        PlistCase{"nosection", "[Other]\r\nKeyMax=1\r\n1=a.pdat\r\n", {}, {kNoKeys}},
        PlistCase{"nofiles", "[PrintData]\r\nKeyMax=2\r\n1=x.pdat\r\n2=\r\n", {}, {kOpenError + "C:\\job\\x.pdat)", kNoFiles}, 1},
        // A huge KeyMax reads a bounded number of keys and still finds the listed file.
        PlistCase{"huge", "[PrintData]\r\nKeyMax=2147483647\r\n2=b.pdat\r\n", {"C:\\job\\b.pdat"}, {}},
        // A UTF-16 file with a byte-order mark reads the same.
        PlistCase{"utf16",
                  plat::text::encode_utf16le(u"[PrintData]\r\nKeyMax=2\r\n1=b.pdat\r\n2=a.pdat\r\n", true),
                  {"C:\\job\\b.pdat", "C:\\job\\a.pdat"}, {}}));

TEST_F(FolderInputs, PlistOptionNamesTheOrderFileOrRefusesTheRun) {
    put("lists/order.inf", "[PrintData]\r\nKeyMax=1\r\n1=a.pdat\r\n");
    TForm1 f;
    SetupPaths(f, "C:\\qel\\QuillmarkII.exe");
    EXPECT_EQ(ParseOptions(f, {"C:\\qel\\QuillmarkII.exe", "-plist=C:\\lists\\order.inf", "-p", "C:\\job,0"}),
              RunKind::print);
    EXPECT_EQ(f.plistPath, "C:\\lists\\order.inf");
    EXPECT_EQ(f.plistGiven, 1);
    EXPECT_TRUE(boxes().empty());

    // A missing order file ends the option loop before -p, with its message; the run is a
    // refused print, so its run end deletes nothing.
    TForm1 g;
    SetupPaths(g, "C:\\qel\\QuillmarkII.exe");
    EXPECT_EQ(ParseOptions(g, {"C:\\qel\\QuillmarkII.exe", "-plist=C:\\lists\\none.inf", "-p", "C:\\job,0"}),
              RunKind::none);
    EXPECT_EQ(g.plistGiven, 0);
    EXPECT_EQ(g.printIncomplete, kNotPrinted);
    Strings shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("-plist=[C:\\lists\\none.inf]が存在していません"), std::string::npos) << shown[0];
}

}  // namespace
