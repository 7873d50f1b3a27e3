// Document name of a folder run and the bookmark list beside PDF output, from information
// files in a temporary drive tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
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

// A name longer than 200 characters is never cut: the user code form replaces it while
// $pdf_fn_length is 0, and a name with no form short enough is refused (nullopt) and turns
// the user code form off for the rest of the run.
TEST_F(DocName, LongNames) {
    std::string user(240, 'u');
    std::string prog(10, 'p');
    std::string path = info("I0003.txt", "[DATA]\nnendo=2023\nusername=" + user + "\nprogram_name=" + prog +
                                             "\nusercode=042\n");
    f_.pdf_fn_length = 0;
    EXPECT_EQ(MakeDocumentName(f_, path), "2023_042_" + prog);
    EXPECT_EQ(f_.pdf_fn_length, 0);
    // 200 characters are used whole.
    std::string fits = "2023_" + std::string(90, 'u') + "_" + std::string(200 - 96, 'p');
    EXPECT_EQ(MakeDocumentName(f_, info("I0006.txt", "[DATA]\nnendo=2023\nusername=" + std::string(90, 'u') +
                                                         "\nprogram_name=" + std::string(200 - 96, 'p') + "\n")),
              fits);
    EXPECT_EQ(f_.pdf_fn_length, 0);
    // Still too long with the user code: refused, and the user code form is off from now on.
    std::string longprog(230, 'q');
    path = info("I0004.txt", "[DATA]\nnendo=2023\nusername=" + user + "\nprogram_name=" + longprog + "\n");
    EXPECT_EQ(MakeDocumentName(f_, path), std::nullopt);
    EXPECT_EQ(f_.pdf_fn_length, 1);
    // With $pdf_fn_length 1 the user name form is used when it fits, and refused when not.
    EXPECT_EQ(MakeDocumentName(f_, info("I0005.txt", "[DATA]\nnendo=2023\nusername=" + user + "\nprogram_name=x\n")),
              std::nullopt);
    EXPECT_EQ(MakeDocumentName(f_, info("I0007.txt", "[DATA]\nnendo=2023\nusername=" + std::string(100, 'u') +
                                                         "\nprogram_name=" + prog + "\nusercode=042\n")),
              "2023_" + std::string(100, 'u') + "_" + prog);
}

// A document never takes the name of another's bookmarked copy ("<name>_bk.pdf"): a name
// that ends as one does gets one "_" more, in any case and from either source of the name;
// so "abc_bk" and the copy of "abc" stay two files, and no two names become one.
TEST_F(DocName, NoDocumentIsNamedAsTheBookmarkedCopyOfAnother) {
    struct Case {
        std::string base, program;  // the information file's name, its program_name ("" none)
        std::string name;
    } cases[] = {
        {"abc", "", "abc"},
        {"abc_bk", "", "abc_bk_"},
        {"abc_bk_", "", "abc_bk__"},
        {"abc_BK", "", "abc_BK_"},
        {"abc_bkx", "", "abc_bkx"},
        {"I0001", "kei_bk", "2023_u_kei_bk_"},
        {"I0002", "kei_Bk__", "2023_u_kei_Bk___"},
    };
    for (const Case& c : cases) {
        const std::string body = c.program.empty() ? "" : "[DATA]\nnendo=2023\nusername=u\nprogram_name=" + c.program + "\n";
        EXPECT_EQ(MakeDocumentName(f_, info(c.base + ".txt", body)), c.name) << c.base << " " << c.program;
    }
    // The added "_" counts toward the bound: 248 bytes in all.
    const std::string at_bound = std::string(244, 'n') + "_bk";
    EXPECT_EQ(MakeDocumentName(f_, info(at_bound + ".txt", "")), at_bound + "_");
    EXPECT_EQ(MakeDocumentName(f_, info("n" + at_bound + ".txt", "")), std::nullopt);
}

// The name's files ("<name>.pdf", "<name>.csv", "<name>_bk.pdf") must be file names the file
// system takes: at most 248 bytes of UTF-8 for the name, counted after the cleaning (a colon
// of the year becomes a three-byte full-width colon). Over it, the user code form, and no
// form at all when that is over it too.
TEST_F(DocName, ByteBoundOfTheFilesNamedAfterIt) {
    std::string kanji79, kanji80;
    for (int i = 0; i < 79; ++i) kanji79 += "計";
    kanji80 = kanji79 + "計";
    struct Case {
        const char* nendo;
        std::string user, program;
        std::optional<std::string> name;  // UTF-8
    };
    // Bytes of the name as read / as a file name, then of the user code form.
    const Case cases[] = {
        {"2023", "u", kanji80 + "x", "2023_u_" + kanji80 + "x"},             // 248: whole
        {"2023", "u", kanji80 + "xy", std::nullopt},                         // 249; 251 with the code
        {"2023", "uvwx", kanji79 + "xy", "2023_042_" + kanji79 + "xy"},      // 249; 248 with the code
        {"20:3", "u", kanji80 + "x", std::nullopt},                          // 248 / 250; 250 / 252
        {"20:3", "u", kanji79 + "xy", "20：3_u_" + kanji79 + "xy"},          // 246 / 248: whole
    };
    for (const Case& c : cases) {
        f_.pdf_fn_length = 0;
        std::string path = info("I0001.txt", "[DATA]\nnendo=" + std::string(c.nendo) + "\nusername=" + c.user +
                                                 "\nprogram_name=" + c.program + "\nusercode=042\n");
        std::optional<std::string> want;
        if (c.name) want = sj(*c.name);
        EXPECT_EQ(MakeDocumentName(f_, path), want) << c.nendo << " " << c.user << " " << c.program.size();
    }
    // The information file's own name, when it names the document, is no longer than that.
    const std::string stem248(248, 'n'), stem249(249, 'n');
    EXPECT_EQ(MakeDocumentName(f_, info(stem248 + ".txt", "")), stem248);
    EXPECT_EQ(MakeDocumentName(f_, info(stem249 + ".txt", "")), std::nullopt);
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
// bytes of UTF-8) is too long for its files: the user code form names the document and its
// bookmark list whole, nothing cut; 83 characters (237 bytes) fit with the user name.
TEST_F(DocName, LongJapaneseNameStillMakesTheBookmarkList) {
    std::string company, program;
    for (int i = 0; i < 40; ++i) company += "会";
    for (int i = 0; i < 41; ++i) program += "計";
    program += "甲";
    info("I0001.txt", "[DATA]\nnendo=2023\nusername=" + company + "\nusercode=042\nprogram_name=" + program +
                          "\nkaisou_06=A\napage=1\n");
    f_.infoListPath = "C:\\job\\I0001.txt";
    const std::string want = "2023_042_" + program;
    EXPECT_EQ(MakeDocumentName(f_, f_.infoListPath), sj(want));
    EXPECT_EQ(f_.pdf_fn_length, 0);
    MakeBookmarkCsv(f_, "C:\\job\\", "*.txt");
    EXPECT_TRUE(fs::exists(c_ / "vpdf" / (want + ".csv")));
    EXPECT_EQ(std::distance(fs::directory_iterator(c_ / "vpdf"), fs::directory_iterator()), 1);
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
