// Sends, posts and window operations between two real processes.
#include "peer_protocol.h"
#include "win_test_util.h"

#include "plat/base/text/text.h"
#include "plat/win/waits.h"

#include <QImage>

#include <sys/socket.h>
#include <sys/stat.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

using namespace plat::win;
using namespace win_peer;
using win_test::ms_since;
using win_test::Peer;
using win_test::wait_for;

namespace {

struct Seen {
    HWND hello = 0;
    LPARAM hello_pid = 0;
    bool report = false;
    WPARAM report_count = 0;
    LPARAM report_ordered = 0;
    std::vector<LPARAM> records;
    bool done = false;
    int pings = 0;
    int ticks = 0;
    int sock_events = 0;
    bool asked = false;
    size_t records_when_asked = 0;
    std::vector<std::pair<uintptr_t, std::string>> copies;
    // Pointer moves, T_RECORD and T_DONE in the order they came (message, lParam).
    std::vector<std::pair<UINT, LPARAM>> sequence;
    bool queued = false;      // T_STALL was answered after the peer said it had queued all
    std::vector<LPARAM> nests;  // T_NEST's lParams as they came
    int nest_depth = 0, max_nest_depth = 0;  // T_NEST handlers inside one another
};
Seen g;
win_test::Peer* g_stall_peer = nullptr;  // whose "QUEUED" T_STALL waits for
std::atomic<bool> g_held{false};  // the peer is inside its P_HOLD handler (T_HELD)
std::function<void(WPARAM)> hook_close;  // the signal route's close message

LRESULT test_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case T_HELLO: g.hello = static_cast<HWND>(wp); g.hello_pid = lp; return 1;
    case T_REPORT: g.report = true; g.report_count = wp; g.report_ordered = lp; return 1;
    case T_RECORD:
        g.records.push_back(lp);
        g.sequence.emplace_back(msg, lp);
        return 0;
    case T_DONE:
        g.done = true;
        g.sequence.emplace_back(msg, lp);
        return 0;
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE: g.sequence.emplace_back(msg, lp); return 0;
    case T_STALL:
        if (g_stall_peer) g.queued = g_stall_peer->read_line(qel_test::kReadyMs) == "QUEUED";
        return 1;
    case T_NEST: {
        // As a frame passes a child's pointer move on: a send back before this returns.
        g.nests.push_back(lp);
        g.max_nest_depth = std::max(g.max_nest_depth, ++g.nest_depth);
        send_message(static_cast<HWND>(wp), P_ADD, 1, 2);
        --g.nest_depth;
        return 1;
    }
    case T_PING: ++g.pings; return lp * 2;
    case T_ASK: g.asked = true; g.records_when_asked = g.records.size(); return 5;
    case T_HELD: g_held = true; return 0;
    case P_CHAIN: return chain_step(h, wp, lp, 1000);
    case WM_TIMER: ++g.ticks; return 0;
    case WM_USER + 50: ++g.sock_events; return 0;
    case WM_USER + 77:
        if (hook_close) hook_close(wp);
        return 0;
    case WM_COPYDATA: {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        g.copies.emplace_back(cds->dwData, std::string(static_cast<const char*>(cds->lpData), cds->cbData));
        return 1;
    }
    default: return def_window_proc(h, msg, wp, lp);
    }
}

class Ipc : public ::testing::Test {
protected:
    void SetUp() override {
        win_test::ensure_init();
        static bool registered = [] {
            WNDCLASS wc;
            wc.class_name = "IpcTest";
            wc.proc = test_proc;
            return register_class(wc);
        }();
        ASSERT_TRUE(registered);
        g = Seen{};
        self = create_window("IpcTest", "test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
        ASSERT_NE(self, 0u);
    }
    void TearDown() override { destroy_window(self); }

    // The peer holds for this process what `msg` makes it send (n), then lets it all go at
    // once: whether `done` held within ms. The peer said it held all of it (g.queued).
    template <class Done>
    bool held_then_let_go(Peer& peer, UINT msg, LPARAM n, Done done, int ms) {
        g_stall_peer = &peer;
        const bool came = post_message(peer.main, msg, self, n) && wait_for(done, ms);
        g_stall_peer = nullptr;
        EXPECT_TRUE(g.queued) << "the peer did not hold what it sent";
        return came;
    }

    HWND self = 0;
};

TEST_F(Ipc, SendReturnsTheReceiversResult) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    EXPECT_EQ(send_message(peer.main, P_ADD, 40, 2), 42);
    EXPECT_EQ(send_message(peer.child, P_ADD, 1000000, -1), 999999);
    // Large and negative integers travel unchanged.
    EXPECT_EQ(send_message(peer.main, P_ADD, 0x7FFFFFFF, 0x7FFFFFFF), LRESULT(0x7FFFFFFF) * 2);
}

TEST_F(Ipc, NestedSendsBetweenTwoProcessesDoNotDeadlock) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    // depth 1: peer -> test. The peer adds 1 per hop it makes, the test 1000.
    EXPECT_EQ(send_message(peer.main, P_CHAIN, self, 1), 1000 + 1);
    // A -> B -> A -> B -> A -> B -> A: three requests outstanding on each connection.
    EXPECT_EQ(send_message(peer.main, P_CHAIN, self, 6), 3 * 1000 + 3 + 1);
    // And the peer still answers plainly afterwards.
    EXPECT_EQ(send_message(peer.main, P_ADD, 1, 2), 3);
}

// A peer that gave up a send to this process holds what it sends next and lets it all go
// at once when this process answers: here thousands of requests, each of which sends back
// to the peer before it returns (as a frame passes a child's pointer move on to its
// children). The wait of such a send serves the next request inside it, and that one's
// wait the next: only kMaxServedInWaits are served inside one another, the rest wait for
// the loop, so the stack stays small however many come; each is served once, in order.
TEST_F(Ipc, RequestsReleasedAtOnceAreServedInsideFewWaits) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    constexpr size_t kRequests = 3000;
    EXPECT_TRUE(held_then_let_go(
        peer, P_HELD_NESTS, kRequests, [] { return g.nests.size() == kRequests && g.nest_depth == 0; }, 120000))
        << g.nests.size() << " requests came";
    ASSERT_EQ(g.nests.size(), kRequests);
    for (size_t i = 0; i < kRequests; ++i) ASSERT_EQ(g.nests[i], static_cast<LPARAM>(i)) << "out of order at " << i;
    EXPECT_LE(g.max_nest_depth, kMaxServedInWaits + 1) << "requests were served inside one another without bound";
    EXPECT_GE(g.max_nest_depth, 2) << "no request was served inside another's wait";
    EXPECT_EQ(send_message(peer.main, P_ADD, 1, 2), 3);
}

// Pointer moves held for an owner that did not answer go out coalesced once it has: of a run
// of moves of one message number to a window, with nothing else for it between, only the
// last (sends and posts alike); every other message goes out, in order (the receiver takes
// the sends at once, the posts from its queue). The sends dropped so are waited for by
// nobody: the peer's sends are answered as ever afterwards.
TEST_F(Ipc, PointerMovesHeldForAnOwnerGoOutCoalesced) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    constexpr LPARAM n = 500;
    EXPECT_TRUE(held_then_let_go(peer, P_HELD_MOVES, n, [] { return g.done; }, qel_test::kReadyMs));
    const std::vector<std::pair<UINT, LPARAM>> expected{
        {WM_MOUSEMOVE, n - 1}, {WM_NCMOUSEMOVE, 2 * n - 1}, {T_RECORD, -1}, {WM_MOUSEMOVE, 3 * n - 1}, {T_DONE, 0}};
    EXPECT_EQ(g.sequence, expected) << g.sequence.size() << " messages came";
    EXPECT_EQ(send_message(peer.main, P_SEND_PING, self, 21), 42) << "the peer still holds what it sends";
}

// A queue held for an owner that did not answer goes out from the loop once the owner has
// answered, never inside a send's wait: here the owner (B) answers while this process waits
// for another (C), and what was held for B reaches it only after that wait.
TEST_F(Ipc, AHeldQueueGoesOutFromTheLoopNotInsideAWait) {
    Peer b, c;
    ASSERT_NE(b.main, 0u);
    ASSERT_NE(c.main, 0u);
    // B asleep for a second: the send is given up and what follows for B is held.
    EXPECT_FALSE(send_message_timeout(b.main, P_SLEEP, 1000, 0, 100, nullptr));
    ASSERT_TRUE(post_message(b.main, P_RECORD, 0, 41));
    LRESULT r = 0;
    ASSERT_TRUE(send_message_timeout(c.main, P_SLEEP, 5000, 0, 30000, &r));
    const LRESULT wait_ended = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
    EXPECT_TRUE(wait_for([&] { return send_message(b.main, P_LAST_RECORD, 0, 0) == 41; }, qel_test::kReadyMs))
        << "what was held for B never came";
    const LRESULT answered = send_message(b.main, P_TAKEN_AT, 1, 0), recorded = send_message(b.main, P_TAKEN_AT, 0, 0);
    ASSERT_GT(answered, 0);
    ASSERT_LT(answered, wait_ended) << "B answered only after the wait for C (a busy machine): nothing to judge";
    EXPECT_GE(recorded, wait_ended) << "what was held for B went out inside the wait for C";
}

TEST_F(Ipc, SendFromThePeerArrivesWhileTheTestWaitsAndPostsStayQueued) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    EXPECT_EQ(send_message(peer.main, P_SEND_PING, self, 21), 42);
    EXPECT_EQ(g.pings, 1);
    // The peer posts T_RECORD, then sends T_ASK: the post must not be dispatched during
    // our send (it waits in the queue), the send must.
    EXPECT_EQ(send_message(peer.main, P_POST_THEN_ASK, self, 0), 5);
    EXPECT_TRUE(g.asked);
    EXPECT_EQ(g.records_when_asked, 0u);
    EXPECT_TRUE(wait_for([] { return g.records.size() == 1; }));
    EXPECT_EQ(g.records.at(0), 7);
}

TEST_F(Ipc, CopyDataBytesArriveExactly) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    std::mt19937 rng(7);
    std::string random64k(65536, '\0');
    for (auto& c : random64k) c = static_cast<char>(rng() & 0xFF);
    for (size_t i = 0; i < random64k.size(); i += 97) random64k[i] = '\0';
    std::string big(1 << 20, '\0');
    for (auto& c : big) c = static_cast<char>(rng() & 0xFF);
    const std::vector<std::string> cases = {
        std::string(),
        std::string("C"),
        std::string("\0\0\0", 3),
        std::string("a\0b\x10\xff\x80\x1b[0m", 10),
        plat::text::sj("請求書データ"),
        random64k,
        big,
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        g.copies.clear();
        COPYDATASTRUCT cds;
        cds.dwData = 'C' | kEcho;
        cds.cbData = static_cast<uint32_t>(cases[i].size());
        cds.lpData = cases[i].data();
        EXPECT_EQ(send_message(peer.main, WM_COPYDATA, self, reinterpret_cast<LPARAM>(&cds)),
                  copy_hash(cases[i]));
        ASSERT_EQ(g.copies.size(), 1u);  // the echo came back during our send
        EXPECT_EQ(g.copies[0].first, ('C' | kEcho) + 1);
        EXPECT_TRUE(g.copies[0].second == cases[i]);
    }
}

TEST_F(Ipc, SendToADeadOrUnknownHandleReturnsZeroAtOnce) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    const HWND main = peer.main, child = peer.child;
    // A destroyed window of a live process.
    EXPECT_EQ(send_message(main, P_DESTROY_CHILD, 0, 0), 1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send_message(child, P_ADD, 1, 2), 0);
    EXPECT_FALSE(post_message(child, P_RECORD, 0, 0));
    EXPECT_FALSE(is_window(child));
    EXPECT_TRUE(is_window(main));
    // Handles that never existed: in our own process, in the peer, of a process that is
    // not running, and malformed ones.
    const HWND never_here = (static_cast<HWND>(getpid()) << 9) | 511;
    const HWND never_there = (static_cast<HWND>(peer.pid()) << 9) | 400;
    pid_t free_pid = 4194000;
    while (kill(free_pid, 0) == 0 || errno != ESRCH) --free_pid;
    const HWND no_process = (static_cast<HWND>(free_pid) << 9) | 1;
    for (HWND h : {never_here, never_there, no_process, HWND(0), HWND(0x80000001u), HWND(512)}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(send_message(h, P_ADD, 1, 2), 0);
        EXPECT_FALSE(post_message(h, P_RECORD, 0, 0));
        EXPECT_FALSE(is_window(h));
        EXPECT_FALSE(show_window(h, SW_SHOW));
        EXPECT_EQ(get_window_text(h), "");
    }
    // The owner gone.
    peer.kill_now();
    EXPECT_EQ(send_message(main, P_ADD, 1, 2), 0);
    EXPECT_FALSE(post_message(main, P_RECORD, 0, 0));
    EXPECT_FALSE(is_window(main));
    RECT r;
    EXPECT_FALSE(get_window_rect(main, &r));
    EXPECT_LT(ms_since(t0), 1000.0);
}

TEST_F(Ipc, SendToAWindowDestroyedWhileItsOwnerIsBusyReturnsAtOnce) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    const HWND child = peer.child;
    EXPECT_EQ(send_message(child, P_ADD, 2, 3), 5);  // the connection is open
    ASSERT_TRUE(post_message(peer.main, P_DESTROY_CHILD, 0, 0));
    ASSERT_TRUE(post_message(peer.main, P_SLEEP, 3000, 0));
    ASSERT_TRUE(wait_for([&] { return !is_window(child); }));
    // The owner is asleep in a handler now: the answer comes without asking it.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send_message(child, P_ADD, 2, 3), 0);
    EXPECT_FALSE(post_message(child, P_RECORD, 0, 0));
    EXPECT_EQ(send_message(child, P_ADD, 4, 5), 0);
    EXPECT_LT(ms_since(t0), 1000.0);
    // The main window still lives and answers once its owner is awake again.
    EXPECT_EQ(send_message(peer.main, P_ADD, 2, 3), 5);
}

// A bounded send to an owner held in a handler gives up after its time; the owner takes
// further bounded sends only once it has answered the one given up (they go out in order and
// return at once), and its late answer is not taken for another send's.
TEST_F(Ipc, BoundedSendGivesUpOnABusyOwnerAndDropsItsLateAnswer) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    LRESULT r = -1;
    ASSERT_TRUE(send_message_timeout(peer.main, P_ADD, 2, 3, 5000, &r));
    EXPECT_EQ(r, 5);
    auto t0 = std::chrono::steady_clock::now();
    // The owner sleeps 6 s: a send that waited for it would take all of that.
    EXPECT_FALSE(send_message_timeout(peer.main, P_SLEEP, 6000, 0, 300, &r));
    EXPECT_EQ(r, 0);
    const double waited = ms_since(t0);
    EXPECT_GE(waited, 300.0);
    EXPECT_LT(waited, 6000.0) << "the send waited for the owner";
    // Held still: the next bounded send does not wait (one that did would take its 5 s).
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(send_message_timeout(peer.main, P_RECORD, 0, 41, 5000, &r));
    EXPECT_LT(ms_since(t0), 5000.0);
    // A plain send has the operations' bound and so the same rule: it does not wait either.
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send_message(peer.main, P_ADD, 1, 1), 0);
    EXPECT_LT(ms_since(t0), 5000.0) << "a plain send waited for the held owner";
    // One without a bound waits as ever and gets its own answer, not the late ones.
    set_window_op_bound(-1);
    EXPECT_EQ(send_message(peer.main, P_ADD, 40, 2), 42);
    set_window_op_bound(kWindowOpBoundMs);
    ASSERT_TRUE(send_message_timeout(peer.main, P_ADD, 7, 8, 5000, &r));
    EXPECT_EQ(r, 15);
    // The send that did not wait went out behind the given-up one: the owner took it.
    EXPECT_EQ(send_message(peer.main, P_LAST_RECORD, 0, 0), 41);
}

// An ending signal caught through the signal route gives up the wait of a send in progress
// (the close comes from the loop) and of every later one.
TEST_F(Ipc, AnEndingSignalGivesUpTheWaitOfASend) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    constexpr UINT kClose = WM_USER + 77;
    int closes = 0;
    WPARAM closed_by = 0;
    hook_close = [&](WPARAM wp) {
        ++closes;
        closed_by = wp;
    };
    route_end_signals(self, kClose);
    // The signal comes once the owner is inside its handler of the send (it tells so with a
    // send of its own, taken inside this send's wait): the send is under way.
    g_held = false;
    std::atomic<bool> returned{false};
    std::thread signal([&returned] {
        while (!g_held.load() && !returned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (g_held.load()) ::kill(::getpid(), SIGTERM);
    });
    // The owner stays in its handler until released (at most 60 s): a send that waited for
    // its answer would get it (1) only then.
    EXPECT_EQ(send_message(peer.main, P_HOLD, self, 60000), 0) << "the send waited for its answer";
    returned = true;
    signal.join();
    EXPECT_TRUE(g_held.load());
    // Once the signal was caught a send does not wait at all: one that did would wait for
    // the owner's release and get its answer (3).
    EXPECT_EQ(send_message(peer.main, P_ADD, 1, 2), 0);
    // The program's close reaches its window from the loop, once.
    EXPECT_TRUE(wait_for([&] { return closes > 0; }));
    run_modal_loop([] { return false; }, 100);  // a second one would come now
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(closed_by, static_cast<WPARAM>(SIGTERM));
    hook_close = nullptr;
}

TEST_F(Ipc, SendToAnOwnerThatEndedWhileAChildHoldsItsConnectionReturnsZero) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    EXPECT_EQ(send_message(peer.main, P_ADD, 1, 1), 2);
    // The peer ends inside the send; its forked child keeps the connection open for 5 s.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send_message(peer.main, P_FORK_DIE, 5000, 0), 0);
    EXPECT_LT(ms_since(t0), 1000.0);
    EXPECT_EQ(peer.wait_exit(5000), 3);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send_message(peer.main, P_ADD, 1, 2), 0);
    EXPECT_FALSE(is_window(peer.main));
    EXPECT_LT(ms_since(t0), 1000.0);
}

TEST_F(Ipc, PeerDyingDuringASendReturnsZero) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send_message(peer.main, P_DIE, 0, 0), 0);
    EXPECT_LT(ms_since(t0), 1000.0);
    EXPECT_EQ(peer.wait_exit(5000), 3);
    EXPECT_EQ(send_message(peer.main, P_ADD, 1, 2), 0);
}

TEST_F(Ipc, PostsKeepTheirOrderBothWays) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    for (LPARAM i = 0; i < 1000; ++i) ASSERT_TRUE(post_message(peer.main, P_RECORD, 0, i));
    ASSERT_TRUE(post_message(peer.main, P_FLUSH, self, 0));
    ASSERT_TRUE(wait_for([] { return g.report; }));
    EXPECT_EQ(g.report_count, 1000u);
    EXPECT_EQ(g.report_ordered, 1);

    EXPECT_EQ(send_message(peer.main, P_POSTBACK, self, 1000), 1);
    ASSERT_TRUE(wait_for([] { return g.done; }));
    ASSERT_EQ(g.records.size(), 1000u);
    for (LPARAM i = 0; i < 1000; ++i) ASSERT_EQ(g.records[i], i);
}

TEST_F(Ipc, HandleWrittenAsDecimalWorksInTheOtherProcess) {
    Peer peer({"--notify", std::to_string(self)});
    ASSERT_NE(peer.main, 0u);
    ASSERT_TRUE(wait_for([] { return g.hello != 0; }));
    EXPECT_EQ(g.hello, peer.main);
    EXPECT_EQ(g.hello_pid, peer.pid());
    EXPECT_EQ(window_process(peer.main), peer.pid());
    // The decimal text of the handle, read back, names the same window here too.
    HWND back = static_cast<HWND>(std::stoul(std::to_string(peer.main)));
    EXPECT_EQ(send_message(back, P_ADD, 2, 3), 5);
    EXPECT_GT(static_cast<int32_t>(peer.main), 0);
}

TEST_F(Ipc, OperationsOnAWindowOfAnotherProcess) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    const HWND w = peer.main;
    EXPECT_FALSE(is_window_visible(w));
    EXPECT_FALSE(show_window(w, SW_SHOW));  // it was hidden
    EXPECT_TRUE(is_window_visible(w));
    EXPECT_TRUE(is_window_visible(peer.child));  // WS_VISIBLE child of a now visible parent
    EXPECT_EQ(send_message(w, P_SHOWN, 0, 0), 1);

    EXPECT_TRUE(set_window_pos(w, HWND_TOP, 30, 40, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE));
    RECT r;
    ASSERT_TRUE(get_window_rect(w, &r));
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 200);
    // The client area is the window less its frame (the offscreen platform draws a thin
    // one); WM_SIZE told the peer the client size.
    RECT c;
    ASSERT_TRUE(get_client_rect(w, &c));
    EXPECT_EQ(c.left, 0);
    EXPECT_EQ(c.top, 0);
    const int frame_w = 300 - c.right, frame_h = 200 - c.bottom;
    EXPECT_GE(frame_w, 0);
    EXPECT_LT(frame_w, 40);
    EXPECT_GE(frame_h, 0);
    EXPECT_LT(frame_h, 80);
    EXPECT_EQ(send_message(w, P_LAST_SIZE, 0, 0), MAKELPARAM(c.right, c.bottom));

    // Only a move, then only a size.
    EXPECT_TRUE(set_window_pos(w, 0, 70, 80, 1, 1, SWP_NOSIZE | SWP_NOZORDER));
    ASSERT_TRUE(get_window_rect(w, &r));
    EXPECT_EQ(r.left, 70);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_TRUE(set_window_pos(w, 0, 0, 0, 120, 90, SWP_NOMOVE | SWP_NOZORDER));
    ASSERT_TRUE(get_window_rect(w, &r));
    EXPECT_EQ(r.left, 70);
    EXPECT_EQ(r.right - r.left, 120);
    EXPECT_EQ(r.bottom - r.top, 90);
    EXPECT_TRUE(move_window(w, 5, 6, 210, 110));
    ASSERT_TRUE(get_window_rect(w, &r));
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 6);
    EXPECT_EQ(r.right, 215);
    EXPECT_EQ(r.bottom, 116);
    EXPECT_EQ(send_message(w, P_LAST_SIZE, 0, 0), MAKELPARAM(210 - frame_w, 110 - frame_h));
    // A child's rectangle is in screen coordinates: its parent's client origin + (5, 5).
    RECT k;
    ASSERT_TRUE(get_window_rect(peer.child, &k));
    EXPECT_EQ(k.left, 5 + frame_w / 2 + 5);
    EXPECT_GE(k.top, 6 + 5);
    EXPECT_LE(k.top, 6 + frame_h + 5);
    EXPECT_EQ(k.right - k.left, 50);
    EXPECT_EQ(k.bottom - k.top, 40);
    EXPECT_EQ(get_parent(peer.child), peer.main);
    EXPECT_EQ(get_parent(peer.main), 0u);

    // Title in CP932, set and read back; WM_GETTEXT across processes, also truncated.
    const std::string title = plat::text::sj("決算書 ５月分");
    EXPECT_TRUE(set_window_text(w, title));
    EXPECT_EQ(get_window_text(w), title);
    char buf[64] = {};
    EXPECT_EQ(send_message(w, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf)),
              static_cast<LRESULT>(title.size()));
    EXPECT_EQ(std::string(buf), title);
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(send_message(w, WM_GETTEXT, sizeof small, reinterpret_cast<LPARAM>(small)), 4);
    EXPECT_EQ(std::string(small), title.substr(0, 4));

    EXPECT_FALSE(enable_window(w, false));  // was enabled
    EXPECT_FALSE(is_window_enabled(w));
    EXPECT_TRUE(enable_window(w, true));  // was disabled
    EXPECT_TRUE(is_window_enabled(w));

    EXPECT_TRUE(set_foreground_window(w));
    EXPECT_TRUE(bring_window_to_top(w));
    EXPECT_TRUE(show_window(w, SW_MINIMIZE));
    EXPECT_TRUE(is_iconic(w));
    EXPECT_TRUE(show_window(w, SW_RESTORE));
    EXPECT_FALSE(is_iconic(w));
    EXPECT_TRUE(show_window(w, SW_HIDE));  // was visible
    EXPECT_FALSE(is_window_visible(w));
    EXPECT_FALSE(is_window_visible(peer.child));
}

// Operations on a window of an owner that does not answer (stopped with SIGSTOP) have the
// operations' bound and the rule of the bounded sends: the first is given up after the bound;
// from then on every operation and bounded send for that owner fails at once (a control run of
// the same steps with the owner running bounds "at once", with a bound far above it that a
// wait would take), each still on its way in order behind the first; the owner, continued,
// carries all of it out in that order, and operations are answered as ever again.
TEST_F(Ipc, OperationsOnAStoppedOwnersWindowAreGivenUpOnceAndGoOnWhenItAnswers) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    const HWND w = peer.main;
    struct RestoreBound {
        ~RestoreBound() { set_window_op_bound(kWindowOpBoundMs); }
    } restore;
    const std::string held_title = plat::text::sj("保留中");
    LPARAM record = 31;  // what the send of the steps hands the owner
    // What a program does to another process's window (each false when not answered).
    const std::vector<std::pair<const char*, std::function<bool()>>> steps{
        {"set_window_text", [&] { return set_window_text(w, held_title); }},
        {"set_window_pos", [&] { return set_window_pos(w, 0, 70, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); }},
        {"enable_window", [&] { return enable_window(w, false) || !is_window_enabled(w); }},
        {"bring_window_to_top", [&] { return bring_window_to_top(w); }},
        {"set_foreground_window", [&] { return set_foreground_window(w); }},
        {"invalidate_window_rect", [&] { return invalidate_window_rect(w, nullptr, true); }},
        {"print_window", [&] { return !print_window(w).empty(); }},
        {"send_message_timeout", [&] { return send_message_timeout(w, P_RECORD, 0, record, 20000, nullptr); }},
        {"send_message", [&] { return send_message(w, P_ADD, 2, 3) == 5; }},
        {"show_window", [&] { return show_window(w, SW_HIDE) || !is_window_visible(w); }},
    };
    auto run_steps = [&](bool answered) {
        for (const auto& [name, step] : steps) EXPECT_EQ(step(), answered) << name;
    };
    ASSERT_FALSE(show_window(w, SW_SHOW));
    // The control: the same steps, answered by the running owner; then its state as before.
    const auto control = qel_test::time_of([&] { run_steps(true); });
    ASSERT_TRUE(set_window_text(w, "peer"));
    ASSERT_TRUE(enable_window(w, true));  // was disabled
    ASSERT_FALSE(show_window(w, SW_SHOW));
    ASSERT_TRUE(set_window_pos(w, 0, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));

    ASSERT_EQ(::kill(peer.pid(), SIGSTOP), 0);
    // The first operation waits the bound, then is given up.
    constexpr int kFirstBoundMs = 1000;
    set_window_op_bound(kFirstBoundMs);
    const auto first = qel_test::time_of([&] {
        EXPECT_FALSE(set_window_pos(w, 0, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
            << "a stopped owner answered";
    });
    EXPECT_GE(first.count(), kFirstBoundMs) << "given up before its bound";
    // From now on nothing waits, whatever the bound: each of these would take 20 s if it did.
    set_window_op_bound(20000);
    const qel_test::ControlBound bound{control};
    record = 41;
    const auto held = qel_test::time_of([&] { run_steps(false); });
    EXPECT_LT(held, bound.bound()) << "an operation waited for the stopped owner (control " << control.count()
                                   << " ms)";
    RECT r{};
    ASSERT_TRUE(get_window_rect(w, &r));
    EXPECT_EQ(r.left, 10) << "the stopped owner moved its window";

    // Continued, the owner carries out what waited, in order: the last move, title, state.
    ASSERT_EQ(::kill(peer.pid(), SIGCONT), 0);
    EXPECT_TRUE(wait_for([&] { return !is_window_visible(w); }, qel_test::kReadyMs)) << "the hide did not arrive";
    ASSERT_TRUE(get_window_rect(w, &r));
    EXPECT_EQ(r.left, 70);
    EXPECT_EQ(r.top, 80);
    EXPECT_EQ(get_window_text(w), held_title);
    EXPECT_FALSE(is_window_enabled(w));
    // (a send fails at once until this process has read the owner's last answer)
    EXPECT_TRUE(wait_for([&] { return send_message(w, P_LAST_RECORD, 0, 0) == 41; }, qel_test::kReadyMs))
        << "the send given up at once did not arrive";
    // And operations are answered again.
    EXPECT_TRUE(set_window_pos(w, 0, 90, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    ASSERT_TRUE(get_window_rect(w, &r));
    EXPECT_EQ(r.left, 90);
    EXPECT_EQ(r.top, 100);
    EXPECT_FALSE(show_window(w, SW_SHOW));
    EXPECT_TRUE(is_window_visible(w));
}

// A window attached to ours whose owner does not answer when our window moves (stopped) is
// told of the move within the operations' bound and given up on, but stays attached:
// continued, it follows our window's next move.
TEST_F(Ipc, AStoppedAttachedWindowStaysAttachedAndFollowsOnceContinued) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    struct RestoreBound {
        ~RestoreBound() { set_window_op_bound(kWindowOpBoundMs); }
    } restore;
    ASSERT_EQ(send_message(peer.main, P_SET_PARENT, self, 0), 0);
    ASSERT_TRUE(move_window(peer.main, 5, 7, 120, 80));
    constexpr int kBoundMs = 500;
    set_window_op_bound(kBoundMs);
    ASSERT_EQ(::kill(peer.pid(), SIGSTOP), 0);
    // The move tells the stopped window, which does not answer within the bound.
    const auto told = qel_test::time_of([&] { ASSERT_TRUE(move_window(self, 140, 90, 300, 200)); });
    EXPECT_GE(told.count(), kBoundMs) << "the attached window was not told of the move";
    ASSERT_EQ(::kill(peer.pid(), SIGCONT), 0);
    ASSERT_TRUE(move_window(self, 200, 150, 300, 200));
    POINT moved{0, 0};
    ASSERT_TRUE(client_to_screen(self, &moved));
    EXPECT_TRUE(wait_for(
        [&] {
            RECT now;
            return get_window_rect(peer.main, &now) && now.left == moved.x + 5 && now.top == moved.y + 7;
        },
        qel_test::kReadyMs))
        << "the attached window no longer follows";
    EXPECT_EQ(get_parent(peer.main), self);
}

// The picture of another process's window: its owner draws it (the client area with the
// child window on it) and the bytes come back as PNG.
TEST_F(Ipc, PictureOfAWindowOfAnotherProcess) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    show_window(peer.main, SW_SHOW);
    ASSERT_TRUE(set_window_pos(peer.main, 0, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER));
    ASSERT_EQ(send_message(peer.main, P_FILL_CHILD, 0xC01020, 0), 1);
    const std::string png = print_window(peer.main);
    ASSERT_FALSE(png.empty());
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
    RECT c;
    ASSERT_TRUE(get_client_rect(peer.main, &c));
    EXPECT_EQ(picture.width(), c.right);
    EXPECT_EQ(picture.height(), c.bottom);
    // The child (50 x 40 at 5, 5 of the client area) in its colour, the rest not.
    EXPECT_EQ(picture.pixel(6, 6) & 0xFFFFFF, 0xC01020u);
    EXPECT_EQ(picture.pixel(54, 44) & 0xFFFFFF, 0xC01020u);
    EXPECT_NE(picture.pixel(56, 46) & 0xFFFFFF, 0xC01020u);
    EXPECT_NE(picture.pixel(2, 2) & 0xFFFFFF, 0xC01020u);
    // The child alone.
    const std::string child_png = print_window(peer.child);
    QImage child;
    ASSERT_TRUE(child.loadFromData(reinterpret_cast<const uchar*>(child_png.data()), static_cast<int>(child_png.size()), "PNG"));
    EXPECT_EQ(child.size(), QSize(50, 40));
    // A window that is gone gives nothing.
    peer.kill_now();
    EXPECT_TRUE(print_window(peer.main).empty());
}

TEST_F(Ipc, CloseRequestEndsThePeerAndItsEndpointGoes) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    namespace fs = std::filesystem;
    fs::path sock = runtime_dir() / (std::to_string(peer.pid()) + ".sock");
    fs::path live = runtime_dir() / (std::to_string(peer.pid()) + ".live");
    EXPECT_TRUE(fs::exists(sock));
    struct stat st;
    ASSERT_EQ(lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The table of live windows: private to the user, one byte per handle index.
    ASSERT_EQ(lstat(live.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 512);
    ASSERT_TRUE(request_close(peer.main));
    EXPECT_EQ(peer.wait_exit(5000), 0);
    EXPECT_FALSE(fs::exists(sock));
    EXPECT_FALSE(fs::exists(live));
    EXPECT_FALSE(is_window(peer.main));
    EXPECT_FALSE(is_window(peer.child));
}

TEST_F(Ipc, ModalLoopKeepsDispatchingSendsPostsTimersAndSockets) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The modal loop runs inside a window procedure, as a message box would.
    static HWND s_self;
    static HWND s_peer;
    static int s_fd;
    s_self = self;
    s_peer = peer.main;
    s_fd = sv[0];
    static bool result = false;
    struct Local {
        static LRESULT proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
            if (msg != WM_USER + 60) return test_proc(h, msg, wp, lp);
            set_timer(s_self, 9, 20);
            wsa_async_select(s_fd, s_self, WM_USER + 50, FD_READ);
            post_message(s_peer, P_POSTBACK, s_self, 3);  // the peer posts back
            post_message(s_peer, P_SEND_PING, s_self, 4);  // the peer sends back
            result = run_modal_loop(
                [] { return g.pings == 1 && g.done && g.records.size() == 3 && g.ticks >= 2 && g.sock_events == 1; },
                5000);
            kill_timer(s_self, 9);
            return 1;
        }
    };
    WNDCLASS wc;
    wc.class_name = "ModalHost";
    wc.proc = Local::proc;
    static bool reg = register_class(wc);
    ASSERT_TRUE(reg);
    HWND host = create_window("ModalHost", "", 0, 0, 0, 10, 10);
    ASSERT_NE(host, 0u);
    s_self = host;
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    EXPECT_EQ(send_message(host, WM_USER + 60, 0, 0), 1);
    EXPECT_TRUE(result) << "pings " << g.pings << " done " << g.done << " records " << g.records.size()
                        << " ticks " << g.ticks << " sock " << g.sock_events;
    sock_close(sv[0]);
    close(sv[1]);
    destroy_window(host);
}

}  // namespace
