// Pages per second of the print engine on the dense accounting page of
// tests/print/engine/page_generator.h (about 290 texts, 60 rules, shaded rows, a picture,
// a circle), beside the same primitives drawn directly with QPainter on the same device in
// the same run, so that the difference is the engine's own work:
//
//   BM_EngineJpeg   gprint in image output: the page drawn into a 350-dpi bitmap and saved
//                   as a JPEG file (quality 75) through plat::image.
//   BM_BareJpeg     QPainter on a QImage of the same size: the same fills (8 x 8 pattern
//                   brushes), lines, arc, texts (one character at a time, the same faces and
//                   cell sizes) and picture; the image handed to the same JPEG encoder.
//   BM_EnginePdf    gprint onto the private CUPS server's PDF queue (300 dpi): each
//                   iteration is one page of one document (page feed: the page raster and
//                   its hidden text layer written into the PDF by plat::print's writer, a
//                   fresh white raster for the next page); needs CUPS_SERVER
//                   (tools/cups/qel-cups).
//   BM_BarePdf      the same device without the engine: a white raster of the printable
//                   area of that queue at the engine's resolution (taken from the engine's
//                   own printer DC), the primitives drawn on it with QPainter, and the page
//                   handed with the same text layer (one run per character, as the engine
//                   draws them: its cell, height and ascent) to the same PDF writer, with
//                   the same paper and offsets, one page per iteration.
//   BM_PrinterLookup  the two printer lists (CUPS requests) the engine makes on every page
//                   to name the current printer; shows what they cost inside BM_EnginePdf.
//   BM_PixelCopy    the copy of a 350-dpi A4 page out of a memory DC: /0 one get_pixel per
//                   pixel (what image output does before encoding), /1 one bulk copy
//                   (bitmap_image); shows what the copy costs inside BM_EngineJpeg.
//   BM_ImageRecords /kept/records: a page of image records that all name one 7071 x 7071
//                   PNG (the size of a scanned A4 page at 850 dpi), drawn by pass 3's
//                   gprint_image onto a 350-dpi A4 memory page. /1: the job's picture store
//                   as the engine keeps it (the picture decoded once); /0: the store
//                   emptied before every record, so each record reads and decodes the file
//                   again, as every record did before the store. ms_per_record, decodes.
//   BM_Ratio        /0 JPEG, /1 PDF: the engine's page and the bare page in turn, page by
//                   page, so that a change of load falls on both alike; reports ratio
//                   (engine / bare wall time per page, the goal: at most 1.3) and cpu_ratio.
//
// The bare benchmarks also report draw_ms and out_ms: the mean time of the drawing and of
// the output (JPEG encoding, or the PDF writer) per page.
//
// Run on a Release build without sanitizers (see bench/README.md).
//
// bench-libs: qel_print_engine qel_plat_print qel_test_support Qt6::Widgets
#include <benchmark/benchmark.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <time.h>
#include <unistd.h>

#include "plat/gdi/gdi_qt.h"
#include "plat/image/image_qt.h"
#include "plat/print/pdf_writer.h"
#include "plat/print/print.h"
#include "print/engine/engine.h"
#include "print/engine/image.h"
#include "print/engine/page_generator.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"

using namespace quill;

namespace {

namespace fs = std::filesystem;
namespace gdi = plat::gdi;
using namespace qel_pages;

void ensure_app() {
    static int argc = 1;
    static char arg0[] = "bench_print";
    static char* argv[] = {arg0, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
}

// A drive tree holding the dense page and its picture; lives for the whole program.
struct Fixture {
    qel_test::DriveTree tree;
    GeneratedPage page = dense_page();
    Fixture() {
        ensure_app();
        fs::create_directories(tree.drive('C') / "qel" / "plog");
        for (const auto& [rel, bytes] : page.files) tree.write(rel, bytes);
        tree.write("C/pages/dense.pdat", page.bytes);
        tree.write("C/Windows/FONTS/ZOR_OCRB.TTF", "font");
    }
    std::unique_ptr<TQuillmarkII> engine() const {
        auto e = std::make_unique<TQuillmarkII>();
        e->end_process = [](int) {};
        e->set.caller = 1234;
        e->set.pmap_flg = 1;
        e->font.pFontMin = plat::text::sj("ＭＳ 明朝");
        e->font.pFontGot = plat::text::sj("ＭＳ ゴシック");
        e->SetOcrFontFilePath("C:\\Windows\\FONTS\\ZOR_OCRB.TTF");
        return e;
    }
};
Fixture& fixture() {
    static Fixture f;
    return f;
}

// ---- the bare drawing ------------------------------------------------------------------------

QColor qcol(uint32_t rgb) { return QColor(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF); }

const uint64_t kBase[17] = {
    0x0000000000000000, 0x55AA55AA55AA55AA, 0x1144114411441144, 0x1100440011004400,
    0x1100000044000000, 0x0100000010000000, 0x1122448811224488, 0x0102040810204080,
    0x1188442211884422, 0x0180402010080402, 0x1111111111111111, 0x1010101010101010,
    0xFF000000FF000000, 0xFF00000000000000, 0x0182442810284482, 0xFF10101010101010,
    0x1100040011004000};

// The page's primitives with QPainter at sx device pixels per 1/160 inch, as the engine's
// records ask for them (same device mapping, pens, pattern brushes, faces, cell sizes).
void draw_bare(QPainter& p, const GeneratedPage& page, double sx, double sy, const fs::path& drive_c,
               std::vector<gdi::TEXT_RUN>* texts = nullptr) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    for (const auto& f : page.fills) {
        QImage tile(8, 8, QImage::Format_RGB32);
        const uint64_t pat = kBase[f.pattern % 17];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                tile.setPixel(x, y, ((pat >> (56 - 8 * y)) & (0x80u >> x)) ? qcol(page.rgb(f.colour)).rgb() : 0xFFFFFFFF);
        p.setBrushOrigin(0, 0);
        const int x0 = int(std::min(f.x0, f.x1) * sx), x1 = int(std::max(f.x0, f.x1) * sx);
        const int y0 = int(std::min(f.y0, f.y1) * sy), y1 = int(std::max(f.y0, f.y1) * sy);
        p.fillRect(QRect(x0, y0, x1 - x0, y1 - y0), QBrush(tile));
    }
    const int unit = int(sx + 0.5);
    for (const auto& l : page.lines) {
        QPen pen(qcol(page.rgb(l.colour)));
        pen.setCapStyle(Qt::FlatCap);
        if (l.pattern == 0xFFFF) pen.setWidth(unit);
        else {
            pen.setWidth(1);
            pen.setStyle(l.pattern == 0xF0F0 ? Qt::DashLine : l.pattern == 0x3333 ? Qt::DotLine
                         : l.pattern == 0xFAFA ? Qt::DashDotLine : Qt::DashDotDotLine);
        }
        p.setPen(pen);
        p.drawLine(int(l.x0 * sx), int(l.y0 * sy), int(l.x1 * sx), int(l.y1 * sy));
    }
    for (const auto& k : page.circles) {
        QPen pen(qcol(page.rgb(k.colour)));
        pen.setWidth(unit);
        p.setPen(pen);
        const int r = k.radius;
        p.drawArc(QRect(int((k.cx - r) * sx), int((k.cy - r) * sy), int(2 * r * sx), int(2 * r * sy)), 0, 360 * 16);
    }
    // Texts one character at a time in its cells (single-byte characters one cell, others
    // two), as the engine draws them. texts, when given, gets the run a printer page records
    // for each character (its text layer).
    std::map<std::pair<int, int>, int> ascents;  // (face, pixel size) -> ascent
    for (const auto& t : page.texts) {
        const int face = t.font_class == 2 && t.kind == 1                                    ? 0
                         : (t.font_class == 2 || t.font_class == 3 || t.font_class == 7) ? 1
                                                                                          : 2;
        QFont font(face == 0 ? "OCR B" : face == 1 ? "IPAGothic" : "IPAMincho");
        const int cell = std::max(1, int(t.height * sy)), cell_w = int(t.width * sx);
        font.setPixelSize(cell);
        font.setStyleStrategy(QFont::NoAntialias);
        p.setFont(font);
        p.setPen(qcol(page.rgb(t.colour)));
        int ascent = 0;
        if (texts) {
            auto [it, fresh] = ascents.try_emplace({face, cell}, 0);
            if (fresh) it->second = QFontMetrics(font).ascent();
            ascent = it->second;
        }
        const QString text = QString::fromStdString(t.utf8);
        const double P = t.pitch * sx, X = t.x * sx;
        const int Y = int(t.y * sy);
        int byte = 0;
        for (QChar c : text) {
            const int cells = c.unicode() < 0x80 || (c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F) ? 1 : 2;
            const int x = int(byte * P + X);
            p.drawText(QRect(x, Y, int(2 * P) + 2, cell), Qt::AlignLeft | Qt::AlignTop, QString(c));
            if (texts) texts->push_back({Y, cell, ascent, {{char32_t(c.unicode()), x, cells * cell_w}}, font.family().toStdString()});
            byte += cells;
        }
    }
    for (const auto& im : page.images) {
        if (im.missing) continue;
        const std::string rel = im.path.substr(3);  // C:\img\x -> img\x
        std::string host = (drive_c / rel).string();
        for (char& c : host)
            if (c == '\\') c = '/';
        QImage img(QString::fromStdString(host));
        const double w = im.width * sx, h = (im.height ? im.height : im.width) * sx;
        p.drawImage(QRect(int(im.x * sx), int(im.y * sy), int(w), int(h)), img);
    }
}

// ---- JPEG ------------------------------------------------------------------------------------

void BM_EngineJpeg(benchmark::State& state) {
    auto& fx = fixture();
    auto e = fx.engine();
    e->set.image_output = 1;
    for (auto _ : state)
        if (e->gprint("C:\\pages\\dense.pdat") != 0) state.SkipWithError(e->GetErrorMessage().c_str());
    state.counters["pages_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

using Clock = std::chrono::steady_clock;
double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}
// CPU time of the process in milliseconds.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Per-page times of a bare page: drawing (with the page's allocation and white fill) and
// output.
struct BareTimes {
    double draw_ms = 0, out_ms = 0;
    void report(benchmark::State& state) const {
        const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
        state.counters["draw_ms"] = draw_ms / n;
        state.counters["out_ms"] = out_ms / n;
    }
};

// The bare image output page: QImage of the engine's picture size, JPEG file.
struct BareJpeg {
    const Fixture& fx = fixture();
    const int w = TQuillmarkII::MmToDots(350, 210), h = TQuillmarkII::MmToDots(350, 297);
    const double s = 350 * 0.00625;
    const std::string out = (fx.tree.drive('C') / "pages" / "bare.jpg").string();
    BareTimes times;
    std::string error;
    bool page() {
        const auto t0 = Clock::now();
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            draw_bare(p, fx.page, s, s, fx.tree.drive('C'));
        }
        const auto t1 = Clock::now();
        plat::image::Bitmap bmp = plat::image::from_qimage(img);
        const bool ok = plat::image::encode_jpeg_file(bmp, 75, 350, 350, out, &error);
        const auto t2 = Clock::now();
        times.draw_ms += ms_between(t0, t1);
        times.out_ms += ms_between(t1, t2);
        return ok;
    }
};

void BM_BareJpeg(benchmark::State& state) {
    BareJpeg bare;
    for (auto _ : state)
        if (!bare.page()) state.SkipWithError(bare.error.c_str());
    state.counters["pages_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    bare.times.report(state);
}
BENCHMARK(BM_BareJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// ---- PDF -------------------------------------------------------------------------------------

constexpr const char* kPdfQueue = "QEL_PDF";

bool have_cups(benchmark::State& state) {
    if (std::getenv("CUPS_SERVER") && !plat::print::printer_names().empty()) return true;
    state.SkipWithError("CUPS_SERVER not set: start tools/cups/qel-cups start DIR");
    return false;
}

std::unique_ptr<TQuillmarkII> pdf_engine(const std::string& title) {
    auto e = fixture().engine();
    e->set.cmdline_printer = kPdfQueue;
    e->set.doc_title = title;
    e->set.new_command = 1;  // one document, a page per call
    return e;
}

// The page device the engine prints on: what its printer DC reports after its first page
// (printable area, resolution, margins) and the paper of its device mode.
struct PdfDevice {
    gdi::DEVICE_CAPS caps;
    double paper_w_pt = 0, paper_h_pt = 0;
};
const std::optional<PdfDevice>& engine_pdf_device() {
    static const std::optional<PdfDevice> device = []() -> std::optional<PdfDevice> {
        auto e = pdf_engine("bench_print_device_" + std::to_string(getpid()));
        if (e->gprint("C:\\pages\\dense.pdat") != 0) return std::nullopt;
        const gdi::HDC dc = e->out.drawTarget;
        const auto dm = plat::print::dc_devmode(dc);
        if (!dc || !dm) return std::nullopt;
        PdfDevice d;
        d.caps.horz_res = gdi::get_device_caps(dc, gdi::HORZRES);
        d.caps.vert_res = gdi::get_device_caps(dc, gdi::VERTRES);
        d.caps.dpi_x = gdi::get_device_caps(dc, gdi::LOGPIXELSX);
        d.caps.dpi_y = gdi::get_device_caps(dc, gdi::LOGPIXELSY);
        d.caps.offset_x = gdi::get_device_caps(dc, gdi::PHYSICALOFFSETX);
        d.caps.offset_y = gdi::get_device_caps(dc, gdi::PHYSICALOFFSETY);
        // Portrait paper in 0.1 mm, turned for a landscape page as the printer DC turns it.
        double w = dm->dmPaperWidth, h = dm->dmPaperLength;
        if (dm->dmOrientation == plat::print::DMORIENT_LANDSCAPE) std::swap(w, h);
        d.paper_w_pt = w * 72.0 / 254.0;
        d.paper_h_pt = h * 72.0 / 254.0;
        return d;  // the engine's destructor cancels its document
    }();
    return device;
}

void BM_EnginePdf(benchmark::State& state) {
    if (!have_cups(state)) return;
    auto e = pdf_engine("bench_print_" + std::to_string(getpid()));
    for (auto _ : state)
        if (e->gprint("C:\\pages\\dense.pdat") != 0) state.SkipWithError(e->GetErrorMessage().c_str());
    e->set.final_file = 1;  // ends the document (outside the timed loop)
    e->gprint("C:\\pages\\dense.pdat");
    state.counters["pages_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["dpi"] = e->out.dpiX;
}
BENCHMARK(BM_EnginePdf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// The bare page on the engine's PDF device: a white raster of its printable area, the
// primitives with QPainter, the page and its text layer into plat::print's PDF writer as
// end_page hands them over. The file lies beside the engine's spool file (TMPDIR).
struct BarePdf {
    const Fixture& fx = fixture();
    const PdfDevice dev;
    std::string out;
    plat::print::detail::PdfWriter pdf;
    std::vector<gdi::TEXT_RUN> texts;
    BareTimes times;
    explicit BarePdf(const PdfDevice& d) : dev(d) {
        const char* tmp = std::getenv("TMPDIR");
        out = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_print_bare_" + std::to_string(getpid()) + ".pdf";
    }
    ~BarePdf() {
        pdf.finish();
        if (!std::getenv("QEL_BENCH_KEEP_PDF")) fs::remove(out);
    }
    bool open() { return pdf.open(out, "bench_print_bare", true); }
    bool page() {
        const gdi::DEVICE_CAPS& c = dev.caps;
        const auto t0 = Clock::now();
        QImage img(c.horz_res, c.vert_res, QImage::Format_RGB32);
        img.fill(0xFFFFFFFFu);
        texts.clear();
        {
            QPainter p(&img);
            draw_bare(p, fx.page, c.dpi_x * 0.00625, c.dpi_y * 0.00625, fx.tree.drive('C'), &texts);
        }
        const auto t1 = Clock::now();
        const plat::print::detail::PageRaster raster{img.constBits(), img.width(), img.height(),
                                                     size_t(img.bytesPerLine())};
        const bool ok = pdf.add_page(raster, dev.paper_w_pt, dev.paper_h_pt, c.offset_x * 72.0 / c.dpi_x,
                                     c.offset_y * 72.0 / c.dpi_y, c.dpi_x, c.dpi_y, &texts);
        const auto t2 = Clock::now();
        times.draw_ms += ms_between(t0, t1);
        times.out_ms += ms_between(t1, t2);
        return ok;
    }
};

void BM_BarePdf(benchmark::State& state) {
    if (!have_cups(state)) return;
    const auto& dev = engine_pdf_device();
    if (!dev) {
        state.SkipWithError("the engine did not print its first page on the PDF queue");
        return;
    }
    BarePdf bare(*dev);
    if (!bare.open()) {
        state.SkipWithError(("cannot open " + bare.out).c_str());
        return;
    }
    for (auto _ : state)
        if (!bare.page()) state.SkipWithError(("cannot write " + bare.out).c_str());
    state.counters["pages_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["dpi"] = dev->caps.dpi_x;
    state.counters["text_chars"] = double(bare.texts.size());
    bare.times.report(state);
}
BENCHMARK(BM_BarePdf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// ---- the ratio ---------------------------------------------------------------------------------

// The engine and the bare drawing page by page in turn (/0 JPEG, /1 PDF), which of the two
// goes first alternating, so that a change of load on the machine falls on both alike.
// engine_ms and bare_ms are the mean wall times per page, ratio their quotient (the goal:
// at most 1.3); the cpu_ forms the same in CPU time of the process.
void BM_Ratio(benchmark::State& state) {
    const bool pdf = state.range(0) == 1;
    std::unique_ptr<TQuillmarkII> e;
    std::unique_ptr<BareJpeg> bare_jpeg;
    std::unique_ptr<BarePdf> bare_pdf;
    if (pdf) {
        if (!have_cups(state)) return;
        const auto& dev = engine_pdf_device();
        if (!dev) {
            state.SkipWithError("the engine did not print its first page on the PDF queue");
            return;
        }
        bare_pdf = std::make_unique<BarePdf>(*dev);
        if (!bare_pdf->open()) {
            state.SkipWithError(("cannot open " + bare_pdf->out).c_str());
            return;
        }
        e = pdf_engine("bench_print_ratio_" + std::to_string(getpid()));
    } else {
        bare_jpeg = std::make_unique<BareJpeg>();
        e = fixture().engine();
        e->set.image_output = 1;
    }
    double engine_ms = 0, bare_ms = 0, engine_cpu = 0, bare_cpu = 0;
    auto engine_page = [&] {
        const auto t = Clock::now();
        const double c = cpu_ms();
        if (e->gprint("C:\\pages\\dense.pdat") != 0) state.SkipWithError(e->GetErrorMessage().c_str());
        engine_cpu += cpu_ms() - c;
        engine_ms += ms_between(t, Clock::now());
    };
    auto bare_page = [&] {
        const auto t = Clock::now();
        const double c = cpu_ms();
        if (!(pdf ? bare_pdf->page() : bare_jpeg->page())) state.SkipWithError("the bare page failed");
        bare_cpu += cpu_ms() - c;
        bare_ms += ms_between(t, Clock::now());
    };
    if (pdf) engine_page(), engine_ms = engine_cpu = 0;  // the printer set-up of the first page
    bool engine_first = true;
    for (auto _ : state) {
        if (engine_first) engine_page(), bare_page();
        else bare_page(), engine_page();
        engine_first = !engine_first;
    }
    if (pdf) {
        e->set.final_file = 1;  // ends the document
        e->gprint("C:\\pages\\dense.pdat");
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["engine_ms"] = engine_ms / n;
    state.counters["bare_ms"] = bare_ms / n;
    state.counters["ratio"] = bare_ms > 0 ? engine_ms / bare_ms : 0;
    state.counters["cpu_ratio"] = bare_cpu > 0 ? engine_cpu / bare_cpu : 0;
    state.counters["engine_cpu_ms"] = engine_cpu / n;
    state.counters["bare_cpu_ms"] = bare_cpu / n;
    state.SetLabel(pdf ? "pdf" : "jpeg");
}
BENCHMARK(BM_Ratio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10.0);

// The printer lists the engine asks CUPS for on every page: ReadOffsetFile names the
// current printer (CurrentPrinterName), which lists the printers twice. Shows what that
// costs inside BM_EnginePdf.
void BM_PrinterLookup(benchmark::State& state) {
    if (!have_cups(state)) return;
    size_t n = 0;
    for (auto _ : state) {
        n += plat::print::printer_names().size();
        n += plat::print::printer_names().size();
    }
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_PrinterLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the start's sweep of leftovers -----------------------------------------------------------

// A print program's start with 5,000 leftover print files and 5,000 notes of jobs the print
// server no longer holds (each of two printers), all removed: what the sweep costs in time
// and processor, the print server's share included.
void BM_LeftoverSweep(benchmark::State& state) {
    if (!have_cups(state)) return;
    const std::vector<std::string> printers = plat::print::printer_names();
    if (printers.size() < 2) {
        state.SkipWithError("the private CUPS server has two printers");
        return;
    }
    qel_test::TempDir dir;
    qel_test::ScopedEnv tmp("TMPDIR", dir.path().string());
    constexpr int kEach = 5000;
    double sweep_cpu_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kEach; ++i) {
            std::FILE* f = std::fopen((dir.path() / ("qel-print-" + std::to_string(i) + ".pdf")).c_str(), "w");
            if (f) std::fclose(f);
            f = std::fopen((dir.path() / ("qel-print-n" + std::to_string(i) + ".job")).c_str(), "w");
            if (f) {
                std::fprintf(f, "%s\n%d\n", printers[static_cast<size_t>(i % 2)].c_str(), 800000 + i);
                std::fclose(f);
            }
        }
        state.ResumeTiming();
        const double cpu0 = cpu_ms();
        const int removed = plat::print::remove_print_leftovers();
        sweep_cpu_ms += cpu_ms() - cpu0;
        if (removed != 2 * kEach) state.SkipWithError("the sweep left files behind");
    }
    state.counters["cpu_ms"] = sweep_cpu_ms / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}
BENCHMARK(BM_LeftoverSweep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- many image records of one large picture ---------------------------------------------------

void BM_ImageRecords(benchmark::State& state) {
    ensure_app();
    Fixture& f = fixture();
    static const bool made = [&] {
        // A page-sized scan: mostly white with a frame and a grid, as a stamp sheet is.
        QImage img(7071, 7071, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setPen(QPen(Qt::black, 8));
        for (int i = 0; i < 7071; i += 500) {
            p.drawLine(i, 0, i, 7070);
            p.drawLine(0, i, 7070, i);
        }
        p.end();
        const fs::path file = f.tree.drive('C') / "img" / "scan.png";
        fs::create_directories(file.parent_path());
        return img.save(QString::fromStdString(file.string()), "PNG");
    }();
    if (!made) {
        state.SkipWithError("the picture could not be written");
        return;
    }
    const bool kept = state.range(0) != 0;
    const int records = static_cast<int>(state.range(1));
    PdatBuilder b;
    const uint32_t at = b.text("C:\\img\\scan.png");
    for (int i = 0; i < records; ++i)
        b.image(1, uint16_t(160 + 170 * (i % 10)), uint16_t(160 + 170 * (i / 10 % 14)), 160, 160, at);
    b.end();
    auto e = f.engine();
    e->data.Load(b.bytes());
    const int w = TQuillmarkII::MmToDots(350, 210), h = TQuillmarkII::MmToDots(350, 297);
    gdi::HBITMAP bmp = gdi::create_bitmap(w, h, 1, 32, nullptr);
    gdi::HDC dc = gdi::create_compatible_dc(nullptr);
    gdi::HBITMAP old = gdi::select_object(dc, bmp);
    e->out.drawTarget = dc;
    e->out.scaleX = e->out.scaleY = 350 * 0.00625;
    double ms = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < records; ++i) {
            if (!kept) e->pictures->Clear();
            e->gprint_image(static_cast<std::size_t>(i));
        }
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ms_per_record"] = ms / (double(state.iterations()) * records);
    state.counters["decodes"] = double(e->pictures->decodes());
    e->out.drawTarget = nullptr;
    gdi::select_object(dc, old);
    gdi::delete_dc(dc);
    gdi::delete_object(bmp);
}
BENCHMARK(BM_ImageRecords)->Args({0, 5})->Args({1, 100})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- the page copy of image output -------------------------------------------------------------

void BM_PixelCopy(benchmark::State& state) {
    ensure_app();
    const int w = TQuillmarkII::MmToDots(350, 210), h = TQuillmarkII::MmToDots(350, 297);
    gdi::HBITMAP bmp = gdi::create_bitmap(w, h, 1, 32, nullptr);
    gdi::HDC dc = gdi::create_compatible_dc(nullptr);
    gdi::HBITMAP old = gdi::select_object(dc, bmp);
    uint64_t sum = 0;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) sum += gdi::get_pixel(dc, x, y);
        } else {
            gdi::select_object(dc, old);
            const QImage img = gdi::bitmap_image(bmp);
            sum += img.constBits()[0];
            gdi::select_object(dc, bmp);
        }
    }
    benchmark::DoNotOptimize(sum);
    gdi::select_object(dc, old);
    gdi::delete_dc(dc);
    gdi::delete_object(bmp);
    state.counters["Mpixel_per_s"] =
        benchmark::Counter(double(state.iterations()) * w * h / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PixelCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
