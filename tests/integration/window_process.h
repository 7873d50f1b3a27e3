// A test program that talks to the suite's window programs as a window process of their
// runtime folder: the folder, and the one-time set-up of this process (sub-reaper of the
// programs its children start, a private runtime folder, the window layer offscreen).
#pragma once

#include "plat/win/win.h"
#include "support/test_support.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace textwin_it {

namespace fs = std::filesystem;
namespace win = plat::win;

// The runtime folder of the whole test program: this process has its own endpoint there,
// next to the frame's and the text windows'.
inline fs::path& runtime_dir() {
    static fs::path rt;
    return rt;
}

// Once per test program: this process becomes the reaper of its grandchildren (the text
// windows the frame starts), and joins a private runtime folder offscreen as `name`.
inline bool init_window_process(const char* name) {
    static bool ok = [name] {
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
        static qel_test::TempDir dir;
        runtime_dir() = dir.path() / "rt";
        fs::create_directories(runtime_dir());
        chmod(runtime_dir().c_str(), 0700);
        setenv("QEL_RUNTIME_DIR", runtime_dir().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static std::string argv0 = name;
        static int argc = 1;
        static char* argv[] = {argv0.data(), nullptr};
        return win::init(argc, argv);
    }();
    return ok;
}

// The windows of the runtime folder (one file w<handle> per window that lives), of every
// process in it.
inline std::vector<win::HWND> runtime_windows() {
    std::vector<win::HWND> out;
    for (const auto& e : fs::directory_iterator(runtime_dir())) {
        std::string n = e.path().filename().string();
        if (n.size() < 2 || n[0] != 'w' || n.find_first_not_of("0123456789", 1) != std::string::npos) continue;
        out.push_back(static_cast<win::HWND>(std::stoul(n.substr(1))));
    }
    return out;
}

}  // namespace textwin_it
