// Shared set-up of the print job tests: the window layer offscreen with a private runtime
// folder, and (in the programs built with the receiver, QEL_PRINTOUT_RECEIVER) the caller
// window of another process that writes down every WM__PRINTOUT it receives.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "plat/base/process/process.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "support/window_env.h"

namespace job_test {

// Starts the window layer offscreen with its runtime folder at DIR/rt of a temporary
// folder DIR. A test program derives to prepare more before the start (prepare) or after
// it (started).
class WinEnv : public ::testing::Environment {
public:
    explicit WinEnv(const char* program) : program_(program) {}
    void SetUp() override {
        dir_ = std::make_unique<qel_test::TempDir>();
        prepare(dir_->path());
        ASSERT_TRUE(qel_test::init_window_layer(program_));
        started();
    }
    // The test program's one runtime folder (every environment of the program shares it).
    std::filesystem::path runtime_dir() const { return qel_test::window_runtime_dir(); }

protected:
    virtual void prepare(const std::filesystem::path& /*dir*/) {}
    virtual void started() {}

private:
    const char* program_;
    std::unique_ptr<qel_test::TempDir> dir_;
};

// Lines of a text file that contain `what`.
inline int count_lines(const std::filesystem::path& p, const std::string& what) {
    std::ifstream in(p);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find(what) != std::string::npos;
    return n;
}

#ifdef QEL_PRINTOUT_RECEIVER
// The receiver window in its own process; it ends on WM_CLOSE or after lifetime_ms.
struct Receiver {
    qel_test::TempDir dir;
    std::optional<plat::process::Process> proc;
    plat::win::HWND hwnd = 0;
    std::filesystem::path log = dir.path() / "printout.log";
    explicit Receiver(int lifetime_ms) {
        auto hfile = dir.path() / "hwnd.txt";
        proc = plat::process::start_host(QEL_PRINTOUT_RECEIVER, {hfile.string(), log.string(), std::to_string(lifetime_ms)});
        // Ready once it has written its handle (a readiness wait), or ended without.
        qel_test::within(qel_test::kReadyMs, [&] {
            return std::filesystem::exists(hfile) || !proc || proc->wait(0) == plat::process::WAIT_OBJECT_0;
        });
        std::ifstream(hfile) >> hwnd;
    }
    ~Receiver() {
        if (hwnd) plat::win::send_message(hwnd, plat::win::WM_CLOSE, 0, 0);
        if (proc) proc->wait(5000);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    // The replies WM__PRINTOUT (wParam 0, lParam 0) received so far.
    int replies() const { return count_lines(log, "PRINTOUT 0 0"); }
    // How many connections from process `pid` the receiver holds, as it answers a question
    // posted to it (its line in the log, a readiness wait): taken from its queue behind
    // every message queued before the question arrived. -1 when no answer came.
    int connections_of(pid_t pid) {
        const std::string asked = "CONNECTIONS " + std::to_string(++questions_) + " ";
        if (!plat::win::post_message(hwnd, kAskConnections, static_cast<plat::win::WPARAM>(pid), questions_)) return -1;
        int n = -1;
        qel_test::within(qel_test::kReadyMs, [&] {
            std::ifstream in(log);
            std::string line;
            while (std::getline(in, line))
                if (line.rfind(asked, 0) == 0) n = std::atoi(line.c_str() + asked.size());
            return n >= 0;
        });
        return n;
    }
    // The replies of `program`, which has ended, once none of it can still come. It puts
    // each reply on its way on its connection to the receiver before it waits for the
    // answer, and an ending signal gives that wait up, so a reply may land after the
    // program's end. The receiver reads a connection to its end and serves every request
    // read from it (a reply sent is written down, a posted one queued) before it closes it;
    // the program's end closes its side. So once the receiver answered that it holds no
    // connection from the program, a question posted after that answer is taken from its
    // queue behind every message of the program: its answer comes after all the program's
    // replies were written down.
    int replies_of_ended(pid_t program) {
        int held = -1;
        qel_test::within(qel_test::kReadyMs, [&] { return (held = connections_of(program)) <= 0; });
        EXPECT_EQ(held, 0) << "the receiver still holds a connection from process " << program << " (-1: no answer)";
        EXPECT_EQ(connections_of(program), 0) << "the receiver gave no answer behind the program's messages";
        return replies();
    }

private:
    static constexpr plat::win::UINT kAskConnections = 2030;  // printout_receiver.cpp
    plat::win::LPARAM questions_ = 0;
};
#endif

}  // namespace job_test
