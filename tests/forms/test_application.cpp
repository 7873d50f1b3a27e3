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

// Result files the suite's deletion rule refuses (a settings file or a program of the suite
// folder, the suite folder itself): the request starts nothing, deletes nothing, writes
// nothing, and says why; also when the start is refused by an open window (the ABNORMAL
// result is not written over a missing settings file). A result file elsewhere in the
// suite folder's tree is fine.
TEST_F(Application, ResultFilesTheDeletionRuleRefusesAreNeitherDeletedNorWritten) {
    const fs::path qel = tree.root() / "C/qel";
    tree.write("C/qel/kvgp2term.txt", "debug=5\r\n");
    tree.write("C/qel/SiwakeConv.exe", "program");
    struct Case {
        std::string ret;
        fs::path file;      // what must be as it was
        bool existed;
    } cases[] = {
        {"C:\\qel\\kvgp2term.txt", qel / "kvgp2term.txt", true},
        {"C:\\QEL\\SiwakeConv.exe", qel / "SiwakeConv.exe", true},
        {"C:\\qel\\kvterm.txt", qel / "kvterm.txt", false},
        {"C:\\qel\\quill_mark.inf", qel / "quill_mark.inf", false},
        {"C:\\qel", qel, true},
        {"C:\\", tree.root() / "C", true},
    };
    auto content = [](const fs::path& p) {
        return fs::is_directory(p) ? std::string("<folder>") : qel_test::read_file(p).value_or("<none>");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ret);
        app.starts.clear();
        app.boxes.clear();
        const std::string before = content(c.file);
        request(2, "C:\\tools\\conv.exe", "op1", c.ret, "op3");
        DoApplication(k);
        EXPECT_TRUE(app.starts.empty());
        ASSERT_EQ(app.boxes.size(), 1u);
        EXPECT_EQ(app.boxes[0].caption, "DoSiwakeConv Before EXECUTE ERROR");
        EXPECT_EQ(app.boxes[0].text, sj("RETファイル[") + c.ret + sj("]は削除も上書きもできないので実行できません"));
        EXPECT_EQ(fs::exists(c.file), c.existed);
        EXPECT_EQ(content(c.file), before);
        // Refused by an open window: the ABNORMAL result is not written there either.
        EXPECT_EQ(MakeSiwakeConvRet(k, c.ret, 0, 1), c.existed ? 0 : -1);
        EXPECT_EQ(fs::exists(c.file), c.existed);
        EXPECT_EQ(content(c.file), before);
    }
    // A result file in a data folder below the suite folder is deleted and written as ever.
    tree.write("C/qel/krzaimu/conv.ret", "old");
    app.starts.clear();
    app.start_error = 2;
    request(2, "C:\\tools\\conv.exe", "op1", "C:\\qel\\krzaimu\\conv.ret", "op3");
    DoApplication(k);
    EXPECT_EQ(app.starts.size(), 1u);
    EXPECT_NE(qel_test::read_file(qel / "krzaimu/conv.ret").value_or("").find("ABNORMAL"), std::string::npos);
}

}  // namespace
