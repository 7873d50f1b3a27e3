// Puts, gets, RM= and MKDIR= of a real frame kvt against the test host, at targets a host
// must not reach: the suite's programs and certificates (never replaced, in any spelling),
// settings files (replaced whole, never with an execute bit), and names longer than 99
// bytes (refused, never cut to another file's name).
#include "tools/testhost/host.h"
#include "tools/testhost/wire.h"

#include "frame_run_fixture.h"
#include "plat/base/process/process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace testhost;
namespace fs = std::filesystem;

namespace {

class PutTargets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(frame_run::lay_out(tree_, {{QEL_KVT, "kvt.exe"}, {QEL_TEST_CHILD, "test_child.exe"}},
                                                   &rt_, &qel_, &env_));
        tree_.write("ui.txt", "");
        // The suite as the install script lays it: its programs, and the outside components
        // in their products' folders under C:\Program Files.
        if (installed()) {
            ASSERT_TRUE(qel_test::install_suite(tree_.root()));
        }
        ::umask(022);  // the frame's, for the rights its new files get
        tree_.write("C/qel/kvterm.txt", "$host = nohost-a.invalid\r\n$winjob = C:\\qel\\test_child.exe\r\n$auto_exit = 0\r\n");
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        kvt_ = plat::process::start_host(qel_ / "kvt.exe", {"-h=127.0.0.1:" + std::to_string(host_.port())}, opt);
        ASSERT_TRUE(kvt_);
        ASSERT_TRUE(host_.accept(qel_test::kReadyMs)) << "the frame did not connect";
    }
    virtual bool installed() const { return false; }
    void TearDown() override {
        if (kvt_ && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        if (kvt_) kvt_->wait(5000);
        frame_run::end_own_children();
        if (HasFailure()) frame_run::print_logs(tree_, {"ui.log"});
    }
    // A file of the drive tree with its rights.
    void file(const std::string& rel, const std::string& body, mode_t mode) {
        tree_.write(rel, body);
        ::chmod((tree_.root() / rel).c_str(), mode);
    }
    mode_t mode_of(const std::string& rel) {
        struct stat st {};
        if (::stat((tree_.root() / rel).c_str(), &st) != 0) return 07777;
        return st.st_mode & 07777;
    }
    std::optional<std::string> disk(const std::string& rel) { return qel_test::read_file(tree_.root() / rel); }
    // The frame has handled everything before this get, and the link is in order.
    void expect_alive() {
        tree_.write("C/qel/krzaimu/ping.txt", "pong");
        auto g = host_.get_file(99, "C:\\qel\\krzaimu\\ping.txt", 20000);
        ASSERT_TRUE(g) << "no reply: the session is gone";
        EXPECT_TRUE(g->check_ok);
        EXPECT_EQ(g->payload, "pong");
        EXPECT_TRUE(host_.connected());
    }
    // Names of a folder of the drive tree (files only: files_only).
    std::vector<std::string> entries(const std::string& rel, bool files_only = false) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tree_.root() / rel))
            if (!files_only || e.is_regular_file()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A get of a name of any length: the 'f' block as a variable block (a fixed one holds
    // 58 bytes of data), the echo, then the reply.
    std::optional<GetReply> get_named(const std::string& name) {
        if (!host_.send_vblock(99, 'f', name, 0)) return std::nullopt;
        Match echo;
        echo.win = 99;
        echo.letter = 'f';
        echo.pattern = "";
        if (!host_.expect(echo, 20000)) return std::nullopt;
        return host_.expect_get(20000);
    }
    // The user interface log, once it holds `count` boxes of failed puts (or 10 s passed).
    std::string put_boxes(size_t count) {
        std::string ui;
        for (int i = 0; i < 200; ++i) {
            ui = disk("ui.log").value_or("");
            size_t n = 0;
            for (size_t at = ui.find("box|ftp put処理|"); at != std::string::npos; at = ui.find("box|ftp put処理|", at + 1)) ++n;
            if (n >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ui;
    }

    qel_test::DriveTree tree_;
    fs::path rt_, qel_;
    frame_run::Env env_;
    Host host_;
    std::optional<plat::process::Process> kvt_;
};

const std::string kScript = "#!/bin/sh\necho replaced\n";

// Programs, the trust file and a signing certificate, each in several spellings: the put's
// bytes are read and dropped, the file stays as it was (bytes and rights), nothing is left
// beside it, one box names each refused put, and the session goes on.
TEST_F(PutTargets, ProgramsAndCertificatesAreNeverReplaced) {
    const std::string tolvane = "the settings tool\n";
    file("C/qel/Tolvane.exe", tolvane, 0755);
    file("C/qel/cert_velmorac.pem", "-----BEGIN CERTIFICATE-----\nroot\n", 0644);
    file("C/qel/ulex/bin/cert/signer.p12", "pkcs12", 0600);
    const std::string kvt_bytes = disk("C/qel/kvt.exe").value_or("");
    ASSERT_FALSE(kvt_bytes.empty());
    struct Case {
        std::string name;  // as the host writes it
        std::string rel;   // the file that must stay
    } cases[] = {
        {"C:\\qel\\Tolvane.exe", "C/qel/Tolvane.exe"},
        {"c:/QEL/tolvane.EXE", "C/qel/Tolvane.exe"},
        {"C:\\qel\\krzaimu\\..\\Tolvane.exe", "C/qel/Tolvane.exe"},
        {"C:\\qel\\Tolvane.exe. ", "C/qel/Tolvane.exe"},
        {"C:\\qel\\kvt.exe", "C/qel/kvt.exe"},
        {"C:\\QEL\\KVT.EXE", "C/qel/kvt.exe"},
        {"C:\\qel\\cert_velmorac.pem", "C/qel/cert_velmorac.pem"},
        {"c:/qel/CERT_VELMORAC.PEM", "C/qel/cert_velmorac.pem"},
        {"C:\\qel\\ulex\\bin\\cert\\signer.p12", "C/qel/ulex/bin/cert/signer.p12"},
        {"C:\\qel\\ulex\\bin\\..\\bin\\cert\\SIGNER.P12", "C/qel/ulex/bin/cert/signer.p12"},
    };
    const std::vector<std::string> qel_before = entries("C/qel", true), cert_before = entries("C/qel/ulex/bin/cert");
    const mode_t tolvane_mode = mode_of("C/qel/Tolvane.exe"), kvt_mode = mode_of("C/qel/kvt.exe");
    for (const Case& c : cases) ASSERT_TRUE(host_.put_file(99, c.name, kScript)) << c.name;
    ASSERT_NO_FATAL_FAILURE(expect_alive());
    EXPECT_EQ(disk("C/qel/Tolvane.exe"), tolvane);
    EXPECT_EQ(mode_of("C/qel/Tolvane.exe"), tolvane_mode);
    EXPECT_TRUE(disk("C/qel/kvt.exe") == kvt_bytes) << "the frame's program was changed";
    EXPECT_EQ(mode_of("C/qel/kvt.exe"), kvt_mode);
    EXPECT_EQ(disk("C/qel/cert_velmorac.pem"), "-----BEGIN CERTIFICATE-----\nroot\n");
    EXPECT_EQ(disk("C/qel/ulex/bin/cert/signer.p12"), "pkcs12");
    EXPECT_EQ(mode_of("C/qel/ulex/bin/cert/signer.p12"), 0600u);
    // Nothing beside them (no put file left, no new program).
    EXPECT_EQ(entries("C/qel", true), qel_before);
    EXPECT_EQ(entries("C/qel/ulex/bin/cert"), cert_before);
    // One box per refused put, naming the file as the frame read it ('/' as '\').
    const std::string ui = put_boxes(std::size(cases));
    for (const Case& c : cases) {
        std::string shown = c.name;
        std::replace(shown.begin(), shown.end(), '/', '\\');
        EXPECT_NE(ui.find("box|ftp put処理|ファイルを受信できませんでした\\n" + shown + "\\n"), std::string::npos)
            << shown << "\n" << ui;
    }
    EXPECT_EQ(std::count(ui.begin(), ui.end(), '\n'), static_cast<long>(std::size(cases))) << ui;
    // A new program of the suite is not made either; one outside it may be written, without
    // an execute bit.
    fs::create_directories(qel_ / "DoExcel");
    fs::create_directories(tree_.root() / "D/data");
    ASSERT_TRUE(host_.put_file(99, "C:\\qel\\DoExcel\\new.exe", kScript));
    ASSERT_TRUE(host_.put_file(99, "D:\\data\\tool.exe", kScript));
    ASSERT_NO_FATAL_FAILURE(expect_alive());
    EXPECT_FALSE(fs::exists(tree_.root() / "C/qel/DoExcel/new.exe"));
    EXPECT_EQ(disk("D/data/tool.exe"), kScript);
    EXPECT_EQ(mode_of("D/data/tool.exe") & 0111, 0u);
}

// Settings files may be replaced whole by a put; the replacement, like every put, has read
// and write rights only, also where the old file had an execute bit.
TEST_F(PutTargets, SettingsAndDataAreReplacedWithoutAnExecuteBit) {
    struct Case {
        std::string name;
        std::string rel;
        mode_t before;  // 0: no file before
        mode_t after;
    } cases[] = {
        {"C:\\qel\\WinPrinterSet.inf", "C/qel/WinPrinterSet.inf", 0755, 0644},
        {"c:/qel/POFSET.txt", "C/qel/pofset.txt", 0700, 0600},
        {"C:\\qel\\krzaimu\\..\\kv00012.txt", "C/qel/kv00012.txt", 0640, 0640},
        {"D:\\data\\run.sh", "D/data/run.sh", 0775, 0664},
        {"D:\\data\\fresh.sh", "D/data/fresh.sh", 0, 0644},
    };
    for (const Case& c : cases)
        if (c.before) file(c.rel, "old", c.before);
    for (const Case& c : cases) ASSERT_TRUE(host_.put_file(99, c.name, kScript + c.rel)) << c.name;
    ASSERT_NO_FATAL_FAILURE(expect_alive());
    for (const Case& c : cases) {
        EXPECT_EQ(disk(c.rel), kScript + c.rel) << c.name;
        EXPECT_EQ(mode_of(c.rel), c.after) << c.name;
    }
    EXPECT_EQ(entries("D/data"), (std::vector<std::string>{"fresh.sh", "run.sh"}));
    EXPECT_EQ(disk("ui.log").value_or(""), "");
}

// A name over 99 bytes: a put reads and drops its bytes with the box, a get answers as for a
// missing file, RM= and MKDIR= do nothing; the file the name would have been cut to stays
// untouched and is never answered.
TEST_F(PutTargets, NamesOver99BytesAreRefusedNotCut) {
    const std::string dir = "D:\\data\\";
    const std::string cut91 = std::string(91, 'L');  // what the 100-byte name was cut to
    file("D/data/" + cut91, "unrelated accounts", 0644);
    file("D/data/" + std::string(88, 'R'), "keep me", 0644);
    struct Case {
        std::string name;
    } puts[] = {
        {dir + std::string(92, 'L')},            // 100 bytes
        {"d:/DATA/" + std::string(92, 'L')},     // 100 bytes, another spelling
        {dir + std::string(247, 'L')},           // 255 bytes
        {"D:\\data\\..\\data\\" + std::string(84, 'L')},  // 100 bytes through ..
    };
    for (const Case& c : puts) {
        ASSERT_GT(c.name.size(), 99u);
        ASSERT_TRUE(host_.put_file(99, c.name, "overwritten")) << c.name.size();
    }
    // RM= and MKDIR= whose whole text is 100 bytes; cut to 99 they would remove the 88-R
    // file and make an 85-M folder.
    const std::string rm = "RM=" + dir + std::string(89, 'R'), mk = "MKDIR=" + dir + std::string(86, 'M');
    ASSERT_EQ(rm.size(), 100u);
    ASSERT_EQ(mk.size(), 100u);
    ASSERT_TRUE(host_.put_command(99, rm));
    ASSERT_TRUE(host_.put_command(99, mk));
    // A get of a 100- and a 200-byte name whose first 99 bytes name the existing file (and,
    // to show the get reaches it, of those 99 bytes).
    for (size_t n : {99u, 100u, 200u}) {
        auto g = get_named(dir + std::string(n - dir.size(), 'L'));
        ASSERT_TRUE(g) << n;
        EXPECT_TRUE(g->check_ok) << n;
        // 99 bytes name the existing file; longer names name no file.
        EXPECT_EQ(g->payload, n == 99 ? "unrelated accounts" : "") << n;
    }
    ASSERT_NO_FATAL_FAILURE(expect_alive());
    EXPECT_EQ(disk("D/data/" + cut91), "unrelated accounts");
    EXPECT_EQ(disk("D/data/" + std::string(88, 'R')), "keep me");
    EXPECT_EQ(entries("D/data"), (std::vector<std::string>{cut91, std::string(88, 'R')}));
    const std::string ui = put_boxes(std::size(puts));
    for (const Case& c : puts) {
        std::string shown = c.name;
        std::replace(shown.begin(), shown.end(), '/', '\\');
        EXPECT_NE(ui.find("box|ftp put処理|ファイルを受信できませんでした\\n" + shown + "\\n"), std::string::npos)
            << shown.size() << "\n" << ui;
    }
    EXPECT_EQ(std::count(ui.begin(), ui.end(), '\n'), static_cast<long>(std::size(puts))) << ui;
    // An exactly 99-byte name still works.
    const std::string n99 = dir + std::string(91, 'N');
    ASSERT_EQ(n99.size(), 99u);
    ASSERT_TRUE(host_.put_file(99, n99, "ninety-nine"));
    auto g = get_named(n99);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->payload, "ninety-nine");
}

// A name that ends in a separator names a folder only: a put by it makes and replaces no
// file (the box of a failed put), a get by it answers as for a missing file, and a folder
// put ("\\.") still makes the folder.
TEST_F(PutTargets, ANameEndingInASeparatorNamesNoFile) {
    file("C/qel/work/plain.txt", "plain", 0644);
    const std::string puts[] = {"C:\\qel\\work\\plain.txt\\", "C:\\qel\\work\\newdir\\", "c:/qel/work/PLAIN.TXT/"};
    for (const std::string& name : puts) ASSERT_TRUE(host_.put_file(99, name, "replaced")) << name;
    ASSERT_TRUE(host_.put_file(99, "C:\\qel\\work\\made\\.", "dropped"));
    for (const std::string name : {"C:\\qel\\work\\plain.txt\\", "C:\\qel\\work\\plain.txt/"}) {
        auto g = host_.get_file(99, name, 20000);
        ASSERT_TRUE(g) << name;
        EXPECT_TRUE(g->check_ok) << name;
        EXPECT_EQ(g->payload, "") << name;
    }
    ASSERT_NO_FATAL_FAILURE(expect_alive());
    EXPECT_EQ(disk("C/qel/work/plain.txt"), "plain");
    EXPECT_EQ(entries("C/qel/work"), (std::vector<std::string>{"made", "plain.txt"}));
    EXPECT_TRUE(fs::is_directory(tree_.root() / "C/qel/work/made"));
    const std::string ui = put_boxes(std::size(puts));
    for (std::string shown : puts) {
        std::replace(shown.begin(), shown.end(), '/', '\\');
        EXPECT_NE(ui.find("box|ftp put処理|ファイルを受信できませんでした\\n" + shown + "\\n"), std::string::npos)
            << shown << "\n" << ui;
    }
}

// The signing key store is known by what it is, not by its name: a copy beside it under
// another name, a copy elsewhere, a hard link and a link to it, and everything in a
// certificate folder (also its listing, also through a linked folder) are answered as
// missing files; what lies elsewhere is still read and listed.
TEST_F(PutTargets, KeyStoresAreKnownByContentAndIdentityAndTheirFolderIsNeverRead) {
    const fs::path cert = tree_.root() / "C/qel/ulex/bin/cert";
    fs::create_directories(cert);
    fs::create_directories(tree_.root() / "C/qel/work");
    fs::create_directories(tree_.root() / "D/keys");
    ASSERT_TRUE(qel_test::make_test_certificate(tree_.root() / "D/keys/k.key", tree_.root() / "D/keys/k.crt",
                                                cert / "sign.p12", "signer"));
    const std::string store = disk("C/qel/ulex/bin/cert/sign.p12").value_or("");
    ASSERT_FALSE(store.empty());
    ASSERT_EQ(store.find("PRIVATE KEY"), std::string::npos) << "a binary store, no PEM";
    fs::copy_file(cert / "sign.p12", cert / "sign.p12.bak");
    fs::copy_file(cert / "sign.p12", tree_.root() / "C/qel/work/copy.dat");
    fs::create_hard_link(cert / "sign.p12", tree_.root() / "C/qel/work/hard.dat");
    fs::create_symlink(cert / "sign.p12", tree_.root() / "C/qel/work/soft.dat");
    fs::create_directory_symlink(cert, tree_.root() / "C/qel/work/certs");
    file("C/qel/ulex/bin/cert/readme.txt", "the signing store", 0644);
    file("C/qel/work/ledger.csv", "0401,1000\r\n", 0644);
    struct Get {
        std::string name;
        std::string want;  // "" for the answer of a missing file
    } gets[] = {
        {"C:\\qel\\ulex\\bin\\cert\\sign.p12.bak", ""},
        {"C:\\qel\\work\\copy.dat", ""},
        {"C:\\qel\\work\\hard.dat", ""},
        {"C:\\QEL\\WORK\\HARD.DAT", ""},
        {"C:\\qel\\work\\soft.dat", ""},
        {"C:\\qel\\ulex\\bin\\cert\\readme.txt", ""},
        {"C:\\qel\\work\\certs\\readme.txt", ""},
        {"C:\\qel\\ulex\\bin\\cert\\.", ""},
        {"C:\\qel\\ULEX\\bin\\..\\bin\\CERT\\.", ""},
        {"C:\\qel\\work\\certs\\.", ""},
        {"C:\\qel\\work\\ledger.csv", "0401,1000\r\n"},
    };
    for (const Get& g : gets) {
        auto r = host_.get_file(99, g.name, 20000);
        ASSERT_TRUE(r) << g.name;
        EXPECT_TRUE(r->check_ok) << g.name;
        EXPECT_EQ(r->payload, g.want) << g.name;
    }
    // The work folder is listed (its names, not the store's bytes).
    auto listing = host_.get_file(99, "C:\\qel\\work\\.", 20000);
    ASSERT_TRUE(listing);
    EXPECT_NE(listing->payload.find("ledger.csv"), std::string::npos) << listing->payload;
    EXPECT_EQ(listing->payload.find(store.substr(0, 16)), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(expect_alive());
}

class InstalledPutTargets : public PutTargets {
protected:
    bool installed() const override { return true; }
};

// Wherever the install laid a program, and wherever a key store lies: a put leaves the file
// as it was (bytes and rights) with the put-failure box, RM= leaves it, and a get of a key
// store is answered as for a missing file. A bare name beside a program ("C:\qel\kvtw" beside
// kvtw.exe) is that program by the one rule of program names. What is no program and no key
// store (a certificate without a key, a data file) is still read.
TEST_F(InstalledPutTargets, ProgramsAndKeyStoresWhereverTheyLie) {
    const std::string outliner = "C/Program Files/Antenna/Outliner/OutlinerCmd.exe",
                      plugin = "C/Program Files/PFU/Raku2/plugin/RkFileCnv.exe";
    ASSERT_TRUE(fs::exists(tree_.root() / outliner));
    ASSERT_TRUE(fs::exists(tree_.root() / plugin));
    // The signing store (PKCS#12 without a pass phrase) beside the signing stand-in, and key
    // stores outside the suite folder.
    fs::create_directories(tree_.root() / "C/qel/ulex/bin/cert");
    fs::create_directories(tree_.root() / "D/keys");
    ASSERT_TRUE(qel_test::make_test_certificate(tree_.root() / "D/keys/office.key", tree_.root() / "D/keys/office.crt",
                                                tree_.root() / "C/qel/ulex/bin/cert/signer.p12", "signer"));
    fs::copy_file(tree_.root() / "C/qel/ulex/bin/cert/signer.p12", tree_.root() / "D/keys/backup.PFX");
    fs::create_symlink(tree_.root() / "D/keys/office.key", tree_.root() / "D/keys/key.lnk");
    file("D/tools/run", "#!/bin/sh\necho tool\n", 0755);                        // a program outside the suite
    file("C/qel/kvtw", disk("C/qel/kvtw.exe").value_or("x"), 0755);              // a bare name beside kvtw.exe
    file("D/data/ledger.csv", "0401,1000\r\n", 0644);
    struct Case {
        std::string name;  // as the host writes it
        std::string rel;   // the file that must stay, or that must not appear
    } cases[] = {
        {"C:\\Program Files\\Antenna\\Outliner\\OutlinerCmd.exe", outliner},
        {"c:/program files/antenna/outliner/OUTLINERCMD.EXE", outliner},
        {"C:\\Program Files\\PFU\\Raku2\\plugin\\RkFileCnv.exe", plugin},
        {"C:\\Program Files\\PFU\\Raku2\\plugin\\RkFileCnv", "C/Program Files/PFU/Raku2/plugin/RkFileCnv"},
        {"C:\\qel\\kvtw", "C/qel/kvtw"},
        {"C:\\qel\\kvgp2", "C/qel/kvgp2"},  // none there yet: it would become the program
        {"D:\\tools\\run", "D/tools/run"},
        {"C:\\qel\\ulex\\bin\\cert\\signer.p12", "C/qel/ulex/bin/cert/signer.p12"},
        {"D:\\keys\\backup.pfx", "D/keys/backup.PFX"},
        {"D:\\keys\\office.key", "D/keys/office.key"},
        {"D:\\keys\\key.lnk", "D/keys/office.key"},
    };
    std::vector<std::optional<std::string>> before;
    std::vector<mode_t> modes;
    for (const Case& c : cases) {
        before.push_back(disk(c.rel));
        modes.push_back(mode_of(c.rel));
    }
    for (const Case& c : cases) ASSERT_TRUE(host_.put_file(99, c.name, kScript)) << c.name;
    for (const Case& c : cases) ASSERT_TRUE(host_.put_command(99, "RM=" + c.name)) << c.name;
    ASSERT_NO_FATAL_FAILURE(expect_alive());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(disk(cases[i].rel), before[i]) << cases[i].name;
        EXPECT_EQ(mode_of(cases[i].rel), modes[i]) << cases[i].name;
    }
    const std::string ui = put_boxes(std::size(cases));
    for (const Case& c : cases) {
        std::string shown = c.name;
        std::replace(shown.begin(), shown.end(), '/', '\\');
        EXPECT_NE(ui.find("box|ftp put処理|ファイルを受信できませんでした\\n" + shown + "\\n"), std::string::npos)
            << shown << "\n" << ui;
    }
    // Gets: a key store by its name or its content, also through a link, is answered as a
    // missing file; a certificate without a key and a data file are read.
    struct Get {
        std::string name;
        std::string want;
    } gets[] = {
        {"C:\\qel\\ulex\\bin\\cert\\signer.p12", ""},
        {"C:\\QEL\\ULEX\\BIN\\CERT\\SIGNER.P12", ""},
        {"D:\\keys\\backup.pfx", ""},
        {"D:\\keys\\office.key", ""},
        {"D:\\keys\\key.lnk", ""},
        {"D:\\keys\\office.crt", disk("D/keys/office.crt").value_or("?")},
        {"D:\\data\\ledger.csv", "0401,1000\r\n"},
    };
    for (const Get& g : gets) {
        auto r = host_.get_file(99, g.name, 20000);
        ASSERT_TRUE(r) << g.name;
        EXPECT_TRUE(r->check_ok) << g.name;
        EXPECT_EQ(r->payload, g.want) << g.name;
    }
    EXPECT_NE(disk("D/keys/office.crt").value_or("").find("BEGIN CERTIFICATE"), std::string::npos);
}

}  // namespace
