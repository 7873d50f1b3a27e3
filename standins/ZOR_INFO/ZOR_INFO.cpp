// ZOR_INFO stand-in: the system information program. The frame starts it as
// "\qel\ZOR_INFO.exe -kvt", waits until it is ready for input and relies on nothing else:
// it records its call in $QEL_STANDIN_LOG and ends.
#include "standins/standin_log.h"

int main(int argc, char** argv) {
    standin::log_call("ZOR_INFO", argc, argv);
    return 0;
}
