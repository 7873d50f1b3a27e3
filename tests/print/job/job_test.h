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
        for (int i = 0; i < 1000 && !std::filesystem::exists(hfile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
};
#endif

}  // namespace job_test
