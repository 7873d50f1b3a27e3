// The commands of a section of the top README as a test runs them: the section's text, its
// first block of indented command lines, and a command with the README's example names
// replaced by the test's own.
#pragma once

#include "support/test_support.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace readme_steps {

// The text of README.md from the line `heading` (e.g. "### TLS hosts") up to the next
// line starting with `next` (e.g. "## "); empty when there is no such heading.
inline std::string section(const std::string& heading, const std::string& next) {
    const std::string readme =
        qel_test::read_file(std::filesystem::path(QEL_SOURCE_DIR) / "README.md").value_or("");
    const size_t start = readme.find("\n" + heading + "\n");
    if (start == std::string::npos) return {};
    return readme.substr(start, readme.find("\n" + next, start + 1) - start);
}

// The first block of lines of `text` indented by `indent` blanks, without their indent.
inline std::vector<std::string> commands(const std::string& text, size_t indent) {
    std::vector<std::string> steps;
    std::istringstream in(text);
    std::string line;
    const std::string blanks(indent, ' ');
    while (std::getline(in, line)) {
        if (line.rfind(blanks, 0) == 0 && line.find_first_not_of(' ') != std::string::npos)
            steps.push_back(line.substr(line.find_first_not_of(' ')));
        else if (!steps.empty())
            break;
    }
    return steps;
}

// `cmd` with every occurrence of each pair's first text replaced by its second, pair by
// pair in order.
inline std::string substitute(std::string cmd, const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [from, to] : pairs)
        for (size_t p = 0; (p = cmd.find(from, p)) != std::string::npos; p += to.size()) cmd.replace(p, from.size(), to);
    return cmd;
}

// "./run install" as the README's commands name it: the install script over this build
// (what it runs once it has built).
inline std::string install_command() {
    return "bash '" + std::string(QEL_SOURCE_DIR) + "/tools/install-suite.sh' '" +
           std::filesystem::path(QEL_BIN_DIR).parent_path().string() + "'";
}

}  // namespace readme_steps
