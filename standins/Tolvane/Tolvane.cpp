// Tolvane stand-in: the host-name setter. The frame runs it when its settings file is
// missing or names no host, waits for its end and reads kvterm.txt again.
//
// The host comes from QEL_TOLVANE_HOST (UTF-8). When it is set, the host lines of
// kvterm.txt in the suite folder of the current drive are replaced by one line naming it
// (the file is created when missing; every other line is kept). Unset: the user
// cancelled, and the file stays as it was.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "standins/standin_log.h"

namespace {

// A "$host" item line (blanks and tabs before and inside the key are ignored, any case).
bool is_host_line(const std::string& line) {
    std::string key;
    for (char c : line) {
        if (c == ' ' || c == '\t') continue;
        if (c == '=') break;
        key += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    }
    return key == "$host" || key == "host";
}

}  // namespace

int main(int argc, char** argv) {
    plat::process::init();
    standin::log_call("Tolvane", argc, argv);
    const char* env = std::getenv("QEL_TOLVANE_HOST");
    if (!env || !*env) return 0;
    const std::string folder = std::string(1, plat::path::current_drive()) + ":\\qel";
    const std::string path = folder + "\\kvterm.txt";
    plat::fs::create_directory(folder);
    std::string old = plat::fs::read_file(path).value_or("");
    std::string out = "$host   =  " + plat::text::utf8_to_cp932(env) + "\t\r\n";
    size_t pos = 0;
    while (pos < old.size()) {
        size_t end = old.find('\n', pos);
        end = end == std::string::npos ? old.size() : end + 1;
        std::string line = old.substr(pos, end - pos);
        if (!is_host_line(line)) out += line;
        pos = end;
    }
    // kvterm.txt holds the login texts: owner only.
    if (!plat::fs::write_file(path, out, true)) return 1;
    if (auto host = plat::path::to_host(path)) ::chmod(host->c_str(), 0600);
    return 0;
}
