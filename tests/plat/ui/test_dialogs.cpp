// Dialogs: colour answers, the colour dialog, text input and list choice.
#include "ui_test_env.h"

#include "plat/base/text/text.h"

using namespace plat::ui;
using namespace plat::win;
using plat::text::sj;
using ui_test::Scripted;

namespace {

// Accepted forms are a decimal number up to 0xFFFFFF, #RRGGBB in either case, or 0x hexadecimal;
// #1E5046 gives red 30, green 80, blue 70, packed as 30 + 80 * 256 + 70 * 65536 = 4608030.
TEST(ColourAnswer, Parsing) {
    struct Case {
        const char* text;
        std::optional<COLORREF> want;
    } cases[] = {
        {"8421520", COLORREF{8421520}},
        {"0", COLORREF{0}},
        {"16777215", COLORREF{0xFFFFFF}},
        {"16777216", std::nullopt},  // beyond 24 bits
        {"#FF0000", RGB(255, 0, 0)},  // #RRGGBB: red is the low byte of a COLORREF
        {"#0000ff", RGB(0, 0, 255)},
        {"#1E5046", RGB(30, 80, 70)},
        {"0x800000", COLORREF{0x800000}},  // hexadecimal COLORREF (blue 128)
        {"#12345", std::nullopt},
        {"#GG0000", std::nullopt},
        {"red", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"0x", std::nullopt},
    };
    // Streaming c.text names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(parse_color_answer(c.text), c.want) << c.text;
    EXPECT_EQ(RGB(30, 80, 70), 4608030u);
    EXPECT_EQ(GetRValue(4608030), 30);
    EXPECT_EQ(GetGValue(4608030), 80);
    EXPECT_EQ(GetBValue(4608030), 70);
}

TEST(ColourDialog, ScriptedChoiceCancelAndBadAnswer) {
    // Scripted hands out one answer per dialog call, in order, and logs a line for each call.
    Scripted s({"#102030@20", "IDCANCEL", "blue", "255"});
    COLORREF custom[16] = {};
    CHOOSECOLOR cc;
    // The log's third field holds the starting colour and its fourth the flags in hexadecimal,
    // here 0x3.
    cc.rgbResult = 8421520;
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    ASSERT_TRUE(choose_color(cc));
    EXPECT_EQ(cc.rgbResult, RGB(0x10, 0x20, 0x30));
    const COLORREF kept = cc.rgbResult;
    EXPECT_FALSE(choose_color(cc));  // cancelled: the colour stays
    EXPECT_EQ(cc.rgbResult, kept);
    EXPECT_FALSE(choose_color(cc));  // not a colour: cancelled
    EXPECT_EQ(cc.rgbResult, kept);
    ASSERT_TRUE(choose_color(cc));
    EXPECT_EQ(cc.rgbResult, 255u);
    // This fifth call finds the script used up yet still logs a line, so the log holds 5 entries.
    EXPECT_FALSE(choose_color(cc));  // no line left: cancelled
    EXPECT_EQ(cc.rgbResult, 255u);
    auto log = s.log_lines();
    ASSERT_EQ(log.size(), 5u);
    // The last field logs the result, not the raw answer: this line ends with the decimal COLORREF
    // rather than the typed text.
    EXPECT_EQ(log[0], "dialog||8421520|0x3|" + std::to_string(RGB(0x10, 0x20, 0x30)));
    EXPECT_EQ(log[1], "dialog||" + std::to_string(kept) + "|0x3|IDCANCEL");
    EXPECT_EQ(log[3], "dialog||" + std::to_string(kept) + "|0x3|255");
    // Without CC_RGBINIT the dialog starts from black.
    cc.Flags = 0;
    choose_color(cc);
    // Although rgbResult is 255 here, the logged start is 0, and the used-up script logs IDCANCEL.
    EXPECT_EQ(s.log_lines().back(), "dialog||0|0x0|IDCANCEL");
}

// The UTF-8 script answer comes back as CP932; the title and prompt, passed as CP932, appear in
// UTF-8 in the log.
TEST(TextDialog, AnswerIsCp932AndCancel) {
    Scripted s({"山田 太郎", "IDCANCEL"});
    auto a = input_text_dialog(0, sj("氏名"), sj("入力してください"), "init");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, sj("山田 太郎"));
    EXPECT_FALSE(input_text_dialog(0, "c", "p").has_value());
    EXPECT_FALSE(input_text_dialog(0, "c", "p").has_value());  // no line: cancelled
    auto log = s.log_lines();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "dialog|氏名|入力してください|0x0|山田 太郎");
    EXPECT_EQ(log[1], "dialog|c|p|0x0|IDCANCEL");
}

// A number is taken as an index and text is matched against the items, the UTF-8 script text
// matching the CP932 item; out-of-range indices, unmatched text and cancel give -1.
TEST(ListDialog, IndexOrTextAnswers) {
    const std::vector<std::string> items = {sj("昇順"), sj("降順"), "plain"};
    Scripted s({"1", "昇順", "plain", "3", "-1", "nothing", "IDCANCEL"});
    EXPECT_EQ(list_choice_dialog(0, "c", "p", items), 1);
    EXPECT_EQ(list_choice_dialog(0, "c", "p", items), 0);
    EXPECT_EQ(list_choice_dialog(0, "c", "p", items), 2);
    EXPECT_EQ(list_choice_dialog(0, "c", "p", items), -1);  // out of range
    EXPECT_EQ(list_choice_dialog(0, "c", "p", items), -1);
    EXPECT_EQ(list_choice_dialog(0, "c", "p", items), -1);  // no such item
    EXPECT_EQ(list_choice_dialog(0, "c", "p", items), -1);
    auto log = s.log_lines();
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0], "dialog|c|p|0x0|1");
    // The out-of-range answer 3 is logged as IDCANCEL.
    EXPECT_EQ(log[3], "dialog|c|p|0x0|IDCANCEL");
}

}  // namespace

TEST(PathDialog, ScriptAnswersThePathAndTheLogTellsFolderNameAndKind) {
    // The answers are read as names typed into the dialog: the file and the folder exist.
    qel_test::DriveTree tree;
    // The answers name paths under the tree's drive folders, so the open answer finds a.txt and
    // the folder answer finds the directory made below.
    tree.write("C/qel/palog/a.txt", "log\r\n");
    std::filesystem::create_directories(tree.drive('D') / "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF");  // データ
    ui_test::Scripted s({"C:\\qel\\palog\\a.txt", "IDCANCEL", "", "D:\\データ"});
    PathDialog open{PathDialogKind::open, "解析ログ", plat::text::sj("c:\\qel\\palog"), "", "txt|*.txt"};
    EXPECT_EQ(path_dialog(0, open), std::optional<std::string>("C:\\qel\\palog\\a.txt"));
    PathDialog save{PathDialogKind::save, "保存", "", "analyzetest.txt", ""};
    // The empty answer cancels as IDCANCEL does, and is logged as IDCANCEL.
    EXPECT_EQ(path_dialog(0, save), std::nullopt);
    EXPECT_EQ(path_dialog(0, save), std::nullopt);
    PathDialog folder{PathDialogKind::folder, "フォルダ", "", "", ""};
    EXPECT_EQ(path_dialog(0, folder), std::optional<std::string>(plat::text::sj("D:\\データ")));
    // Log fields are title, initial folder, default name, kind in hexadecimal (0x0 open, 0x1 save,
    // 0x2 folder) and the result, the UTF-8 folder answer having come back as CP932.
    EXPECT_EQ(s.log_lines(), (std::vector<std::string>{
                                 "dialog|解析ログ|c:\\qel\\palog||0x0|C:\\qel\\palog\\a.txt",
                                 "dialog|保存||analyzetest.txt|0x1|IDCANCEL",
                                 "dialog|保存||analyzetest.txt|0x1|IDCANCEL",
                                 "dialog|フォルダ|||0x2|D:\\データ",
                             }));
}
