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
    // The replies of a program that has ended and replied, once the first is written down
    // (a readiness wait). The program puts each reply on its way before it waits for the
    // answer (which the receiver gives once it has written the reply down); it goes on
    // after the answer, or at once when an ending signal gave the wait up, and then the
    // reply lands after the program's end. A program that has ended sends no more: what
    // it sent is on its way in order, the first reply ahead of any second.
    int replies_of_ended() const {
        qel_test::within(qel_test::kReadyMs, [&] { return replies() > 0; });
        return replies();
    }
};
#endif

}  // namespace job_test
