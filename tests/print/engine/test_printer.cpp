// Printer and paper choice of the engine: the paper name of a paper code, the
// magnification table, and (against the private CUPS server's two queues, QEL_PDF with
// duplex and five papers, QEL_OFFICE single-sided with A4, A5 and B5) the printer routes
// of GetProfile, the paper check by constant and by size, duplex, and the device mode
// SetPrinterProperty makes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plat/base/text/text.h"
#include "plat/print/print.h"
#include "print/engine/engine.h"
#include "print/engine/engine_fixture.h"
#include "print/engine/printer.h"
#include "support/test_support.h"
#include "support/ui_log.h"

using namespace quill;

namespace {

namespace pp = plat::print;

// ---- without a printer ------------------------------------------------------------------

TEST(PaperChoice, PaperNameOfThePaperCode) {
    struct { int code; const char* name; } cases[] = {
        {130, "A3"}, {140, "A4"}, {150, "A5"}, {240, "B4"}, {250, "B5"},
        // By hundreds and the rest: 1xx is the A row, any other hundred the B row.
        {340, "B4"}, {350, "B5"}, {40, "B4"},
        // Codes of no paper leave the name as it was.
        {0, "keep"}, {30, "keep"}, {160, "keep"}, {999, "keep"}, {230, "keep"}};
    for (auto& c : cases) {
        TQuillmarkII eng;
        eng.prn.PaperName = "keep";
        eng.paper.paper = static_cast<int16_t>(c.code);
        GetPaperSize(eng);
        EXPECT_EQ(eng.prn.PaperName, c.name) << c.code;
    }
}

TEST(PaperChoice, MagnificationTable) {
    struct { int data, paper; double pmag, mag; } cases[] = {
        {140, 140, 0, 1.0},
        {130, 140, 0, 0.707142857},  // A3 data on A4
        {240, 140, 0, 0.815934065},  // B4 data on A4
        {140, 130, 0, 1.414141414},  // A4 data on A3
        {140, 240, 0, 1.225589225},  // A4 data on B4
        {150, 140, 0, 1.0},          // A5 is never scaled
        {140, 150, 0, 1.0},
        {250, 240, 0, 1.0},          // pairs outside the table
        // $pmag above 0 decides, whatever the papers.
        {130, 140, 0.5, 0.5},
        {140, 140, 1.25, 1.25},
        {140, 130, -1, 1.414141414},  // a negative value is no setting
    };
    for (auto& c : cases)
        EXPECT_DOUBLE_EQ(PaperMagnification(c.data, c.paper, c.pmag), c.mag)
            << c.data << " on " << c.paper << " pmag " << c.pmag;
}

TEST(PaperChoice, PageReducedToFitThePaperUsed) {
    // Data made for a paper, drawn at a magnification, on the paper a queue gives instead:
    // a page that would not fit is reduced until its tighter side fits, aspect kept.
    struct { int data, paper, used; double mag, want; } cases[] = {
        {130, 130, 140, 1.0, 210.0 / 297.0},   // A3 on A4: the width decides
        {240, 240, 140, 1.0, 297.0 / 364.0},   // B4 on A4: the height decides
        {140, 130, 140, 1.414141414, 1.0},     // A4 data enlarged for A3: back to A4
        {130, 130, 140, 0.5, 0.5},             // $pmag already small enough
        {130, 130, 140, 0.8, 210.0 / 297.0},   // $pmag too large for A4
        {140, 140, 140, 1.0, 1.0},             // fits exactly
        {150, 130, 140, 1.0, 1.0},             // A5 data: fits A4 as it is
        {250, 240, 140, 1.0, 1.0},             // B5 data
        {0, 130, 140, 1.0, 210.0 / 297.0},     // data of no paper: laid out for the page's paper
        {0, 0, 140, 1.0, 1.0},                 // nothing known: as it was
        {130, 130, 999, 1.0, 1.0},
    };
    for (auto& c : cases) {
        const double got = FitMagnification(c.data, c.paper, c.used, c.mag);
        EXPECT_NEAR(got, c.want, 1e-9) << c.data << " " << c.paper << " on " << c.used << " mag " << c.mag;
        EXPECT_LE(got, c.mag);
    }
}

// ---- on the private CUPS server ------------------------------------------------------------

class Printers : public engine_test::EngineTest {
protected:
    void SetUp() override {
        if (!std::getenv("CUPS_SERVER") || pp::printer_names().empty())
            GTEST_SKIP() << "no private CUPS server (./run test starts one)";
        EngineTest::SetUp();
        SelectDefaultPrinterAgain();
    }
    void TearDown() override {
        if (eng) ReleasePrinterChoice(*eng);
        SelectDefaultPrinterAgain();
    }
    // The device mode of a queue as the device set-up reads it.
    void open(const char* queue) {
        eng->prn.PrinterName = queue;
        ASSERT_EQ(GetPrinterInfo(*eng), 0) << queue;
        ASSERT_TRUE(eng->prn.have_devmode);
    }
    std::string mapping(const std::string& body) {
        tree.write("C/qel/WinPrinterSet.inf", body);
        return "C:\\qel\\WinPrinterSet.inf";
    }
};

TEST_F(Printers, DuplexOnlyWhereTheQueueHasIt) {
    eng->prn.PrinterName = "QEL_PDF";
    EXPECT_EQ(IsPrinterDuplex(*eng), 0);
    eng->prn.PrinterName = "QEL_OFFICE";
    EXPECT_EQ(IsPrinterDuplex(*eng), -99);
}

TEST_F(Printers, PaperByConstantAndBySize) {
    struct { const char* queue; int16_t code; int w, h; int want; } cases[] = {
        {"QEL_PDF", pp::DMPAPER_A3, 0, 0, pp::DMPAPER_A3},
        {"QEL_PDF", pp::DMPAPER_A3, 2970, 4200, pp::DMPAPER_A3},
        {"QEL_PDF", pp::DMPAPER_B4, 0, 0, pp::DMPAPER_B4},
        {"QEL_PDF", pp::DMPAPER_B4, 2570, 3640, pp::DMPAPER_B4},
        {"QEL_OFFICE", pp::DMPAPER_A3, 0, 0, PAPER_NOT_SUPPORTED},
        {"QEL_OFFICE", pp::DMPAPER_A3, 2970, 4200, PAPER_NOT_SUPPORTED},
        {"QEL_OFFICE", pp::DMPAPER_B4, 2570, 3640, PAPER_NOT_SUPPORTED},
        {"QEL_OFFICE", pp::DMPAPER_A5, 1480, 2100, pp::DMPAPER_A5},
        {"QEL_OFFICE", pp::DMPAPER_B5, 1820, 2570, pp::DMPAPER_B5},
        // By size, the constant asked for does not matter.
        {"QEL_OFFICE", pp::DMPAPER_A3, 2100, 2970, pp::DMPAPER_A4},
    };
    for (auto& c : cases) {
        eng->prn.PrinterName = c.queue;
        EXPECT_EQ(CheckPaperSize(*eng, c.code, c.w, c.h), c.want) << c.queue << " " << c.code << " " << c.w;
    }
}

struct PropertyCase {
    const char* name;
    const char* queue;
    const char* paper_name;
    int check_mode;       // $pPCheck: 0 by constant, 1 by size
    uint8_t kind_byte;    // 1: duplex asked for
    uint8_t orientation;  // 0 portrait, 1 landscape
    uint8_t copies;
    int16_t want_paper;
    const char* want_name;
    int want_duplex;        // dmDuplex after the update
    int want_command_kind;  // 3: duplex asked on a single-sided queue
    int want_copies;
};

class Property : public Printers, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(Property, DeviceMode) {
    const PropertyCase& c = GetParam();
    open(c.queue);
    eng->prn.PaperName = c.paper_name;
    eng->paper.kind_byte = c.kind_byte;
    eng->paper.orientation = c.orientation;
    eng->paper.copies = c.copies;
    eng->set.command_kind = c.kind_byte;
    ASSERT_EQ(SetPrinterProperty(*eng, c.check_mode), 0);
    const pp::DEVMODE& dm = eng->prn.devmode;
    EXPECT_EQ(dm.dmPaperSize, c.want_paper);
    EXPECT_EQ(eng->prn.PaperName, c.want_name);
    EXPECT_EQ(dm.dmOrientation, c.orientation ? pp::DMORIENT_LANDSCAPE : pp::DMORIENT_PORTRAIT);
    EXPECT_EQ(dm.dmCopies, c.want_copies);
    EXPECT_EQ(dm.dmDuplex, c.want_duplex);
    EXPECT_EQ(eng->set.command_kind, c.want_command_kind);
}

INSTANTIATE_TEST_SUITE_P(
    Queues, Property,
    ::testing::Values(
        PropertyCase{"b4_duplex_long_edge", "QEL_PDF", "B4", 0, 1, 0, 1, pp::DMPAPER_B4, "B4", pp::DMDUP_VERTICAL, 1,
                     1},
        PropertyCase{"a3_landscape_duplex_short_edge", "QEL_PDF", "A3", 1, 1, 1, 2, pp::DMPAPER_A3, "A3",
                     pp::DMDUP_HORIZONTAL, 1, 2},
        PropertyCase{"single_side_three_copies", "QEL_PDF", "A5", 0, 0, 0, 3, pp::DMPAPER_A5, "A5", pp::DMDUP_SIMPLEX,
                     0, 3},
        PropertyCase{"no_copies_count_as_one", "QEL_PDF", "A4", 0, 0, 0, 0, pp::DMPAPER_A4, "A4", pp::DMDUP_SIMPLEX, 0,
                     1},
        // A paper the queue lacks falls back to A4, also by size.
        PropertyCase{"b4_missing_falls_back_to_a4", "QEL_OFFICE", "B4", 0, 0, 0, 1, pp::DMPAPER_A4, "A4",
                     pp::DMDUP_SIMPLEX, 0, 1},
        PropertyCase{"a3_missing_by_size", "QEL_OFFICE", "A3", 1, 0, 1, 1, pp::DMPAPER_A4, "A4", pp::DMDUP_SIMPLEX, 0,
                     1},
        PropertyCase{"b5_by_size", "QEL_OFFICE", "B5", 1, 0, 0, 1, pp::DMPAPER_B5, "B5", pp::DMDUP_SIMPLEX, 0, 1},
        // Duplex asked on the single-sided queue: one side, and the job learns it (kind 3).
        PropertyCase{"duplex_on_single_sided_queue", "QEL_OFFICE", "A4", 0, 1, 0, 1, pp::DMPAPER_A4, "A4",
                     pp::DMDUP_SIMPLEX, 3, 1}),
    [](const ::testing::TestParamInfo<PropertyCase>& i) { return std::string(i.param.name); });

TEST_F(Printers, APageLargerThanThePaperUsedIsReduced) {
    // The device set-up on a queue without the page's paper (QEL_OFFICE: A4, A5, B5) prints
    // on A4 and reduces a larger page to fit it; where the queue has the paper, and in
    // image output (drawn on the data's paper), the page keeps its size.
    struct {
        const char* queue;
        int16_t paper;
        int image_output;
        double mag;
    } cases[] = {
        {"QEL_OFFICE", 130, 0, 210.0 / 297.0}, {"QEL_OFFICE", 240, 0, 297.0 / 364.0},
        {"QEL_OFFICE", 250, 0, 1.0},           {"QEL_PDF", 130, 0, 1.0},
        {"QEL_OFFICE", 130, 1, 1.0},
    };
    for (const auto& c : cases) {
        new_engine();
        eng->prn.PrinterName = c.queue;
        eng->paper.paper = eng->paper.data_size = c.paper;
        eng->set.image_output = c.image_output;
        GetPaperSize(*eng);
        ASSERT_EQ(gprint_paper(*eng), 0) << c.queue << " " << c.paper;
        EXPECT_NEAR(eng->out.Magnification, c.mag, 1e-9) << c.queue << " " << c.paper << " " << c.image_output;
        ReleasePrinterChoice(*eng);
    }
}

TEST_F(Printers, ProfileRoutes) {
    // The -pd printer.
    eng->set.cmdline_printer = "QEL_OFFICE";
    eng->paper.paper = 140;
    ASSERT_EQ(GetProfile(*eng), 0);
    EXPECT_EQ(eng->prn.PrinterName, "QEL_OFFICE");
    EXPECT_EQ(CurrentPrinterName(), "QEL_OFFICE");
    EXPECT_EQ(eng->prn.PaperName, "A4");

    // A -pd printer that does not exist: the current printer, with a box that says so.
    SelectDefaultPrinterAgain();
    new_engine();
    eng->set.cmdline_printer = "NO_SUCH_QUEUE";
    ASSERT_EQ(GetProfile(*eng), 0);
    EXPECT_EQ(eng->prn.PrinterName, PrinterList().front());

    // The mapping file: the mono section for a page without colour, the colour section
    // for a page with colour.
    const std::string map = mapping("[DefaultPrinter]\r\nB4=QEL_PDF\r\n[DefaultPrinterMono]\r\nB4=QEL_OFFICE\r\n");
    for (int colour : {0, 1}) {
        SelectDefaultPrinterAgain();
        new_engine();
        eng->set.winprinterset_path = map;
        eng->paper.paper = 240;
        eng->out.PaperColor = colour;
        ASSERT_EQ(GetProfile(*eng), 0) << colour;
        EXPECT_EQ(eng->prn.PrinterName, colour ? "QEL_PDF" : "QEL_OFFICE");
    }

    // Printer choice on a screen without the settings' permission.
    SelectDefaultPrinterAgain();
    new_engine();
    eng->set.output_kind = 2;
    eng->set.printer_select = 0;
    EXPECT_EQ(GetProfile(*eng), -5);

    // The PDF route: the device of the settings file, the printer before it kept for later.
    SelectDefaultPrinterAgain();
    new_engine();
    tree.write("C/qel/quill_mark.inf", "[PDF]\r\n$path=QEL_OFFICE\r\n");
    eng->set.inf_path = "C:\\qel\\quill_mark.inf";
    eng->set.output_kind = 1;
    ASSERT_EQ(GetProfile(*eng), 0);
    EXPECT_EQ(eng->prn.PrinterName, "QEL_OFFICE");
    EXPECT_EQ(eng->prn.RestorePrinterName, PrinterList().front());
}

TEST_F(Printers, PdfDeviceDialogStoresOnlyADevice) {
    tree.write("C/qel/quill_mark.inf", "[PDF]\r\n$path=GONE\r\n");
    const std::string inf = "C:\\qel\\quill_mark.inf";
    struct Case {
        std::vector<std::string> script;  // list dialog, then the boxes
        int result;
        const char* stored;
        const char* printer;
    } cases[] = {
        // Closed without a device, "cancel the PDF output?" answered No: "Cancel" is no
        // device; the current printer prints and $path keeps what it held.
        {{"IDCANCEL", "IDNO", "IDOK"}, 0, "GONE", ""},
        // Answered Yes: the output is cancelled and $path is emptied.
        {{"IDCANCEL", "IDYES"}, -2, "", nullptr},
        // A device confirmed: stored and used.
        {{"QEL_OFFICE", "IDYES"}, 0, "QEL_OFFICE", "QEL_OFFICE"},
    };
    for (const Case& c : cases) {
        qel_test::UiCapture ui(c.script);
        SelectDefaultPrinterAgain();
        new_engine();
        eng->set.inf_path = inf;
        eng->set.output_kind = 1;
        EXPECT_EQ(GetProfile(*eng), c.result) << c.script[0] << " " << c.script[1];
        EXPECT_EQ(TQuillmarkII::ReadIniString(inf, "PDF", "$path", "?"), c.stored);
        if (c.printer) {
            EXPECT_EQ(eng->prn.PrinterName, *c.printer ? std::string(c.printer) : PrinterList().front());
        }
        tree.write("C/qel/quill_mark.inf", "[PDF]\r\n$path=GONE\r\n");
    }
}

}  // namespace
