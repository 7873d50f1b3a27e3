// The frame's test programs run the window layer offscreen, with a private runtime folder
// and a private drive tree (a test that lays its own tree replaces it while it runs), so no
// test reads or writes the user's own drives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "plat/win/win.h"
#include "support/test_support.h"

namespace frame_test {

class WinEnv : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        dir_ = std::make_unique<qel_test::TempDir>();
        setenv("QEL_RUNTIME_DIR", (dir_->path() / "rt").c_str(), 1);
        std::filesystem::create_directories(dir_->path() / "drives" / "C");
        setenv("QEL_DRIVES", (dir_->path() / "drives").c_str(), 1);
        static int argc = 1;
        static char name[] = "frame_test";
        static char* argv[] = {name, nullptr};
        plat::win::init(argc, argv);
    }
    std::unique_ptr<qel_test::TempDir> dir_;
};

inline ::testing::Environment* const kWinEnv =
    ::testing::AddGlobalTestEnvironment(new WinEnv);

}  // namespace frame_test
