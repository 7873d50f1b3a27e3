// Shared fixture of the tests that run the text window kvtw as a real process: a drive tree
// with the frame kvt and kvtw in C:\qel, the test host the frame connects to, and this test
// program as a window process of the same runtime folder (it sends the window messages a
// user's keys and clicks would be). Each test program names itself, and may lay more files
// and settings, through the hooks below.
#pragma once

#include "tools/testhost/host.h"
#include "tools/testhost/wire.h"

#include "plat/base/process/process.h"
#include "plat/win/win.h"
#include "support/bounds.h"
#include "support/test_support.h"
#include "window_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace textwin_it {

namespace fs = std::filesystem;
namespace win = plat::win;

using testhost::frame;

// Whether a process runs (a zombie does not).
inline bool process_alive(pid_t pid) {
    if (kill(pid, 0) != 0) return false;
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(st, line);
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class TextWinProcessTest : public ::testing::Test {
protected:
    // More settings lines after the common ones (host names, kvtw as the window program,
    // no automatic end).
    virtual std::string extra_settings() const { return ""; }
    // Files of the drive tree shown when a test failed, beside the UI log and kvtw's log.
    virtual std::vector<std::string> extra_logs() const { return {}; }

    void SetUp() override {
        qel_ = tree_.drive('C') / "qel";
        fs::create_directories(qel_ / "kvinf");
        fs::copy_file(QEL_KVT, qel_ / "kvt.exe");
        fs::copy_file(QEL_KVTW, qel_ / "kvtw.exe");
        set_env("QEL_UI_LOG", (tree_.root() / "ui.log").string());
        set_env("QEL_UI_SCRIPT", (tree_.root() / "ui.txt").string());
        tree_.write("ui.txt", "");
        tree_.write("C/qel/kvterm.txt",
                    "$host   =  nohost-a.invalid\r\n$host   =  nohost-b.invalid\r\n"
                    "$winjob  =  C:\\qel\\kvtw.exe\r\n$auto_exit = 0\r\n" +
                        extra_settings());
    }

    void TearDown() override {
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        if (kvt_) kvt_->wait(5000);
        kvt_.reset();
        for (int round = 0; round < 3; ++round) {
            for (pid_t p : qel_test::own_children()) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
        if (HasFailure()) {
            std::vector<std::string> logs{"ui.log"};
            for (auto& f : extra_logs()) logs.push_back(f);
            logs.push_back("C/qel/kvinf/KvtwErrorLog.txt");
            for (const auto& f : logs) {
                auto t = qel_test::read_file(tree_.root() / f);
                if (t) std::fprintf(stderr, "---- %s\n%s", f.c_str(), t->c_str());
            }
            for (const auto& e : host_.events()) std::fprintf(stderr, "%s\n", testhost::format_event(e).c_str());
        }
    }

    // Sets an environment variable for the test's length (the programs started inherit it).
    void set_env(const char* name, const std::string& value) {
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>(name, value));
    }

    // Starts the frame with -h=127.0.0.1:<port> (the caller takes its connection).
    void start_frame(int port) {
        plat::process::StartOptions opt;
        opt.show = plat::process::SW_SHOWNORMAL;
        opt.current_directory = "C:\\";
        std::vector<std::string> args{"-h=127.0.0.1:" + std::to_string(port)};
        kvt_ = plat::process::start_host(qel_ / "kvt.exe", args, opt,
                                         plat::process::join_command_line({"C:\\qel\\kvt.exe", args[0]}));
        ASSERT_TRUE(kvt_) << "kvt did not start";
    }

    // Starts the frame against the test host and takes its connection.
    void connect() {
        ASSERT_NO_FATAL_FAILURE(start_frame(host_.port()));
        ASSERT_TRUE(host_.accept(qel_test::kReadyMs)) << "the frame did not connect";
    }

    // A text window's handle: a live window of a process other than this one and the frame,
    // as the runtime folder lists them (one file w<handle> per live window), whose title
    // starts with title_prefix (the title is "Z%04d :"), other than `besides`.
    win::HWND find_text_window(int ms, std::string_view title_prefix = "Z", win::HWND besides = 0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            for (win::HWND h : runtime_windows()) {
                if (h == besides) continue;
                pid_t owner = win::window_process(h);
                if (owner == getpid() || owner == kvt_->pid() || !win::is_window(h)) continue;
                if (win::get_window_text(h).rfind(title_prefix, 0) != 0) continue;
                return h;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    }

    // Opens a text window for host window 5 and returns its handle.
    win::HWND open_text_window() {
        EXPECT_TRUE(host_.send_block(5, 'N', "0"));
        auto r = host_.expect(frame(5, 'N'), qel_test::kReadyMs);
        EXPECT_TRUE(r) << "no 'N' answer";
        if (!r) return 0;
        EXPECT_EQ(r->text(), "01");
        win::HWND h = find_text_window(qel_test::kReadyMs);
        EXPECT_NE(h, 0u) << "no text window";
        return h;
    }

    // Expects exactly these key frames next, in order, each a fixed block of window 1.
    void expect_keys(const std::vector<std::string>& codes, const std::string& what) {
        for (const auto& c : codes) {
            auto r = host_.expect(frame(-1, 'K'), 5000);
            ASSERT_TRUE(r) << what << ": no key " << c;
            EXPECT_EQ(r->win, 1) << what;
            EXPECT_EQ(r->text(), c) << what;
            EXPECT_EQ(r->block, testhost::fixed_block(1, 'K', c)) << what;
        }
    }

    // Host data in as few fixed 'L' blocks as the two length digits allow.
    void send_screen(std::string_view bytes) {
        while (!bytes.empty()) {
            std::string_view part = bytes.substr(0, 90);
            ASSERT_TRUE(host_.send_block(1, 'L', part));
            bytes.remove_prefix(part.size());
        }
    }

    qel_test::DriveTree tree_;
    fs::path qel_;
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env_;
    testhost::Host host_;
    std::optional<plat::process::Process> kvt_;
};

}  // namespace textwin_it
