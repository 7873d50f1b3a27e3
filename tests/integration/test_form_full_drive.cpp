// The form window kvgp2 started by the frame when the temporary drive is full or the drive
// tree cannot be written: the start fails at once, and the box names the file and the
// system's reason.
#include "form_window_fixture.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <fstream>
#include <string>
#include <thread>

using namespace testhost;

namespace {

namespace fs = std::filesystem;

enum class Trouble { full, read_only };

struct Case {
    const char* name;
    Trouble trouble;
    const char* reason;  // the system's reason the box names
};

class FormFullDrive : public form_it::FormWindowTest, public ::testing::WithParamInterface<Case> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(textwin_it::init_window_process("integration_test_form_full_drive")); }
    void TearDown() override {
        FormWindowTest::TearDown();
        if (mounted_) ::umount2(mounted_->c_str(), MNT_DETACH);
    }
    // A small file system of its own at the folder, filled up; false when this process may
    // not mount one.
    bool full_drive_at(const fs::path& folder) {
        fs::create_directories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
        mounted_ = folder;
        std::ofstream fill(folder / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && fill; ++i) fill.write(block.data(), block.size());
        return true;
    }
    // The folder as a read-only view of itself (what a folder of another user is to us:
    // nothing can be made in it); false when this process may not mount.
    bool read_only_at(const fs::path& folder) {
        fs::create_directories(folder);
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        mounted_ = folder;
        return ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    std::string ui_log() const { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }
    std::optional<fs::path> mounted_;
};

// The host's request for a form window is answered 99 at once (never after the 30 s start
// timeout), with a box that names the start-up record's file (or its folder, when no file
// could be made there) and the system's reason; nothing else is blamed.
TEST_P(FormFullDrive, AFormWindowStartFailsAtOnceNamingTheFileAndTheReason) {
    const Case& c = GetParam();
    const fs::path temp = tree_.root() / "C/temp";
    switch (c.trouble) {
    case Trouble::read_only:
        if (!read_only_at(temp)) GTEST_SKIP() << "this process may not mount a folder";
        break;
    case Trouble::full: break;
    }
    ASSERT_NO_FATAL_FAILURE(connect());
    if (c.trouble == Trouble::full && !full_drive_at(temp)) GTEST_SKIP() << "this process may not mount a file system";
    tree_.write("ui.log", "");
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(host_.send_block(5, 'N', "1"));
    auto n = host_.expect(frame(5, 'N'), 40000);
    const auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(n) << "no answer";
    EXPECT_EQ(n->text(), "99");
    EXPECT_LT(waited, std::chrono::seconds(3))
        << "answered after " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    const std::string ui = ui_log();
    const std::string file = c.trouble == Trouble::read_only ? "Write error\\nC:\\temp\\n" : "Write error\\nC:\\temp\\kvt";
    EXPECT_NE(ui.find("box| |" + file), std::string::npos) << ui;
    EXPECT_NE(ui.find(c.reason), std::string::npos) << ui;
    EXPECT_EQ(std::count(ui.begin(), ui.end(), '\n'), 1) << "one box, the one that names the cause\n" << ui;
}

INSTANTIATE_TEST_SUITE_P(Troubles, FormFullDrive,
                         ::testing::Values(Case{"full temporary drive", Trouble::full, "ディスクに十分な空き領域がありません。(112)"},
                                           Case{"temporary folder that cannot be written", Trouble::read_only,
                                                "アクセスが拒否されました。(5)"}));

}  // namespace
