// The PDF bookmark screen's work: the bookmark tool (the OutlinerCmd stand-in) run over a
// real PDF and bookmark list in a drive tree, the checks before it, the settings it keeps,
// and the failures of the tool's start and wait.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "print/job/addbk.h"
#include "print/job/job.h"
#include "support/pdf_outline.h"
#include "support/test_support.h"
#include "support/ui_log.h"

namespace {

namespace fs = std::filesystem;
using plat::text::sj;
using quill::job::TAddBookMark1;
using quill::job::TComon;
using quill::job::TForm1;

const char kTool[] = "C:\\Program Files\\Antenna\\Outliner\\OutlinerCmd.exe";

class AddBookmark : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tree_.drive('C') / "qel");
        fs::create_directories(tree_.drive('D') / "out");
        // SetupPaths runs first and the two fields are set after it, so these are the tool path
        // and output folder that every screen built in a test starts from, as the creation test
        // checks through Label10 and Label5.
        quill::job::SetupPaths(form_, "C:\\qel\\QuillmarkII.exe");
        form_.OutLinerPath = kTool;
        form_.BookMarkPdfPath = "D:\\out";
    }
    void install_tool() {
        fs::path dir = tree_.drive('C') / "Program Files" / "Antenna" / "Outliner";
        fs::create_directories(dir);
        fs::copy_file(QEL_OUTLINERCMD, dir / "OutlinerCmd.exe");
    }
    // A tool file of our own (a script) at the tool path.
    void script_tool(const std::string& body) {
        // The body gets a shell line in front; owner_all makes the file executable, and the
        // returned host path is what gets those permissions.
        fs::path p = tree_.write("C/Program Files/Antenna/Outliner/OutlinerCmd.exe", "#!/bin/sh\n" + body + "\n");
        fs::permissions(p, fs::perms::owner_all);
    }
    // A two-page PDF and the list beside it with the same stem; the outline test reads back row 1
    // as 売上 on page 2 and row 2 as Costs on page 1, matching the seventh field of each row.
    void pdf_and_list() {
        fs::create_directories(tree_.drive('C') / "vpdf");
        qel_test::make_pdf(tree_.drive('C') / "vpdf" / "a.pdf", 2);
        tree_.write("C/vpdf/a.csv", "\"1\",\"0\",\"" + sj("売上") + "\",\"#000000\",\"0\",\"1\",\"2\",\"0\",\"0\",\"0\",\"0\",\"1\",\"0\",\"\"\r\n"
                                    "\"2\",\"0\",\"Costs\",\"#000000\",\"0\",\"1\",\"1\",\"0\",\"0\",\"0\",\"0\",\"1\",\"0\",\"\"\r\n");
    }
    std::vector<std::string> boxes() const { return ui_.box_texts(); }
    qel_test::DriveTree tree_;
    qel_test::UiCapture ui_;
    TForm1 form_;
};

// Quote wraps the whole text, spaces included; QuoteTo replaces what r held before, so even an
// empty input leaves exactly two quote marks.
TEST(Comon, QuotesATextWhole) {
    EXPECT_EQ(TComon::Quote("C:\\Program Files\\a.pdf"), "\"C:\\Program Files\\a.pdf\"");
    std::string r = "old";
    TComon::QuoteTo("", r);
    EXPECT_EQ(r, "\"\"");
}

// Building the screen is enough to make C:\vpdf, copy the form's tool path and output folder into
// the labels and point the open dialog at that folder with a trailing backslash.
TEST_F(AddBookmark, CreationMakesThePdfFolderAndTakesTheSettings) {
    TAddBookMark1 screen(form_);
    EXPECT_TRUE(fs::is_directory(tree_.drive('C') / "vpdf"));
    EXPECT_EQ(screen.Label10, kTool);
    EXPECT_EQ(screen.Label5, "D:\\out");
    EXPECT_EQ(screen.OpenDialogFolder, "C:\\vpdf\\");
    EXPECT_FALSE(screen.CheckBox1);
    EXPECT_TRUE(boxes().empty());
}

// With a file where C:\vpdf should be, the screen shows exactly one box, and Label5 stays empty
// instead of taking D:\out.
TEST_F(AddBookmark, APdfFolderThatCannotBeMadeKeepsTheDesignedTexts) {
    tree_.write("C/vpdf", "a file where the folder should be");
    TAddBookMark1 screen(form_);
    EXPECT_EQ(screen.Label10, "C:\\Program Files\\Antenna\\Outliner\\OutlinerCmd.exe");
    EXPECT_EQ(screen.Label5, "");
    EXPECT_EQ(boxes(), std::vector<std::string>{"C:\\vpdf\\フォルダの作成に失敗しました\\nPDF出力を中止します"});
}

TEST_F(AddBookmark, ChoosingAPdfFillsTheListBesideIt) {
    pdf_and_list();
    qel_test::make_pdf(tree_.drive('C') / "vpdf" / "b.pdf", 1);
    TAddBookMark1 screen(form_);
    // Choosing a PDF also fills Label9 when a .csv of the same stem lies beside it.
    screen.Button23Click("C:\\vpdf\\a.pdf");
    EXPECT_EQ(screen.Label8, "C:\\vpdf\\a.pdf");
    EXPECT_EQ(screen.Label9, "C:\\vpdf\\a.csv");
    screen.Button23Click("C:\\vpdf\\b.pdf");  // no list beside it: the earlier list stays
    EXPECT_EQ(screen.Label8, "C:\\vpdf\\b.pdf");
    EXPECT_EQ(screen.Label9, "C:\\vpdf\\a.csv");
    // nullopt stands for a cancelled dialog, which leaves the chosen PDF as it was.
    screen.Button23Click(std::nullopt);  // cancelled
    EXPECT_EQ(screen.Label8, "C:\\vpdf\\b.pdf");
    // Button25Click takes the list as given, whatever its extension.
    screen.Button25Click("C:\\vpdf\\other.xml");
    EXPECT_EQ(screen.Label9, "C:\\vpdf\\other.xml");
}

// Both choices are written under [PDF] in C:\qel\quill_mark.inf and also into the form's fields.
TEST_F(AddBookmark, ToolAndOutputFolderAreSavedInTheSettingsFile) {
    fs::create_directories(tree_.drive('E') / "pdf");
    TAddBookMark1 screen(form_);
    screen.Button26Click("E:\\tools\\OutlinerCmd.exe");
    screen.Button2Click("E:\\pdf");
    plat::profile::File inf("C:\\qel\\quill_mark.inf");
    EXPECT_EQ(plat::profile::get_string(inf, "PDF", "$OutLinerPath", ""), "E:\\tools\\OutlinerCmd.exe");
    EXPECT_EQ(plat::profile::get_string(inf, "PDF", "$BookMarkPdfPath", ""), "E:\\pdf");
    EXPECT_EQ(form_.OutLinerPath, "E:\\tools\\OutlinerCmd.exe");
    EXPECT_EQ(form_.BookMarkPdfPath, "E:\\pdf");
    // A choice that is no folder is a failed folder dialog: nothing changes.
    screen.Button2Click("E:\\missing");
    EXPECT_EQ(screen.Label5, "E:\\pdf");
    EXPECT_EQ(boxes(), std::vector<std::string>{"フォルダ選択処理でエラーが発生しました(E:\\pdf)"});
    // Without the settings folder nothing is written.
    form_.settingsPath = "C:\\gone\\quill_mark.inf";
    screen.Button26Click("E:\\x\\OutlinerCmd.exe");
    EXPECT_EQ(boxes().back(), "infが生成できませんでした(C:\\gone\\quill_mark.inf)");
    EXPECT_EQ(form_.OutLinerPath, "E:\\tools\\OutlinerCmd.exe");
}

TEST_F(AddBookmark, WritesTheBookmarkedCopyIntoTheOutputFolder) {
    install_tool();
    pdf_and_list();
    qel_test::ScopedEnv log("QEL_STANDIN_LOG", (tree_.root() / "standin.log").string());
    TAddBookMark1 screen(form_);
    screen.Button23Click("C:\\vpdf\\a.pdf");
    ASSERT_TRUE(screen.Button24Click());
    EXPECT_EQ(screen.lastOutput, "D:\\out\\a_bk.pdf");
    // The tool path and every file are quoted; the output name is the PDF's stem plus _bk.pdf
    // inside the output folder, passed as /D, /O, /B and then /V.
    EXPECT_EQ(screen.lastCommandLine, std::string("\"") + kTool +
                                          "\" /D \"C:\\vpdf\\a.pdf\" /O \"D:\\out\\a_bk.pdf\" /B \"C:\\vpdf\\a.csv\" /V");
    EXPECT_EQ(qel_test::read_file(tree_.root() / "standin.log").value_or(""),
              "OutlinerCmd /D C:\\vpdf\\a.pdf /O D:\\out\\a_bk.pdf /B C:\\vpdf\\a.csv /V\n");
    fs::path out = tree_.drive('D') / "out" / "a_bk.pdf";
    EXPECT_TRUE(qel_test::qpdf_check(out));
    auto o = qel_test::read_outlines(out);
    ASSERT_TRUE(o);
    ASSERT_EQ(o->size(), 2u);
    EXPECT_EQ((*o)[0].title, "売上");
    EXPECT_EQ((*o)[0].page, 2);
    EXPECT_EQ((*o)[1].title, "Costs");
    EXPECT_EQ((*o)[1].page, 1);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(AddBookmark, ChecksBeforeTheToolRuns) {
    pdf_and_list();
    // A PDF whose bookmarked copy "<stem>_bk.pdf" would be one byte over a file name.
    const std::string stem(249, 'p');
    // The stem is 249 characters, so 249 plus the 7 of _bk.pdf gives 256.
    qel_test::make_pdf(tree_.drive('C') / "vpdf" / (stem + ".pdf"), 1);
    const std::string over = "しおり付きPDFファイル名が長すぎます。(" + stem + "_bk.pdf)";
    struct Case {
        const char* tool;  // the tool file written (nullptr: none)
        std::string pdf;
        const char* list;
        const char* box;
    };
    // In order: no tool, a tool whose name differs only in case, a missing PDF, a missing list, a
    // folder given as the list, and an output name that is too long.
    const Case cases[] = {
        {nullptr, "C:\\vpdf\\a.pdf", "C:\\vpdf\\a.csv", "指定されたパスにOutlinerCmd.exeが存在していません。"},
        {"C/Program Files/Antenna/Outliner/outlinercmd.exe", "C:\\vpdf\\a.pdf", "C:\\vpdf\\a.csv",
         "指定したOutlinerCmdパスは有効なプログラムではありません。"},
        {"C/Program Files/Antenna/Outliner/OutlinerCmd.exe", "C:\\vpdf\\none.pdf", "C:\\vpdf\\a.csv",
         "指定されたPDFファイルは存在していません。"},
        {"C/Program Files/Antenna/Outliner/OutlinerCmd.exe", "C:\\vpdf\\a.pdf", "C:\\vpdf\\none.csv",
         "指定されたしおり設定用CSVファイルは存在していません。"},
        {"C/Program Files/Antenna/Outliner/OutlinerCmd.exe", "C:\\vpdf\\a.pdf", "C:\\vpdf", 
         "指定されたしおり設定用CSVファイルは存在していません。"},
        {"C/Program Files/Antenna/Outliner/OutlinerCmd.exe", "C:\\vpdf\\" + stem + ".pdf", "C:\\vpdf\\a.csv",
         over.c_str()},
    };
    // Program Files is removed on each pass so a tool written for one case never stays on for the
    // next.
    for (const Case& c : cases) {
        fs::remove_all(tree_.drive('C') / "Program Files");
        std::string tool = kTool;
        if (c.tool) {
            // The script only touches "ran", so the check after the loop proves that no case
            // reached the tool.
            fs::path p = tree_.write(c.tool, "#!/bin/sh\ntouch " + (tree_.root() / "ran").string() + "\n");
            fs::permissions(p, fs::perms::owner_all);
            tool = "C:\\Program Files\\Antenna\\Outliner\\" + p.filename().string();
        }
        TAddBookMark1 screen(form_);
        screen.Label10 = tool;
        screen.Label8 = c.pdf;
        screen.Label9 = c.list;
        // Each rejected case returns false with its own box as the last one shown.
        EXPECT_FALSE(screen.Button24Click()) << c.box;
        ASSERT_FALSE(boxes().empty());
        EXPECT_EQ(boxes().back(), c.box);
    }
    EXPECT_FALSE(fs::exists(tree_.root() / "ran"));
    EXPECT_FALSE(fs::exists(tree_.drive('D') / "out" / "a_bk.pdf"));
}

TEST_F(AddBookmark, AToolThatCannotStartOrDoesNotEndIsReported) {
    pdf_and_list();
    // Not a program: the start fails and says so.
    tree_.write("C/Program Files/Antenna/Outliner/OutlinerCmd.exe", "not a program");
    {
        TAddBookMark1 screen(form_);
        screen.Button23Click("C:\\vpdf\\a.pdf");
        EXPECT_FALSE(screen.Button24Click());
        EXPECT_EQ(boxes().back(), "アウトライナー２の実行に失敗しました。");
    }
    // A tool that hangs: ended after the time limit, and reported.
    script_tool("exec sleep 60");
    TAddBookMark1 screen(form_);
    screen.Button23Click("C:\\vpdf\\a.pdf");
    // A 500 ms limit with a 10 s bound on the whole call proves the wait is cut short; the count
    // of 2 is the earlier block's box plus this one.
    screen.toolTimeoutMs = 500;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(screen.Button24Click());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes().back(), "アウトライナー２の実行に失敗しました。");
}

TEST_F(AddBookmark, OpeningAResultThatIsNotThereIsExplained) {
    pdf_and_list();
    // The tool succeeds yet writes nothing, so with CheckBox1 set Button24Click still returns true
    // and only opening the missing result shows a box.
    script_tool("exit 0");  // writes nothing
    TAddBookMark1 screen(form_);
    screen.Button23Click("C:\\vpdf\\a.pdf");
    screen.CheckBox1 = true;
    EXPECT_TRUE(screen.Button24Click());
    EXPECT_EQ(boxes(), std::vector<std::string>{"指定されたファイルが見つかりませんでした。(ERROR_FILE_NOT_FOUND)"});
}

}  // namespace
