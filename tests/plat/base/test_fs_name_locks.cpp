// The locks of Windows names (FileLock::try_acquire_name, NameLocks) and their per-user lock
// folder, judged as another user meets it: each case that needs a lock folder of its own
// runs a forked child as a user id no one else uses here (the test runs as root), so the
// folder /tmp/qel-<uid> it finds is the one the case laid. And the held files of a fixed
// name (create_held_host) when a remover takes the new file before its maker holds it: the
// maker is stopped at its lock (ptrace) while the remover takes the file.
#include "plat/base/fs/fs.h"
#include "support/bounds.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
namespace pfs = plat::fs;

// A user id without a lock folder yet; the folder is removed again when the object goes.
class OtherUser {
public:
    OtherUser() {
        for (uid_ = 61000 + static_cast<uid_t>(::getpid() % 3000); stdfs::exists(folder()); ++uid_) {
        }
    }
    ~OtherUser() {
        std::error_code ec;
        stdfs::remove_all(folder(), ec);
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;
    uid_t uid() const { return uid_; }
    stdfs::path folder() const { return "/tmp/qel-" + std::to_string(uid_); }

private:
    uid_t uid_;
};

// Runs body in a forked child as the user (its group the same number), under the umask;
// what body returns comes back. "(child failed)" when the child could not become the user.
std::string as_user(uid_t uid, mode_t mask, const std::function<std::string()>& body) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return "(no pipe)";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(100);
        ::umask(mask);
        const std::string out = body();
        pfs::write_all(p[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(p[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "(child failed)";
}

// The lock of a name as the user takes it: "held", "busy" or the reason it cannot be made.
std::string take_as(uid_t uid, mode_t mask, const std::string& win_path) {
    return as_user(uid, mask, [&] {
        bool busy = false;
        std::string why;
        auto lock = pfs::FileLock::try_acquire_name(win_path, &busy, &why);
        return lock ? std::string("held") : busy ? std::string("busy") : why;
    });
}

mode_t mode_of(const stdfs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// A drive tree the other user can reach (its folders open to all for reading).
class NameLockTree : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.write("C/d/.keep", "");
        for (const stdfs::path& p : {tree_.root(), tree_.drive('C'), tree_.drive('C') / "d"})
            stdfs::permissions(p, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                      stdfs::perms::others_read | stdfs::perms::others_exec);
    }
    qel_test::DriveTree tree_;
    OtherUser user_;
};

// A lock folder that another user may use (group- or world-writable, even when it is the
// user's own), one that is another user's, and a link in its place are never used: the
// lock is refused with the reason, and the folder is left as it was.
TEST_F(NameLockTree, ALockFolderOthersMayUseOrAnotherUsersIsRefused) {
    const stdfs::path dir = user_.folder();
    const stdfs::path elsewhere = tree_.root() / "elsewhere";
    // The folder, the user's own, of that mode.
    auto users_own = [&](mode_t mode) {
        return std::function<void()>([&, mode] {
            ::mkdir(dir.c_str(), 0700);
            EXPECT_EQ(::chown(dir.c_str(), user_.uid(), user_.uid()), 0);
            ::chmod(dir.c_str(), mode);
        });
    };
    struct Case {
        const char* name;
        std::function<void()> lay;
        mode_t mode;  // the folder's mode afterwards, as laid
        std::string why;
    } cases[] = {
        {"group-writable, the user's own", users_own(0770), 0770,
         "the lock folder " + dir.string() + " may be used by others (mode 0770)"},
        {"writable by all, the user's own", users_own(0707), 0707,
         "the lock folder " + dir.string() + " may be used by others (mode 0707)"},
        {"another user's, private",
         [&] {
             ::mkdir(dir.c_str(), 0700);  // this test's user (root) owns it
             ::chmod(dir.c_str(), 0700);
         },
         0700, "the lock folder " + dir.string() + " is another user's"},
        {"a link to a private folder of the user",
         [&] {
             ::mkdir(elsewhere.c_str(), 0700);
             EXPECT_EQ(::chown(elsewhere.c_str(), user_.uid(), user_.uid()), 0);
             EXPECT_EQ(::symlink(elsewhere.c_str(), dir.c_str()), 0);
         },
         0777, "the lock folder " + dir.string() + " is no folder"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::error_code ec;
        stdfs::remove_all(dir, ec);
        k.lay();
        EXPECT_EQ(take_as(user_.uid(), 022, "C:\\d\\r.ret"), k.why);
        EXPECT_EQ(mode_of(dir), k.mode) << "the refused folder was changed";
    }
    // The same user with a folder of its own, private: the lock is its.
    std::error_code ec;
    stdfs::remove_all(dir, ec);
    EXPECT_EQ(take_as(user_.uid(), 022, "C:\\d\\r.ret"), "held");
}

// The lock folder and its lock files get the modes they need whatever the umask: a run
// under umask 0777 (or 0177) makes them usable for every later run, and a folder of the
// user's own left narrower (0600, 0000, as a build that let the umask cut its mode did) is
// mended to 0700 and used.
TEST_F(NameLockTree, TheLockFolderAndItsFilesGetTheirModesWhateverTheUmask) {
    const stdfs::path dir = user_.folder();
    for (const mode_t first : {0777, 0177}) {
        SCOPED_TRACE("first umask " + std::to_string(first));
        std::error_code ec;
        stdfs::remove_all(dir, ec);
        ASSERT_EQ(take_as(user_.uid(), first, "C:\\d\\r.ret"), "held");
        EXPECT_EQ(mode_of(dir), 0700u);
        std::size_t files = 0;
        for (const auto& e : stdfs::directory_iterator(dir)) {
            ++files;
            EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
        }
        EXPECT_EQ(files, 1u);
        EXPECT_EQ(take_as(user_.uid(), 022, "C:\\d\\r.ret"), "held");
    }
    for (const mode_t narrow : {0600, 0500, 0000}) {
        SCOPED_TRACE("folder left " + std::to_string(narrow));
        ASSERT_EQ(::chmod(dir.c_str(), narrow), 0);
        EXPECT_EQ(take_as(user_.uid(), 022, "C:\\d\\r.ret"), "held");
        EXPECT_EQ(mode_of(dir), 0700u);
    }
    // A lock file left 0400 (made under umask 0277 by a build that kept that mode): mended.
    for (const auto& e : stdfs::directory_iterator(dir)) ASSERT_EQ(::chmod(e.path().c_str(), 0400), 0);
    EXPECT_EQ(take_as(user_.uid(), 022, "C:\\d\\r.ret"), "held");
    for (const auto& e : stdfs::directory_iterator(dir)) EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Thousands of names held together on a few descriptors; each hold keeps out another
// holder as the lock of a result file does: an exclusive hold keeps out every other hold
// of the name, a shared one every exclusive hold, and shared holds go together. A name
// whose folder is missing gets no lock, whatever appears there later.
TEST(NameLocks, ThousandsOfNamesOnFewDescriptorsKeepOutOtherHolders) {
    qel_test::DriveTree tree;
    tree.write("C/in/.keep", "");
    tree.write("C/out/.keep", "");
    const std::size_t before = open_descriptors();
    std::string why;
    {
        pfs::NameLocks run;
        for (int i = 0; i < 3000; ++i) {
            ASSERT_EQ(run.hold("C:\\out\\f" + std::to_string(i) + "_s.xml", true, &why), pfs::NameLocks::Outcome::held) << why;
            ASSERT_EQ(run.hold("C:\\in\\f" + std::to_string(i) + ".xml", false, &why), pfs::NameLocks::Outcome::held) << why;
        }
        EXPECT_LE(open_descriptors(), before + 64 + 1);  // the lock files and the lock folder
        bool busy = false;
        for (const char* name : {"C:\\OUT\\F7_S.XML", "C:\\in\\f7.xml", "c:\\in\\..\\IN\\F2999.xml"}) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(pfs::FileLock::try_acquire_name(name, &busy, &why));
            EXPECT_TRUE(busy);
        }
        pfs::NameLocks other;
        EXPECT_EQ(other.hold("C:\\in\\f7.xml", false, &why), pfs::NameLocks::Outcome::held);
        EXPECT_EQ(other.hold("C:\\in\\f8.xml", true, &why), pfs::NameLocks::Outcome::busy);
        EXPECT_EQ(other.hold("C:\\out\\f8_s.xml", false, &why), pfs::NameLocks::Outcome::busy);
        EXPECT_EQ(other.hold("C:\\out\\f8_s.xml", true, &why), pfs::NameLocks::Outcome::busy);
        // A held result lock keeps out a hold of its name too.
        auto result = pfs::FileLock::try_acquire_name("C:\\out\\r.ret", &busy, &why);
        ASSERT_TRUE(result) << why;
        EXPECT_EQ(other.hold("C:\\out\\R.RET", false, &why), pfs::NameLocks::Outcome::busy);
        // No folder, no lock.
        EXPECT_EQ(other.hold("C:\\new\\o.xml", true, &why), pfs::NameLocks::Outcome::failed);
        EXPECT_EQ(why, "the folder of the name does not exist");
    }
    EXPECT_EQ(open_descriptors(), before + 1) << "the lock files stay open after the holders went";
    bool busy = false;
    EXPECT_TRUE(pfs::FileLock::try_acquire_name("C:\\out\\f7_s.xml", &busy, &why)) << "still held after the holder went";
    EXPECT_TRUE(pfs::FileLock::try_acquire_name("C:\\in\\f7.xml", &busy, &why)) << "still held after the holder went";
}

#if defined(__x86_64__)

// Stops the child (which stopped itself under PTRACE_TRACEME) at its first entry into
// flock(2): true then, with the child still stopped there.
bool stop_at_first_flock(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return false;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool entering = true;
    int deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver))) != 0) return false;
        deliver = 0;
        if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return false;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
            continue;
        }
        if (entering) {
            user_regs_struct regs {};
            if (::ptrace(PTRACE_GETREGS, child, nullptr, &regs) != 0) return false;
            if (regs.orig_rax == SYS_flock) return true;
        }
        entering = !entering;
    }
}

// Whether the process sits in poll (the maker's wait on the lost file's lock).
bool waiting_in_poll(pid_t pid) {
    const auto text = qel_test::read_file("/proc/" + std::to_string(pid) + "/syscall");
    if (!text) return false;
    const long call = std::strtol(text->c_str(), nullptr, 10);
    return call == SYS_poll || call == SYS_ppoll;
}

void on_signal(int) {}

// Exit codes of the maker child: 0 made and held, 1 not made (EEXIST), 3 ended by a
// signal (EINTR), 2 made but not held.
pid_t start_maker(const stdfs::path& name) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    struct sigaction sa {};
    sa.sa_handler = on_signal;  // no SA_RESTART: a wait sees the signal
    ::sigaction(SIGUSR1, &sa, nullptr);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    const int fd = pfs::create_held_host(name);
    if (fd < 0) ::_exit(errno == EINTR ? 3 : 1);
    const int other = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ::_exit(other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 2);
}

// A remover of unheld files takes the new file between its making and its lock, and is
// descheduled before it removes it: the maker waits on the lost file's lock (never fails
// while the remover holds it), and once the remover removed the file and let go, makes
// the name again and holds it. A signal caught meanwhile ends the wait.
TEST(HeldFiles, AFixedNameARemoverTookIsMadeAgainOnceTheRemoverLetsGo) {
    for (const bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "a signal while waiting" : "the remover lets go");
        qel_test::TempDir dir;
        const stdfs::path name = dir.path() / "print.job";
        const pid_t maker = start_maker(name);
        ASSERT_GT(maker, 0);
        ASSERT_TRUE(stop_at_first_flock(maker));
        // The remover: the file is made and not held yet; it takes it first.
        const int remover = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(remover, 0);
        ASSERT_EQ(::flock(remover, LOCK_EX | LOCK_NB), 0);
        ASSERT_EQ(::ptrace(PTRACE_DETACH, maker, nullptr, nullptr), 0);
        int status = 0;
        EXPECT_TRUE(qel_test::within(20000, [&] { return waiting_in_poll(maker) || ::waitpid(maker, &status, WNOHANG) == maker; }));
        ASSERT_EQ(::waitpid(maker, &status, WNOHANG), 0) << "the maker gave up while the remover held the file: exit "
                                                         << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        if (signal) {
            // The remover holds on: only the signal ends the wait.
            ::kill(maker, SIGUSR1);
            ASSERT_EQ(::waitpid(maker, &status, 0), maker);
            ::close(remover);
        } else {
            ASSERT_EQ(::unlink(name.c_str()), 0);
            ::close(remover);
            ASSERT_EQ(::waitpid(maker, &status, 0), maker);
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), signal ? 3 : 0);
    }
}

#endif

}  // namespace
