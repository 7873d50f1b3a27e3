// The settings screens' operations on real files in a temporary drive tree: the paper-to-
// printer mapping, the printer choice with checks, the font settings, the settings file's
// switches and reset, and the user fill patterns.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "print/engine/engine.h"
#include "print/job/job.h"
#include "print/job/select_dialog2.h"
#include "print/job/setting_forms.h"
#include "support/test_support.h"
#include "support/ui_log.h"

using namespace quill::job;
namespace pf = plat::profile;
namespace ui = plat::ui;
namespace fs = std::filesystem;
using plat::text::sj;

namespace {

// Boxes of a test: every text shown (UTF-8) is kept, answers come from a queue (IDOK when
// it is empty).
struct Boxes {
    std::vector<std::string> shown;
    std::deque<int> answers;
    BoxFn fn() {
        return [this](std::string_view text, unsigned) {
            shown.push_back(plat::text::cp932_to_utf8(text));
            if (answers.empty()) return int(ui::IDOK);
            int a = answers.front();
            answers.pop_front();
            return a;
        };
    }
};

class Forms : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes C:\qel in the temporary drive tree first, so the program path handed to SetupPaths
        // and the three files below all lie in a folder that exists: the settings file (inf_), the
        // paper-to-printer mapping (map_) and the per-printer pattern file (pr_).
        fs::create_directories(tree_.drive('C') / "qel");
        SetupPaths(f_, "C:\\qel\\QuillmarkII.exe");
        inf_ = tree_.drive('C') / "qel" / "quill_mark.inf";
        map_ = tree_.drive('C') / "qel" / "WinPrinterSet.inf";
        pr_ = tree_.drive('C') / "qel" / "pr_quill_mark.inf";
    }
    // Gives "<missing>" when read_file has no value, so a test that expects some content fails
    // with a visible marker instead of matching an empty string.
    std::string text(const fs::path& p) { return qel_test::read_file(p).value_or("<missing>"); }
    // The UTF-8 text goes through sj before it is written, so the bytes on disk equal what later
    // comparisons build with sj(body); binary mode keeps each \r\n exactly as typed.
    void write(const fs::path& p, const std::string& utf8) {
        std::ofstream(p, std::ios::binary) << sj(utf8);
    }
    using SizeLimit = qel_test::FileSizeLimit;

    qel_test::DriveTree tree_;
    qel_test::UiCapture ui_;
    TForm1 f_;
    Boxes boxes_;
    fs::path inf_, map_, pr_;
    // The third name holds a ']' so that section-like characters in printer names get tested; the
    // mapping tests also spell QEL_PDF in lower case to show that a match must agree in letter
    // case.
    const std::vector<std::string> printers_{"QEL_PDF", "QEL_OFFICE", "Office]Colour"};
};

// ---- paper-to-printer mapping ------------------------------------------------------------------

TEST_F(Forms, MappingLoadsStoredNamesAndReportsEachPrinterThatIsGone) {
    // A3 names a printer that is absent and B5 a lower-case spelling, so exactly two "gone"
    // messages are expected; the quoted "Default" shows that the quotes are not part of the name.
    write(map_,
          "[DefaultPrinter]\r\nSelectPrinter=\"Default\"\r\nA4=QEL_OFFICE\r\nA3=Gone1\r\nB5=qel_pdf\r\n"
          "[DefaultPrinterMono]\r\nA4=Office]Colour\r\n[PreviewPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    write(inf_, "[PDF]\r\n$path=QEL_PDF\r\n");
    // Passing true selects the screen with mono and preview lists; the false case below has
    // neither. Items are the default entry and then printers_ in order, so QEL_PDF=1, QEL_OFFICE=2
    // and Office]Colour=3.
    PrinterMapping m(f_, true, printers_, boxes_.fn());
    EXPECT_EQ(m.Choice("cb1"), 0);  // "Default" is item 0, no message
    // Traced from the file: cb4 is A4 (QEL_OFFICE, 2), cb5 is A3 (Gone1, 0), cb6 is B5, mcb4 is
    // mono A4 (3), pcb1 is the preview SelectPrinter and cb2 is the settings file's [PDF] $path
    // (QEL_PDF, 1).
    EXPECT_EQ(m.Choice("cb4"), 2);
    EXPECT_EQ(m.Choice("cb5"), 0);
    EXPECT_EQ(m.Choice("cb6"), 0);  // letter case counts
    EXPECT_EQ(m.Choice("mcb4"), 3);
    EXPECT_EQ(m.Choice("pcb1"), 1);
    EXPECT_EQ(m.Choice("cb2"), 1);
    EXPECT_EQ(m.Value("mcb4"), "Office]Colour");
    // Messages follow list order, so A3's Gone1 comes before B5's qel_pdf.
    ASSERT_EQ(boxes_.shown.size(), 2u);  // in list order
    EXPECT_EQ(boxes_.shown[0], "以前設定していたドライバーは存在していませんでした[Gone1]");
    EXPECT_EQ(boxes_.shown[1], "以前設定していたドライバーは存在していませんでした[qel_pdf]");
    EXPECT_EQ(m.Items("cb4").front(), sj("Win直デフォルトプリンターに出力（設定がない場合は、通常使うプリンターに出力）"));
    // Four items: the default entry plus the three printers.
    EXPECT_EQ(m.Items("cb1").size(), 4u);
}

// With an empty printer list the screen is unusable, shows one message and does not create the
// mapping file.
TEST_F(Forms, MappingWithoutPrintersShowsOnlyTheMessage) {
    PrinterMapping m(f_, true, {}, boxes_.fn());
    EXPECT_FALSE(m.Usable());
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_NE(boxes_.shown[0].find("プリンタードライバーが１つもありません"), std::string::npos);
    EXPECT_FALSE(fs::exists(map_));
}

// One preview key case: name is the test suffix, stored is the raw value written, field is the
// text expected in the edit box, and warning is the expected warning line, empty when there is
// none.
struct PreviewCase {
    const char* name;
    const char* key;
    const char* stored;  // UTF-8
    const char* field;
    const char* warning;
};

class PreviewFields : public Forms, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(PreviewFields, ShowTheStoredValueAndWhatIsWrongWithIt) {
    const PreviewCase& c = GetParam();
    write(map_, std::string("[PreviewPrinter]\r\n") + c.key + "=" + c.stored + "\r\n");
    PrinterMapping m(f_, true, printers_, boxes_.fn());
    // Searches linearly for the entry with the case's key; ASSERT_NE catches a key the screen
    // lacks.
    const PreviewField* p = nullptr;
    for (const auto& q : m.preview())
        if (std::string(q.key) == c.key) p = &q;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(plat::text::cp932_to_utf8(p->text), c.field);
    // The reference line always shows the stored value, even when the field had to be cut or
    // emptied.
    EXPECT_EQ(plat::text::cp932_to_utf8(p->reference), std::string("infファイル設定値(参考) : [") + c.stored + "]");
    EXPECT_EQ(plat::text::cp932_to_utf8(p->warning), c.warning);
}

// Traced cases: 20 characters are kept whole; 21 are cut to 20 with a warning; Drive allows five,
// so "D:\abc" (six) becomes "D:\ab"; half-width katakana counts as single-byte and is kept; a
// full-width character empties the field and asks for it to be set again.
INSTANTIATE_TEST_SUITE_P(
    Mapping, PreviewFields,
    ::testing::Values(
        PreviewCase{"twenty", "TitleHeader", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", ""},
        PreviewCase{"twentyone", "TitleHeader", "ABCDEFGHIJKLMNOPQRSTU", "ABCDEFGHIJKLMNOPQRST",
                    "※設定がANK20文字以上あったので、20文字以降は削除しています"},
        PreviewCase{"drive_six", "Drive", "D:\\abc", "D:\\ab", "※設定がANK5文字以上あったので、5文字以降は削除しています"},
        PreviewCase{"halfwidth_kana", "Folder", "ｱｲｳ\\", "ｱｲｳ\\", ""},
        PreviewCase{"fullwidth", "Folder", "vpdf全\\", "", "※設定に全角が入っているので再設定が必要です"}),
    [](const ::testing::TestParamInfo<PreviewCase>& i) { return std::string(i.param.name); });

TEST_F(Forms, IsAnkCountsSingleByteAndSubstitutedCharacters) {
    // An empty text counts as all single-byte.
    EXPECT_TRUE(IsAnkText(u""));
    EXPECT_TRUE(IsAnkText(u"Prev_\uFF71"));  // half-width katakana
    EXPECT_FALSE(IsAnkText(u"A\u3042"));
    // A character outside code page 932 becomes one substitute byte, so it is still counted as
    // single-byte.
    EXPECT_TRUE(IsAnkChar(u'\u00E9'));       // not in code page 932: one substitute byte
}

// The file starts with a comment line and holds preview keys, and the settings file has $pmap=4,
// so the test can check what Save keeps as well as what it changes.
TEST_F(Forms, MappingSaveWritesEveryKeyInOneFileAndThePdfDevice) {
    write(map_, "; kept\r\n[DefaultPrinter]\r\nSelectPrinter=\"QEL_PDF\"\r\n[PreviewPrinter]\r\nDeleteTime=1800\r\nTitleHeader=Prev_\r\n");
    write(inf_, "[SETTING]\r\n$pmap=4\r\n[PDF]\r\n$path=\r\n");
    PrinterMapping m(f_, true, printers_, boxes_.fn());
    // The quoted "QEL_PDF" still matches item 1.
    EXPECT_EQ(m.Choice("cb1"), 1);
    ASSERT_TRUE(m.Choose("cb1", 0));
    ASSERT_TRUE(m.Choose("cb5", 1));   // A3 colour
    ASSERT_TRUE(m.Choose("mcb5", 2));  // A3 mono
    ASSERT_TRUE(m.Choose("pcb1", 2));
    ASSERT_TRUE(m.Choose("cb2", 1));
    m.Field("pfolderedit")->text = "pv\\";
    // An index past the four items is refused, and cb5 keeps the 1 chosen above, which is why A3
    // is QEL_PDF afterwards.
    EXPECT_FALSE(m.Choose("cb5", 4));  // no such item
    // A successful save sets closingMode to 1, and CloseQuery then lets the form close.
    EXPECT_TRUE(m.Save());
    EXPECT_EQ(m.closingMode(), 1);
    EXPECT_TRUE(m.CloseQuery());
    pf::Document d = pf::Document::parse(text(map_));
    // Item 0 is stored as a present, empty value, not as the word Default.
    EXPECT_EQ(d.find("DefaultPrinter", "SelectPrinter"), "");
    EXPECT_EQ(d.find("DefaultPrinter", "A3"), "QEL_PDF");
    EXPECT_EQ(d.find("DefaultPrinter", "A4"), "");  // item 0: present and empty
    EXPECT_EQ(d.find("DefaultPrinterMono", "A3"), "QEL_OFFICE");
    EXPECT_EQ(d.find("PreviewPrinter", "SelectPrinter"), "QEL_OFFICE");
    EXPECT_EQ(d.find("PreviewPrinter", "Folder"), "pv\\");       // a changed preview field
    EXPECT_EQ(d.find("PreviewPrinter", "TitleHeader"), "Prev_");  // unchanged ones stay as they were
    EXPECT_EQ(d.find("PreviewPrinter", "DeleteTime"), "1800");
    // Drive was never stored and never edited, so no key is written for it.
    EXPECT_EQ(d.find("PreviewPrinter", "Drive"), std::nullopt);
    // Names are written without quotes even though quoted ones are accepted on reading.
    EXPECT_NE(text(map_).find("A3=QEL_PDF\r\n"), std::string::npos);  // unquoted
    // The leading comment line survives at the start of the rewritten file.
    EXPECT_EQ(text(map_).rfind("; kept\r\n", 0), 0u);
    EXPECT_EQ(pf::get_string(pf::File(inf_), "PDF", "$path", "?"), "QEL_PDF");
    // Writing the PDF device leaves the other keys of the settings file alone.
    EXPECT_EQ(pf::get_int(pf::File(inf_), "SETTING", "$pmap", 0), 4);
}

// The older screen (false) has no mono or preview lists; saving must leave those sections exactly
// as stored.
TEST_F(Forms, OlderMappingScreenLeavesMonoAndPreviewAlone) {
    write(map_, "[DefaultPrinterMono]\r\nA4=QEL_OFFICE\r\n[PreviewPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    PrinterMapping m(f_, false, printers_, boxes_.fn());
    EXPECT_EQ(m.Choice("mcb4"), -1);  // no such list there
    EXPECT_TRUE(m.preview().empty());
    ASSERT_TRUE(m.Choose("cb4", 2));
    EXPECT_TRUE(m.Save());
    pf::File file(map_);
    EXPECT_EQ(pf::get_string(file, "DefaultPrinter", "A4", "?"), "QEL_OFFICE");
    EXPECT_EQ(pf::get_string(file, "DefaultPrinterMono", "A4", "?"), "QEL_OFFICE");
    EXPECT_EQ(pf::get_string(file, "PreviewPrinter", "SelectPrinter", "?"), "QEL_PDF");
    std::vector<std::string> rows;
    // The older screen has only the seven cb rows.
    for (auto* r : ScreenRows(false)) rows.push_back(r->name);
    EXPECT_EQ(rows, (std::vector<std::string>{"cb1", "cb2", "cb3", "cb4", "cb5", "cb6", "cb7"}));
}

// Neither file exists yet; Save must create both from the choices on screen.
TEST_F(Forms, MappingSaveWithMissingFilesKeepsTheChoices) {
    PrinterMapping m(f_, true, printers_, boxes_.fn());
    ASSERT_TRUE(m.Choose("cb5", 1));
    ASSERT_TRUE(m.Choose("cb2", 2));
    EXPECT_TRUE(m.Save());
    EXPECT_EQ(pf::get_string(pf::File(map_), "DefaultPrinter", "A3", "?"), "QEL_PDF");
    // quill_mark.inf is laid with a new file's keys, then the PDF device.
    EXPECT_EQ(pf::get_string(pf::File(inf_), "PDF", "$path", "?"), "QEL_OFFICE");
    // $pmap=1 and $jdpi=350 are the values the test expects in a newly laid settings file, which
    // is followed by the PDF device chosen through cb2 (item 2, QEL_OFFICE).
    EXPECT_EQ(pf::get_int(pf::File(inf_), "SETTING", "$pmap", -1), 1);
    EXPECT_EQ(pf::get_int(pf::File(inf_), "SETTING", "$jdpi", -1), 350);
}

// The 40-byte file size limit lives only in the inner scope, so the checks after it read the file
// without the cap.
TEST_F(Forms, MappingSaveThatCannotWriteSaysSoAndStaysOpen) {
    write(map_, "[DefaultPrinter]\r\nA3=QEL_OFFICE\r\n");
    PrinterMapping m(f_, true, printers_, boxes_.fn());
    ASSERT_TRUE(m.Choose("cb5", 1));
    {
        SizeLimit full(40);
        EXPECT_FALSE(m.Save());
    }
    // A failed save leaves closingMode other than 1, so closing would still ask.
    EXPECT_NE(m.closingMode(), 1);
    ASSERT_FALSE(boxes_.shown.empty());
    EXPECT_EQ(boxes_.shown.back(), "infが保存できませんでした(C:\\qel\\WinPrinterSet.inf)");
    EXPECT_EQ(m.Choice("cb5"), 1);  // the choice is still on screen
    // The old mapping value is intact on disk.
    EXPECT_EQ(pf::get_string(pf::File(map_), "DefaultPrinter", "A3", "?"), "QEL_OFFICE");
}

// Full-width text in a preview edit makes Save fail, and the stored Folder stays as it was.
TEST_F(Forms, MappingRefusesAPreviewFieldWithFullWidthText) {
    write(map_, "[PreviewPrinter]\r\nFolder=vpdf\\\r\n");
    PrinterMapping m(f_, true, printers_, boxes_.fn());
    m.Field("pfolderedit")->text = sj("全角");
    EXPECT_FALSE(m.Save());
    EXPECT_EQ(pf::get_string(pf::File(map_), "PreviewPrinter", "Folder", "?"), "vpdf\\");
}

TEST_F(Forms, MappingResetAsksEmptiesThePrinterKeysAndKeepsThePreviewFileKeys) {
    const std::string body =
        "[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\nA3=QEL_PDF\r\n[DefaultPrinterMono]\r\nB4=QEL_OFFICE\r\n"
        "[PreviewPrinter]\r\nSelectPrinter=QEL_OFFICE\r\nTitleHeader=P_\r\nDeleteTime=60\r\n";
    write(map_, body);
    write(inf_, "[PDF]\r\n$path=QEL_PDF\r\n");
    PrinterMapping m(f_, true, printers_, boxes_.fn());
    // Cancel on the question leaves the file byte for byte as written.
    boxes_.answers = {ui::IDCANCEL};
    EXPECT_FALSE(m.Reset());
    EXPECT_EQ(text(map_), sj(body));
    boxes_.answers = {ui::IDOK};
    EXPECT_TRUE(m.Reset());
    pf::File file(map_);
    // Every printer key in all three sections becomes empty, while the preview section's other
    // keys and values stay.
    for (auto [s, k] : {std::pair{"DefaultPrinter", "SelectPrinter"}, {"DefaultPrinter", "A3"},
                        {"DefaultPrinterMono", "B4"}, {"PreviewPrinter", "SelectPrinter"}})
        EXPECT_EQ(pf::get_string(file, s, k, "?"), "") << s << "/" << k;
    EXPECT_EQ(pf::get_string(file, "PreviewPrinter", "TitleHeader", "?"), "P_");
    EXPECT_EQ(pf::get_string(file, "PreviewPrinter", "DeleteTime", "?"), "60");
    // Reset also empties the PDF device in the settings file.
    EXPECT_EQ(pf::get_string(pf::File(inf_), "PDF", "$path", "?"), "");
}

TEST_F(Forms, MappingCloseAsksUnlessSaved) {
    PrinterMapping m(f_, true, printers_, boxes_.fn());
    // After the cancel button, CloseQuery asks. The queued answers are used in order: Cancel keeps
    // the form open, OK lets it close.
    m.CancelButton();
    boxes_.answers = {ui::IDCANCEL, ui::IDOK};
    EXPECT_FALSE(m.CloseQuery());
    EXPECT_TRUE(m.CloseQuery());
    EXPECT_EQ(boxes_.shown.back(), "編集した内容は保存されずに終了しますが、よろしいですか？");
}

// ---- default printer choices ------------------------------------------------------------------

TEST_F(Forms, CheckedChoiceReportsWhatItFindsOfThePresetDevice) {
    // One preset case: the devices listed, the preset name, the index the dialog should show, and
    // the text of the first message box.
    struct Case {
        std::vector<std::string> devices;
        const char* preset;
        int selected;
        const char* message;  // "" none
    } cases[] = {
        {{"A", "B"}, "B", 1, ""},
        {{"A", "B", "A"}, "A", 2, "設定していたデバイスが、２つ以上見つかりました。"},
        {{"A", "B"}, "Default", -1, "通常使うプリンタへ印刷する設定になっています。"},
        {{"A", "B"}, "", -1, "設定していたデバイスが、存在していませんでした。"},
        {{"A", "B"}, "b", -1, "設定していたデバイスが、存在していませんでした。"},
    };
    // Traced: a duplicate selects the last match (index 2) and warns; "Default" selects nothing
    // and reports the default printer; an empty or differently cased name selects nothing and
    // reports it as not found.
    for (const Case& c : cases) {
        // The scripted answers serve the message, the dialog's close and the keep-unchanged
        // question, in that order.
        qel_test::UiCapture ui({"IDOK", "IDCANCEL", "IDYES"});  // message, close, keep unchanged
        TSelPrn2 dlg;
        for (auto& d : c.devices) dlg.AddDevice(d);
        dlg.SetDevice(c.preset);
        dlg.ShowModal();
        EXPECT_EQ(dlg.shown_selection(), c.selected) << c.preset;
        auto lines = ui.lines();
        ASSERT_FALSE(lines.empty());
        // When a message is expected, the first logged UI line must be a box; otherwise the dialog
        // itself comes first.
        if (*c.message) {
            EXPECT_EQ(lines[0].rfind("box|", 0), 0u);
            EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
        } else {
            EXPECT_EQ(lines[0].rfind("dialog|", 0), 0u) << lines[0];
        }
    }
    TSelPrn2 dlg;
    dlg.AddDevice("A");
    dlg.AddDevice("B");
    dlg.SetDevice("A");
    // A single click on item 1 changes only the chosen-device line.
    dlg.ListBox1Click(1);
    EXPECT_EQ(dlg.chosen_line(), sj("選択デバイス：B"));
    EXPECT_EQ(dlg.GetDevice(), "A");  // a single click chooses nothing
}

// ---- font settings ------------------------------------------------------------------------------

TEST_F(Forms, FontListsWithQuotesAndCommasRoundTripToTheEngine) {
    // The invalid $pFontEscape=x gives exactly one message while the screen is built, and the
    // value is ignored.
    write(inf_, "[SETTING]\r\n$pFontMin=\"IPAGothic\"\r\n$pFontMinGrp=6\r\n$pFontEscape=x\r\n$pAutoFontWidth=1\r\n");
    FontSettings fs_(f_, {"IPAGothic", "DejaVu Sans"}, boxes_.fn());
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0], "$pFontEscape設定値に異常がありますので、設定値は無視しました[x]");
    // The lists hold standard Mincho (0), standard Gothic (1) and then the given faces, so
    // IPAGothic is 2, DejaVu Sans is 3 and the count is 4; a missing Gothic setting falls back to
    // 1.
    EXPECT_EQ(fs_.combo[0], 2);
    EXPECT_EQ(fs_.combo[1], 1);  // missing: 標準ゴシック
    EXPECT_EQ(fs_.minGrp, 6);
    EXPECT_TRUE(fs_.autoWidth);
    EXPECT_EQ(fs_.CountLine(), sj("選択できるフォント数：4 個"));
    // List 2 gets DejaVu Sans and texts holding a comma, quotes, nothing, and a plain letter; list
    // 4 gets the standard Gothic and a full-width text.
    fs_.combo[2] = 3;
    fs_.memo[0] = {"1,2", "say \"hi\"", "", "x"};
    fs_.combo[4] = 1;
    fs_.memo[2] = {sj("株式会社")};
    fs_.escape = 2;
    EXPECT_TRUE(fs_.Save());
    pf::File file(inf_);
    EXPECT_EQ(pf::get_string(file, "SETTING", "$pFontEscape", "?"), "2");
    // The minGrp 6 loaded from the file is written back unchanged, and the unset Gothic group is
    // written as 0.
    EXPECT_EQ(pf::get_string(file, "SETTING", "$pFontMinGrp", "?"), "6");  // hidden bits kept
    EXPECT_EQ(pf::get_string(file, "SETTING", "$pFontGotGrp", "?"), "0");
    EXPECT_EQ(pf::get_string(file, "SETTING", "$pFontMin", "?"), "IPAGothic");
    // The unchanged $pFontMin keeps its stored quotes on disk, while get_string reads the value
    // without them.
    EXPECT_NE(text(inf_).find("$pFontMin=\"IPAGothic\""), std::string::npos);
    EXPECT_EQ(pf::get_string(file, "SETTING", "$pStringFontGot", "?"), "");
    // The engine's reading of the list: face, then each text as it was typed.
    quill::TCsvComma2 csv;
    // The list is split the way the engine reads it: the face in column 0, then one column per
    // text. Five columns means the comma and the quotes did not break any text apart.
    csv.Split(plat::text::cp932_to_utf16(pf::get_string(file, "SETTING", "$pStringFontMin", "")), 0);
    ASSERT_EQ(csv.Count(), 5);
    EXPECT_EQ(csv.columns()[0], u"DejaVu Sans");
    EXPECT_EQ(csv.columns()[1], u"1,2");
    EXPECT_EQ(csv.columns()[2], u"say \"hi\"");
    EXPECT_EQ(csv.columns()[3], u"");
    EXPECT_EQ(csv.columns()[4], u"x");
    // And the screen's reading of it.
    FontSettings again(f_, {"IPAGothic", "DejaVu Sans"}, boxes_.fn());
    EXPECT_EQ(again.combo[2], 3);
    EXPECT_EQ(again.memo[0], fs_.memo[0]);
    EXPECT_EQ(again.memo[2], fs_.memo[2]);
    EXPECT_EQ(again.combo[4], 1);
    EXPECT_EQ(again.escape, 2);
}

// Each check runs before anything is written, so a failing check leaves the file exactly as it
// was.
TEST_F(Forms, FontSaveStopsBeforeWritingAnythingWhenAListHasNoFace) {
    const std::string body = "[SETTING]\r\n$pFontEscape=1\r\n";
    write(inf_, body);
    FontSettings fs_(f_, {"IPAGothic"}, boxes_.fn());
    fs_.escape = 4;
    // A group set for the Mincho list with no face fails, shows the message and moves the focus to
    // ComboBox3.
    fs_.minGrp = 1;  // half-width Mincho group without a face
    EXPECT_FALSE(fs_.Save());
    EXPECT_EQ(boxes_.shown.back(), "明朝体指定半角特定文字フォントの指定がありません");
    EXPECT_EQ(fs_.focus(), "ComboBox3");
    EXPECT_EQ(text(inf_), sj(body));
    fs_.minGrp = 0;
    // A text in list 3 with no face fails in the same way; ClearPanel(3) removes the text, so the
    // next Save goes through.
    fs_.memo[3] = {"x"};
    EXPECT_FALSE(fs_.Save());
    EXPECT_EQ(boxes_.shown.back(), "ゴシック体指定全角特定文字フォントの指定がありません");
    fs_.ClearPanel(3);
    EXPECT_TRUE(fs_.Save());
    EXPECT_EQ(pf::get_string(pf::File(inf_), "SETTING", "$pFontEscape", "?"), "4");
    // Choice 0 of the Mincho list is stored under its standard face name.
    EXPECT_EQ(pf::get_string(pf::File(inf_), "SETTING", "$pFontMin", "?"), sj("標準明朝"));
}

TEST_F(Forms, FontResetAllAsksAndKeepsHiddenBits) {
    write(inf_, "[SETTING]\r\n$pFontGotGrp=7\r\n$pFontEscape=3\r\n");
    FontSettings fs_(f_, {"IPAGothic"}, boxes_.fn());
    fs_.combo[0] = 2;
    // Cancel leaves every choice as it was; OK resets them.
    boxes_.answers = {ui::IDCANCEL, ui::IDOK};
    EXPECT_FALSE(fs_.ResetAll());
    EXPECT_EQ(fs_.combo[0], 2);
    EXPECT_TRUE(fs_.ResetAll());
    // Lists 0 and 1 go back to standard Mincho and standard Gothic, and the others become -1. The
    // stored Gothic group 7 becomes 6: only the bit of value 1 is cleared.
    EXPECT_EQ(fs_.combo, (std::array<int, 6>{0, 1, -1, -1, -1, -1}));
    EXPECT_EQ(fs_.gotGrp, 6);
    EXPECT_EQ(fs_.escape, 0);
}

// ---- settings file screen ------------------------------------------------------------------------

TEST_F(Forms, InfSwitchesSaveInOneWriteAndTimeLimitsFollowTheChecks) {
    // $plog=2 checks how a value other than 1 is read, and both time limits are set so the test
    // can see which one a save changes.
    write(inf_, "[SETTING]\r\n$plog=2\r\n$dolog=1\r\n$dologTimeLimit=2020/01/01\r\n$plogTimeLimit=2030/01/01\r\n$pdat=1\r\n");
    InfSettings s(f_, boxes_.fn());
    // The screen shows one warning when it opens, whatever the file holds.
    ASSERT_EQ(boxes_.shown.size(), 1u);  // the warning of every opening
    // FormShow loads the check boxes; the file view stays empty until a save.
    s.FormShow();
    EXPECT_FALSE(s.plog);  // 2 is not 1
    EXPECT_TRUE(s.dolog);
    EXPECT_TRUE(s.pdat);
    EXPECT_TRUE(s.lines.empty());
    s.pdatbkup = true;
    EXPECT_TRUE(s.Save());
    pf::File file(inf_);
    EXPECT_EQ(pf::get_int(file, "SETTING", "$plog", -1), 0);
    // Only the checked dolog has its time limit reset to "0"; the unchecked plog keeps its date.
    EXPECT_EQ(pf::get_string(file, "SETTING", "$plogTimeLimit", "?"), "2030/01/01");  // unchecked: untouched
    EXPECT_EQ(pf::get_string(file, "SETTING", "$dologTimeLimit", "?"), "0");
    EXPECT_EQ(pf::get_int(file, "SETTING", "$pdatbkup", -1), 1);
    ASSERT_FALSE(s.lines.empty());  // the view is loaded again
    EXPECT_EQ(s.lines[0], "[SETTING]");
}

// At this point shown[0] is the opening warning.
TEST_F(Forms, InfResetBacksUpWritesANewFileAndRereadsTheChecks) {
    write(inf_, "[SETTING]\r\n$plog=1\r\n$pFontMin=X\r\n$pmap=5\r\n[PDF]\r\n$path=QEL_PDF\r\n");
    InfSettings s(f_, boxes_.fn());
    s.FormShow();
    EXPECT_TRUE(s.plog);
    // The first DefaultBack shows only the box saying the backup already exists, which takes the
    // queued OK; the Cancel left in the queue answers the second call.
    boxes_.answers = {ui::IDOK, ui::IDCANCEL};
    EXPECT_TRUE(s.DefaultBack());
    EXPECT_NE(boxes_.shown[1].find("は既に存在しています。"), std::string::npos);
    EXPECT_FALSE(s.plog);  // the boxes show the new file
    pf::File file(inf_);
    // The new file lacks the old keys, takes $pmap from the form, empties the PDF device, and puts
    // the sections in a fixed order.
    EXPECT_EQ(pf::get_string(file, "SETTING", "$pFontMin", "?"), "?");  // not a new file's key
    EXPECT_EQ(pf::get_int(file, "SETTING", "$pmap", -1), 1);            // the form's value
    EXPECT_EQ(pf::get_string(file, "PDF", "$path", "?"), "");
    // The backup keeps the old file's content.
    EXPECT_EQ(pf::get_string(pf::File(tree_.drive('C') / "qel" / "quill_mark.bak"), "SETTING", "$pFontMin", "?"), "X");
    EXPECT_EQ(pf::section_names(file), (std::vector<std::string>{"SETTING", "PDF", "SPECIAL", "QK2"}));
    EXPECT_FALSE(s.DefaultBack());  // Cancel
}

TEST_F(Forms, InfResetThatCannotWriteLeavesTheOldFile) {
    const std::string body = "[SETTING]\r\n$plog=1\r\n";
    write(inf_, body);
    InfSettings s(f_, boxes_.fn());
    s.FormShow();
    const fs::path bak = tree_.drive('C') / "qel" / "quill_mark.bak";
    // The backup cannot be made (a folder stands there): nothing changes.
    fs::create_directories(bak);
    boxes_.answers = {ui::IDOK};
    EXPECT_FALSE(s.DefaultBack());
    EXPECT_EQ(boxes_.shown.back(), "バックアップファイルの作成に失敗しました。\n選択された処理はキャンセルされます");
    EXPECT_EQ(text(inf_), sj(body));
    fs::remove(bak);
    // The backup is made, the new file cannot be written: the old file stays whole.
    {
        // The 100-byte limit lets the backup be written but stops the new file, so the settings
        // file and the backup both stay equal to body.
        SizeLimit full(100);
        boxes_.answers = {ui::IDOK};
        EXPECT_FALSE(s.DefaultBack());
    }
    EXPECT_EQ(boxes_.shown.back(), "デフォルト設定へ戻す過程でエラーが発生しました。\n選択された処理はキャンセルされます");
    EXPECT_EQ(text(inf_), sj(body));
    EXPECT_EQ(text(bak), sj(body));
    EXPECT_TRUE(s.plog);
    // No temporary file may be left in the folder after the failed reset.
    for (auto& e : fs::directory_iterator(tree_.drive('C') / "qel"))
        EXPECT_TRUE(e.path() == inf_ || e.path() == bak) << "left behind: " << e.path();
}

// ---- fill patterns --------------------------------------------------------------------------------

TEST_F(Forms, PatternOptionTwoIsWrittenOnlyWithSavedPatterns) {
    write(inf_, "[SETTING]\r\n$pMaskOption=0\r\n$pMaskPat3=FFFF\r\n");
    MaskSettings m(f_, boxes_.fn());
    // Option2 opens the large panel on the general target but does not write $pMaskOption yet.
    m.Option2();
    EXPECT_TRUE(m.large());
    EXPECT_EQ(m.TargetLine(), sj("対象：プリンター全般"));
    EXPECT_EQ(m.field[2], "FFFF");
    EXPECT_EQ(m.field[0], "0");
    EXPECT_EQ(pf::get_int(pf::File(inf_), "SETTING", "$pMaskOption", -1), 0);  // not yet
    for (auto& f : m.field) f.clear();
    // Saving only empty fields still reports success, and the option stays 0.
    EXPECT_TRUE(m.SavePatterns());  // nothing to write, still reported
    EXPECT_EQ(pf::get_int(pf::File(inf_), "SETTING", "$pMaskOption", -1), 0);
    // Pattern numbers count from 1: pattern 12 fills field[11] and is saved as $pMaskPat12.
    m.SetDefaultPattern(12);
    EXPECT_EQ(m.field[11], "FF000000FF000000");
    // The field text is saved as typed, with no format check.
    m.field[4] = "xyz";  // saved as typed
    EXPECT_TRUE(m.SavePatterns());
    pf::File file(inf_);
    EXPECT_EQ(pf::get_int(file, "SETTING", "$pMaskOption", -1), 2);
    EXPECT_EQ(pf::get_string(file, "SETTING", "$pMaskPat12", "?"), "FF000000FF000000");
    EXPECT_EQ(pf::get_string(file, "SETTING", "$pMaskPat5", "?"), "xyz");
    // An empty field leaves its stored key as it was.
    EXPECT_EQ(pf::get_string(file, "SETTING", "$pMaskPat3", "?"), "FFFF");  // empty field: kept
    // With the general target the printer part of the saved message is empty.
    EXPECT_EQ(boxes_.shown.back(), "の設定が保存されました");
    m.SetAllDefaultPatterns();
    EXPECT_EQ(m.field[15], "1100040011004000");
    EXPECT_EQ(m.field[16], "");  // rows 17 to 30 are not used
    // Option1 writes $pMaskOption=1 at once.
    EXPECT_TRUE(m.Option1());
    EXPECT_EQ(pf::get_int(file, "SETTING", "$pMaskOption", -1), 1);
}

// A printer's patterns are kept in pr_ under a section named after the printer, even one holding
// ']', and never in the settings file.
TEST_F(Forms, PrinterPatternsGoToTheirOwnSectionWhateverTheName) {
    write(inf_, "[SETTING]\r\n$pMaskOption=0\r\n");
    MaskSettings m(f_, boxes_.fn());
    m.Option2();
    m.ChoosePrinter("Office]Colour");
    EXPECT_EQ(m.TargetLine(), sj("対象：Office]Colour"));
    // Choosing a printer reloads the fields for that target.
    EXPECT_EQ(m.field[0], "0");
    m.SetAllDefaultPatterns();
    m.field[0] = "FF00FF00FF00FF00";
    EXPECT_TRUE(m.SavePatterns());
    EXPECT_EQ(boxes_.shown.back(), "Office]Colourの設定が保存されました");
    EXPECT_EQ(pf::get_string(pf::File(pr_), "Office]Colour", "$pMaskPat1", "?"), "FF00FF00FF00FF00");
    EXPECT_EQ(pf::get_string(pf::File(inf_), "SETTING", "$pMaskPat1", "?"), "?");
    EXPECT_EQ(pf::get_int(pf::File(inf_), "SETTING", "$pMaskOption", -1), 2);
    // "Cancel" from the printer choice is no printer: the target stays.
    m.ChoosePrinter("Cancel");
    EXPECT_EQ(m.target(), "Office]Colour");
    EXPECT_EQ(m.field[0], "FF00FF00FF00FF00");
    // A line break can never become a section of the file.
    const std::string before = text(pr_);
    // A name holding CR LF could split the section and inject [SETTING], so the save is refused, a
    // message is shown and pr_ keeps its old bytes.
    m.ChoosePrinter("Bad\r\n[SETTING]");
    EXPECT_FALSE(m.SavePatterns());
    EXPECT_EQ(boxes_.shown.back().rfind("保存処理で異常が発生しました", 0), 0u);
    EXPECT_EQ(text(pr_), before);
    // An empty name goes back to the general target, and Option2 then clears the target.
    m.ChoosePrinter("");
    EXPECT_EQ(m.TargetLine(), sj("対象：プリンター全般"));
    m.Option2();
    EXPECT_EQ(m.target(), "");
}

}  // namespace
