// The system menu in the real print program, offscreen and driven by scripts: the small
// menu of a start without options, and the debug screen's print and analysis runs, log
// viewer, history, image viewer and spooler tab, each screen saved as a picture.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "plat/base/text/text.h"
#include "plat/print/print.h"
#include "job_test.h"
#include "program_fixture.h"
#include "support/pdata_builder.h"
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
    script({"shot sysmenu-small", "click Button12", "click Button2", "click Button3"});
    ASSERT_TRUE(run({}));
    EXPECT_TRUE(logged(kSmall + "open TSysMenu1|0x0|modal"));
    EXPECT_TRUE(logged(kSmall + "click Button12|0x0|hidden"));   // debug-only: hidden
    EXPECT_TRUE(logged(kSmall + "click Button2|0x0|disabled"));  // its list is not built
    EXPECT_TRUE(logged(kSmall + "closed TSysMenu1|0x0|1"));
    EXPECT_EQ(shot_size("sysmenu-small"), QSize(464, 308));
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
    EXPECT_TRUE(logged(dbg + "closed TSysMenu1|0x0|1"));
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
    script({"IDOK", "tab PageControl1 5", "click Button32", "shot sysmenu-spooler-paused", "click Button3"});
    ASSERT_TRUE(run({"-debug"}));
    EXPECT_TRUE(logged("screen|システムメニュー(1.5.3.2)|click Button32|0x0|ok"));
    EXPECT_EQ(shot_size("sysmenu-spooler-paused"), QSize(1018, 768));
}

}  // namespace
