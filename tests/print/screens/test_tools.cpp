// The printer choice form in the test process: every way of choosing and closing of the
// dialogs SelPrn1 and SelPrn2, driven by script lines that name the form's controls.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <string>
#include <vector>

#include "plat/base/text/text.h"
#include "plat/ui/ui.h"
#include "print/engine/select_dialog.h"
#include "print/job/select_dialog2.h"
#include "print/screens/tools.h"
#include "support/test_support.h"
#include "support/ui_log.h"

namespace {

using plat::text::sj;

// One row of the table: the devices added in order, an optional preset (empty means SetDevice is
// never called), the script lines that answer the form and its boxes, the device GetDevice reports
// afterwards, and how many times the form was opened.
struct FormCase {
    const char* name;
    std::vector<std::string> devices;
    std::string preset;
    std::vector<std::string> script;
    std::string result;
    int shown;  // times the form opened
};

class ChoiceForm : public ::testing::TestWithParam<FormCase> {
protected:
    // The form the screens provide is installed as the one TSelPrn1 shows; TearDown sets an empty
    // value back, so each case starts and ends the same way.
    void SetUp() override { quill::SetPrinterChoiceForm(quill::screens::ShowPrinterChoiceForm); }
    void TearDown() override { quill::SetPrinterChoiceForm({}); }
    // Counts captured lines containing "|open SelPrn", which matches both SelPrn1 and SelPrn2
    // opens; a form reopened after a rejected confirmation adds one more.
    int opened(const qel_test::UiCapture& ui) const {
        int n = 0;
        for (const auto& l : ui.lines()) n += l.find("|open SelPrn") != std::string::npos;
        return n;
    }
};

// Builds the dialog from the case and shows it while the script answers. A script position equal
// to the script's size means the dialog consumed every line, so no line was left unanswered.
TEST_P(ChoiceForm, Result) {
    const FormCase& c = GetParam();
    qel_test::UiCapture ui(c.script);
    quill::TSelPrn1 dlg;
    for (auto& d : c.devices) dlg.AddDevice(d);
    if (!c.preset.empty()) dlg.SetDevice(c.preset);
    dlg.ShowModal();
    EXPECT_EQ(dlg.GetDevice(), c.result);
    EXPECT_EQ(plat::ui::script_position(), c.script.size()) << "every line was an answer";
    EXPECT_EQ(opened(ui), c.shown);
}

// For example, in rejected_confirmation_restores the preset is Office. Closing, declining twice,
// double-clicking PDF and declining, then closing and accepting still gives Office, with two
// opens. In duplicate_names, index 1 of two PDF entries gives PDF.
INSTANTIATE_TEST_SUITE_P(
    Choices, ChoiceForm,
    ::testing::Values(
        FormCase{"empty_list_warning_no", {}, "", {"dblclick ListBox1 0", "close", "IDNO"}, "Cancel", 1},
        FormCase{"empty_list_warning_yes", {}, "", {"close", "IDYES"}, "", 1},
        FormCase{"confirm_second", {"PDF", "Office"}, "", {"dblclick ListBox1 1", "IDYES"}, "Office", 1},
        FormCase{"preset_kept", {"PDF", "Office"}, "Office", {"close", "IDYES"}, "Office", 1},
        FormCase{"preset_then_default", {"PDF"}, "PDF", {"close", "IDNO", "IDYES"}, "Default", 1},
        FormCase{"rejected_confirmation_restores", {"PDF", "Office"}, "Office",
                 {"close", "IDNO", "IDNO", "dblclick ListBox1 0", "IDNO", "close", "IDYES"}, "Office", 2},
        FormCase{"duplicate_names", {"PDF", "PDF"}, "", {"dblclick ListBox1 1", "IDYES"}, "PDF", 1}),
    [](const ::testing::TestParamInfo<FormCase>& i) { return std::string(i.param.name); });

TEST_F(ChoiceForm, ShowsThePromptTheDevicesAndTheChosenLine) {
    // The second entry is declined, then the first is accepted, so the result is Office PDF. Both
    // boxes carry the caption set through SetCaption.
    qel_test::UiCapture ui({"shot selprn1-form", "dblclick ListBox1 1", "IDNO", "dblclick ListBox1 0", "IDYES"});
    quill::TSelPrn1 dlg;
    dlg.SetCaption(sj("出力プリンタ選択画面"));
    dlg.AddDevice("Office PDF");
    dlg.AddDevice(sj("経理プリンタ"));
    dlg.ShowModal();
    EXPECT_EQ(dlg.GetDevice(), "Office PDF");
    auto lines = ui.lines();
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("screen|出力プリンタ選択画面|open SelPrn1|0x0|modal"));
    EXPECT_TRUE(has("box|出力プリンタ選択画面|経理プリンタを選択しました。\\nよろしいですか？|0x40044|IDNO"));
    EXPECT_TRUE(has("box|出力プリンタ選択画面|Office PDFを選択しました。\\nよろしいですか？|0x40044|IDYES"));
    QImage shot(QString::fromStdString((qel_test::artifacts_dir() / "screens" / "selprn1-form.png").string()));
    EXPECT_EQ(shot.size(), QSize(428, 390));
}

TEST_F(ChoiceForm, TheCheckedTwinSelectsThePresetAndShowsAClickedEntry) {
    // The first IDOK answers the box the dialog shows for a preset that is not in its list; the
    // select line only changes chosen_line.
    qel_test::UiCapture ui({"IDOK", "shot selprn2-form", "select ListBox1 0", "close", "IDYES"});
    quill::job::TSelPrn2 dlg;
    dlg.AddDevice("PDF");
    dlg.AddDevice("Office");
    dlg.SetDevice("Gone");  // not listed: the dialog says so when shown
    dlg.ShowModal();
    // A click shows an entry without choosing it: closing keeps the preset.
    EXPECT_EQ(dlg.GetDevice(), "Gone");
    EXPECT_EQ(dlg.chosen_line(), sj("選択デバイス：PDF"));
    auto lines = ui.lines();
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("screen|PDF出力デバイス選択画面|open SelPrn2|0x0|modal"));
    EXPECT_TRUE(has("screen|PDF出力デバイス選択画面|select ListBox1 0|0x0|ok"));
}

}  // namespace
