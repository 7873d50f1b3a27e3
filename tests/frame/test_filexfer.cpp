// File transfer of the host link: 'F' puts and 'f' gets through real blocks on a loopback
// link, into and out of a temporary drive tree.
#include "test_link_harness.h"

#include "support/bounds.h"

#include "frame/filexfer.h"
#include "plat/base/path/path.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

using namespace kvt;

namespace {

namespace fs = std::filesystem;

std::string crc_wire(const std::string& payload) {
    uint16_t reg = 0;
    for (char c : payload) reg = crc16_step(reg, static_cast<uint8_t>(c));
    return std::string{static_cast<char>(reg >> 8), static_cast<char>(reg & 0xFF)};
}

// Every byte value, then a pattern, n bytes in all.
std::string binary_bytes(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(i < 256 ? i : (i * 131 + i / 7) & 0xFF);
    return s;
}

class FileXferTest : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        kvt->opt.SysDrv = "C:";
        fs::create_directories(drives.drive('C') / "qel");
        ASSERT_TRUE(plat::path::set_current_directory("C:\\"));
    }
    // Feeds host bytes and runs the receive path until it has taken all of them.
    void host(const std::string& bytes) {
        std::atomic<bool> written{false};
        std::thread writer([&] {
            loop.put(bytes);
            written = true;
        });
        for (int i = 0; i < 2000; ++i) {
            pump(2);
            OnSock(*kvt, 0);
            pollfd p{loop.frame, POLLIN, 0};
            if (written && ::poll(&p, 1, 0) == 0 && kvt->link.avail == 0) break;
        }
        writer.join();
    }
    // One get: runs the command while a reader takes the echo block and the raw reply
    // ("n:" payload check bytes); returns the payload and checks the rest.
    std::string get(const std::string& name, int win = 4) {
        // A get goes out from the frame window's messages (the socket's room to write, the
        // pause timer): the window takes them as the frame's does.
        if (!kvt->opt.hwnd) kvt->opt.hwnd = make_window();
        loop.put(fixed(win, 'f', name));
        std::string echo_got, len, payload, check;
        bool len_ok = true;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            struct Done {
                std::atomic<bool>& d;
                ~Done() { d = true; }
            } mark{done};
            echo_got = loop.take(64, 5000);
            for (;;) {
                std::string c = loop.take(1, 5000);
                if (c.empty()) {
                    len_ok = false;
                    return;
                }
                if (c == ":") break;
                len += c;
            }
            long n = len.empty() ? -1 : std::stol(len);
            if (n < 2) {
                len_ok = false;
                return;
            }
            payload = loop.take(static_cast<size_t>(n - 2), 10000);
            check = loop.take(2, 5000);
        });
        pump(5);
        OnSock(*kvt, 0);
        pump_until([&] { return done.load(); }, 30000);
        reader.join();
        std::vector<uint8_t> echo = frame_block('f', win, name.data(), static_cast<int>(name.size()));
        EXPECT_EQ(echo_got, std::string(echo.begin(), echo.end()));
        EXPECT_TRUE(len_ok) << "length of " << name << ": [" << len << "]";
        EXPECT_EQ(std::to_string(payload.size() + 2), len);
        EXPECT_EQ(check, crc_wire(payload)) << "check bytes of " << name;
        EXPECT_TRUE(loop.host_quiet(50));
        return payload;
    }
    std::string disk(const std::string& rel) { return qel_test::read_file(drives.root() / rel).value_or("<missing>"); }

    // Starts a get that pauses after its first piece for longer than any test (ftpswait):
    // returns once the host has its echo and what followed it: the count and that piece.
    // `resume_get` goes on, as the pause timer would.
    std::string start_paused_get(const std::string& name, int piece) {
        if (!kvt->opt.hwnd) kvt->opt.hwnd = make_window();
        kvt->set.ftpssize = piece;
        kvt->set.ftpscnt = 1;
        kvt->set.ftpswait = 600000;
        loop.put(fixed(4, 'f', name));
        pump(5);
        OnSock(*kvt, 0);
        const std::string echo = loop.take(64, qel_test::kReadyMs);
        EXPECT_EQ(echo.size(), 64u);
        std::string head;
        for (std::string c; (c = loop.take(1, qel_test::kReadyMs)).size() == 1 && head.size() < 12;) {
            head += c;
            if (c == ":") break;
        }
        const std::string first = loop.take(static_cast<size_t>(piece), qel_test::kReadyMs);
        EXPECT_TRUE(kvt->link.get_job && kvt->link.get_job->paused) << "the get did not pause after its first piece";
        return head + first;
    }
    // The paused get goes on, without further pauses.
    void resume_get() {
        kvt->set.ftpscnt = 0;
        win::kill_timer(kvt->opt.hwnd, kGetPauseTimer);
        ftp_get_resume(*kvt);
    }
    // The next n bytes the host gets, the frame's window taking its messages meanwhile.
    std::string collect(size_t n) {
        std::string got;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            got = loop.take(n, qel_test::kReadyMs);
            done = true;
        });
        pump_until([&] { return done.load(); }, qel_test::kReadyMs);
        reader.join();
        return got;
    }
    // Every line the frame logged (its run folders under C:\qel\kvtlog).
    std::string frame_logs() {
        std::string all;
        const fs::path logs = drives.root() / "C/qel/kvtlog";
        std::error_code ec;
        for (fs::recursive_directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) all += qel_test::read_file(it->path()).value_or("");
        return all;
    }

    qel_test::DriveTree drives;
};

// ---- puts ---------------------------------------------------------------------------------------

TEST_F(FileXferTest, PutWritesTheBytesAndTheStreamGoesOn) {
    host(fixed(99, 'F', "5 \\qel\\krzaimu\\a.txt") + "hello" + fixed(99, 'F', "3;C:/qel/b.txt") + "xyz");
    EXPECT_EQ(disk("C/qel/krzaimu/a.txt"), "hello");
    // The second block after the five bytes was taken as a block ("/" became "\").
    EXPECT_EQ(disk("C/qel/b.txt"), "xyz");
    EXPECT_EQ(kvt->link.ftpput_path, nullptr);
}

TEST_F(FileXferTest, PutOfBinaryContentAcrossBufferSizes) {
    for (size_t n : {1u, 1023u, 1024u, 1025u, 70001u}) {
        std::string bytes = binary_bytes(n);
        host(fixed(99, 'F', std::to_string(n) + " C:\\qel\\bin.dat") + bytes);
        EXPECT_TRUE(disk("C/qel/bin.dat") == bytes) << n;
    }
    // A variable block: the EOT is no part of the name.
    host(variable(99, 'F', "2 C:\\qel\\v.dat") + std::string("\x00\xFF", 2));
    EXPECT_EQ(disk("C/qel/v.dat"), std::string("\x00\xFF", 2));
}

// The link is lost in the middle of a put: the part that came never replaces the file
// (an existing one keeps its content, a new one does not appear), nothing is left beside
// it, and the file is not left open for whatever the frame reads next.
TEST_F(FileXferTest, LostLinkEndsARunningPutAndKeepsTheOldFile) {
    kvt->opt.hwnd = make_window();
    drives.write("C/qel/lost.dat", "the old content");
    host(fixed(99, 'F', "10 C:\\qel\\lost.dat") + "abcd");
    ASSERT_EQ(kvt->link.blocks.put_remain, 6);
    ::close(loop.host);
    loop.host = -1;
    OnSock(*kvt, 0);
    EXPECT_TRUE(kvt->link.net_down_done);
    EXPECT_EQ(kvt->link.blocks.put_remain, 0);
    EXPECT_EQ(kvt->link.ftpput_path, nullptr);
    EXPECT_EQ(disk("C/qel/lost.dat"), "the old content");
    for (const auto& e : fs::directory_iterator(drives.root() / "C/qel"))
        EXPECT_TRUE(e.path().filename() == "lost.dat" || e.path().filename() == "kvtlog" ||
                    e.path().filename() == "krzaimu")
            << e.path().filename() << " was left beside the file";
}

// The file size limit stands for a full disk: writes past `bytes` fail (EFBIG) while the
// object lives. SIGXFSZ stays as the window layer's start-up left it for this process, as
// for the frame itself: were it not ignored there, the first write past the limit would
// end this test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit small = saved_;
        small.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    bool ok() const { return ok_; }

private:
    struct rlimit saved_{};
    bool ok_ = false;
};

// The names of a host folder's entries.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A put over an existing file on a full disk: the old file stays whole (a get answers it),
// nothing is left beside it, the user is told once the stream runs dry, and a CSV file that
// failed is not offered for display. The stream stays in step: the next put, which fits,
// arrives.
TEST_F(FileXferTest, PutOnAFullDiskKeepsTheOldFileAndTellsTheUser) {
    kvt->opt.hwnd = make_window();
    kvt->opt.excelflg = 1;
    const std::string good = "good old content\r\n";
    drives.write("C/data/good.txt", good);
    drives.write("C/data/old.csv", "a,b\r\n");
    {
        FileSizeLimit limit(8192);
        ASSERT_TRUE(limit.ok());
        host(fixed(99, 'F', "20000 C:\\data\\good.txt") + binary_bytes(20000) + fixed(99, 'F', "20000 C:\\data\\old.csv") +
             std::string(20000, 'x') + fixed(99, 'F', "3 C:\\data\\after.txt") + "new");
    }
    EXPECT_EQ(disk("C/data/good.txt"), good);
    EXPECT_EQ(disk("C/data/old.csv"), "a,b\r\n");
    EXPECT_EQ(disk("C/data/after.txt"), "new");
    EXPECT_EQ(entries(drives.root() / "C/data"), (std::vector<std::string>{"after.txt", "good.txt", "old.csv"}));
    EXPECT_EQ(get("C:\\data\\good.txt"), good);
    const std::string ui = ui_lines();
    EXPECT_NE(ui.find("box|ftp put処理|ファイルを受信できませんでした\\nC:\\data\\good.txt\\n"), std::string::npos) << ui;
    EXPECT_NE(ui.find("box|ftp put処理|ファイルを受信できませんでした\\nC:\\data\\old.csv\\n"), std::string::npos) << ui;
    EXPECT_EQ(ui.find("エクセル実行確認画面"), std::string::npos) << "a file that failed was offered";
    EXPECT_EQ(kvt->link.FileIsCsv, 0);
    EXPECT_EQ(static_cast<int>(std::count(ui.begin(), ui.end(), '\n')), 2) << ui;
}

// Puts whose file cannot be opened are shown (after the stream ran dry, in order) and their
// bytes are dropped: a folder, a read-only file (left as it was), a missing folder, a name
// through a link that leads out of the drive tree.
TEST_F(FileXferTest, PutsThatCannotOpenTheirFileAreShown) {
    kvt->opt.hwnd = make_window();
    qel_test::TempDir outside;
    fs::create_directory_symlink(outside.path(), drives.root() / "C/out");
    fs::create_directories(drives.root() / "C/qel/adir");
    drives.write("C/qel/ro.txt", "read only");
    fs::permissions(drives.root() / "C/qel/ro.txt", fs::perms::owner_read | fs::perms::group_read);
    struct Case {
        std::string name;
        uint32_t error;
    };
    std::vector<Case> cases = {
        {"C:\\qel\\adir", 5},
        {"C:\\nofolder\\x.txt", 3},
        {"C:\\out\\evil.txt", 3},
    };
    // A read-only file (root may write it all the same).
    if (::geteuid() != 0) cases.insert(cases.begin() + 1, Case{"C:\\qel\\ro.txt", 5});
    std::string stream;
    for (const Case& c : cases) stream += fixed(99, 'F', "4 " + c.name) + "data";
    host(stream + fixed(99, 'F', "2 C:\\qel\\after.txt") + "ok");
    EXPECT_EQ(disk("C/qel/after.txt"), "ok");
    EXPECT_EQ(disk("C/qel/ro.txt"), "read only");
    EXPECT_TRUE(fs::is_directory(drives.root() / "C/qel/adir"));
    EXPECT_FALSE(fs::exists(outside.path() / "evil.txt"));
    std::vector<std::string> boxes;
    std::istringstream in(ui_lines());
    for (std::string line; std::getline(in, line);) boxes.push_back(line);
    ASSERT_EQ(boxes.size(), cases.size()) << ui_lines();
    for (size_t i = 0; i < boxes.size(); ++i) {
        const std::string want = "box|ftp put処理|ファイルを受信できませんでした\\n" + cases[i].name + "\\n";
        EXPECT_EQ(boxes[i].rfind(want, 0), 0u) << boxes[i];
        EXPECT_NE(boxes[i].find("(" + std::to_string(cases[i].error) + ")|"), std::string::npos) << boxes[i];
    }
}

// The file that replaces an existing one keeps its rights (a 0600 file stays 0600), and a
// name that is a link inside the drive tree replaces the file the link names (the link
// stays a link).
TEST_F(FileXferTest, AReplacedFileKeepsItsRightsAndALinkItsTarget) {
    const fs::path secret = drives.write("C/qel/secret.txt", "old secret");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path real = drives.write("C/data/real.txt", "old real");
    fs::create_symlink(real, drives.root() / "C/qel/link.txt");
    host(fixed(99, 'F', "10 C:\\qel\\secret.txt") + "new secret" + fixed(99, 'F', "8 C:\\qel\\link.txt") + "new real");
    EXPECT_EQ(disk("C/qel/secret.txt"), "new secret");
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_symlink(drives.root() / "C/qel/link.txt"));
    EXPECT_EQ(disk("C/data/real.txt"), "new real");
    EXPECT_EQ(entries(drives.root() / "C/data"), (std::vector<std::string>{"real.txt"}));
}

TEST_F(FileXferTest, FolderEntryMakesTheFolderAndDropsTheBytes) {
    host(fixed(99, 'F', "3 C:\\qel\\neu\\.") + "xyz" + fixed(99, 'F', "2 C:\\qel\\neu\\in.txt") + "ok");
    EXPECT_TRUE(fs::is_directory(drives.root() / "C/qel/neu"));
    EXPECT_EQ(disk("C/qel/neu/in.txt"), "ok");
    // A missing parent with -printerr: the box names the folder.
    kvt->opt.printerr = 1;
    host(fixed(99, 'F', "1 C:\\nope\\sub\\.") + "z");
    EXPECT_FALSE(fs::exists(drives.root() / "C/nope"));
    EXPECT_NE(ui_lines().find("User Folder Make Error!|C:\\nope\\sub の対象となるファイル"), std::string::npos)
        << ui_lines();
    // An existing folder shows nothing.
    size_t before = ui_lines().size();
    host(fixed(99, 'F', "1 C:\\qel\\neu\\.") + "z");
    EXPECT_EQ(ui_lines().size(), before);
}

TEST_F(FileXferTest, RmAndMkdir) {
    host(fixed(99, 'F', "0 MKDIR=C:\\qel\\made"));
    EXPECT_TRUE(fs::is_directory(drives.root() / "C/qel/made"));
    host(fixed(99, 'F', "0 RM=C:\\qel\\made"));
    EXPECT_FALSE(fs::exists(drives.root() / "C/qel/made"));
    drives.write("C/qel/gone.txt", "x");
    host(fixed(99, 'F', "0 RM=C:\\qel\\gone.txt"));
    EXPECT_FALSE(fs::exists(drives.root() / "C/qel/gone.txt"));
    // A folder with content stays (only an empty folder is removed).
    drives.write("C/qel/full/keep.txt", "k");
    host(fixed(99, 'F', "0 RM=C:\\qel\\full"));
    EXPECT_EQ(disk("C/qel/full/keep.txt"), "k");
    // Count 0 with any other name does nothing, and says so in the log.
    host(fixed(99, 'F', "0 C:\\qel\\zero.txt"));
    EXPECT_FALSE(fs::exists(drives.root() / "C/qel/zero.txt"));
    EXPECT_NE(frame_logs().find("ftp put: byte count 0 and no special command, nothing done: [C:\\qel\\zero.txt]"),
              std::string::npos)
        << frame_logs();
    EXPECT_FALSE(kvt->link.net_down_done);
}

TEST_F(FileXferTest, RmNeverTakesRootsSuiteFoldersOrAnythingOutside) {
    qel_test::TempDir outside;
    std::ofstream(outside.path() / "victim.txt") << "v";
    fs::create_directory(outside.path() / "empty");
    fs::create_directory_symlink(outside.path(), drives.root() / "C/out");
    fs::create_directories(drives.drive('D') / "qel");
    fs::create_directories(drives.drive('D') / "emptyroot");
    for (const char* name : {"0 RM=C:\\out\\victim.txt", "0 RM=C:\\out\\empty", "0 RM=D:\\qel", "0 RM=d:\\QEL\\",
                             "0 RM=C:\\", "0 RM=D:\\emptyroot\\..", "0 RM=..\\..", "0 RM=C:\\qel"}) {
        host(fixed(99, 'F', name));
    }
    EXPECT_TRUE(fs::exists(outside.path() / "victim.txt"));
    EXPECT_TRUE(fs::is_directory(outside.path() / "empty"));
    EXPECT_TRUE(fs::is_directory(drives.drive('D') / "qel"));
    EXPECT_TRUE(fs::is_directory(drives.drive('C') / "qel"));
    EXPECT_TRUE(fs::is_directory(drives.drive('D')));
}

// RM= keeps to the suite's deletion rule: the suite's programs and libraries (at any depth
// of the suite folder), its settings files, a folder of it that holds a program, and a link
// in the tree that leads to one of them stay. Other files of the suite folder go.
TEST_F(FileXferTest, RmKeepsTheSuitesProgramsAndSettings) {
    const std::vector<std::string> kept = {"C/qel/kvt.exe", "C/qel/Zumelk.dll", "C/qel/kvterm.txt",
                                           "C/qel/quill_mark.inf", "C/qel/DoExcel/TabWright.exe"};
    for (const std::string& f : kept) drives.write(f, "keep");
    fs::create_directories(drives.root() / "C/qel/emptydir");
    fs::create_symlink(drives.root() / "C/qel/kvterm.txt", drives.root() / "C/data.lnk");
    drives.write("C/qel/krzaimu/old.dat", "print data");
    drives.write("C/qel/note.txt", "log");
    for (const char* name : {"0 RM=C:\\qel\\kvt.exe", "0 RM=c:\\QEL\\ZUMELK.DLL", "0 RM=C:\\qel\\kvterm.txt",
                             "0 RM=C:\\qel\\quill_mark.inf", "0 RM=C:\\qel\\DoExcel\\TabWright.exe",
                             "0 RM=C:\\qel\\krzaimu\\..\\kvt.exe", "0 RM=C:\\qel\\DoExcel", "0 RM=C:\\data.lnk",
                             "0 RM=C:\\qel\\krzaimu\\old.dat", "0 RM=C:\\qel\\note.txt", "0 RM=C:\\qel\\emptydir"})
        host(fixed(99, 'F', name));
    for (const std::string& f : kept) EXPECT_EQ(disk(f), "keep") << f;
    EXPECT_TRUE(fs::is_symlink(drives.root() / "C/data.lnk"));
    EXPECT_FALSE(fs::exists(drives.root() / "C/qel/krzaimu/old.dat"));
    EXPECT_FALSE(fs::exists(drives.root() / "C/qel/note.txt"));
    EXPECT_FALSE(fs::exists(drives.root() / "C/qel/emptydir"));
}

TEST_F(FileXferTest, PutOutsideTheTreeIsDroppedAndTheStreamStaysInStep) {
    qel_test::TempDir outside;
    fs::create_directory_symlink(outside.path(), drives.root() / "C/out");
    host(fixed(99, 'F', "4 C:\\out\\evil.txt") + "evil" + fixed(99, 'F', "2 C:\\qel\\after.txt") + "ok");
    EXPECT_FALSE(fs::exists(outside.path() / "evil.txt"));
    EXPECT_EQ(disk("C/qel/after.txt"), "ok");
}

// ---- gets ---------------------------------------------------------------------------------------

TEST_F(FileXferTest, GetOfASmallFileByteForByte) {
    drives.write("C/qel/krzaimu/abc.txt", "abc");
    loop.put(fixed(4, 'f', "C:\\qel\\krzaimu\\abc.txt"));
    pump(5);
    OnSock(*kvt, 0);
    loop.take(64);
    // "5:", the bytes, the register 0x3897 high byte first.
    EXPECT_EQ(loop.take(7), std::string("5:abc\x38\x97", 7));
}

TEST_F(FileXferTest, GetOfBinaryEmptyAndLargeFiles) {
    kvt->set.ftpssize = 1000;
    std::string big = binary_bytes(250000);
    drives.write("C/qel/big.dat", big);
    drives.write("C/qel/empty.dat", "");
    drives.write("C/qel/all.dat", binary_bytes(256));
    EXPECT_EQ(get("C:\\qel\\all.dat"), binary_bytes(256));
    EXPECT_EQ(get("C:\\qel\\empty.dat"), "");
    EXPECT_TRUE(get("C:/qel/big.dat") == big);
    // Relative to the current folder.
    EXPECT_EQ(get("qel\\all.dat"), binary_bytes(256));
}

TEST_F(FileXferTest, GetOfMissingFileAndFolderAnswersTwoColon) {
    for (const char* name : {"C:\\qel\\missing.txt", "C:\\qel", "C:\\nofolder\\.", "C:\\..\\..\\etc\\passwd"}) {
        loop.put(fixed(4, 'f', name));
        pump(5);
        OnSock(*kvt, 0);
        loop.take(64);
        EXPECT_EQ(loop.take(4), std::string("2:\0\0", 4)) << name;
    }
}

TEST_F(FileXferTest, GetWithoutNameAnswersTheDefaultFolder) {
    EXPECT_EQ(get(""), "C:\\qel\\krzaimu");
    kvt->opt.prtql = 1;
    kvt->opt.SysDrv = "D:";
    EXPECT_EQ(get(""), "D:\\qel\\krzaimu");
}

TEST_F(FileXferTest, GetOfAFolderListsItsEntries) {
    drives.write("C/qel/lst/b.txt", "12345");
    drives.write("C/qel/lst/A.csv", "");
    fs::create_directory(drives.root() / "C/qel/lst/sub");
    struct stat st {};
    ::stat((drives.root() / "C/qel/lst/A.csv").c_str(), &st);
    std::string expect = ".\t<directory>\r\n..\t<directory>\r\nA.csv\t" + std::to_string(st.st_mtime) + "\t0\r\n";
    ::stat((drives.root() / "C/qel/lst/b.txt").c_str(), &st);
    expect += "b.txt\t" + std::to_string(st.st_mtime) + "\t5\r\nsub\t<directory>\r\n";
    EXPECT_EQ(get("C:\\qel\\lst\\."), expect);
}

TEST(FileXferListing, ALongListingIsCutAtWholeLines) {
    qel_test::DriveTree drives;
    for (int i = 0; i < 40; ++i) drives.write("C/many/f" + std::to_string(100 + i) + ".txt", "x");
    std::string all, part;
    bool cut = true;
    ASSERT_TRUE(ftp_folder_listing("C:\\many", kFtpListingMax, &all, &cut));
    EXPECT_FALSE(cut);
    ASSERT_TRUE(ftp_folder_listing("C:\\many", 200, &part, &cut));
    EXPECT_TRUE(cut);
    EXPECT_LE(part.size(), 200u);
    ASSERT_FALSE(part.empty());
    EXPECT_EQ(part.substr(part.size() - 2), "\r\n");
    EXPECT_EQ(all.substr(0, part.size()), part);
    EXPECT_FALSE(ftp_folder_listing("C:\\nothere", kFtpListingMax, &part, &cut));
}

TEST_F(FileXferTest, PacingPausesAfterEveryCountPieces) {
    kvt->set.ftpssize = 1024;
    kvt->set.ftpscnt = 2;
    kvt->set.ftpswait = 100;
    std::string data = binary_bytes(5000);
    drives.write("C/qel/paced.dat", data);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(get("C:\\qel\\paced.dat") == data);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Five pieces: a pause after the second and the fourth.
    EXPECT_GE(ms, 200);
    EXPECT_LT(ms, 2000);
    // The counter runs on: one more piece makes six, the third pause.
    drives.write("C/qel/one.dat", "1");
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(get("C:\\qel\\one.dat"), "1");
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 100);
}

TEST_F(FileXferTest, ThroughCommandModeSendsTheSameBytesAndEndsOff) {
    kvt->set.ftpscommand = 1;
    kvt->set.ftpssize = 512;
    std::string data = binary_bytes(3000);
    drives.write("C/qel/tc.dat", data);
    EXPECT_TRUE(get("C:\\qel\\tc.dat") == data);
    EXPECT_EQ(kvt->link.ThroughCommand, 0);
    // Ordinary messages go out again.
    EXPECT_GT(msg_send(*kvt, 'K', 3, "41"), 0);
}

TEST_F(FileXferTest, AFileThatShrinksMidwayKeepsTheAnnouncedCount) {
    std::string data = binary_bytes(3000);
    fs::path file = drives.write("C/qel/shrink.dat", data);
    // The host has the first piece (the get pauses after it); then the file loses all but
    // that piece, and the get goes on.
    EXPECT_EQ(start_paused_get("C:\\qel\\shrink.dat", 1000), "3002:" + data.substr(0, 1000));
    fs::resize_file(file, 1000);
    resume_get();
    const std::string rest = collect(2002);
    ASSERT_EQ(rest.size(), 2002u);
    std::string got = data.substr(0, 1000) + rest.substr(0, 2000);
    EXPECT_TRUE(got.substr(1000) == std::string(2000, '\0'));
    EXPECT_EQ(rest.substr(2000), crc_wire(got));
    EXPECT_FALSE(kvt->link.get_job);
}

// While a get's file goes out, what the frame sends (a window's key) waits behind its last
// byte, and the host's blocks that arrived meanwhile (two more gets) are read and carried
// out after it, in the order they came: on the wire the file, the key, then the two gets.
TEST_F(FileXferTest, SendsWaitBehindAGetAndHeldBlocksRunInOrderAfterIt) {
    const std::string data = binary_bytes(3000);
    drives.write("C/qel/big.dat", data);
    drives.write("C/qel/a.txt", "aaa");
    drives.write("C/qel/b.txt", "bbbb");
    ASSERT_EQ(start_paused_get("C:\\qel\\big.dat", 1000), "3002:" + data.substr(0, 1000));
    std::vector<uint8_t> key = frame_block('K', 3, "41", 2);
    EXPECT_EQ(msg_send(*kvt, 'K', 3, "41"), 64) << "counted as sent";
    loop.put(fixed(4, 'f', "C:\\qel\\a.txt") + fixed(4, 'f', "C:\\qel\\b.txt"));
    pump(20);
    OnSock(*kvt, 0);
    EXPECT_TRUE(loop.host_quiet(50)) << "something went out in the middle of the file";
    resume_get();
    std::string want = data.substr(1000) + crc_wire(data) + std::string(key.begin(), key.end());
    for (const std::string name : {"a.txt", "b.txt"}) {
        const std::string body = name == "a.txt" ? "aaa" : "bbbb";
        std::vector<uint8_t> echo = frame_block('f', 4, ("C:\\qel\\" + name).data(), static_cast<int>(name.size() + 7));
        want += std::string(echo.begin(), echo.end()) + std::to_string(body.size() + 2) + ":" + body + crc_wire(body);
    }
    const std::string got = collect(want.size());
    EXPECT_TRUE(got == want) << got.size() << " bytes of " << want.size();
    EXPECT_TRUE(loop.host_quiet(50));
}

// The link key is armed and the host's '?' comes while a get's file goes out: the '=' answer
// and the switch of the frame's sends to the scrambled form wait behind the get's last byte.
// The file's rest goes out as its start did (plain, its check value over the plain bytes);
// a key queued before the '?' goes out plain before the '=', one queued after it scrambled.
TEST_F(FileXferTest, TheLinkKeyAnswerWaitsBehindTheGet) {
    std::vector<uint8_t> block = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    for (ScrambleKey* key : {&kvt->link.send_key, &kvt->link.recv_key}) {
        key->block = block;
        key->pos = block.size();
    }
    kvt->link.scramble_state = 1;
    const std::string data = binary_bytes(3000);
    drives.write("C/qel/big.dat", data);
    ASSERT_EQ(start_paused_get("C:\\qel\\big.dat", 1000), "3002:" + data.substr(0, 1000));
    msg_send(*kvt, 'K', 3, "41");
    loop.put("?");
    pump(20);
    OnSock(*kvt, 0);
    EXPECT_EQ(kvt->link.scramble_state, 2);
    msg_send(*kvt, 'K', 3, "42");
    EXPECT_TRUE(loop.host_quiet(50)) << "the '=' went out in the middle of the file";
    resume_get();
    std::vector<uint8_t> k1 = frame_block('K', 3, "41", 2), k2 = frame_block('K', 3, "42", 2);
    const std::string plain = data.substr(1000) + crc_wire(data) + std::string(k1.begin(), k1.end()) + "=";
    const std::string got = collect(plain.size() + 64);
    ASSERT_EQ(got.size(), plain.size() + 64);
    EXPECT_TRUE(got.substr(0, plain.size()) == plain);
    // The host's stream for what the frame sends, from the '=' on.
    ScrambleKey host_recv{std::vector<uint8_t>(block), block.size(), kSendAddend, true};
    std::string second = got.substr(plain.size());
    for (char& c : second) c = static_cast<char>(static_cast<uint8_t>(c) ^ scramble_next(host_recv));
    EXPECT_EQ(second, std::string(k2.begin(), k2.end()));
}

// The announced count (size + 2) is a 32-bit number on the link: a file of 2147483645 bytes
// is announced as 2147483647; one byte more and the get answers as a file that cannot be
// sent ("2:" and the check of nothing), logged. Sparse files: nothing of them is read here.
TEST_F(FileXferTest, AGetWhoseCountWouldPassTheBoundAnswersAsAFileThatCannotBeSent) {
    kvt->opt.hwnd = make_window();
    for (const auto& [size, answer] : {std::pair<uint64_t, std::string>{2147483646ull, std::string("2:\0\0", 4)},
                                       {4294967301ull, std::string("2:\0\0", 4)},
                                       {2147483645ull, std::string("2147483647:")}}) {
        SCOPED_TRACE(size);
        const fs::path file = drives.write("C/qel/sparse.dat", "");
        fs::resize_file(file, size);
        loop.put(fixed(4, 'f', "C:\\qel\\sparse.dat"));
        pump(5);
        OnSock(*kvt, 0);
        ASSERT_EQ(loop.take(64).size(), 64u);
        EXPECT_EQ(loop.take(answer.size()), answer);
        if (answer.size() == 4) {
            EXPECT_FALSE(kvt->link.get_job);
            EXPECT_NE(frame_logs().find("ftp get: [C:\\qel\\sparse.dat] of " + std::to_string(size) +
                                        " bytes cannot be announced (over 2147483647), answered as a missing file"),
                      std::string::npos)
                << frame_logs();
        }
    }
    // (the last get runs on: the fixture's end closes its file)
}

// A put count that does not begin with a digit (a sign, a tab, blanks and a tab) reads as
// 0: the "file" that follows would run as host commands. The put fails loudly (its box and
// a log line with the field as it came) and the link is given up; nothing inside it runs
// (a message block and a put of another file). A special command keeps its count 0.
TEST_F(FileXferTest, APutCountThatIsNoNumberGivesTheLinkUp) {
    const std::string inner = variable(99, 'b', "run me") + variable(99, 'F', "4 C:\\qel\\evil.txt") + "evil";
    ASSERT_LE(inner.size(), 64u);
    const std::string file = inner + std::string(64 - inner.size(), 'x');
    for (const char* count : {"+64", "\t64", " \t64", "-64"}) {
        SCOPED_TRACE(count);
        Loop fresh;
        kvt = std::make_unique<Kvt>();
        g_test_kvt = kvt.get();
        kvt->link.sock = fresh.frame;
        fresh.frame = -1;  // the frame's now (closed by its lost-link handling)
        kvt->link.conn_state = ST_CONNECTED;
        kvt->opt.SysDrv = "C:";
        kvt->opt.hwnd = make_window();
        std::ofstream(ui_log).close();
        const std::string field = std::string(count) + " C:\\qel\\krzaimu\\x.dat";
        fresh.put(fixed(99, 'F', field) + file);
        pump(5);
        OnSock(*kvt, 0);
        EXPECT_TRUE(kvt->link.net_down_done) << "the link was kept";
        EXPECT_EQ(kvt->link.blocks.put_remain, 0);
        EXPECT_FALSE(fs::exists(drives.root() / "C/qel/evil.txt"));
        EXPECT_FALSE(fs::exists(drives.root() / "C/qel/krzaimu/x.dat"));
        const std::string ui = ui_lines();
        EXPECT_NE(ui.find("box|ftp put処理|ファイルを受信できませんでした\\n" + field + "\\n"), std::string::npos) << ui;
        EXPECT_NE(ui.find("NET STATUS ERROR"), std::string::npos) << ui;
        EXPECT_EQ(ui.find("run me"), std::string::npos) << ui;
        EXPECT_NE(frame_logs().find("ftp put: byte count that is no number, the link is given up: [" + field + "]"),
                  std::string::npos)
            << frame_logs();
        win::destroy_window(kvt->opt.hwnd);
        kvt->opt.hwnd = 0;
        win::sock_close(kvt->link.sock);
        kvt->link.sock = -1;
    }
}

// ---- the CSV offer ------------------------------------------------------------------------------

TEST(FileXferNames, TemplateWordAndHostNames) {
    struct Case {
        const char* name;
        const char* word;
    } cases[] = {{"C:\\qel\\krzaimu\\uri2024.csv", "uri"}, {"2024.csv", "NoTemp"}, {"sales.CSV", "sales"},
                 {"C:/a1/b2/x.csv", "x"}, {"\x95\x5C" "9.csv", "\x95\x5C"}};
    for (const Case& c : cases) EXPECT_EQ(ftp_select_temp(c.name), c.word) << c.name;
    EXPECT_EQ(ftp_name("a/b/c"), "a\\b\\c");
    EXPECT_EQ(ftp_name(std::string(kFtpNameMax, 'n')), std::string(kFtpNameMax, 'n'));
    // A longer name is refused, never cut (also within a double-byte character).
    EXPECT_FALSE(ftp_name(std::string(150, 'n')));
    EXPECT_FALSE(ftp_name(std::string(98, 'n') + "\x82\xA0"));
}

TEST_F(FileXferTest, CsvOfferWaitsForTheWholeFileThenStartsTheProgram) {
    kvt->opt.excelflg = 1;
    // The spreadsheet program: a program that records its arguments.
    fs::create_directories(drives.root() / "C/qel/DoExcel");
    fs::copy_file(fs::path(QEL_TEST_BIN_DIR) / "fixtures/fixture_args_echo", drives.root() / "C/qel/DoExcel/TabWright");
    qel_test::ScopedEnv out("QEL_FIXTURE_OUT", (dir.path() / "tab.out").string());
    script("IDYES\n");
    std::string body = "a,b\r\n1,2\r\n";
    loop.put(fixed(99, 'F', std::to_string(body.size()) + " C:\\qel\\krzaimu\\uri 2024.CSV") + body.substr(0, 4));
    for (int i = 0; i < 5; ++i) {
        pump(5);
        OnSock(*kvt, 0);
    }
    EXPECT_EQ(ui_lines().find("エクセル実行確認画面"), std::string::npos) << "offered before the file was whole";
    host(body.substr(4));
    EXPECT_EQ(disk("C/qel/krzaimu/uri 2024.CSV"), body);
    EXPECT_NE(ui_lines().find("box|エクセル実行確認画面[kvt実行(旧FTPモード)]|CSVファイル(C:\\qel\\krzaimu\\uri 2024.CSV)をエクセルに取り込んで表示しますか？"),
              std::string::npos)
        << ui_lines();
    EXPECT_EQ(kvt->link.FileIsCsv, 0);
    ASSERT_TRUE(pump_until([&] { return fs::exists(dir.path() / "tab.out"); }, 5000));
    std::string rec = qel_test::read_file(dir.path() / "tab.out").value_or("");
    // The file name with its blank is one argument.
    EXPECT_NE(rec.find("arg=-c=C:\\\\qel\\\\krzaimu\\\\uri 2024.CSV\narg=-tk=uri \n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("show=0"), std::string::npos) << rec;
}

TEST_F(FileXferTest, CsvOfferWithoutTheProgramExplainsTheFailure) {
    kvt->opt.excelflg = 1;
    script("IDYES\n");
    host(fixed(99, 'F', "3 C:\\qel\\x.csv") + "a,b");
    EXPECT_NE(ui_lines().find("box|TabWright EXECUTE ERROR(message from kvt)|CreateProcessW Error No=3\\nC:\\qel\\DoExcel\\TabWright.exe -c=C:\\qel\\x.csv -tk=x\\nTabWrightの実行が出来ませんでした"),
              std::string::npos)
        << ui_lines();
    // No Excel mode: no offer, the mark stays for later.
    kvt->opt.excelflg = 0;
    size_t before = ui_lines().size();
    host(fixed(99, 'F', "3 C:\\qel\\y.csv") + "a,b");
    EXPECT_EQ(ui_lines().size(), before);
    EXPECT_EQ(kvt->link.FileIsCsv, 1);
    EXPECT_EQ(kvt->link.CsvFile, "C:\\qel\\y.csv");
}

}  // namespace
