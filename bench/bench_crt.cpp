// Bytes per second through the text window's byte interpreter `crt` and its screen model,
// on four host streams: plain ASCII, Shift-JIS kanji text, cursor addressing with
// attributes, and scrolling. Each runs with drawing off (the drawing seam switched to a
// sink that draws nothing) and on (the real window of the text window program, offscreen,
// drawing every run and every scroll into its backing image). libvterm, fed the same
// ASCII, addressing and scrolling streams into its screen layer, runs beside it.
//
// Run on a Release build without sanitizers:
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF
//   cmake --build build-rel --target bench_crt && build-rel/bin/bench/bench_crt
//
// bench-libs: qel_textwin qel_frame
// bench-pkg: vterm
#include "textwin/kvtw.h"

#include "frame/kvt.h"
#include "frame/tmpbuf.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <vterm.h>
}

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace kvtw;

constexpr size_t kStreamBytes = 256 * 1024;

// ---- the streams ------------------------------------------------------------------------

// 80-column lines of printable ASCII; a screenful of 24 lines, then the cursor goes home
// (ESC [ H), so the stream writes characters and does not scroll.
std::string ascii_stream() {
    std::string s;
    int line = 0;
    while (s.size() < kStreamBytes) {
        for (int c = 0; c < 78; ++c) s.push_back(static_cast<char>(0x21 + (line * 7 + c) % 94));
        s += "\r\n";
        if (++line % 24 == 0) s += "\x1b[H";
    }
    return s;
}

// The same in Shift-JIS: 39 double-byte characters a line (kanji, kana, full-width forms).
std::string kanji_stream() {
    const std::string pool = plat::text::sj(
        "財務会計仕訳入力元帳試算表貸借対照損益計算書消費税申告年度決算月次残高勘定科目"
        "摘要金額日付部門取引先売上仕入現金預金手形売掛買掛未払前受源泉所得住民税法人事業"
        "ようこそホストへデモ画面番号入力してください確認終了再表示");
    std::string s;
    int line = 0;
    size_t at = 0;
    while (s.size() < kStreamBytes) {
        for (int c = 0; c < 39; ++c) {
            s.append(pool, at, 2);
            at = (at + 2) % pool.size();
        }
        s += "\r\n";
        if (++line % 24 == 0) s += "\x1b[H";
    }
    return s;
}

// Cursor addressing with attributes: a form being filled in: ESC [ row ; col H, reverse
// on, a short field, reverse off, a label, an erase to the end of the line now and then.
std::string addressing_stream() {
    std::string s;
    unsigned n = 0;
    char buf[64];
    while (s.size() < kStreamBytes) {
        int row = 1 + static_cast<int>(n % 24), col = 1 + static_cast<int>((n * 13) % 60);
        std::snprintf(buf, sizeof buf, "\x1b[%d;%dH\x1b[7m%06u\x1b[0m amount ", row, col, n * 37 % 1000000);
        s += buf;
        if (n % 5 == 0) s += "\x1b[K";
        ++n;
    }
    return s;
}

// Scrolling: a region of rows 3 to 22, short lines written at its bottom so every line
// feed scrolls the region; now and then a line insert and delete.
std::string scrolling_stream() {
    std::string s = "\x1b[3;22r\x1b[22;1H";
    unsigned n = 0;
    char buf[64];
    while (s.size() < kStreamBytes) {
        std::snprintf(buf, sizeof buf, "journal line %u 2024/03/31 1,234,567\r\n", n);
        s += buf;
        if (n % 16 == 15) s += "\x1b[10;1H\x1b[2L\x1b[1M\x1b[22;1H";
        ++n;
    }
    return s;
}

const std::string& stream(int id) {
    static const std::string streams[4] = {ascii_stream(), kanji_stream(), addressing_stream(),
                                           scrolling_stream()};
    return streams[id];
}
const char* stream_name(int id) {
    static const char* names[4] = {"ascii", "kanji", "addressing", "scrolling"};
    return names[id];
}

// ---- the text window --------------------------------------------------------------------

struct NullSink : TzSink {
    void draw_run(int, int, std::string_view, uint8_t) override {}
    void repaint_all() override {}
    void invert_cell(int, int, int) override {}
    void make_masks() override {}
    void clear_area(int, int, int, int) override {}
    void graphics_redraw() override {}
};

// One text window in this process, as the program makes it from a factory record.
struct Window {
    std::unique_ptr<Kvtw> k = std::make_unique<Kvtw>();
    plat::win::HWND hwnd = 0;
    NullSink null_sink;

    Window() {
        static bool inited = [] {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            static std::string rt = std::filesystem::temp_directory_path() /
                                    ("qel-bench-" + std::to_string(getpid()));
            std::filesystem::create_directories(rt);
            std::filesystem::permissions(rt, std::filesystem::perms::owner_all);
            setenv("QEL_RUNTIME_DIR", rt.c_str(), 1);
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(rt, ec);
            });
            static int argc = 1;
            static char name[] = "bench_crt";
            static char* argv[] = {name, nullptr};
            return plat::win::init(argc, argv);
        }();
        if (!inited) return;
        k->st.base = "C:\\";
        auto frame = std::make_unique<kvt::Kvt>();
        common::TmpbufBytes rec = common::encode_tmpbuf(kvt::make_tmpbuf(*frame, 0));
        take_record(*k, rec.data(), rec.size());
        k->st.win_no = 1;
        k->st.title = "Z0001 :";
        hwnd = create_text_window(*k, plat::win::SW_SHOWNORMAL);
    }
};

Window& window() {
    static Window w;
    return w;
}

// Host data arrives in blocks of at most 2148 bytes (one WM_COPYDATA 'C' each).
void feed(Kvtw& k, std::string_view s) {
    for (size_t i = 0; i < s.size(); i += common::CRT_DATA_MAX) crt_block(k, s.substr(i, common::CRT_DATA_MAX));
    flush_text(k);
}

void BM_crt(benchmark::State& state) {
    const int id = static_cast<int>(state.range(0));
    const bool draw = state.range(1) != 0;
    Window& w = window();
    if (!w.hwnd) {
        state.SkipWithError("no window");
        return;
    }
    Kvtw& k = *w.k;
    k.dc.sink = draw ? nullptr : &w.null_sink;
    const std::string& s = stream(id);
    feed(k, "\x1b[r\x1b[2J\x1b[H");
    for (auto _ : state) {
        feed(k, s);
        benchmark::DoNotOptimize(k.scr.ch.data());
    }
    k.dc.sink = nullptr;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
    state.SetLabel(std::string(stream_name(id)) + (draw ? " draw" : " no-draw"));
}
BENCHMARK(BM_crt)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->ArgNames({"stream", "draw"})->Unit(benchmark::kMillisecond);

// ---- libvterm -----------------------------------------------------------------------------

void BM_libvterm(benchmark::State& state) {
    const int id = static_cast<int>(state.range(0));
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const std::string& s = stream(id);
    for (auto _ : state) {
        for (size_t i = 0; i < s.size(); i += common::CRT_DATA_MAX) {
            size_t n = std::min<size_t>(common::CRT_DATA_MAX, s.size() - i);
            vterm_input_write(vt, s.data() + i, n);
        }
        vterm_screen_flush_damage(screen);
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
        benchmark::DoNotOptimize(cell);
    }
    vterm_free(vt);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
    state.SetLabel(std::string(stream_name(id)) + " libvterm");
}
BENCHMARK(BM_libvterm)->Arg(0)->Arg(2)->Arg(3)->ArgName("stream")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
