// File transfer through real processes: the frame kvt against the test host, in a temporary
// drive tree. The host puts and gets files byte for byte with their check values, lists a
// folder, removes and makes folders, and meets the error paths.
#include "tools/testhost/host.h"
#include "tools/testhost/wire.h"

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "frame_run_fixture.h"
#include "support/odd_files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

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
                            {"QEL_UI_SCRIPT", (tree_.root() / "ui.txt").string()}})
            env_.emplace_back(std::make_unique<qel_test::ScopedEnv>(k, v));
        tree_.write("ui.txt", "");
        tree_.write("C/qel/kvterm.txt",
                    "$host = nohost-a.invalid\r\n$winjob = C:\\qel\\test_child.exe\r\n$auto_exit = 0\r\n"
                    "$ftpssize = 4000\r\n");
        if (file_size_limit_ == 0) {
            plat::process::StartOptions opt;
            opt.current_directory = "C:\\";
            std::vector<std::string> args{"-h=127.0.0.1:" + std::to_string(host_.port())};
            kvt_ = plat::process::start_host(qel_ / "kvt.exe", args, opt);
            ASSERT_TRUE(kvt_);
        } else {
            ASSERT_NO_FATAL_FAILURE(start_limited_frame());
        }
        ASSERT_TRUE(host_.accept(qel_test::kReadyMs)) << "the frame did not connect";
    }
    // The frame with a file size limit (as `prlimit --fsize`), started by hand with every
    // signal at its default action, as a user's shell starts it: the frame's own start-up
    // must turn SIGXFSZ into failed writes (EFBIG), as on a full disk.
    void start_limited_frame() {
        const std::string exe = (qel_ / "kvt.exe").string(), arg = "-h=127.0.0.1:" + std::to_string(host_.port());
        const std::string cwd = tree_.drive('C').string();
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(arg.c_str()), nullptr};
        struct rlimit lim{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &lim), 0);
        lim.rlim_cur = file_size_limit_;
        limited_pid_ = fork();
        ASSERT_GE(limited_pid_, 0);
        if (limited_pid_ == 0) {
            qel_test::default_signals_in_child();
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0 || chdir(cwd.c_str()) != 0) _exit(126);
            execv(exe.c_str(), argv);
            _exit(127);
        }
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

    // The folder's entries (names).
    std::vector<std::string> entries(const std::string& rel) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tree_.root() / rel)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    rlim_t file_size_limit_ = 0;  // set before SetUp: the frame's file size limit
    pid_t limited_pid_ = -1;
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

// A get of a name that is no regular file (a FIFO, a device, a socket, a folder named
// without the listing mark, a link to a FIFO, a link loop) answers at once as a missing
// file: the frame never opens it blocking nor reads a device without end, and the link
// stays in step (the next get is answered).
TEST_F(FileXferE2E, AGetOfAnOddNameAnswersAsAMissingFilePromptly) {
    tree_.write("C/qel/krzaimu/after.txt", "after");
    for (qel_test::Odd o : qel_test::kOddKinds) {
        SCOPED_TRACE(qel_test::odd_name(o));
        const std::string name = std::string("odd") + std::to_string(static_cast<int>(o));
        ASSERT_TRUE(qel_test::lay_odd(qel_ / "krzaimu" / name, o));
        // The control: a get of a name that does not exist, in the same conditions.
        const qel_test::ControlBound limit{qel_test::time_of([&] {
            EXPECT_TRUE(host_.get_file(99, "C:\\qel\\krzaimu\\missing.dat", qel_test::kReadyMs));
        })};
        std::optional<testhost::GetReply> g;
        EXPECT_LT(qel_test::time_of([&] { g = host_.get_file(99, "C:\\qel\\krzaimu\\" + name, qel_test::kReadyMs); }),
                  limit.bound());
        ASSERT_TRUE(g) << "no reply to the get";
        EXPECT_EQ(g->payload, "");
        EXPECT_TRUE(g->check_ok);
        EXPECT_TRUE(g->length_ok);
        EXPECT_EQ(roundtrip_get("C:\\qel\\krzaimu\\after.txt"), "after");
    }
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
    // The suite's programs and settings files stay (the deletion rule).
    ASSERT_TRUE(host_.put_command(99, "RM=C:\\qel\\kvterm.txt"));
    ASSERT_TRUE(host_.put_command(99, "RM=C:\\qel\\kvt.exe"));
    ASSERT_TRUE(host_.put_command(99, "RM=C:\\qel\\box\\..\\test_child.exe"));
    ASSERT_TRUE(parse_listing(roundtrip_get("C:\\qel\\box\\."), &list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].name, "b.txt");
    EXPECT_TRUE(fs::exists(qel_ / "kvterm.txt"));
    EXPECT_TRUE(fs::exists(qel_ / "kvt.exe"));
    EXPECT_TRUE(fs::exists(qel_ / "test_child.exe"));
    // A folder that does not exist answers like a missing file.
    EXPECT_EQ(roundtrip_get("C:\\qel\\nobox\\."), "");
}

// Names whose last character ends in the byte 0x5C (表 95 5C, ソ 83 5C, 予 97 5C) followed
// by a dot name files, not the folder mark "\.": the put writes the file (Windows drops
// the trailing dot), a get of the name gives its bytes back, and no folder is made. The
// folder mark after such a name still makes the folder.
TEST_F(FileXferE2E, NamesEndingInTheByte5CAreFilesNotFolderMarks) {
    struct Case {
        const char* put;   // the host's name (UTF-8, sent as CP932)
        const char* disk;  // where the bytes land, below the tree (UTF-8)
    } cases[] = {
        {"C:\\qel\\data\\帳表.", "C/qel/data/帳表"},
        {"C:\\qel\\data\\ソ.", "C/qel/data/ソ"},
        {"C:/qel/data/予.", "C/qel/data/予"},
    };
    ASSERT_TRUE(host_.put_command(99, "MKDIR=C:\\qel\\data"));
    for (const Case& c : cases) {
        const std::string bytes = std::string("bytes of ") + c.disk;
        ASSERT_TRUE(host_.put_file(99, plat::text::sj(c.put), bytes)) << c.put;
        EXPECT_EQ(roundtrip_get(plat::text::sj(c.put)), bytes) << c.put;
        EXPECT_EQ(disk(c.disk), bytes) << c.put;
    }
    // Only the three files: no folder of a name cut at its last byte.
    EXPECT_EQ(entries("C/qel/data"), (std::vector<std::string>{"ソ", "予", "帳表"}));
    ASSERT_TRUE(host_.put_file(99, plat::text::sj("C:\\qel\\data\\表\\."), "zz"));  // a folder
    std::vector<ListingEntry> list;  // its listing (".", ".." and nothing else)
    ASSERT_TRUE(parse_listing(roundtrip_get(plat::text::sj("C:\\qel\\data\\表\\.")), &list));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(fs::is_directory(tree_.root() / "C/qel/data/表"));
}

// Names that are no CP932 text (an unassigned pair 85 40, a lead byte with no trail byte)
// name no file, never the one with the middle dot ・ (81 45) in that place: a put of one is
// refused as an invalid name (the user is told, error 123) and writes nothing, an RM= of
// one deletes nothing, a get of one answers as a missing file; the link stays in step.
TEST_F(FileXferE2E, NamesThatAreNoCp932NeverNameAnotherFile) {
    const std::string keep = "the accounts of March\r\n";
    for (const char* n : {"D/data/a・.txt", "D/data/b・.txt", "D/data/c・"}) tree_.write(n, keep);
    ASSERT_TRUE(host_.put_file(99, "D:\\data\\a\x85\x40.txt", "over"));
    ASSERT_TRUE(host_.put_command(99, "RM=D:\\data\\b\x85\x40.txt"));
    ASSERT_TRUE(host_.put_command(99, "RM=D:\\data\\b\x85\x41.txt"));
    ASSERT_TRUE(host_.put_file(99, "D:\\data\\c\x83", "over"));
    EXPECT_EQ(roundtrip_get("D:\\data\\a\x85\x41.txt"), "");
    ASSERT_TRUE(host_.put_file(99, "D:\\data\\after.txt", "after"));
    EXPECT_EQ(roundtrip_get("D:\\data\\after.txt"), "after");
    EXPECT_EQ(roundtrip_get("D:\\data\\a\x81\x45.txt"), keep);  // the real name still reads
    for (const char* n : {"D/data/a・.txt", "D/data/b・.txt", "D/data/c・"}) EXPECT_EQ(disk(n), keep) << n;
    EXPECT_EQ(entries("D/data"), (std::vector<std::string>{"after.txt", "a・.txt", "b・.txt", "c・"}));
    // Each refused put is told in its box with the invalid-name error.
    std::string ui;
    const std::string told = "box|ftp put処理|ファイルを受信できませんでした\\nD:\\data\\";
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = ui.find(what); at != std::string::npos; at = ui.find(what, at + 1)) ++n;
        return n;
    };
    for (int i = 0; i < 400 && count("(123)") < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ui = disk("ui.log").value_or("");
    }
    EXPECT_EQ(count(told), 2u) << ui;
    EXPECT_EQ(count("(123)"), 2u) << ui;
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

// A frame on a full disk (its file size limited to 16 KB, started with the default SIGXFSZ
// action): a put of 20,000 bytes over an existing file leaves the frame running and the old
// file whole, and a later get answers the old content with its check value; nothing is left
// beside it (no temporary file of the put); the user is told in a box that names the file;
// the link stays in step (a put that fits arrives).
class FileXferFullDisk : public FileXferE2E {
protected:
    void SetUp() override {
        file_size_limit_ = 16384;
        FileXferE2E::SetUp();
    }
    // The limited frame has not ended.
    bool frame_runs() { return limited_pid_ > 0 && waitpid(limited_pid_, nullptr, WNOHANG) == 0; }
};

TEST_F(FileXferFullDisk, APutThatDoesNotFitKeepsTheOldFileAndIsShown) {
    const std::string good = "the accounts of March\r\n";
    tree_.write("D/data/good.txt", good);
    ASSERT_TRUE(host_.put_file(99, "D:\\data\\good.txt", binary_bytes(20000)));
    EXPECT_EQ(roundtrip_get("D:\\data\\good.txt"), good);
    ASSERT_TRUE(frame_runs()) << "the frame ended at the limit";
    EXPECT_EQ(disk("D/data/good.txt").value_or("<missing>"), good);
    EXPECT_EQ(entries("D/data"), std::vector<std::string>{"good.txt"});
    ASSERT_TRUE(host_.put_file(99, "D:\\data\\small.txt", "fits"));
    EXPECT_EQ(roundtrip_get("D:\\data\\small.txt"), "fits");
    std::string ui;
    for (int i = 0; i < 100 && ui.find("ftp put") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ui = disk("ui.log").value_or("");
    }
    EXPECT_NE(ui.find("box|ftp put処理|ファイルを受信できませんでした\\nD:\\data\\good.txt\\n"), std::string::npos) << ui;
    EXPECT_EQ(std::count(ui.begin(), ui.end(), '\n'), 1) << ui;
    EXPECT_TRUE(host_.connected());
    EXPECT_TRUE(frame_runs());
}

// Two frames put to one file at once: frame A starts first and has written 8 KB of its
// 20,000 bytes when frame B puts its 12,000 bytes whole; then A's rest arrives. Each put
// replaces the file whole when it ends: after B the file is B's data, after A it is A's,
// never a mix; nothing is left beside it.
TEST_F(FileXferE2E, TwoFramesPuttingToOneFileTheLastCompletePutWinsWhole) {
    Host host_b;
    auto kvt_b = frame_run::start_second_frame(qel_, host_b);
    ASSERT_TRUE(kvt_b);
    ASSERT_TRUE(host_b.accept(qel_test::kReadyMs)) << "the second frame did not connect";
    tree_.write("C/data/same.txt", "old");
    std::string a = binary_bytes(20000), b(12000, 'B');
    for (char& c : a) c = static_cast<char>(c | 1);  // no byte of A's data equals B's
    ASSERT_TRUE(host_.send_block(99, 'F', "20000 C:\\data\\same.txt"));
    ASSERT_TRUE(host_.send_raw(a.substr(0, 8192)));
    // Frame A has written its first 8 KB (a file of that size in the folder).
    bool written = false;
    for (int i = 0; i < 200 && !written; ++i) {
        for (const auto& e : fs::directory_iterator(tree_.root() / "C/data"))
            if (e.is_regular_file() && e.file_size() == 8192) written = true;
        if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(written) << "frame A did not write its first part";
    ASSERT_TRUE(host_b.put_file(99, "C:\\data\\same.txt", b));
    auto got_b = host_b.get_file(99, "C:\\data\\same.txt", 20000);
    ASSERT_TRUE(got_b);
    EXPECT_TRUE(got_b->check_ok);
    EXPECT_TRUE(got_b->payload == b) << "after B's put: " << got_b->payload.size() << " bytes";
    ASSERT_TRUE(host_.send_raw(a.substr(8192)));
    EXPECT_TRUE(roundtrip_get("C:\\data\\same.txt") == a);
    EXPECT_TRUE(disk("C/data/same.txt").value_or("<missing>") == a);
    EXPECT_EQ(entries("C/data"), std::vector<std::string>{"same.txt"});
    EXPECT_EQ(disk("ui.log").value_or(""), "");
    if (kvt_b->wait(0) != plat::process::WAIT_OBJECT_0) kvt_b->terminate(9);
    kvt_b->wait(5000);
}

// A put whose byte count cannot be followed: the bytes that follow cannot be told from
// host commands, so the frame runs none of them. The put fails with its box (naming
// `shown`) and a log line (holding `logged`), and the link is given up. The "file" here
// (`payload`) carries a put of another file and a message block: neither is carried out.
class FileXferRefusedPut : public FileXferE2E {
protected:
    // Every log line of the frame's run folders.
    std::string frame_logs() {
        std::string all;
        const fs::path logs = tree_.root() / "C/qel/kvtlog";
        if (!fs::exists(logs)) return all;
        for (const auto& e : fs::recursive_directory_iterator(logs))
            if (e.is_regular_file()) all += disk(fs::relative(e.path(), tree_.root()).string()).value_or("");
        return all;
    }
    void expect_refused(const std::string& field, const std::string& payload, const std::string& shown,
                        const std::string& logged) {
        tree_.write("D/data/keep.txt", "kept");
        ASSERT_TRUE(host_.send_block(99, 'F', field));
        ASSERT_TRUE(host_.send_raw(payload));
        EXPECT_TRUE(host_.expect_closed(qel_test::kReadyMs)) << "the link was kept";
        ASSERT_TRUE(kvt_);
        EXPECT_EQ(kvt_->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the frame did not end";
        EXPECT_FALSE(fs::exists(tree_.root() / "D/data/evil.txt"));
        EXPECT_EQ(entries("D/data"), std::vector<std::string>{"keep.txt"});
        EXPECT_FALSE(fs::exists(tree_.root() / "C/qel/krzaimu/huge.dat"));
        const std::string ui = disk("ui.log").value_or("");
        EXPECT_NE(ui.find("box|ftp put処理|ファイルを受信できませんでした\\n" + shown + "\\n"), std::string::npos) << ui;
        EXPECT_NE(ui.find("NET STATUS ERROR"), std::string::npos) << ui;
        EXPECT_EQ(ui.find("run me"), std::string::npos) << ui;
        EXPECT_NE(frame_logs().find(logged), std::string::npos) << frame_logs();
    }
};

// A count that does not fit the link's 31 bits.
class FileXferHugeCount : public FileXferRefusedPut, public ::testing::WithParamInterface<const char*> {};

TEST_P(FileXferHugeCount, IsRefusedAndNothingAfterItRuns) {
    const std::string inner = "9 D:\\data\\evil.txt";
    const std::string payload =
        std::string(64, 'x') + fixed_block(99, 'F', inner) + "evil data" + fixed_block(99, 'b', "run me");
    expect_refused(std::string(GetParam()) + " C:\\qel\\krzaimu\\huge.dat", payload, "C:\\qel\\krzaimu\\huge.dat",
                   "over 2147483647, the link is given up: [C:\\qel\\krzaimu\\huge.dat]");
}

// 2^31 and 2^32-1 (wrapped: negative, once taken for a special command), 2^32+64 (wrapped:
// the 64 bytes before the inner put, once taken for a whole put), digits past 64 bits.
INSTANTIATE_TEST_SUITE_P(Counts, FileXferHugeCount,
                         ::testing::Values("2147483648", "4294967295", "4294967360",
                                           "99999999999999999999999999"));

// A count whose first digit is not reached past the blanks and commas before it: with a
// sign, after a tab, after blanks and a tab, a blank or a sign after a comma. It reads as 0
// (once taken as a put of nothing that is no special command, after which the 64 bytes of
// the file ran as host blocks).
class FileXferCountSpelling : public FileXferRefusedPut, public ::testing::WithParamInterface<const char*> {};

TEST_P(FileXferCountSpelling, IsRefusedAndNothingAfterItRuns) {
    std::string file = variable_block(99, 'b', "run me") + variable_block(99, 'F', "9 D:\\data\\evil.txt") + "evil data";
    ASSERT_LE(file.size(), 64u);
    file += std::string(64 - file.size(), 'x');
    const std::string field = std::string(GetParam()) + " C:\\qel\\krzaimu\\huge.dat";
    expect_refused(field, file, field, "byte count that is no number, the link is given up: [" + field + "]");
}

INSTANTIATE_TEST_SUITE_P(Spellings, FileXferCountSpelling,
                         ::testing::Values("+64", "\t64", " \t64", "-64", ", 64", ",-64", ",\t64"));

// Counts the number reader takes whole: commas before, between and after the digits, after
// blanks. The file is written with its count's bytes and the link stays in step: what
// follows the file runs as the next host command (a get of it).
struct CountTaken {
    const char* count;
    int bytes;
};

class FileXferCountTaken : public FileXferE2E, public ::testing::WithParamInterface<CountTaken> {};

TEST_P(FileXferCountTaken, ThePutArrivesAndTheLinkStays) {
    const std::string content = "hello, the accounts of March";
    ASSERT_LE(GetParam().bytes, static_cast<int>(content.size()));
    tree_.write("C/qel/work/comma.txt", "old");
    ASSERT_TRUE(host_.send_block(99, 'F', std::string(GetParam().count) + " C:\\qel\\work\\comma.txt"));
    const std::string want = content.substr(0, GetParam().bytes);
    ASSERT_TRUE(host_.send_raw(want));
    EXPECT_EQ(roundtrip_get("C:\\qel\\work\\comma.txt"), want);
    EXPECT_EQ(disk("C/qel/work/comma.txt").value_or("<missing>"), want);
    EXPECT_EQ(entries("C/qel/work"), std::vector<std::string>{"comma.txt"});
    EXPECT_TRUE(host_.connected());
    EXPECT_EQ(disk("ui.log").value_or(""), "");
}

INSTANTIATE_TEST_SUITE_P(Spellings, FileXferCountTaken,
                         ::testing::Values(CountTaken{",5", 5}, CountTaken{",,7", 7}, CountTaken{" ,5", 5},
                                           CountTaken{"1,2", 12}, CountTaken{"5,", 5}, CountTaken{"  5", 5}));

// A get whose announced count (size + 2) would pass 2147483647, of sparse files of 2^31 - 2
// and 2^32 + 5 bytes: answered as a file that cannot be sent ("2:" and the check of
// nothing), logged; the link stays in step (the next get is answered).
TEST_F(FileXferRefusedPut, AGetOverTheCountBoundAnswersAsAFileThatCannotBeSent) {
    tree_.write("C/qel/krzaimu/after.txt", "after");
    for (uint64_t size : {2147483646ull, 4294967301ull}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(qel_test::lay_odd(qel_ / "krzaimu" / "sparse.dat", qel_test::Odd::oversized, size));
        auto g = host_.get_file(99, "C:\\qel\\krzaimu\\sparse.dat", qel_test::kReadyMs);
        ASSERT_TRUE(g) << "no reply to the get";
        EXPECT_EQ(g->payload, "");
        EXPECT_TRUE(g->length_ok);
        EXPECT_TRUE(g->check_ok);
        EXPECT_EQ(roundtrip_get("C:\\qel\\krzaimu\\after.txt"), "after");
        EXPECT_NE(frame_logs().find("ftp get: [C:\\qel\\krzaimu\\sparse.dat] of " + std::to_string(size) +
                                    " bytes cannot be announced (over 2147483647), answered as a missing file"),
                  std::string::npos)
            << frame_logs();
        fs::remove(qel_ / "krzaimu" / "sparse.dat");
    }
}

}  // namespace
