// The private runtime folder and the endpoint's refusal of other users.
#include "plat/win/wire.h"
#include "win_test_util.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>

using namespace plat::win;
using win_test::wait_for;
namespace fs = std::filesystem;

namespace {

TEST(RuntimeDir, ResolvedFromTheEnvironment) {
    {
        qel_test::ScopedEnv a("QEL_RUNTIME_DIR", "/x/y");
        qel_test::ScopedEnv b("XDG_RUNTIME_DIR", "/run/user/5");
        EXPECT_EQ(runtime_dir(), fs::path("/x/y"));
    }
    {
        qel_test::ScopedEnv a("QEL_RUNTIME_DIR", std::nullopt);
        qel_test::ScopedEnv b("XDG_RUNTIME_DIR", "/run/user/5");
        EXPECT_EQ(runtime_dir(), fs::path("/run/user/5/qel"));
    }
    {
        qel_test::ScopedEnv a("QEL_RUNTIME_DIR", std::nullopt);
        qel_test::ScopedEnv b("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(runtime_dir(), fs::path("/tmp/qel-" + std::to_string(geteuid())));
    }
}

TEST(RuntimeDir, CreatedPrivateAndRefusedWhenOpenOrNotOurs) {
    qel_test::TempDir t;
    std::string why;
    // Missing folders are created, 0700.
    fs::path fresh = t.path() / "a" / "b";
    ASSERT_TRUE(prepare_runtime_dir(fresh, &why)) << why;
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(prepare_runtime_dir(fresh, &why));  // and accepted again

    struct Case {
        const char* name;
        std::function<fs::path()> make;
    };
    const std::vector<Case> refused = {
        {"group and others", [&] { auto p = t.path() / "open"; fs::create_directory(p); chmod(p.c_str(), 0755); return p; }},
        {"group only", [&] { auto p = t.path() / "grp"; fs::create_directory(p); chmod(p.c_str(), 0710); return p; }},
        {"symbolic link", [&] { auto p = t.path() / "link"; fs::create_directory_symlink(fresh, p); return p; }},
        {"a file", [&] { auto p = t.path() / "file"; FILE* f = fopen(p.c_str(), "w"); fclose(f); return p; }},
        {"relative", [] { return fs::path("rel/qel"); }},
    };
    for (auto& c : refused) {
        SCOPED_TRACE(c.name);
        why.clear();
        EXPECT_FALSE(prepare_runtime_dir(c.make(), &why));
        EXPECT_FALSE(why.empty());
    }
    if (geteuid() == 0) {
        fs::path other = t.path() / "other";
        fs::create_directory(other);
        chmod(other.c_str(), 0700);
        ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(prepare_runtime_dir(other, &why));
        EXPECT_NE(why.find("another user"), std::string::npos);
    }
}

TEST(Endpoint, NamedFromThePidInThePrivateFolder) {
    win_test::ensure_init();
    fs::path ep = endpoint_path();
    EXPECT_EQ(ep, runtime_dir() / (std::to_string(getpid()) + ".sock"));
    struct stat st;
    ASSERT_EQ(lstat(ep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    ASSERT_EQ(stat(runtime_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

int g_calls = 0;
LRESULT counting_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_USER + 7) return ++g_calls + 100;
    return def_window_proc(h, msg, wp, lp);
}

// A forked child connects as uid (or stays ourselves with uid < 0), sends one request for
// hwnd and reports: 0 = the connection ended without a byte, 1 = a reply came,
// 2 = could not connect, 3 = anything else.
pid_t connect_as(int uid, const std::string& frame) {
    fs::path ep = endpoint_path();
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (uid >= 0) {
        setgroups(0, nullptr);
        if (setgid(uid) != 0 || setuid(uid) != 0) _exit(3);
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, ep.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(2);
    // The endpoint may already have closed the connection (a loaded machine can run it
    // first): no SIGPIPE, the read below then sees the end.
    (void)!send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char buf[sizeof(wire::Header)];
    size_t got = 0;
    for (;;) {
        ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n <= 0) break;
        got += n;
        if (got == sizeof buf) _exit(1);
    }
    _exit(got == 0 ? 0 : 3);
}

int wait_child(pid_t pid) {
    int st = 0;
    bool ended = false;
    wait_for([&] { return ended = ended || waitpid(pid, &st, WNOHANG) == pid; }, 10000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(Endpoint, ConnectionFromAnotherUserIsClosedUnserved) {
    win_test::ensure_init();
    WNDCLASS wc;
    wc.class_name = "Counting";
    wc.proc = counting_proc;
    ASSERT_TRUE(register_class(wc));
    HWND h = create_window("Counting", "", 0, 0, 0, 10, 10);
    ASSERT_NE(h, 0u);
    wire::Header req;
    req.type = wire::kSend;
    req.id = 1;
    req.hwnd = h;
    req.msg = WM_USER + 7;
    const std::string frame = wire::encode(req, {});

    // The same user is served: the request reaches the procedure and a reply comes back.
    EXPECT_EQ(wait_child(connect_as(-1, frame)), 1);
    EXPECT_EQ(g_calls, 1);

    if (geteuid() != 0) {
        destroy_window(h);
        GTEST_SKIP() << "needs root to connect as another user";
    }
    // Open the folder and the socket to everyone for this test only: the check left is
    // the endpoint's own.
    fs::path dir = runtime_dir(), ep = endpoint_path(), above = dir.parent_path();
    struct stat above_st;
    ASSERT_EQ(stat(above.c_str(), &above_st), 0);
    ASSERT_EQ(chmod(above.c_str(), 0711), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(chmod(ep.c_str(), 0666), 0);
    int result = wait_child(connect_as(65534, frame));
    chmod(ep.c_str(), 0600);
    chmod(dir.c_str(), 0700);
    chmod(above.c_str(), above_st.st_mode & 07777);
    EXPECT_EQ(result, 0) << "2: could not connect, 1: was served";
    // Let the loop run: the procedure must never have been called for that connection.
    run_modal_loop([] { return false; }, 200);
    EXPECT_EQ(g_calls, 1);
    destroy_window(h);
}

}  // namespace
