// The user interface and the messages of the process that loads an e-filing library.
//
// A library runs inside its caller (the form window) and must show its dialogs and send
// its messages through the caller's own window and user-interface layers: one message
// loop, one window table, one answer script. So the libraries do not carry these layers;
// their calls are weak references that the dynamic linker binds to the loading program,
// which exports them (host_services.cpp, linked into the program, keeps them in it and
// qel_efile_host_program() in this folder's CMakeLists.txt exports them). In a program that
// does not, the references stay null and the library refuses what needs them, saying why.
#pragma once

#include "plat/ui/dialogs.h"
#include "plat/ui/msgbox.h"
#include "plat/win/win.h"

namespace plat::ui {
int list_choice_dialog(HWND owner, std::string_view caption_cp932, std::string_view prompt_cp932,
                       const std::vector<std::string>& items_cp932, int initial) __attribute__((weak));
int message_box(HWND owner, std::string_view text_cp932, std::string_view caption_cp932, UINT style)
    __attribute__((weak));
}  // namespace plat::ui

namespace plat::win {
LRESULT send_message(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) __attribute__((weak));
}  // namespace plat::win

namespace efile {

inline bool host_has_dialogs() { return &plat::ui::list_choice_dialog != nullptr; }
inline bool host_has_boxes() { return &plat::ui::message_box != nullptr; }
inline bool host_has_messages() { return &plat::win::send_message != nullptr; }

}  // namespace efile
