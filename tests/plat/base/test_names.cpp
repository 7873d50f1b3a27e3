// The name rule through the file gate: a Windows name that is no exact CP932 text names no
// file (every call fails with the invalid-name error 123 and touches nothing), and a host
// name CP932 cannot spell exactly is never offered as a Windows name.
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace stdfs = std::filesystem;
namespace pfs = plat::fs;

namespace {

constexpr uint32_t kInvalidName = plat::error::ERROR_INVALID_NAME;

// The host names of a folder below the tree, sorted.
std::vector<std::string> host_names(const qel_test::DriveTree& tree, const char* rel) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(tree.root() / rel)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(NameRule, NamesThatAreNoCp932NameNoFile) {
    qel_test::DriveTree tree;
    const std::string keep = "the accounts of March";
    tree.write("D/data/a・.txt", keep);
    const std::vector<std::string> before = host_names(tree, "D/data");
    const std::string names[] = {
        "D:\\data\\a\x85\x40.txt",  // an unassigned pair
        "D:\\data\\a\x85\x41.txt",
        "D:\\data\\a\x83",          // a lead byte at the end
        "D:\\data\\a\x83.txt",      // a lead byte before a byte that is no trail byte
        "D:\\data\\\xED\x40",       // a duplicate code (read back as FA 5C)
    };
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        auto expect_refused = [&](bool result, const char* what) {
            EXPECT_FALSE(result) << what;
            EXPECT_EQ(plat::error::last_error(), kInvalidName) << what;
            plat::error::set_last_error(0);
        };
        FILE* f = pfs::open_file(n, "wb");
        if (f) std::fclose(f);
        expect_refused(f != nullptr, "open for writing");
        f = pfs::open_file(n, "rb");
        if (f) std::fclose(f);
        expect_refused(f != nullptr, "open for reading");
        expect_refused(pfs::read_file(n).has_value(), "read");
        expect_refused(pfs::write_file(n, "over"), "write");
        expect_refused(pfs::delete_file(n), "delete");
        expect_refused(pfs::copy_file("D:\\data\\a\x81\x45.txt", n, false), "copy onto it");
        expect_refused(pfs::move_file("D:\\data\\a\x81\x45.txt", n, true), "move onto it");
        expect_refused(pfs::create_directory(n), "make a folder");
        expect_refused(pfs::create_directories(n), "make folders");
        EXPECT_FALSE(pfs::exists(n));
        EXPECT_NE(pfs::removal_refusal(n), pfs::Refusal::none);
        EXPECT_FALSE(pfs::delete_named_file(n));
        EXPECT_TRUE(pfs::find_files(n).empty());
    }
    EXPECT_EQ(host_names(tree, "D/data"), before);
    EXPECT_EQ(qel_test::read_file(tree.root() / "D/data/a・.txt"), keep);
}

// A host name that CP932 cannot spell exactly (WAVE DASH U+301C, read back as 81 60, the
// full-width tilde U+FF5E; é; bytes that are no UTF-8) is not listed, and the Windows name
// it would have been given reaches the file of that very name only.
TEST(NameRule, HostNamesThatAreNoCp932AreNeverOffered) {
    qel_test::DriveTree tree;
    tree.write("D/data/b〜.txt", "host file");
    tree.write("D/data/café.txt", "host file");
    tree.write("D/data/c\xFF.txt", "host file");
    tree.write("D/data/ok.txt", "ok");
    std::vector<std::string> listed;
    for (const auto& e : pfs::find_files("D:\\data\\*")) listed.push_back(e.name);
    EXPECT_EQ(listed, (std::vector<std::string>{".", "..", "ok.txt"}));
    EXPECT_FALSE(pfs::file_exists("D:\\data\\b\x81\x60.txt"));
    EXPECT_FALSE(pfs::read_file("D:\\data\\B\x81\x60.TXT").has_value());
    ASSERT_TRUE(pfs::write_file("D:\\data\\b\x81\x60.txt", "windows file"));
    EXPECT_EQ(qel_test::read_file(tree.root() / "D/data/b〜.txt"), "host file");
    EXPECT_EQ(qel_test::read_file(tree.root() / "D/data/b～.txt"), "windows file");
}

}  // namespace
