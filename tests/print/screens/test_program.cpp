// The system menu in the real print program, offscreen and driven by scripts: the small
// menu of a start without options, and the debug screen's print and analysis runs, log
// viewer, history, image viewer and spooler tab, each screen saved as a picture.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <QImage>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "plat/base/text/text.h"
#include "plat/print/print.h"
#include "job_test.h"
#include "program_fixture.h"
#include "plat/base/profile/profile.h"
#include "support/pdata_builder.h"
#include "support/odd_files.h"
#include "support/pdf_outline.h"
#include "support/bounds.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new job_test::ProgramEnv("print_screens_test"));

using job_test::have_cups;

std::string page() {
    PdatBuilder b;
    b.paper(0, 140, 140, 1);
    b.line(0, 160, 160, 1600, 160, 0xFFFF).line(0, 160, 400, 1600, 1200, 0xFFFF).end();
    return b.bytes();
}

const fs::path kShots = qel_test::artifacts_dir() / "screens";

class MenuProgram : public job_test::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("QEL_UI_SHOT_DIR", kShots.string()));
        settings("[SETTING]\r\n$pwait=0\r\n$plog=0\r\n");
    }
    // The log line that starts with `prefix`, or "" when there is none.
    std::string line_of(const std::string& prefix) {
        for (const auto& l : log())
            if (l.rfind(prefix, 0) == 0) return l;
        return {};
    }
    QSize shot_size(const char* name) { return QImage(QString::fromStdString((kShots / (std::string(name) + ".png")).string())).size(); }
};

const std::string kSmall = "screen|システムメニュー(1.5.3.2)|";

TEST_F(MenuProgram, StartWithoutOptionsOpensTheSmallMenu) {
    fs::remove(kShots / "sysmenu-small.png");
    script({"shot sysmenu-small", "click Button12", "click Button3"});
    ASSERT_TRUE(run({}));
    EXPECT_TRUE(logged(kSmall + "open TSysMenu1|0x0|modal"));
    EXPECT_TRUE(logged(kSmall + "click Button12|0x0|hidden"));   // debug-only: hidden
    EXPECT_TRUE(logged(kSmall + "closed TSysMenu1|0x0|1"));
    EXPECT_EQ(shot_size("sysmenu-small"), QSize(464, 308));
}

// An outside program the debug screen starts and waits for (a plug-in of the document
// filing tab, the bookmark tool) that hangs: the wait runs the loop, and SIGTERM ends the
// print program as soon as it ends the same menu standing idle (the control), with no box.
// The hung program runs on by itself.
TEST_F(MenuProgram, AHungOutsideProgramDoesNotHoldTheEndingSignal) {
    struct Case {
        const char* name;
        const char* program;  // under C:
        std::vector<std::string> clicks;
    } cases[] = {
        {"plug-in", "Program Files/PFU/Raku2/plugin/RkBindOpe.exe", {"tab PageControl1 1", "click Button8"}},
        {"bookmark tool", "Program Files/Antenna/Outliner/OutlinerCmd.exe", {"tab PageControl1 4", "click Button24"}},
    };
    const fs::path started = tree_.root() / "started";
    auto start_menu = [&] {
        std::vector<std::string> items{"C:\\qel\\QuillmarkII.exe", "-debug"};
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        return plat::process::start_host(qel_ / "QuillmarkII.exe", {"-debug"}, opt, plat::process::join_command_line(items));
    };
    // The time from SIGTERM to the end once ready() holds; negative when it never did or
    // the program did not end.
    auto end_when = [&](const std::function<bool(plat::process::Process&)>& ready) {
        using namespace std::chrono;
        auto p = start_menu();
        if (!p || !qel_test::within(qel_test::kReadyMs, [&] { return ready(*p) || p->wait(0) == plat::process::WAIT_OBJECT_0; }) ||
            p->wait(0) == plat::process::WAIT_OBJECT_0)
            return -1ms;
        const auto t0 = steady_clock::now();
        if (::kill(p->pid(), SIGTERM) != 0 || p->wait(qel_test::kReadyMs) != plat::process::WAIT_OBJECT_0) return -1ms;
        return duration_cast<milliseconds>(steady_clock::now() - t0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The control: the menu open on the same tab, waiting for its user.
        fs::remove(tree_.root() / "ui.log");
        script({"IDOK", c.clicks[0] + "@" + std::to_string(qel_test::kReadyMs)});
        const auto control = end_when([&](plat::process::Process&) { return logged(kSmall + "open TSysMenu1|0x0|modal"); });
        ASSERT_GE(control.count(), 0) << "the idle menu did not open or did not end";

        fs::remove(started);
        const fs::path program = tree_.write(std::string("C/") + c.program,
                                             "#!/bin/sh\necho $$ > '" + started.string() + ".new'\nmv '" +
                                                 started.string() + ".new' '" + started.string() + "'\nexec sleep 600\n");
        fs::permissions(program, fs::perms::owner_all);
        fs::remove(tree_.root() / "ui.log");
        script({"IDOK", c.clicks[0], c.clicks[1]});
        const auto took = end_when([&](plat::process::Process&) { return fs::exists(started); });
        // The hung program, ended here whatever became of the print program.
        struct EndHung {
            pid_t pid;
            ~EndHung() {
                if (pid > 0) ::kill(pid, SIGKILL);
            }
        } hung{static_cast<pid_t>(std::atol(qel_test::read_file(started).value_or("0").c_str()))};
        ASSERT_GE(took.count(), 0) << "the program never started the hung one, or did not end";
        EXPECT_EQ(::kill(hung.pid, 0), 0) << "the hung program did not run on by itself";
        const qel_test::ControlBound bound{control};
        std::printf("%s: SIGTERM to the end %lld ms (control %lld ms, bound %lld ms)\n", c.name, (long long)took.count(),
                    (long long)control.count(), (long long)bound.bound().count());
        EXPECT_LE(took, bound.bound());
        // The debug start's notice is the one box.
        for (const auto& line : log())
            if (line.rfind("box|", 0) == 0) {
                EXPECT_EQ(line.find("楽々"), std::string::npos) << "a box after the signal: " << line;
                EXPECT_EQ(line.find("アウトライナー"), std::string::npos) << "a box after the signal: " << line;
            }
        fs::remove(program);
    }
}

TEST_F(MenuProgram, TheMenuFadesOutForASecondBeforeItCloses) {
    // The end button and the window's close box alike: the picture taken just before is
    // a second older than the log's last line, written once the menu has closed.
    struct Case {
        const char* line;
        const char* result;
    } cases[] = {{"click Button3", "1"}, {"close", "2"}};
    for (const Case& c : cases) {
        fs::remove(kShots / "sysmenu-before-close.png");
        fs::remove(tree_.root() / "ui.log");
        script({"shot sysmenu-before-close", c.line});
        ASSERT_TRUE(run({})) << c.line;
        EXPECT_TRUE(logged(kSmall + "closed TSysMenu1|0x0|" + c.result)) << c.line;
        EXPECT_EQ(log().back(), kSmall + c.line + "|0x0|ok") << c.line;
        const auto shot = fs::last_write_time(kShots / "sysmenu-before-close.png");
        const auto closed = fs::last_write_time(tree_.root() / "ui.log");
        EXPECT_GE(closed - shot, std::chrono::milliseconds(950)) << c.line;
    }
}

TEST_F(MenuProgram, DeviceChoicesSayTheirFailureWithoutAPrinterList) {
    // No print server answers: no list of printers, so neither choice shows its form; each
    // says its failure, the PDF device stays as it was and no paper list is written.
    env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("CUPS_SERVER", (tree_.root() / "no-server.sock").string()));
    settings("[SETTING]\r\n$pwait=0\r\n$plog=0\r\n[PDF]\r\n$path=QEL_PDF\r\n");
    script({"IDOK", "click Button1", "IDOK", "click Button30", "IDOK", "click Button3"});
    ASSERT_TRUE(run({"-debug"}));
    const std::string dbg = "screen|システムメニュー(1.5.3.2)|";
    EXPECT_TRUE(logged("box|QuillmarkII|PDFドライバ選択画面処理中に例外が発生しました。\\nquill_mark.infを開いていないか確認して下さい。|0x0|IDOK"));
    EXPECT_TRUE(logged("box|QuillmarkII|プリンタドライバ選択画面処理中に例外が発生しました|0x0|IDOK"));
    EXPECT_TRUE(logged(dbg + "click Button1|0x0|ok"));
    EXPECT_TRUE(logged(dbg + "click Button30|0x0|ok"));
    for (const auto& l : log()) EXPECT_EQ(l.find("SelPrn1"), std::string::npos) << l;
    EXPECT_EQ(plat::profile::get_string(plat::profile::File(qel_ / "quill_mark.inf"), "PDF", "$path", ""), "QEL_PDF");
    EXPECT_FALSE(fs::exists(qel_ / "ppaperlist.txt"));
}

TEST_F(MenuProgram, DebugScreenRunsPrintAndAnalysisThenViewsLogHistoryAndImages) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    tree_.write(data("a.pdat"), page());
    tree_.write(data("b.pdat"), page());
    // First start: a print run with JPEG output and an analysis run.
    script({"IDOK",  // the debug start's notice
            "shot sysmenu-debug", "click Button4", win("a.pdat"), "check CheckBox11 1", "click Button13",
            "tab PageControl1 2", "check patcheck2 1", "click Button14", win("b.pdat"), "click Button15",
            "shot sysmenu-analysis", "click Button3"});
    ASSERT_TRUE(run({"-debug"}));
    EXPECT_EQ(shot_size("sysmenu-debug"), QSize(1018, 768));
    const std::string dbg = "screen|システムメニュー(1.5.3.2)|";
    EXPECT_TRUE(logged(dbg + "click Button13|0x0|ok"));
    EXPECT_TRUE(logged(dbg + "click Button15|0x0|ok"));
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "a.jpg")) << "the print run's JPEG page";
    // The analysis run left its log and its page under qel\palog.
    std::vector<fs::path> logs, jpegs;
    for (auto& e : fs::directory_iterator(qel_ / "palog")) {
        if (e.path().extension() == ".txt") logs.push_back(e.path());
        if (e.path().extension() == ".jpg") jpegs.push_back(e.path());
    }
    ASSERT_EQ(logs.size(), 1u);
    ASSERT_EQ(jpegs.size(), 1u);
    auto text = qel_test::read_file(logs[0]);
    ASSERT_TRUE(text && !text->empty());
    auto hist = qel_test::read_file(qel_ / "print_history_pdat.txt");
    ASSERT_TRUE(hist);
    EXPECT_EQ(*hist, "[HISTORY]\r\n1=" + win("a.pdat") + "\r\n2=" + win("b.pdat") + "\r\n");

    // A word of the log, searched in lower case.
    std::string utf8 = plat::text::cp932_to_utf8(*text);
    std::string word;
    for (size_t i = 0; i + 4 <= utf8.size() && word.empty(); ++i)
        if (std::all_of(utf8.begin() + i, utf8.begin() + i + 4, [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
            word = utf8.substr(i, 4);
    ASSERT_FALSE(word.empty()) << utf8.substr(0, 200);
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // Second start: the log viewer, the history and the image viewer at each size, the spooler.
    fs::remove(tree_.root() / "ui.log");
    const std::string log_win = "C:\\qel\\palog\\" + logs[0].filename().string();
    script({"IDOK", "tab PageControl1 3", log_win, "set Edit1 " + lower, "click SpeedButton2", "shot sysmenu-log",
            "set Edit1 qqqq-none", "click SpeedButton2", "IDOK", "tab PageControl1 0", "click Label1",
            "shot history", "dblclick ListBox1 1", "tab PageControl1 6", "click SpeedButton7",
            "select FileListBox1 0", "select RadioGroup1 0", "shot idisp-1", "select RadioGroup1 1", "shot idisp-2",
            "select RadioGroup1 2", "shot idisp-4", "select RadioGroup1 3", "shot idisp-8", "click SpeedButton1",
            "click SpeedButton9", "shot pdatutility-program", "click SpeedButton4",
            "tab PageControl1 5", "click Button32", "shot sysmenu-spooler", "click Button3"});
    ASSERT_TRUE(run({"-debug"}));
    EXPECT_TRUE(logged(dbg + "click SpeedButton2|0x0|ok"));
    EXPECT_TRUE(logged("box|QuillmarkII|検索文字列：[qqqq-none] は見つかりませんでした。|0x0|IDOK"));
    // Only the missing word was reported: the first search found its word.
    int not_found = 0;
    for (const auto& l : log()) not_found += l.find("見つかりませんでした") != std::string::npos;
    EXPECT_EQ(not_found, 1);
    EXPECT_TRUE(logged("screen|デバッグモード pdat利用履歴リスト|open THistoryPdatForm|0x0|modal"));
    EXPECT_TRUE(logged("screen|デバッグモード pdat利用履歴リスト|closed THistoryPdatForm|0x0|1"));
    for (const char* s : {"select RadioGroup1 0", "select RadioGroup1 1", "select RadioGroup1 2", "select RadioGroup1 3"})
        EXPECT_TRUE(logged(std::string("screen|イメージ表示画面|") + s + "|0x0|ok")) << s;
    EXPECT_TRUE(logged("screen|PDatUtility|closed TPDatUtility|0x0|1"));
    for (const char* s : {"sysmenu-log", "history", "idisp-1", "idisp-2", "idisp-4", "idisp-8", "pdatutility-program",
                          "sysmenu-spooler"})
        EXPECT_FALSE(shot_size(s).isEmpty()) << s;
    // The image viewer opens maximised: the screen's size, not the design's 1000 x 700.
    EXPECT_NE(shot_size("idisp-1"), QSize(1000, 700));
    for (const char* s : {"idisp-2", "idisp-4", "idisp-8"}) EXPECT_EQ(shot_size(s), shot_size("idisp-1")) << s;
    EXPECT_TRUE(logged(dbg + "closed TSysMenu1|0x0|1"));
}


// The analysis log viewer tells a log that is there but too large to show (64 MiB and one
// byte) from one that is missing (which its open dialog already refuses, the dialog
// staying open until cancelled).
TEST_F(MenuProgram, LogViewerTellsATooLargeLogFromAMissingOne) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    fs::create_directories(qel_ / "palog");
    ASSERT_TRUE(qel_test::lay_odd(qel_ / "palog" / "big.txt", qel_test::Odd::oversized, (64ull << 20) + 1));
    script({"IDOK", "tab PageControl1 3", "C:\\qel\\palog\\big.txt", "IDOK", "click SpeedButton6",
            "C:\\qel\\palog\\none.txt", "IDOK", "IDCANCEL", "click Button3"});
    ASSERT_TRUE(run({"-debug"}));
    std::vector<std::string> boxes;
    for (const auto& l : log())
        if (l.rfind("box|", 0) == 0 && l.find("解析ログ") != std::string::npos) boxes.push_back(l);
    ASSERT_EQ(boxes.size(), 2u) << ::testing::PrintToString(log());
    EXPECT_NE(boxes[0].find("解析ログが大きすぎるため表示できません(64MBまで)。"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("big.txt"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[1].find("C:\\qel\\palog\\none.txt\\nファイルが見つかりません。"), std::string::npos) << boxes[1];
}

// ---- the list buttons, the printer choice form, the bookmark screen and the on-screen page --

TEST_F(MenuProgram, ListButtonsWriteTheListsAndThePaperListAsksForTheDevice) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    for (const char* shot : {"selprn1-paperlist"}) fs::remove(kShots / (std::string(shot) + ".png"));
    script({"click Button2", "IDOK", "click Button29", "IDOK", "click Button30", "shot selprn1-paperlist",
            "dblclick ListBox1 1", "IDYES", "IDOK", "click Button3"});
    ASSERT_TRUE(run({}));
    EXPECT_TRUE(logged(kSmall + "click Button2|0x0|ok"));
    EXPECT_TRUE(logged("box|QuillmarkII|C:\\qel\\pfontlist.txtを作成しました|0x0|IDOK"));
    EXPECT_TRUE(logged("box|QuillmarkII|C:\\qel\\pprinterlist.txtを作成しました|0x0|IDOK"));
    EXPECT_TRUE(logged("screen|印刷可能用紙リスト出力画面|open SelPrn1|0x0|modal"));
    EXPECT_TRUE(logged("screen|印刷可能用紙リスト出力画面|dblclick ListBox1 1|0x0|ok"));
    EXPECT_TRUE(logged("box|QuillmarkII|C:\\qel\\ppaperlist.txtを作成しました|0x0|IDOK"));
    EXPECT_EQ(shot_size("selprn1-paperlist"), QSize(428, 390));
    auto utf8 = [&](const char* name) {
        return plat::text::cp932_to_utf8(qel_test::read_file(qel_ / name).value_or(""));
    };
    EXPECT_NE(utf8("pfontlist.txt").find("\nIPAMincho\n"), std::string::npos);
    EXPECT_NE(utf8("pprinterlist.txt").find("\n■QEL_PDF\n□QEL_OFFICE\n"), std::string::npos);
    std::string papers = utf8("ppaperlist.txt");
    EXPECT_NE(papers.find("■[QEL_OFFICE]プリンタドライバの印刷可能用紙リスト"), std::string::npos) << papers;
    EXPECT_NE(papers.find("【指定可能用紙種類】= [3]種類"), std::string::npos) << papers;
}

TEST_F(MenuProgram, PrinterChoicesAreMadeOnTheListForm) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    // -winprt: a rejected confirmation, then a confirmed one.
    script({"shot selprn1-winprt", "dblclick ListBox1 0", "IDNO", "dblclick ListBox1 1", "IDYES"});
    ASSERT_TRUE(run({"-winprt"}));
    const std::string form = "screen|デフォルト印刷プリンター選択画面|";
    EXPECT_TRUE(logged(form + "open SelPrn1|0x0|modal"));
    EXPECT_TRUE(logged("box|デフォルト印刷プリンター選択画面|QEL_PDFを選択しました。\\nよろしいですか？|0x40044|IDNO"));
    EXPECT_TRUE(logged(form + "closed SelPrn1|0x0|1"));
    EXPECT_EQ(shot_size("selprn1-winprt"), QSize(428, 390));
    plat::profile::File map(qel_ / "WinPrinterSet.inf");
    EXPECT_EQ(plat::profile::get_string(map, "DefaultPrinter", "SelectPrinter", ""), "QEL_OFFICE");
    // -prvprt: the window's close button; the closing questions keep the form open on No
    // (it is not closed and shown again: it stays up as it was), then an entry is chosen.
    fs::remove(tree_.root() / "ui.log");
    script({"close", "IDNO", "IDNO", "dblclick ListBox1 0", "IDYES"});
    ASSERT_TRUE(run({"-prvprt"}));
    const std::string prv = "screen|プレビュー用印刷プリンター選択画面|";
    std::vector<std::string> form_lines;
    for (const auto& l : log())
        if (l.rfind(prv, 0) == 0) form_lines.push_back(l.substr(prv.size()));
    EXPECT_EQ(form_lines, (std::vector<std::string>{"open SelPrn1|0x0|modal", "close|0x0|ok", "closed SelPrn1|0x0|1",
                                                    "dblclick ListBox1 0|0x0|ok"}));
    EXPECT_TRUE(logged("box|プレビュー用印刷プリンター選択画面|何も変更せずに終了しますか？|0x40034|IDNO"));
    EXPECT_TRUE(logged("box|プレビュー用印刷プリンター選択画面|通常使うプリンタを設定をしますか？|0x40034|IDNO"));
    EXPECT_EQ(plat::profile::get_string(map, "PreviewPrinter", "SelectPrinter", ""), "QEL_PDF");
}

TEST_F(MenuProgram, EnterOnThePrinterListConfirmsTheSelectedEntry) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    // -winprt: Enter with no entry selected does nothing; the arrow keys select, Enter
    // confirms (No keeps the form up with the entry undone, Yes closes it).
    script({"key ListBox1 Enter", "key ListBox1 Down", "key ListBox1 Enter", "IDNO", "key ListBox1 Down",
            "shot selprn1-keys", "key ListBox1 Enter", "IDYES"});
    ASSERT_TRUE(run({"-winprt"}));
    const std::string form = "screen|デフォルト印刷プリンター選択画面|";
    std::vector<std::string> lines;
    for (const auto& l : log())
        if (l.rfind(form, 0) == 0 || l.rfind("box|", 0) == 0) lines.push_back(l);
    const std::string shot = (kShots / "selprn1-keys.png").string();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         form + "open SelPrn1|0x0|modal",
                         form + "key ListBox1 Enter|0x0|ok",
                         form + "key ListBox1 Down|0x0|ok",
                         "box|デフォルト印刷プリンター選択画面|QEL_PDFを選択しました。\\nよろしいですか？|0x40044|IDNO",
                         form + "key ListBox1 Enter|0x0|ok",
                         form + "key ListBox1 Down|0x0|ok",
                         form + "shot selprn1-keys|0x0|ok " + shot,
                         "box|デフォルト印刷プリンター選択画面|QEL_OFFICEを選択しました。\\nよろしいですか？|0x40044|IDYES",
                         form + "closed SelPrn1|0x0|1",
                         form + "key ListBox1 Enter|0x0|ok",
                     }));
    EXPECT_EQ(shot_size("selprn1-keys"), QSize(428, 390));
    plat::profile::File map(qel_ / "WinPrinterSet.inf");
    EXPECT_EQ(plat::profile::get_string(map, "DefaultPrinter", "SelectPrinter", ""), "QEL_OFFICE");
}

TEST_F(MenuProgram, BookmarkScreenAddsTheFolderJobsBookmarksToItsPdf) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    // A PDF folder job: its document name names the PDF, its information files the bookmarks.
    settings("[SETTING]\r\n$pwait=0\r\n$plog=0\r\n$pbar=0\r\n[PDF]\r\n$pdfbk=1\r\n$path=QEL_PDF\r\n");
    tree_.write(data("job/P001.pdat"), page());
    tree_.write(data("job/P002.pdat"), page());
    tree_.write(data("job/P003.pdat"), page());
    tree_.write(data("job/I001.txt"), "[DATA]\r\nnendo=" + tag_ + "\r\nusername=u\r\nprogram_name=P\r\n"
                                      "kaisou_06=" + plat::text::sj("売上") + "\r\napage=1\r\n");
    tree_.write(data("job/I002.txt"), "[DATA]\r\nkaisou_06=Costs, \"net\"\r\napage=3\r\n");
    tree_.write(data("job/I003.txt"), "[DATA]\r\nkaisou_06=Notes\r\napage=2\r\n");
    auto before = job_ids();
    ASSERT_TRUE(run({"-p", win("job,2")}));
    auto jobs = new_jobs(before);
    ASSERT_EQ(jobs.size(), 1u);
    const std::string name = tag_ + "_u_P";
    fs::path printed = pdf_of(jobs[0]);
    ASSERT_EQ(printed.filename(), name + ".pdf");
    ASSERT_EQ(pdf_pages(printed), 3);
    ASSERT_TRUE(fs::exists(tree_.drive('C') / "vpdf" / (name + ".csv")));
    // The PDF printer's file lies in the PDF folder; the bookmark tool where the settings say.
    fs::copy_file(printed, tree_.drive('C') / "vpdf" / (name + ".pdf"));
    fs::path tool_dir = tree_.drive('C') / "Program Files" / "Antenna" / "Outliner";
    fs::create_directories(tool_dir);
    fs::copy_file(QEL_OUTLINERCMD, tool_dir / "OutlinerCmd.exe");

    fs::remove(tree_.root() / "ui.log");
    script({"click Button27", "shot addbookmark1", "click Button23", "C:\\vpdf\\" + name + ".pdf", "click Button24",
            "shot addbookmark1-chosen", "click Button1", "click Button3"});
    ASSERT_TRUE(run({}));
    const std::string bk = "screen|しおり追加処理画面|";
    EXPECT_TRUE(logged(bk + "open AddBookMark1|0x0|modal"));
    EXPECT_TRUE(logged(bk + "click Button24|0x0|ok"));
    EXPECT_TRUE(logged(bk + "closed AddBookMark1|0x0|1"));
    EXPECT_EQ(shot_size("addbookmark1"), QSize(842, 570));
    EXPECT_EQ(line_of("box|"), "") << "no message: the tool ran";
    fs::path out = tree_.drive('C') / "vpdf" / (name + "_bk.pdf");
    ASSERT_TRUE(fs::exists(out));
    EXPECT_TRUE(qel_test::qpdf_check(out));
    auto o = qel_test::read_outlines(out);
    ASSERT_TRUE(o);
    ASSERT_EQ(o->size(), 3u);
    EXPECT_EQ((*o)[0].title, "売上");
    EXPECT_EQ((*o)[0].page, 1);
    EXPECT_EQ((*o)[1].title, "Costs, \"net\"");
    EXPECT_EQ((*o)[1].page, 3);
    EXPECT_EQ((*o)[2].title, "Notes");
    EXPECT_EQ((*o)[2].page, 2);
}

TEST_F(MenuProgram, JpegRunShowsThePageOnScreenWhenAsked) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    tree_.write(data("a.pdat"), page());
    script({"IDOK", "click Button4", win("a.pdat"), "check CheckBox11 1", "set LabeledEdit1 100", "check CheckBox17 1",
            "click Button13", "shot printviewer", "click SpeedButton1", "click Button3"});
    ASSERT_TRUE(run({"-debug"}));
    EXPECT_TRUE(logged("screen|PrintViewer|open PrintViewer|0x0|modal"));
    EXPECT_TRUE(logged("screen|PrintViewer|click SpeedButton1|0x0|ok"));
    EXPECT_TRUE(logged("screen|PrintViewer|closed PrintViewer|0x0|1"));
    EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "a.jpg"));
    // The page (A4 at 100 dpi: 827 x 1170) is larger than the form: shown at full size in
    // the scrolling view, whose top-left shows the page's white paper and its first line.
    // The form opens maximised: its picture is the work area of the screen (larger than
    // the design's 682 wide), the page's view above the 47-pixel panel.
    QImage shot(QString::fromStdString((kShots / "printviewer.png").string()));
    ASSERT_GT(shot.width(), 682);
    ASSERT_GT(shot.height(), 47 + 200);
    auto dark_in = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += qGray(shot.pixel(x, y)) < 96;
        return n;
    };
    EXPECT_GT(dark_in(150, 90, 650, 110), 400) << "the first line, drawn at full size";
    EXPECT_EQ(dark_in(150, 150, 650, 200), 0) << "white paper under it";
}

}  // namespace

namespace {

// The spooler tab in the real program, its current printer a paused queue of this test's own
// with a held job (the words themselves are checked in the test process: test_units.cpp).
TEST_F(MenuProgram, SpoolerTabOfAPausedQueueWithAHeldJob) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    const std::string server = std::getenv("CUPS_SERVER");
    const char* dir = std::getenv("QEL_CUPS_DIR");
    ASSERT_TRUE(dir);
    const std::string q = "QEL_PAUSED_" + std::to_string(getpid());
    auto run_tool = [&](const std::vector<std::string>& argv) {
        return job_test::capture(argv, tree_.root() / "tool.txt").has_value();
    };
    ASSERT_TRUE(run_tool({"lpadmin", "-h", server, "-p", q, "-E", "-v", std::string("qelpdf:") + dir + "/out/" + q, "-P",
                          std::string(dir) + "/qel-office.ppd"}));
    struct Drop {
        std::function<void()> f;
        ~Drop() { f(); }
    } drop{[&] { run_tool({"lpadmin", "-h", server, "-x", q}); }};
    ASSERT_TRUE(run_tool({"cupsdisable", "-h", server, q}));
    tree_.write("held.txt", "held job\n");
    ASSERT_TRUE(run_tool({"lp", "-h", server, "-d", q, "-H", "hold", (tree_.root() / "held.txt").string()}));
    env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("PRINTER", q));
    fs::remove(kShots / "sysmenu-spooler-paused.png");
    script({"IDOK", "tab PageControl1 5", "click Button32", "click Button32", "shot sysmenu-spooler-paused",
            "text RichEdit2", "click Button3"});
    ASSERT_TRUE(run({"-debug"}));
    EXPECT_TRUE(logged("screen|システムメニュー(1.5.3.2)|click Button32|0x0|ok"));
    EXPECT_EQ(shot_size("sysmenu-spooler-paused"), QSize(1018, 768));
    // The words on the tab: the three notes and the paused queue's condition (no error, and
    // the held job is not printing), once per press.
    const std::string report =
        "この情報は、プリンター側で設定していないと取得できないものです。\\n"
        "また以下の情報は、エラーなどが検出出来なかった場合は正常となります。\\n"
        "従って、正常の情報が表示されていても検出出来ていないだけの可能性があります。\\n"
        ">[一時停止状態です(PRINTER_STATUS_PAUSED)]\\n";
    EXPECT_EQ(line_of("screen|システムメニュー(1.5.3.2)|text RichEdit2|"),
              "screen|システムメニュー(1.5.3.2)|text RichEdit2|0x0|ok " + report + "\\n" + report);
}

}  // namespace

namespace {

// Runs from the debug screen, checked in the job log field by field: the record's values
// take the place of the settings, the job log stops when its box is unchecked, the PDF
// output box makes a PDF run of a single file and of a folder with code 0, the old duplex
// asks for the back side, and no reply reaches a caller window after a run from the screen
// (one without any run replies once).
class DebugRuns : public MenuProgram {
protected:
    void SetUp() override {
        MenuProgram::SetUp();
        settings("[SETTING]\r\n$pwait=0\r\n$plog=1\r\n$pmap=1\r\n$pPCheck=0\r\n[PDF]\r\n$path=QEL_PDF\r\n");
        tree_.write(data("a.pdat"), page());
        tree_.write(data("b.pdat"), page());
        tree_.write(data("job/P001.pdat"), page());
    }
    // The job log of the program's run (UTF-8), the plog folder emptied for the next run.
    std::string job_log() {
        std::string all;
        const fs::path plog = qel_ / "plog";
        if (!fs::exists(plog)) return all;
        for (const auto& e : fs::directory_iterator(plog)) {
            auto bytes = qel_test::read_file(e.path());
            if (bytes) all += plat::text::utf16_to_utf8(plat::text::decode_utf16le(*bytes));
        }
        fs::remove_all(plog);
        return all;
    }
    static bool has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }
    // A data path as the run logs its entries (the option value is taken in lower case).
    std::string entry(const std::string& rest) const {
        std::string p = win(rest);
        for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return p;
    }
};

TEST_F(DebugRuns, RecordFieldsLogCutOffOutputKindBackSideAndReplies) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    const std::string dbg = "screen|システムメニュー(1.5.3.2)|";
    struct Case {
        const char* what;
        std::vector<std::string> lines;  // between the debug notice and the end button
        std::vector<std::string> logged;  // lines of the job log
        std::vector<std::string> absent;  // lines the job log does not hold
    };
    const Case cases[] = {
        {"single file, PDF, record values",
         {"click Button4", win("a.pdat"), "select RadioGroup1 2", "select RadioGroup2 3", "select RadioGroup3 1",
          "check CheckBox12 1", "check CheckBox13 1", "check CheckBox15 1", "click Button13"},
         {"**********【システム画面(デバッグモード)からの印刷処理】**********", "【デバッグモードから印刷を行う】",
          "【印刷実行指示】: デバッグモードから印刷", "【PDF出力指定】 : [1]", "【塗り潰しパターン】: pmap_flg:[3]",
          "(0:用紙定数判定(従来)、1:用紙サイズ判定(追加方式)):[1]", "【印刷用紙指定】: CompulsionPaper:[2]",
          "【縮尺指定】: pmag_flg:[0]", "【印刷終了コマンド発行待ち時間】: wait_time:[0]", "【印刷データ削除指定】: pdat_flg:[1]",
          "【両面印刷指定】: Dup:[0]", "【印刷指定コマンド引数(-p)】:[" + entry("a.pdat") + ",]"},
         {"【デバッグモードから解析印刷を行う】"}},
        {"job log box unchecked: the log stops at the record steps",
         {"click Button4", win("a.pdat"), "check CheckBox13 1", "click Button13"},
         {"**********【システム画面(デバッグモード)からの印刷処理】**********", "【デバッグモードから印刷を行う】"},
         {"【PDF出力指定】", "【従来コマンド印刷処理開始】"}},
        {"folder with code 0 and PDF output",
         {"select ComboBox1 2", "click Button4", win("job"), "check CheckBox12 1", "check CheckBox13 1", "click Button13"},
         {"【新コマンド複数枚印刷指定】", "【PDF出力指定】 : [1]", "【両面印刷指定】: Dup:[0]"},
         {}},
        {"old duplex asks for the back side",
         {"select ComboBox1 1", "click Button4", win("a.pdat"), "check CheckBox19 0", "check CheckBox12 1",
          "click Button13", win("b.pdat")},
         {"【印刷指定コマンド引数(-p)】:[" + entry("a.pdat") + "," + entry("b.pdat") + "]", "【両面印刷指定】: Dup:[1]",
          "【PDF出力指定】 : [0]"},
         {}},
    };
    for (const Case& c : cases) {
        rx_ = std::make_unique<job_test::Receiver>(120000);
        std::vector<std::string> lines{"IDOK"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        lines.push_back("click Button3");
        script(lines);
        fs::remove(tree_.root() / "ui.log");
        ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-debug"})) << c.what;
        EXPECT_TRUE(logged(dbg + "click Button13|0x0|ok")) << c.what;
        const std::string log = job_log();
        for (const auto& l : c.logged) EXPECT_TRUE(has(log, l)) << c.what << ": " << l;
        for (const auto& l : c.absent) EXPECT_FALSE(has(log, l)) << c.what << ": " << l;
        // A run from the screen: no reply, not from the run and not from the program's end.
        rx_.reset();
        // The chosen data stays where it is.
        EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "a.pdat")) << c.what;
        EXPECT_TRUE(fs::exists(tree_.drive('C') / tag_ / "job" / "P001.pdat")) << c.what;
    }
    // The replies: none after runs from the screen, one when the screen made no run.
    for (bool with_run : {true, false}) {
        rx_ = std::make_unique<job_test::Receiver>(120000);
        std::vector<std::string> lines{"IDOK"};
        if (with_run) lines.insert(lines.end(), {"click Button4", win("a.pdat"), "check CheckBox13 1", "click Button13"});
        lines.push_back("click Button3");
        script(lines);
        ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-debug"}));
        EXPECT_EQ(rx_->replies(), with_run ? 0 : 1) << with_run;
        rx_.reset();
    }
    // An analysis run with the line exclusions 1 and 2: its log and a page named after it
    // under qel\palog, nothing printed.
    job_log();
    auto before = job_ids();
    script({"IDOK", "check CheckBox12 1", "tab PageControl1 2", "check LinePat1 1", "check LinePat2 1", "click Button14",
            win("b.pdat"), "click Button15", "click Button3"});
    ASSERT_TRUE(run({"-debug"}));
    const std::string log = job_log();
    EXPECT_TRUE(has(log, "【デバッグモードから解析印刷を行う】"));
    EXPECT_TRUE(has(log, "【解析ログ指定】: alog:[1]"));
    std::vector<std::string> analysis, pages;
    for (auto& e : fs::directory_iterator(qel_ / "palog")) {
        if (e.path().extension() == ".txt") analysis.push_back(e.path().stem().string());
        if (e.path().extension() == ".jpg") pages.push_back(e.path().stem().string());
    }
    ASSERT_EQ(analysis.size(), 1u);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].rfind(analysis[0], 0), 0u) << pages[0] << " / " << analysis[0];
    EXPECT_TRUE(new_jobs(before, 0).empty());
}

}  // namespace
