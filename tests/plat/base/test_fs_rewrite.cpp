// The read-then-rewrite rule of the file layer: a file that is there but cannot be read is
// never written over; only a missing file is written afresh.
#include "plat/base/fs/fs.h"
#include "plat/base/fs/rewrite.h"

#include "support/bounds.h"
#include "support/odd_files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <functional>
#include <optional>
#include <string>

namespace stdfs = std::filesystem;
namespace pfs = plat::fs;

namespace {

using qel_test::Odd;

// What stands at a name, with a small regular file's bytes.
std::string stand_of(const stdfs::path& p) {
    std::string s = qel_test::stand_of(p);
    std::error_code ec;
    if (stdfs::is_regular_file(stdfs::symlink_status(p)) && stdfs::file_size(p, ec) < (1u << 20))
        s += " bytes " + qel_test::read_file(p).value_or("?");
    return s;
}

constexpr uint64_t kBound = pfs::kSettingsFileMax;

struct Case {
    const char* name;
    std::function<bool(const stdfs::path&)> lay;
    pfs::Found found;
};

bool sparse(const stdfs::path& p, unsigned long long size) { return qel_test::lay_odd(p, Odd::oversized, size); }

bool put(const stdfs::path& p, const std::string& bytes) {
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

const Case kCases[] = {
    {"readable", [](const stdfs::path& p) { return put(p, "$host=a\r\n"); }, pfs::Found::read},
    {"at the bound", [](const stdfs::path& p) { return sparse(p, kBound); }, pfs::Found::read},
    {"one byte over the bound", [](const stdfs::path& p) { return sparse(p, kBound + 1); }, pfs::Found::unreadable},
    {"sparse 4 GB", [](const stdfs::path& p) { return sparse(p, 4ull << 30); }, pfs::Found::unreadable},
    {"mode 0200", [](const stdfs::path& p) { return qel_test::lay_write_only(p, "$host=a\r\n"); }, pfs::Found::unreadable},
    {"fifo", [](const stdfs::path& p) { return qel_test::lay_odd(p, Odd::fifo); }, pfs::Found::unreadable},
    {"folder", [](const stdfs::path& p) { return qel_test::lay_odd(p, Odd::folder); }, pfs::Found::unreadable},
    {"socket", [](const stdfs::path& p) { return qel_test::lay_odd(p, Odd::socket); }, pfs::Found::unreadable},
    {"link to a fifo", [](const stdfs::path& p) { return qel_test::lay_odd(p, Odd::link_to_fifo); }, pfs::Found::unreadable},
    {"link to /dev/zero", [](const stdfs::path& p) { return qel_test::lay_odd(p, Odd::link_to_device); },
     pfs::Found::unreadable},
    {"link loop", [](const stdfs::path& p) { return qel_test::lay_odd(p, Odd::link_loop); }, pfs::Found::unreadable},
    {"dangling link",
     [](const stdfs::path& p) {
         std::error_code ec;
         stdfs::create_symlink("nowhere.txt", p, ec);
         return !ec;
     },
     pfs::Found::missing},
    {"missing", [](const stdfs::path&) { return true; }, pfs::Found::missing},
};

// Every kind through the two ways of the rule: the judged read and the rewrite. A file that
// may be rewritten gets the new bytes (a dangling link: the file it names); any other keeps
// what stands there, to the byte and to the inode.
TEST(FsRewrite, OnlyReadableAndMissingFilesAreWritten) {
    qel_test::DriveTree tree;
    // As a user without root's power to read any file (each test case runs alone).
    ASSERT_TRUE(qel_test::drop_read_override());
    const stdfs::path p = tree.drive('C') / "kvterm.txt";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        qel_test::remove_odd(p);
        std::error_code ec;
        stdfs::remove(tree.drive('C') / "nowhere.txt", ec);
        ASSERT_TRUE(c.lay(p));
        const std::string before = stand_of(p);

        const pfs::FileRead r = pfs::read_file_judged("C:\\kvterm.txt", kBound);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.may_rewrite(), c.found != pfs::Found::unreadable);
        EXPECT_EQ(plat::error::last_error(), r.error);
        if (c.found == pfs::Found::missing) {
            EXPECT_EQ(r.error, plat::error::ERROR_FILE_NOT_FOUND);
        }
        if (c.found == pfs::Found::unreadable) {
            EXPECT_NE(r.error, 0u);
        }
        if (std::string(c.name).find("over") != std::string::npos || std::string(c.name) == "sparse 4 GB") {
            EXPECT_EQ(r.error, pfs::ERROR_FILE_TOO_LARGE);
        }
        EXPECT_EQ(pfs::may_rewrite("C:\\kvterm.txt", kBound), r.may_rewrite());
        // By host path, where the mapper's own refusals (a link loop) play no part: the
        // judged read alone tells a name that leads nowhere from one where something stands
        // but reads as missing (a link loop gives ELOOP, which the gate reports as 2).
        const pfs::FileRead h = pfs::read_host_file_judged(p, kBound);
        EXPECT_EQ(h.found, c.found) << "by host path";
        EXPECT_EQ(pfs::may_rewrite_host(p, kBound), c.found != pfs::Found::unreadable) << "by host path";
        if (c.found == pfs::Found::unreadable) {
            bool host_changed = false;
            EXPECT_EQ(pfs::rewrite_host_file(p, kBound,
                                             [&](const pfs::FileRead&) {
                                                 host_changed = true;
                                                 return std::optional<std::string>("fresh");
                                             }),
                      pfs::Rewrite::unreadable);
            EXPECT_FALSE(host_changed) << "by host path";
            EXPECT_EQ(stand_of(p), before) << "by host path";
        }

        bool changed = false;
        const pfs::Rewrite w = pfs::rewrite_file("C:\\kvterm.txt", kBound, [&](const pfs::FileRead& old) {
            changed = true;
            EXPECT_EQ(old.found, c.found);
            return std::optional<std::string>(old.found == pfs::Found::read ? "kept" : "fresh");
        });
        if (c.found == pfs::Found::unreadable) {
            EXPECT_EQ(w, pfs::Rewrite::unreadable);
            EXPECT_FALSE(changed) << "an unreadable file was handed on to be changed";
            EXPECT_EQ(stand_of(p), before);
        } else {
            EXPECT_EQ(w, pfs::Rewrite::written);
            // Through a link that leads nowhere, the file it names is made.
            const bool dangling = stdfs::is_symlink(stdfs::symlink_status(p));
            const stdfs::path written = dangling ? tree.drive('C') / "nowhere.txt" : p;
            EXPECT_EQ(qel_test::read_file(written), c.found == pfs::Found::read ? "kept" : "fresh");
        }
    }
}

// Whether a lock request of this process waits for another holder: /proc/locks marks a
// blocked request with "->" and names the process that made it.
bool own_lock_request_waits() {
    std::ifstream in("/proc/locks");
    const std::string pid = " " + std::to_string(::getpid()) + " ";
    for (std::string line; std::getline(in, line);)
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(pid) != std::string::npos)
            return true;
    return false;
}

// A rewrite that begins while another one holds the file between its read and its write
// waits for it, then changes what that one wrote: neither change is lost.
TEST(FsRewrite, ARewriteBetweenAnotherOnesReadAndWriteWaitsAndKeepsBothChanges) {
    qel_test::DriveTree tree;
    const stdfs::path p = tree.drive('C') / "list.txt";
    ASSERT_TRUE(put(p, "a\n"));
    std::thread other;
    std::atomic<bool> other_done{false};
    std::atomic<int> other_result{-1};
    const pfs::Rewrite w = pfs::rewrite_host_file(p, kBound, [&](const pfs::FileRead& old) {
        other = std::thread([&] {
            other_result = static_cast<int>(pfs::rewrite_host_file(
                p, kBound, [](const pfs::FileRead& o) { return std::optional<std::string>(o.bytes + "c\n"); }));
            other_done = true;
        });
        // The other rewrite has read and written already, or it waits for the lock.
        EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return other_done || own_lock_request_waits(); }));
        return std::optional<std::string>(old.bytes + "b\n");
    });
    other.join();
    EXPECT_EQ(w, pfs::Rewrite::written);
    EXPECT_EQ(other_result, static_cast<int>(pfs::Rewrite::written));
    EXPECT_EQ(qel_test::read_file(p), "a\nb\nc\n");
}

// The plain atomic write replaces only a regular file: what stands at the name otherwise (a
// FIFO, a socket, a device link's target) stays, with ERROR_ACCESS_DENIED.
TEST(FsRewrite, AtomicWriteReplacesOnlyARegularFile) {
    qel_test::DriveTree tree;
    const stdfs::path p = tree.drive('C') / "odd";
    for (Odd o : {Odd::fifo, Odd::socket, Odd::link_to_fifo, Odd::folder}) {
        SCOPED_TRACE(qel_test::odd_name(o));
        qel_test::remove_odd(p);
        ASSERT_TRUE(qel_test::lay_odd(p, o));
        const std::string before = stand_of(p);
        EXPECT_FALSE(pfs::write_file("C:\\odd", "x"));
        EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_ACCESS_DENIED);
        EXPECT_EQ(stand_of(p), before);
    }
}

}  // namespace
