// kvgp2: the form window program. One process per form window of a frame.
#include "forms/kvgp2.h"
#include "forms/wndproc.h"
#include "plat/base/process/process.h"
#include "plat/win/win.h"

int main(int argc, char** argv) {
    plat::win::init(argc, argv);
    static kvgp2::Kvgp2 k;
    return kvgp2::WinMain(k, plat::process::command_line(), plat::process::start_show_state(plat::win::SW_SHOWNORMAL));
}
