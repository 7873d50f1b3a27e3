// The local-tax signing program Corvale.exe and the files of its run: the locks it holds
// on the files it signs and writes, the modes of what it makes whatever the umask, lists
// longer than the descriptor limit, and a result path naming a library it runs with. The
// suite is laid into a drive tree by tools/install-suite.sh and the program started with
// the form window's command line (through plat::process, as the form window starts it; a
// shell in front where a case sets a umask, a descriptor limit or another user). Signed
// files are checked with xmlsec1 --verify.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "support/bounds.h"
#include "support/efile_bench.h"
#include "support/efile_samples.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qel_test::kReturnXtx;

const std::string kCorvale = "C:\\qel\\ulex\\bin\\ltax2\\bin\\Corvale.exe";

class Certificates : public ::testing::Environment {
public:
    void SetUp() override {
        // The programs' dialogs on Qt's offscreen screens, as the other e-filing tests have them.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        dir_ = std::make_unique<qel_test::TempDir>();
        for (const char* who : {"A", "B"})
            ASSERT_TRUE(qel_test::make_test_certificate(dir_->path() / (std::string(who) + ".key"), pem(who),
                                                        p12(who), std::string("Test Signer ") + who));
    }
    static fs::path pem(const char* who) { return dir_->path() / (std::string(who) + ".pem"); }
    static fs::path p12(const char* who) { return dir_->path() / (std::string("signer") + who + ".p12"); }

private:
    static inline std::unique_ptr<qel_test::TempDir> dir_;
};

::testing::Environment* const kCertificates = ::testing::AddGlobalTestEnvironment(new Certificates);

int xmlsec_verify(const fs::path& signed_file, const char* who) {
    return qel_test::run_program("/usr/bin/xmlsec1",
                                 {"--verify", "--trusted-pem", Certificates::pem(who).string(), signed_file.string()});
}

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string read(const fs::path& p) { return qel_test::read_file(p).value_or(""); }

struct Answer {
    std::string word;
    int code = 99;
    std::map<std::string, std::string> items;
    std::vector<std::string> files;  // the lines after [FILES]
};

Answer answer_of(const fs::path& p) {
    Answer a;
    const std::string text = plat::text::cp932_to_utf8(read(p));
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    if (lines.size() < 3 || lines[0] != "[STATUS]" || lines[2].rfind("CODE=", 0) != 0) return a;
    a.word = lines[1];
    a.code = std::stoi(lines[2].substr(5));
    bool files = false;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        if (lines[i] == "[FILES]") files = true;
        else if (files) a.files.push_back(lines[i]);
        else if (auto eq = lines[i].find('='); eq != std::string::npos) a.items.emplace(lines[i].substr(0, eq), lines[i].substr(eq + 1));
    }
    return a;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class EfileRuns : public ::testing::Test, protected qel_test::EfileBench {
protected:
    void SetUp() override {
        ASSERT_TRUE(install());
        const fs::path store = suite_ / "ulex/bin/ltax2/bin/cert";
        fs::create_directories(store);
        fs::copy_file(Certificates::p12("A"), store / "signerA.p12");
        fs::copy_file(Certificates::p12("B"), store / "signerB.p12");
    }

    // Corvale.exe with the form window's command line, started as the form window starts it.
    std::optional<plat::process::Process> start(const std::string& list, const std::string& ret) {
        return plat::process::create_process_w(plat::text::utf8_to_utf16(kCorvale + " PUT=" + list + " RET=" + ret));
    }
    // The same through a shell that sets the umask and, when given, runs it through
    // `through` (prlimit, setpriv) first; its exit status (-1: not started, -2: no end).
    int run_with(const std::string& umask, const std::vector<std::string>& through, const std::string& list,
                 const std::string& ret) {
        return start_with(umask, through, "ulex/bin/ltax2/bin/Corvale.exe", {"PUT=" + list, "RET=" + ret});
    }
    // The same for any program of the suite (`program` below the suite folder) and its items.
    int start_with(const std::string& umask, const std::vector<std::string>& through, const std::string& program,
                   const std::vector<std::string>& items) {
        std::vector<std::string> args{"-c", "umask \"$0\" && exec \"$@\"", umask};
        args.insert(args.end(), through.begin(), through.end());
        args.push_back((suite_ / program).string());
        args.insert(args.end(), items.begin(), items.end());
        auto p = plat::process::start_host("/bin/bash", args);
        if (!p) return -1;
        if (p->wait(2 * qel_test::kReadyMs) != plat::process::WAIT_OBJECT_0) return -2;  // a run of many files
        return static_cast<int>(p->exit_code().value_or(255));
    }
};

// A signed file whose folder does not exist when the run takes its locks is never written
// by that run, even when the folder is made while it runs: its line is reported not
// signed, logged before the certificate is chosen. A second run started once the folder is
// there (another signer) holds the name, signs it and answers OK; the file stays its own.
TEST_F(EfileRuns, ASignedFileWhoseFolderWasMissingAtTheStartIsNeverWrittenByThatRun) {
    write(c("s/a.xml"), kReturnXtx);
    write(c("s/b.xml"), kReturnXtx);
    write(c("s/listA.txt"), "C:\\s\\a.xml,C:\\new\\o.xml\r\nC:\\s\\a.xml,C:\\s\\a_s.xml\r\n");
    write(c("s/listB.txt"), "C:\\s\\b.xml,C:\\new\\o.xml\r\n");
    script("0@3000\n");  // signer A, after a while in the dialog
    auto a = start("C:\\s\\listA.txt", "C:\\s\\a.ret");
    ASSERT_TRUE(a);
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        return standin_log().find("Corvale offers") != std::string::npos || a->exit_code() != plat::process::STILL_ACTIVE;
    }));
    fs::create_directories(c("new"));
    script("1\n");  // signer B, at once
    auto b = start("C:\\s\\listB.txt", "C:\\s\\b.ret");
    ASSERT_TRUE(b);
    ASSERT_EQ(b->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0);
    ASSERT_EQ(a->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0);
    const Answer ra = answer_of(c("s/a.ret")), rb = answer_of(c("s/b.ret"));
    EXPECT_EQ(rb.word, "OK") << read(c("s/b.ret"));
    EXPECT_EQ(ra.word, "NG") << read(c("s/a.ret"));
    EXPECT_EQ(ra.files, (std::vector<std::string>{"C:\\s\\a.xml,1", "C:\\s\\a.xml,0"}));
    EXPECT_EQ(a->exit_code(), 1u);
    EXPECT_EQ(xmlsec_verify(c("new/o.xml"), "B"), 0) << "not the second run's file";
    EXPECT_NE(xmlsec_verify(c("new/o.xml"), "A"), 0) << "the first run wrote it";
    EXPECT_EQ(xmlsec_verify(c("s/a_s.xml"), "A"), 0);
    const std::string log = standin_log();
    const std::string refused =
        "Corvale not signed C:\\s\\a.xml: the signed file's lock cannot be made: the folder of the name does not exist";
    EXPECT_EQ(count_of(log, refused), 1u) << log;
    EXPECT_LT(log.find(refused), log.find("Corvale offers")) << "not said at once: " << log;
}

// A run's files to sign are its own while it runs: another run that would write one (its
// signed file) signs nothing and says which file is the first run's, whichever came
// first; the first signs what its file held when it began.
TEST_F(EfileRuns, NoOtherRunWritesAFileToSignWhileTheRunGoesOn) {
    struct Case {
        const char* name;
        const char* first_list;  // started first, waiting in its dialog
        const char* second_list;
        const char* message;     // the second run's refusal
    } cases[] = {
        {"the second would write the first's file to sign", "C:\\s\\signs.txt", "C:\\s\\writes.txt",
         "a signed file of the list is another run's: C:\\s\\a.xml"},
        {"the second would sign the first's signed file", "C:\\s\\writes.txt", "C:\\s\\signs.txt",
         "a file to sign of the list is another run's: C:\\s\\a.xml"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(c("s"));
        write(c("s/a.xml"), kReturnXtx);
        write(c("s/x.xml"), "<?xml version=\"1.0\"?><Return><Amount>2</Amount></Return>");
        write(c("s/signs.txt"), "C:\\s\\a.xml,C:\\s\\a_s.xml\r\n");
        write(c("s/writes.txt"), "C:\\s\\x.xml,C:\\s\\a.xml\r\n");
        const std::size_t offers = count_of(standin_log(), "Corvale offers");
        script("0@2000\n");
        auto first = start(k.first_list, "C:\\s\\first.ret");
        ASSERT_TRUE(first);
        ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
            return count_of(standin_log(), "Corvale offers") > offers || first->exit_code() != plat::process::STILL_ACTIVE;
        }));
        script("1\n");
        auto second = start(k.second_list, "C:\\s\\second.ret");
        ASSERT_TRUE(second);
        ASSERT_EQ(second->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0);
        ASSERT_EQ(first->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0);
        const Answer r1 = answer_of(c("s/first.ret")), r2 = answer_of(c("s/second.ret"));
        EXPECT_EQ(r1.word, "OK") << read(c("s/first.ret"));
        EXPECT_EQ(r2.word, "ERROR") << read(c("s/second.ret"));
        EXPECT_EQ(r2.code, -8);
        EXPECT_EQ(r2.items.count("MESSAGE") ? r2.items.at("MESSAGE") : "", k.message);
        EXPECT_FALSE(fs::exists(c("s/a_s.xml")) && read(c("s/a_s.xml")).find("<Amount>2</Amount>") != std::string::npos)
            << "what was signed is another run's output";
        const fs::path signed_file = c(std::string(k.first_list).find("signs") != std::string::npos ? "s/a_s.xml" : "s/a.xml");
        EXPECT_EQ(xmlsec_verify(signed_file, "A"), 0);
    }
}

// A list longer than the descriptor limit is signed like any other: the run holds the
// locks of all its files on a few descriptors, not one each.
TEST_F(EfileRuns, AListLongerThanTheDescriptorLimitIsSigned) {
    constexpr int kLines = 100, kLimit = 96;  // the run needs some 80 descriptors besides
    std::string list;
    for (int i = 0; i < kLines; ++i) {
        write(c("many/f" + std::to_string(i) + ".xml"), kReturnXtx);
        list += "C:\\many\\f" + std::to_string(i) + ".xml,C:\\many\\f" + std::to_string(i) + "_s.xml\r\n";
    }
    write(c("many/list.txt"), list);
    script("0\n");
    const std::string limit = "--nofile=" + std::to_string(kLimit) + ":" + std::to_string(kLimit);
    EXPECT_EQ(run_with("022", {"/usr/bin/prlimit", limit, "--"}, "C:\\many\\list.txt", "C:\\many\\r.ret"), 0);
    const Answer r = answer_of(c("many/r.ret"));
    EXPECT_EQ(r.word, "OK") << read(c("many/r.ret"));
    EXPECT_EQ(r.files.size(), static_cast<std::size_t>(kLines));
    EXPECT_EQ(count_of(standin_log(), "Corvale signed "), static_cast<std::size_t>(kLines));
    for (int i : {0, kLines / 2, kLines - 1}) EXPECT_EQ(xmlsec_verify(c("many/f" + std::to_string(i) + "_s.xml"), "A"), 0) << i;
}

// Runs of another user than this test's (root), who has no lock folder yet: its drive
// tree, logs and script are that user's.
class EfileRunsOfAUser : public EfileRuns {
protected:
    void SetUp() override {
        EfileRuns::SetUp();
        for (uid_ = 62000 + static_cast<uid_t>(::getpid() % 3000); fs::exists(lock_folder()); ++uid_) {
        }
        for (const fs::path& top : {tree_.root(), logs()}) {
            ASSERT_EQ(::chown(top.c_str(), uid_, uid_), 0);
            for (const auto& e : fs::recursive_directory_iterator(top)) ASSERT_EQ(::lchown(e.path().c_str(), uid_, uid_), 0);
        }
        write(c("u/a.xml"), kReturnXtx);
        write(c("u/list.txt"), "C:\\u\\a.xml,C:\\u\\a_s.xml\r\n");
        write(c("u/send.txt"), "C:\\u\\a.xml\r\n");
        for (const auto& e : fs::recursive_directory_iterator(c("u"))) ASSERT_EQ(::chown(e.path().c_str(), uid_, uid_), 0);
        ASSERT_EQ(::chown(c("u").c_str(), uid_, uid_), 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(lock_folder(), ec);
    }
    fs::path lock_folder() const { return "/tmp/qel-" + std::to_string(uid_); }
    std::vector<std::string> as_user() const {
        return {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(uid_), "--clear-groups",
                "--"};
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    }
    uid_t uid_ = 0;
};

// Whatever the umask of a run, its lock folder, its answers and its signed files get the
// rights they need: the run answers OK (a read-only first answer would stop it from
// replacing that answer), and a later run under the usual umask signs again on the same
// result path.
TEST_F(EfileRunsOfAUser, AnyUmaskLeavesEveryRunItsLocksAndItsAnswers) {
    for (const char* mask : {"0177", "0222", "0277", "0777"}) {
        SCOPED_TRACE(std::string("umask ") + mask);
        std::error_code ec;
        fs::remove_all(lock_folder(), ec);
        fs::remove(c("u/r.ret"), ec);
        script("0\n");
        EXPECT_EQ(run_with(mask, as_user(), "C:\\u\\list.txt", "C:\\u\\r.ret"), 0);
        EXPECT_EQ(answer_of(c("u/r.ret")).word, "OK") << read(c("u/r.ret"));
        EXPECT_EQ(mode_of(lock_folder()), 0700u);
        EXPECT_EQ(mode_of(c("u/r.ret")) & 0600, 0600u);
        EXPECT_EQ(xmlsec_verify(c("u/a_s.xml"), "A"), 0);
        script("1\n");
        EXPECT_EQ(run_with("022", as_user(), "C:\\u\\list.txt", "C:\\u\\r.ret"), 0);
        EXPECT_EQ(answer_of(c("u/r.ret")).word, "OK") << read(c("u/r.ret"));
        EXPECT_EQ(xmlsec_verify(c("u/a_s.xml"), "B"), 0);
    }
    EXPECT_EQ(standin_log().find("refused"), std::string::npos) << standin_log();
    // The send program's outbox folders, made under such a umask, are ones it can fill.
    for (const char* mask : {"0277", "0777"}) {
        SCOPED_TRACE(std::string("send, umask ") + mask);
        std::error_code ec;
        fs::remove_all(c("qel/ulex/outbox"), ec);
        EXPECT_EQ(start_with(mask, as_user(), "ulex/bin/tax/Fenwold.exe",
                             {"MODE=1", "USER_ID=u", "USER_NAME=n", "PASSWORD=p", "RET=C:\\u\\s.ret",
                              "PUT=C:\\u\\send.txt", "DAIRI=FALSE", "PAYER_ID=", "GET="}),
                  0);
        EXPECT_EQ(answer_of(c("u/s.ret")).word, "OK") << read(c("u/s.ret"));
    }
}

// A lock folder that others may use is never used: the run starts nothing and says why.
TEST_F(EfileRunsOfAUser, ALockFolderOthersMayUseStartsNothing) {
    ASSERT_EQ(::mkdir(lock_folder().c_str(), 0700), 0);
    ASSERT_EQ(::chown(lock_folder().c_str(), uid_, uid_), 0);
    ASSERT_EQ(::chmod(lock_folder().c_str(), 0770), 0);
    script("0\n");
    EXPECT_EQ(run_with("022", as_user(), "C:\\u\\list.txt", "C:\\u\\r.ret"), 3);
    EXPECT_FALSE(fs::exists(c("u/r.ret")));
    EXPECT_FALSE(fs::exists(c("u/a_s.xml")));
    EXPECT_NE(standin_log().find("Corvale refused the result file's lock cannot be made: the lock folder " +
                                 lock_folder().string() + " may be used by others (mode 0770)"),
              std::string::npos)
        << standin_log();
}

// A result path naming a library the program runs with, laid elsewhere in the tree than
// the suite folder (no program's name, no execute right: the suite's deletion rule lets
// such a file go) is refused: the run starts nothing and the library stays as it was.
TEST_F(EfileRuns, AResultPathNamingALibraryItRunsWithElsewhereInTheTreeStartsNothing) {
    // A library the program is linked with, found first in the tree's folder C:\lib.
    std::string library;
    for (const char* lib : {"/usr/lib/x86_64-linux-gnu/libxml2.so.2", "/usr/lib/aarch64-linux-gnu/libxml2.so.2",
                            "/usr/lib64/libxml2.so.2", "/usr/lib/libxml2.so.2"})
        if (fs::exists(lib)) {
            library = lib;
            break;
        }
    ASSERT_FALSE(library.empty()) << "libxml2 not found";
    const fs::path copy = c("lib") / fs::path(library).filename();
    fs::create_directories(copy.parent_path());
    fs::copy_file(library, copy);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const std::string bytes = read(copy);
    // The fixture is what it claims: the program loads the copy.
    ASSERT_EQ(qel_test::run_program("/bin/sh", {"-c", "LD_LIBRARY_PATH=\"$1\" ldd \"$2\" | grep -qF \"$3\"", "sh",
                                                copy.parent_path().string(),
                                                (suite_ / "ulex/bin/ltax2/bin/Corvale.exe").string(), copy.string()}),
              0);
    write(c("s/a.xml"), kReturnXtx);
    write(c("s/list.txt"), "C:\\s\\a.xml,C:\\s\\a_s.xml\r\n");
    script("0\n");
    const std::string ret = "C:\\lib\\" + fs::path(library).filename().string();
    EXPECT_EQ(run_with("022", {"/usr/bin/env", "LD_LIBRARY_PATH=" + copy.parent_path().string()}, "C:\\s\\list.txt", ret), 3);
    EXPECT_TRUE(read(copy) == bytes) << "the library was replaced";
    EXPECT_FALSE(fs::exists(c("s/a_s.xml")));
    EXPECT_NE(standin_log().find("Corvale refused the result file names a file of the run"), std::string::npos) << standin_log();
    // The same run with a result path beside it signs: the library was the one it ran with.
    EXPECT_EQ(run_with("022", {"/usr/bin/env", "LD_LIBRARY_PATH=" + copy.parent_path().string()}, "C:\\s\\list.txt",
                       "C:\\lib\\r.ret"),
              0);
}

}  // namespace
