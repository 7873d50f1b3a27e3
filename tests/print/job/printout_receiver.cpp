// A window in its own process that stands for the caller of the print program: it writes
// its window handle to argv[1] and appends one line "PRINTOUT <wParam> <lParam>" to argv[2]
// for every WM__PRINTOUT it receives. Asked with message 2030 (wParam a process id, lParam
// a number), it appends "CONNECTIONS <number> <n>": n connections from that process are
// still open here. It ends on WM_CLOSE or after argv[3] milliseconds (default 60000).
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/win/win.h"

namespace {

std::string g_log;

// The sockets this process holds whose peer, when it connected, was process `pid`.
int connections_of(pid_t pid) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(e.path().filename().c_str());
        struct stat st;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
            cred.pid == pid)
            ++n;
    }
    return ec ? -1 : n;
}

plat::win::LRESULT proc(plat::win::HWND h, plat::win::UINT msg, plat::win::WPARAM w,
                        plat::win::LPARAM l) {
    if (msg == 2024) {
        std::ofstream out(g_log, std::ios::app);
        out << "PRINTOUT " << w << " " << l << "\n";
        return 0;
    }
    if (msg == 2030) {
        const int n = connections_of(static_cast<pid_t>(w));
        std::ofstream out(g_log, std::ios::app);
        out << "CONNECTIONS " << l << " " << n << "\n";
        return 0;
    }
    if (msg == plat::win::WM_CLOSE || msg == plat::win::WM_TIMER) {
        plat::win::post_quit_message(0);
        return 0;
    }
    return plat::win::def_window_proc(h, msg, w, l);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    g_log = argv[2];
    plat::win::init(argc, argv);
    plat::win::WNDCLASS wc;
    wc.class_name = "PrintoutReceiver";
    wc.proc = proc;
    plat::win::register_class(wc);
    plat::win::HWND h = plat::win::create_window("PrintoutReceiver", "receiver", 0, 0, 0, 100, 100);
    if (!h) return 3;
    plat::win::set_timer(h, 1, argc > 3 ? static_cast<plat::win::UINT>(std::atoi(argv[3])) : 60000);
    {
        std::string tmp = std::string(argv[1]) + ".tmp";
        std::ofstream(tmp) << h << "\n";
        std::rename(tmp.c_str(), argv[1]);
    }
    return plat::win::run_message_loop();
}
