// What the settings screens save, used by the real print program against the private CUPS
// server: the paper-to-printer mapping picks the queue, the font settings pick the printed
// face, and a printer's own fill pattern changes the printed pixels of a shaded area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/print/print.h"
#include "plat/ui/msgbox.h"
#include "print/engine/printer.h"
#include "print/job/job.h"
#include "print/job/setting_forms.h"
#include "program_fixture.h"

namespace fs = std::filesystem;
namespace pf = plat::profile;
using namespace quill::job;
using plat::text::sj;

namespace {

#define NEED_CUPS()                                                                          \
    if (!std::getenv("CUPS_SERVER") || plat::print::printer_names().empty())                \
    GTEST_SKIP() << "CUPS_SERVER is not set: these runs need the private CUPS server that " \
                    "./run test starts (tools/cups/qel-cups start DIR)"

BoxFn answer_ok(std::vector<std::string>* shown) {
    return [shown](std::string_view text, unsigned) {
        shown->push_back(plat::text::cp932_to_utf8(text));
        return int(plat::ui::IDOK);
    };
}

class SavedSettings : public job_test::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        SetupPaths(form_, "C:\\qel\\QuillmarkII.exe");
    }
    // Item of a printer list: 0 is no printer, then the installed printers.
    int item(const std::string& printer) {
        auto list = quill::PrinterList();
        auto at = std::find(list.begin(), list.end(), printer);
        return at == list.end() ? -1 : static_cast<int>(at - list.begin()) + 1;
    }
    TForm1 form_;
    std::vector<std::string> shown_;
};

TEST_F(SavedSettings, MappingChosenOnTheScreenDecidesTheQueueOfEachJob) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pwait=0\r\n");
    PrinterMapping m(form_, true, quill::PrinterList(), answer_ok(&shown_));
    ASSERT_TRUE(m.Usable());
    ASSERT_TRUE(m.Choose("cb1", item("QEL_OFFICE")));   // direct printing
    ASSERT_TRUE(m.Choose("mcb5", item("QEL_PDF")));     // A3, black and white
    ASSERT_TRUE(m.Choose("pcb1", item("QEL_PDF")));     // previews
    ASSERT_TRUE(m.Save()) << (shown_.empty() ? "" : shown_.back());
    expect_mapped_queues();
}

TEST_F(SavedSettings, FontChosenOnTheScreenIsTheFaceOfThePrintedText) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pwait=0\r\n");
    const std::string before = printed_mincho_text_fonts("m1.pdat");
    EXPECT_NE(before.find("IPAMincho"), std::string::npos) << before;
    auto faces = plat::gdi::installed_faces();
    ASSERT_NE(std::find(faces.begin(), faces.end(), "DejaVu Sans"), faces.end());
    FontSettings fs_(form_, faces, answer_ok(&shown_));
    fs_.SelectFont(0, "DejaVu Sans");
    ASSERT_TRUE(fs_.Save());
    const std::string after = printed_mincho_text_fonts("m2.pdat");
    EXPECT_NE(after.find("DejaVuSans"), std::string::npos) << after;
    EXPECT_EQ(after.find("IPAMincho"), std::string::npos) << after;
}

TEST_F(SavedSettings, PrintersOwnFillPatternChangesTheShadedArea) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pwait=0\r\n$pmap=1\r\n$pMaskOption=0\r\n");
    // The built-in pattern 1 is a checkerboard: half the pixels stay white.
    const double before = printed_red_pattern_green("f1.pdat");
    EXPECT_GT(before, 60.0);
    MaskSettings m(form_, answer_ok(&shown_));
    m.Option2();
    m.ChoosePrinter("QEL_PDF");
    m.field[0] = "FFFFFFFFFFFFFFFF";  // solid
    ASSERT_TRUE(m.SavePatterns()) << shown_.back();
    EXPECT_EQ(pf::get_int(pf::File(qel_ / "quill_mark.inf"), "SETTING", "$pMaskOption", -1), 2);
    const double after = printed_red_pattern_green("f2.pdat");
    EXPECT_GE(after, 0.0);
    EXPECT_LT(after, 10.0) << "the area is solid red";
}

}  // namespace
