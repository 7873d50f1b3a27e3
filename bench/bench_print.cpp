// Pages per second of the print engine on the dense accounting page of
// tests/print/engine/page_generator.h (about 290 texts, 60 rules, shaded rows, a picture,
// a circle), beside the same primitives drawn directly with QPainter in the same run:
//
//   BM_EngineJpeg   gprint in image output: the page drawn into a 350-dpi bitmap and saved
//                   as a JPEG file (quality 75) through plat::image.
//   BM_BareJpeg     QPainter on a QImage of the same size: the same fills (8 x 8 pattern
//                   brushes), lines, arc, texts (one character at a time, the same faces and
//                   cell sizes) and picture; the image handed to the same JPEG encoder.
//   BM_EnginePdf    gprint onto the private CUPS server's PDF queue (300 dpi): each
//                   iteration is one page of one document (page feed, the page raster
//                   compressed into the PDF); needs CUPS_SERVER (tools/cups/qel-cups).
//   BM_BarePdf      QPainter on a QPdfWriter page (Qt's PDF writer), one page per iteration.
//   BM_PixelCopy    the copy of a 350-dpi A4 page out of a memory DC: /0 one get_pixel per
//                   pixel (what image output does before encoding), /1 one bulk copy
//                   (bitmap_image); shows what the copy costs inside BM_EngineJpeg.
//
// Run on a Release build without sanitizers (see bench/README.md).
//
// bench-libs: qel_print_engine qel_test_support
#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "plat/gdi/gdi.h"
#include "plat/image/image.h"
#include "plat/print/print.h"
#include "print/engine/engine.h"
#include "print/engine/page_generator.h"
#include "support/test_support.h"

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
void draw_bare(QPainter& p, const GeneratedPage& page, double sx, double sy, const fs::path& drive_c) {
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
    for (const auto& t : page.texts) {
        QFont font(t.font_class == 2 && t.kind == 1 ? "OCR B"
                   : (t.font_class == 2 || t.font_class == 3 || t.font_class == 7) ? "IPAGothic"
                                                                                     : "IPAMincho");
        font.setPixelSize(std::max(1, int(t.height * sy)));
        font.setStyleStrategy(QFont::NoAntialias);
        p.setFont(font);
        p.setPen(qcol(page.rgb(t.colour)));
        const QString text = QString::fromStdString(t.utf8);
        const double P = t.pitch * sx;
        const int X = int(t.x * sx), Y = int(t.y * sy), cell = int(t.height * sy);
        int byte = 0;
        for (QChar c : text) {
            p.drawText(QRect(int(byte * P + X), Y, int(2 * P) + 2, cell), Qt::AlignLeft | Qt::AlignTop, QString(c));
            byte += c.unicode() < 0x80 || (c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F) ? 1 : 2;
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

void BM_BareJpeg(benchmark::State& state) {
    auto& fx = fixture();
    const int w = TQuillmarkII::MmToDots(350, 210), h = TQuillmarkII::MmToDots(350, 297);
    const double s = 350 * 0.00625;
    const std::string out = (fx.tree.drive('C') / "pages" / "bare.jpg").string();
    for (auto _ : state) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            draw_bare(p, fx.page, s, s, fx.tree.drive('C'));
        }
        plat::image::Bitmap bmp = plat::image::from_qimage(img);
        std::string err;
        if (!plat::image::encode_jpeg_file(bmp, 75, 350, 350, out, &err)) state.SkipWithError(err.c_str());
    }
    state.counters["pages_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// ---- PDF -------------------------------------------------------------------------------------

void BM_EnginePdf(benchmark::State& state) {
    auto& fx = fixture();
    if (!std::getenv("CUPS_SERVER") || plat::print::printer_names().empty()) {
        state.SkipWithError("CUPS_SERVER not set: start tools/cups/qel-cups start DIR");
        return;
    }
    auto e = fx.engine();
    e->set.cmdline_printer = "QEL_PDF";
    e->set.doc_title = "bench_print_" + std::to_string(getpid());
    e->set.new_command = 1;  // one document, a page per call
    for (auto _ : state)
        if (e->gprint("C:\\pages\\dense.pdat") != 0) state.SkipWithError(e->GetErrorMessage().c_str());
    e->set.final_file = 1;  // ends the document (outside the timed loop)
    e->gprint("C:\\pages\\dense.pdat");
    state.counters["pages_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["dpi"] = e->out.dpiX;
}
BENCHMARK(BM_EnginePdf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void BM_BarePdf(benchmark::State& state) {
    auto& fx = fixture();
    const std::string out = (fx.tree.drive('C') / "pages" / "bare.pdf").string();
    QPdfWriter writer(QString::fromStdString(out));
    writer.setResolution(300);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(5, 5, 5, 5), QPageLayout::Millimeter);
    QPainter p(&writer);
    const double s = 300 * 0.00625;
    bool first = true;
    for (auto _ : state) {
        if (!first) writer.newPage();
        first = false;
        draw_bare(p, fx.page, s, s, fx.tree.drive('C'));
    }
    p.end();
    state.counters["pages_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BarePdf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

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
