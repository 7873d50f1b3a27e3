// An offscreen QGuiApplication for the tests that draw text, read the screen or use the
// clipboard without windows. It is destroyed at the end, so the font caches go with it.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <memory>

namespace common_test {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance()) return;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "common_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QGuiApplication> app_;
};

inline ::testing::Environment* const kGuiEnv =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace common_test
