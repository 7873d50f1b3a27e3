// kvtw: the text window program. One process per text window of a frame.
#include <string>

#include "plat/base/process/process.h"
#include "plat/win/win.h"
#include "textwin/kvtw.h"

int main(int argc, char** argv) {
    using namespace kvtw;
    plat::win::init(argc, argv);
    static Kvtw k;
    // The command line exactly as the frame wrote it (CP932); WinMain drops the program item.
    return WinMain(k, plat::process::command_line(), plat::process::start_show_state(plat::win::SW_SHOWNORMAL));
}
