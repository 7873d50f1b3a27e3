// The settings screens in the real print program, offscreen and driven by scripts against
// the private CUPS server: the paper-to-printer mapping chosen on its screen decides the
// queue of later jobs, the face chosen on the font screen is the face of the printed text,
// a printer's own fill pattern changes the printed shading, the settings file screen puts
// the file back to a new file's keys, and -winprt, -prvprt and the menu's checked choice
// show the printer choice forms. Every screen is saved as a picture.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "plat/print/print.h"
#include "job_test.h"
#include "program_fixture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace pf = plat::profile;
using plat::text::sj;

namespace {

using job_test::have_cups;

#define NEED_CUPS() \
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)"

const fs::path kShots = qel_test::artifacts_dir() / "screens";

class SettingScreens : public job_test::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("QEL_UI_SHOT_DIR", kShots.string()));
        settings("[SETTING]\r\n$pwait=0\r\n$plog=0\r\n");
    }
    // Every script line the screens carried out went through ("ok").
    void expect_all_ok() {
        for (const auto& l : log()) {
            if (l.rfind("screen|", 0) == 0 && l.find("|open ") == std::string::npos &&
                l.find("|closed ") == std::string::npos) {
                EXPECT_NE(l.find("|0x0|ok"), std::string::npos) << l;
            }
        }
    }
    QSize shot(const char* name) {
        return QImage(QString::fromStdString((kShots / (std::string(name) + ".png")).string())).size();
    }
    void remove_shots(std::initializer_list<const char*> names) {
        for (const char* n : names) fs::remove(kShots / (std::string(n) + ".png"));
    }
    std::string inf(const char* section, const char* key) {
        return pf::get_string(pf::File(qel_ / "quill_mark.inf"), section, key, "<missing>");
    }
    std::string map(const char* section, const char* key) {
        return pf::get_string(pf::File(qel_ / "WinPrinterSet.inf"), section, key, "<missing>");
    }
};

const std::string kColour = "screen|プリンター設定ユーティリティ モノクロ・カラー切替版|";

TEST_F(SettingScreens, MappingScreenDecidesTheQueuesOfLaterJobs) {
    NEED_CUPS();
    remove_shots({"prn-to-paper-color-preview", "prn-to-paper-color", "prn-to-paper"});
    mapping("[DefaultPrinter]\r\nSelectPrinter=\r\n[PreviewPrinter]\r\nTitleHeader=Prev_\r\nFolder=vpdf\\\r\n");
    script({"click Button35", "shot prn-to-paper-color-preview", "select pcb1 QEL_PDF", "set pfolderedit pv\\",
            "tab PageControl1 0", "select cb1 QEL_OFFICE", "select mcb5 QEL_PDF", "select cb2 QEL_PDF",
            "shot prn-to-paper-color",
            // Closing without saving asks; Cancel keeps the screen with its choices.
            "close", "IDCANCEL", "click SpeedButton1", "click Button3"});
    ASSERT_TRUE(run({}));
    expect_all_ok();
    EXPECT_TRUE(logged(kColour + "open PrinterToAPaperColor|0x0|modal"));
    EXPECT_TRUE(logged("box|プリンター設定ユーティリティ モノクロ・カラー切替版|編集した内容は保存されずに終了しますが、よろしいですか？|0x31|IDCANCEL"));
    EXPECT_EQ(shot("prn-to-paper-color"), QSize(870, 600));
    EXPECT_FALSE(shot("prn-to-paper-color-preview").isEmpty());
    EXPECT_EQ(map("DefaultPrinter", "SelectPrinter"), "QEL_OFFICE");
    EXPECT_EQ(map("DefaultPrinterMono", "A3"), "QEL_PDF");
    EXPECT_EQ(map("PreviewPrinter", "SelectPrinter"), "QEL_PDF");
    EXPECT_EQ(map("PreviewPrinter", "Folder"), "pv\\");
    EXPECT_EQ(map("PreviewPrinter", "TitleHeader"), "Prev_");
    EXPECT_EQ(inf("PDF", "$path"), "QEL_PDF");
    expect_mapped_queues();
    if (HasFatalFailure()) return;

    // The older screen of the debug menu: one printer per paper, no preview tab.
    script({"IDOK", "click Button36", "shot prn-to-paper", "select cb5 QEL_OFFICE", "click SpeedButton2", "IDOK",
            "click Button3"});
    ASSERT_TRUE(run({"-debug"}));
    expect_all_ok();
    EXPECT_TRUE(logged("screen|プリンター設定ユーティリティ|open PrinterToAPaper|0x0|modal"));
    EXPECT_EQ(shot("prn-to-paper"), QSize(800, 420));
    EXPECT_EQ(map("DefaultPrinter", "A3"), "");  // cancelled: not saved
}

TEST_F(SettingScreens, EditsTakeTheLengthsOfTheirForms) {
    NEED_CUPS();
    remove_shots({"prn-to-paper-lengths", "mask-setting-lengths"});
    mapping("[DefaultPrinter]\r\nSelectPrinter=\r\n[PreviewPrinter]\r\nTitleHeader=Prev_\r\n");
    // Each text is longer than its field: what is typed stops at the field's length.
    script({"click Button35", "set ptitleheaderedit ABCDEFGHIJKLMNOPQRSTUVWXY", "set pdriveedit QRSTUVW",
            "set Edit1 123456789012345678901234", "shot prn-to-paper-lengths", "click SpeedButton1",
            "click Button34", "click SpeedButton3", "set MPat2 0123456789ABCDEF0123", "shot mask-setting-lengths",
            "click SpeedButton35", "IDOK", "click SpeedButton4", "click Button3"});
    ASSERT_TRUE(run({}));
    expect_all_ok();
    EXPECT_EQ(map("PreviewPrinter", "TitleHeader"), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(map("PreviewPrinter", "Drive"), "QRSTU");
    EXPECT_EQ(inf("SETTING", "$pMaskPat2"), "0123456789ABCDEF");
    EXPECT_TRUE(logged("box|網掛けパレット変更設定|の設定が保存されました|0x40|IDOK"));
    EXPECT_EQ(shot("prn-to-paper-lengths"), QSize(870, 600));
    EXPECT_EQ(shot("mask-setting-lengths"), QSize(850, 640));
}

TEST_F(SettingScreens, FaceChosenOnTheFontScreenIsTheFaceOfThePrintedText) {
    NEED_CUPS();
    remove_shots({"font-set"});
    const std::string before = printed_mincho_text_fonts("m1.pdat");
    EXPECT_NE(before.find("IPAMincho"), std::string::npos) << before;

    script({"click Button33", "select ComboBox1 DejaVu Sans", "select ComboBox3 IPAGothic", "set Memo1 1\\n2",
            "check CheckBox2 1", "shot font-set", "click BitBtn1", "click Button3"});
    ASSERT_TRUE(run({}));
    expect_all_ok();
    EXPECT_EQ(shot("font-set"), QSize(900, 660));
    EXPECT_EQ(inf("SETTING", "$pFontMin"), "DejaVu Sans");
    EXPECT_EQ(inf("SETTING", "$pStringFontMin"), "IPAGothic,\"1\",\"2\",");
    EXPECT_EQ(inf("SETTING", "$pFontEscape"), "2");
    const std::string after = printed_mincho_text_fonts("m2.pdat");
    EXPECT_NE(after.find("DejaVuSans"), std::string::npos) << after;
    EXPECT_NE(after.find("IPAGothic"), std::string::npos) << after;  // the digits of the list
    EXPECT_EQ(after.find("IPAMincho"), std::string::npos) << after;
}

TEST_F(SettingScreens, PrintersOwnPatternFromTheScreenChangesTheShading) {
    NEED_CUPS();
    remove_shots({"mask-setting-small", "mask-setting", "mask-setting-help", "selprn1-mask"});
    settings("[SETTING]\r\n$pwait=0\r\n$pmap=1\r\n$pMaskOption=0\r\n");
    EXPECT_GT(printed_red_pattern_green("f1.pdat"), 60.0);  // the built-in checkerboard

    script({"click Button34", "shot mask-setting-small", "click SpeedButton3", "click SpeedButton37",
            "shot selprn1-mask", "dblclick ListBox1 QEL_PDF", "IDYES", "set MPat1 FFFFFFFFFFFFFFFF", "shot mask-setting",
            "click SpeedButton35", "IDOK", "click PatHelp1", "shot mask-setting-help", "click PatHelp1",
            "click SpeedButton4", "click Button3"});
    ASSERT_TRUE(run({}));
    expect_all_ok();
    EXPECT_TRUE(logged("box|網掛けパレット変更設定|QEL_PDFの設定が保存されました|0x40|IDOK"));
    EXPECT_EQ(shot("mask-setting-small"), QSize(400, 220));
    EXPECT_EQ(shot("mask-setting"), QSize(850, 640));
    EXPECT_FALSE(shot("mask-setting-help").isEmpty());
    EXPECT_EQ(shot("selprn1-mask"), QSize(428, 390));
    EXPECT_EQ(inf("SETTING", "$pMaskOption"), "2");
    EXPECT_EQ(pf::get_string(pf::File(qel_ / "pr_quill_mark.inf"), "QEL_PDF", "$pMaskPat1", "?"), "FFFFFFFFFFFFFFFF");
    const double after = printed_red_pattern_green("f2.pdat");
    EXPECT_GE(after, 0.0);
    EXPECT_LT(after, 10.0) << "the area is solid red";
}

TEST_F(SettingScreens, SettingsFileScreenSavesSwitchesAndPutsBackANewFile) {
    remove_shots({"inf-setting", "inf-setting-reset"});
    settings("[SETTING]\r\n$pwait=0\r\n$plog=0\r\n$pFontMin=X\r\n$plogTimeLimit=2030/01/01\r\n");
    // The line after the button answers the warning the screen shows as it is created.
    script({"click Button16", "IDOK", "click Reload", "check plogCheck 1", "check pdatCheck 1", "click InfSave",
            "shot inf-setting", "click DefaultBack", "IDOK", "shot inf-setting-reset", "click Cancel", "click Button3"});
    ASSERT_TRUE(run({}));
    expect_all_ok();
    EXPECT_EQ(shot("inf-setting"), QSize(860, 560));
    EXPECT_FALSE(shot("inf-setting-reset").isEmpty());
    // The backup holds the saved switches; the file holds a new file's keys only.
    pf::File bak(qel_ / "quill_mark.bak");
    EXPECT_EQ(pf::get_string(bak, "SETTING", "$plog", "?"), "1");
    EXPECT_EQ(pf::get_string(bak, "SETTING", "$plogTimeLimit", "?"), "0");
    EXPECT_EQ(pf::get_string(bak, "SETTING", "$pdat", "?"), "1");
    EXPECT_EQ(inf("SETTING", "$pFontMin"), "<missing>");
    EXPECT_EQ(inf("SETTING", "$PrinterSelect"), "0");
    EXPECT_EQ(inf("PDF", "$path"), "");
    EXPECT_EQ(pf::section_names(pf::File(qel_ / "quill_mark.inf")),
              (std::vector<std::string>{"SETTING", "PDF", "SPECIAL", "QK2"}));
    bool warned = false;
    for (const auto& l : log()) warned |= l.find("quill_mark.infを編集すると印刷が出来なくなる可能性があります。") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(SettingScreens, WinprtPrvprtAndTheMenusCheckedChoiceShowThePrinterChoiceForms) {
    NEED_CUPS();
    remove_shots({"selprn1-winprt", "selprn2"});
    // -winprt as the frame starts it: the form, an entry confirmed.
    script({"shot selprn1-winprt", "dblclick ListBox1 QEL_OFFICE", "IDYES"});
    ASSERT_TRUE(run({"-winprt"}));
    expect_all_ok();
    EXPECT_TRUE(logged("screen|デフォルト印刷プリンター選択画面|open SelPrn1|0x0|modal"));
    EXPECT_EQ(shot("selprn1-winprt"), QSize(428, 390));
    EXPECT_NE(qel_test::read_file(qel_ / "WinPrinterSet.inf").value_or("").find("SelectPrinter=\"QEL_OFFICE\""),
              std::string::npos);
    // -prvprt closed at once with the preset "Default" kept.
    script({"close", "IDYES"});
    ASSERT_TRUE(run({"-prvprt"}));
    EXPECT_TRUE(logged("screen|プレビュー用印刷プリンター選択画面|open SelPrn1|0x0|modal"));
    EXPECT_EQ(map("PreviewPrinter", "SelectPrinter"), "Default");
    // The debug menu's checked choice: the preset QEL_OFFICE is selected; a single click
    // only shows an entry; the confirmed one is stored.
    script({"IDOK", "click Button37", "shot selprn2", "select ListBox1 QEL_PDF", "dblclick ListBox1 QEL_PDF", "IDYES",
            "click Button3"});
    ASSERT_TRUE(run({"-debug"}));
    expect_all_ok();
    EXPECT_TRUE(logged("screen|デフォルト印刷プリンター選択画面|open SelPrn2|0x0|modal"));
    EXPECT_EQ(shot("selprn2"), QSize(428, 390));
    EXPECT_EQ(map("DefaultPrinter", "SelectPrinter"), "QEL_PDF");
}

}  // namespace

namespace {

// The font and fill pattern buttons with no settings file: a box says the file is made now,
// a new file's keys are written, then the screen opens. A file that cannot be made ends in
// the exception box and no screen.
TEST_F(SettingScreens, FontAndPatternButtonsMakeAMissingSettingsFileFirst) {
    struct Case {
        const char* button;
        const char* screen;  // the screen's open line
    } cases[] = {
        {"Button33", "screen|印字フォント設定画面|open FontSet|0x0|modal"},
        {"Button34", "screen|網掛けパレット変更設定|open MaskSetting|0x0|modal"},
    };
    const std::string made = "box|QuillmarkII|C:\\qel\\quill_mark.infが存在しないので、一度新規作成を行います。|0x0|IDOK";
    for (const Case& c : cases) {
        fs::remove(qel_ / "quill_mark.inf");
        fs::remove(tree_.root() / "ui.log");
        script({std::string("click ") + c.button, "IDOK", "close", "click Button3"});
        ASSERT_TRUE(run({}));
        auto lines = log();
        auto at = std::find(lines.begin(), lines.end(), made);
        ASSERT_NE(at, lines.end()) << c.button;
        auto shown = std::find(lines.begin(), lines.end(), c.screen);
        ASSERT_NE(shown, lines.end()) << c.button;
        EXPECT_LT(at, shown) << "the box comes before the screen";
        // A new file's keys, in its sections.
        EXPECT_EQ(inf("SETTING", "$jdpi"), "350") << c.button;
        EXPECT_EQ(inf("QK2", "$pdat2_Folder"), "\\qel\\bunsho") << c.button;
        // With the file there, the screen opens without the box.
        fs::remove(tree_.root() / "ui.log");
        script({std::string("click ") + c.button, "close", "click Button3"});
        ASSERT_TRUE(run({}));
        EXPECT_TRUE(logged(c.screen)) << c.button;
        EXPECT_FALSE(logged(made)) << c.button;
    }
    // A settings file that cannot be made (its name is a link to nowhere): the writer's box,
    // then the exception box; the screen does not open.
    for (const Case& c : cases) {
        fs::remove(qel_ / "quill_mark.inf");
        fs::create_symlink(tree_.root() / "nowhere" / "quill_mark.inf", qel_ / "quill_mark.inf");
        fs::remove(tree_.root() / "ui.log");
        script({std::string("click ") + c.button, "IDOK", "IDOK", "IDOK", "click Button3"});
        ASSERT_TRUE(run({}));
        EXPECT_TRUE(logged(made)) << c.button;
        EXPECT_TRUE(logged("box|QuillmarkII|フォント設定画面処理中に例外が発生しました|0x0|IDOK")) << c.button;
        EXPECT_FALSE(logged(c.screen)) << c.button;
        EXPECT_FALSE(fs::exists(tree_.root() / "nowhere"));
        fs::remove(qel_ / "quill_mark.inf");
    }
}

}  // namespace
