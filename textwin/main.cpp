// kvtw: the text window program. One process per text window of a frame.
#include <string>

#include "common/text_helpers.h"
#include "plat/win/win.h"
#include "textwin/kvtw.h"

Kvtw* g_kvtw = nullptr;

int main(int argc, char** argv) {
    plat::win::init(argc, argv);
    static Kvtw k;
    g_kvtw = &k;
    // The command line as one string, as the frame wrote it (items after the program).
    std::string cmdline;
    for (int i = 0; i < argc; ++i) {
        if (i) cmdline += ' ';
        cmdline += argv[i];
    }
    return WinMain(k, cmdline, plat::win::SW_SHOWNORMAL);
}
