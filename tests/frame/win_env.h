// The frame's test programs run the window layer offscreen, with a private runtime folder
// and a private drive tree (a test that lays its own tree replaces it while it runs), so no
// test reads or writes the user's own drives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/test_support.h"
#include "support/window_env.h"

namespace frame_test {

// A test program may give the offscreen screens (the platform's JSON screen list) before
// its tests run, e.g. to place the screen away from the origin.
inline std::string& offscreen_screens() {
    static std::string s;
    return s;
}

class WinEnv : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<qel_test::TempDir>();
        if (!offscreen_screens().empty()) {
            const std::filesystem::path config = dir_->path() / "screens.json";
            std::ofstream(config) << offscreen_screens();
            setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
        }
        std::filesystem::create_directories(dir_->path() / "drives" / "C");
        setenv("QEL_DRIVES", (dir_->path() / "drives").c_str(), 1);
        ASSERT_TRUE(qel_test::init_window_layer("frame_test"));
    }
    std::unique_ptr<qel_test::TempDir> dir_;
};

inline ::testing::Environment* const kWinEnv =
    ::testing::AddGlobalTestEnvironment(new WinEnv);

}  // namespace frame_test
