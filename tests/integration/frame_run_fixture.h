// What the tests of the frame kvt as a real process (with the test child as the text window
// program) lay out before a run and end after it: a private runtime folder and the suite
// folder C:\qel in the test's drive tree, the environment the frame and the test child read,
// and, at the end, every process the test program started.
#pragma once

#include "plat/base/process/process.h"
#include "support/test_support.h"
#include "tools/testhost/host.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace frame_run {

namespace fs = std::filesystem;

using Env = std::vector<std::unique_ptr<qel_test::ScopedEnv>>;

// What the test host waits for from the frame: a block `letter` of window `win` whose text
// matches `pattern`.
using testhost::frame;

// Makes this process the reaper of the programs the frame starts (once per test program),
// creates the runtime folder <root>/rt (0700) into *rt and C:\qel into *qel, copies each
// program (built file, name in C:\qel) there, and sets for the test's length (in *env): the
// runtime folder, the offscreen platform, the frame's UI log and script (ui.log, ui.txt),
// the test child's log (child.log), no silent child, no timed child keys, and no leak
// report (leaks of a frame a test ends by force are not what these tests look at).
// Call it under ASSERT_NO_FATAL_FAILURE.
inline void lay_out(qel_test::DriveTree& tree, const std::vector<std::pair<fs::path, std::string>>& programs,
                    fs::path* rt, fs::path* qel, Env* env) {
    static bool reaper = [] { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }();
    ASSERT_TRUE(reaper);
    *rt = tree.root() / "rt";
    fs::create_directories(*rt);
    chmod(rt->c_str(), 0700);
    *qel = tree.drive('C') / "qel";
    fs::create_directories(*qel);
    for (const auto& [file, name] : programs) fs::copy_file(file, *qel / name);
    auto set = [env](const char* name, std::optional<std::string> value) {
        env->emplace_back(std::make_unique<qel_test::ScopedEnv>(name, std::move(value)));
    };
    set("QEL_RUNTIME_DIR", rt->string());
    set("QT_QPA_PLATFORM", "offscreen");
    set("QEL_UI_LOG", (tree.root() / "ui.log").string());
    set("QEL_UI_SCRIPT", (tree.root() / "ui.txt").string());
    set("QEL_TEST_CHILD_LOG", (tree.root() / "child.log").string());
    set("QEL_TEST_CHILD_SILENT", std::nullopt);
    set("QEL_TEST_CHILD_KEYS", std::nullopt);
}

// lay_out for the frame with the test child as its text window program, an empty UI script
// and the plain settings file (a host that does not answer, only -h= connects; no auto
// exit). Call it under ASSERT_NO_FATAL_FAILURE.
inline void lay_out_with_test_child(qel_test::DriveTree& tree, const fs::path& kvt, const fs::path& child,
                                    fs::path* rt, fs::path* qel, Env* env) {
    ASSERT_NO_FATAL_FAILURE(lay_out(tree, {{kvt, "kvt.exe"}, {child, "test_child.exe"}}, rt, qel, env));
    tree.write("ui.txt", "");
    tree.write("C/qel/kvterm.txt",
               "$host = nohost-a.invalid\r\n$winjob = C:\\qel\\test_child.exe\r\n$auto_exit = 0\r\n");
}

// A second frame of the suite folder qel, started from drive C against host; the caller
// takes its connection with host.accept.
inline std::optional<plat::process::Process> start_second_frame(const fs::path& qel, const testhost::Host& host) {
    plat::process::StartOptions opt;
    opt.current_directory = "C:\\";
    return plat::process::start_host(qel / "kvt.exe", {"-h=127.0.0.1:" + std::to_string(host.port())}, opt);
}

// Ends whatever the test program started and is still running (the frame's children, a
// relay, a second frame), in rounds, as a process may start another while it is ended.
inline void end_own_children() {
    for (int round = 0; round < 3; ++round) {
        for (pid_t p : qel_test::own_children()) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }
}

// Prints those of the named files of the drive tree that exist to stderr (after a failed
// test), each under a line "---- <name>".
inline void print_logs(const qel_test::DriveTree& tree, std::initializer_list<const char*> names) {
    for (const char* f : names) {
        auto t = qel_test::read_file(tree.root() / f);
        if (t) std::fprintf(stderr, "---- %s\n%s", f, t->c_str());
    }
}

// Every line the frame logged (its run folders under <qel>/kvtlog), in one text.
inline std::string frame_logs(const fs::path& qel) {
    std::string all;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(qel / "kvtlog", ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) all += qel_test::read_file(it->path()).value_or("");
    return all;
}

}  // namespace frame_run
