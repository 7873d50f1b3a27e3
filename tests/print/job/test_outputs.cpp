// What the print program says about the files it writes: the usage file of -? through the
// real program (where it went, or why it could not be written) and the print data backup's
// log line when a copy is not made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/base/text/text.h"
#include "print/job/cleanup.h"
#include "print/job/job.h"
#include "program_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using plat::text::sj;

class Outputs : public job_test::ProgramFixture {
protected:
    // The texts of the boxes about the usage file in the program's log (UTF-8, line breaks
    // as \n).
    std::vector<std::string> boxes() {
        std::vector<std::string> out;
        for (const std::string& line : log()) {
            if (line.rfind("box|", 0) != 0 || line.find("quill_mark_help") == std::string::npos) continue;
            const size_t text = line.find('|', 4) + 1;
            const size_t style = line.rfind('|', line.rfind('|') - 1);
            out.push_back(line.substr(text, style - text));
        }
        return out;
    }
};

TEST_F(Outputs, HelpFileSaysWhereItWasWrittenOrWhyItWasNot) {
    const fs::path help = qel_ / "quill_mark_help.txt";
    ASSERT_TRUE(run({"-?"}));
    EXPECT_EQ(boxes(), std::vector<std::string>{"C:\\qel\\quill_mark_help.txtへ出力しました"});
    auto text = qel_test::read_file(help);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind(sj("通常の使用方法") + "\r\n", 0), 0u);

    // A folder of that name: no file can be written, and the box says so with the reason.
    fs::remove(help);
    fs::create_directory(help);
    fs::remove(tree_.root() / "ui.log");
    ASSERT_TRUE(run({"-?"}));
    auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("C:\\qel\\quill_mark_help.txtへ出力できませんでした。", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("アクセスが拒否されました。"), std::string::npos) << shown[0];
    EXPECT_TRUE(fs::is_directory(help));
    EXPECT_TRUE(fs::is_empty(help));

}

TEST(Backup, ACopyThatIsNotMadeLeavesACriticalLogLine) {
    qel_test::DriveTree tree;
    qel_test::TempDir logs;
    qel_test::ScopedEnv ui_log("QEL_UI_LOG", (logs.path() / "ui.log").string());
    qel_test::ScopedEnv ui_script("QEL_UI_SCRIPT", std::nullopt);
    const fs::path c = tree.drive('C');
    fs::create_directories(c / "qel");
    quill::job::TForm1 f;
    quill::job::SetupPaths(f, "C:\\qel\\QuillmarkII.exe");
    std::vector<std::string> critical;
    f.jobLogHook = [&](std::string_view text, int kind) {
        if (kind == 2) critical.emplace_back(plat::text::cp932_to_utf8(text));
    };
    f.pdatbkup = 1;
    tree.write("C/qel/P0001.pdat", "print data");
    tree.write("C/bk/P0001.pdat", "an earlier copy");
    struct Case {
        const char* file;
        const char* folder;
        const char* reason;
    };
    const Case cases[] = {
        {"C:\\qel\\P0001.pdat", "C:\\bk", "ファイルが存在します。"},           // a copy of that name is there
        {"C:\\qel\\P0002.pdat", "C:\\bk", "指定されたファイルが見つかりません。"},  // the data went away
    };
    for (const Case& k : cases) {
        critical.clear();
        EXPECT_EQ(quill::job::BackupPdat(f, k.file, k.folder), -2) << k.file;
        ASSERT_EQ(critical.size(), 1u) << k.file;
        const std::string& line = critical[0];
        EXPECT_EQ(line.rfind("【pdatバックアップ処理】：バックアップに失敗しました[", 0), 0u) << line;
        EXPECT_NE(line.find(std::string(k.file) + "] -> [C:\\bk\\"), std::string::npos) << line;
        EXPECT_NE(line.find(k.reason), std::string::npos) << line;
        EXPECT_EQ(line.back(), '\n');
    }
    EXPECT_EQ(qel_test::read_file(c / "bk" / "P0001.pdat"), "an earlier copy");
    // A copy that is made writes no such line.
    critical.clear();
    tree.write("C/qel/P0003.pdat", "third");
    EXPECT_EQ(quill::job::BackupPdat(f, "C:\\qel\\P0003.pdat", "C:\\bk"), 0);
    EXPECT_TRUE(critical.empty());
    EXPECT_EQ(qel_test::read_file(c / "bk" / "P0003.pdat"), "third");
}

}  // namespace
