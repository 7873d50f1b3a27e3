// The scripted user interface's log and script of a test: boxes, menus and dialogs answer
// from the script and write what they showed to the log.
#pragma once

#include "plat/ui/script.h"
#include "support/test_support.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qel_test {

// QEL_UI_LOG (and optionally QEL_UI_SCRIPT) pointing into a temporary folder for the
// lifetime of the object; the script starts afresh.
class UiCapture {
public:
    explicit UiCapture(const std::vector<std::string>& script = {})
        : log_path_(dir_.path() / "ui.log"),
          script_path_(dir_.path() / "ui.script"),
          log_env_("QEL_UI_LOG", log_path_.string()),
          script_env_("QEL_UI_SCRIPT", script_path_.string()) {
        std::ofstream out(script_path_);
        for (const auto& line : script) out << line << "\n";
        plat::ui::reset_script();
    }
    ~UiCapture() { plat::ui::reset_script(); }

    // The log lines written so far (UTF-8).
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(log_path_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    const std::filesystem::path& log_path() const { return log_path_; }
    // The texts of the boxes shown so far, in order (UTF-8; line ends as the two
    // characters \n, as the log writes them).
    std::vector<std::string> box_texts() const {
        std::vector<std::string> texts;
        for (const std::string& line : lines()) {
            if (line.rfind("box|", 0) != 0) continue;
            // box|caption|text|style|answer: the caption holds no "|" of its own here.
            size_t text = line.find('|', 4) + 1;
            size_t style = line.rfind('|', line.rfind('|') - 1);
            texts.push_back(line.substr(text, style - text));
        }
        return texts;
    }

private:
    TempDir dir_;
    std::filesystem::path log_path_;
    std::filesystem::path script_path_;
    ScopedEnv log_env_;
    ScopedEnv script_env_;
};

}  // namespace qel_test
