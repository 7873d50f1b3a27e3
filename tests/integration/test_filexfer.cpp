// File transfer through real processes: the frame kvt against the test host, in a temporary
// drive tree. The host puts and gets files byte for byte with their check values, lists a
// folder, removes and makes folders, and meets the error paths.
#include "tools/testhost/host.h"
#include "tools/testhost/wire.h"

#include "plat/base/process/process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>
#include <optional>

using namespace testhost;
namespace fs = std::filesystem;

namespace {

std::string binary_bytes(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(i < 256 ? i : (i * 131 + i / 7) & 0xFF);
    return s;
}

class FileXferE2E : public ::testing::Test {
protected:
    void SetUp() override {
        static bool reaper = [] { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }();
        ASSERT_TRUE(reaper);
        fs::path rt = tree_.root() / "rt";
        fs::create_directories(rt);
        chmod(rt.c_str(), 0700);
        qel_ = tree_.drive('C') / "qel";
        fs::create_directories(qel_);
        fs::copy_file(QEL_KVT, qel_ / "kvt.exe");
        fs::copy_file(QEL_TEST_CHILD, qel_ / "test_child.exe");
        for (auto [k, v] : {std::pair{"QEL_RUNTIME_DIR", rt.string()}, {"QT_QPA_PLATFORM", std::string("offscreen")},
                            {"QEL_UI_LOG", (tree_.root() / "ui.log").string()},
                            {"QEL_UI_SCRIPT", (tree_.root() / "ui.txt").string()},
                            {"ASAN_OPTIONS", std::string("detect_leaks=0")}})
            env_.emplace_back(std::make_unique<qel_test::ScopedEnv>(k, v));
        tree_.write("ui.txt", "");
        tree_.write("C/qel/kvterm.txt",
                    "$host = nohost-a.invalid\r\n$winjob = C:\\qel\\test_child.exe\r\n$auto_exit = 0\r\n"
                    "$ftpssize = 4000\r\n");
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        std::vector<std::string> args{"-h=127.0.0.1:" + std::to_string(host_.port())};
        kvt_ = plat::process::start_host(qel_ / "kvt.exe", args, opt);
        ASSERT_TRUE(kvt_);
        ASSERT_TRUE(host_.accept(20000)) << "the frame did not connect";
    }
    void TearDown() override {
        if (kvt_ && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        if (kvt_) kvt_->wait(5000);
        for (pid_t p : qel_test::own_children()) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        if (HasFailure())
            for (const auto& e : host_.events()) std::fprintf(stderr, "%s\n", format_event(e).substr(0, 200).c_str());
    }
    // The frame has handled everything before this get (the link is in order).
    std::string roundtrip_get(const std::string& name) {
        auto g = host_.get_file(99, name, 20000);
        EXPECT_TRUE(g) << "no reply to the get of " << name;
        if (!g) return "<none>";
        EXPECT_TRUE(g->check_ok) << name;
        EXPECT_TRUE(g->length_ok) << name;
        return g->payload;
    }
    std::optional<std::string> disk(const std::string& rel) { return qel_test::read_file(tree_.root() / rel); }

    qel_test::DriveTree tree_;
    fs::path qel_;
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env_;
    Host host_;
    std::optional<plat::process::Process> kvt_;
};

TEST_F(FileXferE2E, PutAndGetByteForByte) {
    struct Case {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"C:\\qel\\krzaimu\\all.dat", binary_bytes(256)},
        {"C:\\qel\\krzaimu\\one.dat", std::string("\x00", 1)},
        {"C:\\qel\\krzaimu\\big.dat", binary_bytes(1024 * 300 + 17)},
        {"C:/qel/krzaimu/slash.txt", "abc"},
    };
    for (const Case& c : cases) ASSERT_TRUE(host_.put_file(99, c.name, c.bytes));
    for (const Case& c : cases) {
        EXPECT_TRUE(roundtrip_get(c.name) == c.bytes) << c.name;
        std::string rel = c.name.substr(3);
        for (char& ch : rel)
            if (ch == '\\') ch = '/';
        EXPECT_TRUE(disk("C/" + rel) == c.bytes) << c.name;
    }
    // An empty file (made on disk: a put of 0 bytes is a special command) and a missing one
    // both answer "2:" with the check of nothing.
    tree_.write("C/qel/krzaimu/empty.dat", "");
    auto g = host_.get_file(99, "C:\\qel\\krzaimu\\empty.dat", 10000);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->payload, "");
    EXPECT_EQ(g->check, 0);
    g = host_.get_file(99, "C:\\qel\\krzaimu\\missing.dat", 10000);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->payload, "");
    EXPECT_TRUE(g->check_ok);
    // The default folder.
    EXPECT_EQ(roundtrip_get(""), "C:\\qel\\krzaimu");
}

TEST_F(FileXferE2E, ListingRmAndMkdir) {
    ASSERT_TRUE(host_.put_command(99, "MKDIR=C:\\qel\\box"));
    ASSERT_TRUE(host_.put_file(99, "C:\\qel\\box\\a.txt", "12345"));
    ASSERT_TRUE(host_.put_file(99, "C:\\qel\\box\\sub\\.", "zz"));  // a folder; two bytes dropped
    ASSERT_TRUE(host_.put_file(99, "C:\\qel\\box\\b.txt", "b"));
    std::vector<ListingEntry> list;
    ASSERT_TRUE(parse_listing(roundtrip_get("C:\\qel\\box\\."), &list));
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].name, ".");
    EXPECT_EQ(list[1].name, "..");
    EXPECT_EQ(list[2].name, "a.txt");
    EXPECT_EQ(list[2].size, 5);
    struct stat st {};
    ::stat((tree_.root() / "C/qel/box/a.txt").c_str(), &st);
    EXPECT_EQ(list[2].mtime, static_cast<long long>(st.st_mtime));
    EXPECT_EQ(list[3].name, "b.txt");
    EXPECT_EQ(list[4].name, "sub");
    EXPECT_TRUE(list[4].folder);

    ASSERT_TRUE(host_.put_command(99, "RM=C:\\qel\\box\\a.txt"));
    ASSERT_TRUE(host_.put_command(99, "RM=C:\\qel\\box\\sub"));
    ASSERT_TRUE(host_.put_command(99, "RM=C:\\qel"));
    ASSERT_TRUE(host_.put_command(99, "RM=C:\\"));
    ASSERT_TRUE(parse_listing(roundtrip_get("C:\\qel\\box\\."), &list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].name, "b.txt");
    EXPECT_TRUE(fs::exists(qel_ / "kvterm.txt"));
    // A folder that does not exist answers like a missing file.
    EXPECT_EQ(roundtrip_get("C:\\qel\\nobox\\."), "");
}

TEST_F(FileXferE2E, OutsideTheTreeNothingIsWrittenAndTheLinkStaysInStep) {
    qel_test::TempDir outside;
    fs::create_directory_symlink(outside.path(), tree_.root() / "C/out");
    ASSERT_TRUE(host_.put_file(99, "C:\\out\\evil.txt", "evil bytes"));
    ASSERT_TRUE(host_.put_file(99, "C:\\qel\\after.txt", "after"));
    EXPECT_EQ(roundtrip_get("C:\\qel\\after.txt"), "after");
    EXPECT_FALSE(fs::exists(outside.path() / "evil.txt"));
    std::ofstream(outside.path() / "secret.txt") << "secret";
    EXPECT_EQ(roundtrip_get("C:\\out\\secret.txt"), "");
    ASSERT_TRUE(host_.put_command(99, "RM=C:\\out\\secret.txt"));
    EXPECT_EQ(roundtrip_get("C:\\qel\\after.txt"), "after");
    EXPECT_TRUE(fs::exists(outside.path() / "secret.txt"));
}

}  // namespace
