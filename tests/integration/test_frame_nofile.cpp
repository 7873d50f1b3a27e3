// The frame kvt under an open-file limit that leaves it just enough to start (as `prlimit
// --nofile=N kvt ...` starts it): the host's window request finds no descriptor left for the
// child or for the child's report. The frame must say so at once (99 within a second or
// so, with a box that names the cause), never stall until its start timeout, and go on
// serving the host.
#include "tools/testhost/host.h"
#include "tools/testhost/wire.h"

#include "frame_run_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

using namespace testhost;

namespace {

namespace fs = std::filesystem;

class FrameNoFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(frame_run::lay_out_with_test_child(tree_, QEL_KVT, QEL_TEST_CHILD, &rt_, &qel_, &env_));
    }
    void TearDown() override {
        end_frame();
        frame_run::end_own_children();
        if (HasFailure()) frame_run::print_logs(tree_, {"ui.log", "child.log"});
    }

    // Starts the frame as a shell starts it under `prlimit --nofile=limit` (0: no limit of
    // its own): fork, every signal at its default action, the limit, exec. Takes its
    // connection; false when it did not connect.
    bool start_frame(rlim_t limit, Host& host) {
        const std::string program = (qel_ / "kvt.exe").string();
        const std::string arg = "-h=127.0.0.1:" + std::to_string(host.port());
        const std::string cwd = (tree_.root() / "C").string();
        pid_ = fork();
        if (pid_ == 0) {
            qel_test::default_signals_in_child();
            // Only the standard descriptors, as from a terminal: none of this test program's.
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            if (limit) {
                rlimit r{limit, limit};
                if (setrlimit(RLIMIT_NOFILE, &r) != 0) _exit(125);
            }
            if (chdir(cwd.c_str()) != 0) _exit(126);
            char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
            execv(program.c_str(), argv);
            _exit(127);
        }
        // Its connection, or its end (a limit too small for it to start).
        for (int i = 0; pid_ > 0 && i < 80; ++i) {
            if (host.accept(250)) return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
        }
        return false;
    }
    void end_frame() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    // The highest descriptor number the frame holds.
    int highest_fd() const {
        int high = -1;
        const std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') high = std::max(high, std::atoi(e->d_name));
            closedir(d);
        }
        return high;
    }
    std::string ui_log() const { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }

    qel_test::DriveTree tree_;
    fs::path rt_, qel_;
    frame_run::Env env_;
    pid_t pid_ = -1;
};

TEST_F(FrameNoFile, AWindowRequestWithoutDescriptorsFailsAtOnceWithItsCause) {
    // What the frame holds once it runs and is connected, without a limit.
    rlim_t need = 0;
    {
        Host probe;
        ASSERT_TRUE(start_frame(0, probe)) << "the frame did not connect";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        need = static_cast<rlim_t>(highest_fd() + 1);
        end_frame();
    }
    ASSERT_GT(need, 3u);
    // From the smallest limit with which it starts and connects ("just enough to start")
    // upwards: every window request is answered at once, a window (01) while descriptors
    // last, else 99 with a box that names the cause; the frame goes on. At least one limit
    // must be tight enough to fail.
    int failed = 0;
    int started = 0;
    for (rlim_t limit = need > 2 ? need - 2 : need; limit < need + 8 && started < 5; ++limit) {
        Host host;
        if (!start_frame(limit, host)) {
            end_frame();
            continue;
        }
        ++started;
        SCOPED_TRACE("limit " + std::to_string(limit));
        tree_.write("ui.log", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tree_.write("C/qel/krzaimu/ping.txt", "pong");
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(host.send_block(5, 'N', "0"));
        auto r = host.expect(frame(5, 'N'), 40000);
        const auto waited = std::chrono::steady_clock::now() - t0;
        ASSERT_TRUE(r) << "no answer";
        std::fprintf(stderr, "limit %lu: answer %s after %ld ms\n", static_cast<unsigned long>(limit), r->text().c_str(),
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
        EXPECT_LT(waited, std::chrono::seconds(3));
        if (r->text() == "99") {
            ++failed;
            bool boxed = false;
            for (int i = 0; i < 100 && !boxed; ++i) {
                boxed = ui_log().find("開いているファイルが多すぎます") != std::string::npos;
                if (!boxed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(boxed) << ui_log();
        } else {
            EXPECT_EQ(r->text(), "01");
        }
        // The frame goes on: the host's next request is served.
        auto g = host.get_file(99, "C:\\qel\\krzaimu\\ping.txt", 20000);
        ASSERT_TRUE(g) << "the frame stopped serving the host";
        EXPECT_EQ(g->payload, "pong");
        EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the frame ended";
        end_frame();
        frame_run::end_own_children();
    }
    EXPECT_GT(started, 0);
    EXPECT_GT(failed, 0) << "no limit was tight enough to fail the request";
}

}  // namespace
