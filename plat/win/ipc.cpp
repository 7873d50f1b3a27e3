// The endpoint of this process and the requests between processes.
//
// Each process with windows listens on <runtime>/<pid>.sock and keeps one file
// <runtime>/w<hwnd> per live window, so any process of the user can tell at once whether
// a handle is alive (file present and its process running) without asking its owner.
// A sender opens one connection per owner process and writes request frames; the owner
// serves them from its loop, or from inside its own waits for replies (a few inside one
// another at most), which is what lets A -> B -> A -> B ... nest without deadlock.
//
// Sends and posts are the hot path (every key of the terminal passes several), so on an
// open connection they ask the kernel nothing before writing: the owner also keeps a table
// of its live windows in a small shared file <runtime>/<pid>.live (one byte per handle
// index) that the sender maps when it connects, and the owner's end shows up as a broken
// pipe on the write, an end of stream or the owner's pidfd while the sender waits.
//
// Nothing here waits on a peer except a send, which waits for its reply as on Windows (and
// ends at once when the peer ends): connections are opened without blocking (an endpoint
// whose listener has no room is tried again later), frames the socket cannot take now wait
// in the connection's queue (bounded: posts are refused once 10000 wait for a peer that
// does not read, as Windows refuses them; a peer that does not read its replies loses its
// connection), and questions about another process's windows are answered from the
// registry its owner keeps (registry.cpp).
#include "plat/win/win_internal.h"
#include "plat/win/accept_failures.h"
#include "plat/win/waits.h"
#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>


namespace plat::win {

namespace fs = std::filesystem;
namespace detail {

Conn::~Conn() {
    if (live) ::munmap(const_cast<uint8_t*>(live), wire::kLiveTableSize);
    if (pidfd >= 0) ::close(pidfd);
}

namespace {

// Posts waiting for one peer: refused beyond this many (Windows refuses a post once the
// receiver's queue holds 10000 messages).
constexpr size_t kMaxQueuedPostBytes = 10000 * sizeof(wire::Header);
// Bytes waiting for one peer in all: beyond this a peer that does not read loses its
// connection (replies) or the frame is refused (requests).
constexpr size_t kMaxQueuedBytes = 4 * (sizeof(wire::Header) + wire::kMaxPayload);
// How often a connection the owner's listener had no room for is tried again, and how long
// accepting pauses after it failed for want of descriptors or memory.
constexpr int kConnectRetryMs = 20;
constexpr int kAcceptPauseMs = 100;

struct Ipc {
    fs::path dir;            // the runtime folder once checked ("" when refused)
    fs::path endpoint;       // our socket file ("" when none)
    int listen_fd = -1;
    QSocketNotifier* listen_notifier = nullptr;
    // Accepting paused until then (a failed accept would otherwise fire again at once).
    std::chrono::steady_clock::time_point accept_resume{};
    bool accept_paused = false;
    AcceptFailures accept_failures;
    QTimer* connect_retry = nullptr;
    std::vector<std::shared_ptr<Conn>> incoming;
    std::map<pid_t, std::shared_ptr<Conn>> outgoing;
    std::vector<HWND> window_files;  // files we created, removed at exit
    uint8_t* live = nullptr;         // our table of live windows (mapped <pid>.live)
    fs::path live_path;
    // Sends of this process waiting for their replies now (one inside the other when a
    // request served inside a wait sends again), and the requests served inside them.
    int waits = 0;
    int served_in_waits = 0;
};

Ipc& ipc() {
    static Ipc g;
    return g;
}

fs::path window_file(HWND h) { return ipc().dir / ('w' + std::to_string(h)); }
fs::path endpoint_of(pid_t pid) { return ipc().dir / (std::to_string(pid) + ".sock"); }
fs::path live_table_of(pid_t pid) { return ipc().dir / (std::to_string(pid) + ".live"); }

// One byte per handle index in the live tables; written by the owner, read by senders.
void set_live(HWND h, bool on) {
    if (uint8_t* t = ipc().live) __atomic_store_n(&t[h & 0x1FF], uint8_t(on ? 1 : 0), __ATOMIC_RELEASE);
}
bool live_in(const Conn& c, HWND h) {
    return __atomic_load_n(&c.live[h & 0x1FF], __ATOMIC_ACQUIRE) != 0;
}

// The owner's table of live windows, mapped read-only; nullptr when it cannot be had or is
// not a plain file of ours of the right size (the sender then asks the file system).
const uint8_t* map_live_table(pid_t pid) {
    int fd = plat::fs::open_named_host(live_table_of(pid), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat st;
    void* m = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_size == static_cast<off_t>(wire::kLiveTableSize))
        m = ::mmap(nullptr, wire::kLiveTableSize, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    return m == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(m);
}

void close_conn(const std::shared_ptr<Conn>& c) {
    for (QSocketNotifier** n : {&c->notifier, &c->write_notifier}) {
        if (!*n) continue;
        (*n)->setEnabled(false);
        (*n)->deleteLater();
        *n = nullptr;
    }
    c->out.clear();
    c->out_off = 0;
    c->connecting = false;
    if (c->fd >= 0) ::close(c->fd);
    c->fd = -1;
    c->dead = true;
    if (c->live) ::munmap(const_cast<uint8_t*>(c->live), wire::kLiveTableSize);
    c->live = nullptr;
    if (c->pidfd >= 0) ::close(c->pidfd);
    c->pidfd = -1;
    auto& g = ipc();
    if (c->incoming) {
        std::erase(g.incoming, c);
    } else {
        auto it = g.outgoing.find(c->peer_pid);
        if (it != g.outgoing.end() && it->second == c) g.outgoing.erase(it);
    }
}

// Reads what the socket holds into the connection's buffer. Marks it dead on end of
// stream or error. Returns whether bytes arrived. A read that does not fill the buffer
// took all there was: the next one would only say so (the callers' polls and notifiers
// are level-triggered, so bytes that come later are seen then).
bool read_some(Conn& c) {
    if (c.dead || c.fd < 0) return false;
    bool got = false;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c.in.append(buf, static_cast<size_t>(n));
            got = true;
            // Do not let one peer grow the buffer without bound while we are not taking
            // frames (we only drain while writing): the socket's own buffer holds the rest.
            if (c.in.size() > 2 * (sizeof(wire::Header) + wire::kMaxPayload)) break;
            if (static_cast<size_t>(n) < sizeof buf) break;
            continue;
        }
        if (n == 0) {
            c.dead = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            c.dead = true;
        }
        break;
    }
    return got;
}

// Takes one complete frame from the buffer. A malformed header kills the connection.
bool take_frame(Conn& c, Frame* f) {
    if (c.in.size() < sizeof(wire::Header)) return false;
    wire::Header h;
    std::memcpy(&h, c.in.data(), sizeof h);
    if (h.magic != wire::kMagic || h.length > wire::kMaxPayload) {
        c.in.clear();
        c.dead = true;
        return false;
    }
    size_t total = sizeof h + h.length;
    if (c.in.size() < total) return false;
    f->h = h;
    f->payload.assign(c.in, sizeof h, h.length);
    c.in.erase(0, total);
    return true;
}

// Moves the replies buffered on an outgoing connection into its stash.
void stash_replies(Conn& c) {
    Frame f;
    while (take_frame(c, &f)) {
        // The reply to a request nobody waits for any more is dropped.
        if (f.h.type == wire::kReply && c.abandoned.erase(f.h.id) == 0)
            c.replies[f.h.id] = {f.h, std::move(f.payload)};
        // (the frames held behind it go out from release_held)
        // Anything else on a connection we opened is not ours to serve: ignored.
    }
    if (c.stalled && !c.holding()) {
        c.stalled = false;
        std::fprintf(stderr, "qel[%d]: process %d answers again: what waited for it has gone out in order\n",
                     static_cast<int>(own_pid()), static_cast<int>(c.peer_pid));
    }
}

std::vector<std::shared_ptr<Conn>> all_conns() {
    auto& g = ipc();
    std::vector<std::shared_ptr<Conn>> v = g.incoming;
    for (auto& [pid, c] : g.outgoing) v.push_back(c);
    return v;
}

// Writes what waits in the connection's queue as far as the socket takes it now. A peer
// that has gone marks the connection dead. The write notifier is on while bytes wait.
void flush(const std::shared_ptr<Conn>& c) {
    while (c->pending() > 0 && !c->dead && c->fd >= 0 && !c->connecting) {
        ssize_t n = ::send(c->fd, c->out.data() + c->out_off, c->pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->out_off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        c->dead = true;
    }
    if (c->pending() == 0) {
        c->out.clear();
        c->out_off = 0;
    } else if (c->out_off > (1u << 20) && c->out_off * 2 > c->out.size()) {
        c->out.erase(0, c->out_off);
        c->out_off = 0;
    }
    if (c->write_notifier) c->write_notifier->setEnabled(c->pending() > 0 && !c->dead);
}

void watch_writes(const std::shared_ptr<Conn>& c);

enum class Queued { kYes, kFull, kBroken };

// Puts a frame on its way to the peer: written now as far as the socket takes it, the rest
// kept in order behind what already waits. A post is refused (kFull) while the posts and
// other frames waiting for this peer reach kMaxQueuedPostBytes; any frame beyond
// kMaxQueuedBytes is refused, and an incoming connection whose peer does not read its
// replies is closed then.
Queued enqueue(const std::shared_ptr<Conn>& c, const std::string& bytes, bool post) {
    if (c->dead) return Queued::kBroken;
    if (!c->incoming && c->holding()) {
        // Behind a request given up on that the owner has not answered (see Conn::held).
        if (c->held.size() + bytes.size() > kMaxQueuedBytes) return Queued::kFull;
        c->held += bytes;
        return Queued::kYes;
    }
    const size_t waiting = c->pending();
    if (post && waiting >= kMaxQueuedPostBytes) return Queued::kFull;
    if (waiting + bytes.size() > kMaxQueuedBytes) {
        if (c->incoming) {
            c->dead = true;
            return Queued::kBroken;
        }
        return Queued::kFull;
    }
    if (waiting == 0) {
        c->out.clear();
        c->out_off = 0;
    }
    c->out += bytes;
    flush(c);
    if (c->dead) return Queued::kBroken;
    if (c->pending() > 0) watch_writes(c);
    return Queued::kYes;
}

// Whether the frames held behind given-up requests may go out: the owner has answered every
// one of those that went out (their replies taken by stash_replies).
bool release_due(const Conn& c) {
    if (c.held.empty() || c.dead) return false;
    for (const auto& [id, out] : c.abandoned)
        if (out) return false;
    return true;
}

bool pointer_move(const wire::Header& h) {
    return (h.type == wire::kSend || h.type == wire::kPost) && h.data_kind == wire::kDataNone &&
           (h.msg == WM_MOUSEMOVE || h.msg == WM_NCMOUSEMOVE);
}

// The held frames with their pointer moves coalesced: of the moves of one message number
// to one window with nothing else for that window between them, only the last goes out (a
// stopped owner may have been sent thousands; where the pointer went meanwhile is of no
// use to it, and each would be a request it serves). Only sends nobody waits for are
// dropped (a send without a bound waits in the queue for its own answer): their ids leave
// the connection's lists.
std::string coalesce_moves(Conn& c) {
    struct Span {
        size_t at, size;
        wire::Header h;
    };
    std::vector<Span> frames;
    for (size_t at = 0; at + sizeof(wire::Header) <= c.held.size();) {
        Span f{at, 0, {}};
        std::memcpy(&f.h, c.held.data() + at, sizeof f.h);
        f.size = sizeof f.h + f.h.length;
        if (f.size > c.held.size() - at) break;
        frames.push_back(f);
        at += f.size;
    }
    // From the last frame back: the windows and messages of a move later in the same run.
    std::set<std::pair<uint32_t, uint32_t>> later;
    std::vector<bool> keep(frames.size(), true);
    for (size_t i = frames.size(); i-- > 0;) {
        const wire::Header& h = frames[i].h;
        const bool waited_for = h.type == wire::kSend && c.abandoned.count(h.id) == 0;
        if (!pointer_move(h) || waited_for) {
            later.erase(later.lower_bound({h.hwnd, 0}), later.upper_bound({h.hwnd, UINT32_MAX}));
            if (pointer_move(h)) later.insert({h.hwnd, h.msg});
        } else if (!later.insert({h.hwnd, h.msg}).second) {
            keep[i] = false;
            if (h.type == wire::kSend) {
                c.held_ids.erase(h.id);
                c.abandoned.erase(h.id);
            }
        }
    }
    std::string out;
    size_t end = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (keep[i]) out.append(c.held, frames[i].at, frames[i].size);
        end = frames[i].at + frames[i].size;
    }
    out.append(c.held, end, std::string::npos);
    return out;
}

// Sends the held frames on their way (their pointer moves coalesced); the given-up requests
// among them have gone out then.
void release_now(const std::shared_ptr<Conn>& c) {
    std::string bytes = coalesce_moves(*c);
    c->held.clear();
    for (uint32_t id : c->held_ids)
        if (auto it = c->abandoned.find(id); it != c->abandoned.end()) it->second = true;
    c->held_ids.clear();
    if (c->pending() == 0) {
        c->out.clear();
        c->out_off = 0;
    }
    c->out += bytes;
    flush(c);
    if (!c->dead && c->pending() > 0) watch_writes(c);
}

// The frames held behind given-up requests go out once the owner has answered those, from
// the loop: never inside a send's wait, where the owner would get the whole queue at once
// while this process waits (the end of the wait hands them to the loop's pump).
void release_held(const std::shared_ptr<Conn>& c) {
    if (ipc().waits > 0 || !release_due(*c)) return;
    release_now(c);
}

void send_reply(const std::shared_ptr<Conn>& c, wire::Header rep, const std::string& payload) {
    rep.type = wire::kReply;
    reg_flush();  // what the request changed is in the registry before the peer hears back
    enqueue(c, wire::encode(rep, payload), false);
}

// Messages whose lParam is a pointer: from another process they are only taken with the
// data that travels in the frame (data kind); without it they are dropped, never called
// with an integer that the procedure would take for a pointer.
wire::DataKind data_kind_of(UINT msg) {
    switch (msg) {
    case WM_COPYDATA: return wire::kDataCopy;
    case WM_SETTEXT: return wire::kDataText;
    case WM_GETTEXT: return wire::kDataTextBuffer;
    default: return wire::kDataNone;
    }
}
bool pointer_message(UINT msg) {
    switch (msg) {
    case WM_CREATE: case WM_COPYDATA: case WM_SETTEXT: case WM_GETTEXT: case WM_DRAWITEM: case WM_MEASUREITEM:
        return true;
    default:
        return false;
    }
}

// Serves one request frame that arrived on an incoming connection.
void handle_request(const std::shared_ptr<Conn>& c, Frame& f) {
    const wire::Header& h = f.h;
    switch (h.type) {
    case wire::kPost: {
        if (pointer_message(h.msg) || h.data_kind != wire::kDataNone) return;  // no data in a post
        if (is_local(h.hwnd) && find_window(h.hwnd)) {
            state().queue.push_back({h.hwnd, h.msg, static_cast<WPARAM>(h.wparam),
                                     static_cast<LPARAM>(h.lparam), false});
            schedule_pump();
        }
        return;
    }
    case wire::kSend: {
        wire::Header rep;
        rep.id = h.id;
        rep.hwnd = h.hwnd;
        std::string rp;
        LRESULT result = 0;
        // A message that needs its data arrives only with it; any other carries none.
        const bool well_formed = h.data_kind == data_kind_of(h.msg) && (h.data_kind != wire::kDataNone ||
                                                                        !pointer_message(h.msg));
        if (well_formed && is_local(h.hwnd) && find_window(h.hwnd)) {
            switch (h.data_kind) {
            case wire::kDataCopy: {
                COPYDATASTRUCT cds;
                cds.dwData = static_cast<uintptr_t>(h.a[0]);
                cds.cbData = static_cast<uint32_t>(f.payload.size());
                cds.lpData = f.payload.empty() ? nullptr : f.payload.data();
                result = call_proc(h.hwnd, h.msg, static_cast<WPARAM>(h.wparam),
                                   reinterpret_cast<LPARAM>(&cds));
                break;
            }
            case wire::kDataText: {
                std::string text = f.payload;  // NUL-terminated by std::string
                // a[1] = 1: the sender's text pointer was null.
                result = call_proc(h.hwnd, h.msg, static_cast<WPARAM>(h.wparam),
                                   h.a[1] == 1 ? 0 : reinterpret_cast<LPARAM>(text.c_str()));
                break;
            }
            case wire::kDataTextBuffer: {
                size_t n = static_cast<size_t>(std::min<uint64_t>(h.wparam, wire::kMaxPayload));
                std::vector<char> buf(n + 1, '\0');
                result = call_proc(h.hwnd, h.msg, n, reinterpret_cast<LPARAM>(buf.data()));
                buf[n] = '\0';
                rp.assign(buf.data(), ::strnlen(buf.data(), n));
                break;
            }
            default:
                result = call_proc(h.hwnd, h.msg, static_cast<WPARAM>(h.wparam),
                                   static_cast<LPARAM>(h.lparam));
            }
        }
        rep.lparam = result;
        send_reply(c, rep, rp);
        return;
    }
    case wire::kOp: {
        wire::Header rep;
        rep.id = h.id;
        rep.hwnd = h.hwnd;
        std::string rp;
        if (is_local(h.hwnd) && find_window(h.hwnd)) run_local_op(h, rep, rp);
        send_reply(c, rep, rp);
        return;
    }
    default:
        return;  // a reply on an incoming connection: nothing waits for it here
    }
}

// Handles the frames buffered on one incoming connection. Each frame is taken out of the
// buffer before it is handled, so a nested wait inside a handler sees only later frames.
// Returns whether a frame was handled.
bool serve_one(const std::shared_ptr<Conn>& c) {
    Frame f;
    if (!take_frame(*c, &f)) return false;
    handle_request(c, f);
    return true;
}

void serve_all(const std::shared_ptr<Conn>& c) {
    while (!c->dead || !c->in.empty()) {
        if (!serve_one(c)) break;
    }
    if (c->dead) close_conn(c);
}

void watch(const std::shared_ptr<Conn>& c);

// Accepting stops for kAcceptPauseMs after it failed for want of descriptors or memory:
// the listener stays readable, and taking that as news again at once would spin.
void pause_accepting() {
    auto& g = ipc();
    g.accept_paused = true;
    g.accept_resume = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
    if (g.listen_notifier) g.listen_notifier->setEnabled(false);
    if (QCoreApplication::instance()) {
        QTimer::singleShot(kAcceptPauseMs, [] {
            auto& g = ipc();
            if (!g.accept_paused) return;
            g.accept_paused = false;
            if (g.listen_notifier) g.listen_notifier->setEnabled(true);
        });
    }
}

// Whether the listener may be watched now (waits look at the clock themselves).
bool accepting() {
    auto& g = ipc();
    if (g.listen_fd < 0) return false;
    if (g.accept_paused && std::chrono::steady_clock::now() >= g.accept_resume) {
        g.accept_paused = false;
        if (g.listen_notifier) g.listen_notifier->setEnabled(true);
    }
    return !g.accept_paused;
}

void accept_pending() {
    auto& g = ipc();
    if (!accepting()) return;
    for (;;) {
        int fd = ::accept4(g.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                ++g.accept_failures.count;
                g.accept_failures.last_errno = errno;
                pause_accepting();
            }
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
            // Another user (or one we cannot identify): closed before a byte is read.
            ::close(fd);
            continue;
        }
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        c->incoming = true;
        c->peer_pid = cred.pid;
        g.incoming.push_back(c);
        watch(c);
    }
}

void watch(const std::shared_ptr<Conn>& c) {
    if (!QCoreApplication::instance()) return;
    c->notifier = new QSocketNotifier(c->fd, QSocketNotifier::Read);
    std::weak_ptr<Conn> wc = c;
    QObject::connect(c->notifier, &QSocketNotifier::activated, [wc]() {
        auto c = wc.lock();
        if (!c) return;
        read_some(*c);
        if (c->incoming) {
            serve_all(c);
            check_modal_done();
        } else {
            stash_replies(*c);
            release_held(c);
            if (c->dead) close_conn(c);
        }
    });
}

void watch_writes(const std::shared_ptr<Conn>& c) {
    if (c->write_notifier || c->fd < 0 || !QCoreApplication::instance()) return;
    c->write_notifier = new QSocketNotifier(c->fd, QSocketNotifier::Write);
    std::weak_ptr<Conn> wc = c;
    QObject::connect(c->write_notifier, &QSocketNotifier::activated, [wc]() {
        auto c = wc.lock();
        if (!c) return;
        flush(c);
        if (c->dead) close_conn(c);
    });
    c->write_notifier->setEnabled(c->pending() > 0);
}

enum class Dial { kConnected, kNoRoom, kFailed };

// One non-blocking connect to the endpoint of pid; on success the descriptor, checked to
// be that process of this user.
Dial dial(pid_t pid, int* out_fd) {
    fs::path p = endpoint_of(pid);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string ps = p.string();
    if (ps.size() >= sizeof addr.sun_path) return Dial::kFailed;
    std::memcpy(addr.sun_path, ps.c_str(), ps.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Dial::kFailed;
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // A full listen queue: the owner has not accepted for a while (busy or hung).
        const bool no_room = errno == EAGAIN || errno == EWOULDBLOCK;
        ::close(fd);
        return no_room ? Dial::kNoRoom : Dial::kFailed;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid() ||
        cred.pid != pid) {
        ::close(fd);
        return Dial::kFailed;
    }
    *out_fd = fd;
    return Dial::kConnected;
}

// A connection becomes usable: its owner's table, its pidfd, its notifiers, and what waited.
void connected(const std::shared_ptr<Conn>& c, int fd) {
    c->fd = fd;
    c->connecting = false;
    // Taken after the listener proved to be the owner, so both belong to that process (it
    // made its table before it listened).
    c->live = map_live_table(c->peer_pid);
    c->pidfd = plat::process::open_pidfd(c->peer_pid);
    watch(c);
    flush(c);
    if (c->pending() > 0) watch_writes(c);
}

void retry_connecting();

// Tries a waiting connection again; false when it is given up (the owner is gone).
bool redial(const std::shared_ptr<Conn>& c) {
    if (!c->connecting) return !c->dead;
    int fd = -1;
    switch (dial(c->peer_pid, &fd)) {
    case Dial::kConnected: connected(c, fd); return !c->dead;
    case Dial::kNoRoom:
        if (pid_alive(c->peer_pid)) return true;
        [[fallthrough]];
    case Dial::kFailed: close_conn(c); return false;
    }
    return false;
}

void retry_connecting() {
    auto& g = ipc();
    bool waiting = false;
    for (auto& [pid, c] : std::map<pid_t, std::shared_ptr<Conn>>(g.outgoing))
        if (c->connecting && redial(c) && c->connecting) waiting = true;
    if (!waiting && g.connect_retry) g.connect_retry->stop();
}

void retry_later() {
    auto& g = ipc();
    if (!QCoreApplication::instance()) return;
    if (!g.connect_retry) {
        g.connect_retry = new QTimer;
        g.connect_retry->setInterval(kConnectRetryMs);
        QObject::connect(g.connect_retry, &QTimer::timeout, [] { retry_connecting(); });
    }
    if (!g.connect_retry->isActive()) g.connect_retry->start();
}

std::shared_ptr<Conn> connect_to(pid_t pid) {
    auto& g = ipc();
    if (auto it = g.outgoing.find(pid); it != g.outgoing.end()) {
        auto c = it->second;
        // An end of stream not seen yet is found by the write (broken pipe) or the wait.
        if (!c->dead) return c;
        close_conn(c);
    }
    int fd = -1;
    Dial d = dial(pid, &fd);
    if (d == Dial::kFailed) return nullptr;
    auto c = std::make_shared<Conn>();
    c->peer_pid = pid;
    g.outgoing[pid] = c;
    if (d == Dial::kConnected) {
        connected(c, fd);
    } else {
        // The owner's listener has no room: frames wait here and connecting is tried again.
        c->connecting = true;
        retry_later();
    }
    return c;
}

// Frames that a wait read from a socket but did not handle: the socket's notifier will not
// fire for them again, so the loop's pump takes them.
// So do held frames whose owner answered while a wait kept them (release_held).
void hand_leftovers_to_loop() {
    auto& g = ipc();
    for (auto& in : g.incoming)
        if (!in->in.empty() || in->dead) {
            schedule_pump();
            return;
        }
    for (auto& [pid, o] : g.outgoing)
        if (release_due(*o)) {
            schedule_pump();
            return;
        }
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

bool wait_reply_inner(const std::shared_ptr<Conn>& c, uint32_t id, Frame* out, Deadline deadline);

// Waits for the reply to request id on c, until the deadline (none: no limit) or an ending
// signal; the request is then given up (its reply dropped when it comes). Meanwhile serves
// requests that peers send to this process's windows (nested) and keeps posts for the loop.
bool wait_reply(const std::shared_ptr<Conn>& c, uint32_t id, Frame* out, Deadline deadline) {
    auto& g = ipc();
    ++g.waits;
    bool ok = wait_reply_inner(c, id, out, deadline);
    --g.waits;
    hand_leftovers_to_loop();
    return ok;
}

bool wait_reply_inner(const std::shared_ptr<Conn>& c, uint32_t id, Frame* out, Deadline deadline) {
    auto& g = ipc();
    auto last_look = std::chrono::steady_clock::now();
    // Read by the window layer's loop, not here: its byte stays for the loop's notifier.
    const int end_fd = plat::process::end_signal_fd();
    for (;;) {
        stash_replies(*c);
        // A send without a bound waits behind the given-up requests: its frames go out as
        // soon as the owner has answered those, or it would wait for ever.
        if (c->held_ids.count(id) != 0 && release_due(*c)) release_now(c);
        if (auto it = c->replies.find(id); it != c->replies.end()) {
            out->h = it->second.first;
            out->payload = std::move(it->second.second);
            c->replies.erase(it);
            return true;
        }
        if (c->dead) {
            close_conn(c);
            return false;
        }
        // The program is ending (its close comes from the loop), or the owner took too
        // long: the request stays on its way (queued bytes go out from the loop), nobody
        // waits for its answer.
        const bool ending = plat::process::end_signal() != 0;
        if (ending || (deadline && std::chrono::steady_clock::now() >= *deadline)) {
            // One given up on its time limit that went out holds what follows; one given up
            // for the program's end does not (its close must reach its peers).
            c->abandoned[id] = !ending && c->held_ids.count(id) == 0;
            return false;
        }
        // Requests already buffered on incoming connections: one at a time, then look
        // for the reply again (a nested wait may have stashed it). Past kMaxServedInWaits
        // of them inside one another (waits.h: deep enough for the chains of nested sends
        // the programs make), they wait for the loop and their sockets are not read here;
        // a sender whose request waits so may run out its bound, as on a busy receiver.
        const bool serving = g.served_in_waits < kMaxServedInWaits;
        bool served = false;
        for (auto& in : std::vector<std::shared_ptr<Conn>>(g.incoming)) {
            if (serving) {
                ++g.served_in_waits;
                served = serve_one(in);
                --g.served_in_waits;
                if (served) break;
            }
            if (in->dead && in->in.empty()) close_conn(in);
        }
        if (served) continue;
        for (auto& [pid, o] : std::map<pid_t, std::shared_ptr<Conn>>(g.outgoing))
            if (o != c) stash_replies(*o);
        // A connection the owner's listener had no room for: try again (the request waits
        // in its queue); the owner's end gives it up.
        bool connecting = false;
        for (auto& [pid, o] : std::map<pid_t, std::shared_ptr<Conn>>(g.outgoing))
            if (o->connecting) {
                redial(o);
                connecting = connecting || o->connecting;
            }
        if (c->dead) continue;

        auto conns = all_conns();
        if (std::find(conns.begin(), conns.end(), c) == conns.end()) conns.push_back(c);
        std::vector<pollfd> pfds;
        for (auto& x : conns)
            if (!x->dead && x->fd >= 0 && (serving || !x->incoming || x->pending()))
                pfds.push_back({x->fd, static_cast<short>((serving || !x->incoming ? POLLIN : 0) |
                                                          (x->pending() ? POLLOUT : 0)),
                                0});
        const bool listening = accepting();
        if (listening) pfds.push_back({g.listen_fd, POLLIN, 0});
        // The owner's end, also when a child of it still holds its end of the connection.
        const int pidfd = c->pidfd;
        if (pidfd >= 0) pfds.push_back({pidfd, POLLIN, 0});
        if (end_fd >= 0) pfds.push_back({end_fd, POLLIN, 0});
        int timeout = connecting ? kConnectRetryMs : 250;
        if (!listening && g.listen_fd >= 0) timeout = std::min(timeout, kAcceptPauseMs);
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, timeout));
        }
        int r = ::poll(pfds.data(), pfds.size(), timeout);
        if (r < 0 && errno != EINTR) return false;
        const auto now = std::chrono::steady_clock::now();
        if (r <= 0 || now - last_look > std::chrono::milliseconds(250)) {
            last_look = now;
            // A peer that died with the connection still open elsewhere (a descriptor
            // inherited by its child) never shows an end of stream: look at the process.
            if (!pid_alive(c->peer_pid)) {
                close_conn(c);
                return false;
            }
            if (r <= 0) continue;
        }
        bool owner_ended = false;
        for (auto& pf : pfds) {
            if (!pf.revents) continue;
            if (pf.fd == pidfd) {
                owner_ended = true;
                continue;
            }
            if (pf.fd == end_fd) continue;  // looked at above, on the next round
            if (listening && pf.fd == g.listen_fd) {
                accept_pending();
                continue;
            }
            for (auto& x : conns) {
                if (x->fd != pf.fd || x->dead) continue;
                if (pf.revents & POLLOUT) flush(x);
                if (pf.revents & (POLLIN | POLLHUP | POLLERR)) read_some(*x);
            }
        }
        if (owner_ended && !c->dead) {
            // A reply it wrote before it ended may still wait in the socket.
            while (read_some(*c)) {
            }
            c->dead = true;
        }
    }
}

void cleanup_at_exit() {
    auto& g = ipc();
    for (HWND h : g.window_files) {
        set_live(h, false);
        ::unlink(window_file(h).c_str());
    }
    g.window_files.clear();
    if (!g.endpoint.empty()) ::unlink(g.endpoint.c_str());
    if (!g.live_path.empty()) ::unlink(g.live_path.c_str());
}

// Removes the files of processes that are gone (and of an earlier process with our pid).
void remove_stale_files(const fs::path& dir) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        unsigned long long n = 0;
        pid_t pid = 0;
        char* end = nullptr;
        if (name.size() > 5 && (name.ends_with(".sock") || name.ends_with(".live"))) {
            n = std::strtoull(name.c_str(), &end, 10);
            if (end != name.c_str() + name.size() - 5) continue;
            pid = static_cast<pid_t>(n);
        } else if (name.size() > 1 && name[0] == 'w') {
            n = std::strtoull(name.c_str() + 1, &end, 10);
            if (*end != '\0' && std::strcmp(end, ".new") != 0) continue;
            pid = owner_of(static_cast<HWND>(n));
        } else {
            continue;
        }
        if (pid == own_pid() || !pid_alive(pid)) ::unlink(it->path().c_str());
    }
}

// Our table of live windows, made before the endpoint listens so every sender that
// connects finds it. Without it senders ask the file system for each window (as before
// they connect).
void make_live_table() {
    auto& g = ipc();
    fs::path p = live_table_of(own_pid());
    ::unlink(p.c_str());
    int fd = plat::fs::open_named_host(p, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    void* m = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(wire::kLiveTableSize)) == 0)
        m = ::mmap(nullptr, wire::kLiveTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (m == MAP_FAILED) {
        ::unlink(p.c_str());
        return;
    }
    g.live = static_cast<uint8_t*>(m);
    g.live_path = p;
}

// The connection for a send or post to another process's window; nullptr when hwnd does
// not name a live window (at once, without asking its owner). kept: an open connection
// answered from the owner's table (the owner may have ended since).
std::shared_ptr<Conn> conn_for(HWND hwnd, bool* kept) {
    *kept = false;
    if (!handle_well_formed(hwnd) || ipc().dir.empty()) return nullptr;
    const pid_t pid = owner_of(hwnd);
    auto& g = ipc();
    if (auto it = g.outgoing.find(pid); it != g.outgoing.end() && !it->second->dead && it->second->live) {
        *kept = true;
        return live_in(*it->second, hwnd) ? it->second : nullptr;
    }
    if (!remote_alive(hwnd)) return nullptr;
    return connect_to(pid);
}

// Puts a frame (a request gets the connection's next id) on its way to the owner of hwnd;
// the connection, or nullptr when hwnd is not a live window or the frame was refused (a
// post while too much waits for that owner). A kept connection that turns out broken (its
// owner ended, or closed it) is given up; when the file system still says the window
// lives, the frame goes once more on a new connection.
std::shared_ptr<Conn> write_to_owner(HWND hwnd, wire::Header& h, std::string_view payload) {
    bool kept = false;
    auto c = conn_for(hwnd, &kept);
    const bool post = h.type == wire::kPost;
    reg_flush();  // a peer told something may ask about our windows: the registry is current
    if (c && c->holding()) {
        // Answers the owner gave since the loop last looked (waiting in the socket) end its
        // hold before this frame is judged by it: once it has answered, sends wait as ever.
        read_some(*c);
        stash_replies(*c);
        release_held(c);
    }
    for (;;) {
        if (!c) return nullptr;
        if (!post) {
            h.id = c->next_id++;
            if (c->next_id == 0) c->next_id = 1;
        }
        switch (enqueue(c, wire::encode(h, payload), post)) {
        case Queued::kYes: return c;
        case Queued::kFull: return nullptr;
        case Queued::kBroken: break;
        }
        close_conn(c);
        if (!kept || !remote_alive(hwnd)) return nullptr;
        kept = false;
        c = connect_to(owner_of(hwnd));
    }
}

}  // namespace

bool ipc_init(std::string* why) {
    auto& g = ipc();
    fs::path dir = runtime_dir();
    if (!prepare_runtime_dir(dir, why)) return false;
    g.dir = dir;
    remove_stale_files(dir);
    make_live_table();
    fs::path p = endpoint_of(own_pid());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string ps = p.string();
    if (ps.size() >= sizeof addr.sun_path) {
        *why = "runtime folder path too long for a socket: " + ps;
        return false;
    }
    std::memcpy(addr.sun_path, ps.c_str(), ps.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ::unlink(ps.c_str());
    mode_t old = ::umask(0177);
    int r = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (r != 0 || ::listen(fd, 64) != 0) {
        *why = "cannot listen on " + ps + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    g.listen_fd = fd;
    g.endpoint = p;
    g.listen_notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(g.listen_notifier, &QSocketNotifier::activated, [] { accept_pending(); });
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(cleanup_at_exit);
    }
    return true;
}

bool remote_alive(HWND hwnd) {
    if (!handle_well_formed(hwnd) || ipc().dir.empty()) return false;
    struct stat st;
    if (::stat(window_file(hwnd).c_str(), &st) != 0) return false;
    return pid_alive(owner_of(hwnd));
}

fs::path ipc_dir() { return ipc().endpoint.empty() ? fs::path() : ipc().dir; }

bool alive_anywhere(HWND hwnd) {
    if (is_local(hwnd)) return find_window(hwnd) != nullptr;
    return remote_alive(hwnd);
}

bool ipc_request(HWND hwnd, wire::Header req, std::string_view payload, Frame* reply, int timeout_ms) {
    if (payload.size() > wire::kMaxPayload) return false;
    req.hwnd = hwnd;
    auto c = write_to_owner(hwnd, req, payload);
    if (!c) return false;
    // Frames go into `held` only while it holds some: this one is among them.
    if (!c->held.empty()) c->held_ids.insert(req.id);
    Deadline deadline;
    if (timeout_ms >= 0) {
        // An owner that has not answered an earlier request it was given up on takes no
        // sends now (a stopped process, or one held in a wait of its own): this one waits
        // in order behind it, and nobody waits for its answer.
        if (c->holding()) {
            c->abandoned[req.id] = c->held_ids.count(req.id) == 0;
            return false;
        }
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    if (wait_reply(c, req.id, reply, deadline)) return true;
    if (deadline && !c->dead && !c->stalled && plat::process::end_signal() == 0 &&
        std::chrono::steady_clock::now() >= *deadline) {
        // Given up on its time limit: said once, until the owner has answered all of it.
        c->stalled = true;
        std::fprintf(stderr,
                     "qel[%d]: process %d did not answer within %d ms (%s %u for window %u): given up; what "
                     "follows for it waits in order until it answers, and bounded sends to it fail at once\n",
                     static_cast<int>(own_pid()), static_cast<int>(c->peer_pid), timeout_ms,
                     req.type == wire::kOp ? "operation" : "message", static_cast<unsigned>(req.msg),
                     static_cast<unsigned>(hwnd));
    }
    return false;
}

bool ipc_post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    wire::Header h;
    h.type = wire::kPost;
    h.hwnd = hwnd;
    h.msg = msg;
    h.wparam = wParam;
    h.lparam = lParam;
    return write_to_owner(hwnd, h, {}) != nullptr;
}

void ipc_handle_buffered() {
    auto& g = ipc();
    for (auto& c : std::vector<std::shared_ptr<Conn>>(g.incoming)) serve_all(c);
    for (auto& [pid, c] : std::map<pid_t, std::shared_ptr<Conn>>(g.outgoing)) {
        stash_replies(*c);
        release_held(c);
    }
}

void ipc_window_created(HWND hwnd) {
    auto& g = ipc();
    if (g.dir.empty() || g.endpoint.empty()) return;
    // The window's registry record is also the file that says it lives.
    if (reg_create(hwnd)) {
        g.window_files.push_back(hwnd);
        set_live(hwnd, true);
    }
}

fs::path ipc_window_file(HWND hwnd) {
    auto& g = ipc();
    if (g.dir.empty()) return {};
    return window_file(hwnd);
}

pid_t owner_of(HWND h) { return static_cast<pid_t>(h >> 9); }

bool handle_well_formed(HWND h) {
    return h != 0 && h <= 0x7FFFFFFFu && (h & 0x1FF) != 0 && (h >> 9) != 0;
}

bool pid_alive(pid_t pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

void ipc_window_destroyed(HWND hwnd) {
    auto& g = ipc();
    auto it = std::find(g.window_files.begin(), g.window_files.end(), hwnd);
    if (it == g.window_files.end()) return;
    g.window_files.erase(it);
    set_live(hwnd, false);
    ::unlink(window_file(hwnd).c_str());
    fs::path tmp = window_file(hwnd);
    tmp += ".new";
    ::unlink(tmp.c_str());
}

}  // namespace detail

fs::path runtime_dir() {
    if (const char* d = std::getenv("QEL_RUNTIME_DIR"); d && *d) return fs::path(d);
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) return fs::path(x) / "qel";
    return fs::path("/tmp") / ("qel-" + std::to_string(::geteuid()));
}

bool prepare_runtime_dir(const fs::path& dir, std::string* why) {
    std::string local;
    if (!why) why = &local;
    if (dir.empty() || !dir.is_absolute()) {
        *why = "runtime folder must be an absolute path: " + dir.string();
        return false;
    }
    // Missing folders are created one level at a time, each 0700.
    fs::path cur;
    for (const auto& part : dir) {
        cur /= part;
        if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = "cannot create " + cur.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
        *why = "cannot examine " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = dir.string() + " is not a folder (or is a symbolic link)";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *why = dir.string() + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        *why = dir.string() + " is open to the group or others (mode must be 0700)";
        return false;
    }
    // Ours and private but narrower than 0700 (mkdir's mode cut by a umask such as 0177):
    // the owner's rights are given back, else no endpoint could be made in it.
    if ((st.st_mode & 0700) != 0700 && ::chmod(dir.c_str(), (st.st_mode & 07000) | 0700) != 0) {
        *why = "cannot give " + dir.string() + " mode 0700: " + std::strerror(errno);
        return false;
    }
    return true;
}

fs::path endpoint_path() { return detail::ipc().endpoint; }

pid_t window_process(HWND hwnd) { return hwnd ? detail::owner_of(hwnd) : 0; }

AcceptFailures accept_failures() { return detail::ipc().accept_failures; }

}  // namespace plat::win
