// A file-size limit (`ulimit -f`, `prlimit --fsize`) through the real programs: each
// program of the suite, started with every signal at its default action as a shell starts
// it, ignores SIGXFSZ from its start-up on, so a write past the limit fails (EFBIG) and
// takes the program's own failure path instead of ending it.
#include "plat/base/process/process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The suite's programs in a drive tree of their own, with the offscreen window layer, a
// private runtime folder and the scripted user interface (no script: every box takes its
// default answer).
class FileLimit : public ::testing::Test {
protected:
    void SetUp() override {
        qel_ = tree_.drive('C') / "qel";
        fs::create_directories(qel_);
    }
    void TearDown() override { qel_test::end_own_children(); }

    qel_test::DriveTree tree_;
    qel_test::WindowProgramEnv env_{tree_};
    fs::path qel_;
};

// Starts a program as a shell does (fork and exec, every signal at its default action, no
// file-size limit of the test's own) in drive C's root.
pid_t start_plain(const std::string& program, const fs::path& cwd) {
    const pid_t pid = fork();
    if (pid == 0) {
        qel_test::default_signals_in_child();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv);
        _exit(127);
    }
    return pid;
}

// The process's ignored signals (SigIgn of /proc/<pid>/status) and whether it has ended (a
// zombie still shows the actions it had at its end); nullopt when unreadable.
struct SignalState {
    unsigned long long ignored = 0;
    bool ended = false;
};
std::optional<SignalState> signal_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) return std::nullopt;
    SignalState st;
    bool seen = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("State:", 0) == 0) st.ended = line.find('Z') != std::string::npos;
        if (line.rfind("SigIgn:", 0) == 0) {
            st.ignored = std::stoull(line.substr(7), nullptr, 16);
            seen = true;
        }
    }
    if (!seen) return std::nullopt;
    return st;
}

bool ignores(const SignalState& st, int sig) { return (st.ignored >> (sig - 1)) & 1; }

// Each program, started with SIGXFSZ at its default action, ignores it once it runs (its
// start-up made it so before anything else) — the window programs through the window
// layer's init, the console programs and the stand-ins that write files through the same
// call of the process layer.
TEST_F(FileLimit, EveryProgramIgnoresSigxfszFromItsStartUp) {
    const struct {
        const char* name;
        const char* file;
    } programs[] = {
        {"kvt", QEL_KVT},
        {"kvtw", QEL_KVTW},
        {"kvgp2", QEL_KVGP2},
        {"QuillmarkII", QEL_QUILLMARK},
        {"proxy_kvterm", QEL_PROXY_KVTERM},
        {"qel_ssl_telnet", QEL_SSL_TELNET},
        {"Tolvane", QEL_TOLVANE},
        {"kvhost", QEL_KVHOST},
        {"Pellucid", QEL_PELLUCID},
        {"SiwakeConv", QEL_SIWAKECONV},
        {"Kestrum", QEL_KESTRUM},
        {"Istrel", QEL_ISTREL},
        {"Fenwold", QEL_FENWOLD},
        {"Corvale", QEL_CORVALE},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        const pid_t pid = start_plain(p.file, tree_.drive('C'));
        ASSERT_GT(pid, 0);
        // Until the program has made its start-up (or ended without it); at most 20 s.
        std::optional<SignalState> st;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            st = signal_state(pid);
            if (!st || ignores(*st, SIGXFSZ) || st->ended || std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(st) << "no status of " << p.name;
        EXPECT_TRUE(ignores(*st, SIGXFSZ)) << p.name << " does not ignore SIGXFSZ (SigIgn " << std::hex << st->ignored
                                           << (st->ended ? ", ended" : "") << ")";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// `ulimit -f 2; QuillmarkII.exe -?` in a shell: the usage file (more than 2 KB) cannot be
// written; the program is not ended by the limit but says so in its failure box, keeps the
// earlier file whole and leaves no temporary file beside it.
TEST_F(FileLimit, UsageFileBeyondTheLimitFailsWithItsBox) {
    fs::copy_file(QEL_QUILLMARK, qel_ / "QuillmarkII.exe");
    const std::string earlier = "the earlier usage\r\n";
    tree_.write("C/qel/quill_mark_help.txt", earlier);
    plat::process::StartOptions opt;
    opt.current_directory = "C:\\";
    auto sh = plat::process::start_host("/bin/bash", {"-c", "ulimit -f 2 && exec \"$0\" -?", (qel_ / "QuillmarkII.exe").string()},
                                        opt);
    ASSERT_TRUE(sh);
    ASSERT_EQ(sh->wait(60000), plat::process::WAIT_OBJECT_0) << "the program did not end";
    const uint32_t code = sh->exit_code().value_or(0);
    EXPECT_NE(code, plat::process::EXIT_CODE_SIGNAL_BASE + SIGXFSZ) << "ended by SIGXFSZ";
    EXPECT_LT(code, 256u) << "ended by a signal: " << std::hex << code;
    const std::string ui = qel_test::read_file(env_.ui_log()).value_or("");
    EXPECT_NE(ui.find("box|"), std::string::npos) << ui;
    EXPECT_NE(ui.find("C:\\qel\\quill_mark_help.txtへ出力できませんでした。"), std::string::npos) << ui;
    EXPECT_EQ(qel_test::read_file(qel_ / "quill_mark_help.txt").value_or("<missing>"), earlier);
    for (const auto& e : fs::directory_iterator(qel_)) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(name.find("quill_mark_help") != std::string::npos && name != "quill_mark_help.txt")
            << name << " was left beside the usage file";
    }
}

}  // namespace
