// An offscreen Qt application through the window layer, for the tests that draw, show
// menus or use the clipboard.
#pragma once

#include "plat/win/win.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace common_test {

class WindowEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        runtime_ = std::make_unique<qel_test::TempDir>();
        setenv("QEL_RUNTIME_DIR", (runtime_->path() / "rt").c_str(), 1);
        static int argc = 1;
        static char name[] = "common_test";
        static char* argv[] = {name, nullptr};
        plat::win::init(argc, argv);
    }

private:
    std::unique_ptr<qel_test::TempDir> runtime_;
};

inline ::testing::Environment* const kWindowEnv =
    ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

// Lets posted messages arrive.
inline void pump(int ms = 30) { plat::win::run_modal_loop([] { return false; }, ms); }

}  // namespace common_test
