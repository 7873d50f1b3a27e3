// The analysis log's save (the debug screen's 保　存, 名前を付けて保存) in the real print
// program. On an X server of the test's own with openbox, keys typed as a person types them:
// a save over an existing file asks "上書きしますか" first, No (the default, Return) keeps the
// file and the dialog, Yes replaces it with the log; the program itself, the settings file
// and the certificate store are refused with a box, the dialog staying, and stay as they
// were. Scripted: names with full-width blanks (U+3000) and blanks at their start are saved
// as typed; with no log loaded nothing is saved and the
// user is told. Pictures: screens/log-save-*.png (the X screen).
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <string>
#include <vector>

#include "focus_frame.h"
#include "program_fixture.h"
#include "support/bounds.h"
#include "support/test_support.h"
#include "support/x_display.h"

namespace fs = std::filesystem;

namespace {

using namespace xdisplay::keysym;
using screens_test::kShots;

const std::string kDialog = "名前を付けて保存";
const std::string kQuestion = "名前を付けて保存の確認";
const std::string kLog = "LOG LINE 1\r\nLOG LINE 2\r\n";

class LogSave : public screens_test::XProgramFixture {
protected:
    void SetUp() override {
        XProgramFixture::SetUp();
        tree_.write("C/qel/palog/x.txt", kLog);
        tree_.write("C/qel/palog/keep.txt", "keep");
        tree_.write("C/qel/kvterm.txt", "[HOST]\r\nname=h\r\n");
        tree_.write("C/qel/ulex/bin/cert/sign.p12", std::string("\x30\x82\x01\x0a\x02\x01\x03", 7));
    }
    // Starts the program's debug screen; the script loads x.txt as the analysis log (the
    // log tab asks for one when it is shown) and
    // presses 保　存, after the lines given.
    void start(const std::vector<std::string>& more = {}) {
        std::vector<std::string> lines{"IDOK", "tab PageControl1 3", "C:\\qel\\palog\\x.txt", "click SpeedButton1"};
        lines.insert(lines.end(), more.begin(), more.end());
        script(lines);
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        p_ = plat::process::start_host(qel_ / "QuillmarkII.exe", {"-debug"}, opt,
                                       plat::process::join_command_line(std::vector<std::string>{"C:\\qel\\QuillmarkII.exe", "-debug"}));
        ASSERT_TRUE(p_);
    }
    bool wait_logged(const std::string& line) {
        return qel_test::within(qel_test::kReadyMs, [&] { return logged(line); });
    }
    // The X screen with window w drawn (its focus shown), saved as screens/<name>.png.
    void picture(const std::string& name, uint32_t w) {
        const QRect area = xc_.geometry(w);
        screens_test::screen_shows(x_, kShots, name, name + ": the window shows no focus", [&](const QImage& i) {
            int n = 0;
            const QRect in = area.intersected(i.rect());
            for (int y = in.top(); y <= in.bottom(); ++y)
                for (int x = in.left(); x <= in.right(); ++x) n += screens_test::focus_coloured(i.pixel(x, y));
            return n >= 40;
        });
    }
    std::string host(const char* rel) { return qel_test::read_file(tree_.root() / rel).value_or("<none>"); }
};

TEST_F(LogSave, ASaveOverAFileAsksAndNoKeepsItAndTheSuitesFilesAreRefused) {
    const std::string program = host("C/qel/QuillmarkII.exe"), settings = host("C/qel/kvterm.txt"),
                      store = host("C/qel/ulex/bin/cert/sign.p12");
    ASSERT_NO_FATAL_FAILURE(start());
    const uint32_t dialog = focus_titled(kDialog);
    ASSERT_NE(dialog, 0u) << "the save dialog never had the focus";
    picture("log-save-dialog", dialog);

    // An existing file: the question, its default No (Return) keeps the file and the dialog.
    ASSERT_TRUE(xc_.type("\\qel\\palog\\keep.txt"));
    ASSERT_TRUE(xc_.key(kReturn));
    const uint32_t question = focus_titled(kQuestion);
    ASSERT_NE(question, 0u) << "no question before replacing keep.txt";
    picture("log-save-question", question);
    ASSERT_TRUE(xc_.key(kReturn));
    EXPECT_TRUE(wait_logged("box|" + kQuestion + "|C:\\qel\\palog\\keep.txt は既に存在します。\\n上書きしますか?|0x134|IDNO"));
    ASSERT_EQ(focus_titled(kDialog, question), dialog) << "No closed the dialog";
    EXPECT_EQ(host("C/qel/palog/keep.txt"), "keep");

    // The suite's program, settings file and certificate store: refused with a box.
    const struct {
        const char* typed;
        const char* full;
        const char* why;
        const char* png;
    } refused[] = {
        {"\\qel\\QuillmarkII.exe", "C:\\qel\\QuillmarkII.exe", "スイートのプログラムのため、保存できません。", "program"},
        {"\\qel\\kvterm.txt", "C:\\qel\\kvterm.txt", "スイートの設定ファイルのため、保存できません。", "settings"},
        {"\\qel\\ulex\\bin\\cert\\sign.p12", "C:\\qel\\ulex\\bin\\cert\\sign.p12", "スイートの証明書のため、保存できません。", "store"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.typed);
        ASSERT_TRUE(xc_.type(r.typed));
        ASSERT_TRUE(xc_.key(kReturn));
        const uint32_t box = focus_titled(kDialog, dialog);
        ASSERT_NE(box, 0u) << "no box refusing " << r.full;
        picture(std::string("log-save-refused-") + r.png, box);
        ASSERT_TRUE(xc_.key(kReturn));
        EXPECT_TRUE(wait_logged("box|" + kDialog + "|" + r.full + "\\n" + r.why + "\\n別の名前を指定してください。|0x30|IDOK"));
        ASSERT_EQ(focus_titled(kDialog, box), dialog) << "the refusal closed the dialog";
    }

    // Yes replaces keep.txt with the log.
    ASSERT_TRUE(xc_.type("\\qel\\palog\\keep.txt"));
    ASSERT_TRUE(xc_.key(kReturn));
    ASSERT_NE(focus_titled(kQuestion), 0u);
    ASSERT_TRUE(xc_.alt_key('y'));
    EXPECT_TRUE(wait_logged("box|" + kQuestion + "|C:\\qel\\palog\\keep.txt は既に存在します。\\n上書きしますか?|0x134|IDYES"));
    EXPECT_TRUE(wait_logged("dialog|" + kDialog + "||analyzetest.txt|0x1|C:\\qel\\palog\\keep.txt"));
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return host("C/qel/palog/keep.txt") == kLog; }));

    p_->terminate(9);
    p_->wait(5000);
    EXPECT_EQ(host("C/qel/QuillmarkII.exe"), program);
    EXPECT_EQ(host("C/qel/kvterm.txt"), settings);
    EXPECT_EQ(host("C/qel/ulex/bin/cert/sign.p12"), store);
}

// Scripted answers are read as typed names: full-width blanks anywhere and ASCII blanks at
// the start stay in the name of the file saved; only trailing ASCII blanks and dots go.
TEST_F(LogSave, NamesWithBlanksAreSavedAsTyped) {
    ASSERT_NO_FATAL_FAILURE(start({"C:\\qel\\palog\\　a.txt", "click SpeedButton1", "C:\\qel\\palog\\b.txt　",
                                   "click SpeedButton1", "C:\\qel\\palog\\ c.txt", "click SpeedButton1",
                                   "C:\\qel\\palog\\d.txt . ", "click Button3"}));
    ASSERT_EQ(p_->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the program did not end";
    for (const char* name : {"　a.txt", "b.txt　", " c.txt", "d.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(host((std::string("C/qel/palog/") + name).c_str()), kLog);
    }
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt . "}) EXPECT_FALSE(fs::exists(tree_.drive('C') / "qel" / "palog" / name)) << name;
}

// With no log loaded nothing is saved (no dialog, no file): the user is told.
TEST_F(LogSave, WithNoLogLoadedNothingIsSaved) {
    tree_.write("C/analyzetest.txt", "earlier");
    script({"IDOK", "tab PageControl1 3", "IDCANCEL", "click SpeedButton1"});
    plat::process::StartOptions opt;
    opt.current_directory = "C:\\";
    p_ = plat::process::start_host(qel_ / "QuillmarkII.exe", {"-debug"}, opt,
                                   plat::process::join_command_line(std::vector<std::string>{"C:\\qel\\QuillmarkII.exe", "-debug"}));
    ASSERT_TRUE(p_);
    const uint32_t box = focus_titled("QuillmarkII");
    ASSERT_NE(box, 0u) << "no box";
    picture("log-save-nothing", box);
    ASSERT_TRUE(xc_.key(kReturn));
    EXPECT_TRUE(wait_logged("box|QuillmarkII|保存する解析ログがありません。\\n解析ログ選択で解析ログを読み込んでから保存して下さい。|0x0|IDOK"));
    for (const std::string& l : log()) EXPECT_NE(l.rfind("dialog|" + kDialog, 0), 0u) << l;
    EXPECT_EQ(host("C/analyzetest.txt"), "earlier");
}

}  // namespace
