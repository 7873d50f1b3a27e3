/*
 * Tests how programs are started, by running a copied argument-recording fixture inside a
 * temporary drive tree and reading back the report it writes. StartTree copies the fixture to a
 * Windows-style path, points QEL_FIXTURE_OUT at a report file, and polls that file until a
 * complete report appears. Each test calls DoExcel, DoGeneralPurpose or DoShellExecute, then
 * checks three things: the arguments the child received, the message boxes recorded by UiCapture,
 * and, where the call writes one, the log file. Every case builds its own StartTree, so each
 * report file starts out absent.
 */
#include "common/program_starts.h"

#include "plat/base/text/text.h"
#include "support/test_support.h"
#include "support/ui_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using plat::text::sj;

namespace {

// Built from QEL_TEST_BIN_DIR; each StartTree copies this binary, so the program the code under
// test starts is always this recorder.
const fs::path kEcho = fs::path(QEL_TEST_BIN_DIR) / "fixtures" / "fixture_args_echo";

// A drive tree holding the argument-recording fixture at a Windows path, and the file it
// reports to.
class StartTree {
public:
    // Members are built in declaration order (tree_, out_, env_), so out_ already holds the report
    // path when env_ exports it to the child.
    explicit StartTree(const std::string& rel_program = "C/qel/DoExcel/TabWright.exe")
        : out_(tree_.root() / "echo.out"), env_("QEL_FIXTURE_OUT", out_.string()) {
        fs::path target = tree_.root() / rel_program;
        fs::create_directories(target.parent_path());
        // copy_file with default options throws if the target already exists, so one tree holds
        // one fixture per path.
        fs::copy_file(kEcho, target);
    }
    const qel_test::DriveTree& tree() const { return tree_; }

    // The fixture's report, once it is complete (it writes it in one piece and ends it
    // with the command line). nullopt when no child wrote one within the time.
    std::optional<std::vector<std::string>> report(int wait_ms = 10000) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            auto bytes = qel_test::read_file(out_);
            // Requiring both the cmdline= line and a final newline keeps a report still being
            // written from being parsed as complete.
            if (bytes && bytes->find("cmdline=") != std::string::npos && bytes->back() == '\n') {
                std::vector<std::string> lines;
                std::size_t pos = 0;
                // Because the last byte is a newline, find never returns npos here and no empty
                // trailing line is produced: "a\nb\n" gives {"a", "b"}.
                while (pos < bytes->size()) {
                    std::size_t end = bytes->find('\n', pos);
                    lines.push_back(bytes->substr(pos, end - pos));
                    pos = end + 1;
                }
                return lines;
            }
            // Polls every 20 ms until the deadline; a missing file simply counts as not yet
            // written.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }
    // The arguments the child received (after its program name), UTF-8.
    std::optional<std::vector<std::string>> args(int wait_ms = 10000) const {
        auto lines = report(wait_ms);
        if (!lines) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& l : *lines)
            if (l.rfind("arg=", 0) == 0) out.push_back(unescape(l.substr(4)));
        return out;
    }
    std::string field(const std::string& key) const {
        auto lines = report();
        if (lines)
            for (const auto& l : *lines)
                if (l.rfind(key + "=", 0) == 0) return unescape(l.substr(key.size() + 1));
        return "<none>";
    }
    // True as soon as the file exists, even if the report is still incomplete.
    bool started() const { return fs::exists(out_); }

private:
    // A backslash takes the next byte literally, except that "\n" becomes a newline: "a\\nb" gives
    // a, newline, b, and "\\\\" gives one backslash. A lone backslash at the end is kept.
    static std::string unescape(const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 1 < s.size()) {
                ++i;
                out.push_back(s[i] == 'n' ? '\n' : s[i]);
            } else {
                out.push_back(s[i]);
            }
        }
        return out;
    }
    qel_test::DriveTree tree_;
    fs::path out_;
    qel_test::ScopedEnv env_;
};

using Args = std::vector<std::string>;

// ---- DoExcel ----------------------------------------------------------------------------

struct ExcelCase {
    const char* name;
    std::string csv;  // UTF-8 source
    // Passed to DoExcel in this order, after the csv path.
    int word_flag, template_flag, inf_flag;
    std::string template_file, inf_file;
    Args args;                    // what the program receives (UTF-8)
    // DoExcel takes the template text by reference and may rewrite it: an empty template with
    // template_flag 1 comes back as "NoFile".
    std::string template_after;   // the caller's template text afterwards
};

TEST(DoExcel, CommandLinesReachTheProgramAsSingleArguments) {
    const ExcelCase cases[] = {
        {"automatic word", "C:\\qel\\krzaimu\\SALES202401.csv", 0, 0, 0, "", "",
         {"-c=C:\\qel\\krzaimu\\SALES202401.csv", "-tk=SALES"}, ""},
        {"digits right after the folder: the whole path", "C:\\data\\2024.csv", 0, 0, 0, "", "",
         {"-c=C:\\data\\2024.csv", "-tk=C:\\data\\2024.csv"}, ""},
        {"empty template file", "C:\\qel\\A1.csv", 0, 1, 0, "", "",
         {"-c=C:\\qel\\A1.csv", "-t=NoFile"}, "NoFile"},
        {"template file given", "C:\\qel\\A1.csv", 0, 1, 0, "C:\\tpl\\t.xls", "",
         {"-c=C:\\qel\\A1.csv", "-t=C:\\tpl\\t.xls"}, "C:\\tpl\\t.xls"},
        {"no word wanted", "C:\\qel\\SALES1.csv", 1, 0, 0, "", "",
         {"-c=C:\\qel\\SALES1.csv", "-tk=NoTemp"}, ""},
        {"inf file first", "C:\\qel\\B2.csv", 0, 0, 1, "", "C:\\qel\\x.inf",
         {"-i=C:\\qel\\x.inf", "-c=C:\\qel\\B2.csv", "-tk=B"}, ""},
        {"blanks and quotes stay inside their argument", "C:\\my data\\a \"q\" 1.csv", 0, 0, 0, "", "",
         {"-c=C:\\my data\\a \"q\" 1.csv", "-tk=a \"q\" "}, ""},
        {"Shift-JIS names", "C:\\qel\\売上ソ202401.csv", 0, 0, 0, "", "",
         {"-c=C:\\qel\\売上ソ202401.csv", "-tk=売上ソ"}, ""},
    };
    // The sixth argument, 1, skips the question box, so a passing case records no UI lines at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartTree st;
        qel_test::UiCapture ui;
        std::string tpl = sj(c.template_file);
        common::DoExcel("C:\\qel\\DoExcel\\TabWright.exe", sj(c.csv), c.word_flag, c.template_flag,
                        c.inf_flag, 1, tpl, sj(c.inf_file), 1);
        auto args = st.args();
        ASSERT_TRUE(args);
        EXPECT_EQ(*args, c.args);
        EXPECT_EQ(tpl, sj(c.template_after));
        EXPECT_EQ(st.field("show"), "1");  // SW_SHOWNORMAL
        EXPECT_TRUE(ui.lines().empty());
    }
}

TEST(DoExcel, ChildSeesTheWindowsCommandLine) {
    StartTree st;
    std::string tpl;
    common::DoExcel("C:\\qel\\DoExcel\\TabWright.exe", "C:\\qel\\SALES202401.csv", 0, 0, 0, 1, tpl, "", 0);
    // The child sees the program path and its arguments joined by single spaces, with no quotes
    // added.
    EXPECT_EQ(st.field("cmdline"), "C:\\qel\\DoExcel\\TabWright.exe -c=C:\\qel\\SALES202401.csv -tk=SALES");
}

// With the sixth argument 0, a question box is shown whose caption suffix comes from the last
// argument: 0, 1 and 2 give none, kvtw and kvgp2, and any other value is printed as a number.
TEST(DoExcel, QuestionBoxByCallerKind) {
    struct Case {
        int kind;
        const char* answer;
        bool starts;
        std::string caption;
    } cases[] = {
        {0, "IDYES", true, "エクセル実行確認画面[none]"},
        {1, "IDNO", false, "エクセル実行確認画面[kvtw]"},
        {2, "", true, "エクセル実行確認画面[kvgp2]"},  // the default button is Yes
        {7, "IDNO", false, "エクセル実行確認画面[7]"},
        {-3, "IDNO", false, "エクセル実行確認画面[-3]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        StartTree st;
        // The answers queue feeds the boxes in turn; an empty answer takes the box's default
        // button.
        qel_test::UiCapture ui({c.answer});
        std::string tpl;
        common::DoExcel("C:\\qel\\DoExcel\\TabWright.exe", sj("C:\\qel\\売上1.csv"), 0, 0, 0, 0, tpl, "",
                        c.kind);
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "box|" + c.caption +
                                "|[C:\\qel\\売上1.csv]ファイルをエクセルに取り込んで表示しますか？|0x1044|" +
                                (c.starts ? "IDYES" : "IDNO"));
        if (c.starts) {
            EXPECT_TRUE(st.args());
        } else {
            // A short 300 ms wait for the case where nothing should start, so the check does not
            // spend the full 10 s.
            EXPECT_FALSE(st.args(300));
        }
    }
}

TEST(DoExcel, EmptyCsvFileIsExplained) {
    struct Case {
        int no_question;
        std::vector<std::string> lines;
    } cases[] = {
        {1, {"box||エクセルへ表示させるcsvファイルが指定されていません|0x1010|IDOK"}},
        {0,
         {"box|エクセル実行確認画面[kvgp2]|[]ファイルをエクセルに取り込んで表示しますか？|0x1044|IDYES",
          "box|エクセル実行確認画面[kvgp2]|エクセルへ表示させるcsvファイルが指定されていません|0x1010|IDOK"}},
    };
    for (const auto& c : cases) {
        StartTree st;
        qel_test::UiCapture ui;
        std::string tpl;
        // The csv path is empty while template_flag is 1. With the question on, the question box
        // is shown first with an empty bracket, then the error box, both captioned kvgp2.
        common::DoExcel("C:\\qel\\DoExcel\\TabWright.exe", "", 0, 1, 0, c.no_question, tpl, "", 2);
        EXPECT_EQ(ui.lines(), c.lines);
        EXPECT_EQ(tpl, "");  // returned before the template text was touched
        EXPECT_FALSE(st.args(300));
    }
}

// The error box shows the full command line and the start error number: 2 for a missing program, 3
// for a missing folder. The caption names kvtw because the last argument is 1.
TEST(DoExcel, StartFailureShowsTheCommandLineAndTheError) {
    struct Case {
        const char* program;
        std::string box;
    } cases[] = {
        {"C:\\qel\\DoExcel\\Missing.exe",
         "box|EXECUTE ERROR(message from kvtw)|DoExcel[C:\\qel\\DoExcel\\Missing.exe -c=C:\\a\\X1.csv -tk=X] "
         "Execute Error No=2|0x0|IDOK"},
        {"C:\\nofolder\\TabWright.exe",
         "box|EXECUTE ERROR(message from kvtw)|DoExcel[C:\\nofolder\\TabWright.exe -c=C:\\a\\X1.csv -tk=X] "
         "Execute Error No=3|0x0|IDOK"},
    };
    for (const auto& c : cases) {
        StartTree st;
        qel_test::UiCapture ui;
        std::string tpl;
        common::DoExcel(c.program, "C:\\a\\X1.csv", 0, 0, 0, 1, tpl, "", 1);
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.box);
    }
}

// The word is the file name after the last slash or backslash, cut at its first digit. A name
// without digits is returned whole. When the cut would leave nothing, as in "2024.csv" or "7", the
// whole input is returned instead.
TEST(ExcelTemplateWord, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\qel\\krzaimu\\SALES202401.csv", "SALES"},
        {"SALES202401.csv", "SALES"},
        {"C:\\data\\2024.csv", "C:\\data\\2024.csv"},
        {"C:/x/ab/cd12.csv", "cd"},
        {"C:\\x\\nodigits.csv", "nodigits.csv"},
        {"nodigits", "nodigits"},
        {"C:\\x\\", ""},
        {"", ""},
        {"7", "7"},
        // ソ ends in the byte 0x5C and 表 too; neither is a backslash.
        {"C:\\qel\\ソ表202401.csv", "ソ表"},
        {"C:\\qel\\ソ表.csv", "ソ表.csv"},
    };
    // Inputs and expectations both go through sj, and the csv text is added to any failure
    // message.
    for (const auto& [csv, word] : cases) EXPECT_EQ(common::ExcelTemplateWord(sj(csv)), sj(word)) << csv;
}

// ---- DoGeneralPurpose -------------------------------------------------------------------

TEST(DoGeneralPurpose, ArgumentsLogAndCommandLine) {
    // The logged text is the program followed by each argument with a space before it, plus one
    // final space, so "none" gives four trailing spaces. The child receives inner empty arguments
    // but not trailing empty ones.
    struct Case {
        const char* name;
        std::string a1, a2, a3;
        Args args;
        std::string text;  // command line as logged
    } cases[] = {
        {"empty third", "a", "b", "", {"a", "b"}, "C:\\qel\\tools\\gp.exe a b  "},
        {"all three", "x", "y", "z", {"x", "y", "z"}, "C:\\qel\\tools\\gp.exe x y z "},
        {"empty middle keeps its place", "x", "", "z", {"x", "", "z"}, "C:\\qel\\tools\\gp.exe x  z "},
        {"blanks and shell characters are data", "a b", "$(rm -rf ~);`id`", "売上 表",
         {"a b", "$(rm -rf ~);`id`", "売上 表"}, "C:\\qel\\tools\\gp.exe a b $(rm -rf ~);`id` 売上 表 "},
        {"none", "", "", "", {}, "C:\\qel\\tools\\gp.exe    "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartTree st("C/qel/tools/gp.exe");
        qel_test::UiCapture ui;
        // The last argument, 1, turns on the log at qel\DoGeneralPurpose.log on drive C.
        common::DoGeneralPurpose("C:\\", "C:\\qel\\tools\\gp.exe", sj(c.a1), sj(c.a2), sj(c.a3), 1);
        auto args = st.args();
        ASSERT_TRUE(args);
        EXPECT_EQ(*args, c.args);
        EXPECT_EQ(common::GeneralPurposeCommand("C:\\qel\\tools\\gp.exe", sj(c.a1), sj(c.a2), sj(c.a3)).text,
                  sj(c.text));
        auto log = qel_test::read_file(st.tree().drive('C') / "qel" / "DoGeneralPurpose.log");
        ASSERT_TRUE(log);
        // Each run must end the log with the marker and the command text, passed through sj and
        // ended by CRLF; the log as a whole starts with "<".
        const std::string tail = sj("■" + c.text) + "\r\n";
        ASSERT_GT(log->size(), tail.size());
        EXPECT_EQ(log->substr(log->size() - tail.size()), tail);
        EXPECT_EQ(log->substr(0, 1), "<");
        EXPECT_TRUE(ui.lines().empty());
    }
}

TEST(DoGeneralPurpose, NoLogWithoutTheFlagAndAFailureBox) {
    StartTree st("C/qel/tools/gp.exe");
    qel_test::UiCapture ui;
    common::DoGeneralPurpose("C:\\", "C:\\qel\\tools\\gp.exe", "1", "2", "3", 0);
    ASSERT_TRUE(st.args());
    EXPECT_FALSE(fs::exists(st.tree().drive('C') / "qel" / "DoGeneralPurpose.log"));
    EXPECT_TRUE(ui.lines().empty());

    // Starting a program that does not exist shows a box with error number 2 and a caption without
    // a caller name; no arguments are recorded.
    common::DoGeneralPurpose("D:\\", "C:\\qel\\tools\\none.exe", "1", "2", "3", 0);
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "box|EXECUTE ERROR|C:\\qel\\tools\\none.exe Execute Error No=2|0x0|IDOK");
}

// A started program that never becomes ready for input holds its caller only as long as
// the caller allows (a window program that never signals; it ends after 4 s, which would
// end an unlimited wait too).
TEST(DoGeneralPurpose, TheWaitForAProgramToBeReadyEndsAtItsLimit) {
    qel_test::DriveTree tree;
    const fs::path prog = tree.root() / "C/qel/tools/busy.exe";
    fs::create_directories(prog.parent_path());
    fs::copy_file(fs::path(QEL_TEST_BIN_DIR) / "fixtures" / "fixture_idle", prog);
    qel_test::UiCapture ui;
    const auto t0 = std::chrono::steady_clock::now();
    // "0", "never" and "4000" are the fixture's own arguments. The log flag is 0 and 300 is the
    // wait limit in ms. The 250 to 3000 ms window checks that the call returned near the limit
    // rather than after the fixture ends.
    common::DoGeneralPurpose("C:\\", "C:\\qel\\tools\\busy.exe", "0", "never", "4000", 0, 300);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_GE(waited.count(), 250);
    EXPECT_LT(waited.count(), 3000) << "the wait did not end at its limit";
    EXPECT_TRUE(ui.lines().empty());
}

// ---- DoShellExecute ---------------------------------------------------------------------

TEST(DoShellExecute, ResultsAndTheirBoxes) {
    struct Case {
        const char* name;
        std::string file;
        int verb;
        // Expected return values 2, 3, 5, 11 and 31 are each checked exactly; 0 instead accepts
        // any return value above 31.
        int result;        // 0: any value above 31
        std::string box;   // "" for none
    } cases[] = {
        {"missing file", "C:\\docs\\none.pdf", 1, 2,
         "box|ERROR_FILE_NOT_FOUND|指定されたファイルが見つかりませんでした。|0x0|IDOK"},
        {"missing folder", "C:\\nofolder\\none.pdf", 0, 3,
         "box|ERROR_PATH_NOT_FOUND|指定されたパスが見つかりませんでした。|0x0|IDOK"},
        {"program that is no program", "C:\\docs\\broken.exe", 1, 11,
         "box|ERROR_BAD_FORMAT|.EXEファイルが無効です (Win32 .EXEではないか､ .EXEイメージ内のエラーです)。|0x0|IDOK"},
        {"a program without execute permission", "C:\\docs\\noexec.exe", 1, 5,
         "box|SE_ERR_ACCESSDENIED|アクセスが拒否されました。|0x0|IDOK"},
        {"a script without execute permission", "C:\\docs\\noexec.bat", 0, 5,
         "box|SE_ERR_ACCESSDENIED|アクセスが拒否されました。|0x0|IDOK"},
        {"a named pipe", "C:\\docs\\pipe.bat", 0, 2,
         "box|ERROR_FILE_NOT_FOUND|指定されたファイルが見つかりませんでした。|0x0|IDOK"},
        {"document without an opener", "C:\\docs\\report.pdf", 1, 31,
         "box|SE_ERR_NOASSOC|指定されたファイル名拡張子には､ アプリケーションが関連付けられていません。|0x0|IDOK"},
        {"no verb, a document without an opener", "C:\\docs\\report.pdf", 0, 31,
         "box|SE_ERR_NOASSOC|指定されたファイル名拡張子には､ アプリケーションが関連付けられていません。|0x0|IDOK"},
        {"a program starts", "C:\\qel\\DoExcel\\TabWright.exe", 1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartTree st;
        // A text file named .exe is reported as a bad format (11).
        st.tree().write("C/docs/broken.exe", "this is text, not a program\n");
        fs::path noexec = st.tree().write("C/docs/noexec.exe", "#!/bin/sh\nexit 0\n");
        // Mode 0644 clears the execute bits, so both the script and the .bat return access denied
        // (5).
        chmod(noexec.c_str(), 0644);
        fs::path noexec_bat = st.tree().write("C/docs/noexec.bat", "#!/bin/sh\nexit 0\n");
        chmod(noexec_bat.c_str(), 0644);
        // mkfifo fails if the path exists; each case builds a fresh tree, so it must succeed. A
        // pipe is reported as file not found (2).
        ASSERT_EQ(mkfifo((st.tree().root() / "C/docs/pipe.bat").c_str(), 0644), 0);
        st.tree().write("C/docs/report.pdf", "%PDF-1.4\n");
        // No desktop opener on PATH.
        qel_test::TempDir empty_bin;
        // With PATH holding only an empty folder no opener is found, so the PDF returns 31 whether
        // or not a verb is given.
        qel_test::ScopedEnv path("PATH", empty_bin.path().string());
        qel_test::UiCapture ui;
        int got = common::DoShellExecute(0, c.file, c.verb);
        if (c.result == 0) {
            EXPECT_GT(got, 31);
            // The default StartTree fixture is at this path, so a successful start must leave a
            // report.
            EXPECT_TRUE(st.args());
        } else {
            EXPECT_EQ(got, c.result);
        }
        auto lines = ui.lines();
        if (c.box.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.box);
        }
    }
}

}  // namespace
