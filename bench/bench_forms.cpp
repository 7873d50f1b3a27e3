// The form window's speed: a dense form (near the element table's limit: a ledger of
// ruled lines, boxes and text characters) parsed from its command stream through the byte
// path, and painted by the whole repaint at 1/1 and 2/1, beside the same primitives drawn
// with bare QPainter on the same kind of surface in the same run.
//
//   BM_Parse/reused    form commands per second (bytes processed: MB/s), in a fresh window
//                      (0) or in one that parsed the form before (1)
//   BM_Paint/zoom      scpaint_2 of the whole form onto a picture (zoom 1: 1/1, 2: 2/1)
//   BM_BarePaint/zoom  the same lines, pattern fills and characters with QPainter
// bench-libs: qel_forms Qt6::Widgets
#include <benchmark/benchmark.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "forms/bytepath.h"
#include "forms/kvgp2.h"
#include "forms/msgs.h"
#include "forms/paint.h"
#include "forms/zoom.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi_qt.h"
#include "plat/win/win.h"

namespace {

using namespace kvgp2;

// The command stream of a dense ledger: about 18,000 elements.
const std::string& dense_form() {
    static const std::string s = [] {
        std::string out;
        auto cmd = [&](const std::string& c) { out += "\x1b?H" + c + "\r"; };
        cmd("I");
        const int rows = 230;
        for (int r = 0; r <= rows; ++r) {
            const int y = 40 + r * 20;
            cmd("GL1;20;" + std::to_string(y) + ";1580;" + std::to_string(y) + (r % 5 ? ";3333" : ";FFFF"));
        }
        for (int x = 20; x <= 1580; x += 120) cmd("GL1;" + std::to_string(x) + ";40;" + std::to_string(x) + ";2440;FFFF");
        for (int r = 0; r < rows; r += 2) cmd("GF2;21;" + std::to_string(41 + r * 20) + ";139;" + std::to_string(59 + r * 20) + ";1");
        cmd("SF1;1;8;16");
        cmd("SM8;0");
        const std::string kanji = plat::text::sj("売上入金得意先仕入支払消耗品費");
        for (int r = 0; r < rows; ++r) {
            const int y = 42 + r * 20;
            for (int c = 0; c < 13; ++c) {
                cmd("AM" + std::to_string(24 + c * 120) + ";" + std::to_string(y));
                cmd("GM" + (c % 3 == 1 ? kanji.substr(0, 8) : std::to_string(1000000 + r * 37 + c)));
            }
        }
        cmd("D");
        return out;
    }();
    return s;
}

bool init_qt() {
    static bool ok = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static std::string rt = std::string("/tmp/qel_bench_forms_") + std::to_string(getpid());
        setenv("QEL_RUNTIME_DIR", rt.c_str(), 1);
        static int argc = 1;
        static char name[] = "bench_forms";
        static char* argv[] = {name, nullptr};
        return plat::win::init(argc, argv);
    }();
    return ok;
}

std::unique_ptr<Kvgp2> parsed_form(int16_t mul, int16_t div) {
    auto k = std::make_unique<Kvgp2>();
    k->st.palette[0] = 0xFFFFFF;
    k->st.palette[1] = 0;
    k->st.palette[2] = 0xC00000;
    k->st.font1 = plat::text::sj("ＭＳ 明朝");
    k->st.font2 = k->st.font1;
    k->zm.muld = mul;
    k->zm.divd = div;
    const std::string& s = dense_form();
    OnCopyData(*k, common::CD_CRT_DATA, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    return k;
}

// reused 0: a fresh window per parse (its element tables start empty and grow during the
// parse); 1: one window parses the form again and again (the form's "I" empties the tables
// and keeps their room, as a window that shows its next form does).
void BM_Parse(benchmark::State& state) {
    const std::string& s = dense_form();
    const auto feed = [&s](Kvgp2& k) {
        for (std::size_t i = 0; i < s.size(); i += common::CRT_DATA_MAX) {
            const std::size_t n = std::min<std::size_t>(common::CRT_DATA_MAX, s.size() - i);
            OnCopyData(k, common::CD_CRT_DATA, reinterpret_cast<const uint8_t*>(s.data() + i), n);
        }
    };
    const bool reused = state.range(0) != 0;
    std::unique_ptr<Kvgp2> kept;
    int64_t first = -1;
    if (reused) {
        kept = std::make_unique<Kvgp2>();
        feed(*kept);
        first = kept->ft.a_count;
    }
    int64_t elements = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto k = reused ? std::move(kept) : std::make_unique<Kvgp2>();
        state.ResumeTiming();
        feed(*k);
        elements = k->ft.a_count;
        benchmark::DoNotOptimize(k->ft.a_count);
        state.PauseTiming();
        if (reused) kept = std::move(k);
        k.reset();
        state.ResumeTiming();
    }
    if (reused && elements != first) state.SkipWithError("the form's I did not empty the tables");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_Parse)->ArgName("reused")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Paint(benchmark::State& state) {
    if (!init_qt()) state.SkipWithError("no window layer");
    const int16_t mul = static_cast<int16_t>(state.range(0));
    auto k = parsed_form(mul, 1);
    const int w = scale(1600, mul, 1) + 16, h = scale(4660, mul, 1) + 16;
    QImage img(w, h, QImage::Format_RGB32);
    for (auto _ : state) {
        img.fill(Qt::white);
        plat::gdi::HDC dc = plat::gdi::create_image_dc(&img);
        scpaint_2(*k, dc, plat::gdi::RECT{0, 0, w, h});
        plat::gdi::delete_dc(dc);
    }
    state.counters["elements"] = k->ft.a_count;
}
BENCHMARK(BM_Paint)->Arg(1)->Arg(2)->ArgName("zoom")->Unit(benchmark::kMillisecond);

// The same elements drawn with QPainter: dashed and solid pens, pattern brushes and the
// characters, grouped by their attributes as the form painters group them.
void BM_BarePaint(benchmark::State& state) {
    if (!init_qt()) state.SkipWithError("no window layer");
    const int16_t mul = static_cast<int16_t>(state.range(0));
    auto k = parsed_form(mul, 1);
    const int w = scale(1600, mul, 1) + 16, h = scale(4660, mul, 1) + 16;
    QImage img(w, h, QImage::Format_RGB32);
    std::vector<const Element*> lines, boxes, texts;
    for (int32_t i = 0; i < k->ft.a_count; ++i) {
        const Element& e = k->ft.a[static_cast<std::size_t>(i)];
        if (e.kind == K_LINE) lines.push_back(&e);
        else if (e.kind == K_PBOX) boxes.push_back(&e);
        else if (e.kind == K_TEXT) texts.push_back(&e);
    }
    QFont font(QString::fromStdString(plat::gdi::resolve_face(k->st.font1)));
    font.setPixelSize(texts.empty() ? 16 : texts[0]->th);
    font.setStyleStrategy(QFont::NoAntialias);
    for (auto _ : state) {
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, false);
        for (Qt::PenStyle style : {Qt::SolidLine, Qt::DotLine}) {
            p.setPen(QPen(Qt::black, 0, style));
            for (const Element* e : lines)
                if ((e->attr == 0xFFFF) == (style == Qt::SolidLine)) p.drawLine(e->x1, e->y1, e->x2, e->y2);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QBrush(QColor(0, 0, 0xC0), Qt::Dense4Pattern));
        for (const Element* e : boxes) p.drawRect(e->x1, e->y1, e->x2 - e->x1 + 1, e->y2 - e->y1 + 1);
        p.setFont(font);
        p.setPen(Qt::black);
        for (const Element* e : texts) {
            const std::string u = plat::text::cp932_to_utf8(std::string_view(e->ch, strnlen(e->ch, 2)));
            p.drawText(e->x1, e->y1 + e->th - 2, QString::fromUtf8(u.data(), static_cast<int>(u.size())));
        }
    }
    state.counters["elements"] = k->ft.a_count;
}
BENCHMARK(BM_BarePaint)->Arg(1)->Arg(2)->ArgName("zoom")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
