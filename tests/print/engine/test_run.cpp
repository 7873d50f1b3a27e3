// The print run onto real devices: JPEG pages at the set resolution and documents on the
// private CUPS server's PDF queue (CUPS_SERVER and QEL_CUPS_DIR from ./run test or
// tools/cups/qel-cups).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "plat/base/text/text.h"
#include "plat/image/image.h"
#include "plat/print/print.h"
#include "print/engine/engine.h"
#include "print/engine/engine_fixture.h"
#include "print/engine/printer.h"
#include "support/pdata_builder.h"
#include "support/print_queue.h"
#include "support/test_support.h"

using namespace quill;

namespace {

namespace fs = std::filesystem;

std::string page_bytes() {
    PdatBuilder b;
    b.paper(0, 140, 140, 1).pallet(1, 255, 0, 0).line(1, 160, 160, 800, 160, 0xFFFF).end();
    return b.bytes();
}

class PrintRun : public engine_test::EngineTest {
protected:
    void SetUp() override {
        if (!std::getenv("CUPS_SERVER") || plat::print::printer_names().empty())
            GTEST_SKIP() << "no private CUPS server (./run test starts one)";
        EngineTest::SetUp();
        tree.write("C/data/p001.pdat", page_bytes());
        tree.write("C/data/p002.pdat", page_bytes());
        eng->set.caller = 1234;  // a caller window: failures return instead of ending
        eng->set.cmdline_printer = "QEL_PDF";
    }
    fs::path out_pdf(const std::string& title) {
        const char* dir = std::getenv("QEL_CUPS_DIR");
        return dir ? fs::path(dir) / "out" / "QEL_PDF" / (title + ".pdf") : fs::path();
    }
    static bool wait_for(const fs::path& p) {
        for (int i = 0; i < 200; ++i) {
            if (!p.empty() && fs::exists(p) && fs::file_size(p) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(PrintRun, JpegPageAtTheSetResolution) {
    eng->set.image_output = 1;
    eng->set.run_mode = "0";  // a debug-screen run without a caller window draws its caption
    eng->set.caller = 0;
    ASSERT_EQ(eng->gprint("C:\\data\\p001.pdat"), 0) << eng->GetErrorMessage();
    EXPECT_EQ(eng->out.last_jpeg, "C:\\data\\p001.jpg");
    plat::image::Bitmap bmp;
    std::string err;
    ASSERT_TRUE(plat::image::decode_file((tree.drive('C') / "data/p001.jpg").string(),
                                         plat::image::Kind::Jpeg, &bmp, &err))
        << err;
    EXPECT_EQ(bmp.width, 2894);
    EXPECT_EQ(bmp.height, 4093);
    EXPECT_EQ(bmp.dpi_x, 350);
    int dark = 0;
    for (int y = 20; y < 45; ++y)
        for (int x = 20; x < 200; ++x)
            if ((bmp.at(x, y) & 0xFF) < 0x60) ++dark;
    EXPECT_GT(dark, 20);                          // the caption
    EXPECT_GT(bmp.at(2000, 3000) & 0xFF, 0xF0u);  // white paper elsewhere
    EXPECT_EQ(eng->out.pageCount, 0);             // image output never counts pages

    // With a JPEG folder the name goes there.
    fs::create_directories(tree.drive('D') / "out");
    ASSERT_EQ(eng->gprint("C:\\data\\p002.pdat", "D:\\out\\"), 0) << eng->GetErrorMessage();
    EXPECT_TRUE(fs::exists(tree.drive('D') / "out/p002.jpg"));
}

TEST_F(PrintRun, SinglePageDocumentReachesThePdfQueue) {
    const std::string title = "pe_single_" + std::to_string(getpid());
    eng->set.doc_title = title;
    ASSERT_EQ(eng->gprint("C:\\data\\p001.pdat"), 0) << eng->GetErrorMessage();
    EXPECT_EQ(eng->out.pageCount, 1);
    EXPECT_TRUE(wait_for(out_pdf(title))) << out_pdf(title);
}

TEST_F(PrintRun, TwoPageJobEndsWithTheFinalFile) {
    const std::string title = "pe_two_" + std::to_string(getpid());
    eng->set.doc_title = title;
    eng->set.new_command = 1;
    ASSERT_EQ(eng->gprint("C:\\data\\p001.pdat"), 0) << eng->GetErrorMessage();
    EXPECT_EQ(eng->out.pageCount, 1);
    eng->set.final_file = 1;
    ASSERT_EQ(eng->gprint("C:\\data\\p002.pdat"), 0) << eng->GetErrorMessage();
    EXPECT_EQ(eng->out.pageCount, 1);  // the final file does not count
    ASSERT_TRUE(wait_for(out_pdf(title)));
    auto pdf = qel_test::read_file(out_pdf(title)).value_or("");
    std::size_t pages = 0;
    for (std::size_t at = 0; (at = pdf.find("/Type /Page\n", at)) != std::string::npos; ++at) ++pages;
    for (std::size_t at = 0; (at = pdf.find("/Type/Page/", at)) != std::string::npos; ++at) ++pages;
    EXPECT_TRUE(pages == 2 || pdf.find("/Count 2") != std::string::npos);
}

TEST_F(PrintRun, FailureAfterTheFirstPageAbortsTheDocument) {
    const std::string title = "pe_abort_" + std::to_string(getpid());
    eng->set.doc_title = title;
    eng->set.new_command = 1;
    ASSERT_EQ(eng->gprint("C:\\data\\p001.pdat"), 0) << eng->GetErrorMessage();
    eng->set.final_file = 1;
    EXPECT_EQ(eng->gprint("C:\\data\\missing.pdat"), -1);
    EXPECT_NE(eng->GetErrorMessage().find("missing.pdat"), std::string::npos);
    EXPECT_EQ(eng->out.drawTarget, nullptr);
    // Nothing is printed: no file for the job appears, also once the queue has printed a
    // page sent after it.
    std::string why;
    ASSERT_TRUE(qel_test::print_queue_done("QEL_PDF", &why)) << why;
    EXPECT_FALSE(fs::exists(out_pdf(title)));
}

TEST_F(PrintRun, MessagesGetThroughWhileThePageIsSpooled) {
    // A page of three records: no record batch, so the messages get through at the page
    // end and at the blocks the printer DC spools (an A4 page at 300 dpi has some 3400
    // rows: six row marks of the page's picture).
    const std::string title = "pe_spool_" + std::to_string(getpid());
    eng->set.doc_title = title;
    int calls = 0;
    eng->let_messages_through = [&] { ++calls; };
    ASSERT_EQ(eng->gprint("C:\\data\\p001.pdat"), 0) << eng->GetErrorMessage();
    EXPECT_GE(calls, 2 + 6);
    EXPECT_TRUE(wait_for(out_pdf(title)));
}

TEST_F(PrintRun, MissingFirstFileFailsBeforeAnyDocument) {
    EXPECT_EQ(eng->gprint("C:\\data\\none.pdat"), -1);
    EXPECT_EQ(eng->out.pageCount, 0);
    EXPECT_EQ(ended, -1);
}

// ---- print data cut short, and the numbers of the settings -----------------------------------

class RefusedData : public engine_test::EngineTest {};

TEST_F(RefusedData, FilesWithoutAnEndRecordAreNeverDrawn) {
    // A page of many records, as a full disk cuts it: its first 4096 bytes hold no end record.
    PdatBuilder b;
    b.paper(0, 140, 140, 1);
    for (int i = 0; i < 400; ++i) b.line(1, uint16_t(10 + i), 10, uint16_t(10 + i), 800, 0xFFFF);
    b.end();
    const std::string whole = b.bytes();
    ASSERT_GT(whole.size(), 4096u);
    struct Case {
        const char* name;
        std::string bytes;
        const char* text;  // what the error text says (UTF-8)
    } cases[] = {
        {"empty.pdat", "", "印刷データのサイズが0byteです(C:\\data\\empty.pdat)"},
        {"cut.pdat", whole.substr(0, 4096), "印刷データに終了コマンドがありません(C:\\data\\cut.pdat)"},
        {"odd.pdat", whole.substr(0, 4100), "印刷データに終了コマンドがありません(C:\\data\\odd.pdat)"},
        {"text.pdat", std::string(100, 'A'), "印刷データに終了コマンドがありません(C:\\data\\text.pdat)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        new_engine();
        eng->set.caller = 1234;
        eng->set.image_output = 1;
        eng->SetCriticalLogFileName("C:\\qel\\CriticalPLOG.txt");
        tree.write(std::string("C/data/") + c.name, c.bytes);
        EXPECT_EQ(eng->gprint(std::string("C:\\data\\") + c.name), -1);
        EXPECT_NE(eng->GetErrorMessage().find(plat::text::utf8_to_cp932(c.text)), std::string::npos)
            << plat::text::cp932_to_utf8(eng->GetErrorMessage());
        // Nothing was begun: no printer, no page, no picture, no end of the process.
        EXPECT_EQ(eng->out.drawTarget, nullptr);
        EXPECT_EQ(eng->out.pageCount, 0);
        EXPECT_EQ(eng->count.line, 0);
        EXPECT_EQ(ended, -1);
        EXPECT_FALSE(fs::exists(tree.drive('C') / "data" / (std::string(c.name, std::strlen(c.name) - 5) + ".jpg")));
        // The critical log holds the refusal (the print log is off).
        const std::string log = qel_test::read_file(tree.drive('C') / "qel/CriticalPLOG.txt").value_or("");
        EXPECT_NE(log.find(engine_test::utf16(std::string("@@@@@@@ 例外発生 @@@@@@：") + c.text)), std::string::npos);
    }
}

TEST(EngineNumbers, PageSizesAndScalesAreDefinedForEveryValue) {
    // Dots of a paper side at a resolution: saturated at the ends of int.
    struct Dots {
        int dpi;
        double mm;
        int want;
    } dots[] = {{350, 210, 2894}, {350, 297, 4093}, {0, 297, 0},
                {2147483647, 297, INT32_MAX}, {-2147483647 - 1, 297, INT32_MIN}, {-1, 210, -7},
                {32767, 420, 541817}, {65535, 420, 1083650}};
    for (const Dots& d : dots) EXPECT_EQ(TQuillmarkII::MmToDots(d.dpi, d.mm), d.want) << d.dpi << " " << d.mm;
    // $pmag: above 0 it decides, up to the cap.
    EXPECT_EQ(PaperMagnification(130, 140, 0), 0.707142857);
    EXPECT_EQ(PaperMagnification(140, 140, 100000), 100000.0);
    EXPECT_EQ(PaperMagnification(140, 140, 99999999999.0), kMaxMagnification);
    EXPECT_EQ(PaperMagnification(140, 140, 1e308), kMaxMagnification);
    EXPECT_EQ(PaperMagnification(140, 140, -1), 1.0);
    EXPECT_EQ(PaperMagnification(140, 140, -2147483648.0), 1.0);
}

TEST_F(RefusedData, OffsetFileValuesOfEveryMagnitude) {
    tree.write("C/qel/pofset.txt", "");
    eng->SetOffsetFileName("C:\\qel\\pofset.txt");
    eng->ofs.offset_file = 1;
    constexpr double k = 6.299212598, cap = OffsetPatterns::kMaxOffsetMm * k;
    struct Case {
        const char* value;
        double x, y;
    } cases[] = {
        {"2.5,-1", 2.5 * k, -1 * k},
        {"-10000,-10000", -10000 * k, -10000 * k},
        {"0,0", 0, 0},
        {"32767,-32768", 32767 * k, -32768 * k},
        {"2147483647,-2147483648", cap, -cap},
        {"2147483648,4294967295", cap, cap},
        {"99999999999,1", cap, 1 * k},
        {"1e308,-1e308", cap, -cap},
        {"1e309,1", 0, 0},  // not a finite number: no offsets
        {"nan,1", 0, 0},
        {"abc,1", 0, 0},
        {"", 0, 0},
        {"5", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        tree.write("C/qel/pofset.txt", std::string("[OFSET]\r\nQEL_TEST=") + c.value + "\r\n");
        eng->ReadOffsetFile(std::string("QEL_TEST"));
        EXPECT_DOUBLE_EQ(eng->ofs.offsetX, c.x);
        EXPECT_DOUBLE_EQ(eng->ofs.offsetY, c.y);
    }
}

// ---- what a page's records do to the run (JPEG pages at 100 dpi: 1 unit = 0.625 pixel) -----

class RunRecords : public PrintRun {
protected:
    // A fresh engine for image output on the PDF queue's printer choice.
    void fresh(int pdf_special) {
        new_engine();
        eng->set.caller = 1234;
        eng->set.cmdline_printer = "QEL_PDF";
        eng->set.image_output = 1;
        eng->set.jpeg_dpi = 100;
        eng->set.pmap_flg = 1;     // the usual fill method
        eng->set.mask_option = 1;  // fill pattern 1 is solid
        eng->set.pdfSpecial = pdf_special;
    }
    plat::image::Bitmap picture(const std::string& name) {
        plat::image::Bitmap bmp;
        std::string err;
        EXPECT_TRUE(plat::image::decode_file((tree.drive('C') / "data" / name).string(), plat::image::Kind::Jpeg,
                                             &bmp, &err))
            << err;
        return bmp;
    }
    static int red(uint32_t px) { return (px >> 16) & 0xFF; }
    static int green(uint32_t px) { return (px >> 8) & 0xFF; }
    static int blue(uint32_t px) { return px & 0xFF; }
};

TEST_F(RunRecords, FillsAreSkippedUnderPdfSpecialAndUnknownRecordsCounted) {
    PdatBuilder b;
    b.paper(0, 140, 140, 1).pallet(1, 255, 0, 0).paint(1, 160, 160, 800, 800, 1);
    b.raw(std::string("\x30\x01", 2)).raw(std::string("\x7E", 1));
    b.end();
    tree.write("C/data/fill.pdat", b.bytes());
    for (int special : {0, 1}) {
        fresh(special);
        ASSERT_EQ(eng->gprint("C:\\data\\fill.pdat"), 0) << eng->GetErrorMessage();
        EXPECT_EQ(eng->count.paint, special ? 0 : 1) << special;
        EXPECT_EQ(eng->count.unknown, 2) << special;
        EXPECT_EQ(eng->count.pallet, 1) << special;
        EXPECT_EQ(eng->out.PaperColor, 1) << special;
        const auto bmp = picture("fill.jpg");
        ASSERT_GT(bmp.width, 400);
        const uint32_t px = bmp.at(300, 300);  // inside the fill (100..500 pixels)
        if (special) {
            EXPECT_GT(green(px), 0xE0) << special;  // white: no fill
        } else {
            EXPECT_GT(red(px), 0xC0);
            EXPECT_LT(green(px), 0x40);
        }
    }
}

TEST_F(RunRecords, PaletteCarriesToTheNextPageAndSetsTheColourFlag) {
    PdatBuilder first;
    first.paper(0, 140, 140, 1).pallet(2, 0, 0, 255).pallet(3, 255, 255, 255).end();
    PdatBuilder second;  // no palette record of its own: entry 2 is still blue
    second.paper(0, 140, 140, 1).paint(2, 160, 160, 800, 800, 1).end();
    PdatBuilder grey;  // black and white only: no colour
    grey.paper(0, 140, 140, 1).pallet(1, 0, 0, 0).pallet(2, 255, 255, 255).paint(1, 160, 160, 800, 800, 1).end();
    tree.write("C/data/first.pdat", first.bytes());
    tree.write("C/data/second.pdat", second.bytes());
    tree.write("C/data/grey.pdat", grey.bytes());
    fresh(0);
    eng->set.new_command = 1;
    ASSERT_EQ(eng->gprint("C:\\data\\first.pdat"), 0) << eng->GetErrorMessage();
    EXPECT_EQ(eng->out.PaperColor, 1);
    eng->set.final_file = 1;
    ASSERT_EQ(eng->gprint("C:\\data\\second.pdat"), 0) << eng->GetErrorMessage();
    EXPECT_EQ(eng->out.PaperColor, 1);
    const uint32_t px = picture("second.jpg").at(300, 300);
    EXPECT_GT(blue(px), 0xC0);
    EXPECT_LT(red(px), 0x40);

    fresh(0);
    ASSERT_EQ(eng->gprint("C:\\data\\grey.pdat"), 0) << eng->GetErrorMessage();
    EXPECT_EQ(eng->out.PaperColor, 0);
    EXPECT_LT(green(picture("grey.jpg").at(300, 300)), 0x40);  // black fill
}

TEST(JpegPage, ColoursOfThePagePalette) {
    std::vector<uint32_t> px = {0x00000000u, 0xFFFFFFFFu, 0xFF123456u, 0xFF19191Au, 0xFF0AC864u, 0xFF808080u};
    ReduceToPagePalette(px);
    EXPECT_EQ(px, (std::vector<uint32_t>{0xFF000000u, 0xFFFFFFFFu, 0xFF003366u, 0xFF000033u, 0xFF00CC66u,
                                         0xFF999999u}));
}

// The first value of the JPEG's first quantization table (quality 90: 3; 75: 8).
int first_quant_value(const std::string& b) {
    for (size_t i = 2; i + 5 < b.size();) {
        if (static_cast<unsigned char>(b[i]) != 0xFF) return -1;
        const unsigned char m = static_cast<unsigned char>(b[i + 1]);
        const size_t len = (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
        if (m == 0xDB) return static_cast<unsigned char>(b[i + 5]);
        i += 2 + len;
    }
    return -1;
}

TEST_F(RunRecords, JpegPageHasThePagePaletteAndQuality90) {
    PdatBuilder b;
    b.paper(0, 140, 140, 1).pallet(1, 10, 200, 100).paint(1, 160, 160, 800, 800, 1).end();
    tree.write("C/data/q.pdat", b.bytes());
    fresh(0);
    ASSERT_EQ(eng->gprint("C:\\data\\q.pdat"), 0) << eng->GetErrorMessage();
    auto bytes = qel_test::read_file(tree.drive('C') / "data/q.jpg");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(first_quant_value(*bytes), 3);
    // RGB(10, 200, 100) is drawn as the cube colour RGB(0, 204, 102).
    const uint32_t px = picture("q.jpg").at(300, 300);
    EXPECT_NEAR(red(px), 0, 6);
    EXPECT_NEAR(green(px), 204, 6);
    EXPECT_NEAR(blue(px), 102, 6);
}

}  // namespace
