// kvt: the terminal frame. Builds the main object, hands the command line to WinMain and
// runs the message loop.
#include <string>

#include "frame/kvt.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"

int main(int argc, char** argv) {
    plat::win::init(argc, argv);
    // The command line as one text, as the frame reads it: the arguments after the
    // program name, joined by blanks, in CP932.
    std::string cmdline;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) cmdline += ' ';
        cmdline += plat::text::utf8_to_cp932(argv[i]);
    }
    static kvt::Kvt app;
    return kvt::WinMain(app, cmdline, plat::process::start_show_state(plat::win::SW_SHOWNORMAL));
}
