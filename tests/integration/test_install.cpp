// The install script (tools/install-suite.sh) with a CA file: the file is sealed before
// anything is laid, so a CA file the sealer refuses leaves the drive tree as it was, both
// in a whole install and in the check alone (--check-ca, what `./run install` runs before
// it builds); a good CA file gives the suite folder and its sealed trust file. The drive
// folder argument: an empty one or the root of the file system is refused (by the script
// and by `./run install` before it builds), and so is a drive tree whose suite folder is a
// link to a folder outside it. A re-install over a running program and over a font the
// administrator placed: each file renamed over its target, the font kept. A re-install
// over a target that cannot be replaced replaces nothing; one interrupted during its
// renames (Ctrl+C, SIGTERM, SIGHUP) puts the old files back, one killed there leaves
// nothing that the next install does not remove.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/core/ca_bundle.h"
#include "plat/base/process/process.h"
#include "support/bounds.h"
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
        auto check = [&](const fs::path& file) {
            return plat::process::start_host("/bin/bash",
                                             {"-c", "\"$0\" --check-ca \"$1\" \"$2\" \"$3\" 2>\"$4\"",
                                              std::string(QEL_SOURCE_DIR) + "/tools/install-suite.sh", build_dir(),
                                              drives.string(), file.string(), err.string()});
        };
        // The control: the same check of a regular file the sealer refuses, right before.
        const fs::path plain = dir.path() / "plain.pem";
        std::ofstream(plain) << "this is not a certificate\n";
        const qel_test::ControlBound at_once{qel_test::time_of([&] {
            auto c = check(plain);
            ASSERT_TRUE(c);
            ASSERT_EQ(c->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0);
            EXPECT_EQ(c->exit_code().value_or(0), 1u);
        })};
        ASSERT_TRUE(qel_test::lay_odd(ca, o));
        auto p = check(ca);
        ASSERT_TRUE(p);
        const bool ended = p->wait(static_cast<uint32_t>(at_once.bound().count())) == plat::process::WAIT_OBJECT_0;
        if (!ended) p->terminate(9);
        ASSERT_TRUE(ended) << "still reading after " << at_once.bound().count() << " ms (the control took "
                           << at_once.control.count() << " ms)";
        EXPECT_EQ(p->exit_code().value_or(0), 1u);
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
        if (e.is_symlink() || !e.is_regular_file()) continue;
        if (e.path().filename() == "ZOR_OCRB.TTF") continue;  // the OCR font: no program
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
        // `./run install` refuses before it builds or installs anything: at once, against
        // the control of the script's own check of the same argument.
        const qel_test::ControlBound at_once{
            qel_test::time_of([&] { EXPECT_EQ(run_captured(script, {"--check-drives", c.arg}, out), 2); })};
        const auto took = qel_test::time_of([&] {
            EXPECT_EQ(run_captured(run, {"install", c.arg}, out, static_cast<uint32_t>(at_once.bound().count())), 2);
        });
        EXPECT_LE(took, at_once.bound()) << "the control took " << at_once.control.count() << " ms";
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
        EXPECT_FALSE(fs::is_symlink(font)) << "the first install links the OCR font";
        EXPECT_TRUE(fs::is_regular_file(font)) << "the first install lays no copy of the OCR font";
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

// The OCR font entry is a copy inside the drive tree, never a link that leads out of it:
// whoever writes to C:\Windows\FONTS\ZOR_OCRB.TTF changes the tree alone. An earlier
// install's link there becomes such a copy, and the install says so; a second install
// over its own copy says nothing of it.
TEST(InstallFont, TheOcrFontIsACopyInsideTheTreeNeverALinkOut) {
    const fs::path ocrb = "/usr/share/fonts/opentype/ocr-b/OCRB.otf";
    if (!fs::is_regular_file(ocrb)) GTEST_SKIP() << "no OCR-B font on this machine (fonts-ocr-b)";
    const std::string face = qel_test::read_file(ocrb).value_or("");
    ASSERT_FALSE(face.empty());
    qel_test::TempDir dir;
    const fs::path drives = dir.path() / "drives";
    const fs::path font = drives / "C" / "Windows" / "FONTS" / "ZOR_OCRB.TTF";
    const std::string script = std::string(QEL_SOURCE_DIR) + "/tools/install-suite.sh";
    const fs::path out = dir.path() / "out.txt";
    // No entry of the tree leads out of it.
    auto expect_no_link_out = [&] {
        const fs::path root = fs::canonical(drives);
        for (const auto& e : fs::recursive_directory_iterator(drives)) {
            if (!e.is_symlink()) continue;
            std::error_code ec;
            const fs::path to = fs::weakly_canonical(e.path(), ec);
            const auto rel = to.lexically_relative(root);
            EXPECT_TRUE(!ec && !rel.empty() && *rel.begin() != "..") << e.path() << " leads to " << to;
        }
        EXPECT_FALSE(fs::is_symlink(font));
        EXPECT_TRUE(fs::is_regular_file(font));
        EXPECT_TRUE(qel_test::read_file(font) == face) << "the font entry is not a copy of the OCR-B face";
    };
    ASSERT_EQ(run_captured("/bin/bash", {script, build_dir(), drives.string()}, out), 0)
        << qel_test::read_file(out).value_or("");
    expect_no_link_out();
    // Again over its own copy: replaced without a word.
    ASSERT_EQ(run_captured("/bin/bash", {script, build_dir(), drives.string()}, out), 0);
    EXPECT_EQ(qel_test::read_file(out).value_or("").find("ZOR_OCRB"), std::string::npos)
        << qel_test::read_file(out).value_or("");
    expect_no_link_out();
    // Over the link an earlier install laid: a copy takes its place, and the install says so.
    fs::remove(font);
    fs::create_symlink(ocrb, font);
    ASSERT_EQ(run_captured("/bin/bash", {script, build_dir(), drives.string()}, out), 0);
    EXPECT_NE(qel_test::read_file(out).value_or("").find("was a link to " + ocrb.string() + ": it becomes a copy"),
              std::string::npos)
        << qel_test::read_file(out).value_or("");
    expect_no_link_out();
    EXPECT_TRUE(qel_test::read_file(ocrb) == face) << "the machine's font changed";
}

// Every regular file below the drive tree with its bytes, and every link with its target,
// by path relative to the tree: what a test compares "whole old" and "whole new" by.
std::map<std::string, std::string> tree_state(const fs::path& drives) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(drives)) {
        const std::string rel = fs::relative(e.path(), drives).string();
        if (e.is_symlink()) out[rel] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) out[rel] = qel_test::read_file(e.path()).value_or("?");
        else if (e.is_directory()) out[rel] = "folder";
        else out[rel] = "other";
    }
    return out;
}

// After a first install, every file it laid gets bytes of its own ("old ..."), so an old
// file is told from a new one. The OCR font copy is left as it is: the install knows its
// copy by the font's bytes and keeps a font of other bytes (InstallFont).
void mark_old(const fs::path& drives) {
    for (const auto& e : fs::recursive_directory_iterator(drives))
        if (!e.is_symlink() && e.is_regular_file() && e.path().filename() != "ZOR_OCRB.TTF")
            std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << "old " << e.path().filename().string();
}

// Names an install leaves beside its targets (".<name>.install.<pid>", ".install-old.").
std::vector<std::string> litter(const fs::path& drives) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(drives))
        if (e.path().filename().string().find(".install") != std::string::npos) out.push_back(e.path().string());
    return out;
}

// A build folder of small stand-in programs (bin/<name> holding "new <name>") for the
// install's own steps: the programs of the suite folder, and one in each of the e-filing
// stand-ins' folders. What is copied is not the point of the tests that use it, and the
// real programs of the test build are some 300 MB.
fs::path small_build(const fs::path& dir) {
    const fs::path bin = dir / "build" / "bin";
    fs::create_directories(bin);
    for (const char* p : {"kvt", "kvtw", "kvgp2", "QuillmarkII", "proxy_kvterm", "qel_ssl_telnet", "kvt_readwrite",
                          "Zumelk.dll", "Tabwright", "Kestrum", "Fenwold", "Garrow", "Elsket.DLL", "RkFileCnv"})
        std::ofstream(bin / p, std::ios::binary) << "new " << p;
    return bin.parent_path();
}

// A file mounted read-only over a name (a bind mount), unmounted when the test ends; false
// where mounts are not allowed.
struct ReadOnlyMount {
    fs::path at;
    bool over(const fs::path& source, const fs::path& target) {
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        at = target;
        return ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyMount() {
        if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
    }
};

// A re-install over a tree where one target cannot be replaced: exit code 1 with the
// reason, nothing replaced (every file keeps its old bytes) and nothing left beside the
// files. Each case lays its fault after a first install.
TEST(InstallAgain, AnInstallThatCannotReplaceATargetReplacesNone) {
    struct Case {
        const char* name;
        const char* says;  // what the install says of the target
        // Lays the fault below the suite folder; false: the machine does not allow it here.
        std::function<bool(const fs::path& suite, qel_test::ImmutableFiles&, ReadOnlyMount&)> lay;
    } cases[] = {
        {"a folder at C:\\qel\\kvgp2.exe", "kvgp2.exe: a folder is at its name",
         [](const fs::path& suite, qel_test::ImmutableFiles&, ReadOnlyMount&) {
             fs::remove(suite / "kvgp2.exe");
             fs::create_directory(suite / "kvgp2.exe");
             return true;
         }},
        {"a read-only file mounted over C:\\qel\\kvgp2.exe", "kvgp2.exe: a mount point",
         [](const fs::path& suite, qel_test::ImmutableFiles&, ReadOnlyMount& m) {
             return m.over(suite / "kvgp2.exe", suite / "kvgp2.exe");
         }},
        {"a read-only target folder (C:\\qel\\ulex\\bin\\tax)", "tax cannot be written (read-only)",
         [](const fs::path& suite, qel_test::ImmutableFiles& im, ReadOnlyMount&) {
             return im.set(suite / "ulex" / "bin" / "tax");
         }},
        {"a target's folder that is a plain file (C:\\qel\\ulex\\bin\\tax)", "tax is not a folder",
         [](const fs::path& suite, qel_test::ImmutableFiles&, ReadOnlyMount&) {
             fs::remove_all(suite / "ulex" / "bin" / "tax");
             std::ofstream(suite / "ulex" / "bin" / "tax") << "not a folder";
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel_test::TempDir dir;
        const fs::path drives = dir.path() / "drives", suite = drives / "C" / "qel", out = dir.path() / "out.txt";
        const std::string build = small_build(dir.path()).string();
        ASSERT_EQ(install({build, drives.string()}), 0);
        mark_old(drives);
        qel_test::ImmutableFiles immutable;
        ReadOnlyMount mount;
        if (!c.lay(suite, immutable, mount)) {
            std::printf("[  SKIPPED ] %s: not allowed on this machine\n", c.name);
            continue;
        }
        const auto before = tree_state(drives);
        EXPECT_EQ(run_captured("/bin/bash", {std::string(QEL_SOURCE_DIR) + "/tools/install-suite.sh", build,
                                             drives.string()},
                               out),
                  1);
        const std::string said = qel_test::read_file(out).value_or("");
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_NE(said.find("nothing was replaced"), std::string::npos) << said;
        EXPECT_EQ(tree_state(drives), before) << "a half install\n" << said;
        EXPECT_EQ(litter(drives), std::vector<std::string>{});
    }
}

// The install as a user starts it from a shell: a process group of its own (the one a
// Ctrl+C in the terminal reaches), default signal actions, its output into `out`, with
// `mv` taken from `path_first` (a folder put before the PATH) when given.
pid_t start_install(const std::string& build, const fs::path& drives, const fs::path& out, const fs::path& path_first) {
    const std::string script = std::string(QEL_SOURCE_DIR) + "/tools/install-suite.sh";
    const std::string path = path_first.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    const pid_t pid = fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        qel_test::default_signals_in_child();
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) _exit(127);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::setenv("PATH", path.c_str(), 1);
        ::execl("/bin/bash", "bash", script.c_str(), build.c_str(), drives.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0) ::setpgid(pid, pid);
    return pid;
}

// The status of a started install once it has ended (a readiness wait); nullopt when it
// did not end (it is then killed).
std::optional<int> wait_ended(pid_t pid) {
    int status = 0;
    const bool ended = qel_test::within(qel_test::kReadyMs, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    return status;
}

// A folder holding an `mv` that is the real one, except that the first rename over a name
// ending in /QuillmarkII.exe (the fourth target: kvt, kvtw and kvgp2 are renamed before it)
// first lays the file `ready` beside it and waits until the test lays the file `go`, at
// most as long as a test waits for a step (kReadyMs): without `go` by then it fails, saying
// so, as a rename that failed. Signals the install ignores for its renames reach it
// ignored, as they reach the real mv.
fs::path gated_mv(const fs::path& dir) {
    const fs::path bin = dir / "gated";
    fs::create_directories(bin);
    std::ofstream(bin / "mv") << "#!/bin/bash\n"
                                 "here=\"$(dirname \"$0\")\"\n"
                                 "if [ ! -e \"$here/ready\" ]; then\n"
                                 "  case \"${@: -1}\" in */QuillmarkII.exe)\n"
                                 "    : > \"$here/ready\"\n"
                                 "    n=" + std::to_string(qel_test::kReadyMs / 50) + "\n"
                                 "    while [ ! -e \"$here/go\" ]; do\n"
                                 "      n=$((n - 1))\n"
                                 "      if [ $n -le 0 ]; then echo \"mv: the test never said go\" >&2; exit 1; fi\n"
                                 "      sleep 0.05\n"
                                 "    done ;;\n"
                                 "  esac\n"
                                 "fi\n"
                                 "PATH=\"${PATH#*:}\" exec mv \"$@\"\n";
    fs::permissions(bin / "mv", fs::perms::owner_all);
    return bin;
}

// A re-install interrupted during its renames, with three files already renamed: by
// Ctrl+C (SIGINT to its process group), SIGTERM or SIGHUP, it finishes the rename under way,
// puts the old files back, says so and ends with 128 + the signal's number: the suite is
// whole old, nothing is left beside it. Killed there (SIGKILL to the group), it leaves a
// half suite and its files beside the targets; the next install gives the whole new suite
// and removes them.
TEST(InstallAgain, AnInterruptedInstallLeavesTheOldSuiteOrTheNextInstallTheNew) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        qel_test::TempDir dir;
        const fs::path drives = dir.path() / "drives", suite = drives / "C" / "qel", out = dir.path() / "out.txt";
        const fs::path build = small_build(dir.path()), bin = build / "bin";
        ASSERT_EQ(install({build.string(), drives.string()}), 0);
        mark_old(drives);
        const auto old = tree_state(drives);
        const fs::path gated = gated_mv(dir.path());
        const pid_t pid = start_install(build.string(), drives, out, gated);
        ASSERT_GT(pid, 0);
        // Ready: the install is renaming (kvt.exe is new), QuillmarkII.exe is next.
        ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
            return fs::exists(gated / "ready") || ::waitpid(pid, nullptr, WNOHANG) == pid;
        }));
        ASSERT_TRUE(fs::exists(gated / "ready")) << qel_test::read_file(out).value_or("");
        EXPECT_EQ(qel_test::read_file(suite / "kvt.exe"), qel_test::read_file(bin / "kvt"));
        EXPECT_EQ(qel_test::read_file(suite / "QuillmarkII.exe").value_or(""), "old QuillmarkII.exe");
        ASSERT_EQ(::kill(-pid, sig), 0);
        // The rename under way goes on once the install has the signal.
        std::ofstream(gated / "go") << "go";
        const std::optional<int> status = wait_ended(pid);
        ASSERT_TRUE(status) << "the install did not end\n" << qel_test::read_file(out).value_or("");
        const std::string said = qel_test::read_file(out).value_or("");
        if (sig != SIGKILL) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + sig) << said;
            EXPECT_NE(said.find(std::string("stopped by SIG") + sigabbrev_np(sig) +
                                " during the renames; the 4 files already replaced were put back"),
                      std::string::npos)
                << said;
            EXPECT_EQ(tree_state(drives), old) << "not the whole old suite\n" << said;
            EXPECT_EQ(litter(drives), std::vector<std::string>{});
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(*status));
        EXPECT_NE(litter(drives), std::vector<std::string>{}) << "a killed install leaves its files beside";
        // The next install: the whole new suite, nothing beside it.
        EXPECT_EQ(install({build.string(), drives.string()}), 0);
        EXPECT_EQ(litter(drives), std::vector<std::string>{});
        for (const auto& [rel, bytes] : tree_state(drives))
            EXPECT_EQ(bytes.rfind("old ", 0), std::string::npos) << rel << " is still the old file";
        EXPECT_EQ(qel_test::read_file(suite / "QuillmarkII.exe"), qel_test::read_file(bin / "QuillmarkII"));
    }
}

// A drive tree whose suite folder C\qel (or drive C itself) is a link to a folder outside
// the tree: the programs refuse every path there (their path confinement resolves links),
// so the install refuses the layout with the reason (exit code 2), lays nothing there, and
// so does `./run install` before it builds. A link to a folder of another drive of the same
// tree is a layout the programs take, and so does the install.
TEST(InstallDrives, ASuiteFolderLinkedOutsideTheDriveTreeIsRefused) {
    const std::string script = std::string(QEL_SOURCE_DIR) + "/tools/install-suite.sh";
    const std::string run = std::string(QEL_SOURCE_DIR) + "/run";
    for (const char* linked : {"C/qel", "C"}) {
        SCOPED_TRACE(linked);
        qel_test::TempDir dir;
        const fs::path drives = dir.path() / "drives", outside = dir.path() / "elsewhere", out = dir.path() / "out.txt";
        fs::create_directories(drives / "C");
        fs::create_directories(drives / "D");
        fs::create_directories(outside);
        fs::remove(drives / linked);
        fs::create_directory_symlink(outside, drives / linked);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{build_dir(), drives.string()}, {"--check-drives", drives.string()}}) {
            EXPECT_EQ(run_captured(script, args, out), 2);
            const std::string said = qel_test::read_file(out).value_or("");
            EXPECT_NE(said.find("leads to " + fs::canonical(outside).string()), std::string::npos) << said;
            EXPECT_NE(said.find("outside the drive folders"), std::string::npos) << said;
        }
        EXPECT_EQ(run_captured(run, {"install", drives.string()}, out), 2);
        EXPECT_NE(qel_test::read_file(out).value_or("").find("outside the drive folders"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(outside)) << "the install laid files outside the drive tree";
    }
    // C\qel a link to a folder of drive D of the same tree: installed, and the frame's
    // settings file there is found through it.
    qel_test::TempDir dir;
    const fs::path drives = dir.path() / "drives";
    fs::create_directories(drives / "C");
    fs::create_directories(drives / "D" / "suite");
    fs::create_directory_symlink("../D/suite", drives / "C" / "qel");
    ASSERT_EQ(install({small_build(dir.path()).string(), drives.string()}), 0);
    EXPECT_TRUE(fs::is_regular_file(drives / "D" / "suite" / "kvt.exe"));
}

}  // namespace
