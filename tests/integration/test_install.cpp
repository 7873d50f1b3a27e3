// The install script (tools/install-suite.sh) with a CA file: the file is sealed before
// anything is laid, so a CA file the sealer refuses leaves the drive tree as it was, both
// in a whole install and in the check alone (--check-ca, what `./run install` runs before
// it builds); a good CA file gives the suite folder and its sealed trust file. The drive
// folder argument: an empty one or the root of the file system is refused (by the script
// and by `./run install` before it builds). A re-install over a running program and over
// a font the administrator placed: each file renamed over its target, the font kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "common/core/ca_bundle.h"
#include "plat/base/process/process.h"
#include "support/odd_files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace cab = common::ca_bundle;

namespace {

// Every file and folder below a tree, as paths relative to it, sorted.
std::vector<std::string> tree_listing(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

int install(const std::vector<std::string>& args) {
    std::vector<std::string> all = {std::string(QEL_SOURCE_DIR) + "/tools/install-suite.sh"};
    all.insert(all.end(), args.begin(), args.end());
    return qel_test::run_program("/bin/bash", all, 120000);
}

std::string build_dir() { return fs::path(QEL_BIN_DIR).parent_path().string(); }

// Runs a program with its standard output and error into `out` (both); its exit code.
int run_captured(const std::string& program, const std::vector<std::string>& args, const fs::path& out,
                 uint32_t timeout_ms = 120000) {
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" > \"$OUT_FILE\" 2>&1", program};
    all.insert(all.end(), args.begin(), args.end());
    qel_test::ScopedEnv env("OUT_FILE", out.string());
    return qel_test::run_program("/bin/bash", all, timeout_ms);
}

struct BadCa {
    const char* name;
    std::string text;     // the CA file's bytes
    bool key_only = false;  // instead: the private key of a fresh test certificate
};

// The key of a test certificate: a PEM file that holds a private key and no certificate.
std::string key_only_pem() {
    qel_test::TempDir d;
    EXPECT_TRUE(qel_test::make_test_certificate(d.path() / "k.pem", d.path() / "c.pem", {}, "key only"));
    const std::string key = qel_test::read_file(d.path() / "k.pem").value_or("");
    EXPECT_NE(key.find("PRIVATE KEY"), std::string::npos);
    return key;
}

class InstallCa : public ::testing::TestWithParam<BadCa> {
protected:
    void SetUp() override { fs::create_directories(dir_.path() / "tmp"); }
    qel_test::TempDir dir_;
    qel_test::ScopedEnv tmp_{"TMPDIR", (dir_.path() / "tmp").string()};  // the script's temporary folders
};

// A refused CA file: exit code 1, and the drive tree holds what it held before (here: the
// drive folders and a settings file of an earlier install), no program and no trust file.
TEST_P(InstallCa, RefusedCaFileLaysNothing) {
    const fs::path drives = dir_.path() / "drives";
    fs::create_directories(drives / "C" / "qel");
    fs::create_directories(drives / "D");
    std::ofstream(drives / "C" / "qel" / "kvterm.txt") << "$winjob = kvtw.exe\r\n";
    const fs::path ca = dir_.path() / "bad.pem";
    std::ofstream(ca, std::ios::binary) << (GetParam().key_only ? key_only_pem() : GetParam().text);
    const auto before = tree_listing(drives);

    EXPECT_EQ(install({build_dir(), drives.string(), ca.string()}), 1) << GetParam().name;
    EXPECT_EQ(tree_listing(drives), before) << GetParam().name << ": the install laid files";
    EXPECT_EQ(install({"--check-ca", build_dir(), drives.string(), ca.string()}), 1) << GetParam().name;
    EXPECT_EQ(tree_listing(drives), before) << GetParam().name << ": the check laid files";
    // Nothing of the check is left in the temporary folder either.
    for (const auto& e : fs::directory_iterator(dir_.path() / "tmp"))
        ADD_FAILURE() << "left behind: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Files, InstallCa,
    ::testing::Values(BadCa{"not PEM at all", "this is not a certificate\n"},
                      BadCa{"empty", ""},
                      BadCa{"a broken certificate block",
                            "-----BEGIN CERTIFICATE-----\nMIIBroken==\n-----END CERTIFICATE-----\n"},
                      BadCa{"DER bytes", std::string("\x30\x82\x01\x0a\x02\x82\x00\x00\x01", 9)},
                      BadCa{"a private key only", "", true}));

// A CA file that is a FIFO or a link to /dev/zero: the check refuses it at once (the
// sealer's gate), never waiting on the FIFO nor reading the device without end.
TEST(InstallCaOdd, CheckRefusesAFifoOrADeviceAtOnce) {
    for (qel_test::Odd o : {qel_test::Odd::fifo, qel_test::Odd::link_to_device}) {
        SCOPED_TRACE(qel_test::odd_name(o));
        qel_test::TempDir dir;
        fs::create_directories(dir.path() / "tmp");
        qel_test::ScopedEnv tmp("TMPDIR", (dir.path() / "tmp").string());
        const fs::path drives = dir.path() / "drives", ca = dir.path() / "ca.pem", err = dir.path() / "err.txt";
        fs::create_directories(drives / "C" / "qel");
        ASSERT_TRUE(qel_test::lay_odd(ca, o));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(qel_test::run_program("/bin/bash",
                                        {"-c", "\"$0\" --check-ca \"$1\" \"$2\" \"$3\" 2>\"$4\"",
                                         std::string(QEL_SOURCE_DIR) + "/tools/install-suite.sh", build_dir(), drives.string(),
                                         ca.string(), err.string()},
                                        30000),
                  1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
        const std::string said = qel_test::read_file(err).value_or("");
        EXPECT_NE(said.find("qel_seal_bundle: " + ca.string() +
                            ": not a regular file (a FIFO, a device or a socket is never read)"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("was refused; nothing was laid"), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(drives / "C" / "qel" / "cert_velmorac.pem"));
    }
}


// constants of the suite folder's own qel_link.ini (which was there before the install).
TEST(InstallCaGood, SealsIntoTheSuiteFolderAfterLaying) {
    qel_test::TempDir dir;
    const fs::path drives = dir.path() / "drives", suite = drives / "C" / "qel";
    fs::create_directories(suite);
    std::ofstream(suite / "qel_link.ini", std::ios::binary)
        << "[CaBundle]\r\nSeed=1F2E3D4C\r\n";
    const fs::path key = dir.path() / "ca.key", pem = dir.path() / "ca.pem";
    ASSERT_TRUE(qel_test::make_test_certificate(key, pem, {}, "office root"));
    ASSERT_EQ(install({"--check-ca", build_dir(), drives.string(), pem.string()}), 0);
    EXPECT_FALSE(fs::exists(suite / "cert_velmorac.pem")) << "the check alone lays nothing";
    ASSERT_EQ(install({build_dir(), drives.string(), pem.string()}), 0);
    EXPECT_TRUE(fs::exists(suite / "kvt.exe"));
    auto sealed = qel_test::read_file(suite / "cert_velmorac.pem");
    ASSERT_TRUE(sealed);
    ASSERT_EQ(cab::load_constants(suite).seed, 0x1F2E3D4Cu);
    EXPECT_EQ(cab::check_text(*sealed, cab::load_constants(suite), std::time(nullptr)).verdict, cab::Verdict::ok);
    EXPECT_NE(cab::check_text(*sealed, cab::Constants{}, std::time(nullptr)).verdict, cab::Verdict::ok)
        << "sealed with the built-in constants instead of the suite folder's";
    EXPECT_FALSE(fs::exists(suite / "cert_velmorac.pem.part"));
}

// The programs and libraries the install lays are exactly the platform's list of installed
// programs (the list the file rule protects wherever they lie): a program the script lays
// but the list lacks could be replaced by a host's put.
TEST(InstallPrograms, TheInstallLaysExactlyTheListedPrograms) {
    qel_test::TempDir dir;
    const fs::path drives = dir.path() / "drives";
    ASSERT_EQ(install({build_dir(), drives.string()}), 0);
    std::vector<std::string> laid;
    for (const auto& e : fs::recursive_directory_iterator(drives)) {
        if (e.is_symlink() || !e.is_regular_file()) continue;  // the OCR font is a link
        std::string win = fs::relative(e.path(), drives).string();
        std::replace(win.begin(), win.end(), '/', '\\');
        laid.push_back(win.substr(0, 1) + ":" + win.substr(1));
    }
    std::vector<std::string> listed = plat::process::installed_programs();
    std::sort(laid.begin(), laid.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(laid, listed);
}

// An empty drive folder argument or one that names the root of the file system is refused
// with a message (exit code 2) by the script, by its check alone and by `./run install`
// before it builds; nothing is laid at the root (/C, /D).
TEST(InstallDrives, AnEmptyOrRootDriveFolderIsRefused) {
    qel_test::TempDir dir;
    const bool root_had_c = fs::exists("/C"), root_had_d = fs::exists("/D");
    const std::string script = std::string(QEL_SOURCE_DIR) + "/tools/install-suite.sh";
    const std::string run = std::string(QEL_SOURCE_DIR) + "/run";
    struct Case {
        std::string arg;
        const char* says;
    } cases[] = {{"", "is empty"}, {"/", "root of the file system"}, {"//", "root of the file system"},
                 {"/.", "root of the file system"}, {"/tmp/..", "root of the file system"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("drive folder [" + c.arg + "]");
        const fs::path out = dir.path() / "out.txt";
        EXPECT_EQ(run_captured(script, {build_dir(), c.arg}, out), 2);
        EXPECT_NE(qel_test::read_file(out).value_or("").find(c.says), std::string::npos) << qel_test::read_file(out).value_or("");
        EXPECT_EQ(run_captured(script, {"--check-drives", c.arg}, out), 2);
        EXPECT_NE(qel_test::read_file(out).value_or("").find(c.says), std::string::npos);
        // `./run install` refuses before it builds or installs anything (within seconds).
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(run_captured(run, {"install", c.arg}, out, 30000), 2);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
        const std::string said = qel_test::read_file(out).value_or("");
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("run: installed"), std::string::npos) << said;
    }
    EXPECT_EQ(fs::exists("/C"), root_had_c);
    EXPECT_EQ(fs::exists("/D"), root_had_d);
    // A folder of its own is taken.
    EXPECT_EQ(run_captured(script, {"--check-drives", (dir.path() / "drives").string()}, dir.path() / "out.txt"), 0);
}

// A re-install while a program of the suite runs from the suite folder and over an OCR
// font the administrator placed: the install ends well; the running program keeps the
// file it was started from (the new one is renamed over its name); the font stays as it
// was, and the install says it kept it; no file of the install is left beside its target.
TEST(InstallAgain, ReplacesRunningProgramsByRenameAndKeepsTheAdministratorsFont) {
    qel_test::TempDir dir;
    const fs::path drives = dir.path() / "drives", suite = drives / "C" / "qel";
    ASSERT_EQ(install({build_dir(), drives.string()}), 0);
    const fs::path font = drives / "C" / "Windows" / "FONTS" / "ZOR_OCRB.TTF";
    const bool has_ocrb = fs::exists("/usr/share/fonts/opentype/ocr-b/OCRB.otf");
    if (has_ocrb) {
        EXPECT_TRUE(fs::is_symlink(font)) << "the first install links the OCR font";
        fs::remove(font);
    }
    fs::create_directories(font.parent_path());
    std::ofstream(font, std::ios::binary) << "the administrator's own OCR font";

    // A program at an installed name, running from its file until the test ends it (a
    // program that waits: a copy of sleep, laid where the install lays kvt_readwrite.exe).
    const fs::path prog = suite / "kvt_readwrite.exe";
    ASSERT_TRUE(fs::exists(prog));
    fs::copy_file("/bin/sleep", prog, fs::copy_options::overwrite_existing);
    const std::string copy_of_sleep = qel_test::read_file(prog).value_or("");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(prog.c_str(), prog.c_str(), "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The program runs from its file (its executable is that file) before the re-install.
    bool running = false;
    for (int i = 0; i < 200 && !running; ++i) {
        std::error_code ec;
        running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == fs::canonical(prog);
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(running);

    const fs::path out = dir.path() / "out.txt";
    EXPECT_EQ(run_captured("/bin/bash", {std::string(QEL_SOURCE_DIR) + "/tools/install-suite.sh", build_dir(),
                                         drives.string()},
                           out),
              0)
        << qel_test::read_file(out).value_or("");
    const std::string said = qel_test::read_file(out).value_or("");
    EXPECT_EQ(said.find("Text file busy"), std::string::npos) << said;
    // The new program is at its name; the running process still runs the old file.
    EXPECT_EQ(qel_test::read_file(prog), qel_test::read_file(fs::path(QEL_BIN_DIR) / "kvt_readwrite"));
    EXPECT_EQ(qel_test::read_file("/proc/" + std::to_string(pid) + "/exe"), copy_of_sleep);
    EXPECT_EQ(::kill(pid, 0), 0) << "the running program was disturbed";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The administrator's font is kept, and the install says so.
    EXPECT_FALSE(fs::is_symlink(font));
    EXPECT_EQ(qel_test::read_file(font).value_or(""), "the administrator's own OCR font");
    if (has_ocrb) {
        EXPECT_NE(said.find("kept C:\\Windows\\FONTS\\ZOR_OCRB.TTF"), std::string::npos) << said;
    }
    for (const auto& e : fs::recursive_directory_iterator(drives))
        EXPECT_EQ(e.path().filename().string().find(".install."), std::string::npos) << "left behind: " << e.path();
}

// An install that cannot write one of its files replaces none: the suite folder keeps the
// programs of the install before, and nothing is left beside them. (The folder of one of
// its files is a plain file, which no user can write into.)
TEST(InstallAgain, AnInstallThatCannotWriteAFileReplacesNone) {
    qel_test::TempDir dir;
    const fs::path drives = dir.path() / "drives", suite = drives / "C" / "qel";
    ASSERT_EQ(install({build_dir(), drives.string()}), 0);
    std::ofstream(suite / "kvt.exe", std::ios::binary) << "old kvt";
    const fs::path tax = suite / "ulex" / "bin" / "tax";
    ASSERT_TRUE(fs::is_directory(tax));
    fs::remove_all(tax);
    std::ofstream(tax) << "not a folder";
    EXPECT_NE(install({build_dir(), drives.string()}), 0);
    EXPECT_EQ(qel_test::read_file(suite / "kvt.exe").value_or(""), "old kvt") << "a half install";
    for (const auto& e : fs::recursive_directory_iterator(drives))
        EXPECT_EQ(e.path().filename().string().find(".install."), std::string::npos) << "left behind: " << e.path();
}

}  // namespace
