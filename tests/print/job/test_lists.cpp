// The font, printer and paper list files, against the private CUPS server's queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "print/job/lists.h"
#include "support/test_support.h"
#include "support/ui_log.h"

namespace {

namespace fs = std::filesystem;
using plat::text::sj;
using quill::job::TFontList;
using quill::job::TPrinterList;
using quill::job::TPrinterPaperList;

// Every complete list file ends with this line; a file that stops before it was cut short.
const char kEnd[] = "\n ------------------ END ------------------\n";

class ListFiles : public ::testing::Test {
protected:
    // Only C:\qel exists; tests rely on C:\none being absent so they can test a missing folder.
    void SetUp() override { fs::create_directories(tree_.drive('C') / "qel"); }
    // "<missing>" makes an absent file fail the comparison visibly instead of matching an empty
    // string.
    std::string file(const char* name) { return qel_test::read_file(tree_.drive('C') / "qel" / name).value_or("<missing>"); }
    std::vector<std::string> boxes() const { return ui_.box_texts(); }
    qel_test::DriveTree tree_;
    qel_test::UiCapture ui_;
};

TEST(PaperNames, DescribeTheWindowsPaperCodes) {
    struct Case {
        int code;
        const char* text;  // 8-bit text
    };
    const Case cases[] = {
        {1, "Letter 8 1/2 x 11 in"},
        {8, "A3 297 x 420 mm"},
        {9, "A4 210 x 297 mm"},
        {12, "B4 (JIS) 250 x 354"},
        {13, "B5 (JIS) 182 x 257 mm"},
        {22, "Envelope #12 4 \xBE x 11"},
        {43, "Japanese Postcard 100 x 148 mm"},
        {48, "RESERVED--DO NOT USE"},
        {49, "RESERVED--DO NOT USE"},
        {50, "Letter Extra 9 \xBD x 12 in"},
        {56, "Letter Extra Transverse 9\xBD x 12 in"},
        {70, "A6 105 x 148 mm"},
        {75, "Letter Rotated 11 x 8 1/2 11 in"},
        {118, "PRC Envelope #10 Rotated 458 x 324 mm"},
        {0, ""},
        {-1, ""},
        {119, ""},
        {256, ""},
    };
    // PaperName returns UTF-16 text, which is converted to cp932 to match the 8-bit expected
    // strings. Codes 0, -1, 119 and 256 all give empty text, and 48 and 49 give the same reserved
    // text.
    for (const Case& c : cases)
        EXPECT_EQ(plat::text::utf16_to_cp932(TPrinterPaperList::PaperName(c.code)), c.text) << c.code;
}

TEST_F(ListFiles, PrinterListMarksTheCurrentPrinter) {
    TPrinterList list;
    // List files are cp932 text built with sj, not UTF-16 like the job log; ■ marks the default
    // printer QEL_PDF, and □ marks the other queue.
    ASSERT_EQ(list.Make("C:\\qel\\pprinterlist.txt"), 0);
    std::string expected = sj("\nプリンタリストファイル\n"
                              "プリンタリストは、Windowsへ登録されているプリンタドライバを\n"
                              "リストとして出力しています。\n"
                              "リスト名の頭が■の場合は、通常使用するプリンタに設定されています。\n"
                              "\n[Windowsへ登録されているプリンタドライバリスト]\n"
                              "■QEL_PDF\n□QEL_OFFICE\n") +
                           kEnd;
    EXPECT_EQ(file("pprinterlist.txt"), expected);
    // Success shows one box: the Windows path followed by "を作成しました".
    EXPECT_EQ(boxes(), std::vector<std::string>{"C:\\qel\\pprinterlist.txtを作成しました"});
}

TEST_F(ListFiles, PaperListOfEachQueue) {
    TPrinterPaperList list;
    ASSERT_EQ(list.Make("C:\\qel\\ppaperlist.txt", u"QEL_OFFICE"), 0);
    std::string text = file("ppaperlist.txt");
    std::string head = sj("\n印刷可能用紙リストファイル\n"
                          "印刷可能用紙リストは、Windowsへ登録されている選択したプリンタドライバが\n"
                          "サポートしている用紙をリストとして出力しています。\n"
                          "\n■[QEL_OFFICE]プリンタドライバの印刷可能用紙リスト\n"
                          "【両面印刷可能】= [0] 1以外:不可能、1:可能\n"
                          "【指定可能用紙種類】= [3]種類\n"
                          "□印刷可能用紙\n");
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Papers are numbered in three digits. The size is ten times the millimetres of the
    // description, so A4 at 210 x 297 mm shows 2100 x 2970.
    std::string a4 = sj("------------------------------------------\n"
                        "  [001]<用紙名:【A4】>\n"
                        "       <定  数:[009]:A4 210 x 297 mm>\n"
                        "       <サイズ:2100 x 2970>\n\n");
    EXPECT_NE(text.find(a4), std::string::npos) << plat::text::cp932_to_utf8(text);
    EXPECT_NE(text.find(sj("<定  数:[013]:B5 (JIS) 182 x 257 mm>")), std::string::npos);
    std::string tail = sj("\n■QEL_OFFICEの印刷可能な用紙リスト\n") + kEnd;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Lines end in line feeds only.
    EXPECT_EQ(text.find('\r'), std::string::npos);

    // The current printer (the default, QEL_PDF): two-sided, five papers.
    ASSERT_EQ(list.Make("C:\\qel\\ppaperlist.txt", u""), 0);
    text = file("ppaperlist.txt");
    EXPECT_NE(text.find(sj("■[QEL_PDF]プリンタドライバ")), std::string::npos);
    EXPECT_NE(text.find(sj("【両面印刷可能】= [1]")), std::string::npos);
    EXPECT_NE(text.find(sj("【指定可能用紙種類】= [5]種類")), std::string::npos);
    EXPECT_NE(text.find(sj("<定  数:[012]:B4 (JIS) 250 x 354>")), std::string::npos);
    EXPECT_NE(text.find(sj("<サイズ:2970 x 4200>")), std::string::npos);
}

TEST_F(ListFiles, PaperListOfAPrinterThatIsNotInstalledEndsAfterThePrinterLine) {
    TPrinterPaperList list;
    // Make returns -7 for an unknown queue. The file keeps only the header up to the printer line,
    // with empty brackets, no END line and no box.
    EXPECT_EQ(list.Make("C:\\qel\\ppaperlist.txt", u"QEL_NOWHERE"), -7);
    EXPECT_EQ(file("ppaperlist.txt"),
              sj("\n印刷可能用紙リストファイル\n"
                 "印刷可能用紙リストは、Windowsへ登録されている選択したプリンタドライバが\n"
                 "サポートしている用紙をリストとして出力しています。\n"
                 "\n■[]プリンタドライバの印刷可能用紙リスト\n"));
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ListFiles, FontListNamesEveryInstalledFamily) {
    TFontList list;
    ASSERT_EQ(list.Make("C:\\qel\\pfontlist.txt"), 0);
    std::string text = file("pfontlist.txt");
    std::string head = sj("\nフォントリストファイル\n"
                          "フォントリストは、pfont.txt内に設定する際に\n"
                          "正しいフォント名を設定するためのものです。\n"
                          "このリストからOCRフォントとして変更したいフォント名を\n"
                          "コピーして、pfont.txt内の設定へペーストして下さい。\n"
                          "\n[使用できるフォントリスト]\n");
    std::string body;
    auto faces = plat::gdi::installed_faces();
    ASSERT_FALSE(faces.empty());
    for (const auto& f : faces) body += f + "\n";
    // The body is installed_faces in the order it returns them, one per line, between the fixed
    // header and kEnd.
    EXPECT_EQ(text, head + body + kEnd);
    // The print fonts are there, and each listed name is one the engine takes as a face.
    EXPECT_NE(body.find("IPAMincho\n"), std::string::npos) << body;
    // Every listed name must also pass face_installed.
    for (const auto& f : faces) EXPECT_TRUE(plat::gdi::face_installed(f)) << f;
}

TEST_F(ListFiles, AnEmptyPathOrAMissingFolderWritesNothing) {
    struct Case {
        // Each case pairs a maker with a path, its expected result and its expected box text.
        int (*make)(std::string_view);
        const char* path;
        int result;
        const char* box;  // nullptr: no box
    };
    const Case cases[] = {
        {[](std::string_view p) { return TFontList().Make(p); }, "", -3, nullptr},
        {[](std::string_view p) { return TPrinterList().Make(p); }, "", -3, nullptr},
        {[](std::string_view p) { return TPrinterPaperList().Make(p, u""); }, "", -3, nullptr},
        {[](std::string_view p) { return TFontList().Make(p); }, "C:\\none\\pfontlist.txt", -2,
         "pfontlist.txtの作成に失敗しました。\\nフォントリストは作成されません\\nC:\\none\\pfontlist.txt\\n"
         "指定されたパスが見つかりません。"},
        {[](std::string_view p) { return TPrinterList().Make(p); }, "C:\\none\\pprinterlist.txt", -2,
         "pprinterlist.txtの作成に失敗しました。\\nプリンターリストは作成されません\\nC:\\none\\pprinterlist.txt\\n"
         "指定されたパスが見つかりません。"},
        {[](std::string_view p) { return TPrinterPaperList().Make(p, u""); }, "C:\\none\\ppaperlist.txt", -2,
         "ppaperlist.txtの作成に失敗しました。\\n印刷可能用紙リストは作成されません\\nC:\\none\\ppaperlist.txt\\n"
         "指定されたパスが見つかりません。"},
    };
    for (const Case& c : cases) {
        size_t before = boxes().size();
        EXPECT_EQ(c.make(c.path), c.result) << c.path;
        auto after = boxes();
        if (c.box) {
            ASSERT_EQ(after.size(), before + 1);
            EXPECT_EQ(after.back(), c.box);
        } else {
            EXPECT_EQ(after.size(), before);
        }
    }
    // A failed Make does not create the missing folder.
    EXPECT_FALSE(fs::exists(tree_.drive('C') / "none"));
}

// A list that cannot be written whole (a full disk) is a failure: the box says so with the
// reason, no "を作成しました", and the earlier list stays as it was (no 0-byte file, no
// half list, nothing left beside it).
TEST_F(ListFiles, AListThatDoesNotFitKeepsTheEarlierOneAndSaysSo) {
    struct Case {
        const char* name;
        int (*make)(std::string_view);
        const char* box;
    };
    const Case cases[] = {
        {"pfontlist.txt", [](std::string_view p) { return TFontList().Make(p); },
         "pfontlist.txtの作成に失敗しました。\\nフォントリストは作成されません\\nC:\\qel\\pfontlist.txt\\n"},
        {"pprinterlist.txt", [](std::string_view p) { return TPrinterList().Make(p); },
         "pprinterlist.txtの作成に失敗しました。\\nプリンターリストは作成されません\\nC:\\qel\\pprinterlist.txt\\n"},
        {"ppaperlist.txt", [](std::string_view p) { return TPrinterPaperList().Make(p, u"QEL_OFFICE"); },
         "ppaperlist.txtの作成に失敗しました。\\n印刷可能用紙リストは作成されません\\nC:\\qel\\ppaperlist.txt\\n"},
    };
    const fs::path qel = tree_.drive('C') / "qel";
    for (const Case& c : cases) {
        // The earlier list is written before each case, so the check below shows that the failed
        // Make left it untouched.
        tree_.write(fs::path("C/qel") / c.name, "the earlier list\n");
        // A log of its own for the box: its one line fits below the limit, every list does not.
        qel_test::UiCapture ui;
        int result = 0;
        {
            // The 240-byte limit lasts only for this block, so the box log and the later checks
            // run without it.
            qel_test::FileSizeLimit full(240);
            result = c.make(std::string("C:\\qel\\") + c.name);
        }
        EXPECT_EQ(result, -2) << c.name;
        EXPECT_EQ(file(c.name), "the earlier list\n") << c.name;
        auto shown = ui.box_texts();
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0], c.box + std::string("ディスクに十分な空き領域がありません。"));
    }
    std::vector<std::string> names;
    // Only the three list names remain in the folder: no temporary or partial file is left beside
    // them.
    for (const auto& e : fs::directory_iterator(qel)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"pfontlist.txt", "ppaperlist.txt", "pprinterlist.txt"}));
    // Room again: each list replaces the earlier one and says so.
    for (const Case& c : cases) {
        // With the limit gone, each list replaces the earlier one, ends with the END line and
        // shows the success box.
        EXPECT_EQ(c.make(std::string("C:\\qel\\") + c.name), 0) << c.name;
        EXPECT_EQ(boxes().back(), std::string("C:\\qel\\") + c.name + "を作成しました");
        EXPECT_NE(file(c.name).find(" ------------------ END ------------------\n"), std::string::npos);
    }
}

TEST_F(ListFiles, WithoutAnyPrinterNoListIsWritten) {
    // A server that does not answer: the platform lists no printer.
    qel_test::ScopedEnv server("CUPS_SERVER", "127.0.0.1:1");
    EXPECT_EQ(TPrinterList().Make("C:\\qel\\pprinterlist.txt"), -1);
    EXPECT_EQ(TPrinterPaperList().Make("C:\\qel\\ppaperlist.txt", u""), -1);
    // The font list also returns -1 here, although it does not list printers.
    EXPECT_EQ(TFontList().Make("C:\\qel\\pfontlist.txt"), -1);
    EXPECT_FALSE(fs::exists(tree_.drive('C') / "qel" / "pprinterlist.txt"));
    auto b = boxes();
    ASSERT_EQ(b.size(), 3u);
    // Three boxes, one per Make; the first carries the printer title error.
    EXPECT_EQ(b[0], "TPrinterのタイトル設定時にエラーが発生しました。\\nプリンタ設定に異常がある可能性があります。");
}

}  // namespace
