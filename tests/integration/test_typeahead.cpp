// Keys typed while a program is busy, before it opens a box, on an X server of the test's
// own (Xvfb, 800 x 600) with openbox. The test program (typeahead_child) has its window
// with the keyboard; it stops reading its input as a busy program does, the test types
// Return into its window (the X server queues the key for that window), and the program
// then opens a box owned by the window before it reads the key. The key is the box's, as a
// typed-ahead key is the box's on Windows: the box answers with its default button (OK).
// Before, the toolkit dropped the key as one for a window the box blocks, and the box
// waited for a person. Picture: typeahead_box.png (the X screen).
#include "support/bounds.h"
#include "support/test_support.h"
#include "support/x_display.h"

#include "plat/base/process/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_log(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits at most ms for the log to hold `what`; the log as it stands then.
std::string wait_log(const fs::path& p, const std::string& what, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string now;
    while ((now = read_log(p)).find(what) == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return now;
}

TEST(TypeAhead, AKeyTypedBeforeABoxOpensIsTheBoxs) {
    xdisplay::XDisplay x(800, 600, true);
    ASSERT_TRUE(x.has_server() && x.has_window_manager());
    qel_test::TempDir dir, runtime;
    ::chmod(runtime.path().c_str(), 0700);
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env;
    xdisplay::use_display(x, env);
    env.emplace_back(std::make_unique<qel_test::ScopedEnv>("QEL_RUNTIME_DIR", runtime.path().string()));
    auto child = plat::process::start_host(QEL_TYPEAHEAD_CHILD, {dir.path().string()});
    ASSERT_TRUE(child);
    xdisplay::XClient xc(x.name());
    ASSERT_TRUE(xc.ok());
    const xcb_window_t w = xc.wait_focus(child->pid(), "先行入力", qel_test::kReadyMs);
    ASSERT_NE(w, 0u) << "the program's window never had the keyboard";
    const fs::path log = dir.path() / "log";
    std::ofstream(dir.path() / "go").flush();
    ASSERT_NE(wait_log(log, "busy", qel_test::kReadyMs).find("busy"), std::string::npos);
    // The program reads no input now: the key waits in the X server's queue for its window.
    ASSERT_TRUE(xc.key(xdisplay::keysym::kReturn)) << "nothing had the keyboard";
    std::ofstream(dir.path() / "typed").flush();
    const std::string after = wait_log(log, "answer", qel_test::kReadyMs);
    x.save_png(qel_test::artifacts_dir() / "typeahead_box.png");
    EXPECT_NE(after.find("answer 1\n"), std::string::npos) << "the log: " << after;
    if (child->wait(5000) != plat::process::WAIT_OBJECT_0) child->terminate(1);
}

}  // namespace
