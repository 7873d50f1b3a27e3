// A start of the window layer in a login without XDG_RUNTIME_DIR: the toolkit gets a private
// folder of the suite's runtime folder, says nothing about a missing runtime folder and makes
// no folder of its own in the temporary folder; the suite's own runtime folder stays where
// it was.
#include "win_test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QStandardPaths>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildMark = "QEL_TOOLKIT_RUNTIME_CHILD";

// In the child: the window layer started with the environment the parent gave, and the
// toolkit asked for its runtime folder as it does at its start.
void child_side() {
    win_test::ensure_init();
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(rt && *rt) << "the toolkit was given no runtime folder";
    struct stat st {};
    ASSERT_EQ(::lstat(rt, &st), 0) << rt;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 077, 0u) << "not private";
    // Inside the suite's runtime folder, which is still the one the start had.
    EXPECT_EQ(fs::path(rt).parent_path(), qel_test::window_runtime_dir());
    EXPECT_EQ(std::string(std::getenv("QEL_RUNTIME_DIR")), qel_test::window_runtime_dir().string());
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString(), std::string(rt));
}

TEST(ToolkitRuntime, AStartWithoutXdgRuntimeDirIsQuietAndLeavesNothingInTheTemporaryFolder) {
    if (std::getenv(kChildMark)) {
        child_side();
        return;
    }
    qel_test::TempDir tmp;
    const fs::path err = tmp.path() / "child.err", scratch = tmp.path() / "tmp";
    fs::create_directory(scratch);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("XDG_RUNTIME_DIR=", 0) == 0 || v.rfind("TMPDIR=", 0) == 0 || v.rfind("QEL_RUNTIME_DIR=", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.push_back("TMPDIR=" + scratch.string());
    env.push_back(std::string(kChildMark) + "=1");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe",
                filter = "--gtest_filter=ToolkitRuntime.AStartWithoutXdgRuntimeDirIsQuietAndLeavesNothingInTheTemporaryFolder";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string said = qel_test::read_file(err).value_or("");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_EQ(said.find("XDG_RUNTIME_DIR"), std::string::npos) << said;
    for (const auto& e : fs::directory_iterator(scratch))
        EXPECT_NE(e.path().filename().string().rfind("runtime-", 0), 0u) << "left in the temporary folder: " << e.path();
}

}  // namespace
