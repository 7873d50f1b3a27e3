// A window program that the window tests start as a real second process. It creates a
// top-level window and a child window, prints "HWND <main> <child>" on stdout, optionally
// sends T_HELLO to a window named on its command line (--notify <decimal handle>), takes
// its main window's title from --title (default "peer"), with --hang-ms N sleeps N ms
// before its loop runs (it neither accepts nor reads meanwhile: a hung peer), and
// answers the scripted messages of peer_protocol.h until its main window is closed.
#include "peer_protocol.h"

#include <QColor>
#include <QImage>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "plat/win/waits.h"
#include "plat/win/win_qt.h"

using namespace win_peer;

namespace {

HWND g_main = 0, g_child = 0;
std::vector<LPARAM> g_records;
LPARAM g_last_size = 0;
int g_shown = 0;
LRESULT g_record_at = -1, g_slept_at = -1;  // P_TAKEN_AT

LRESULT now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A send to `to` given up at once: what this process sends `to` next is held behind it
// until `to` answers it.
void give_up_once(HWND to) { send_message_timeout(to, T_STALL, 0, 0, 0, nullptr); }

// Everything is queued (the test answers T_STALL only now).
void say_queued() {
    std::printf("QUEUED\n");
    std::fflush(stdout);
}

LRESULT proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case P_ADD: return static_cast<LRESULT>(wp) + lp;
    case P_CHAIN: return chain_step(h, wp, lp, 1);
    case P_RECORD:
        g_records.push_back(lp);
        g_record_at = now_ns();
        return 0;
    case P_TAKEN_AT: return wp == 0 ? g_record_at : g_slept_at;
    case P_LAST_RECORD: return g_records.empty() ? -1 : g_records.back();
    case P_FLUSH: {
        bool ordered = true;
        for (size_t i = 0; i < g_records.size(); ++i)
            if (g_records[i] != static_cast<LPARAM>(i)) ordered = false;
        send_message(static_cast<HWND>(wp), T_REPORT, g_records.size(), ordered ? 1 : 0);
        g_records.clear();
        return 0;
    }
    case P_POSTBACK:
        for (LPARAM i = 0; i < lp; ++i) post_message(static_cast<HWND>(wp), T_RECORD, 0, i);
        post_message(static_cast<HWND>(wp), T_DONE, 0, lp);
        return 1;
    case P_LAST_SIZE: return g_last_size;
    case P_SHOWN: return g_shown;
    case P_FOREGROUND: return set_foreground_window(g_main) ? 1 : 0;
    case P_SET_PARENT: return static_cast<LRESULT>(set_parent(g_main, static_cast<HWND>(wp)));
    case P_FOCUS: set_focus(wp ? g_child : g_main); return 1;
    case P_UPDATE_RECT: {
        RECT r;
        return get_update_rect(g_main, &r) ? pack_rect(r) : -1;
    }
    case P_PARENT_OF: return static_cast<LRESULT>(get_parent(g_main));
    case P_DIE: std::fflush(nullptr); ::_exit(3);
    case P_SLEEP:
        ::usleep(static_cast<useconds_t>(wp) * 1000);
        g_slept_at = now_ns();
        return 1;
    case P_HOLD: {
        // SIGUSR1 stays blocked: one that comes late is never taken for an end.
        sigset_t release;
        sigemptyset(&release);
        sigaddset(&release, SIGUSR1);
        sigprocmask(SIG_BLOCK, &release, nullptr);
        send_message(static_cast<HWND>(wp), T_HELD, 0, 0);
        const timespec most{static_cast<time_t>(lp / 1000), static_cast<long>(lp % 1000) * 1000000L};
        sigtimedwait(&release, nullptr, &most);
        return 1;
    }
    case P_FORK_DIE: {
        std::fflush(nullptr);
        // The child holds the peer's end of every connection, so no sender sees an end of
        // stream when the peer is gone.
        if (::fork() == 0) {
            ::usleep(static_cast<useconds_t>(wp) * 1000);
            ::_exit(0);
        }
        ::_exit(3);
    }
    case P_DESTROY_CHILD: return destroy_window(g_child) ? 1 : 0;
    case P_FILL_CHILD:
        if (QImage* surface = window_surface(g_child)) {
            surface->fill(QColor::fromRgb(static_cast<QRgb>(wp)));
            invalidate_rect(g_child, nullptr, false);
            update_window(g_child);
            return 1;
        }
        return 0;
    case P_HELD_NESTS: {
        const HWND to = static_cast<HWND>(wp);
        give_up_once(to);
        for (LPARAM i = 0; i < lp; ++i) send_message_timeout(to, T_NEST, g_main, i, 10000, nullptr);
        say_queued();
        return 1;
    }
    case P_HELD_MOVES: {
        const HWND to = static_cast<HWND>(wp);
        give_up_once(to);
        for (LPARAM i = 0; i < lp; ++i) send_message_timeout(to, WM_MOUSEMOVE, 0, i, 10000, nullptr);
        for (LPARAM i = lp; i < 2 * lp; ++i) post_message(to, WM_NCMOUSEMOVE, 0, i);
        post_message(to, T_RECORD, 0, -1);
        for (LPARAM i = 2 * lp; i < 3 * lp; ++i) post_message(to, WM_MOUSEMOVE, 0, i);
        post_message(to, T_DONE, 0, 0);
        say_queued();
        return 1;
    }
    case P_SEND_PING: return send_message(static_cast<HWND>(wp), T_PING, 0, lp);
    case P_POST_THEN_ASK:
        post_message(static_cast<HWND>(wp), T_RECORD, 0, 7);
        return send_message(static_cast<HWND>(wp), T_ASK, 0, 0);
    case WM_SIZE:
        if (h == g_main) g_last_size = lp;
        return 0;
    case WM_SHOWWINDOW:
        if (wp) ++g_shown;
        return 0;
    case WM_COPYDATA: {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        std::string_view bytes(static_cast<const char*>(cds->lpData), cds->cbData);
        if (cds->cbData == 0) bytes = {};
        if ((cds->dwData & kEcho) && wp) {
            COPYDATASTRUCT back;
            back.dwData = cds->dwData + 1;
            back.cbData = cds->cbData;
            back.lpData = cds->lpData;
            send_message(static_cast<HWND>(wp), WM_COPYDATA, h, reinterpret_cast<LPARAM>(&back));
        }
        return copy_hash(bytes);
    }
    case WM_DESTROY:
        if (h == g_main) post_quit_message(0);
        return 0;
    default: return def_window_proc(h, msg, wp, lp);
    }
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Ends with the test (also one that died of a fault) instead of holding its pipes open.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return 13;
    HWND notify = 0;
    std::string title = "peer";
    long hang_ms = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--notify") == 0) notify = static_cast<HWND>(std::strtoul(argv[i + 1], nullptr, 10));
        if (std::strcmp(argv[i], "--title") == 0) title = argv[i + 1];
        if (std::strcmp(argv[i], "--hang-ms") == 0) hang_ms = std::strtol(argv[i + 1], nullptr, 10);
    }
    if (!init(argc, argv)) return 10;
    WNDCLASS wc;
    wc.class_name = "PeerWindow";
    wc.proc = proc;
    if (!register_class(wc)) return 11;
    g_main = create_window("peerwindow", title, WS_OVERLAPPEDWINDOW, 10, 20, 200, 100);
    g_child = create_window("PeerWindow", "child", WS_CHILD | WS_VISIBLE, 5, 5, 50, 40, g_main);
    if (!g_main || !g_child) return 12;
    std::printf("HWND %u %u\n", g_main, g_child);
    std::fflush(stdout);
    if (notify) send_message(notify, T_HELLO, g_main, static_cast<LPARAM>(::getpid()));
    if (hang_ms > 0) ::usleep(static_cast<useconds_t>(hang_ms) * 1000);
    return run_message_loop();
}
