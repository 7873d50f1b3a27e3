// The program request of ESC [ 250 W: the run modes of DoApplication with real programs
// (the spreadsheet stand-in Tabwright started as the general program, its items logged one
// argument each), the journal conversion's start and result file, the refusal while a
// window of the stated title is open, and the skip of ESC [ 259 W.
#include <chrono>
#include <filesystem>
#include <thread>

#include "forms/application.h"
#include "forms/requests.h"
#include "forms_fixture.h"
#include "support/test_support.h"
#include "support/ui_log.h"

namespace {

using namespace forms_test;
namespace fs = std::filesystem;

struct AppRecorder : Recorder {
    std::string open_title;  // a window of this title exists
    uint32_t start_error = 0;
    bool window_exists(std::string_view t) override { return !open_title.empty() && t == open_title; }
    uint32_t start_program(std::string_view cmd, int show, uint32_t wait) override {
        Recorder::start_program(cmd, show, wait);
        return start_error;
    }
};

struct Application : FormsTest {
    qel_test::DriveTree tree;
    qel_test::TempDir logs;
    std::unique_ptr<qel_test::ScopedEnv> log_env;
    AppRecorder app;
    void SetUp() override {
        FormsTest::SetUp();
        app.k = &k;
        k.ops = &app;
        log_env = std::make_unique<qel_test::ScopedEnv>("QEL_STANDIN_LOG", (logs.path() / "standin.log").string());
    }
    // ESC [ 253 / 251 / 252 / 250 W as the host sends them (the 250 last: it runs).
    void request(int mode, const std::string& exe, const std::string& temp, const std::string& tpl,
                 const std::string& inf) {
        const int32_t p253[] = {253, static_cast<int32_t>(exe.size()), mode, 0};
        esc250(k, p253, exe);
        const int32_t p251[] = {251, static_cast<int32_t>(tpl.size()), 1, 0};
        esc250(k, p251, tpl);
        const int32_t p252[] = {252, static_cast<int32_t>(inf.size()), 1, 0};
        esc250(k, p252, inf);
        const int32_t p250[] = {250, static_cast<int32_t>(temp.size()), 0, 0};
        esc250(k, p250, temp);
    }
    std::string standin_log() const { return qel_test::read_file(logs.path() / "standin.log").value_or(""); }
};

TEST_F(Application, GeneralProgramGetsEachItemAsOneArgument) {
    const fs::path prog = tree.root() / "C/tools/Tabwright.exe";
    fs::create_directories(prog.parent_path());
    fs::copy_file(fs::path(QEL_BIN_DIR) / "Tabwright", prog);
    request(1, "C:\\tools\\Tabwright.exe", "C:\\data\\my file.csv", "two words", "x;y & z");
    EXPECT_EQ(k.rq.ESC250ExeFlg, 1);
    DoApplication(k);
    // The program runs on its own: its log line comes when it has read its arguments.
    std::string log;
    for (int i = 0; i < 200 && log.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = standin_log();
    }
    EXPECT_NE(log.find("Tabwright \"C:\\data\\my file.csv\" \"two words\" \"x;y & z\""), std::string::npos) << log;
    EXPECT_TRUE(app.boxes.empty());
}

TEST_F(Application, SkipOnceThenModeZero) {
    request(1, "C:\\tools\\none.exe", "a", "b", "c");
    k.rq.ESC250ExeFlg = 99;  // ESC [ 259 W
    DoApplication(k);
    EXPECT_EQ(k.rq.ESC250ExeFlg, 0);
    EXPECT_TRUE(app.starts.empty());
    EXPECT_EQ(standin_log(), "");
    k.rq.ESC250ExeFlg = 7;
    DoApplication(k);
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(app.boxes[0].text, sj("ESC[250コマンドで、実行モード値に異常があります(7)"));
}

TEST_F(Application, JournalConversionResultFile) {
    const std::string ret = "C:\\conv\\result.ret";
    fs::create_directories(tree.root() / "C/conv");
    tree.write("C/conv/result.ret", "old result");
    // Started: the old result is gone (the program writes its own), the command line is the
    // host's text as given.
    request(2, "C:\\tools\\conv.exe /in C:\\conv\\in.csv", "op1", ret, "op3");
    DoApplication(k);
    ASSERT_EQ(app.starts.size(), 1u);
    EXPECT_EQ(app.starts[0], "C:\\tools\\conv.exe /in C:\\conv\\in.csv");
    EXPECT_FALSE(fs::exists(tree.root() / "C/conv/result.ret"));
    // A start that fails: its box and the ABNORMAL result.
    app.start_error = 2;
    DoApplication(k);
    EXPECT_EQ(qel_test::read_file(tree.root() / "C/conv/result.ret").value_or(""),
              sj("[STATUS]\r\nABNORMAL\r\n[NOTE]\r\n実行時エラー\r\n"));
    ASSERT_FALSE(app.boxes.empty());
    EXPECT_EQ(app.boxes.back().text, "Execute Error[C:\\tools\\conv.exe /in C:\\conv\\in.csv], No=2");
    // Refused while a window of the stated title is open: nothing starts; an existing result
    // stays, a missing one is written ABNORMAL.
    const std::string title = "Journal";
    const int32_t p254[] = {254, static_cast<int32_t>(title.size()), 0, 0};
    esc250(k, p254, title);
    app.open_title = title;
    app.starts.clear();
    app.boxes.clear();
    fs::remove(tree.root() / "C/conv/result.ret");
    DoApplication(k);
    EXPECT_TRUE(app.starts.empty());
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(app.boxes[0].text, sj("[Journal]は既に実行されています。"));
    EXPECT_NE(qel_test::read_file(tree.root() / "C/conv/result.ret").value_or("").find("ABNORMAL"), std::string::npos);
    // No result file named: the box, nothing started.
    app.open_title.clear();
    k.rq.TemplateFName.clear();
    DoApplication(k);
    EXPECT_TRUE(app.starts.empty());
    EXPECT_EQ(app.boxes.back().caption, "DoSiwakeConv Before EXECUTE ERROR");
    EXPECT_EQ(MakeSiwakeConvRet(k, "", 0, 1), -2);
    EXPECT_EQ(MakeSiwakeConvRet(k, "C:\\conv\\ok.ret", 0, 0), 0);
    EXPECT_EQ(qel_test::read_file(tree.root() / "C/conv/ok.ret").value_or(""), "[STATUS]\r\nOK\r\n");
}

// Mode 0, the spreadsheet program of the drive: the newer program TabwrightII where it is,
// else the older Tabwright; neither: the check's box names the missing program (and the
// start then fails with its own box). With excelsysdrv=1 the programs are looked for on the
// system directory's drive instead of the window's own.
TEST_F(Application, SpreadsheetProgramOfModeZero) {
    struct Case {
        const char* what;
        std::string base;
        int excelsysdrv;
        std::vector<std::string> present;  // stand-ins laid into the tree (tree path, program)
        std::string logged;                // the stand-in's log line; empty: none started
        std::string missing;               // the check's box names this program; empty: none
    };
    const std::string csv = "C:\\data\\sales.csv";
    const Case cases[] = {
        {"newer program", "C:\\", 0, {"C/qel/DoExcel/TabwrightII.exe=TabwrightII", "C/qel/DoExcel/Tabwright.exe=Tabwright"},
         "TabwrightII -i= -c=C:\\data\\sales.csv -t=NoFile\n", ""},
        {"older program", "C:\\", 0, {"C/qel/DoExcel/Tabwright.exe=Tabwright"},
         "Tabwright -i= -c=C:\\data\\sales.csv -t=NoFile\n", ""},
        {"no program", "C:\\", 0, {}, "", "C:\\qel\\DoExcel\\Tabwright.exe"},
        {"own drive without programs", "D:\\", 0, {"C/qel/DoExcel/Tabwright.exe=Tabwright"}, "",
         "D:\\qel\\DoExcel\\Tabwright.exe"},
        {"system drive", "D:\\", 1, {"C/qel/DoExcel/Tabwright.exe=Tabwright"},
         "Tabwright -i= -c=C:\\data\\sales.csv -t=NoFile\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tree.root() / "C/qel/DoExcel");
        fs::remove(logs.path() / "standin.log");
        fs::create_directories(tree.root() / "D");
        for (const std::string& p : c.present) {
            const std::size_t eq = p.find('=');
            const fs::path to = tree.root() / p.substr(0, eq);
            fs::create_directories(to.parent_path());
            fs::copy_file(fs::path(QEL_BIN_DIR) / p.substr(eq + 1), to);
        }
        k.st.base = c.base;
        k.set.excelsysdrv = c.excelsysdrv;
        app.boxes.clear();
        request(0, "", csv, "", "");
        k.rq.ESC250MsgFlg = 1;  // no question first
        std::vector<std::string> ui;
        {
            qel_test::UiCapture capture({"IDOK"});
            DoApplication(k);
            ui = capture.lines();
        }
        if (c.missing.empty()) {
            EXPECT_TRUE(app.boxes.empty()) << app.boxes[0].text;
            std::string log;
            for (int i = 0; i < 200 && log.find('\n') == std::string::npos; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                log = standin_log();
            }
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
            EXPECT_TRUE(ui.empty()) << ui[0];
        } else {
            ASSERT_EQ(app.boxes.size(), 1u);
            EXPECT_EQ(app.boxes[0].text,
                      sj("DoApplication : EXCEL実行前チェックエラー : [") + c.missing + sj("]ファイルは存在していません"));
            // The start of the missing program fails with its own box; nothing ran.
            ASSERT_EQ(ui.size(), 1u);
            EXPECT_NE(ui[0].find("Execute Error"), std::string::npos) << ui[0];
            EXPECT_EQ(standin_log(), "");
        }
    }
}

// The ESC [ 250 log (esc250=1): the button command's line, the start of the run and the
// general program's command before it starts, each line stamped.
TEST_F(Application, Esc250LogLines) {
    tree.write("C/qel/.keep", "");
    k.set.esc250 = 1;
    k.st.base = "C:\\";
    request(1, "C:\\tools\\none.exe", "a.csv", "tpl", "inf");
    std::vector<std::string> ui;
    {
        qel_test::UiCapture capture({"IDOK", "IDOK", "IDOK", "IDOK", "IDOK", "IDOK", "IDOK", "IDOK", "IDOK"});
        kvgp2::WriteEsc250Log(k, "GET WM_COMMAND 3200", 0);
        DoApplication(k);
        ui = capture.lines();
    }
    const std::string log = qel_test::read_file(tree.root() / "C/qel/esc250.log").value_or("");
    const std::string lines[] = {
        "GET WM_COMMAND 3200\r\n",
        "DoApplication Start [ESC250ExeFlg=1]\r\n",
        sj("DoGeneralPurpose実行前[C:\\, C:\\tools\\none.exe, a.csv, tpl, inf, 1]\r\n"),
    };
    std::size_t at = 0;
    for (const std::string& l : lines) {
        const std::size_t p = log.find(l, at);
        ASSERT_NE(p, std::string::npos) << l << " in\n" << log;
        at = p + l.size();
    }
    // Each line carries its time stamp before the text.
    EXPECT_NE(log.find("GET WM_COMMAND 3200"), 0u);
    // The debug boxes of the run name the request's fields.
    std::string all;
    for (const Box& b : app.boxes) all += b.text + "\n";
    EXPECT_NE(all.find(sj("ESC[250デバッグ：ESC250ExeFlg=(1)")), std::string::npos) << all;
    EXPECT_NE(all.find(sj("ESC[250デバッグ：ESC250ExeFileName=(C:\\tools\\none.exe)")), std::string::npos) << all;
    // The start line is also shown (box flag 1).
    bool shown = false;
    for (const std::string& l : ui) shown = shown || l.find("DoApplication Start [ESC250ExeFlg=1]") != std::string::npos;
    EXPECT_TRUE(shown);
    // Without the setting nothing is logged.
    fs::remove(tree.root() / "C/qel/esc250.log");
    k.set.esc250 = 0;
    kvgp2::WriteEsc250Log(k, "GET WM_COMMAND 3200", 0);
    EXPECT_FALSE(fs::exists(tree.root() / "C/qel/esc250.log"));
}

}  // namespace
