// kvhost stand-in: the host chooser. The frame waits for its end and then reads the
// result file kvqelhost.txt in the suite folder of the current drive: one "host=" line
// per chosen host, or the word "exit" when the user cancelled.
//
// The choice comes from QEL_KVHOST_CHOICE (UTF-8): hosts separated by ";". Unset, empty
// or "exit": the user cancelled.
#include <cstdlib>
#include <string>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "standins/standin_log.h"

int main(int argc, char** argv) {
    plat::process::init();
    standin::log_call("kvhost", argc, argv);
    const char* env = std::getenv("QEL_KVHOST_CHOICE");
    std::string choice = env ? env : "";
    std::string out;
    if (choice.empty() || choice == "exit") {
        out = "exit\r\n";
    } else {
        size_t start = 0;
        while (start <= choice.size()) {
            size_t end = choice.find(';', start);
            if (end == std::string::npos) end = choice.size();
            std::string host = choice.substr(start, end - start);
            if (!host.empty()) out += "host=" + plat::text::utf8_to_cp932(host) + "\r\n";
            start = end + 1;
        }
        if (out.empty()) out = "exit\r\n";
    }
    const std::string folder = std::string(1, plat::path::current_drive()) + ":\\qel";
    plat::fs::create_directory(folder);
    return plat::fs::write_file(folder + "\\kvqelhost.txt", out) ? 0 : 1;
}
