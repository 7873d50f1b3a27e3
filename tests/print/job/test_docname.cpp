// Document name of a folder run and the bookmark list beside PDF output, from information
// files in a temporary drive tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plat/base/text/text.h"
#include "print/job/docname.h"
#include "print/job/job.h"
#include "support/test_support.h"

using namespace quill::job;
using plat::text::sj;
namespace fs = std::filesystem;

namespace {

class DocName : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(c_ / "qel");
        fs::create_directories(c_ / "vpdf");
        SetupPaths(f_, "C:\\qel\\QuillmarkII.exe");
    }
    // An information file (CP932 profile text) in C:\job.
    std::string info(const std::string& name, const std::string& utf8_body) {
        tree_.write("C/job/" + name, sj(utf8_body));
        return "C:\\job\\" + name;
    }
    qel_test::DriveTree tree_;
    qel_test::TempDir logs_;
    qel_test::ScopedEnv log_{"QEL_UI_LOG", (logs_.path() / "ui.log").string()};
    qel_test::ScopedEnv script_{"QEL_UI_SCRIPT", std::nullopt};
    fs::path c_ = tree_.drive('C');
    TForm1 f_;
};

struct NameCase {
    const char* body;
    int check;
    const char* extra;  // $pdf_fn_string
    const char* name;
};

TEST_F(DocName, NameTable) {
    const NameCase cases[] = {
        {"[DATA]\nnendo=2023\nusername=a/b\nprogram_name=X\n", 0, "", "2023_a／b_X"},
        {"[DATA]\nnendo=2023\nusername=a/b\nprogram_name=X\n", 1, "", "2023_ab_X"},
        {"[DATA]\nnendo=2023\nusername=a,b;c\nprogram_name=X\n", 2, "", "2023_abc_X"},
        {"[DATA]\nnendo=2023\nusername=a\\b:c\nprogram_name=P*Q?\n", 0, "", "2023_a￥b：c_P＊Q？"},
        {"[DATA]\nnendo=2023\nusername=a#b\nprogram_name=X\n", 1, "\"#\"", "2023_ab_X"},
        {"[DATA]\nnendo=\nusername=u\nprogram_name=\n", 0, "", "_u_"},
        {"[DATA]\nusercode=9\n", 0, "", "I0001"},                        // no name keys
        {"[OTHER]\nnendo=1\n", 0, "", "I0001"},
        // Kept by mode 2, the separators still never make the name a path.
        {"[DATA]\nnendo=..\nusername=..\\..\\x\nprogram_name=C:/y\n", 2, "", "_..￥..￥x_C：／y"},
        {"[DATA]\nnendo=   .hidden\nusername=u\nprogram_name=p\n", 0, "", "hidden_u_p"},
    };
    for (const auto& c : cases) {
        std::string path = info("I0001.txt", c.body);
        f_.pdf_fn_check = c.check;
        f_.pdf_fn_string = c.extra;
        EXPECT_EQ(MakeDocumentName(f_, path), sj(c.name)) << c.body;
    }
}

TEST_F(DocName, EmptyOrMissingInformationFile) {
    EXPECT_EQ(MakeDocumentName(f_, info("I0002.txt", "")), "I0002");
    EXPECT_EQ(MakeDocumentName(f_, "C:\\job\\I9999.txt"), "");  // never the path
    EXPECT_EQ(MakeDocumentName(f_, ""), "");
}

TEST_F(DocName, LongNames) {
    std::string user(240, 'u');
    std::string prog(10, 'p');
    std::string path = info("I0003.txt", "[DATA]\nnendo=2023\nusername=" + user + "\nprogram_name=" + prog +
                                             "\nusercode=042\n");
    f_.pdf_fn_length = 0;
    EXPECT_EQ(MakeDocumentName(f_, path), "2023_042_" + prog);
    EXPECT_EQ(f_.pdf_fn_length, 0);
    // Still too long with the user code: cut to 200 from now on.
    std::string longprog(230, 'q');
    path = info("I0004.txt", "[DATA]\nnendo=2023\nusername=" + user + "\nprogram_name=" + longprog + "\n");
    std::string name = MakeDocumentName(f_, path);
    EXPECT_EQ(f_.pdf_fn_length, 1);
    EXPECT_EQ(name, ("2023_000_" + longprog).substr(0, 200));
    // With $pdf_fn_length 1 the user name form is cut directly.
    EXPECT_EQ(MakeDocumentName(f_, info("I0005.txt", "[DATA]\nnendo=2023\nusername=" + user + "\nprogram_name=x\n")),
              ("2023_" + user).substr(0, 200));
}

TEST_F(DocName, BookmarkListRows) {
    info("I0001.txt", "[DATA]\nnendo=2023\nusername=u\nprogram_name=p\nkaisou_06=A\napage=1\n");
    info("I0002.txt", "[DATA]\nkaisou_06=A\napage=2\n");
    info("I0003.txt", "[DATA]\nkaisou_06=B \"x\",y\napage=3\n");
    info("I0004.txt", "[DATA]\nkaisou_06=表\napage=5\n");
    f_.infoListPath = "C:\\job\\I0001.txt";
    MakeBookmarkCsv(f_, "C:\\job\\", "*.txt");
    auto csv = qel_test::read_file(c_ / "vpdf" / "2023_u_p.csv");
    ASSERT_TRUE(csv);
    EXPECT_EQ(*csv, "\"1\",\"0\",\"A\",\"#000000\",\"0\",\"1\",\"1\",\"0\",\"0\",\"0\",\"0\",\"1\",\"0\",\"\"\r\n"
                    "\"3\",\"0\",\"B \"\"x\"\",y\",\"#000000\",\"0\",\"1\",\"3\",\"0\",\"0\",\"0\",\"0\",\"1\",\"0\",\"\"\r\n"
                    "\"4\",\"0\",\"" + sj("表") + "\",\"#000000\",\"0\",\"1\",\"5\",\"0\",\"0\",\"0\",\"0\",\"1\",\"0\",\"\"\r\n");
}

// A Japanese name of 88 characters (a 40-character company, a 42-character program: 252
// bytes of UTF-8) still makes the bookmark list: the name is cut at a character boundary so
// that "<name>.csv" fits a 255-byte file name; shorter names and the 200-character limit
// stay as they were.
TEST_F(DocName, LongJapaneseNameStillMakesTheBookmarkList) {
    std::string company, program;
    for (int i = 0; i < 40; ++i) company += "会";
    for (int i = 0; i < 42; ++i) program += "計";
    info("I0001.txt", "[DATA]\nnendo=2023\nusername=" + company + "\nprogram_name=" + program +
                          "\nkaisou_06=A\napage=1\n");
    f_.infoListPath = "C:\\job\\I0001.txt";
    std::string want = "2023_" + company + "_";
    while (want.size() + 3 <= 251) want += "計";  // 41 of the 42
    EXPECT_EQ(MakeDocumentName(f_, f_.infoListPath), sj(want));
    MakeBookmarkCsv(f_, "C:\\job\\", "*.txt");
    EXPECT_TRUE(fs::exists(c_ / "vpdf" / (want + ".csv")));
    auto log = qel_test::read_file(logs_.path() / "ui.log");
    EXPECT_TRUE(!log || log->find("しおり情報ＣＳＶファイル作成に失敗しました") == std::string::npos) << *log;
    // 83 characters fit whole.
    info("I0002.txt", "[DATA]\nnendo=2023\nusername=" + company + "\nprogram_name=" + program.substr(0, 37 * 3) + "\n");
    EXPECT_EQ(MakeDocumentName(f_, "C:\\job\\I0002.txt"), sj("2023_" + company + "_" + program.substr(0, 37 * 3)));
}

TEST_F(DocName, BookmarkListWithoutInformationFileIsNotWritten) {
    info("I0001.txt", "[DATA]\nkaisou_06=A\napage=1\n");
    f_.infoListPath = "C:\\job\\I0042.txt";  // missing
    MakeBookmarkCsv(f_, "C:\\job\\", "*.txt");
    EXPECT_TRUE(fs::is_empty(c_ / "vpdf"));
    auto log = qel_test::read_file(logs_.path() / "ui.log");
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("しおり情報ＣＳＶファイル作成に失敗しました"), std::string::npos) << *log;
    // No text file at all: nothing written, nothing said.
    MakeBookmarkCsv(f_, "C:\\empty\\", "*.txt");
    EXPECT_TRUE(fs::is_empty(c_ / "vpdf"));
}

}  // namespace
