// The ends a window program learns of from outside its messages: ending signals turned
// into the program's close message, and the end of a child it watches.
#include "plat/win/win_internal.h"
#include "plat/win/waits.h"

#include "plat/base/process/process.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <map>

namespace plat::win {

namespace {

struct EndRoute {
    HWND hwnd = 0;
    UINT msg = 0;
    bool delivered = false;  // the signal went out (once)
    QSocketNotifier* notifier = nullptr;
};

EndRoute& end_route() {
    static EndRoute r;
    return r;
}

void deliver_end_signal() {
    EndRoute& r = end_route();
    const int sig = plat::process::end_signal();
    if (r.delivered || sig == 0) return;
    r.delivered = true;
    if (r.hwnd && post_message(r.hwnd, r.msg, static_cast<WPARAM>(sig), 0)) return;
    // No window to close (none named, or it is gone): the loop ends.
    post_quit_message(128 + sig);
}

void on_end_fd(int fd) {
    unsigned char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    deliver_end_signal();
}

struct Watch {
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM wp = 0;
    plat::process::Process* child = nullptr;  // null: another process's window, `other`
    HWND other = 0;
    int own_fd = -1;  // a pidfd this watch opened (closed with it)
    QSocketNotifier* notifier = nullptr;
    QTimer* timer = nullptr;
};

std::map<pid_t, Watch>& watches() {
    static std::map<pid_t, Watch> w;
    return w;
}

void drop_watch(std::map<pid_t, Watch>::iterator it) {
    if (it->second.notifier) {
        it->second.notifier->setEnabled(false);
        it->second.notifier->deleteLater();
    }
    if (it->second.timer) {
        it->second.timer->stop();
        it->second.timer->deleteLater();
    }
    if (it->second.own_fd >= 0) ::close(it->second.own_fd);
    watches().erase(it);
}

void child_ended(pid_t pid) {
    auto it = watches().find(pid);
    if (it == watches().end()) return;
    const Watch w = it->second;
    drop_watch(it);
    post_message(w.hwnd, w.msg, w.wp, static_cast<LPARAM>(pid));
}

}  // namespace


void route_end_signals(HWND hwnd, UINT msg) {
    EndRoute& r = end_route();
    r.hwnd = hwnd;
    r.msg = msg;
    if (!r.notifier && plat::process::catch_end_signals()) {
        const int fd = plat::process::end_signal_fd();
        r.notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(r.notifier, &QSocketNotifier::activated, [fd] { on_end_fd(fd); });
    }
    deliver_end_signal();
}

bool watch_process_end(plat::process::Process& child, HWND hwnd, UINT msg, WPARAM wParam) {
    if (!child.valid() || !detail::is_local(hwnd)) return false;
    const pid_t pid = child.pid();
    if (auto old = watches().find(pid); old != watches().end()) drop_watch(old);
    Watch& w = watches()[pid];
    w.hwnd = hwnd;
    w.msg = msg;
    w.wp = wParam;
    w.child = &child;
    if (child.end_fd() >= 0) {
        w.notifier = new QSocketNotifier(child.end_fd(), QSocketNotifier::Read);
        QObject::connect(w.notifier, &QSocketNotifier::activated, [pid] { child_ended(pid); });
    } else {
        w.timer = new QTimer;
        QObject::connect(w.timer, &QTimer::timeout, [pid] {
            auto it = watches().find(pid);
            if (it == watches().end()) return;
            auto code = it->second.child->exit_code();
            if (!code || *code != plat::process::STILL_ACTIVE) child_ended(pid);
        });
        w.timer->start(250);
    }
    return true;
}

bool watch_process_end(HWND other, HWND hwnd, UINT msg, WPARAM wParam) {
    if (other == 0 || detail::is_local(other) || !detail::is_local(hwnd)) return false;
    const pid_t pid = detail::owner_of(other);
    if (pid <= 0) return false;
    if (auto old = watches().find(pid); old != watches().end()) drop_watch(old);
    Watch& w = watches()[pid];
    w.hwnd = hwnd;
    w.msg = msg;
    w.wp = wParam;
    w.other = other;
    w.own_fd = plat::process::open_pidfd(pid);
    // Opened after the window was named: a window still alive now means the descriptor is
    // of its process, not of a later one with the same number.
    if (!detail::remote_alive(other)) {
        child_ended(pid);
        return true;
    }
    if (w.own_fd >= 0) {
        w.notifier = new QSocketNotifier(w.own_fd, QSocketNotifier::Read);
        QObject::connect(w.notifier, &QSocketNotifier::activated, [pid] { child_ended(pid); });
    } else {
        w.timer = new QTimer;
        QObject::connect(w.timer, &QTimer::timeout, [pid] {
            auto it = watches().find(pid);
            if (it != watches().end() && !detail::remote_alive(it->second.other)) child_ended(pid);
        });
        w.timer->start(250);
    }
    return true;
}

void unwatch_process(const plat::process::Process& child) {
    auto it = watches().find(child.pid());
    if (it != watches().end() && it->second.child == &child) drop_watch(it);
}

}  // namespace plat::win
