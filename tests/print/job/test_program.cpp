// The real print program QuillmarkII, run as its own process in a temporary drive tree
// (C:\qel laid out as installed) against the private CUPS server: the queue the mapping file
// chooses, the CUPS job's media, sides, copies and name, the PDF's pages, duplex and folder
// jobs as one document, JPEG pages at the set resolution, the reply WM__PRINTOUT to a
// window of another process, and the settings file of a first run.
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
#include "support/test_support.h"
#include "job_test.h"
#include "program_fixture.h"
#include "support/pdata_builder.h"

namespace fs = std::filesystem;
using plat::text::sj;

extern char** environ;

namespace {

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new job_test::ProgramEnv("print_job_test_program"));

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

// Width and height of a JPEG file from its frame header.
std::pair<int, int> jpeg_size(const std::string& b) {
    for (size_t i = 2; i + 9 < b.size();) {
        if (static_cast<unsigned char>(b[i]) != 0xFF) return {0, 0};
        unsigned char m = static_cast<unsigned char>(b[i + 1]);
        size_t len = (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
        if (m >= 0xC0 && m <= 0xC3) {
            int h = (static_cast<unsigned char>(b[i + 5]) << 8) | static_cast<unsigned char>(b[i + 6]);
            int w = (static_cast<unsigned char>(b[i + 7]) << 8) | static_cast<unsigned char>(b[i + 8]);
            return {w, h};
        }
        i += 2 + len;
    }
    return {0, 0};
}

class Program : public job_test::ProgramFixture {};

// ---- which queue, and what the job carries -------------------------------------------------

struct RouteCase {
    const char* name;
    int16_t paper;
    bool colour;
    const char* mapping;
    std::vector<std::string> extra;  // options before -p
    const char* queue;
    const char* media;
    const char* title;  // the job name after the data folder
};

class Route : public Program, public ::testing::WithParamInterface<RouteCase> {};

const char* kMap =
    "[DefaultPrinter]\r\nSelectPrinter=\"Default\"\r\nA4=QEL_PDF\r\nB4=\r\n"
    "[DefaultPrinterMono]\r\nA4=QEL_OFFICE\r\nA5=QEL_OFFICE\r\n"
    "[PreviewPrinter]\r\nSelectPrinter=\"QEL_OFFICE\"\r\n";

TEST_P(Route, QueueAndJobAttributes) {
    NEED_CUPS();
    const RouteCase& c = GetParam();
    settings("[SETTING]\r\n$pwait=0\r\n");
    mapping(c.mapping);
    tree_.write(data("a.pdat"), page(c.paper, c.colour));
    rx_ = std::make_unique<Receiver>(120000);
    ASSERT_NE(rx_->hwnd, 0u);
    auto before = job_ids();
    std::vector<std::string> args{"-h", std::to_string(rx_->hwnd)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // Entries are lower-cased by the option loop: the job name shows it.
    std::string upper = tag_;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    args.insert(args.end(), {"-p", "C:\\" + upper + "\\A.pdat"});
    ASSERT_TRUE(run(args));
    auto jobs = new_jobs(before);
    ASSERT_EQ(jobs.size(), 1u);
    const auto& j = jobs[0];
    EXPECT_EQ(j.printer, c.queue);
    EXPECT_EQ(j.state, 9) << "job state";
    EXPECT_EQ(j.media, c.media);
    EXPECT_EQ(j.sides, "one-sided");
    EXPECT_LE(j.copies, 1);  // one copy (not asked for, or asked as 1)
    EXPECT_EQ(j.title, "c:\\" + tag_ + "\\" + c.title);
    auto pdf = pdf_of(j);
    ASSERT_FALSE(pdf.empty());
    EXPECT_EQ(pdf_pages(pdf), 1);
    EXPECT_EQ(rx_->replies_of_ended(last_pid_), 1);  // the end reply, once
}

INSTANTIATE_TEST_SUITE_P(
    Mapping, Route,
    ::testing::Values(
        RouteCase{"mono_a4_mono_section", 140, false, kMap, {}, "QEL_OFFICE", "iso_a4_210x297mm", "a.pdat"},
        RouteCase{"colour_a4_colour_section", 140, true, kMap, {}, "QEL_PDF", "iso_a4_210x297mm", "a.pdat"},
        RouteCase{"b4_no_key_default_printer", 240, false, kMap, {}, "QEL_PDF", "jis_b4_257x364mm", "a.pdat"},
        RouteCase{"select_printer_names_a_queue", 240, false,
                  "[DefaultPrinter]\r\nSelectPrinter=\"QEL_OFFICE\"\r\n", {}, "QEL_OFFICE", "iso_a4_210x297mm",
                  "a.pdat"},  // B4 is not offered there: the device's paper
        RouteCase{"pd_wins_over_mapping", 150, false, kMap, {"-pd", "QEL_PDF"}, "QEL_PDF", "iso_a5_148x210mm",
                  "a.pdat"},
        RouteCase{"preview_printer", 240, false, kMap, {"-prv"}, "QEL_OFFICE", "iso_a4_210x297mm",
                  "Prev_a.pdat"},
        RouteCase{"preview_colour_key_wins", 140, true, kMap, {"-prv"}, "QEL_PDF", "iso_a4_210x297mm",
                  "Prev_a.pdat"}),
    [](const ::testing::TestParamInfo<RouteCase>& i) { return std::string(i.param.name); });

// ---- paper, copies and sides the settings and the data ask for --------------------------------

struct ChoiceCase {
    const char* name;
    const char* settings;      // [SETTING] lines
    int16_t paper, data_size;  // of the paper record
    uint8_t copies;
    bool two_files;            // a front and a back file (duplex asked for)
    const char* queue;
    const char* media;
    const char* sides;
    int copies_seen;
    int pages;
};

class Choice : public Program, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(Choice, JobAttributes) {
    NEED_CUPS();
    const ChoiceCase& c = GetParam();
    settings(std::string("[SETTING]\r\n") + c.settings);
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    auto data_page = [&] {
        PdatBuilder b;
        b.paper(0, c.paper, c.data_size, c.copies).line(1, 160, 160, 800, 160, 0xFFFF).end();
        return b.bytes();
    };
    tree_.write(data("c/front.pdat"), data_page());
    tree_.write(data("c/back.pdat"), data_page());
    auto before = job_ids();
    std::string entries = win("c\\front.pdat");
    if (c.two_files) entries += "," + win("c\\back.pdat");
    ASSERT_TRUE(run({"-h", "0", "-pd", c.queue, "-p", entries}));
    auto jobs = new_jobs(before);
    ASSERT_EQ(jobs.size(), 1u);
    const auto& j = jobs[0];
    EXPECT_EQ(j.printer, c.queue);
    EXPECT_EQ(j.media, c.media);
    EXPECT_EQ(j.sides, c.sides);
    if (c.copies_seen > 1) {
        EXPECT_EQ(j.copies, c.copies_seen);
    } else {
        EXPECT_LE(j.copies, 1);
    }
    EXPECT_EQ(pdf_pages(pdf_of(j)), c.pages);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Choice,
    ::testing::Values(
        // $pcPaper 2 forces B4 whatever the data's paper.
        ChoiceCase{"forced_b4", "$pcPaper=2\r\n", 140, 140, 1, false, "QEL_PDF", "jis_b4_257x364mm", "one-sided", 1, 1},
        ChoiceCase{"forced_a5", "$pcPaper=3\r\n", 240, 240, 1, false, "QEL_PDF", "iso_a5_148x210mm", "one-sided", 1, 1},
        // Size comparison finds B5 on the office queue; A3 it does not have falls back to A4.
        ChoiceCase{"b5_by_size", "$pPCheck=1\r\n", 250, 250, 1, false, "QEL_OFFICE", "jis_b5_182x257mm", "one-sided",
                   1, 1},
        ChoiceCase{"a3_missing_by_size", "$pPCheck=1\r\n", 130, 130, 1, false, "QEL_OFFICE", "iso_a4_210x297mm",
                   "one-sided", 1, 1},
        ChoiceCase{"a3_by_constant", "$pPCheck=0\r\n", 130, 130, 1, false, "QEL_PDF", "iso_a3_297x420mm", "one-sided",
                   1, 1},
        // Duplex asked for on the single-sided queue: both pages, one side each.
        ChoiceCase{"duplex_on_single_sided_queue", "", 140, 140, 1, true, "QEL_OFFICE", "iso_a4_210x297mm",
                   "one-sided", 1, 2},
        ChoiceCase{"duplex_on_duplex_queue", "", 140, 140, 1, true, "QEL_PDF", "iso_a4_210x297mm",
                   "two-sided-long-edge", 1, 2},
        // The paper record's copies reach the job.
        ChoiceCase{"three_copies", "", 140, 140, 3, false, "QEL_PDF", "iso_a4_210x297mm", "one-sided", 3, 1}),
    [](const ::testing::TestParamInfo<ChoiceCase>& i) { return std::string(i.param.name); });

TEST_F(Program, MagnificationSettingOverridesThePaperTable) {
    NEED_CUPS();  // the printer choice runs before image output too
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    // A3 data on A4 paper: the table would scale by 0.707; $pmag 0.5 decides instead.
    PdatBuilder b;
    b.paper(0, 140, 130, 1).pallet(1, 0, 0, 0).paint(1, 160, 160, 800, 800, 1).end();
    tree_.write(data("mag/a.pdat"), b.bytes());
    auto dark = [&](const std::string& pmag, int x, int y) {
        settings("[SETTING]\r\n$jpeg=1\r\n$jdpi=100\r\n$pMaskOption=1\r\n$pmag=" + pmag + "\r\n");
        fs::remove(tree_.drive('C') / tag_ / "mag" / "a.jpg");
        EXPECT_TRUE(run({"-h", "0", "-p", win("mag\\a.pdat")}));
        plat::image::Bitmap bmp;
        std::string err;
        EXPECT_TRUE(plat::image::decode_file((tree_.drive('C') / tag_ / "mag" / "a.jpg").string(),
                                             plat::image::Kind::Jpeg, &bmp, &err))
            << err;
        if (bmp.width <= x || bmp.height <= y) return false;
        return ((bmp.at(x, y) >> 8) & 0xFF) < 0x60;
    };
    // 1 unit = 0.625 pixel at 100 dpi: the fill covers 100..500 pixels at scale 1.
    EXPECT_TRUE(dark("1", 400, 400));
    EXPECT_TRUE(dark("0.5", 200, 200));
    EXPECT_FALSE(dark("0.5", 400, 400));
    EXPECT_TRUE(dark("0", 300, 300));   // the table: 0.707 -> 71..354 pixels
    EXPECT_FALSE(dark("0", 400, 400));
}

// ---- documents of several pages --------------------------------------------------------------

TEST_F(Program, FrontAndBackAreOneTwoSidedDocumentAndTheLogsTellTheJob) {
    NEED_CUPS();
    settings("[SETTING]\r\n$plog=1\r\n$dolog=1\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    tree_.write(data("front.pdat"), page(140, false));
    tree_.write(data("back.pdat"), page(140, true));
    auto before = job_ids();
    ASSERT_TRUE(run({"-h", "0", "-p", win("front.pdat") + "," + win("back.pdat")}));
    auto jobs = new_jobs(before);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].printer, "QEL_PDF");
    EXPECT_EQ(jobs[0].sides, "two-sided-long-edge");
    EXPECT_EQ(jobs[0].state, 9);
    EXPECT_EQ(pdf_pages(pdf_of(jobs[0])), 2);

    // The job log: the settings dump with the duplex kind, and the printed list: start, one
    // entry per file with its name, end.
    std::optional<std::string> log;
    for (auto& e : fs::directory_iterator(qel_ / "plog"))
        if (e.path().filename().string().rfind("plog_", 0) == 0)
            log = plat::text::utf16_to_utf8(plat::text::decode_utf16le(*qel_test::read_file(e.path())));
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("【両面印刷指定】: Dup:[1] (0:片面)\n"), std::string::npos);
    EXPECT_NE(log->find("【印刷実行指示】: 通常印刷)【印刷ログ指定】: log_flg:[1]"), std::string::npos);
    EXPECT_LT(log->find("【従来コマンド印刷情報】: 両面印刷指定"), log->find("【メッセージ送信Windowハンドル】"));
    auto list = qel_test::read_file(qel_ / "plog" / "printedList.log");
    ASSERT_TRUE(list);
    const std::string l = plat::text::utf16_to_utf8(plat::text::decode_utf16le(*list));
    const size_t start = l.find("QuillmarkII起動"), cmd = l.find("〔印刷コマンド:C:\\qel\\QuillmarkII.exe -h 0 -p"),
                 front = l.find("[qk1命令]【印刷開始(部数はPrinters初期値):通常印刷】[両面印刷指定(2)],[部数"),
                 back = l.find("[c:\\" + tag_ + "\\back.pdat]"), end = l.find("QuillmarkII終了");
    EXPECT_NE(start, std::string::npos) << l;
    EXPECT_NE(cmd, std::string::npos) << l;
    EXPECT_NE(front, std::string::npos) << l;
    EXPECT_NE(back, std::string::npos) << l;
    EXPECT_NE(end, std::string::npos) << l;
    EXPECT_TRUE(start < cmd && cmd < front && front < back && back < end) << l;
}

TEST_F(Program, FolderIsOneDocumentOfItsPrintDataFiles) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    tree_.write(data("job/p003.pdat"), page(140, false));
    tree_.write(data("job/P001.pdat"), page(140, false));
    tree_.write(data("job/p002.pdat"), page(140, true));
    tree_.write(data("job/notes.txt"), "not a page");
    auto before = job_ids();
    rx_ = std::make_unique<Receiver>(120000);
    ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win("job,0")}));
    auto jobs = new_jobs(before);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].printer, "QEL_OFFICE");
    EXPECT_EQ(jobs[0].sides, "one-sided");
    EXPECT_EQ(pdf_pages(pdf_of(jobs[0])), 3);
    EXPECT_EQ(rx_->replies_of_ended(last_pid_), 1);
}

// ---- JPEG pages ----------------------------------------------------------------------------

struct DpiCase {
    int dpi;
    int16_t paper;
    int w, h;
};

class Jpeg : public Program, public ::testing::WithParamInterface<DpiCase> {};

TEST_P(Jpeg, PagesAtTheSetResolution) {
    NEED_CUPS();  // the printer choice still runs before image output
    const DpiCase& c = GetParam();
    settings("[SETTING]\r\n$jpeg=1\r\n$jdpi=" + std::to_string(c.dpi) + "\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    tree_.write(data("img/a.pdat"), page(c.paper, true));
    auto before = job_ids();
    ASSERT_TRUE(run({"-h", "0", "-p", win("img\\a.pdat")}));
    std::vector<fs::path> jpgs;
    for (auto& e : fs::recursive_directory_iterator(tree_.drive('C')))
        if (e.path().extension() == ".jpg" || e.path().extension() == ".jpeg" || e.path().extension() == ".JPG")
            jpgs.push_back(e.path());
    ASSERT_EQ(jpgs.size(), 1u);
    auto bytes = qel_test::read_file(jpgs[0]);
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), 4u);
    EXPECT_EQ(bytes->substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(jpeg_size(*bytes), std::make_pair(c.w, c.h));
    EXPECT_TRUE(new_jobs(before, 0).empty());  // nothing went to a printer
}

INSTANTIATE_TEST_SUITE_P(Resolutions, Jpeg,
                         ::testing::Values(DpiCase{350, 140, 2894, 4093}, DpiCase{100, 140, 827, 1169},
                                           DpiCase{200, 240, 2024, 2866}));

// ---- the reply to the caller window -----------------------------------------------------------

TEST_F(Program, WaitTicksAndTheEndReachTheCallerWindow) {
    NEED_CUPS();
    // A PDF folder run with JPEG output set shows a box first; it stays open 1.2 s while the
    // 250 ms wait timer replies.
    settings("[SETTING]\r\n$pwait=250\r\n$jpeg=1\r\n$pbar=0\r\n[PDF]\r\n$path=QEL_PDF\r\n$pdfbk=0\r\n");
    tree_.write(data("pdf/a.pdat"), page(140, false));
    tree_.write("ui.txt", "IDOK@1200\n");
    rx_ = std::make_unique<Receiver>(120000);
    auto before = job_ids();
    ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win("pdf,2")}));
    const int replies = rx_->replies_of_ended(last_pid_);
    EXPECT_GE(replies, 1 + 3);
    EXPECT_LE(replies, 1 + 12);
    auto jobs = new_jobs(before);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].printer, "QEL_PDF");
}

// A page of many records: drawing it takes a while.
std::string long_page() {
    PdatBuilder b;
    b.paper(0, 140, 140, 1);
    for (int i = 0; i < 1500; ++i) {
        const uint16_t x = static_cast<uint16_t>(100 + i % 1000), y = static_cast<uint16_t>(100 + (i * 7) % 1600);
        b.line(1, x, y, static_cast<uint16_t>(x + 100), static_cast<uint16_t>(y + 60), 0xFFFF);
    }
    b.end();
    return b.bytes();
}

TEST_F(Program, MessagesAreHandledWhilePagesAreDrawn) {
    NEED_CUPS();
    // No box keeps this job waiting: the wait timer's replies come from the drawing itself.
    settings("[SETTING]\r\n$pwait=50\r\n$jpeg=1\r\n$jdpi=100\r\n$pbar=1\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    for (int i = 0; i < 4; ++i) tree_.write(data("long/p" + std::to_string(i) + ".pdat"), long_page());
    rx_ = std::make_unique<Receiver>(120000);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win("long,0")}, 120000));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_GT(ms, 400) << "the job ended too soon to show ticks";
    EXPECT_GE(rx_->replies(), 1 + 2) << "ran " << ms << " ms";
}

TEST_F(Program, CancelButtonStopsAFolderRunWhilePagesAreDrawn) {
    NEED_CUPS();
    settings("[SETTING]\r\n$jpeg=1\r\n$jdpi=100\r\n$pbar=1\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    const int files = 6;
    for (int i = 0; i < files; ++i) tree_.write(data("cancel/p" + std::to_string(i) + ".pdat"), long_page());
    rx_ = std::make_unique<Receiver>(120000);
    std::vector<std::string> items{"C:\\qel\\QuillmarkII.exe", "-h", std::to_string(rx_->hwnd), "-p", win("cancel,0")};
    plat::process::StartOptions opt;
    opt.current_directory = "C:\\";
    auto p = plat::process::start_host(qel_ / "QuillmarkII.exe", std::vector<std::string>(items.begin() + 1, items.end()),
                                       opt, plat::process::join_command_line(items));
    ASSERT_TRUE(p);
    // The progress form's cancel button, pressed as soon as the form shows.
    plat::win::HWND form = 0;
    for (int i = 0; i < 3000 && !form; ++i) {
        form = plat::win::find_window("TForm1", nullptr);
        if (form && !plat::win::is_window_visible(form)) form = 0;
        if (!form) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(form, 0u);
    plat::win::post_message(form, plat::win::WM_COMMAND, 1001, 0);
    ASSERT_EQ(p->wait(120000), plat::process::WAIT_OBJECT_0);
    int pages = 0;
    for (auto& e : fs::recursive_directory_iterator(tree_.drive('C')))
        pages += e.path().extension() == ".jpg";
    EXPECT_GE(pages, 1);
    EXPECT_LT(pages, files);
    auto ui = qel_test::read_file(tree_.root() / "ui.log");
    ASSERT_TRUE(ui);
    EXPECT_NE(ui->find("印刷を中止しました"), std::string::npos) << *ui;
    EXPECT_EQ(rx_->replies_of_ended(p->pid()), 1);
}

TEST_F(Program, CancelledPrinterChoiceEndsTheProcessWithOneReply) {
    NEED_CUPS();
    settings("[SETTING]\r\n$PrinterSelect=1\r\n$pbar=0\r\n");
    tree_.write(data("sel/a.pdat"), page(140, false));
    // The printer choice form: its close box, then Yes to "cancel the print?".
    tree_.write("ui.txt", "close\nIDYES\n");
    rx_ = std::make_unique<Receiver>(120000);
    auto before = job_ids();
    ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win("sel,3")}));
    // The engine ends the process, but the caller window is not left waiting; the exit code
    // says nothing was printed, and the data stays.
    EXPECT_EQ(rx_->replies_of_ended(last_pid_), 1);
    EXPECT_EQ(exit_code_, 1u);
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "sel" / "a.pdat"));
    EXPECT_TRUE(new_jobs(before, 0).empty());
    auto ui = qel_test::read_file(tree_.root() / "ui.log");
    ASSERT_TRUE(ui);
    EXPECT_NE(ui->find("出力プリンタ選択画面"), std::string::npos) << *ui;
}

// ---- the settings file -------------------------------------------------------------------------

std::string ini_value(const std::string& file, const std::string& key) {
    auto at = file.find(key + "=");
    if (at == std::string::npos) return "<missing>";
    auto end = file.find_first_of("\r\n", at);
    return file.substr(at + key.size() + 1, end - at - key.size() - 1);
}

TEST_F(Program, FirstRunWritesTheSettingsFromTheLegacyOptionsAndLaterRunsReadItAfresh) {
    rx_ = std::make_unique<Receiver>(120000);
    const std::string h = std::to_string(rx_->hwnd);
    ASSERT_TRUE(run({"-h", h, "-a", "9", "-t", "5000", "-x", "0.95", "-f", "-g", "-delprv"}));
    auto inf = qel_test::read_file(qel_ / "quill_mark.inf");
    ASSERT_TRUE(inf);
    EXPECT_EQ(ini_value(*inf, "$pmap"), "1");
    EXPECT_EQ(ini_value(*inf, "$pwait"), "5000");
    EXPECT_EQ(ini_value(*inf, "$plog"), "1");
    EXPECT_EQ(ini_value(*inf, "$pdat"), "1");
    EXPECT_EQ(ini_value(*inf, "$pmag").substr(0, 4), "0.95");
    EXPECT_EQ(ini_value(*inf, "$pPCheck"), "0");
    EXPECT_EQ(rx_->replies_of_ended(last_pid_), 1);
    // $plog 1 from the new file: the run's job log exists.
    auto count_logs = [&] {
        int n = 0;
        for (auto& e : fs::directory_iterator(qel_ / "plog")) n += e.path().filename().string().rfind("plog_", 0) == 0;
        return n;
    };
    EXPECT_EQ(count_logs(), 1);

    // The file is read afresh by the next run: the job log switched off there, and legacy
    // options of a run that finds the file change nothing.
    settings("[SETTING]\r\n$plog=0\r\n$pmap=3\r\n");
    for (auto& e : fs::directory_iterator(qel_ / "plog")) fs::remove(e.path());
    ASSERT_TRUE(run({"-h", h, "-a", "5", "-f", "-delprv"}));
    EXPECT_EQ(count_logs(), 0);
    EXPECT_EQ(*qel_test::read_file(qel_ / "quill_mark.inf"), "[SETTING]\r\n$plog=0\r\n$pmap=3\r\n");
    EXPECT_EQ(rx_->replies_of_ended(last_pid_), 2);
}

TEST_F(Program, AnUnreadableSettingsFileIsNeverOverwritten) {
    // A time limit that is no date makes the file unreadable for the run.
    const std::string body =
        "[SETTING]\r\n$plog=1\r\n$plogTimeLimit=not a date\r\n$pFontMin=MyFace\r\n[PDF]\r\n$path=QEL_PDF\r\n";
    settings(body);
    ASSERT_TRUE(run({"-a", "2", "-t", "100", "-delprv"}));
    EXPECT_EQ(*qel_test::read_file(qel_ / "quill_mark.inf"), body);
    auto ui = qel_test::read_file(tree_.root() / "ui.log");
    ASSERT_TRUE(ui);
    EXPECT_NE(ui->find("infが読めませんでした"), std::string::npos) << *ui;
}

}  // namespace
