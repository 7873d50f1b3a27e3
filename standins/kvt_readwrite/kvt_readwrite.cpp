// Stand-in for the file get/put program. The text window starts it as
//   kvt_readwrite <host name> <the host's transfer arguments: get|put, host file, Windows file>
// and waits only until it is idle; nothing reads its result. It logs the call with every
// argument quoted by the Windows splitting rules (so the log shows where each item begins
// and ends) and ends with 0, or 2 when it got no host name.
#include "standins/standin_log.h"

int main(int argc, char** argv) {
    standin::log_call_quoted("kvt_readwrite", argc, argv);
    return argc < 2 ? 2 : 0;
}
