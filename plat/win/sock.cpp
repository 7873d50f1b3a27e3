// Timers (WM_TIMER) and socket notifications (WSAAsyncSelect) on the message loop.
#include "plat/win/win_internal.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace plat::win {
namespace detail {
namespace {

// ---- timers -----------------------------------------------------------------------------

struct TimerRec {
    QTimer* timer = nullptr;
    bool pending = false;
};

std::map<std::pair<HWND, UINT_PTR>, TimerRec>& timers() {
    static std::map<std::pair<HWND, UINT_PTR>, TimerRec> t;
    return t;
}

void drop_timer(std::map<std::pair<HWND, UINT_PTR>, TimerRec>::iterator it) {
    it->second.timer->stop();
    it->second.timer->deleteLater();
    auto& q = state().queue;
    const auto key = it->first;
    q.erase(std::remove_if(q.begin(), q.end(),
                           [&](const Posted& p) {
                               return p.timer && p.hwnd == key.first && p.wparam == key.second;
                           }),
            q.end());
    timers().erase(it);
}

// ---- sockets ----------------------------------------------------------------------------

struct SockReg {
    HWND hwnd = 0;
    UINT msg = 0;
    long events = 0;
    QSocketNotifier* rn = nullptr;
    QSocketNotifier* wn = nullptr;
    bool read_armed = false;   // an FD_READ may be posted
    bool write_armed = false;  // an FD_WRITE may be posted
    bool close_posted = false;
};

std::map<int, SockReg>& socks() {
    static std::map<int, SockReg> s;
    return s;
}

thread_local int g_last_error = 0;

int wsa_error_from_errno(int e) {
    switch (e) {
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EADDRINUSE: return WSAEADDRINUSE;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAECONNABORTED;
    }
}

void notify(const SockReg& r, int fd, long event, int error) {
    post_message(r.hwnd, r.msg, static_cast<WPARAM>(fd), WSAMAKESELECTREPLY(event, error));
}

// The read side watches while an FD_READ may be posted, or an FD_CLOSE is still to come.
void update_read(SockReg& r) {
    if (!r.rn) return;
    bool want = ((r.events & FD_READ) && r.read_armed) || ((r.events & FD_CLOSE) && !r.close_posted);
    r.rn->setEnabled(want);
}

void on_readable(int fd) {
    auto it = socks().find(fd);
    if (it == socks().end()) return;
    SockReg& r = it->second;
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        // Data waits. Until it is read, no FD_CLOSE: the close comes after the data.
        if ((r.events & FD_READ) && r.read_armed) {
            r.read_armed = false;
            notify(r, fd, FD_READ, 0);
        }
        r.rn->setEnabled(false);  // a receive (or a new registration) watches again
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // End of stream, or the connection failed: all data before it has been read.
    int err = n == 0 ? 0 : wsa_error_from_errno(errno);
    if ((r.events & FD_CLOSE) && !r.close_posted) {
        r.close_posted = true;
        notify(r, fd, FD_CLOSE, err);
    }
    r.rn->setEnabled(false);
}

void on_writable(int fd) {
    auto it = socks().find(fd);
    if (it == socks().end()) return;
    SockReg& r = it->second;
    if ((r.events & FD_WRITE) && r.write_armed) {
        r.write_armed = false;
        notify(r, fd, FD_WRITE, 0);
    }
    if (r.wn) r.wn->setEnabled(false);
}

void unregister(int fd) {
    auto it = socks().find(fd);
    if (it == socks().end()) return;
    for (QSocketNotifier* n : {it->second.rn, it->second.wn}) {
        if (!n) continue;
        n->setEnabled(false);
        n->deleteLater();
    }
    socks().erase(it);
}

}  // namespace

void remove_timers_of(HWND hwnd) {
    auto& t = timers();
    for (auto it = t.begin(); it != t.end();) {
        auto next = std::next(it);
        if (it->first.first == hwnd) drop_timer(it);
        it = next;
    }
}

void timer_taken(HWND hwnd, UINT_PTR id) {
    auto it = timers().find({hwnd, id});
    if (it != timers().end()) it->second.pending = false;
}

}  // namespace detail

using namespace detail;

UINT_PTR set_timer(HWND hwnd, UINT_PTR id, UINT ms) {
    if (id == 0 || !find_window(hwnd)) return 0;
    auto key = std::make_pair(hwnd, id);
    auto& rec = timers()[key];
    if (!rec.timer) {
        rec.timer = new QTimer;
        QObject::connect(rec.timer, &QTimer::timeout, [key] {
            auto it = timers().find(key);
            if (it == timers().end() || it->second.pending || !find_window(key.first)) return;
            // Windows keeps at most one WM_TIMER of a timer waiting.
            it->second.pending = true;
            state().queue.push_back({key.first, WM_TIMER, key.second, 0, true});
            schedule_pump();
        });
    }
    rec.timer->start(static_cast<int>(std::max<UINT>(ms, 10)));
    return id;
}

bool kill_timer(HWND hwnd, UINT_PTR id) {
    auto it = timers().find({hwnd, id});
    if (it == timers().end()) return false;
    drop_timer(it);
    return true;
}

int wsa_async_select(int fd, HWND hwnd, UINT msg, long events) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fd < 0 || fl < 0) {
        g_last_error = WSAENOTSOCK;
        return SOCKET_ERROR;
    }
    if (events != 0 && !(fl & O_NONBLOCK)) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    // A registration replaces the last one of the socket. Its watchers are kept and only
    // switched on or off: a link changes its registration often (reads paused and resumed,
    // room to write asked while a transfer waits), and making a watcher is an allocation.
    SockReg& r = socks()[fd];
    r.hwnd = hwnd;
    r.msg = msg;
    r.events = events;
    // A new registration reports every condition that holds now (data waiting, a close
    // not yet reported, room to write).
    r.read_armed = true;
    r.write_armed = true;
    r.close_posted = false;
    if ((events & (FD_READ | FD_CLOSE)) && !r.rn) {
        r.rn = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(r.rn, &QSocketNotifier::activated, [fd] { on_readable(fd); });
    }
    if ((events & FD_WRITE) && !r.wn) {
        r.wn = new QSocketNotifier(fd, QSocketNotifier::Write);
        QObject::connect(r.wn, &QSocketNotifier::activated, [fd] { on_writable(fd); });
    }
    if (r.wn) r.wn->setEnabled((events & FD_WRITE) != 0);
    update_read(r);
    return 0;
}

long sock_recv(int fd, void* buf, size_t len, int flags) {
    ssize_t n = ::recv(fd, buf, len, flags);
    int e = errno;
    if (auto it = socks().find(fd); it != socks().end()) {
        it->second.read_armed = true;
        update_read(it->second);
    }
    if (n < 0) {
        g_last_error = wsa_error_from_errno(e);
        return SOCKET_ERROR;
    }
    return static_cast<long>(n);
}

long sock_send(int fd, const void* buf, size_t len, int flags) {
    ssize_t n = ::send(fd, buf, len, flags | MSG_NOSIGNAL);
    int e = errno;
    if (n < 0) {
        g_last_error = wsa_error_from_errno(e);
        if (g_last_error == WSAEWOULDBLOCK) {
            if (auto it = socks().find(fd); it != socks().end() && it->second.wn && (it->second.events & FD_WRITE)) {
                it->second.write_armed = true;
                it->second.wn->setEnabled(true);
            }
        }
        return SOCKET_ERROR;
    }
    return static_cast<long>(n);
}

int sock_close(int fd) {
    unregister(fd);
    if (::close(fd) != 0) {
        g_last_error = wsa_error_from_errno(errno);
        return SOCKET_ERROR;
    }
    return 0;
}

int wsa_get_last_error() { return g_last_error; }
void wsa_set_last_error(int error) { g_last_error = error; }

}  // namespace plat::win
