/*
 * Implements the shared test helpers. TempDir and ScopedEnv undo themselves in their destructors,
 * and DriveTree builds on both: a temporary tree named by QEL_DRIVES, with the working folder
 * restored afterwards. Several readers of /proc report signal masks, memory sizes and child
 * processes. run_program starts a program, waits with a bound and turns the outcome into a number,
 * which the certificate builders use to drive the openssl command. Process-wide state is touched
 * throughout: environment variables, the RLIMIT_FSIZE soft limit, signal dispositions and the
 * child-subreaper flag.
 */
#include "support/test_support.h"

#include "plat/base/process/process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qel_test {

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX with a unique name and creates the folder with mode 0700; if it
    // fails, the constructor throws, so a TempDir never exists without its folder.
    std::string tmpl = (fs::temp_directory_path() / "qeltest.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // Every error is caught in an error_code so the destructor never throws; an error while
    // walking the tree ends the permission pass, and remove_all then removes what it can.
    std::error_code ec;
    // Folders made read-only by a test must still go.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        // A folder without owner write and search rights cannot have its entries removed, so
        // owner_all is added before remove_all runs.
        if (it->is_directory(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is saved before the change; a variable that was unset leaves old_ empty, and
    // the destructor then unsets it again.
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

// env_, built with nullopt, first unsets QEL_DRIVES and remembers the caller's value; the body
// then points it at the tree, and env_'s destructor brings the old value back.
DriveTree::DriveTree()
    : env_("QEL_DRIVES", std::nullopt), old_cwd_(fs::current_path()) {
    setenv("QEL_DRIVES", dir_.path().c_str(), 1);
    fs::create_directories(dir_.path() / "C");
    fs::create_directories(dir_.path() / "D");
}

DriveTree::~DriveTree() {
    std::error_code ec;
    // A test may change the working folder into the tree, so it is set back here; the error is
    // ignored.
    fs::current_path(old_cwd_, ec);
}

// The folder is created on demand, so any letter works, not only C and D.
fs::path DriveTree::drive(char letter) const {
    fs::path p = dir_.path() / std::string(1, letter);
    fs::create_directories(p);
    return p;
}

// rel is relative to the tree root, e.g. "C/a/b.txt"; an existing file is overwritten, and the
// path is returned without checking whether the write succeeded.
fs::path DriveTree::write(const fs::path& rel, const std::string& bytes) const {
    fs::path p = dir_.path() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    return p;
}

fs::path artifacts_dir() {
    fs::path d;
    // An empty QEL_TEST_ARTIFACTS_DIR counts as unset; otherwise test-artifacts sits beside the
    // folder QEL_BIN_DIR names.
    if (const char* e = std::getenv("QEL_TEST_ARTIFACTS_DIR"); e && *e) d = e;
    else d = fs::path(QEL_BIN_DIR).parent_path() / "test-artifacts";
    fs::create_directories(d);
    return fs::weakly_canonical(d);
}

std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    // The whole file is read in binary; an empty file gives an empty string, not nullopt.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Mask fields such as SigBlk are hexadecimal, with bit sig-1 standing for signal sig: "SigBlk:
// 0000000000000002" means signal 2 is set. A missing process or field gives false.
bool signal_in_mask(pid_t pid, const std::string& field, int sig) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return (std::stoull(line.substr(field.size() + 1), nullptr, 16) >> (sig - 1)) & 1u;
    return false;
}

// Values are in kB, e.g. "VmRSS: 20480 kB" gives 20; integer division rounds down, and a missing
// process, field or number gives -1.
long status_mib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) != 0) continue;
        std::istringstream v(line.substr(field.size() + 1));
        long kib = -1;
        v >> kib;
        return kib < 0 ? -1 : kib / 1024;
    }
    return -1;
}

namespace {

// The processes whose parent is `parent`; with `running`, only those that are no zombie.
std::set<pid_t> children_of(pid_t parent, bool running) {
    std::set<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        // Non-numeric entries such as "self" parse to 0 and are skipped.
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream st("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(st, line);
        // The command name in parentheses may itself contain spaces or ')', so the last ')' is
        // searched; after ") " come the state letter and the parent pid.
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // Z (zombie) and X (dead) are left out only when running is asked for.
        if (ppid == parent && !(running && (state == 'Z' || state == 'X'))) out.insert(pid);
    }
    closedir(d);
    return out;
}

}  // namespace

// Zombies are included so that end_own_children also reaps children that have already exited.
std::set<pid_t> own_children() { return children_of(getpid(), false); }

std::set<pid_t> running_children(pid_t parent) { return children_of(parent, true); }

bool started_programs_ended(pid_t parent, int ms) {
    return within(ms, [&] { return running_children(parent).empty(); });
}

void end_own_children() {
    // Each child is killed and then waited for, so none stays behind as a zombie.
    for (pid_t p : own_children()) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
}

namespace {

// The runtime folder of a drive tree's programs, made private (the window layer refuses
// another).
std::string private_runtime(const fs::path& root) {
    // The static makes prctl run once per process; as a child subreaper, this process adopts
    // orphaned descendants, so the children of a started program that has exited appear in
    // running_children.
    static const bool reaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)reaper;
    const fs::path rt = root / "rt";
    fs::create_directories(rt);
    // create_directories does not change the mode of a folder that already exists, so chmod
    // enforces 0700 either way.
    chmod(rt.c_str(), 0700);
    // Creates ui.txt empty, or empties it, so QEL_UI_SCRIPT names an existing empty file.
    std::ofstream(root / "ui.txt").flush();
    return rt.string();
}

}  // namespace

// Each ScopedEnv member sets its variable now and restores the caller's value when the
// WindowProgramEnv is destroyed.
WindowProgramEnv::WindowProgramEnv(const DriveTree& tree)
    : root_(tree.root()),
      runtime_("QEL_RUNTIME_DIR", private_runtime(root_)),
      platform_("QT_QPA_PLATFORM", "offscreen"),
      ui_log_("QEL_UI_LOG", (root_ / "ui.log").string()),
      ui_script_("QEL_UI_SCRIPT", (root_ / "ui.txt").string()) {}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    plat::process::init();
    // Only the soft limit changes and the hard limit is kept, so old_ can be put back; a bytes
    // value above the hard limit makes setrlimit fail and leaves ok_ false.
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

FileSizeLimit::~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

// Meant for a forked child: every signal that can be changed returns to its default action and
// none stays blocked; SIGKILL and SIGSTOP cannot be changed and are skipped.
void default_signals_in_child() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Returns the exit code; -1 when the program did not start; -2 when it ran past timeout_ms, after
// terminating it with code 99; 255 when no exit code is available.
int run_program(const std::string& program, const std::vector<std::string>& args, uint32_t timeout_ms) {
    auto p = plat::process::start_host(program, args);
    if (!p) return -1;
    if (p->wait(timeout_ms) != plat::process::WAIT_OBJECT_0) {
        p->terminate(99);
        return -2;
    }
    return static_cast<int>(p->exit_code().value_or(255));
}

bool install_suite(const std::filesystem::path& drives_root) {
    const std::filesystem::path build = std::filesystem::path(QEL_BIN_DIR).parent_path();
    // Passes the script the build folder (the parent of QEL_BIN_DIR) and the drive root; true only
    // when it exits with 0.
    return run_program("/bin/bash", {std::string(QEL_SOURCE_DIR) + "/tools/install-suite.sh", build.string(),
                                     drives_root.string()}) == 0;
}

bool make_test_certificate(const std::filesystem::path& key, const std::filesystem::path& pem,
                           const std::filesystem::path& p12, const std::string& common_name) {
    // A self-signed certificate valid for 30 days, with an unencrypted key (-nodes).
    if (run_program("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                                         pem.string(), "-days", "30", "-subj", "/CN=" + common_name}) != 0)
        return false;
    // An empty p12 path skips the PKCS#12 file; otherwise it is exported with an empty passphrase.
    if (p12.empty()) return true;
    return run_program("/usr/bin/openssl", {"pkcs12", "-export", "-inkey", key.string(), "-in", pem.string(), "-out",
                                            p12.string(), "-passout", "pass:"}) == 0;
}

bool make_test_certificate(const std::filesystem::path& key, const std::filesystem::path& pem,
                           const std::filesystem::path& p12, const std::string& common_name,
                           const std::string& not_before, const std::string& not_after) {
    // openssl req cannot set the dates; a self-signing "ca" run with a throw-away database
    // can.
    TempDir db;
    const fs::path csr = db.path() / "req.csr", conf = db.path() / "ca.cnf";
    // openssl ca needs an index database and a serial file; the policy requires only a commonName.
    std::ofstream(db.path() / "index.txt").flush();
    std::ofstream(db.path() / "serial") << "01\n";
    std::ofstream(conf) << "[ca]\ndefault_ca = d\n[d]\ndatabase = " << (db.path() / "index.txt").string()
                        << "\nnew_certs_dir = " << db.path().string() << "\nserial = " << (db.path() / "serial").string()
                        << "\ndefault_md = sha256\npolicy = p\nunique_subject = no\n[p]\ncommonName = supplied\n";
    if (run_program("/usr/bin/openssl", {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                                         csr.string(), "-subj", "/CN=" + common_name}) != 0)
        return false;
    // -selfsign signs the request with its own key, and -startdate and -enddate take the given
    // dates in the form openssl ca expects.
    if (run_program("/usr/bin/openssl", {"ca", "-batch", "-config", conf.string(), "-selfsign", "-keyfile", key.string(),
                                         "-in", csr.string(), "-out", pem.string(), "-startdate", not_before, "-enddate",
                                         not_after, "-notext"}) != 0)
        return false;
    if (p12.empty()) return true;
    return run_program("/usr/bin/openssl", {"pkcs12", "-export", "-inkey", key.string(), "-in", pem.string(), "-out",
                                            p12.string(), "-passout", "pass:"}) == 0;
}

bool make_signing_chain(const fs::path& dir, const SigningChain& c, const fs::path& root_pem, const fs::path& p12) {
    TempDir db;
    const std::string stem = (dir / c.signer_name).string();
    const fs::path conf = db.path() / "ca.cnf", csr = db.path() / "req.csr";
    const fs::path ca_key = stem + "-ca.key", inter_key = stem + "-inter.key", inter_pem = stem + "-inter.pem";
    const fs::path other_key = stem + "-other.key", other_pem = stem + "-other.pem";
    const fs::path key = stem + ".key", pem = stem + ".pem", chain = stem + "-chain.pem";
    std::ofstream(db.path() / "index.txt").flush();
    std::ofstream(db.path() / "serial") << "01\n";
    std::ofstream(conf) << "[ca]\ndefault_ca = d\n[d]\ndatabase = " << (db.path() / "index.txt").string()
                        << "\nnew_certs_dir = " << db.path().string() << "\nserial = " << (db.path() / "serial").string()
                        << "\ndefault_md = sha256\npolicy = p\nunique_subject = no\n[p]\ncommonName = supplied\n"
                        << "[v3_root]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                        << "subjectKeyIdentifier = hash\n"
                        << "[v3_ca]\n" << c.ca_extensions << "\n[v3_signer]\n" << c.signer_extensions << "\n";
    // request always writes the same csr, and issue reads it, so each issue must directly follow
    // the request it signs.
    auto openssl = [](std::vector<std::string> args) { return run_program("/usr/bin/openssl", args) == 0; };
    auto request = [&](const fs::path& k, const std::string& cn) {
        return openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", k.string(), "-out", csr.string(), "-subj",
                        "/CN=" + cn});
    };
    // The root: the CA itself, or above an intermediate (then always a proper CA).
    auto self_signed = [&](const fs::path& k, const fs::path& out, const std::string& cn, const char* ext) {
        return request(k, cn) && openssl({"ca", "-batch", "-config", conf.string(), "-selfsign", "-keyfile", k.string(), "-in",
                                          csr.string(), "-out", out.string(), "-startdate", c.ca_from, "-enddate", c.ca_to,
                                          "-notext", "-extensions", ext});
    };
    auto issue = [&](const fs::path& ca_pem, const fs::path& ca_k, const fs::path& out, const std::string& from,
                     const std::string& to, const char* ext) {
        return openssl({"ca", "-batch", "-config", conf.string(), "-cert", ca_pem.string(), "-keyfile", ca_k.string(), "-in",
                        csr.string(), "-out", out.string(), "-startdate", from, "-enddate", to, "-notext", "-extensions",
                        ext});
    };
    // With an intermediate, the root gets the fixed v3_root CA extensions; without one, it gets
    // c.ca_extensions.
    if (!self_signed(ca_key, root_pem, c.ca_name, c.intermediate ? "v3_root" : "v3_ca")) return false;
    fs::path issuer_pem = root_pem, issuer_key = ca_key;
    if (c.intermediate) {
        if (!request(inter_key, c.ca_name + " Intermediate") ||
            !issue(root_pem, ca_key, inter_pem, c.ca_from, c.ca_to, "v3_ca"))
            return false;
        issuer_pem = inter_pem;
        issuer_key = inter_key;
    }
    if (c.other_signer) {
        // Another key under the same name signs: the file still carries the real CA.
        if (!self_signed(other_key, other_pem, c.ca_name, "v3_ca")) return false;
        issuer_pem = other_pem;
        issuer_key = other_key;
    }
    // The signer's certificate comes from the last issuer chosen: the other signer, the
    // intermediate or the root, in that order of precedence.
    if (!request(key, c.signer_name) || !issue(issuer_pem, issuer_key, pem, c.from, c.to, "v3_signer")) return false;
    {
        std::ofstream out(chain, std::ios::binary);
        // Intermediate first, then root_pem, never other_pem, so the chain carries the real CA
        // even when another key signed.
        if (c.intermediate) out << read_file(inter_pem).value_or("");
        out << read_file(root_pem).value_or("");
    }
    // Bundles the signer's key and certificate with the chain certificates, under an empty
    // passphrase.
    return openssl({"pkcs12", "-export", "-inkey", key.string(), "-in", pem.string(), "-certfile", chain.string(), "-out",
                    p12.string(), "-passout", "pass:"});
}

}  // namespace qel_test
