// The one gate for files named by a host, a setting or a list: every kind of name that is
// no regular file is refused at once, without blocking and without being read.
#include "plat/base/fs/fs.h"

#include "support/odd_files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stdfs = std::filesystem;
namespace pfs = plat::fs;

namespace {

using qel_test::Odd;

stdfs::path lay(const qel_test::DriveTree& tree, Odd o) {
    const stdfs::path p = tree.drive('C') / "odd";
    EXPECT_TRUE(qel_test::lay_odd(p, o)) << qel_test::odd_name(o);
    return p;
}

// Each way into the gate, with what it must answer for a refused name.
struct Entry {
    const char* name;
    std::function<bool(const stdfs::path& host)> opens;  // true when something opened
};

bool fd_opened(int fd) {
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool stream_opened(FILE* f) {
    if (!f) return false;
    std::fclose(f);
    return true;
}

const Entry kEntries[] = {
    {"open_named_host read", [](const stdfs::path& h) { return fd_opened(pfs::open_named_host(h, O_RDONLY)); }},
    {"open_named_host write", [](const stdfs::path& h) { return fd_opened(pfs::open_named_host(h, O_WRONLY)); }},
    {"open_named_host create+trunc",
     [](const stdfs::path& h) { return fd_opened(pfs::open_named_host(h, O_RDWR | O_CREAT | O_TRUNC)); }},
    {"open_named C:", [](const stdfs::path&) { return fd_opened(pfs::open_named("C:\\odd", O_RDONLY)); }},
    {"read_file", [](const stdfs::path&) { return pfs::read_file("C:\\odd").has_value(); }},
    {"read_host_file", [](const stdfs::path& h) { return pfs::read_host_file(h).has_value(); }},
    {"read_regular_file", [](const stdfs::path&) { return pfs::read_regular_file("C:\\odd", 100).has_value(); }},
    {"open_file rb", [](const stdfs::path&) { return stream_opened(pfs::open_file("C:\\odd", "rb")); }},
    {"open_file rt", [](const stdfs::path&) { return stream_opened(pfs::open_file("C:\\odd", "rt")); }},
    {"open_file a+t", [](const stdfs::path&) { return stream_opened(pfs::open_file("C:\\odd", "a+t")); }},
    {"open_file w", [](const stdfs::path&) { return stream_opened(pfs::open_file("C:\\odd", "w")); }},
    {"create_file open_existing",
     [](const stdfs::path&) { return fd_opened(pfs::create_file("C:\\odd", false, pfs::Disposition::open_existing)); }},
    {"create_file open_always",
     [](const stdfs::path&) { return fd_opened(pfs::create_file("C:\\odd", true, pfs::Disposition::open_always)); }},
    {"create_file truncate_existing",
     [](const stdfs::path&) { return fd_opened(pfs::create_file("C:\\odd", true, pfs::Disposition::truncate_existing)); }},
};

TEST(FsGate, EveryOddNameIsRefusedAtOnceThroughEveryEntry) {
    for (Odd o : qel_test::kOddKinds) {
        for (const Entry& e : kEntries) {
            SCOPED_TRACE(std::string(qel_test::odd_name(o)) + " x " + e.name);
            qel_test::DriveTree tree;
            const stdfs::path p = lay(tree, o);
            // The old fault blocked in open() for good (a FIFO without a writer) or read
            // without end (a device): a watchdog child turns a hang into a failure.
            const auto t0 = std::chrono::steady_clock::now();
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::alarm(10);
                const bool opened = e.opens(p);
                const uint32_t err = plat::error::last_error();
                // A link loop names no file (2, or 3 where the path mapper already refuses
                // it); a link out of the tree may be refused by the mapper (3) before the
                // gate refuses its kind (5); every other odd kind is refused (5).
                bool right = err == pfs::ERROR_ACCESS_DENIED;
                if (o == Odd::link_loop) right = err == pfs::ERROR_FILE_NOT_FOUND || err == pfs::ERROR_PATH_NOT_FOUND;
                if (o == Odd::link_to_device) right = right || err == pfs::ERROR_PATH_NOT_FOUND;
                ::_exit(opened ? 10 : right ? 0 : 11);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status)) << "hung or crashed, status " << status;
            EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 10 ? "opened" : "wrong last error");
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
            // Nothing was created or truncated beside the odd name.
            if (o == Odd::folder) {
                EXPECT_TRUE(stdfs::is_directory(p));
            }
        }
    }
}

TEST(FsGate, RegularFilesOpenAndFoldersOnlyWhenAsked) {
    qel_test::DriveTree tree;
    const stdfs::path file = tree.write("C/plain.txt", "abc");
    const stdfs::path folder = tree.drive('C') / "sub";
    stdfs::create_directory(folder);
    stdfs::create_symlink("plain.txt", tree.drive('C') / "link.txt");

    int fd = pfs::open_named_host(file, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor blocks again as usual";
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_EQ(pfs::read_file("C:\\link.txt"), "abc") << "a link to a regular file is read";

    bool not_regular = false;
    EXPECT_LT(pfs::open_named_host(folder, O_RDONLY, 0, pfs::Accept::file, &not_regular), 0);
    EXPECT_TRUE(not_regular);
    fd = pfs::open_named_host(folder, O_RDONLY | O_DIRECTORY, 0, pfs::Accept::file_or_folder, &not_regular);
    EXPECT_GE(fd, 0);
    EXPECT_FALSE(not_regular);
    if (fd >= 0) ::close(fd);

    // A missing name: 2 (3 when the folder is missing too); created only with O_CREAT.
    EXPECT_LT(pfs::open_named("C:\\none.txt", O_RDONLY), 0);
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_FILE_NOT_FOUND);
    EXPECT_LT(pfs::open_named("C:\\nodir\\none.txt", O_RDONLY), 0);
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_PATH_NOT_FOUND);
    fd = pfs::open_named("C:\\new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat st;
    ASSERT_EQ(::stat((tree.drive('C') / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // O_TRUNC empties a regular file once it was judged.
    fd = pfs::open_named_host(file, O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(qel_test::read_file(file), "");
}

TEST(FsGate, WholeFileReadsKeepToTheirBound) {
    qel_test::DriveTree tree;
    tree.write("C/ten.txt", "0123456789");
    struct Case {
        uint64_t max;
        bool read;  // read_file gives the bytes
        bool more;  // read_regular_file says the file holds more
    };
    const Case cases[] = {{9, false, true}, {10, true, false}, {11, true, false}, {0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        auto whole = pfs::read_file("C:\\ten.txt", c.max);
        EXPECT_EQ(whole.has_value(), c.read);
        if (!c.read) {
            EXPECT_EQ(plat::error::last_error(), pfs::ERROR_FILE_TOO_LARGE);
        }
        bool more = !c.more;
        auto part = pfs::read_regular_file("C:\\ten.txt", c.max, &more);
        ASSERT_TRUE(part.has_value());
        EXPECT_EQ(more, c.more);
        EXPECT_EQ(*part, std::string("0123456789").substr(0, static_cast<size_t>(c.max)));
    }
}

}  // namespace
