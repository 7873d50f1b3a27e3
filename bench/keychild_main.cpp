// The child window program of the key round-trip benchmark (bench_keys). The frame starts
// it in place of a text window; it announces its window (WM__NEWWIN_UP) and then waits for
// host data. Host data ('C') "#RUN <warm-up> <count> [<burst>]" starts a ping-pong of keys:
//
//   WM__KEYIN (own window number, key byte) to the frame   -> the frame sends 'K' to the host
//   ... the host answers with an 'L' block holding that byte -> the frame copies it here ('C')
//   the next key goes out once the echo is in
//
// With a burst of n (1..16, default 1) each turn sends n keys back to back (n WM__KEYIN in a
// row, as keys typed quickly or a host's key request give them) and the host echoes the
// last one once all n have arrived; the times are those of the turn (before the first
// WM__KEYIN, after the last one returned, the echo).
//
// Each key is one byte 'A'..'Z' in turn; an echo must be exactly that byte. The frame follows
// a transfer of under 10 bytes with WM__REPAINT; the next key goes out (posted to the own
// window) once that repaint is in, so every key finds the frame idle, as a typist's next key
// would, and no key's time holds the previous key's repaint.
//
// For every key after the warm-up it keeps three CLOCK_MONOTONIC times in nanoseconds (the
// clock of std::chrono::steady_clock, the same in every process of the machine): before
// WM__KEYIN, after WM__KEYIN returned, and when the echo came in. When all keys are done it
// writes them, one key a line "<index> <t_key> <t_keyin_returned> <t_echo>", to the file
// named by QEL_BENCH_KEYCHILD_OUT (through a temporary name and a rename), then hands the
// frame host data "#DONE <count> <wrong echoes>" for the host (an 'L' of its window), so the
// host knows the file is complete. Errors go to stderr.
#include "../tests/integration/child_common.h"
#include "common/messages.h"
#include "common/tmpbuf.h"
#include "plat/base/process/process.h"
#include "plat/win/win.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace plat::win;

namespace {

constexpr UINT kNextKey = WM_USER + 3000;  // posted to the own window: send the next key

struct KeyTimes {
    int64_t key = 0, returned = 0, echo = 0;
};

int g_wno = 0;
HWND g_frame = 0;
HWND g_main = 0;

// The run: keys sent so far (warm-up included), the key whose echo is awaited.
bool g_running = false;
long g_warmup = 0, g_count = 0, g_sent = 0, g_wrong = 0, g_burst = 1;
unsigned char g_pending = 0;
bool g_awaiting = false;  // the echo of the last key is not in yet
bool g_repaint = false;   // the echo is in; the next key waits for the frame's repaint
std::vector<KeyTimes> g_times;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void fail(const std::string& what) { std::fprintf(stderr, "bench keychild w%d: %s\n", g_wno, what.c_str()); }

void send_host_text(const std::string& text) {
    COPYDATASTRUCT cds;
    cds.dwData = common::make_cd_host_data(g_wno);
    cds.cbData = static_cast<uint32_t>(text.size());
    cds.lpData = text.data();
    send_message(g_frame, WM_COPYDATA, g_main, reinterpret_cast<LPARAM>(&cds));
}

bool write_times() {
    const char* path = std::getenv("QEL_BENCH_KEYCHILD_OUT");
    if (!path || !*path) {
        fail("QEL_BENCH_KEYCHILD_OUT is not set");
        return false;
    }
    std::string tmp = std::string(path) + ".part";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        fail("cannot write " + tmp);
        return false;
    }
    for (size_t i = 0; i < g_times.size(); ++i)
        std::fprintf(f, "%zu %lld %lld %lld\n", i, static_cast<long long>(g_times[i].key),
                     static_cast<long long>(g_times[i].returned), static_cast<long long>(g_times[i].echo));
    bool ok = std::fflush(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path) != 0) {
        fail("cannot complete " + std::string(path));
        return false;
    }
    return true;
}

void finish() {
    g_running = false;
    bool ok = write_times();
    send_host_text("#DONE " + std::to_string(ok ? g_count : -1) + " " + std::to_string(g_wrong));
}

void send_next_key() {
    if (!g_running || g_awaiting || g_repaint) return;
    if (g_sent >= g_warmup + g_count) {
        finish();
        return;
    }
    g_awaiting = true;
    KeyTimes t;
    t.key = now_ns();
    for (long i = 0; i < g_burst; ++i) {
        g_pending = static_cast<unsigned char>('A' + (g_sent * g_burst + i) % 26);
        send_message(g_frame, common::WM__KEYIN, static_cast<WPARAM>(g_wno), g_pending);
    }
    t.returned = now_ns();
    if (g_sent >= g_warmup) g_times.push_back(t);
    ++g_sent;
}

void on_echo(const unsigned char* data, size_t n, int64_t at) {
    if (!g_running || !g_awaiting) return;
    if (n != 1 || data[0] != g_pending) ++g_wrong;
    g_awaiting = false;
    if (g_sent > g_warmup) g_times.back().echo = at;
    // Only a short transfer is followed by a repaint.
    if (n < 10) g_repaint = true;
    else post_message(g_main, kNextKey, 0, 0);
}

void on_repaint() {
    if (!g_running || !g_repaint) return;
    g_repaint = false;
    post_message(g_main, kNextKey, 0, 0);
}

// "#RUN <warm-up> <count> [<burst>]" in host data.
void on_request(std::string_view data) {
    if (data.substr(0, 5) != "#RUN ") return;
    std::string args(data.substr(5, std::min<size_t>(data.size() - 5, 64)));
    long warmup = -1, count = -1, burst = 1;
    const int got = std::sscanf(args.c_str(), "%ld %ld %ld", &warmup, &count, &burst);
    if (got < 2 || warmup < 0 || count <= 0 || count > 10000000 || warmup > 10000000 || burst < 1 || burst > 16) {
        fail("bad request " + args);
        send_host_text("#DONE -1 0");
        return;
    }
    g_warmup = warmup;
    g_count = count;
    g_burst = burst;
    g_sent = g_wrong = 0;
    g_times.clear();
    g_times.reserve(static_cast<size_t>(count));
    g_running = true;
    g_awaiting = g_repaint = false;
    post_message(g_main, kNextKey, 0, 0);
}

LRESULT proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COPYDATA: {
        const int64_t at = now_ns();
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        if (cds->dwData != common::CD_CRT_DATA || !cds->lpData) return 1;
        auto* p = static_cast<const unsigned char*>(cds->lpData);
        if (g_running) on_echo(p, cds->cbData, at);
        else if (cds->cbData > 0 && p[0] == '#')
            on_request(std::string_view(reinterpret_cast<const char*>(p), cds->cbData));
        return 1;
    }
    case kNextKey: send_next_key(); return 0;
    case common::WM__REPAINT: on_repaint(); return 0;
    case common::WM__BLINK: return 0;
    case common::WM__EXIT: destroy_window(h); return 0;
    case WM_DESTROY: post_quit_message(0); return 0;
    default:
        if (msg >= WM_USER) return 0;
        return def_window_proc(h, msg, wp, lp);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string cl;
    common::Tmpbuf rec;
    if (int rc = child_common::read_start(&g_wno, &cl, &rec, fail)) return rc;
    g_frame = static_cast<HWND>(rec.f_hwnd);
    if (int rc = child_common::open_main_window(argc, argv, "qel_bench_keychild", "key bench " + std::to_string(g_wno),
                                                proc, &g_main, fail))
        return rc;
    send_message(g_frame, common::WM__NEWWIN_UP, static_cast<WPARAM>(g_wno), static_cast<LPARAM>(g_main));
    return run_message_loop();
}
