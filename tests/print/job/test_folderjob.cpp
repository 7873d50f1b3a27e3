// A folder job of the real print program against the private CUPS server: the document
// name from the information file names the CUPS job, the printed folder is backed up and
// then cleaned up, a folder outside the print data root is left alone, and a PDF run
// writes the bookmark list beside the PDF.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/image/image.h"
#include "plat/print/print.h"
#include "plat/win/win.h"
#include "print/job/addbk.h"
#include "support/odd_files.h"
#include "support/test_support.h"
#include "job_test.h"
#include "program_fixture.h"
#include "support/pdata_builder.h"
#include "support/pdf_outline.h"

namespace fs = std::filesystem;
using plat::text::sj;

extern char** environ;

namespace {

// The UTF-8 file name of a Windows path (CP932).
std::string cp932_file_name(const std::string& path) {
    return plat::text::cp932_to_utf8(path.substr(path.rfind('\\') + 1));
}

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new job_test::ProgramEnv("print_job_test_folderjob"));

using job_test::have_cups;

// Runs that print skip (returning from the test) without the private CUPS server.
#define NEED_CUPS()                                                                            \
    if (!have_cups())                                                                          \
    GTEST_SKIP() << "CUPS_SERVER is not set: these runs need the private CUPS server that "    \
                    "./run test starts (tools/cups/qel-cups start DIR)"

// One page of print data: paper code, and a red palette entry when coloured.
std::string page(int16_t paper, bool colour) {
    PdatBuilder b;
    b.paper(0, paper, paper, 1);
    if (colour) b.pallet(1, 255, 0, 0);
    b.line(1, 160, 160, 800, 160, 0xFFFF).end();
    return b.bytes();
}

using job_test::Receiver;

using job_test::capture;


class FolderJobProgram : public job_test::ProgramFixture {};

TEST_F(FolderJobProgram, FolderJobNamedBackedUpAndCleanedUp) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n$pdatbkup=1\r\n$pdatbkupdir=C:\\bk\r\n[QK2]\r\n$pdat2=9\r\n"
             "$pdat2_Folder=C:\\" + tag_ + "\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    tree_.write(data("job/P001.pdat"), page(140, false));
    tree_.write(data("job/P002.pdat"), page(140, false));
    tree_.write(data("job/I001.txt"), "[DATA]\r\nnendo=" + tag_ + "\r\nusername=u/v\r\nprogram_name=P\r\n");
    tree_.write(data("keep/P009.pdat"), page(140, false));
    auto before = job_ids();
    rx_ = std::make_unique<Receiver>(120000);
    ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win("job,0")}));
    auto jobs = new_jobs(before);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(jobs[0].title.find(tag_ + "_u"), std::string::npos) << jobs[0].title;
    EXPECT_NE(jobs[0].title.find("_P"), std::string::npos) << jobs[0].title;
    EXPECT_EQ(jobs[0].title.find('/'), std::string::npos) << jobs[0].title;
    EXPECT_EQ(pdf_pages(pdf_of(jobs[0])), 2);
    EXPECT_EQ(rx_->replies_of_ended(last_pid_), 1);
    // Backed up whole, then the printed folder (and only it) deleted.
    fs::path bk = tree_.drive('C') / "bk" / "job";
    EXPECT_TRUE(fs::exists(bk / "P001.pdat"));
    EXPECT_TRUE(fs::exists(bk / "P002.pdat"));
    EXPECT_TRUE(fs::exists(bk / "I001.txt"));
    EXPECT_FALSE(fs::exists(tree_.drive('C') / tag_ / "job"));
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "keep" / "P009.pdat"));
}

// A folder's print order file that is no regular file (a folder, a FIFO, a device, a
// socket, a link to a FIFO or to a device, a link loop) or is far too large cannot be
// read: the run ends at once with the open-error box (not the KeyMax box, not every data
// file printed instead), exit 1, and nothing of the folder is cleaned up.
TEST_F(FolderJobProgram, OddPrintOrderFileIsAnOpenError) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n[QK2]\r\n$pdat2=9\r\n$pdat2_Folder=C:\\" + tag_ + "\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    for (qel_test::Odd o : qel_test::odd_kinds_and_oversized()) {
        SCOPED_TRACE(qel_test::odd_name(o));
        const fs::path job = tree_.root() / data("job");
        std::error_code ec;
        fs::remove_all(job, ec);
        tree_.write(data("job/P001.pdat"), page(140, false));
        ASSERT_TRUE(qel_test::lay_odd(job / "plist.inf", o, 17ull << 20));
        tree_.write("ui.txt", "");
        fs::remove(tree_.root() / "ui.log", ec);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(run({"-h", "0", "-p", win("job,0")}, 20000)) << "the run did not end";
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
        EXPECT_EQ(exit_code_, std::optional<uint32_t>(1));
        const std::string ui = qel_test::read_file(tree_.root() / "ui.log").value_or("");
        // The path as the program spells it (its drive in lower case).
        EXPECT_NE(ui.find("印刷データオープンまたは読み込みで例外発生(c:\\" + tag_ + "\\job\\plist.inf) "), std::string::npos) << ui;
        EXPECT_EQ(ui.find("KeyMax"), std::string::npos) << ui;
        EXPECT_TRUE(fs::exists(job / "P001.pdat")) << "the folder was cleaned up";
    }
}

// A data file of the folder that is a link to a device (out of the drive tree) or to
// nowhere, or that is itself no regular file, is not print data: the run shows a box and
// ends with 1 at once, and nothing of the folder is cleaned up (it was skipped silently
// with exit 0, or read without end).
TEST_F(FolderJobProgram, OddDataFileOfAFolderIsAnOpenError) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n[QK2]\r\n$pdat2=9\r\n$pdat2_Folder=C:\\" + tag_ + "\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    for (qel_test::Odd o : qel_test::kOddKinds) {
        SCOPED_TRACE(qel_test::odd_name(o));
        const fs::path job = tree_.root() / data("job");
        std::error_code ec;
        fs::remove_all(job, ec);
        tree_.write(data("job/P001.pdat"), page(140, false));
        // Sorted before the good file: a listed odd file stops the run before anything
        // prints; one left out of the listing (a link out of the tree) is told first and
        // the good file still prints (a real print on a loaded machine: the bound is wide,
        // a FIFO read blocking never ends).
        ASSERT_TRUE(qel_test::lay_odd(job / "P000.pdat", o));
        tree_.write("ui.txt", "");
        fs::remove(tree_.root() / "ui.log", ec);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(run({"-h", "0", "-p", win("job,0")}, 120000)) << "the run did not end";
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(120));
        EXPECT_EQ(exit_code_, std::optional<uint32_t>(1));
        const std::string ui = qel_test::read_file(tree_.root() / "ui.log").value_or("");
        EXPECT_NE(ui.find("box|"), std::string::npos) << ui;
        EXPECT_TRUE(fs::exists(job / "P001.pdat")) << "the folder was cleaned up";
    }
}

TEST_F(FolderJobProgram, FolderOutsideThePrintDataRootIsNeverDeleted) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n[QK2]\r\n$pdat2=9\r\n$pdat2_Folder=C:\\elsewhere\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    tree_.write(data("job/P001.pdat"), page(140, false));
    auto before = job_ids();
    rx_ = std::make_unique<Receiver>(120000);
    ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win("job,0")}));
    EXPECT_EQ(new_jobs(before).size(), 1u);
    EXPECT_EQ(rx_->replies_of_ended(last_pid_), 1);
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "job" / "P001.pdat"));
}

TEST_F(FolderJobProgram, PdfFolderJobWritesTheBookmarkList) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n$pdfbk=1\r\n[PDF]\r\n$path=QEL_PDF\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    tree_.write(data("job/P001.pdat"), page(140, false));
    tree_.write(data("job/P002.pdat"), page(140, false));
    tree_.write(data("job/I001.txt"), "[DATA]\r\nnendo=" + tag_ + "\r\nusername=u\r\nprogram_name=P\r\n"
                                      "kaisou_06=Sales\r\napage=1\r\n");
    tree_.write(data("job/I002.txt"), "[DATA]\r\nkaisou_06=Costs, \"net\"\r\napage=2\r\n");
    auto before = job_ids();
    rx_ = std::make_unique<Receiver>(120000);
    ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win("job,2")}));
    auto jobs = new_jobs(before);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].printer, "QEL_PDF");
    EXPECT_NE(jobs[0].title.find(tag_ + "_u_P"), std::string::npos) << jobs[0].title;
    fs::path pdf = pdf_of(jobs[0]);
    EXPECT_EQ(pdf.filename(), tag_ + "_u_P.pdf");  // the PDF queue names the file after it
    EXPECT_EQ(pdf_pages(pdf), 2);
    EXPECT_EQ(rx_->replies_of_ended(last_pid_), 1);
    auto csv = qel_test::read_file(tree_.drive('C') / "vpdf" / (tag_ + "_u_P.csv"));
    ASSERT_TRUE(csv);
    EXPECT_EQ(*csv, "\"1\",\"0\",\"Sales\",\"#000000\",\"0\",\"1\",\"1\",\"0\",\"0\",\"0\",\"0\",\"1\",\"0\",\"\"\r\n"
                    "\"2\",\"0\",\"Costs, \"\"net\"\"\",\"#000000\",\"0\",\"1\",\"2\",\"0\",\"0\",\"0\",\"0\",\"1\",\"0\",\"\"\r\n");
}

// The information file of a folder run is "I" + the first data file's name from its second
// character: for ア0042.pdat and 表0042.pdat that is I0042.txt. Its title names the job, and
// mode 9 deletes it with the printed data, never a file the run did not make: IA0042.txt
// (the name from the second byte of ア 83 41) and I\0042.txt (from the second byte of 表
// 95 5C, a file in a sub-folder) stay, and so does the folder that holds them.
TEST_F(FolderJobProgram, InformationFileNamedFromTheSecondCharacter) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n[QK2]\r\n$pdat2=9\r\n$pdat2_Folder=C:\\" + tag_ + "\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    struct Case {
        const char* data;     // the data file (UTF-8 here, CP932 on the drive as Windows spells it)
        const char* foreign;  // the file the name from the second byte would have named
    } cases[] = {{"ア0042.pdat", "IA0042.txt"}, {"表0042.pdat", "I/0042.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const std::string job = std::string("job") + (c.data[0] == '\xE3' ? "a" : "b");
        tree_.write(data(job + "/" + c.data), page(140, false));
        tree_.write(data(job + "/I0042.txt"), "[DATA]\r\nnendo=" + tag_ + "\r\nusername=u\r\nprogram_name=" + job + "\r\n");
        tree_.write(data(job + "/" + c.foreign), "not made by the run");
        auto before = job_ids();
        rx_ = std::make_unique<Receiver>(120000);
        ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win(job + ",0")}));
        auto jobs = new_jobs(before);
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_NE(jobs[0].title.find(tag_ + "_u_" + job), std::string::npos) << jobs[0].title;
        const fs::path folder = tree_.root() / data(job);
        EXPECT_FALSE(fs::exists(folder / c.data));
        EXPECT_FALSE(fs::exists(folder / "I0042.txt"));
        EXPECT_EQ(qel_test::read_file(folder / c.foreign), "not made by the run");
    }
}

// A PDF run of such a folder finds its information file too: the bookmark list is written.
TEST_F(FolderJobProgram, PdfRunOfADoubleByteNameWritesTheBookmarkList) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n$pdfbk=1\r\n[PDF]\r\n$path=QEL_PDF\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    for (const char* name : {"ア0042.pdat", "表0042.pdat"}) {
        SCOPED_TRACE(name);
        const std::string job = std::string("job") + (name[0] == '\xE3' ? "a" : "b");
        tree_.write(data(job + "/" + name), page(140, false));
        tree_.write(data(job + "/I0042.txt"), "[DATA]\r\nnendo=" + tag_ + "\r\nusername=u\r\nprogram_name=" + job +
                                                  "\r\nkaisou_06=Sales\r\napage=1\r\n");
        auto before = job_ids();
        rx_ = std::make_unique<Receiver>(120000);
        ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win(job + ",2")}));
        auto jobs = new_jobs(before);
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].printer, "QEL_PDF");
        auto csv = qel_test::read_file(tree_.drive('C') / "vpdf" / (tag_ + "_u_" + job + ".csv"));
        ASSERT_TRUE(csv);
        EXPECT_EQ(*csv, "\"1\",\"0\",\"Sales\",\"#000000\",\"0\",\"1\",\"1\",\"0\",\"0\",\"0\",\"0\",\"1\",\"0\",\"\"\r\n");
    }
}

// Two reports whose names (88 characters, 252 bytes of UTF-8 with the year) differ only in
// their last character are too long for their files with the user name: each is named by
// its user code form, whole, and gets a PDF and a bookmark list of its own.
TEST_F(FolderJobProgram, TwoLongDocumentNamesGiveTwoListsAndTwoPdfs) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n$pdfbk=1\r\n[PDF]\r\n$path=QEL_PDF\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    std::string user, program;
    for (int i = 0; i < 40; ++i) user += "会";
    for (int i = 0; i < 41; ++i) program += "計";
    struct Case {
        const char* job;
        const char* last;
        const char* mark;
        int pages;
    } cases[] = {{"job", "甲", "Sales", 1}, {"job2", "乙", "Costs", 2}};
    for (const Case& c : cases) {
        for (int p = 1; p <= c.pages; ++p)
            tree_.write(data(std::string(c.job) + "/P00" + std::to_string(p) + ".pdat"), page(140, false));
        tree_.write(data(std::string(c.job) + "/I001.txt"),
                    sj("[DATA]\r\nnendo=" + tag_ + "\r\nusername=" + user + "\r\nusercode=042\r\nprogram_name=" +
                       program + c.last + "\r\nkaisou_06=" + c.mark + "\r\napage=1\r\n"));
    }
    std::vector<fs::path> pdfs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        auto before = job_ids();
        rx_ = std::make_unique<Receiver>(120000);
        ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win(std::string(c.job) + ",2")}));
        auto jobs = new_jobs(before);
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(rx_->replies_of_ended(last_pid_), 1);
        pdfs.push_back(pdf_of(jobs[0]));
        EXPECT_EQ(pdfs.back().filename(), tag_ + "_042_" + program + c.last + ".pdf");
    }
    for (size_t i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.job);
        EXPECT_EQ(pdf_pages(pdfs[i]), c.pages);
        auto csv = qel_test::read_file(tree_.drive('C') / "vpdf" / (tag_ + "_042_" + program + c.last + ".csv"));
        ASSERT_TRUE(csv);
        EXPECT_EQ(*csv, std::string("\"1\",\"0\",\"") + c.mark +
                            "\",\"#000000\",\"0\",\"1\",\"1\",\"0\",\"0\",\"0\",\"0\",\"1\",\"0\",\"\"\r\n");
    }
}

// The longest document name the print program makes (248 bytes of UTF-8) names a PDF whose
// bookmarked copy "<name>_bk.pdf" (255 bytes) the bookmark screen takes whole and asks of the
// bookmark tool. One byte
// more, in both forms of the name, prints nothing and writes no bookmark list: the run says
// why, and the caller still gets its reply.
TEST_F(FolderJobProgram, LongestDocumentNameGetsItsBookmarkedCopy) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n$pdfbk=1\r\n[PDF]\r\n$path=QEL_PDF\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    // "<tag>_u_<program>" of `bytes` bytes, the program mostly kanji.
    auto name_of = [&](size_t bytes) {
        std::string program;
        const size_t room = bytes - tag_.size() - 3;
        for (size_t i = 0; i < room / 3; ++i) program += "計";
        program += std::string(room % 3, 'x');
        return program;
    };
    auto folder = [&](const std::string& job, const std::string& program) {
        tree_.write(data(job + "/P001.pdat"), page(140, false));
        tree_.write(data(job + "/P002.pdat"), page(140, false));
        tree_.write(data(job + "/I001.txt"), sj("[DATA]\r\nnendo=" + tag_ + "\r\nusername=u\r\nusercode=042\r\n"
                                                "program_name=" + program + "\r\nkaisou_06=売上\r\napage=2\r\n"));
        tree_.write(data(job + "/I002.txt"), "[DATA]\r\nkaisou_06=Costs\r\napage=1\r\n");
    };
    const std::string longest = tag_ + "_u_" + name_of(248);
    ASSERT_EQ(longest.size(), 248u);
    folder("job", name_of(248));
    auto before = job_ids();
    rx_ = std::make_unique<Receiver>(120000);
    ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win("job,2")}));
    auto jobs = new_jobs(before);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(rx_->replies_of_ended(last_pid_), 1);
    const fs::path pdf = pdf_of(jobs[0]);
    ASSERT_EQ(pdf.filename(), longest + ".pdf");
    const fs::path vpdf = tree_.drive('C') / "vpdf";
    ASSERT_TRUE(fs::exists(vpdf / (longest + ".csv")));

    // The screen, with the PDF beside its list as the PDF printer's folder holds them.
    fs::copy_file(pdf, vpdf / pdf.filename());
    const fs::path tool = tree_.drive('C') / "Program Files" / "Antenna" / "Outliner";
    fs::create_directories(tool);
    fs::copy_file(QEL_OUTLINERCMD, tool / "OutlinerCmd.exe");
    fs::create_directories(tree_.drive('D') / "out");
    quill::job::TForm1 form;
    quill::job::SetupPaths(form, "C:\\qel\\QuillmarkII.exe");
    form.OutLinerPath = "C:\\Program Files\\Antenna\\Outliner\\OutlinerCmd.exe";
    form.BookMarkPdfPath = "D:\\out";
    qel_test::ScopedEnv standin_log("QEL_STANDIN_LOG", (tree_.root() / "standin.log").string());
    quill::job::TAddBookMark1 screen(form);
    screen.Button23Click("C:\\vpdf\\" + sj(longest) + ".pdf");
    EXPECT_EQ(screen.Label9, "C:\\vpdf\\" + sj(longest) + ".csv");
    screen.Button24Click();
    // The screen takes the copy's name (255 bytes) whole and runs the tool with it.
    EXPECT_EQ(screen.lastOutput, "D:\\out\\" + sj(longest) + "_bk.pdf");
    EXPECT_EQ(cp932_file_name(screen.lastOutput).size(), 255u);
    EXPECT_EQ(qel_test::read_file(tree_.root() / "standin.log").value_or(""),
              "OutlinerCmd /D C:\\vpdf\\" + longest + ".pdf /O D:\\out\\" + longest + "_bk.pdf /B C:\\vpdf\\" + longest +
                  ".csv /V\n");
    EXPECT_EQ(qel_test::read_file(tree_.root() / "ui.log").value_or("").find("しおり付きPDFファイル名が長すぎます"),
              std::string::npos);
    // The tool made the copy under that name: a sound PDF with the list's bookmarks, and no
    // temporary file left beside it.
    const fs::path copy = tree_.drive('D') / "out" / (longest + "_bk.pdf");
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_TRUE(qel_test::qpdf_check(copy));
    const auto outlines = qel_test::read_outlines(copy);
    ASSERT_TRUE(outlines);
    EXPECT_FALSE(outlines->empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(tree_.drive('D') / "out"), fs::directory_iterator()), 1);

    // One byte more: nothing printed, nothing written, the data kept.
    folder("over", name_of(249));
    const auto listed = std::distance(fs::directory_iterator(vpdf), fs::directory_iterator());
    before = job_ids();
    rx_ = std::make_unique<Receiver>(120000);
    ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win("over,2")}));
    EXPECT_TRUE(new_jobs(before, 0).empty());
    EXPECT_EQ(rx_->replies_of_ended(last_pid_), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(vpdf), fs::directory_iterator()), listed);
    const std::string ui = qel_test::read_file(tree_.root() / "ui.log").value_or("");
    EXPECT_NE(ui.find("文書名が長すぎるため出力を中止します(c:\\" + tag_ + "\\over\\I001.txt)"), std::string::npos) << ui;
    EXPECT_TRUE(fs::exists(tree_.root() / data("over/P001.pdat")));
}

// A print order file member whose name is no CP932 text (a lead byte with no trail byte)
// names no file: never a<81 45>.pdat (a・.pdat), which no member names. Nothing prints,
// the member is told as an open error, and mode 9 deletes nothing.
TEST_F(FolderJobProgram, PrintOrderMemberThatIsNoCp932NamesNoFile) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n[QK2]\r\n$pdat2=9\r\n$pdat2_Folder=C:\\" + tag_ + "\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    tree_.write(data("job/a・.pdat"), page(140, false));
    tree_.write(data("job/plist.inf"), "[PrintData]\r\nKeyMax=1\r\n1=a\x83.pdat\r\n");
    auto before = job_ids();
    ASSERT_TRUE(run({"-h", "0", "-p", win("job,0")}));
    EXPECT_EQ(exit_code_, std::optional<uint32_t>(1));
    EXPECT_TRUE(new_jobs(before, 0).empty());
    const std::string ui = qel_test::read_file(tree_.root() / "ui.log").value_or("");
    EXPECT_NE(ui.find("印刷データオープンまたは読み込みで例外発生("), std::string::npos) << ui;
    EXPECT_TRUE(fs::exists(tree_.root() / data("job/a・.pdat")));
    EXPECT_TRUE(fs::exists(tree_.root() / data("job/plist.inf")));
}

}  // namespace
