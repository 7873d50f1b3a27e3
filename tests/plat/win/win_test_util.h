// Shared pieces of the window tests: one set-up per test program (offscreen Qt, a private
// runtime folder) and a peer process started with posix_spawn.
#pragma once

#include "plat/win/win.h"
#include "support/test_support.h"
#include "support/window_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace win_test {

// Qt (offscreen) and this process's endpoint in a fresh runtime folder, once per program.
inline void ensure_init() {
    ASSERT_TRUE(qel_test::init_window_layer("win_test"));
}

inline double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the loop until pred() holds or ms pass; returns pred().
template <class F>
bool wait_for(F pred, int ms = 5000) {
    plat::win::run_modal_loop([&] { return static_cast<bool>(pred()); }, ms);
    return static_cast<bool>(pred());
}

// The peer program as a child process; its window handles come from its first line.
class Peer {
public:
    explicit Peer(std::vector<std::string> args = {}) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        std::vector<std::string> all{QEL_WIN_PEER};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, all[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(p[1]);
        out_ = p[0];
        std::string line = read_line(10000);
        std::istringstream in(line);
        std::string tag;
        in >> tag >> main >> child;
        if (tag != "HWND") main = child = 0;
    }
    ~Peer() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    pid_t pid() const { return pid_; }
    // Kills the peer and waits until it is gone.
    void kill_now() {
        kill(pid_, SIGKILL);
        wait_exit(5000);
    }
    // Waits for the end of the peer (dispatching messages meanwhile); the exit status, or
    // -1 when it did not end in time.
    int wait_exit(int ms) {
        if (reaped_) return status_;
        int st = 0;
        bool ended = false;
        wait_for([&] { return ended = ended || waitpid(pid_, &st, WNOHANG) == pid_; }, ms);
        if (!ended) return -1;
        reaped_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }

    plat::win::HWND main = 0, child = 0;

    // The peer's next line on stdout (what came within ms; "" when nothing).
    std::string read_line(int ms) {
        std::string s;
        auto t0 = std::chrono::steady_clock::now();
        while (ms_since(t0) < ms) {
            pollfd pf{out_, POLLIN, 0};
            if (poll(&pf, 1, 100) <= 0) continue;
            char c;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') break;
            s += c;
        }
        return s;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

}  // namespace win_test
