// Message boxes (MessageBoxA / MessageBoxW).
#pragma once

#include "plat/win/win.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::ui {

using plat::win::HWND;
using plat::win::UINT;

// ---- styles (Win32 values) -------------------------------------------------------------
constexpr UINT MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
               MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5, MB_CANCELTRYCONTINUE = 0x6,
               MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONERROR = 0x10, MB_ICONHAND = 0x10, MB_ICONSTOP = 0x10,
               MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONEXCLAMATION = 0x30,
               MB_ICONINFORMATION = 0x40, MB_ICONASTERISK = 0x40, MB_ICONMASK = 0xF0;
constexpr UINT MB_DEFBUTTON1 = 0x000, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
               MB_DEFBUTTON4 = 0x300, MB_DEFMASK = 0xF00;
constexpr UINT MB_APPLMODAL = 0x0000, MB_SYSTEMMODAL = 0x1000, MB_TASKMODAL = 0x2000,
               MB_SETFOREGROUND = 0x10000, MB_TOPMOST = 0x40000;

// ---- answers ------------------------------------------------------------------------------
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6,
              IDNO = 7, IDTRYAGAIN = 10, IDCONTINUE = 11;

// The buttons a style offers, left to right, with the answers of Enter (the default
// button) and of Escape / the close box (0 when the box cannot be closed that way).
struct BoxButtons {
    std::vector<int> buttons;
    int default_answer = IDOK;
    int escape_answer = 0;
};
BoxButtons box_buttons(UINT style);

// "IDYES" for 6, ...; a decimal number for values without a name.
std::string answer_name(int answer);
// IDOK for "IDOK" (also a plain number such as "6"); 0 when the text names no answer.
int parse_answer_name(std::string_view text);

// Shows a box and returns the answer (IDOK, IDYES, ...). Scripted and logged (script.h);
// without a script line, under the offscreen platform, the default button answers at
// once. Texts in CP932. The owner (0: none) is disabled while the box is open.
int message_box(HWND owner, std::string_view text_cp932, std::string_view caption_cp932,
                UINT style);
// The same with UTF-16 texts (MessageBoxW).
int message_box_w(HWND owner, std::u16string_view text, std::u16string_view caption, UINT style);

}  // namespace plat::ui
