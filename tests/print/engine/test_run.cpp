// The print run onto real devices: JPEG pages at the set resolution and documents on the
// private CUPS server's PDF queue (CUPS_SERVER and QEL_CUPS_DIR from ./run test or
// tools/cups/qel-cups).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "plat/image/image.h"
#include "plat/print/print.h"
#include "print/engine/engine.h"
#include "print/engine/engine_fixture.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"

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
    // Nothing is printed: no file for the job appears.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(out_pdf(title)));
}

TEST_F(PrintRun, MissingFirstFileFailsBeforeAnyDocument) {
    EXPECT_EQ(eng->gprint("C:\\data\\none.pdat"), -1);
    EXPECT_EQ(eng->out.pageCount, 0);
    EXPECT_EQ(ended, -1);
}

}  // namespace
