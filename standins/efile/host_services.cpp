// Linked into a program that loads the e-filing libraries: keeps the user-interface and
// window calls those libraries bind to in the program, whatever the program itself uses
// (efile_host.h).
#include "plat/ui/dialogs.h"
#include "plat/ui/msgbox.h"
#include "plat/win/win.h"

extern "C" __attribute__((used, visibility("default"))) const void* const qel_efile_host_services[] = {
    reinterpret_cast<const void*>(&plat::ui::list_choice_dialog),
    reinterpret_cast<const void*>(&plat::ui::message_box),
    reinterpret_cast<const void*>(&plat::win::send_message),
};
