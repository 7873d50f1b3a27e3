// The window layer of a test program: offscreen, with a private runtime folder, started
// once per process however many test files of the program ask for it (or, through
// support/offscreen_app.h, before the first test). Every test that needs windows, messages, menus,
// the clipboard or text drawing through Qt uses this one start: a test program holds all
// test files of its folder, so two different starts in one program would fight over the
// process's one Qt application (a QGuiApplication made first leaves no room for widgets)
// and its runtime folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plat/win/win.h"
#include "support/test_support.h"

namespace qel_test {

// The runtime folder of this test program's window layer (<temporary folder>/rt).
inline const std::filesystem::path& window_runtime_dir() {
    static TempDir dir;
    static const std::filesystem::path rt = dir.path() / "rt";
    return rt;
}

// Starts the window layer the first time it is called: QT_QPA_PLATFORM=offscreen,
// QEL_RUNTIME_DIR at window_runtime_dir(), then plat::win::init. Later calls return the
// first call's result. `name` is the program name Qt sees (the first caller's counts).
inline bool init_window_layer(const char* name = "qel_test") {
    static const bool ok = [name] {
        // Offscreen always; a program may have chosen its offscreen screens beforehand.
        const char* qpa = std::getenv("QT_QPA_PLATFORM");
        if (!qpa || std::string_view(qpa).rfind("offscreen", 0) != 0)
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QEL_RUNTIME_DIR", window_runtime_dir().c_str(), 1);
        static std::string argv0 = name;
        static int argc = 1;
        static char* argv[] = {argv0.data(), nullptr};
        return plat::win::init(argc, argv);
    }();
    return ok;
}

// A GoogleTest environment that starts the window layer before the first test.
class WindowEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(init_window_layer()); }
};

// Lets posted messages arrive.
inline void pump(int ms = 30) { plat::win::run_modal_loop([] { return false; }, ms); }

}  // namespace qel_test
