// Shared helpers for the tests: temporary folders, a temporary drive tree and
// environment variables that are restored when the test ends.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>

#include "support/bounds.h"

#include <filesystem>
#include <optional>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qel_test {

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object (nullopt unsets it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary drive tree: QEL_DRIVES points at it while the object lives, and the
// folders for drives C and D exist. The working directory is restored at the end.
class DriveTree {
public:
    DriveTree();
    ~DriveTree();
    const std::filesystem::path& root() const { return dir_.path(); }
    // Host folder of a drive letter, created when missing.
    std::filesystem::path drive(char letter) const;
    // Writes a file (bytes as given) at a host path below the tree, creating folders.
    std::filesystem::path write(const std::filesystem::path& rel, const std::string& bytes) const;

private:
    TempDir dir_;
    ScopedEnv env_;
    std::filesystem::path old_cwd_;
};

// While it lives, this process cannot write files beyond `bytes` (root included). The
// process first makes the start-up every program of the suite makes (plat::process::init,
// which ignores SIGXFSZ for good, as the window layer's init does), so the code under test
// meets the limit as it does in its program: a write past it fails (EFBIG) as on a full
// disk. Programs started meanwhile inherit the limit but not that choice (plat::process::
// start_host, and default_signals_in_child for a fork of a test's own, give them every
// signal's default action), so each shows its own handling. Each test case runs in a
// process of its own, so the limit never reaches another case.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Whether the limit was set.
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    bool ok_ = false;
};

// For a test that starts a program with fork and exec itself: in the child, before exec,
// every signal gets its default action back and none stays blocked, as
// plat::process::start_host gives its children. A program started so shows its own signal
// handling, not what the test process chose. Async-signal-safe.
void default_signals_in_child();

// The folder where tests leave pictures and pages for people to look at:
// $QEL_TEST_ARTIFACTS_DIR, else test-artifacts beside the build's bin folder; created.
std::filesystem::path artifacts_dir();

// Reads a whole file as bytes; nullopt when it cannot be opened.
std::optional<std::string> read_file(const std::filesystem::path& p);

// A process's memory in MiB from /proc/<pid>/status: field "VmRSS" (resident now) or
// "VmHWM" (its peak); -1 when it cannot be read.
long status_mib(pid_t pid, const std::string& field);

// Processes whose parent is this program: the programs it started and, when it is their
// sub-reaper, the ones those left behind.
std::set<pid_t> own_children();

// The children of process `parent` that still run (a zombie, whose end its parent has not
// taken yet, has ended).
std::set<pid_t> running_children(pid_t parent);

// The sign that a program `parent` would start on a step it has finished (it starts its
// programs within the step, as the suite's windows do) has done all it would do: every
// child of `parent` has ended, so what such a program writes (its log line, its result
// file) is written. A readiness wait (at most ms); whether it was seen.
bool started_programs_ended(pid_t parent, int ms = kReadyMs);

// Whether process pid has signal sig in a signal mask of /proc/PID/status ("SigIgn":
// ignored, "SigCgt": caught); false when the line cannot be read.
bool signal_in_mask(pid_t pid, const std::string& field, int sig);

// Ends (SIGKILL) and reaps what own_children() finds: what a test started and left running.
void end_own_children();

// What the suite's window programs a test starts in a drive tree need, while the object
// lives: this program as the sub-reaper of what they leave, a private runtime folder
// (<tree>/rt, 0700), the offscreen platform, and the scripted user interface's log
// (<tree>/ui.log) and an empty script (<tree>/ui.txt: every box takes its default answer).
class WindowProgramEnv {
public:
    explicit WindowProgramEnv(const DriveTree& tree);
    std::filesystem::path ui_log() const { return root_ / "ui.log"; }

private:
    std::filesystem::path root_;
    ScopedEnv runtime_, platform_, ui_log_, ui_script_;
};

// Runs a program (host path) with its arguments, one item each, never through a shell;
// waits at most timeout_ms (by default a readiness wait, support/bounds.h). Its exit code;
// -1 when it cannot start, -2 when it had to be ended after the time limit.
int run_program(const std::string& program, const std::vector<std::string>& args, uint32_t timeout_ms = kReadyMs);

// Lays the suite's programs and stand-ins of this build into a drive tree the way
// tools/install-suite.sh does; false when it fails.
bool install_suite(const std::filesystem::path& drives_root);

// Files and folders made immutable (chattr +i) for a test, made changeable again when it
// ends. set() is false where the file system or the rights do not allow it (the caller
// skips that case).
struct ImmutableFiles {
    std::vector<std::filesystem::path> paths;
    bool set(const std::filesystem::path& p) {
        if (run_program("/usr/bin/chattr", {"+i", p.string()}) != 0) return false;
        paths.push_back(p);
        return true;
    }
    ImmutableFiles() = default;
    ImmutableFiles(const ImmutableFiles&) = delete;
    ImmutableFiles& operator=(const ImmutableFiles&) = delete;
    ~ImmutableFiles() {
        for (const auto& p : paths) run_program("/usr/bin/chattr", {"-i", p.string()});
    }
};

// A self-signed RSA certificate for signing tests, made with openssl: the key and the
// certificate (PEM) and, when p12 is not empty, a PKCS#12 file of both without a
// passphrase. False when openssl fails.
bool make_test_certificate(const std::filesystem::path& key, const std::filesystem::path& pem,
                           const std::filesystem::path& p12, const std::string& common_name);

// The same with a given validity period, each end as openssl's "YYYYMMDDHHMMSSZ" (UTC):
// certificates that have expired or are not yet valid.
bool make_test_certificate(const std::filesystem::path& key, const std::filesystem::path& pem,
                           const std::filesystem::path& p12, const std::string& common_name,
                           const std::string& not_before, const std::string& not_after);

// A signer certificate with the chain it is handed out with, made with openssl: a root CA
// (self-signed), optionally an intermediate CA under it, and the signer. Each extension
// text is the body of an openssl extension section ("name = value" lines).
struct SigningChain {
    std::string ca_name;      // the root's common name (the intermediate's: this + " Intermediate")
    std::string signer_name;  // the signer's common name
    std::string ca_from = "20190101000000Z", ca_to = "20991201000000Z";  // the CAs' period
    std::string from = "20200101000000Z", to = "20990101000000Z";        // the signer's
    std::string ca_extensions =
        "basicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n";
    std::string signer_extensions =
        "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,nonRepudiation\n"
        "authorityKeyIdentifier = keyid\n";
    bool intermediate = false;  // root -> intermediate -> signer
    bool other_signer = false;  // the signer is signed by another key with the CA's name
};
// Writes the root certificate to root_pem (what a verifier trusts) and the signer's key,
// certificate and issuers (the intermediate, then the root) as a PKCS#12 file without a
// passphrase to p12; the keys and other files go to dir. False when openssl fails.
bool make_signing_chain(const std::filesystem::path& dir, const SigningChain& c, const std::filesystem::path& root_pem,
                        const std::filesystem::path& p12);

}  // namespace qel_test
