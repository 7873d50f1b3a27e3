// Stand-in for the file get/put program. The text window starts it as
//   kvt_readwrite <host name> <the host's transfer arguments: get|put, host file, Windows file>
// and waits only until it is idle; nothing reads its result. It logs the call with every
// argument quoted by the Windows splitting rules (so the log shows where each item begins
// and ends) and ends with 0, or 2 when it got no host name.
#include <string>
#include <vector>

#include "plat/base/process/process.h"
#include "standins/standin_log.h"

int main(int argc, char** argv) {
    std::vector<std::string> quoted;
    std::vector<char*> items{argv[0]};
    for (int i = 1; i < argc; ++i) quoted.push_back(plat::process::quote_argument(argv[i]));
    for (auto& q : quoted) items.push_back(q.data());
    standin::log_call("kvt_readwrite", static_cast<int>(items.size()), items.data());
    return argc < 2 ? 2 : 0;
}
