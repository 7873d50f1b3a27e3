// What the e-filing tests lay out for each case: the suite installed into a temporary
// drive tree, and in a folder of the test the stand-ins' call log, the scripted user
// interface's log and its scripts. A fixture derives from it beside ::testing::Test and
// calls install() first in its SetUp.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "plat/ui/script.h"
#include "support/test_support.h"

namespace qel_test {

// The answer an e-filing program's result file holds while its run has not ended (written
// before its work, replaced by the final answer at the end).
inline constexpr std::string_view kUnfinishedAnswer = "[STATUS]\r\nERROR\r\nCODE=-20\r\nMESSAGE=the run has not ended\r\n";

// Whether the file holds a final answer: it exists and is not the unfinished answer.
inline bool holds_final_answer(const std::filesystem::path& p) {
    if (!std::filesystem::exists(p)) return false;
    const auto bytes = read_file(p);
    return bytes && *bytes != kUnfinishedAnswer;
}

class EfileBench {
protected:
    EfileBench()
        : standin_log_env_("QEL_STANDIN_LOG", (logs_.path() / "standin.log").string()),
          ui_log_env_("QEL_UI_LOG", (logs_.path() / "ui.log").string()) {
        script("");
    }
    ~EfileBench() { plat::ui::reset_script(); }

    // tools/install-suite.sh into the drive tree; false when it failed.
    bool install() {
        if (!install_suite(tree_.root())) return false;
        suite_ = tree_.drive('C') / "qel";
        return true;
    }

    // The answers of the scripted user interface, one a line (a new script file each time).
    void script(const std::string& lines) {
        const std::filesystem::path file = logs_.path() / ("script" + std::to_string(scripts_++) + ".txt");
        std::ofstream(file, std::ios::binary) << lines;
        ui_script_env_.reset();  // restores the earlier value first, then the new one is set
        ui_script_env_ = std::make_unique<ScopedEnv>("QEL_UI_SCRIPT", file.string());
        plat::ui::reset_script();
    }

    const std::filesystem::path& logs() const { return logs_.path(); }
    std::string standin_log() const { return read_file(logs_.path() / "standin.log").value_or(""); }  // UTF-8
    std::string ui_log() const { return read_file(logs_.path() / "ui.log").value_or(""); }
    // A host path on drive C.
    std::filesystem::path c(const std::string& rel) const { return tree_.drive('C') / rel; }

    // Waits for a file a started program writes (whole: written beside it, then renamed),
    // until it holds the run's final answer.
    static bool wait_for(const std::filesystem::path& p, int seconds = 60) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (holds_final_answer(p)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    DriveTree tree_;
    std::filesystem::path suite_;  // C:\qel, once installed

private:
    TempDir logs_;
    ScopedEnv standin_log_env_, ui_log_env_;
    std::unique_ptr<ScopedEnv> ui_script_env_;
    int scripts_ = 0;
};

}  // namespace qel_test
