// Printers, capabilities, device modes, documents and jobs against the private CUPS server
// of ./run test (tools/cups/qel-cups): queues QEL_PDF (server default; A3, A4, A5, B4, B5,
// duplex, 300/600 dpi, 5 mm margins) and QEL_OFFICE (A4, A5, B5; simplex; 600 dpi; 3 mm
// margins), both writing real PDF files to $QEL_CUPS_DIR/out/<queue>/<title>.pdf.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <QImage>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "plat/gdi/gdi_qt.h"
#include "plat/print/job_name.h"
#include "plat/print/print.h"
#include "plat/print/print_internal.h"
#include "support/odd_files.h"
#include "support/print_queue.h"
#include "support/sweep_race.h"
#include "support/test_support.h"

namespace pr = plat::print;
namespace gdi = plat::gdi;
namespace fs = std::filesystem;

namespace {

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("CUPS_SERVER") || !std::getenv("QEL_CUPS_DIR"))
            GTEST_SKIP() << "CUPS_SERVER / QEL_CUPS_DIR not set: these tests need the private "
                            "CUPS server that ./run test starts (tools/cups/qel-cups start DIR)";
    }
    // The user's own settings (lpoptions, LPDEST) stay out of the tests.
    qel_test::TempDir home_;
    qel_test::ScopedEnv home_env_{"HOME", home_.path().string()};
    qel_test::ScopedEnv lpdest_{"LPDEST", std::nullopt};
    qel_test::ScopedEnv printer_{"PRINTER", std::nullopt};

    static fs::path out_dir(const char* queue) {
        return fs::path(std::getenv("QEL_CUPS_DIR")) / "out" / queue;
    }
    static std::string unique_title(const char* stem) {
        return std::string(stem) + "-" + std::to_string(::getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    }
};

std::string run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return "";
    return p.readAllStandardOutput().toStdString();
}

// Waits until the job has ended (completed, cancelled or aborted).
std::optional<pr::JobInfo> wait_job(int id) {
    std::optional<pr::JobInfo> j;
    qel_test::within(qel_test::kReadyMs, [&] { return (j = pr::get_job(id)) && j->state >= 7; });
    return j;
}

int pdf_pages(const fs::path& pdf) {
    std::string info = run("pdfinfo", {QString::fromStdString(pdf.string())});
    auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}
std::string pdf_page_size(const fs::path& pdf) {
    std::string info = run("pdfinfo", {QString::fromStdString(pdf.string())});
    auto at = info.find("Page size:");
    if (at == std::string::npos) return "";
    auto end = info.find(" pts", at);
    std::string s = info.substr(at + 10, end - at - 10);
    return s.substr(s.find_first_not_of(' '));
}
// Page n of the PDF rendered at 72 dpi (1 pixel = 1 point).
QImage render(const fs::path& pdf, int page, const fs::path& dir) {
    fs::path stem = dir / "render";
    run("pdftoppm", {"-r", "72", "-f", QString::number(page), "-l", QString::number(page), "-png",
                     "-singlefile", QString::fromStdString(pdf.string()),
                     QString::fromStdString(stem.string())});
    return QImage(QString::fromStdString(stem.string() + ".png"));
}
bool dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 64; }

// Draws a black filled square of side px at device (x, y).
void square(gdi::HDC dc, int x, int y, int side) {
    auto brush = gdi::create_solid_brush(0);
    auto old = gdi::select_object(dc, brush);
    gdi::select_object(dc, static_cast<gdi::HPEN>(gdi::get_stock_object(gdi::NULL_PEN)));
    ASSERT_TRUE(gdi::rectangle(dc, x, y, x + side + 1, y + side + 1));
    gdi::select_object(dc, old);
    gdi::delete_object(brush);
}

// A document of one page with a square of side pixels at the printable origin, its page left
// open for end_doc to end: the job id, or 0 when a step failed.
int print_square_page(gdi::HDC dc, const std::string& title, int side) {
    const int job = pr::start_doc(dc, {title, ""});
    if (job <= 0 || pr::start_page(dc) != 1) return 0;
    square(dc, 0, 0, side);
    return pr::end_doc(dc) == job ? job : 0;
}

// The abort procedure of a printer DC: it runs while a page and the document are spooled,
// and stopping it cancels the job.
class AbortProcTest : public PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        if (IsSkipped()) return;
        pr::DEVMODE dm;
        dm.dmFields = pr::DM_PAPERSIZE;
        dm.dmPaperSize = pr::DMPAPER_A5;  // 300 dpi: 1630 x 2362 printable pixels
        dc_ = pr::create_printer_dc("QEL_PDF", &dm);
        ASSERT_NE(dc_, nullptr);
        title_ = unique_title("pp-abortproc");
    }
    void TearDown() override {
        if (dc_) pr::delete_dc(dc_);
    }
    // Starts the document and draws one page with a 600 x 600 square of noise (about 1 MB
    // of compressed picture, so the page and the document spool in many blocks).
    int start_noisy_page() {
        int job = pr::start_doc(dc_, {title_, ""});
        EXPECT_GT(job, 0) << pr::last_error_text();
        EXPECT_EQ(pr::start_page(dc_), 1);
        QImage noise(600, 600, QImage::Format_RGB32);
        std::mt19937 rng(7);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, rng() | 0xFF000000u);
        gdi::HBITMAP bmp = gdi::create_bitmap_from_image(noise);
        gdi::HDC mem = gdi::create_compatible_dc(nullptr);
        auto old = gdi::select_object(mem, bmp);
        EXPECT_TRUE(gdi::bit_blt(dc_, 100, 100, 600, 600, mem, 0, 0, gdi::SRCCOPY));
        gdi::select_object(mem, old);
        gdi::delete_dc(mem);
        gdi::delete_object(bmp);
        return job;
    }
    fs::path output() const { return out_dir("QEL_PDF") / (title_ + ".pdf"); }

    gdi::HDC dc_ = nullptr;
    std::string title_;
};

TEST_F(AbortProcTest, RunsAtEverySpooledBlockOfThePageAndTheDocument) {
    int at_page = 0, at_doc = 0;
    bool in_doc = false;
    ASSERT_EQ(pr::set_abort_proc(dc_, [&](gdi::HDC dc, int error) {
                  EXPECT_EQ(dc, dc_);
                  EXPECT_EQ(error, 0);
                  ++(in_doc ? at_doc : at_page);
                  return true;
              }),
              1);
    int job = start_noisy_page();
    ASSERT_EQ(pr::end_page(dc_), 1);
    // 2362 rows give 4 row marks; about 1 MB of compressed noise gives some 16 blocks.
    EXPECT_GE(at_page, 4 + 10);
    in_doc = true;
    ASSERT_EQ(pr::end_doc(dc_), job);
    EXPECT_GE(at_doc, 10);
    auto j = wait_job(job);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->state, 9);
    EXPECT_TRUE(fs::exists(output()));
}

TEST_F(AbortProcTest, FalseCancelsTheJobWhereverItIsAsked) {
    struct Case {
        const char* where;
        bool stop_in_page;
    };
    for (Case c : {Case{"page", true}, Case{"document", false}}) {
        title_ += c.where;
        bool in_doc = false;
        int calls = 0;
        pr::set_abort_proc(dc_, [&](gdi::HDC, int) {
            ++calls;
            return c.stop_in_page ? calls < 3 : !in_doc;
        });
        int job = start_noisy_page();
        if (c.stop_in_page) {
            EXPECT_EQ(pr::end_page(dc_), pr::SP_ERROR) << c.where;
            EXPECT_EQ(pr::last_error(), pr::ERROR_PRINT_CANCELLED);
            EXPECT_EQ(calls, 3);
            EXPECT_EQ(pr::start_page(dc_), pr::SP_ERROR) << "the document is gone";
        } else {
            ASSERT_EQ(pr::end_page(dc_), 1);
            in_doc = true;
            int before = calls;
            EXPECT_EQ(pr::end_doc(dc_), pr::SP_ERROR);
            EXPECT_EQ(pr::last_error(), pr::ERROR_PRINT_CANCELLED);
            EXPECT_EQ(calls, before + 1) << "the first block handed on asks once and stops";
        }
        auto j = wait_job(job);
        ASSERT_TRUE(j);
        EXPECT_EQ(j->state, 7) << c.where;
        std::string why;
        ASSERT_TRUE(qel_test::print_queue_done("QEL_PDF", &why)) << why;
        EXPECT_FALSE(fs::exists(output())) << c.where;
    }
}

TEST_F(AbortProcTest, AbortOrDeleteFromInsideTheProcedureCancelsSafely) {
    int calls = 0;
    pr::set_abort_proc(dc_, [&](gdi::HDC dc, int) {
        if (++calls == 2) {
            EXPECT_EQ(pr::abort_doc(dc), 1);
            EXPECT_FALSE(pr::delete_dc(dc)) << "the DC is in use while it spools";
        }
        return true;
    });
    int job = start_noisy_page();
    EXPECT_EQ(pr::end_page(dc_), pr::SP_ERROR);
    EXPECT_EQ(pr::last_error(), pr::ERROR_PRINT_CANCELLED);
    EXPECT_EQ(calls, 2);
    auto j = wait_job(job);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->state, 7);
    // The DC is whole: a new document on it prints; without a procedure nothing is asked.
    pr::set_abort_proc(dc_, {});
    title_ += "-again";
    int job2 = start_noisy_page();
    ASSERT_EQ(pr::end_doc(dc_), job2);
    EXPECT_EQ(calls, 2);
    auto j2 = wait_job(job2);
    ASSERT_TRUE(j2);
    EXPECT_EQ(j2->state, 9);
    EXPECT_EQ(pr::set_abort_proc(reinterpret_cast<gdi::HDC>(1), {}), pr::SP_ERROR);
}

}  // namespace

// Print programs that start while others print: each start removes the temporary PDFs
// and job notes that no running print holds, and a print makes both held from before their
// names can be seen, so a start sweeping at that very moment never takes one (it took one
// now and then, the print then failing with "cannot make a temporary file" or writing a
// file no longer there, while the lock was taken after the file was made).
TEST(PrintLeftovers, FilesAPrintMakesWhileAStartSweepsAreNeverTaken) {
    struct Case {
        const char* name;
        std::function<std::pair<int, fs::path>(const fs::path& dir, int round)> make;
    } cases[] = {
        {"temporary PDF",
         [](const fs::path&, int) {
             int fd = -1;
             const std::string path = pr::detail::temp_pdf_path(&fd);
             return std::pair<int, fs::path>(fd, path);
         }},
        {"job note",
         [](const fs::path& dir, int round) {
             // (job 0: a note the sweep need not ask the print server about)
             const fs::path note = dir / ("qel-print-n" + std::to_string(round) + ".job");
             return std::pair<int, fs::path>(pr::detail::note_job_file(note, "QEL_NONE", 0), note);
         }},
    };
    for (const Case& k : cases) {
        qel_test::TempDir dir;
        qel_test::ScopedEnv tmp("TMPDIR", dir.path().string());
        int round = 0;
        const qel_test::SweepRace r = qel_test::race_sweeper([&] { return k.make(dir.path(), ++round); },
                                                             [] { pr::remove_print_leftovers(); }, 20000, 5000);
        EXPECT_EQ(r.taken, 0) << k.name << ": made " << r.made << ", sweeps " << r.sweeps;
        EXPECT_EQ(r.refused, 0) << k.name << ": made " << r.made << ", sweeps " << r.sweeps << ", last refusal: "
                                << std::strerror(r.refused_errno);
        EXPECT_GE(r.sweeps, 5000) << k.name;
    }
}

// No list from the print server is a failure (last_error), not a machine without printers.
TEST(PrinterList, ServerThatGivesNoListIsAFailureNotAnEmptyList) {
    qel_test::TempDir dir;
    const char* before = std::getenv("CUPS_SERVER");
    const std::string keep = before ? before : "";
    {
        qel_test::ScopedEnv none("CUPS_SERVER", (dir.path() / "no-server.sock").string());
        cupsSetServer(nullptr);  // the next request reads CUPS_SERVER again
        EXPECT_TRUE(pr::enum_printers().empty());
        EXPECT_EQ(pr::last_error(), pr::ERROR_NOT_READY);
        EXPECT_FALSE(pr::last_error_text().empty());
        EXPECT_TRUE(pr::printer_names().empty());
        EXPECT_EQ(pr::last_error(), pr::ERROR_NOT_READY);
    }
    cupsSetServer(nullptr);
    if (keep.empty()) GTEST_SKIP() << "the answering server needs the private CUPS server (tools/cups/qel-cups)";
    EXPECT_FALSE(pr::printer_names().empty());
    EXPECT_EQ(pr::last_error(), pr::ERROR_SUCCESS);
}

TEST_F(PrintTest, PrintersInCupsOrderDefaultFirstAndUserDefault) {
    auto names = pr::printer_names();
    ASSERT_EQ(names, (std::vector<std::string>{"QEL_PDF", "QEL_OFFICE"}));
    EXPECT_EQ(pr::get_default_printer(), "QEL_PDF");
    auto list = pr::enum_printers();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].is_default);
    EXPECT_FALSE(list[1].is_default);
    EXPECT_EQ(list[1].comment, "QEL office printer");
    EXPECT_TRUE(list[0].accepting);
    EXPECT_EQ(list[0].state_reasons, std::vector<std::string>{});

    // The user's default moves to the other queue, in ~/.cups/lpoptions only.
    ASSERT_TRUE(pr::set_default_printer("QEL_OFFICE"));
    EXPECT_EQ(pr::get_default_printer(), "QEL_OFFICE");
    EXPECT_EQ(pr::printer_names(), (std::vector<std::string>{"QEL_OFFICE", "QEL_PDF"}));
    auto text = qel_test::read_file(home_.path() / ".cups" / "lpoptions");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Default QEL_OFFICE"), std::string::npos);
    // Back again: the old default line becomes a plain one, nothing is duplicated.
    ASSERT_TRUE(pr::set_default_printer("QEL_PDF"));
    EXPECT_EQ(pr::get_default_printer(), "QEL_PDF");
    text = qel_test::read_file(home_.path() / ".cups" / "lpoptions");
    EXPECT_EQ(*text, "Dest QEL_OFFICE\nDefault QEL_PDF\n");
    EXPECT_FALSE(pr::set_default_printer("NO_SUCH_QUEUE"));
    EXPECT_EQ(pr::last_error(), pr::ERROR_INVALID_PRINTER_NAME);
    EXPECT_FALSE(pr::get_printer("NO_SUCH_QUEUE"));
}

// A ~/.cups/lpoptions that is there but cannot be read (one byte over its 16 MiB bound,
// no read right for a user without root's power, a folder) is never replaced by a file of
// the one default line: the choice is refused with its reason and the file stays.
TEST_F(PrintTest, AnUnreadableLpoptionsIsNeverReplaced) {
    ASSERT_TRUE(qel_test::drop_read_override());
    const fs::path file = home_.path() / ".cups" / "lpoptions";
    fs::create_directories(file.parent_path());
    const struct Case {
        const char* name;
        std::function<bool()> lay;
    } cases[] = {
        {"16 MiB and one byte", [&] { return qel_test::lay_odd(file, qel_test::Odd::oversized, (16ull << 20) + 1); }},
        {"mode 0200", [&] { return qel_test::lay_write_only(file, "Dest QEL_PDF sides=two-sided-long-edge\n"); }},
        {"folder", [&] { return qel_test::lay_odd(file, qel_test::Odd::folder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel_test::remove_odd(file);
        ASSERT_TRUE(c.lay());
        const std::string before = qel_test::stand_of(file);
        EXPECT_FALSE(pr::set_default_printer("QEL_OFFICE"));
        EXPECT_EQ(pr::last_error(), pr::ERROR_OPEN_FAILED);
        EXPECT_EQ(qel_test::stand_of(file), before);
    }
}

// The user's own CUPS files, which libcups opens and reads by name by itself, are judged
// through the file gate first: a FIFO (libcups would wait for a writer for ever), a link to
// /dev/zero (it would read without end), a 4 GiB sparse file (read whole) stop every request
// at once, naming the file; a regular file within the bound is read as before.
TEST_F(PrintTest, OddUserCupsFilesStopEveryRequest) {
    const fs::path dot_cups = home_.path() / ".cups";
    fs::create_directories(dot_cups);
    const struct Case {
        const char* file;
        qel_test::Odd kind;
    } cases[] = {
        {"lpoptions", qel_test::Odd::fifo},
        {"lpoptions", qel_test::Odd::link_to_device},
        {"lpoptions", qel_test::Odd::oversized},
        {"client.conf", qel_test::Odd::fifo},
        {"client.conf", qel_test::Odd::link_to_fifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + qel_test::odd_name(c.kind));
        const fs::path file = dot_cups / c.file;
        qel_test::remove_odd(file);
        ASSERT_TRUE(qel_test::lay_odd(file, c.kind, 4ull << 30));
        EXPECT_TRUE(pr::printer_names().empty());
        EXPECT_EQ(pr::last_error(), pr::ERROR_OPEN_FAILED);
        EXPECT_EQ(pr::server_trouble(), pr::ServerTrouble::user_file);
        EXPECT_EQ(pr::server_trouble_file(), file.string());
        EXPECT_NE(pr::last_error_text().find(file.string()), std::string::npos) << pr::last_error_text();
        EXPECT_FALSE(pr::set_default_printer("QEL_OFFICE"));
        EXPECT_EQ(pr::get_default_printer(), "");
        EXPECT_FALSE(pr::get_capabilities("QEL_PDF"));
        EXPECT_EQ(pr::create_printer_dc("QEL_PDF", nullptr), nullptr);
        qel_test::remove_odd(file);
    }
    // A regular lpoptions within the bound: its default counts.
    std::ofstream(dot_cups / "lpoptions") << "Default QEL_OFFICE\n";
    EXPECT_EQ(pr::printer_names(), (std::vector<std::string>{"QEL_OFFICE", "QEL_PDF"}));
    EXPECT_EQ(pr::server_trouble(), pr::ServerTrouble::none);
}

TEST_F(PrintTest, CapabilitiesFromIppAttributes) {
    struct Want {
        const char* queue;
        std::vector<int> codes;
        bool duplex;
        std::vector<pr::Resolution> res;
        pr::Resolution def;
        int margin;  // 0.01 mm
    } wants[] = {
        {"QEL_PDF", {8, 9, 11, 12, 13}, true, {{300, 300}, {600, 600}}, {300, 300}, 500},
        {"QEL_OFFICE", {9, 11, 13}, false, {{600, 600}}, {600, 600}, 300},
    };
    const std::map<int, std::pair<int, int>> sizes = {{8, {2970, 4200}}, {9, {2100, 2970}},
                                                      {11, {1480, 2100}}, {12, {2570, 3640}},
                                                      {13, {1820, 2570}}};
    for (const Want& w : wants) {
        SCOPED_TRACE(w.queue);
        auto caps = pr::get_capabilities(w.queue);
        ASSERT_TRUE(caps);
        std::vector<int> codes;
        for (const auto& p : caps->papers) {
            codes.push_back(p.code);
            EXPECT_EQ(p.width, sizes.at(p.code).first) << p.pwg;
            EXPECT_EQ(p.height, sizes.at(p.code).second) << p.pwg;
            EXPECT_EQ(p.margin_left, w.margin);
            EXPECT_EQ(p.margin_top, w.margin);
        }
        EXPECT_EQ(codes, w.codes);
        EXPECT_EQ(caps->default_paper, pr::DMPAPER_A4);
        EXPECT_EQ(caps->duplex, w.duplex);
        EXPECT_EQ(caps->resolutions, w.res);
        EXPECT_EQ(caps->default_resolution, w.def);

        // The DeviceCapabilities form gives the same.
        long n = pr::device_capabilities(w.queue, pr::DC_PAPERS, nullptr);
        ASSERT_EQ(n, long(w.codes.size()));
        std::vector<uint16_t> papers(static_cast<size_t>(n));
        std::vector<gdi::POINT> dims(static_cast<size_t>(n));
        ASSERT_EQ(pr::device_capabilities(w.queue, pr::DC_PAPERS, papers.data()), n);
        ASSERT_EQ(pr::device_capabilities(w.queue, pr::DC_PAPERSIZE, dims.data()), n);
        for (long i = 0; i < n; ++i) {
            EXPECT_EQ(papers[size_t(i)], w.codes[size_t(i)]);
            EXPECT_EQ(dims[size_t(i)].x, sizes.at(w.codes[size_t(i)]).first);
            EXPECT_EQ(dims[size_t(i)].y, sizes.at(w.codes[size_t(i)]).second);
        }
        EXPECT_EQ(pr::device_capabilities(w.queue, pr::DC_DUPLEX, nullptr), w.duplex ? 1 : 0);
    }
    EXPECT_FALSE(pr::get_capabilities("NO_SUCH_QUEUE"));
    EXPECT_EQ(pr::device_capabilities("NO_SUCH_QUEUE", pr::DC_PAPERS, nullptr), -1);
}

TEST_F(PrintTest, DeviceModeBroughtIntoThePrintersRange) {
    pr::HANDLE h = nullptr;
    pr::PRINTER_DEFAULTS defaults;
    defaults.DesiredAccess = pr::PRINTER_ALL_ACCESS;  // opened for use all the same
    ASSERT_TRUE(pr::open_printer("QEL_OFFICE", &h, &defaults));
    pr::DEVMODE in;
    in.dmFields = pr::DM_PAPERSIZE | pr::DM_DUPLEX | pr::DM_COPIES | pr::DM_ORIENTATION;
    in.dmPaperSize = pr::DMPAPER_B4;  // not offered
    in.dmDuplex = pr::DMDUP_VERTICAL;  // simplex printer
    in.dmCopies = 3;
    in.dmOrientation = pr::DMORIENT_LANDSCAPE;
    pr::DEVMODE out;
    ASSERT_EQ(pr::document_properties(h, "QEL_OFFICE", &out, &in,
                                      pr::DM_IN_BUFFER | pr::DM_OUT_BUFFER),
              pr::IDOK);
    EXPECT_EQ(out.dmPaperSize, pr::DMPAPER_A4);
    EXPECT_EQ(out.dmPaperWidth, 2100);
    EXPECT_EQ(out.dmDuplex, pr::DMDUP_SIMPLEX);
    EXPECT_EQ(out.dmCopies, 3);
    EXPECT_EQ(out.dmOrientation, pr::DMORIENT_LANDSCAPE);
    EXPECT_EQ(out.dmPrintQuality, 600);
    in.dmPaperSize = pr::DMPAPER_B5;
    ASSERT_EQ(pr::document_properties(h, "QEL_OFFICE", &in, &in,
                                      pr::DM_IN_BUFFER | pr::DM_OUT_BUFFER),
              pr::IDOK);
    EXPECT_EQ(in.dmPaperSize, pr::DMPAPER_B5);
    EXPECT_EQ(in.dmPaperLength, 2570);
    EXPECT_TRUE(pr::close_printer(h));
    EXPECT_FALSE(pr::close_printer(h));
    EXPECT_FALSE(pr::open_printer("NO_SUCH_QUEUE", &h, nullptr));
}

TEST_F(PrintTest, PrinterDcGeometryAndAJobPrintedToPdf) {
    pr::DEVMODE dm = *pr::default_devmode("QEL_PDF");
    dm.dmFields = pr::DM_PAPERSIZE | pr::DM_COPIES | pr::DM_DUPLEX | pr::DM_COLLATE;
    dm.dmPaperSize = pr::DMPAPER_A5;
    dm.dmCopies = 2;
    dm.dmDuplex = pr::DMDUP_VERTICAL;
    dm.dmCollate = pr::DMCOLLATE_TRUE;
    gdi::HDC dc = pr::create_printer_dc("QEL_PDF", &dm);
    ASSERT_NE(dc, nullptr);
    // A5 at 300 dpi: 1748 x 2480 pixels of paper, 5 mm (59 px) unprintable on each side.
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::LOGPIXELSX), 300);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::PHYSICALWIDTH), 1748);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::PHYSICALHEIGHT), 2480);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::PHYSICALOFFSETX), 59);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::PHYSICALOFFSETY), 59);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::HORZRES), 1748 - 118);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::VERTRES), 2480 - 118);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::TECHNOLOGY), gdi::DT_RASPRINTER);

    std::string title = unique_title("pp-job");
    int job = pr::start_doc(dc, {title, ""});
    ASSERT_GT(job, 0) << pr::last_error_text();
    EXPECT_EQ(pr::dc_job_id(dc), job);
    // Page 1: a one-inch square at the printable origin; page 2: one an inch further in.
    ASSERT_EQ(pr::start_page(dc), 1);
    square(dc, 0, 0, 300);
    ASSERT_EQ(pr::end_page(dc), 1);
    ASSERT_EQ(pr::start_page(dc), 1);
    EXPECT_EQ(gdi::get_pixel(dc, 10, 10), 0xFFFFFFu) << "a new page starts white";
    square(dc, 300, 300, 300);
    ASSERT_EQ(pr::end_page(dc), 1);
    ASSERT_EQ(pr::end_doc(dc), job);
    EXPECT_TRUE(pr::delete_dc(dc));

    auto j = wait_job(job);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->state, 9) << "job state";
    EXPECT_EQ(j->title, title);
    EXPECT_EQ(j->printer, "QEL_PDF");
    EXPECT_EQ(j->media, "iso_a5_148x210mm");
    EXPECT_EQ(j->sides, "two-sided-long-edge");
    EXPECT_EQ(j->copies, 2);
    EXPECT_EQ(j->orientation, 3);
    EXPECT_EQ(j->multiple_document_handling, "separate-documents-collated-copies");
    EXPECT_TRUE(j->status & pr::JOB_STATUS_COMPLETE);

    fs::path pdf = out_dir("QEL_PDF") / (title + ".pdf");
    ASSERT_TRUE(fs::exists(pdf)) << pdf;
    int pages = pdf_pages(pdf);
    EXPECT_TRUE(pages == 2 || pages == 4) << pages;  // copies made by the filter or the device
    EXPECT_EQ(pdf_page_size(pdf), "419.53 x 595.28");
    qel_test::TempDir tmp;
    QImage p1 = render(pdf, 1, tmp.path()), p2 = render(pdf, 2, tmp.path());
    ASSERT_FALSE(p1.isNull());
    ASSERT_FALSE(p2.isNull());
    // 5 mm = 14.2 pt margin; the square covers 72 pt from there.
    EXPECT_TRUE(dark(p1, 20, 20));
    EXPECT_TRUE(dark(p1, 80, 80));
    EXPECT_FALSE(dark(p1, 10, 10));
    EXPECT_FALSE(dark(p1, 90, 90));
    EXPECT_FALSE(dark(p2, 50, 50));
    EXPECT_TRUE(dark(p2, 100, 100));
    EXPECT_TRUE(dark(p2, 150, 150));
}

// Long Japanese document names (200 characters, 3 bytes each in UTF-8) that differ only in
// their last character go to the server as two job names of at most 251 bytes (what the
// server's 255-byte name takes, and what a PDF printer can name its "<job name>.pdf" with),
// each its start at a character boundary and a tag of the whole name: two jobs, two PDFs,
// neither one the cut name of the other.
TEST_F(PrintTest, LongJobNamesThatShareTheirStartStayTwoJobsAndTwoFiles) {
    const std::string stem = unique_title("pp-long");
    std::string base = stem;
    for (size_t i = stem.size(); i < 199; ++i) base += "帳";
    const std::string titles[2] = {base + "甲", base + "乙"};
    std::string names[2];
    for (int k = 0; k < 2; ++k) {
        gdi::HDC dc = pr::create_printer_dc("QEL_PDF", nullptr);
        ASSERT_NE(dc, nullptr);
        const int job = print_square_page(dc, titles[k], 300);
        ASSERT_GT(job, 0) << pr::last_error_text();
        EXPECT_TRUE(pr::delete_dc(dc));
        auto j = wait_job(job);
        ASSERT_TRUE(j);
        EXPECT_EQ(j->state, 9) << "job state";
        names[k] = j->title;
        SCOPED_TRACE(names[k]);
        EXPECT_LE(names[k].size(), 251u);
        EXPECT_EQ(names[k].rfind(stem, 0), 0u) << "the job name starts as the title does";
        EXPECT_TRUE(QString::fromUtf8(names[k].c_str()).toUtf8().toStdString() == names[k])
            << "cut at a character boundary";
        EXPECT_TRUE(fs::exists(out_dir("QEL_PDF") / (names[k] + ".pdf"))) << "the PDF printer's file";
    }
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(titles[0].rfind(names[0], 0), 0u) << "not the title's cut";
}

// A title that already has a tagged job name's shape (a data file named exactly as the job
// name of a long title) is tagged too: it never takes the long title's job name, and the
// PDF printed first stays beside the second.
TEST_F(PrintTest, ATitleOfTheTaggedShapeNeverTakesATaggedJobName) {
    const std::string stem = unique_title("pp-tag");
    const std::string long_title = stem + std::string(300 - stem.size(), 'x');
    std::string names[2];
    std::optional<std::string> first_pdf;
    for (int k = 0; k < 2; ++k) {
        const std::string title = k == 0 ? long_title : names[0];
        gdi::HDC dc = pr::create_printer_dc("QEL_PDF", nullptr);
        ASSERT_NE(dc, nullptr);
        const int job = print_square_page(dc, title, 300 + 100 * k);
        ASSERT_GT(job, 0) << pr::last_error_text();
        EXPECT_TRUE(pr::delete_dc(dc));
        auto j = wait_job(job);
        ASSERT_TRUE(j);
        EXPECT_EQ(j->state, 9) << "job state";
        names[k] = j->title;
        EXPECT_LE(names[k].size(), 251u);
        EXPECT_EQ(names[k], pr::job_name(title));
        if (k == 0) first_pdf = qel_test::read_file(out_dir("QEL_PDF") / (names[0] + ".pdf"));
    }
    EXPECT_NE(names[0], names[1]) << "the title of the tagged shape took the long title's job";
    ASSERT_TRUE(first_pdf);
    EXPECT_EQ(qel_test::read_file(out_dir("QEL_PDF") / (names[0] + ".pdf")), first_pdf) << "the first PDF was replaced";
    EXPECT_TRUE(fs::exists(out_dir("QEL_PDF") / (names[1] + ".pdf")));
}

TEST_F(PrintTest, SecondQueueGetsItsOwnMediaAndAbortCancels) {
    pr::DEVMODE dm;
    dm.dmFields = pr::DM_PAPERSIZE;
    dm.dmPaperSize = pr::DMPAPER_B5;
    gdi::HDC dc = pr::create_printer_dc("QEL_OFFICE", &dm);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::LOGPIXELSY), 600);
    std::string title = unique_title("pp-office");
    int job = print_square_page(dc, title, 100);
    ASSERT_GT(job, 0) << pr::last_error_text();
    auto j = wait_job(job);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->state, 9);
    EXPECT_EQ(j->media, "jis_b5_182x257mm");
    EXPECT_EQ(j->sides, "one-sided");
    fs::path pdf = out_dir("QEL_OFFICE") / (title + ".pdf");
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(pdf_pages(pdf), 1);
    EXPECT_FALSE(fs::exists(out_dir("QEL_PDF") / (title + ".pdf")));

    // An aborted document: the job is cancelled and no file appears.
    std::string gone = unique_title("pp-abort");
    int job2 = pr::start_doc(dc, {gone, ""});
    ASSERT_GT(job2, 0);
    ASSERT_EQ(pr::start_page(dc), 1);
    square(dc, 0, 0, 100);
    ASSERT_EQ(pr::end_page(dc), 1);
    ASSERT_EQ(pr::abort_doc(dc), 1);
    auto j2 = wait_job(job2);
    ASSERT_TRUE(j2);
    EXPECT_EQ(j2->state, 7);
    EXPECT_TRUE(j2->status & pr::JOB_STATUS_DELETED);
    EXPECT_EQ(pr::start_page(dc), pr::SP_ERROR) << "no document after the abort";
    EXPECT_TRUE(pr::delete_dc(dc));
    std::string why;
    ASSERT_TRUE(qel_test::print_queue_done("QEL_OFFICE", &why)) << why;
    EXPECT_FALSE(fs::exists(out_dir("QEL_OFFICE") / (gone + ".pdf")));
    bool listed = false;
    for (const auto& cj : pr::enum_jobs("QEL_OFFICE", true)) listed |= cj.id == job2;
    EXPECT_TRUE(listed);
}

TEST(PdfDevice, WritesTheFileItIsGiven) {
    qel_test::TempDir dir;
    gdi::HDC dc = pr::create_pdf_dc(pr::DMPAPER_A4, pr::DMORIENT_LANDSCAPE, 144);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::HORZRES), 1684);  // 297 mm at 144 dpi
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::VERTRES), 1191);
    EXPECT_EQ(gdi::get_device_caps(dc, gdi::PHYSICALOFFSETX), 0);
    fs::path out = dir.path() / "out.pdf";
    ASSERT_EQ(pr::start_doc(dc, {"直接", out.string()}), 1);
    ASSERT_EQ(pr::start_page(dc), 1);
    square(dc, 144, 144, 144);
    // A colour pixel makes an RGB page.
    EXPECT_NE(gdi::set_pixel(dc, 1000, 1000, gdi::RGB(255, 0, 0)), gdi::CLR_INVALID);
    ASSERT_EQ(pr::end_page(dc), 1);
    ASSERT_EQ(pr::end_doc(dc), 1);
    EXPECT_EQ(pdf_page_size(out), "841.89 x 595.276");
    QImage img = render(out, 1, dir.path());
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(dark(img, 100, 100));
    EXPECT_FALSE(dark(img, 60, 60));
    // An aborted file document leaves no file.
    fs::path gone = dir.path() / "gone.pdf";
    ASSERT_EQ(pr::start_doc(dc, {"x", gone.string()}), 1);
    ASSERT_EQ(pr::start_page(dc), 1);
    ASSERT_EQ(pr::abort_doc(dc), 1);
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(pr::delete_dc(dc));
    EXPECT_EQ(pr::create_pdf_dc(12345), nullptr);
}

// A file document that does not end well never costs the earlier file of that name: it is
// written beside it and takes its place only when it is whole.
TEST(PdfDevice, AFileThatCannotBeWrittenKeepsTheEarlierOne) {
    qel_test::TempDir dir;
    const fs::path out = dir.path() / "report.pdf";
    const std::string earlier = "%PDF-1.4 the earlier report\n";
    std::ofstream(out, std::ios::binary) << earlier;
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> only_report{"report.pdf"};
    struct Case {
        const char* what;
        bool full_disk;  // the pages do not fit: end_page or end_doc fails
        bool abort;      // the document is given up
    };
    const Case cases[] = {{"aborted", false, true}, {"disk full", true, false}, {"deleted DC", false, false}};
    for (const Case& c : cases) {
        gdi::HDC dc = pr::create_pdf_dc(pr::DMPAPER_A4, pr::DMORIENT_PORTRAIT, 300);
        ASSERT_NE(dc, nullptr);
        ASSERT_EQ(pr::start_doc(dc, {"x", out.string()}), 1) << c.what;
        ASSERT_EQ(pr::start_page(dc), 1);
        // Noise does not compress: the page is far beyond the limit below.
        std::mt19937 rng(7);
        for (int i = 0; i < 20000; ++i)
            gdi::set_pixel(dc, int(rng() % 2400), int(rng() % 3400), gdi::RGB(rng() & 255, rng() & 255, 0));
        if (c.abort) {
            EXPECT_EQ(pr::abort_doc(dc), 1);
        } else if (c.full_disk) {
            qel_test::FileSizeLimit full(4096);
            const bool failed = pr::end_page(dc) == pr::SP_ERROR || pr::end_doc(dc) == pr::SP_ERROR;
            EXPECT_TRUE(failed) << c.what;
        }
        EXPECT_TRUE(pr::delete_dc(dc)) << c.what;  // a document still open is aborted
        EXPECT_EQ(qel_test::read_file(out), earlier) << c.what;
        EXPECT_EQ(entries(), only_report) << c.what;
    }
    // A document that ends well replaces the file and keeps its permissions.
    gdi::HDC dc = pr::create_pdf_dc(pr::DMPAPER_A4, pr::DMORIENT_PORTRAIT, 72);
    ASSERT_NE(dc, nullptr);
    ASSERT_EQ(pr::start_doc(dc, {"x", out.string()}), 1);
    ASSERT_EQ(pr::start_page(dc), 1);
    square(dc, 72, 72, 72);
    ASSERT_EQ(pr::end_doc(dc), 1);
    EXPECT_TRUE(pr::delete_dc(dc));
    auto now = qel_test::read_file(out);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->rfind("%PDF-1.4", 0), 0u);
    EXPECT_NE(*now, earlier);
    EXPECT_EQ(pdf_page_size(out), "595.276 x 841.89");
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries(), only_report);
    // A folder that does not exist: no document, nothing made.
    dc = pr::create_pdf_dc(pr::DMPAPER_A4, pr::DMORIENT_PORTRAIT, 72);
    EXPECT_EQ(pr::start_doc(dc, {"x", (dir.path() / "none" / "a.pdf").string()}), pr::SP_ERROR);
    EXPECT_EQ(pr::last_error(), pr::ERROR_OPEN_FAILED);
    EXPECT_TRUE(pr::delete_dc(dc));
    EXPECT_EQ(entries(), only_report);
}

TEST_F(PrintTest, LandscapeJobKeepsTheDrawingUpright) {
    pr::DEVMODE dm;
    dm.dmFields = pr::DM_ORIENTATION | pr::DM_PAPERSIZE;
    dm.dmOrientation = pr::DMORIENT_LANDSCAPE;
    dm.dmPaperSize = pr::DMPAPER_A4;
    gdi::HDC dc = pr::create_printer_dc("QEL_PDF", &dm);
    ASSERT_NE(dc, nullptr);
    EXPECT_GT(gdi::get_device_caps(dc, gdi::HORZRES), gdi::get_device_caps(dc, gdi::VERTRES));
    std::string title = unique_title("pp-landscape");
    int job = pr::start_doc(dc, {title, ""});
    ASSERT_GT(job, 0);
    ASSERT_EQ(pr::start_page(dc), 1);
    square(dc, 0, 0, 300);  // top-left inch of the landscape page
    ASSERT_EQ(pr::end_doc(dc), job);
    EXPECT_TRUE(pr::delete_dc(dc));
    auto j = wait_job(job);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->orientation, 4);
    EXPECT_EQ(j->media, "iso_a4_210x297mm");
    fs::path pdf = out_dir("QEL_PDF") / (title + ".pdf");
    ASSERT_TRUE(fs::exists(pdf));
    qel_test::TempDir tmp;
    QImage img = render(pdf, 1, tmp.path());
    ASSERT_FALSE(img.isNull());
    // The sheet is portrait A4; the landscape page lies on it turned a quarter
    // counter-clockwise (IPP landscape), so its top-left inch is at the sheet's bottom-left,
    // 5 mm (14 pt) in from both edges.
    ASSERT_EQ(img.width(), 596);
    ASSERT_EQ(img.height(), 842);
    EXPECT_TRUE(dark(img, 20, 842 - 20));
    EXPECT_TRUE(dark(img, 80, 842 - 80));
    EXPECT_FALSE(dark(img, 8, 842 - 8));
    EXPECT_FALSE(dark(img, 20, 20));
    EXPECT_FALSE(dark(img, 596 - 20, 842 - 20));
}
