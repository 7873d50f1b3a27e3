// The test child: a window program that the frame starts in place of a text window for
// the integration tests and the demo. It reads the start-up record named on its command
// line (-l length, -t path), announces its window to the frame (WM__NEWWIN_UP), and
// writes one line per message it gets to the file named by QEL_TEST_CHILD_LOG:
//
//   w<N> start pid=<pid> frame=<f_hwnd> hwnd=<own> edition=<n> char_size=<n> bg=<colour 10>
//   w<N> up <result of the send>
//   w<N> copydata <code> <length> <hex bytes>       code: C, H, ... or the number
//   w<N> table <slot>=<hwnd> ...                    the non-zero slots of an 'H' table
//   w<N> repaint | exit | blink-count <n> | msg <number> <wParam> <lParam>
//   w<N> sent <what> <result>                       what it sent to the frame on request
//   w<N> end
//
// Host data ('C') that begins with '#' asks it to act, one request per transfer:
//   #KEYS <hex pairs>     WM__KEYIN (window number, byte) for each pair
//   #LOGIN <n>            WM__KEYIN (0x1000 + window number, n)
//   #HOSTDATA <text>      WM_COPYDATA code 1000 << 8 | window number with the text
//   #SIZE <w> <h>         WM__WINSIZE (window number, w << 16 | h)
//   #QUIT                 ends the process at once, as a crashed child would
// QEL_TEST_CHILD_KEYS="<ms>:<hex pairs>" sends those keys once, <ms> after the start.
// QEL_TEST_CHILD_SILENT=1 makes it read the record, signal that it is idle and wait to be
// killed, without a window and without WM__NEWWIN_UP.
// QEL_TEST_CHILD_RECORD_DELAY_MS=<ms> makes it wait that long before it reads the record.
// QEL_TEST_CHILD_SHOW=1 shows its window (the frame starts children hidden), whose title
// then carries the printable part of the last host data.
#include "child_common.h"
#include "common/messages.h"
#include "common/tmpbuf.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace plat::win;

namespace {

int g_wno = 0;
HWND g_frame = 0;
HWND g_main = 0;
long g_blinks = 0;
std::string g_timer_keys;
constexpr UINT_PTR kKeysTimer = 7;

void log_line(const std::string& text) {
    const char* path = std::getenv("QEL_TEST_CHILD_LOG");
    if (!path || !*path) return;
    std::string line = "w" + std::to_string(g_wno) + " " + text + "\n";
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write per line: lines of several children never interleave.
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

std::string hex(const void* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(d[b[i] >> 4]);
        s.push_back(d[b[i] & 15]);
    }
    return s;
}

std::string hex_colour(uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06x", static_cast<unsigned>(c));
    return buf;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void send_keys(const std::string& pairs) {
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        int h = hexval(pairs[i]), l = hexval(pairs[i + 1]);
        if (h < 0 || l < 0) break;
        LRESULT r = send_message(g_frame, common::WM__KEYIN, static_cast<WPARAM>(g_wno), h * 16 + l);
        log_line("sent key " + pairs.substr(i, 2) + " " + std::to_string(r));
    }
}

// A request in host data: '#' and a word, then its argument up to a control byte.
void request(std::string_view data) {
    size_t end = 0;
    while (end < data.size() && static_cast<unsigned char>(data[end]) >= 0x20) ++end;
    std::string req(data.substr(1, end - 1));
    size_t sp = req.find(' ');
    std::string word = req.substr(0, sp);
    std::string arg = sp == std::string::npos ? "" : req.substr(sp + 1);
    if (word == "KEYS") {
        std::string pairs;
        for (char c : arg)
            if (c != ' ') pairs.push_back(c);
        send_keys(pairs);
    } else if (word == "LOGIN") {
        LRESULT r = send_message(g_frame, common::WM__KEYIN, common::KEYIN_LOGIN_FLAG + g_wno, std::atol(arg.c_str()));
        log_line("sent login " + arg + " " + std::to_string(r));
    } else if (word == "HOSTDATA") {
        COPYDATASTRUCT cds;
        cds.dwData = common::make_cd_host_data(g_wno);
        cds.cbData = static_cast<uint32_t>(arg.size());
        cds.lpData = arg.data();
        LRESULT r = send_message(g_frame, WM_COPYDATA, g_main, reinterpret_cast<LPARAM>(&cds));
        log_line("sent hostdata " + std::to_string(r));
    } else if (word == "SIZE") {
        long w = 0, h = 0;
        std::sscanf(arg.c_str(), "%ld %ld", &w, &h);
        LRESULT r = send_message(g_frame, common::WM__WINSIZE, g_wno, static_cast<LPARAM>((w << 16) | (h & 0xFFFF)));
        log_line("sent size " + std::to_string(r));
    } else if (word == "QUIT") {
        log_line("quit");
        std::fflush(nullptr);
        ::_exit(0);
    }
}

// The printable part of the last host text goes into the title (what the demo shows).
void show_text(HWND h, std::string_view data) {
    std::string t;
    for (char c : data)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) t.push_back(c);
    if (!t.empty()) set_window_text(h, "w" + std::to_string(g_wno) + ": " + std::string(plat::text::truncate_cp932(t, 120)));
}

LRESULT proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COPYDATA: {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        std::string code = cds->dwData >= 0x20 && cds->dwData < 0x7F ? std::string(1, static_cast<char>(cds->dwData))
                                                                     : std::to_string(cds->dwData);
        std::string_view data(static_cast<const char*>(cds->lpData), cds->lpData ? cds->cbData : 0);
        log_line("copydata " + code + " " + std::to_string(cds->cbData) + " " + hex(data.data(), data.size()));
        if (cds->dwData == common::CD_HWND_ALL && data.size() == common::HWND_ALL_BYTES) {
            std::string t = "table";
            for (int i = 0; i < common::HWND_ALL_SLOTS; ++i) {
                int32_t v;
                std::memcpy(&v, data.data() + 4 * i, 4);
                if (v) t += " " + std::to_string(i) + "=" + std::to_string(v);
            }
            log_line(t);
        }
        if (cds->dwData == common::CD_CRT_DATA && !data.empty() && data[0] == '#') request(data);
        if (cds->dwData == common::CD_CRT_DATA) show_text(h, data);
        return 1;
    }
    case common::WM__BLINK:
        ++g_blinks;
        return 0;
    case common::WM__REPAINT: log_line("repaint"); return 0;
    case common::WM__EXIT:
        log_line("exit blinks=" + std::to_string(g_blinks));
        destroy_window(h);
        return 0;
    case WM_TIMER:
        if (wp == kKeysTimer) {
            kill_timer(h, kKeysTimer);
            send_keys(g_timer_keys);
        }
        return 0;
    case WM_DESTROY: post_quit_message(0); return 0;
    default:
        if (msg >= WM_USER) {
            log_line("msg " + std::to_string(msg) + " " + std::to_string(wp) + " " + std::to_string(lp));
            return 0;
        }
        return def_window_proc(h, msg, wp, lp);
    }
}

void log_error(const std::string& what) { log_line("error " + what); }

}  // namespace

int main(int argc, char** argv) {
    std::string cl;
    common::Tmpbuf rec;
    if (const char* d = std::getenv("QEL_TEST_CHILD_RECORD_DELAY_MS"); d && *d)
        ::usleep(static_cast<useconds_t>(std::atol(d)) * 1000);
    if (int rc = child_common::read_start(&g_wno, &cl, &rec, log_error)) return rc;
    g_frame = static_cast<HWND>(rec.f_hwnd);
    if (const char* s = std::getenv("QEL_TEST_CHILD_SILENT"); s && *s && *s != '0') {
        // Holds its table entry without ever reporting a window (and without the cost of
        // a window): the frame counts it as starting until it gives up on it.
        log_line("silent pid=" + std::to_string(::getpid()));
        plat::process::signal_input_idle();
        for (;;) ::pause();
    }
    if (int rc = child_common::open_main_window(argc, argv, "qel_test_child", "test child " + std::to_string(g_wno), proc,
                                                &g_main, log_error))
        return rc;
    // The frame starts its children hidden (the host shows them); the test child knows no
    // host commands and shows itself when QEL_TEST_CHILD_SHOW is set (the demo).
    if (const char* s = std::getenv("QEL_TEST_CHILD_SHOW"); s && *s && *s != '0') show_window(g_main, SW_SHOWNORMAL);
    log_line("start pid=" + std::to_string(::getpid()) + " frame=" + std::to_string(g_frame) + " hwnd=" +
             std::to_string(g_main) + " edition=" + std::to_string(rec.edition) + " char_size=" +
             std::to_string(rec.char_size) + " bg=" + hex_colour(rec.wcolor[10]) + " cmdline=" + cl);
    LRESULT up = send_message(g_frame, common::WM__NEWWIN_UP, static_cast<WPARAM>(g_wno), static_cast<LPARAM>(g_main));
    log_line("up " + std::to_string(up));
    if (const char* k = std::getenv("QEL_TEST_CHILD_KEYS")) {
        std::string ks = k;
        size_t colon = ks.find(':');
        if (colon != std::string::npos) {
            g_timer_keys = ks.substr(colon + 1);
            long ms = std::atol(ks.substr(0, colon).c_str());
            set_timer(g_main, kKeysTimer, static_cast<UINT>(ms < 10 ? 10 : ms));
        }
    }
    // A child slow to come to its loop after it has reported its window: the frame's
    // start of it still waits, with the frame's loop running.
    if (const char* d = std::getenv("QEL_TEST_CHILD_LOOP_DELAY_MS"); d && *d)
        ::usleep(static_cast<useconds_t>(std::atol(d)) * 1000);
    int rc = run_message_loop();
    log_line("end");
    return rc;
}
