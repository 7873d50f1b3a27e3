// The window layer against peers it cannot trust to be quick or well-formed, each a real
// second process: a peer that stops reading, a peer that never accepts, a hung peer asked
// about its window and found by its title, a peer that ends while a send waits for it to
// accept, frames that lack the data their message needs, and an endpoint whose accepts
// fail. The sender's loop keeps running, each call ends within its limit, nothing crashes.
#include "peer_protocol.h"
#include "win_test_util.h"

#include "plat/base/text/text.h"
#include "plat/win/wire.h"

#include <QTimer>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <filesystem>
#include <thread>

using namespace plat::win;
using namespace win_peer;
using win_test::ms_since;
using win_test::Peer;
using win_test::wait_for;

namespace {

struct Seen {
    bool report = false;
    WPARAM report_count = 0;
    LPARAM report_ordered = 0;
    int ticks = 0;
    int pings = 0;
};
Seen g;

LRESULT test_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case T_REPORT: g.report = true; g.report_count = wp; g.report_ordered = lp; return 1;
    case T_PING: ++g.pings; return lp * 2;
    case WM_TIMER: ++g.ticks; return 0;
    default: return def_window_proc(h, msg, wp, lp);
    }
}

class Untrusted : public ::testing::Test {
protected:
    void SetUp() override {
        win_test::ensure_init();
        static bool registered = [] {
            WNDCLASS wc;
            wc.class_name = "UntrustedTest";
            wc.proc = test_proc;
            return register_class(wc);
        }();
        ASSERT_TRUE(registered);
        g = Seen{};
        self = create_window("UntrustedTest", "test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
        ASSERT_NE(self, 0u);
        // Our own loop's heartbeat: it must keep ticking while peers misbehave.
        ASSERT_EQ(set_timer(self, 1, 10), 1u);
    }
    void TearDown() override {
        for (int fd : raw) close(fd);
        destroy_window(self);
    }
    // Runs our loop for ms and says how many timer ticks it dispatched meanwhile.
    int ticks_during(int ms) {
        const int before = g.ticks;
        wait_for([] { return false; }, ms);
        return g.ticks - before;
    }
    // Connects to a peer's endpoint without the window layer (as any process could).
    static int raw_connect(pid_t pid) {
        std::string path = (runtime_dir() / (std::to_string(pid) + ".sock")).string();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        return fd;
    }
    // Fills the peer's queue of connections not yet accepted, so that the next connect
    // finds no room.
    void fill_backlog(pid_t pid) {
        for (int i = 0; i < 2000; ++i) {
            int fd = raw_connect(pid);
            if (fd < 0) {
                ASSERT_EQ(errno, EAGAIN) << "connect: " << std::strerror(errno);
                return;
            }
            raw.push_back(fd);
        }
        FAIL() << "the listener took 2000 connections without accepting";
    }
    HWND self = 0;
    std::vector<int> raw;
};

TEST_F(Untrusted, PeerThatStopsReadingNeitherBlocksTheSenderNorGetsUnboundedQueues) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    ASSERT_EQ(send_message(peer.main, P_ADD, 1, 2), 3);  // the connection is open
    // The peer's loop stops in a handler for 4 s: it reads nothing meanwhile.
    ASSERT_TRUE(post_message(peer.main, P_SLEEP, 4000, 0));
    ASSERT_GT(ticks_during(100), 0);
    auto t0 = std::chrono::steady_clock::now();
    double worst = 0;
    LPARAM accepted = 0;
    int refused = 0;
    for (LPARAM i = 0; i < 40000; ++i) {
        auto t = std::chrono::steady_clock::now();
        const bool ok = post_message(peer.main, P_RECORD, 0, accepted);
        worst = std::max(worst, ms_since(t));
        if (ok) {
            ASSERT_EQ(refused, 0) << "a post taken after one was refused";
            ++accepted;
        } else {
            ++refused;
        }
    }
    const double flood_ms = ms_since(t0);
    // The socket's buffer, then our queue of 10000 posts for that peer; the rest refused.
    EXPECT_GE(accepted, 10000);
    EXPECT_LT(accepted, 40000);
    EXPECT_GT(refused, 0);
    EXPECT_LT(worst, 250.0);
    EXPECT_LT(flood_ms, 3000.0);
    // Our loop runs and questions about the peer's window are answered while it sleeps.
    EXPECT_GE(ticks_during(300), 5);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(get_window_text(peer.main), "peer");
    EXPECT_EQ(find_window("PeerWindow", "peer"), peer.main);
    EXPECT_TRUE(is_window(peer.main));
    RECT r;
    EXPECT_TRUE(get_window_rect(peer.main, &r));
    EXPECT_LT(ms_since(t0), 500.0);
    // Awake again, the peer reads what waited: a send (queued behind the posts) is
    // answered, and the posts that were taken arrive complete and in order.
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send_message(peer.main, P_ADD, 2, 3), 5);
    EXPECT_LT(ms_since(t0), 15000.0);
    ASSERT_TRUE(post_message(peer.main, P_FLUSH, self, 0));
    ASSERT_TRUE(wait_for([] { return g.report; }, 15000));
    EXPECT_EQ(g.report_count, static_cast<WPARAM>(accepted));
    EXPECT_EQ(g.report_ordered, 1);
}

TEST_F(Untrusted, PeerThatNeverAcceptsStallsNeitherPostsNorQuestions) {
    auto started = std::chrono::steady_clock::now();
    Peer peer({"--hang-ms", "3000", "--title", "hung-accept"});
    ASSERT_NE(peer.main, 0u);
    ASSERT_NO_FATAL_FAILURE(fill_backlog(peer.pid()));
    auto t0 = std::chrono::steady_clock::now();
    for (LPARAM i = 0; i < 100; ++i) ASSERT_TRUE(post_message(peer.main, P_RECORD, 0, i));
    EXPECT_TRUE(is_window(peer.main));
    EXPECT_EQ(get_window_text(peer.main), "hung-accept");
    EXPECT_EQ(find_window(nullptr, "hung-accept"), peer.main);
    EXPECT_EQ(get_parent(peer.child), peer.main);
    EXPECT_LT(ms_since(t0), 500.0);
    EXPECT_GE(ticks_during(300), 5);
    // A send waits, as on Windows, until the peer takes the connection and answers; the
    // posts queued before it arrive first, in order.
    EXPECT_EQ(send_message(peer.main, P_ADD, 40, 2), 42);
    EXPECT_LT(ms_since(started), 15000.0);
    ASSERT_TRUE(post_message(peer.main, P_FLUSH, self, 0));
    ASSERT_TRUE(wait_for([] { return g.report; }, 10000));
    EXPECT_EQ(g.report_count, 100u);
    EXPECT_EQ(g.report_ordered, 1);
}

TEST_F(Untrusted, SendToAPeerThatNeverAcceptsEndsWhenThePeerEnds) {
    Peer peer({"--hang-ms", "60000"});
    ASSERT_NE(peer.main, 0u);
    ASSERT_NO_FATAL_FAILURE(fill_backlog(peer.pid()));
    const pid_t pid = peer.pid();
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(pid, SIGKILL);
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send_message(peer.main, P_ADD, 1, 2), 0);
    const double waited = ms_since(t0);
    killer.join();
    EXPECT_GE(waited, 400.0);
    EXPECT_LT(waited, 3000.0);
    EXPECT_EQ(peer.wait_exit(5000), 128 + SIGKILL);
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(post_message(peer.main, P_RECORD, 0, 0));
    EXPECT_EQ(send_message(peer.main, P_ADD, 1, 2), 0);
    EXPECT_FALSE(is_window(peer.main));
    EXPECT_EQ(get_window_text(peer.main), "");
    EXPECT_LT(ms_since(t0), 1000.0);
}

TEST_F(Untrusted, HungPeerIsAskedAboutItsWindowAndFoundByTitle) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    const std::string title = plat::text::sj("決算書 ５月分 hung");
    EXPECT_FALSE(show_window(peer.main, SW_SHOWNORMAL));
    EXPECT_TRUE(set_window_pos(peer.main, 0, 30, 40, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE));
    EXPECT_TRUE(set_window_text(peer.main, title));
    EXPECT_FALSE(enable_window(peer.main, false));
    RECT client_before;
    ASSERT_TRUE(get_client_rect(peer.main, &client_before));
    ASSERT_TRUE(post_message(peer.main, P_SLEEP, 5000, 0));
    ASSERT_GT(ticks_during(150), 0);  // the peer is asleep in its handler now

    struct Ask {
        const char* what;
        std::function<bool()> check;
    };
    const HWND main = peer.main, child = peer.child;
    const std::vector<Ask> asks = {
        {"text", [&] { return get_window_text(main) == title; }},
        {"by class and title", [&] { return find_window("peerwindow", title.c_str()) == main; }},
        {"by title", [&] { return find_window(nullptr, title.c_str()) == main; }},
        {"a child is not found", [&] { return find_window(nullptr, "child") == 0; }},
        {"visible", [&] { return is_window_visible(main) && is_window_visible(child); }},
        {"disabled", [&] { return !is_window_enabled(main); }},
        {"not minimized or maximized", [&] { return !is_iconic(main) && !is_zoomed(main); }},
        {"rectangle",
         [&] {
             RECT r;
             return get_window_rect(main, &r) && r.left == 30 && r.top == 40 && r.right == 330 && r.bottom == 240;
         }},
        {"client rectangle",
         [&] {
             RECT c;
             return get_client_rect(main, &c) && c.right == client_before.right && c.bottom == client_before.bottom &&
                    c.right > 250;
         }},
        {"client origin",
         [&] {
             POINT p{0, 0};
             return client_to_screen(main, &p) && p.x >= 30 && p.x < 60 && p.y >= 40 && p.y < 100;
         }},
        {"parent", [&] { return get_parent(child) == main && get_parent(main) == 0; }},
        {"alive", [&] { return is_window(main) && is_window(child); }},
    };
    auto all = std::chrono::steady_clock::now();
    for (const Ask& a : asks) {
        SCOPED_TRACE(a.what);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(a.check());
        EXPECT_LT(ms_since(t0), 200.0);
    }
    EXPECT_LT(ms_since(all), 1000.0);
    EXPECT_GE(ticks_during(200), 3);
    // When it wakes it still answers.
    EXPECT_EQ(send_message(peer.main, P_ADD, 20, 22), 42);
}

// A frame header written by hand, as a faulty or hostile process of the user could.
std::string frame(wire::Type type, uint32_t id, HWND hwnd, UINT msg, uint64_t wparam, int64_t lparam,
                  wire::DataKind kind = wire::kDataNone, std::string_view payload = {}) {
    wire::Header h;
    h.type = type;
    h.id = id;
    h.hwnd = hwnd;
    h.msg = msg;
    h.wparam = wparam;
    h.lparam = lparam;
    h.data_kind = kind;
    return wire::encode(h, payload);
}

// Writes a request and reads its reply on a raw connection; false when none came in 5 s.
bool ask(int fd, const std::string& bytes, wire::Header* reply) {
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
    std::string in;
    auto t0 = std::chrono::steady_clock::now();
    while (ms_since(t0) < 5000) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
        if (in.size() >= sizeof(wire::Header)) {
            std::memcpy(reply, in.data(), sizeof *reply);
            return reply->type == wire::kReply;
        }
    }
    return false;
}

TEST_F(Untrusted, MessageWithoutItsDataIsDroppedNeverTakenForAPointer) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    int fd = raw_connect(peer.pid());
    ASSERT_GE(fd, 0);
    raw.push_back(fd);
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Integers where the receiving procedure would expect a pointer: the peer's handlers
    // dereference them (WM_COPYDATA reads its block, the default procedure reads or writes
    // the text), so taking one for a pointer would crash it.
    const int64_t junk = 0x4141414141;
    struct Case {
        const char* what;
        UINT msg;
        uint64_t wparam;
        wire::DataKind kind;
        std::string payload;
    };
    const Case cases[] = {
        {"WM_COPYDATA without its block", WM_COPYDATA, 0, wire::kDataNone, ""},
        {"WM_SETTEXT without its text", WM_SETTEXT, 0, wire::kDataNone, ""},
        {"WM_GETTEXT without its buffer", WM_GETTEXT, 100, wire::kDataNone, ""},
        {"WM_CREATE from another process", WM_CREATE, 0, wire::kDataNone, ""},
        {"WM_DRAWITEM from another process", WM_DRAWITEM, 0, wire::kDataNone, ""},
        {"WM_MEASUREITEM from another process", WM_MEASUREITEM, 0, wire::kDataNone, ""},
        {"WM_COPYDATA with a text instead", WM_COPYDATA, 0, wire::kDataText, "abc"},
        {"a plain message with a data block", P_ADD, 40, wire::kDataCopy, "xyz"},
    };
    uint32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wire::Header rep;
        ASSERT_TRUE(ask(fd, frame(wire::kSend, id, peer.main, c.msg, c.wparam, junk, c.kind, c.payload), &rep));
        EXPECT_EQ(rep.id, id);
        EXPECT_EQ(rep.lparam, 0);
        ++id;
        // Posted, the same messages are dropped too.
        std::string post = frame(wire::kPost, 0, peer.main, c.msg, c.wparam, junk, c.kind, c.payload);
        ASSERT_EQ(write(fd, post.data(), post.size()), static_cast<ssize_t>(post.size()));
    }
    // The peer lives and answers a well-formed request on the same connection.
    wire::Header rep;
    ASSERT_TRUE(ask(fd, frame(wire::kSend, id, peer.main, P_ADD, 40, 2), &rep));
    EXPECT_EQ(rep.lparam, 42);
    EXPECT_EQ(get_window_text(peer.main), "peer");  // WM_SETTEXT changed nothing
    // A frame that is not one closes that connection only.
    const std::string bad(sizeof(wire::Header), 'Z');
    ASSERT_EQ(write(fd, bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
    char c;
    pollfd pf{fd, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 5000), 1);
    EXPECT_EQ(read(fd, &c, 1), 0);
    EXPECT_EQ(send_message(peer.main, P_ADD, 1, 2), 3);
    int st = 0;
    EXPECT_EQ(waitpid(peer.pid(), &st, WNOHANG), 0) << "the peer ended";
}

// The highest descriptor this process has open.
int highest_fd() {
    int high = 2;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return 1024;
    while (dirent* e = readdir(d)) high = std::max(high, std::atoi(e->d_name));
    closedir(d);
    return high;
}

double cpu_ms() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

TEST_F(Untrusted, FailingAcceptPausesInsteadOfSpinning) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    ASSERT_EQ(send_message(peer.main, P_ADD, 1, 2), 3);  // our connection to it is open
    ticks_during(200);  // connections to the peers of earlier tests close now
    // The sanitizers check a member call on a type they have not seen with a pipe of their
    // own, which they cannot open while no descriptor is left: a socket notification set
    // up and cancelled makes that check for the notifier type now.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(wsa_async_select(sv[0], self, WM_USER + 70, FD_READ), 0);
    sock_close(sv[0]);
    close(sv[1]);
    // No descriptor left for this process: every accept fails with EMFILE.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(highest_fd() + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    auto fill = [&] {
        for (int fd; (fd = dup(0)) >= 0;) fillers.push_back(fd);
    };
    fill();
    ASSERT_EQ(errno, EMFILE);
    // A descriptor freed meanwhile (a connection of an earlier test closing) is taken too.
    QTimer refill;
    QObject::connect(&refill, &QTimer::timeout, fill);
    refill.start(2);
    // The peer connects to us (its send waits in our listen queue).
    ASSERT_TRUE(post_message(peer.main, P_SEND_PING, self, 21));
    const double cpu0 = cpu_ms();
    const int ticks = ticks_during(600);
    const double cpu = cpu_ms() - cpu0;
    refill.stop();
    for (int fd : fillers) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(g.pings, 0);
    EXPECT_GE(ticks, 10);  // the loop kept running
    EXPECT_LT(cpu, 300.0) << "the loop spun on the failing accept";
    // With descriptors again the waiting connection is taken and served.
    EXPECT_TRUE(wait_for([] { return g.pings == 1; }, 5000));
}

}  // namespace
