// Pellucid stand-in: the image base folder program. The frame starts it without arguments
// and waits for its end; it relies on nothing else. What the program changes, the image
// base folder (section IMAGE, key $BASEFOLDER of qel\quill_mark.inf), is read by the form
// window and the print program.
//
// The folder comes from QEL_PELLUCID_FOLDER (UTF-8): when it is set, it is written to
// quill_mark.inf in the suite folder of the current drive (an empty value clears the
// folder). Unset: the user cancelled and nothing changes. The call goes to
// $QEL_STANDIN_LOG.
#include <cstdlib>
#include <string>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "standins/standin_log.h"

int main(int argc, char** argv) {
    plat::process::init();
    standin::log_call("Pellucid", argc, argv);
    const char* env = std::getenv("QEL_PELLUCID_FOLDER");
    if (!env) return 0;
    const std::string folder = std::string(1, plat::path::current_drive()) + ":\\qel";
    plat::fs::create_directory(folder);
    auto st = plat::profile::write_string(folder + "\\quill_mark.inf", "IMAGE", "$BASEFOLDER",
                                          plat::text::utf8_to_cp932(env));
    return st == plat::profile::Status::ok ? 0 : 1;
}
