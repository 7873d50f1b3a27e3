// Socket notifications (WSAAsyncSelect) over a real loopback TCP connection.
#include "win_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace plat::win;
using win_test::ms_since;
using win_test::wait_for;

namespace {

// Notifications for the socket arrive at the window as this message.
constexpr UINT WM_SOCK = WM_USER + 4;

// One notification: wParam is the socket, and lParam is split into the event and error words.
struct Event {
    WPARAM fd;
    long event;
    int error;
};
std::vector<Event> g_events;

// Records each WM_SOCK and answers 0; every other message goes to the default procedure.
LRESULT proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_SOCK) {
        g_events.push_back({wp, WSAGETSELECTEVENT(lp), WSAGETSELECTERROR(lp)});
        return 0;
    }
    return def_window_proc(h, msg, wp, lp);
}

// Counts the recorded notifications of one event kind.
size_t count(long ev) {
    size_t n = 0;
    for (auto& e : g_events) n += e.event == ev;
    return n;
}

// Lets the loop run for ms and reports whether the number of events stayed the same.
bool quiet_for(int ms) {
    // Events that arrive while the modal loop runs for ms would raise the size past this snapshot.
    size_t before = g_events.size();
    run_modal_loop([] { return false; }, ms);
    return g_events.size() == before;
}

class Sock : public ::testing::Test {
protected:
    void SetUp() override {
        win_test::ensure_init();
        static bool registered = [] {
            WNDCLASS wc;
            wc.class_name = "SockTest";
            wc.proc = proc;
            return register_class(wc);
        }();
        ASSERT_TRUE(registered);
        g_events.clear();
        // A hidden window with no style, used only as the target of notifications.
        win = create_window("SockTest", "", 0, 0, 0, 10, 10);
        ASSERT_NE(win, 0u);
        // A loopback TCP pair: client (the host's side) and server (our registered side).
        int lst = socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 (zeroed) lets bind pick a free port, which getsockname then reads back for
        // connect.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(lst, 1), 0);
        socklen_t len = sizeof a;
        getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
        host = socket(AF_INET, SOCK_STREAM, 0);
        // On loopback, connect completes against the listen backlog, before accept is called.
        ASSERT_EQ(connect(host, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ours = accept(lst, nullptr, nullptr);
        ASSERT_GE(ours, 0);
        // The listener is no longer needed once the pair exists.
        close(lst);
    }
    void TearDown() override {
        // ours goes through sock_close, which also drops its registration (see
        // NoEventsCancelsAndCloseUnregisters).
        if (ours >= 0) sock_close(ours);
        if (host >= 0) close(host);
        destroy_window(win);
    }
    // Asserts that the whole string was written in one call.
    void host_writes(std::string_view s) { ASSERT_EQ(write(host, s.data(), s.size()), (ssize_t)s.size()); }
    HWND win = 0;
    int host = -1, ours = -1;
};

TEST_F(Sock, ReadNotificationIsReArmedByEachReceive) {
    // One FD_READ per arrival; a further one only after a receive while data remains.
    ASSERT_EQ(wsa_async_select(ours, win, WM_SOCK, FD_READ | FD_CLOSE), 0);
    EXPECT_TRUE(quiet_for(100));  // nothing waits yet
    host_writes("0123456789");
    ASSERT_TRUE(wait_for([] { return count(FD_READ) == 1; }));
    EXPECT_EQ(g_events[0].fd, static_cast<WPARAM>(ours));
    EXPECT_EQ(g_events[0].error, 0);
    // No second notification until we receive, though data still waits.
    EXPECT_TRUE(quiet_for(150));
    char buf[100];
    EXPECT_EQ(sock_recv(ours, buf, 4), 4);
    // 10 bytes were written and 4 received, so 6 remain, and the receive re-arms one more FD_READ.
    ASSERT_TRUE(wait_for([] { return count(FD_READ) == 2; }));  // 6 bytes still wait
    EXPECT_EQ(sock_recv(ours, buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_TRUE(quiet_for(150));  // nothing waits any more
    // With nothing waiting, the non-blocking receive fails with WSAEWOULDBLOCK.
    EXPECT_EQ(sock_recv(ours, buf, sizeof buf), SOCKET_ERROR);
    EXPECT_EQ(wsa_get_last_error(), WSAEWOULDBLOCK);
    host_writes("ab");
    ASSERT_TRUE(wait_for([] { return count(FD_READ) == 3; }));
    EXPECT_EQ(count(FD_CLOSE), 0u);
}

TEST_F(Sock, RegisteringAgainWithDataWaitingNotifiesAtOnce) {
    // Read notifications off (the frame's flow control), close notifications on.
    ASSERT_EQ(wsa_async_select(ours, win, WM_SOCK, FD_CLOSE), 0);
    host_writes("hello");
    EXPECT_TRUE(quiet_for(200));
    auto t0 = std::chrono::steady_clock::now();
    // Registering for FD_READ while 5 bytes wait notifies within 200 ms, without new data.
    ASSERT_EQ(wsa_async_select(ours, win, WM_SOCK, FD_READ | FD_CLOSE), 0);
    ASSERT_TRUE(wait_for([] { return count(FD_READ) == 1; }, 2000));
    EXPECT_LT(ms_since(t0), 200.0);
    char buf[16];
    EXPECT_EQ(sock_recv(ours, buf, sizeof buf), 5);
}

TEST_F(Sock, CloseIsNotifiedAfterTheDataBeforeItWasRead) {
    ASSERT_EQ(wsa_async_select(ours, win, WM_SOCK, FD_READ | FD_CLOSE), 0);
    host_writes("last words");
    // The peer closes right after writing. FD_READ comes first, and FD_CLOSE only once the data is
    // read.
    close(host);
    host = -1;
    ASSERT_TRUE(wait_for([] { return count(FD_READ) == 1; }));
    EXPECT_TRUE(quiet_for(150));
    EXPECT_EQ(count(FD_CLOSE), 0u);  // the data comes first
    char buf[64];
    EXPECT_EQ(sock_recv(ours, buf, sizeof buf), 10);
    ASSERT_TRUE(wait_for([] { return count(FD_CLOSE) == 1; }));
    EXPECT_EQ(g_events.back().event, FD_CLOSE);
    EXPECT_EQ(g_events.back().error, 0);
    EXPECT_EQ(sock_recv(ours, buf, sizeof buf), 0);  // the end of the stream
    EXPECT_TRUE(quiet_for(150));                       // FD_CLOSE only once
    EXPECT_EQ(count(FD_CLOSE), 1u);
}

TEST_F(Sock, CloseWithNothingUnreadIsNotifiedAtOnce) {
    ASSERT_EQ(wsa_async_select(ours, win, WM_SOCK, FD_READ | FD_CLOSE), 0);
    close(host);
    host = -1;
    // With no unread data, FD_CLOSE comes alone, without a FD_READ.
    ASSERT_TRUE(wait_for([] { return count(FD_CLOSE) == 1; }));
    EXPECT_EQ(count(FD_READ), 0u);
}

TEST_F(Sock, NoEventsCancelsAndCloseUnregisters) {
    ASSERT_EQ(wsa_async_select(ours, win, WM_SOCK, FD_READ | FD_CLOSE), 0);
    // An event mask of 0 cancels the notifications, so the data written next stays silent.
    ASSERT_EQ(wsa_async_select(ours, win, WM_SOCK, 0), 0);
    host_writes("ignored");
    EXPECT_TRUE(quiet_for(200));
    ASSERT_EQ(wsa_async_select(ours, win, WM_SOCK, FD_READ), 0);
    ASSERT_TRUE(wait_for([] { return count(FD_READ) == 1; }));
    EXPECT_EQ(sock_close(ours), 0);
    ours = -1;
    EXPECT_TRUE(quiet_for(150));
    // -1 is not a socket and fails with WSAENOTSOCK.
    EXPECT_EQ(wsa_async_select(-1, win, WM_SOCK, FD_READ), SOCKET_ERROR);
    EXPECT_EQ(wsa_get_last_error(), WSAENOTSOCK);
}

TEST_F(Sock, WriteNotificationAtRegistrationAndAfterAFullBuffer) {
    ASSERT_EQ(wsa_async_select(ours, win, WM_SOCK, FD_WRITE), 0);
    // The send buffer starts empty, so registration gives one FD_WRITE at once.
    ASSERT_TRUE(wait_for([] { return count(FD_WRITE) == 1; }));
    EXPECT_TRUE(quiet_for(100));
    // Fill the connection until a send would block; the host reads nothing meanwhile.
    std::string chunk(65536, 'z');
    long n;
    size_t sent = 0;
    while ((n = sock_send(ours, chunk.data(), chunk.size())) > 0) sent += n;
    EXPECT_EQ(n, SOCKET_ERROR);
    EXPECT_EQ(wsa_get_last_error(), WSAEWOULDBLOCK);
    // A full buffer brings no extra FD_WRITE.
    EXPECT_EQ(count(FD_WRITE), 1u);
    // The host drains everything: room again, one FD_WRITE.
    std::vector<char> sink(1 << 20);
    size_t got = 0;
    // The host reads until all sent bytes are drained; after that one more FD_WRITE arrives.
    while (got < sent) {
        ssize_t r = read(host, sink.data(), sink.size());
        ASSERT_GT(r, 0);
        got += r;
    }
    ASSERT_TRUE(wait_for([] { return count(FD_WRITE) == 2; }));
}

TEST_F(Sock, SendToAClosedPeerReportsAnErrorWithoutASignal) {
    close(host);
    host = -1;
    char c = 'x';
    long r = 0;
    // The first send may still be accepted; a later one fails with a reset, never SIGPIPE.
    for (int i = 0; i < 50 && r != SOCKET_ERROR; ++i) {
        r = sock_send(ours, &c, 1);
        usleep(2000);
    }
    EXPECT_EQ(r, SOCKET_ERROR);
    EXPECT_EQ(wsa_get_last_error(), WSAECONNRESET);
}

TEST(SockWords, SelectReplyPacksEventAndError) {
    // The event sits in the low word and the error in the high word: FD_CLOSE (32) with
    // WSAECONNRESET (10054) shifted left by 16.
    EXPECT_EQ(WSAMAKESELECTREPLY(FD_CLOSE, WSAECONNRESET), (LPARAM(10054) << 16) | 32);
    EXPECT_EQ(WSAGETSELECTEVENT(WSAMAKESELECTREPLY(FD_READ, 0)), FD_READ);
    EXPECT_EQ(WSAGETSELECTERROR(WSAMAKESELECTREPLY(FD_CLOSE, WSAECONNABORTED)), WSAECONNABORTED);
}

}  // namespace
