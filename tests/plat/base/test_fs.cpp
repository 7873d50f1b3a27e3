#include "plat/base/fs/fs.h"

#include "plat/base/hash/fnv.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <thread>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stdfs = std::filesystem;
using plat::text::sj;
namespace pfs = plat::fs;

namespace {

mode_t mode_of(const stdfs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

void set_mtime(const stdfs::path& p, time_t secs, long nsec) {
    struct timespec t[2] = {{secs, nsec}, {secs, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

int64_t mtime_ns(const stdfs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// ---- CRT streams ---------------------------------------------------------------------

TEST(FsStream, TextModeWritesCrLfAndReadsLf) {
    qel_test::DriveTree tree;
    FILE* f = pfs::open_file("C:\\log.txt", "wt");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "one\ntwo %d\n", 2);
    std::fputs("\r\nlast", f);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(qel_test::read_file(tree.root() / "C/log.txt"), "one\r\ntwo 2\r\n\r\r\nlast");

    // Default mode is text, as in the Windows run time; "a+" appends with CR LF too.
    f = pfs::open_file("C:\\log.txt", "a+");
    ASSERT_NE(f, nullptr);
    std::fputs("\nmore\n", f);
    std::fclose(f);
    EXPECT_EQ(qel_test::read_file(tree.root() / "C/log.txt"),
              "one\r\ntwo 2\r\n\r\r\nlast\r\nmore\r\n");

    f = pfs::open_file("c:\\LOG.TXT", "r");
    ASSERT_NE(f, nullptr);
    char line[64];
    std::vector<std::string> lines;
    while (std::fgets(line, sizeof line, f)) lines.emplace_back(line);
    std::fclose(f);
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two 2\n", "\r\n", "last\n", "more\n"}));
}

TEST(FsStream, BinaryModeUnchanged) {
    qel_test::DriveTree tree;
    const std::string bytes("a\nb\r\nc\r\0\x1a\xff", 10);
    FILE* f = pfs::open_file("C:\\b.dat", "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    EXPECT_EQ(qel_test::read_file(tree.root() / "C/b.dat"), bytes);
    f = pfs::open_file("C:\\b.dat", "rb");
    ASSERT_NE(f, nullptr);
    char buf[32];
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), bytes.size());
    std::fclose(f);
    EXPECT_EQ(std::string(buf, bytes.size()), bytes);
}

TEST(FsStream, TextReadAcrossBufferEdgesAndSeek) {
    qel_test::DriveTree tree;
    // CR LF pairs placed across the 4096-byte read-ahead boundary, and a lone CR at the end.
    std::string raw(4095, 'x');
    raw += "\r\nyy\rz\r";
    tree.write("C/big.txt", raw);
    FILE* f = pfs::open_file("C:\\big.txt", "rt");
    ASSERT_NE(f, nullptr);
    std::string got;
    char buf[1000];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
    EXPECT_EQ(got, std::string(4095, 'x') + "\nyy\rz\r");
    // The position is the file offset: "read it whole" callers take it from fseek/ftell.
    ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(f), long(raw.size()));
    ASSERT_EQ(std::fseek(f, 4095, SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(f), '\n');
    EXPECT_EQ(std::ftell(f), 4097L);
    std::fclose(f);
}

TEST(FsStream, ReadWriteUpdateMode) {
    qel_test::DriveTree tree;
    tree.write("C/u.txt", "ab\r\ncd\r\n");
    FILE* f = pfs::open_file("C:\\u.txt", "r+t");
    ASSERT_NE(f, nullptr);
    char line[16];
    ASSERT_TRUE(std::fgets(line, sizeof line, f));
    EXPECT_STREQ(line, "ab\n");
    EXPECT_EQ(std::ftell(f), 4L);
    ASSERT_EQ(std::fseek(f, 0, SEEK_CUR), 0);
    std::fputs("XY\n", f);
    std::fclose(f);
    EXPECT_EQ(qel_test::read_file(tree.root() / "C/u.txt"), "ab\r\nXY\r\n");
}

TEST(FsStream, OpenFailures) {
    qel_test::DriveTree tree;
    tree.write("C/dir/x.txt", "x");
    struct Case {
        const char* path;
        const char* mode;
        int err;
        uint32_t last;
    } cases[] = {
        {"C:\\dir\\missing.txt", "r", ENOENT, pfs::ERROR_FILE_NOT_FOUND},
        {"C:\\nodir\\x.txt", "r", ENOENT, pfs::ERROR_PATH_NOT_FOUND},
        {"C:\\nodir\\x.txt", "w", ENOENT, pfs::ERROR_PATH_NOT_FOUND},
        {"C:\\dir\\x.txt\\y", "r", ENOTDIR, pfs::ERROR_PATH_NOT_FOUND},
        {"C:\\dir", "r", EACCES, pfs::ERROR_ACCESS_DENIED},
        {"C:\\dir", "w", EACCES, pfs::ERROR_ACCESS_DENIED},
        {"\\\\server\\share\\x.txt", "r", ENOENT, pfs::ERROR_PATH_NOT_FOUND},
        {"C:\\dir\\x.txt", "rw", EINVAL, pfs::ERROR_INVALID_PARAMETER},
        {"C:\\dir\\x.txt", "x", EINVAL, pfs::ERROR_INVALID_PARAMETER},
        {"C:\\dir\\x.txt", "rbt", EINVAL, pfs::ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        errno = 0;
        plat::error::set_last_error(0);
        FILE* f = pfs::open_file(c.path, c.mode);
        EXPECT_EQ(f, nullptr) << c.path << " " << c.mode;
        if (f) std::fclose(f);
        EXPECT_EQ(errno, c.err) << c.path << " " << c.mode;
        EXPECT_EQ(plat::error::last_error(), c.last) << c.path << " " << c.mode;
    }
    EXPECT_FALSE(stdfs::exists(tree.root() / "C/nodir"));
}

TEST(FsStream, SecretFilesAre0600AndStaySo) {
    qel_test::DriveTree tree;
    ::umask(022);
    FILE* f = pfs::open_file("C:\\id_user.txt", "w", /*secret=*/true);
    ASSERT_NE(f, nullptr);
    std::fputs("check", f);
    std::fclose(f);
    EXPECT_EQ(mode_of(tree.root() / "C/id_user.txt"), 0600u);
    // An existing file with wider bits is narrowed when opened as a secret.
    tree.write("C/old.txt", "x");
    ::chmod((tree.root() / "C/old.txt").c_str(), 0644);
    f = pfs::open_file("C:\\old.txt", "w", true);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(mode_of(tree.root() / "C/old.txt"), 0600u);
    // Atomic rewrites keep 0600 (even without the secret flag) ...
    ASSERT_TRUE(pfs::write_file("C:\\id_user.txt", "new"));
    EXPECT_EQ(mode_of(tree.root() / "C/id_user.txt"), 0600u);
    EXPECT_EQ(qel_test::read_file(tree.root() / "C/id_user.txt"), "new");
    // ... and a new secret written atomically is 0600 from the start.
    ASSERT_TRUE(pfs::write_file("C:\\s2.txt", "pw", true));
    EXPECT_EQ(mode_of(tree.root() / "C/s2.txt"), 0600u);
    // A plain new file follows the umask.
    ASSERT_TRUE(pfs::write_file("C:\\plain.txt", "p"));
    EXPECT_EQ(mode_of(tree.root() / "C/plain.txt"), 0644u);
}

TEST(FsStream, CreateFileDispositions) {
    qel_test::DriveTree tree;
    struct Case {
        pfs::Disposition d;
        bool present;
        bool ok;
        uint32_t last;
        const char* after;  // content afterwards, nullptr = missing
    } cases[] = {
        {pfs::Disposition::create_new, false, true, 0, ""},
        {pfs::Disposition::create_new, true, false, pfs::ERROR_FILE_EXISTS, "old"},
        {pfs::Disposition::create_always, false, true, 0, ""},
        {pfs::Disposition::create_always, true, true, pfs::ERROR_ALREADY_EXISTS, ""},
        {pfs::Disposition::open_existing, false, false, pfs::ERROR_FILE_NOT_FOUND, nullptr},
        {pfs::Disposition::open_existing, true, true, 0, "old"},
        {pfs::Disposition::open_always, false, true, 0, ""},
        {pfs::Disposition::open_always, true, true, pfs::ERROR_ALREADY_EXISTS, "old"},
        {pfs::Disposition::truncate_existing, false, false, pfs::ERROR_FILE_NOT_FOUND, nullptr},
        {pfs::Disposition::truncate_existing, true, true, 0, ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        auto host = tree.root() / "C" / "cf.dat";
        stdfs::remove(host);
        if (c.present) tree.write("C/cf.dat", "old");
        int fd = pfs::create_file("C:\\cf.dat", true, c.d);
        EXPECT_EQ(fd >= 0, c.ok) << i;
        EXPECT_EQ(plat::error::last_error(), c.last) << i;
        if (fd >= 0) ::close(fd);
        auto got = qel_test::read_file(host);
        if (c.after) EXPECT_EQ(got, std::string(c.after)) << i;
        else EXPECT_FALSE(got) << i;
        ++i;
    }
}

// ---- temporary names -----------------------------------------------------------------

TEST(FsTemp, NamesAndCreation) {
    qel_test::DriveTree tree;
    std::string tmp = plat::path::temp_directory();
    ASSERT_EQ(tmp, "C:\\temp\\");
    std::set<std::string> seen;
    // C:\temp\kvt, one to four upper-case hexadecimal digits, .TMP.
    const auto shaped = [](std::string_view name) {
        const std::string_view head = "C:\\temp\\kvt", tail = ".TMP";
        if (!name.starts_with(head) || !name.ends_with(tail)) return false;
        const std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
        return !digits.empty() && digits.size() <= 4 &&
               digits.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
    };
    for (int i = 0; i < 20; ++i) {
        auto name = pfs::temp_file_name(tmp, "kvt", 0);
        ASSERT_TRUE(name);
        EXPECT_TRUE(shaped(*name)) << *name;
        EXPECT_TRUE(seen.insert(*name).second) << *name;
        auto host = plat::path::to_host(*name);
        ASSERT_TRUE(host);
        EXPECT_TRUE(stdfs::is_regular_file(*host));
        EXPECT_EQ(stdfs::file_size(*host), 0u);
    }
    // Only three characters of the prefix; a given number creates nothing.
    EXPECT_EQ(pfs::temp_file_name("C:\\temp", "sl2report", 0x1A2B).value_or(""),
              "C:\\temp\\sl21A2B.TMP");
    EXPECT_FALSE(stdfs::exists(tree.root() / "C/temp/sl21A2B.TMP"));
    EXPECT_EQ(pfs::temp_file_name("C:\\temp\\", "k", 0x12345).value_or(""),
              "C:\\temp\\k2345.TMP");
    // Double-byte prefixes count characters, not bytes.
    EXPECT_EQ(pfs::temp_file_name("C:\\temp", sj("表示用x"), 0xF).value_or(""),
              sj("C:\\temp\\表示用F.TMP"));
    EXPECT_FALSE(pfs::temp_file_name("C:\\nofolder", "kvt", 0));
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_PATH_NOT_FOUND);
}

// ---- find ----------------------------------------------------------------------------

std::vector<std::string> names(const std::vector<pfs::FindData>& v) {
    std::vector<std::string> out;
    for (const auto& d : v) out.push_back(d.name);
    return out;
}

TEST(FsFind, MaskRules) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "abc", true},          {"*", "a.b", true},
        {"*.*", "abc", true},        {"*.*", "a.b", true},
        {"*.txt", "A.TXT", true},    {"*.txt", "a.b.txt", true},
        {"*.txt", "a.txt.bak", false}, {"*.txt", "txt", false},
        {"*.", "abc", true},         {"*.", "a.b", false},
        {"abc.*", "abc", true},      {"abc.*", "abc.d", true},
        {"abc.*", "abcd", false},    {"a?c", "ABC", true},
        {"a?c", "ac", false},        {"a??", "a", true},
        {"ango_????", "ango_1000", true}, {"ango_????", "ango_10000", false},
        {"a?.txt", "a.txt", true},   {"a?b", "a.b", false},
        {"kvt*.tmp", "KVT1A2B.TMP", true}, {"*x*", "abc", false},
        {"表*", "表示.txt", true},   {"?示.txt", "表示.txt", true},
        {"ａ*", "Ａbc", true},       {"*\\", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pfs::mask_match(sj(c.mask), sj(c.name)), c.match) << c.mask << " " << c.name;
}

TEST(FsFind, ListingSortedWithDotsAndAttributes) {
    qel_test::DriveTree tree;
    tree.write("C/d/b.txt", "12345");
    tree.write("C/d/A.TXT", "1");
    tree.write("C/d/noext", "");
    tree.write("C/d/Sub/x", "");
    tree.write(std::string("C/d/") + "表.txt", "");
    set_mtime(tree.root() / "C/d/b.txt", 1700000000, 5);

    auto all = pfs::find_files("C:\\D\\*");
    EXPECT_EQ(names(all), (std::vector<std::string>{".", "..", "A.TXT", "b.txt", "noext", "Sub",
                                                    sj("表.txt")}));
    EXPECT_EQ(names(pfs::find_files("C:\\d\\*.*")), names(all));
    EXPECT_EQ(names(pfs::find_files("c:\\d\\*.TXT")),
              (std::vector<std::string>{"A.TXT", "b.txt", sj("表.txt")}));
    // '?' is one character: a double-byte one too.
    EXPECT_EQ(names(pfs::find_files("C:\\d\\?.txt")),
              (std::vector<std::string>{"A.TXT", "b.txt", sj("表.txt")}));
    EXPECT_EQ(names(pfs::find_files("C:\\d\\*.")), (std::vector<std::string>{".", "..", "noext", "Sub"}));

    for (const auto& d : all) {
        if (d.name == "b.txt") {
            EXPECT_EQ(d.size, 5u);
            EXPECT_EQ(d.mtime_ns, 1700000000LL * 1000000000 + 5);
            EXPECT_EQ(d.attributes, pfs::FILE_ATTRIBUTE_ARCHIVE);
        }
        if (d.name == "Sub" || d.name == "." || d.name == "..") {
            EXPECT_TRUE(d.is_directory()) << d.name;
        }
    }
    // A drive root has no "." and "..".
    EXPECT_EQ(names(pfs::find_files("C:\\*")), (std::vector<std::string>{"d"}));

    // FindFirst/FindNext and their errors.
    pfs::Finder finder;
    pfs::FindData fd;
    ASSERT_TRUE(finder.first("C:\\d\\*.txt", fd));
    EXPECT_EQ(fd.name, "A.TXT");
    ASSERT_TRUE(finder.next(fd));
    ASSERT_TRUE(finder.next(fd));
    EXPECT_FALSE(finder.next(fd));
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_NO_MORE_FILES);
    EXPECT_FALSE(finder.first("C:\\d\\*.zip", fd));
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(finder.first("C:\\nodir\\*", fd));
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(finder.first("\\\\srv\\share\\*", fd));
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_PATH_NOT_FOUND);
}

TEST(FsFind, LinksOutOfTreeAreNotListed) {
    qel_test::DriveTree tree;
    qel_test::TempDir outside;
    tree.write("C/d/in.txt", "");
    stdfs::create_symlink(outside.path(), tree.root() / "C/d/out");
    stdfs::create_symlink(tree.root() / "C/d/in.txt", tree.root() / "C/d/alias.txt");
    EXPECT_EQ(names(pfs::find_files("C:\\d\\*")),
              (std::vector<std::string>{".", "..", "alias.txt", "in.txt"}));
}

// ---- copy / move / delete ----------------------------------------------------------------

TEST(FsCopy, OverwriteRulesAndTimes) {
    qel_test::DriveTree tree;
    auto src = tree.write("C/a/src.txt", "source");
    ::chmod(src.c_str(), 0640);
    set_mtime(src, 1600000000, 123456789);
    tree.write("C/a/exists.txt", "old");

    struct Case {
        const char* to;
        bool fail_if_exists;
        bool ok;
        uint32_t last;
        const char* content;  // of the target afterwards
    } cases[] = {
        {"C:\\a\\new1.txt", true, true, 0, "source"},
        {"C:\\a\\new2.txt", false, true, 0, "source"},
        {"C:\\a\\EXISTS.txt", true, false, pfs::ERROR_FILE_EXISTS, "old"},
        {"C:\\a\\exists.txt", false, true, 0, "source"},
        {"C:\\nodir\\x.txt", false, false, pfs::ERROR_PATH_NOT_FOUND, nullptr},
        {"C:\\a", false, false, pfs::ERROR_ACCESS_DENIED, nullptr},
        {"\\\\srv\\s\\x", false, false, pfs::ERROR_PATH_NOT_FOUND, nullptr},
    };
    for (const auto& c : cases) {
        plat::error::set_last_error(12345);
        EXPECT_EQ(pfs::copy_file("C:\\a\\SRC.TXT", c.to, c.fail_if_exists), c.ok) << c.to;
        EXPECT_EQ(plat::error::last_error(), c.last) << c.to;
        if (c.content) {
            auto host = plat::path::to_host(c.to);
            ASSERT_TRUE(host);
            EXPECT_EQ(qel_test::read_file(*host), std::string(c.content)) << c.to;
            if (c.ok) {
                EXPECT_EQ(mtime_ns(*host), mtime_ns(src)) << c.to;
                EXPECT_EQ(mode_of(*host), 0640u) << c.to;
            }
        }
    }
    // No leftovers beside the targets.
    EXPECT_EQ(names(pfs::find_files("C:\\a\\.*")), (std::vector<std::string>{".", ".."}));
    EXPECT_FALSE(pfs::copy_file("C:\\a\\missing", "C:\\a\\m2", false));
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(pfs::copy_file("C:\\nodir\\missing", "C:\\a\\m2", false));
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(pfs::copy_file("C:\\a", "C:\\a\\m2", false));
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_ACCESS_DENIED);
}

TEST(FsMove, RenameRules) {
    qel_test::DriveTree tree;
    tree.write("C/m/a.txt", "a");
    tree.write("C/m/b.txt", "b");
    tree.write("C/m/dir/x", "x");
    EXPECT_FALSE(pfs::move_file("C:\\m\\a.txt", "C:\\m\\B.TXT"));
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(pfs::move_file("C:\\m\\a.txt", "C:\\m\\B.TXT", true));
    EXPECT_EQ(qel_test::read_file(tree.root() / "C/m/b.txt"), "a");
    EXPECT_FALSE(stdfs::exists(tree.root() / "C/m/a.txt"));
    // Only the case changes.
    EXPECT_TRUE(pfs::move_file("C:\\m\\b.txt", "C:\\m\\Final.TXT"));
    EXPECT_TRUE(pfs::move_file("C:\\m\\final.txt", "C:\\m\\FINAL.txt"));
    EXPECT_TRUE(stdfs::exists(tree.root() / "C/m/FINAL.txt"));
    EXPECT_FALSE(stdfs::exists(tree.root() / "C/m/Final.TXT"));
    // Folders and drives.
    EXPECT_TRUE(pfs::move_file("C:\\m\\dir", "D:\\moved"));
    EXPECT_EQ(qel_test::read_file(tree.root() / "D/moved/x"), "x");
    EXPECT_FALSE(pfs::move_file("C:\\m\\none", "C:\\m\\z"));
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(pfs::move_file("C:\\m\\FINAL.txt", "C:\\nodir\\z"));
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_PATH_NOT_FOUND);
    stdfs::create_directories(tree.root() / "C/qel");
    EXPECT_FALSE(pfs::move_file("C:\\QEL", "C:\\old_qel"));
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(stdfs::is_directory(tree.root() / "C/qel"));
}

TEST(FsDelete, FilesAndEmptyFolders) {
    qel_test::DriveTree tree;
    tree.write("C/f/x.txt", "x");
    tree.write("C/f/ro.txt", "r");
    ::chmod((tree.root() / "C/f/ro.txt").c_str(), 0444);
    stdfs::create_directories(tree.root() / "C/f/empty");
    stdfs::create_directories(tree.root() / "C/qel");
    struct Case {
        bool (*fn)(std::string_view);
        const char* path;
        bool ok;
        uint32_t last;
    } cases[] = {
        {pfs::delete_file, "C:\\F\\X.TXT", true, 0},
        {pfs::delete_file, "C:\\f\\x.txt", false, pfs::ERROR_FILE_NOT_FOUND},
        {pfs::delete_file, "C:\\g\\x.txt", false, pfs::ERROR_PATH_NOT_FOUND},
        {pfs::delete_file, "C:\\f\\empty", false, pfs::ERROR_ACCESS_DENIED},
        {pfs::delete_file, "C:\\f\\ro.txt", false, pfs::ERROR_ACCESS_DENIED},
        {pfs::remove_directory, "C:\\f", false, pfs::ERROR_DIR_NOT_EMPTY},
        {pfs::remove_directory, "C:\\f\\ro.txt", false, pfs::ERROR_DIRECTORY},
        {pfs::remove_directory, "C:\\f\\empty", true, 0},
        {pfs::remove_directory, "C:\\f\\empty", false, pfs::ERROR_FILE_NOT_FOUND},
        {pfs::remove_directory, "C:\\qel", false, pfs::ERROR_ACCESS_DENIED},
        {pfs::remove_directory, "D:\\", false, pfs::ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fn(c.path), c.ok) << c.path;
        EXPECT_EQ(plat::error::last_error(), c.last) << c.path;
    }
    EXPECT_TRUE(stdfs::exists(tree.root() / "C/f/ro.txt"));
    EXPECT_TRUE(stdfs::is_directory(tree.root() / "C/qel"));
    EXPECT_TRUE(stdfs::is_directory(tree.root() / "D"));
}

TEST(FsDelete, TreeDeleteAndItsGuards) {
    qel_test::DriveTree tree;
    qel_test::TempDir outside;
    std::error_code ec;
    auto keep = outside.path() / "keep.txt";
    { std::ofstream(keep) << "keep"; }
    tree.write("C/qel/kvterm.txt", "k");
    tree.write("C/work/a/b/c.txt", "c");
    tree.write("C/work/a/ro/r.txt", "r");
    ::chmod((tree.root() / "C/work/a/ro/r.txt").c_str(), 0444);
    tree.write("D/data/x", "x");
    stdfs::create_directory_symlink(outside.path(), tree.root() / "C/work/a/out");
    stdfs::create_directory_symlink(tree.root() / "D/data", tree.root() / "C/work/a/tod");
    stdfs::create_directory_symlink(tree.root() / "C/qel", tree.root() / "D/qel_link");
    stdfs::create_directory_symlink(tree.root() / "C", tree.root() / "D/c_link");

    struct Case {
        const char* path;
        bool ok;
        uint32_t last;
    } refused[] = {
        {"C:\\", false, pfs::ERROR_ACCESS_DENIED},
        {"c:", false, pfs::ERROR_ACCESS_DENIED},
        {"D:\\..\\..", false, pfs::ERROR_ACCESS_DENIED},
        {"C:\\qel", false, pfs::ERROR_ACCESS_DENIED},
        {"C:\\QEL\\.", false, pfs::ERROR_ACCESS_DENIED},
        {"D:\\c_link\\qel", false, pfs::ERROR_ACCESS_DENIED},    // the suite folder by a link
        {"\\\\srv\\share\\dir", false, pfs::ERROR_PATH_NOT_FOUND},
        {"C:\\work\\a\\out", false, pfs::ERROR_PATH_NOT_FOUND},  // a link out of the tree
        {"C:\\none", false, pfs::ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(pfs::delete_tree(c.path), c.ok) << c.path;
        EXPECT_EQ(plat::error::last_error(), c.last) << c.path;
    }
    EXPECT_TRUE(stdfs::exists(tree.root() / "C/qel/kvterm.txt"));

    // A link to the suite folder or to a drive is a link: removing it leaves the target.
    EXPECT_TRUE(pfs::delete_tree("D:\\qel_link"));
    EXPECT_TRUE(pfs::delete_tree("D:\\c_link"));
    EXPECT_FALSE(stdfs::exists(tree.root() / "D/c_link", ec));
    EXPECT_TRUE(stdfs::exists(tree.root() / "C/qel/kvterm.txt"));

    // The whole folder goes; links inside are removed, not followed.
    EXPECT_TRUE(pfs::delete_tree("c:\\WORK\\a"));
    EXPECT_FALSE(stdfs::exists(tree.root() / "C/work/a"));
    EXPECT_TRUE(stdfs::exists(tree.root() / "C/work"));
    EXPECT_EQ(qel_test::read_file(keep), "keep");
    EXPECT_EQ(qel_test::read_file(tree.root() / "D/data/x"), "x");

    // A file is deleted as a file.
    tree.write("C/work/f.txt", "f");
    EXPECT_TRUE(pfs::delete_tree("C:\\work\\f.txt"));
    EXPECT_FALSE(stdfs::exists(tree.root() / "C/work/f.txt"));
}

TEST(FsFolders, CreateOneAndAllLevels) {
    qel_test::DriveTree tree;
    tree.write("C/file", "x");
    struct Case {
        bool (*fn)(std::string_view);
        const char* path;
        bool ok;
        uint32_t last;
    } cases[] = {
        {pfs::create_directory, "C:\\one", true, 0},
        {pfs::create_directory, "C:\\ONE", false, pfs::ERROR_ALREADY_EXISTS},
        {pfs::create_directory, "C:\\file", false, pfs::ERROR_ALREADY_EXISTS},
        {pfs::create_directory, "C:\\x\\y", false, pfs::ERROR_PATH_NOT_FOUND},
        {pfs::create_directory, "C:\\file\\y", false, pfs::ERROR_PATH_NOT_FOUND},
        {pfs::create_directory, "\\\\srv\\s\\y", false, pfs::ERROR_PATH_NOT_FOUND},
        {pfs::create_directories, "C:\\x\\y\\z", true, 0},
        {pfs::create_directories, "c:\\X\\Y\\Z\\", true, pfs::ERROR_ALREADY_EXISTS},
        {pfs::create_directories, "C:\\one\\two", true, 0},
        {pfs::create_directories, "C:\\file\\two", false, pfs::ERROR_PATH_NOT_FOUND},
        {pfs::create_directories, "C:\\file", false, pfs::ERROR_ALREADY_EXISTS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fn(c.path), c.ok) << c.path;
        EXPECT_EQ(plat::error::last_error(), c.last) << c.path;
    }
    EXPECT_TRUE(stdfs::is_directory(tree.root() / "C/x/y/z"));
    EXPECT_TRUE(stdfs::is_directory(tree.root() / "C/one/two"));
    // The double-byte name reaches the disk as UTF-8.
    EXPECT_TRUE(pfs::create_directories(sj("C:\\会計\\帳簿")));
    EXPECT_TRUE(stdfs::is_directory(tree.root() / "C/会計/帳簿"));
}

TEST(FsAttributes, ExistenceSizeTime) {
    qel_test::DriveTree tree;
    auto f = tree.write("C/a/f.bin", "12345");
    set_mtime(f, 1500000000, 0);
    ::chmod(f.c_str(), 0444);
    EXPECT_EQ(pfs::get_file_attributes("C:\\A\\F.BIN"),
              pfs::FILE_ATTRIBUTE_ARCHIVE | pfs::FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(pfs::get_file_attributes("C:\\a"), pfs::FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(pfs::get_file_attributes("C:\\a\\none"), pfs::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(pfs::get_file_attributes("C:\\b\\none"), pfs::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(pfs::exists("c:\\a\\f.bin"));
    EXPECT_FALSE(pfs::is_directory("c:\\a\\f.bin"));
    EXPECT_TRUE(pfs::is_directory("c:\\a"));
    // A file, whatever the case of its name, and nothing else.
    const std::pair<const char*, bool> files[] = {
        {"c:\\a\\f.bin", true}, {"C:\\A\\F.BIN", true}, {"c:\\a", false}, {"c:\\a\\", false},
        {"c:\\a\\none", false}, {"c:\\b\\none", false}, {"", false}, {"c:\\a\\f.bin\\x", false},
    };
    for (auto [path, is_file] : files) EXPECT_EQ(pfs::file_exists(path), is_file) << path;
    EXPECT_EQ(pfs::file_size("C:\\a\\f.bin"), 5u);
    EXPECT_EQ(pfs::modification_time("C:\\a\\f.bin"), 1500000000LL * 1000000000);
    EXPECT_EQ(pfs::to_filetime(0), 116444736000000000ULL);
    EXPECT_EQ(pfs::read_file("C:\\a\\f.bin"), "12345");
    EXPECT_EQ(pfs::read_file("C:\\a\\nope"), std::nullopt);
}

TEST(FsWriteAll, WritesEverythingThroughShortWrites) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Larger than a pipe's buffer, so the writer sees short writes while the reader drains.
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    EXPECT_TRUE(pfs::write_all(fds[1], data.data(), data.size()));
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(got, data);
}

TEST(FsWriteAll, ReportsAFailedWrite) {
    // A device that is always full: the write fails with ENOSPC, never reports success.
    int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(pfs::write_all(fd, "abc", 3));
    ::close(fd);
}

TEST(FsAtomic, WriteReplacesWholeAndFollowsLinks) {
    qel_test::DriveTree tree;
    auto target = tree.write("C/qel/kvterm.txt", "old");
    stdfs::create_symlink(target, tree.root() / "C/link.txt");
    ASSERT_TRUE(pfs::write_file_atomic(tree.root() / "C/link.txt", "new"));
    EXPECT_TRUE(stdfs::is_symlink(tree.root() / "C/link.txt"));
    EXPECT_EQ(qel_test::read_file(target), "new");
    EXPECT_FALSE(pfs::write_file_atomic(tree.root() / "C/nodir/x", "x"));
    EXPECT_EQ(plat::error::last_error(), pfs::ERROR_PATH_NOT_FOUND);
    // Only the two files remain: no temporary left behind.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(tree.root() / "C/qel"), {}), 1);
}

// A read-only file (no owner write bit, the read-only attribute) is never replaced, also
// through a link and for a secret write; a file the owner may write is.
TEST(FsAtomic, ReadOnlyTargetIsNeverReplaced) {
    struct Case {
        mode_t mode;
        bool secret;
        bool replaced;
    };
    const Case cases[] = {{0444, false, false}, {0400, true, false}, {0555, false, false},
                          {0044, false, false}, {0644, false, true},  {0200, true, true}};
    for (const auto& c : cases) {
        qel_test::DriveTree tree;
        auto target = tree.write("C/qel/kvterm.txt", "old");
        stdfs::create_symlink(target, tree.root() / "C/link.txt");
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        struct stat before{};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        for (const char* name : {"C/qel/kvterm.txt", "C/link.txt"}) {
            plat::error::set_last_error(0);
            EXPECT_EQ(pfs::write_file_atomic(tree.root() / name, "new", c.secret), c.replaced) << std::oct << c.mode;
            if (!c.replaced) {
                EXPECT_EQ(plat::error::last_error(), pfs::ERROR_ACCESS_DENIED) << std::oct << c.mode;
            }
        }
        struct stat after{};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        if (c.replaced) {
            EXPECT_EQ(qel_test::read_file(target), "new");
        } else {
            EXPECT_EQ(qel_test::read_file(target), "old") << std::oct << c.mode;
            EXPECT_EQ(after.st_ino, before.st_ino) << std::oct << c.mode;
            EXPECT_EQ(after.st_mode & 07777, c.mode) << std::oct << c.mode;
        }
        // Nothing is left beside it.
        EXPECT_EQ(std::distance(stdfs::directory_iterator(tree.root() / "C/qel"), {}), 1) << std::oct << c.mode;
    }
}

TEST(FsLock, SerialisesProcesses) {
    qel_test::DriveTree tree;
    qel_test::TempDir run;
    qel_test::ScopedEnv env("QEL_RUNTIME_DIR", (run.path() / "rt").string());
    auto file = tree.write("C/qel/p.ini", "");
    auto lock = pfs::FileLock::acquire(file);
    ASSERT_TRUE(lock);
    EXPECT_EQ(mode_of(run.path() / "rt") & 0777, 0700u);
    // Another process cannot take the lock of the same file (another spelling of it),
    // but can take one of a different file.
    auto try_in_child = [&](const stdfs::path& p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // acquire waits for a held lock; the alarm ends such a wait (and the child).
            ::alarm(1);
            auto l = pfs::FileLock::acquire(p);
            ::_exit(l ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(try_in_child(tree.root() / "C/qel/../qel/p.ini"));
    EXPECT_TRUE(try_in_child(tree.root() / "C/qel/other.ini"));
    lock.release();
    EXPECT_TRUE(try_in_child(file));
}

// A drive tree and a runtime folder of the test's own for the locks (rt, made by the first
// lock).
struct LockRun {
    qel_test::DriveTree tree;
    qel_test::TempDir run;
    const stdfs::path rt = run.path() / "rt";
    qel_test::ScopedEnv env{"QEL_RUNTIME_DIR", rt.string()};
};

// The lock files in the runtime folder (lock-*).
int lock_files(const stdfs::path& rt) {
    int n = 0;
    for (auto& e : stdfs::directory_iterator(rt))
        if (e.path().filename().string().rfind("lock-", 0) == 0) ++n;
    return n;
}

TEST(FsLock, ALockFileGoesWithItsLastHolder) {
    LockRun lr;
    std::vector<stdfs::path> files;
    for (int i = 0; i < 40; ++i) files.push_back(lr.tree.write("C/job/P" + std::to_string(i) + ".pdat", ""));
    {
        std::vector<pfs::FileLock> held;
        for (auto& f : files) held.push_back(pfs::FileLock::acquire(f, false));
        for (auto& f : files) held.push_back(pfs::FileLock::acquire(f, false));  // two holders each
        EXPECT_EQ(lock_files(lr.rt), 40);
        for (size_t i = 0; i < files.size(); ++i) held[i].release();
        EXPECT_EQ(lock_files(lr.rt), 40);  // the second holders still hold
        // A held lock still keeps others out after the first holder went.
        EXPECT_FALSE(pfs::FileLock::try_acquire(files[0], true));
    }
    EXPECT_EQ(lock_files(lr.rt), 0);
    // Taken and let go again, exclusive and shared, waiting or not: nothing piles up.
    for (int round = 0; round < 3; ++round)
        for (auto& f : files) {
            EXPECT_TRUE(pfs::FileLock::try_acquire(f, round == 0));
            EXPECT_TRUE(pfs::FileLock::acquire(f, round == 1));
        }
    EXPECT_EQ(lock_files(lr.rt), 0);
}

// Processes that take and let go of one lock all the time still exclude each other: a
// holder that removes the lock file never lets a second holder lock a file of its own.
TEST(FsLock, RemovingTheLockFileKeepsTheExclusion) {
    LockRun lr;
    const auto file = lr.tree.write("C/qel/count.txt", "");
    const stdfs::path count = lr.run.path() / "count";
    std::ofstream(count) << 0;
    constexpr int kProcs = 6, kRounds = 150;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(120);  // a lost wake-up ends the child instead of the test
            for (int r = 0; r < kRounds; ++r) {
                auto lock = pfs::FileLock::acquire(file, true);
                if (!lock) ::_exit(2);
                // Read, yield, write: two holders at once lose a count.
                int n = 0;
                { std::ifstream(count) >> n; }
                std::this_thread::yield();
                { std::ofstream(count) << n + 1; }
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int n = 0;
    std::ifstream(count) >> n;
    EXPECT_EQ(n, kProcs * kRounds);
    EXPECT_EQ(lock_files(lr.rt), 0);
}

// A lock file's name is the same for every build: programs of an earlier build still
// running take the same file for the same path. FNV-1a of the resolved path, from the
// start the lock names were first made with.
TEST(FsLock, TheLockFileNameKeepsItsValue) {
    LockRun lr;
    const auto file = lr.tree.write("C/qel/named.ini", "");
    auto lock = pfs::FileLock::acquire(file);
    ASSERT_TRUE(lock);
    const auto phys = plat::path::physical(file);
    ASSERT_TRUE(phys);
    char name[40];
    std::snprintf(name, sizeof name, "lock-%016llx",
                  static_cast<unsigned long long>(plat::hash::fnv1a64(phys->string(), 1469598103934665603ULL)));
    EXPECT_TRUE(stdfs::exists(lr.rt / name)) << name;
    EXPECT_EQ(lock_files(lr.rt), 1);
}

// A file of the longest name a folder takes is still written beside and renamed in: the
// temporary name does not grow with the target's.
TEST(FsAtomic, NamesUpToTheLongestAreWritten) {
    qel_test::DriveTree tree;
    stdfs::create_directories(tree.root() / "C/data");
    for (size_t len : {1u, 200u, 250u, 254u, 255u}) {
        const std::string name(len, 'n');
        ASSERT_TRUE(pfs::write_file("C:\\data\\" + name, "page")) << len;  // a new file
        ASSERT_TRUE(pfs::write_file("C:\\data\\" + name, "page2")) << len;  // over an old one
        EXPECT_EQ(qel_test::read_file(tree.root() / "C/data" / name), "page2") << len;
    }
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(tree.root() / "C/data"), {}), 5);
}

}  // namespace

// ---- the deletion rule for named paths ---------------------------------------------------

TEST(FsRule, RefusesRootsTheSuiteItsProgramsSettingsAndLinksOut) {
    qel_test::DriveTree tree;
    qel_test::TempDir outside;
    { std::ofstream(outside.path() / "o.txt") << "o"; }
    for (const char* f : {"C/qel/kvt.exe", "C/qel/Zumelk.dll", "C/qel/DoExcel/TabWright.exe",
                          "C/qel/ulex/bin/tax/Fenwold.exe", "C/qel/quill_mark.inf",
                          "C/qel/WinPrinterSet.inf", "C/qel/kvterm.txt", "C/qel/kv00012.txt",
                          "C/qel/pofset.txt", "C/qel/a.pdat", "C/qel/bunsho/jobA/P001.pdat",
                          "C/qel/bunsho/x.inf", "C/work/x.exe", "D/data/x", "C/qel/cert_velmorac.pem",
                          "C/qel/ulex/bin/cert/signer.p12", "C/qel/ulex/bin/cert/office.PFX",
                          "C/qel/keys/only/ca.pem", "C/work/mine.pem"})
        tree.write(f, "x");
    stdfs::create_symlink(tree.root() / "C/qel/cert_velmorac.pem", tree.root() / "C/work/trust.lnk");
    stdfs::create_directory_symlink(outside.path(), tree.root() / "C/work/out");
    stdfs::create_symlink(outside.path() / "o.txt", tree.root() / "C/work/o.lnk");
    stdfs::create_symlink(tree.root() / "C/qel/kvt.exe", tree.root() / "C/work/prog.lnk");
    stdfs::create_symlink(tree.root() / "C/qel/quill_mark.inf", tree.root() / "C/work/inf.lnk");
    stdfs::create_directory_symlink(tree.root() / "C/qel", tree.root() / "D/qel_link");
    stdfs::create_directory_symlink(tree.root() / "C", tree.root() / "D/c_link");
    stdfs::create_directory_symlink(tree.root() / "C/qel/DoExcel", tree.root() / "C/qel/bunsho/prg");

    using R = pfs::Refusal;
    struct Case {
        const char* path;
        R why;
    } cases[] = {
        {"", R::empty_path},
        {"  ", R::empty_path},
        {"C:\\", R::drive_root},
        {"d:", R::drive_root},
        {"C:\\work\\..", R::drive_root},
        {"D:\\c_link", R::drive_root},                 // a link to a drive root
        {"C:\\qel", R::suite_folder},
        {"c:\\QEL\\", R::suite_folder},
        {"C:\\qel\\bunsho\\..", R::suite_folder},
        {"D:\\qel_link", R::suite_folder},             // a link that leads to it
        {"D:\\c_link\\qel", R::suite_folder},
        {"C:\\qel\\KVT.EXE", R::suite_program},
        {"C:\\qel\\zumelk.dll", R::suite_program},
        {"C:\\qel\\DoExcel\\TabWright.exe", R::suite_program},
        {"C:\\qel\\DoExcel", R::suite_program},        // a folder that holds a program
        {"C:\\qel\\ulex", R::suite_program},           // ... at any depth
        {"C:\\work\\prog.lnk", R::suite_program},      // a replace would write the program
        {"C:\\qel\\quill_mark.inf", R::suite_settings},
        {"C:\\qel\\winprinterset.INF", R::suite_settings},
        {"C:\\qel\\kvterm.txt", R::suite_settings},
        {"C:\\qel\\kv00012.txt", R::suite_settings},
        {"C:\\qel\\pofset.txt", R::suite_settings},
        {"C:\\qel\\new.ini", R::suite_settings},       // also before it exists
        {"C:\\work\\inf.lnk", R::suite_settings},
        {"\\\\srv\\share\\dir", R::outside_tree},
        {"\\\\.\\C:", R::outside_tree},
        {"C:\\work\\out", R::outside_tree},
        {"C:\\work\\out\\o.txt", R::outside_tree},
        {"C:\\work\\o.lnk", R::outside_tree},
        // The suite's certificates: the TLS trust file and the signing certificates, in
        // any spelling, and the folders that hold them.
        {"C:\\qel\\cert_velmorac.pem", R::suite_certificate},
        {"c:/QEL/Cert_Velmorac.PEM", R::suite_certificate},
        {"C:\\qel\\bunsho\\..\\cert_velmorac.pem", R::suite_certificate},
        {"C:\\qel\\cert_velmorac.pem. ", R::suite_certificate},
        {"D:\\qel_link\\cert_velmorac.pem", R::suite_certificate},
        {"C:\\work\\trust.lnk", R::suite_certificate},   // a replace would write the trust file
        {"C:\\qel\\ulex\\bin\\cert\\signer.p12", R::suite_certificate},
        {"C:\\qel\\ulex\\bin\\cert\\office.pfx", R::suite_certificate},
        {"C:\\qel\\ulex\\bin\\cert\\new.pem", R::suite_certificate},  // also before it exists
        {"C:\\qel\\ulex\\bin\\cert", R::suite_certificate},
        {"C:\\qel\\keys", R::suite_certificate},          // a folder that holds one, at any depth
        // What may go: print data, data folders, programs and settings names elsewhere.
        {"C:\\qel\\a.pdat", R::none},
        {"C:\\qel\\CriticalPLOG.txt", R::none},
        {"C:\\qel\\bunsho", R::none},                  // its link to DoExcel is not followed
        {"C:\\qel\\bunsho\\jobA", R::none},
        {"C:\\qel\\bunsho\\x.inf", R::none},
        {"C:\\qel\\bunsho\\prg", R::suite_program},    // named itself, the link leads there
        {"C:\\work\\new.exe", R::none},             // a new program name outside the suite
        {"C:\\work\\new.pem", R::none},
        {"D:\\data\\x", R::none},
        {"D:\\data", R::none},
        // Outside the suite folder: an existing program or library, an existing certificate
        // or key store, and a folder that holds one.
        {"C:\\work\\x.exe", R::suite_program},
        {"C:\\work\\mine.pem", R::suite_certificate},
        {"C:\\work", R::suite_program},
        {"D:\\missing\\y", R::none},
    };
    for (const auto& c : cases) {
        plat::error::set_last_error(1234);
        EXPECT_EQ(pfs::removal_refusal(c.path), c.why)
            << '"' << c.path << "\" gives " << pfs::refusal_text(pfs::removal_refusal(c.path));
        EXPECT_EQ(plat::error::last_error(), 1234u) << c.path;
        EXPECT_EQ(pfs::may_remove(c.path), c.why == R::none) << c.path;
        EXPECT_EQ(plat::error::last_error(), c.why == R::none ? 0u : pfs::ERROR_ACCESS_DENIED) << c.path;
    }
}

// Outside the suite folder: the programs the install lays (by the one rule of program
// names), existing programs and runnable files, certificates and key stores (by name or by
// a PEM private key inside) are never replaced or removed; a data file with an execute bit
// is no program. A get never returns a key store.
TEST(FsRule, ProgramsAndKeyStoresWhereverTheyLie) {
    qel_test::DriveTree tree;
    const std::string key = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\n-----END PRIVATE KEY-----\n";
    const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    tree.write("C/Program Files/Antenna/Outliner/OutlinerCmd.exe", "\x7f" "ELF");
    tree.write("C/qel/kvtw.exe", "\x7f" "ELF");
    tree.write("D/keys/office.key", key);
    tree.write("D/keys/bundle.txt", cert + "-----BEGIN RSA PRIVATE KEY-----\nAA\n-----END RSA PRIVATE KEY-----\n");
    tree.write("D/keys/cert.crt", cert);
    tree.write("D/keys/signer.P12", "pkcs12");
    tree.write("D/tools/run", "#!/bin/sh\n");
    tree.write("D/tools/elf", "\x7f" "ELF");
    tree.write("D/data/flagged.csv", "0401,1000\n");  // an execute bit, but no program
    tree.write("D/data/plain.txt", "text");
    for (const char* f : {"D/tools/run", "D/tools/elf", "D/data/flagged.csv"})
        stdfs::permissions(tree.root() / f, stdfs::perms::owner_exec, stdfs::perm_options::add);
    stdfs::create_symlink(tree.root() / "D/keys/office.key", tree.root() / "D/data/key.lnk");
    using R = pfs::Refusal;
    struct Case {
        const char* path;
        R why;
        bool key_store;
    } cases[] = {
        {"C:\\Program Files\\Antenna\\Outliner\\OutlinerCmd.exe", R::suite_program, false},
        {"c:\\PROGRAM FILES\\antenna\\outliner\\outlinercmd.EXE", R::suite_program, false},
        {"C:\\Program Files\\Antenna\\Outliner\\OutlinerCmd", R::suite_program, false},  // no such file yet
        {"C:\\Program Files\\PFU\\Raku2\\plugin\\RkBindFind.exe", R::suite_program, false},  // not laid here
        {"C:\\Program Files\\Antenna\\Outliner", R::suite_program, false},
        {"C:\\qel\\kvtw", R::suite_program, false},  // a bare name beside kvtw.exe
        {"C:\\qel\\KVGP2", R::suite_program, false},
        {"D:\\tools\\run", R::suite_program, false},
        {"D:\\tools\\elf", R::suite_program, false},
        {"D:\\tools", R::suite_program, false},
        {"D:\\keys\\office.key", R::suite_certificate, true},
        {"D:\\keys\\bundle.txt", R::suite_certificate, true},
        {"D:\\keys\\signer.p12", R::suite_certificate, true},
        {"D:\\keys\\cert.crt", R::none, false},
        {"D:\\data\\key.lnk", R::suite_certificate, true},
        {"D:\\data\\flagged.csv", R::none, false},
        {"D:\\data\\plain.txt", R::none, false},
        {"D:\\data\\new.p12", R::none, true},  // a new file may be written; never read as a key store
        {"C:\\Program Files\\Antenna\\Notes.txt", R::none, false},
    };
    for (const auto& c : cases) {
        plat::error::set_last_error(1234);
        EXPECT_EQ(pfs::removal_refusal(c.path), c.why)
            << '"' << c.path << "\" gives " << pfs::refusal_text(pfs::removal_refusal(c.path));
        EXPECT_EQ(pfs::is_key_store(c.path), c.key_store) << c.path;
        EXPECT_EQ(plat::error::last_error(), 1234u) << c.path;
    }
}

// A protected file is known by what it is, whatever name reaches it: a hard link to a
// settings file, a program or the signing store, and a copy of the store (PKCS#12, binary)
// under any name, are refused as those files; everything in a certificate folder (also
// through a linked folder) is never handed to a host, though what is no certificate there
// may be cleaned up; a file opened for a write in place is
// judged the same way by its descriptor.
TEST(FsRule, ProtectedFilesAreKnownByIdentityAndContent) {
    qel_test::DriveTree tree;
    const stdfs::path cert = tree.root() / "C/qel/ulex/bin/cert";
    stdfs::create_directories(cert);
    stdfs::create_directories(tree.root() / "D/data");
    ASSERT_TRUE(qel_test::make_test_certificate(tree.root() / "D/k.key", tree.root() / "D/k.crt", cert / "sign.p12", "s"));
    tree.write("C/qel/kvterm.txt", "$host = h\r\n");
    tree.write("C/qel/kvtw.exe", "\x7f" "ELF");
    tree.write("C/qel/ulex/bin/cert/readme.txt", "the store");
    tree.write("D/data/plain.txt", "text");
    stdfs::create_hard_link(tree.root() / "C/qel/kvterm.txt", tree.root() / "D/data/kv.lnk");
    stdfs::create_hard_link(tree.root() / "C/qel/kvtw.exe", tree.root() / "D/data/prog.dat");
    stdfs::create_hard_link(cert / "sign.p12", tree.root() / "D/data/store.dat");
    stdfs::copy_file(cert / "sign.p12", tree.root() / "D/data/copy.dat");
    stdfs::create_directory_symlink(cert, tree.root() / "D/certs");
    using R = pfs::Refusal;
    struct Case {
        const char* path;
        R why;
        bool key_store;
    } cases[] = {
        {"D:\\data\\kv.lnk", R::suite_settings, false},
        {"D:\\data\\prog.dat", R::suite_program, false},
        {"D:\\data\\store.dat", R::suite_certificate, true},
        {"D:\\DATA\\COPY.DAT", R::suite_certificate, true},
        // Not a certificate: a clean-up may take it, but no host is handed it.
        {"C:\\qel\\ulex\\bin\\cert\\readme.txt", R::none, true},
        {"D:\\certs\\readme.txt", R::none, true},
        {"D:\\certs\\.", R::suite_certificate, true},
        {"C:\\qel\\ulex\\bin\\cert", R::suite_certificate, true},
        {"D:\\data\\plain.txt", R::none, false},
        {"D:\\data", R::suite_program, false},  // it holds a hard link of kvtw.exe
    };
    for (const auto& c : cases) {
        plat::error::set_last_error(1234);
        EXPECT_EQ(pfs::removal_refusal(c.path), c.why)
            << '"' << c.path << "\" gives " << pfs::refusal_text(pfs::removal_refusal(c.path));
        EXPECT_EQ(pfs::is_key_store(c.path), c.key_store) << c.path;
        EXPECT_EQ(plat::error::last_error(), 1234u) << c.path;
        const int fd = pfs::open_named(c.path, O_RDONLY);
        if (fd >= 0) {
            const R by_fd = pfs::file_refusal(fd);
            EXPECT_EQ(by_fd == R::none, c.why == R::none) << c.path << " " << pfs::refusal_text(by_fd);
            EXPECT_EQ(pfs::is_key_store_file(fd), c.key_store) << c.path;
            ::close(fd);
        }
    }
}

TEST(FsRule, NamedDeletesKeepToTheRule) {
    qel_test::DriveTree tree;
    for (const char* f : {"C/qel/kvt.exe", "C/qel/quill_mark.inf", "C/qel/old.pdat",
                          "C/qel/DoExcel/TabWright.exe", "C/qel/bunsho/jobA/P001.pdat",
                          "C/work/f.txt"})
        tree.write(f, "x");
    struct Case {
        bool (*fn)(std::string_view);
        const char* path;
        bool ok;
        uint32_t last;
        const char* gone;  // host path that must be gone afterwards, or nullptr
    } cases[] = {
        {pfs::delete_named_file, "C:\\qel\\kvt.exe", false, pfs::ERROR_ACCESS_DENIED, nullptr},
        {pfs::delete_named_file, "C:\\qel\\quill_mark.inf", false, pfs::ERROR_ACCESS_DENIED, nullptr},
        {pfs::delete_named_file, "", false, pfs::ERROR_ACCESS_DENIED, nullptr},
        {pfs::delete_named_tree, "C:\\qel\\DoExcel", false, pfs::ERROR_ACCESS_DENIED, nullptr},
        {pfs::delete_named_tree, "C:\\qel", false, pfs::ERROR_ACCESS_DENIED, nullptr},
        {pfs::delete_named_tree, "C:\\", false, pfs::ERROR_ACCESS_DENIED, nullptr},
        {pfs::delete_named_tree, "", false, pfs::ERROR_ACCESS_DENIED, nullptr},
        {pfs::delete_named_file, "C:\\qel\\old.pdat", true, 0, "C/qel/old.pdat"},
        {pfs::delete_named_file, "C:\\qel\\old.pdat", false, pfs::ERROR_FILE_NOT_FOUND, nullptr},
        {pfs::delete_named_file, "C:\\work", false, pfs::ERROR_ACCESS_DENIED, nullptr},  // a folder
        {pfs::delete_named_tree, "C:\\qel\\bunsho\\jobA", true, 0, "C/qel/bunsho/jobA"},
        {pfs::delete_named_tree, "C:\\work\\f.txt", true, 0, "C/work/f.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fn(c.path), c.ok) << c.path;
        EXPECT_EQ(plat::error::last_error(), c.last) << c.path;
        if (c.gone) {
            EXPECT_FALSE(stdfs::exists(tree.root() / c.gone)) << c.path;
        }
    }
    for (const char* kept : {"C/qel/kvt.exe", "C/qel/quill_mark.inf", "C/qel/DoExcel/TabWright.exe",
                             "C/qel/bunsho", "C/work"})
        EXPECT_TRUE(stdfs::exists(tree.root() / kept)) << kept;
}
