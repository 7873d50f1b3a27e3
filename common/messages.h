// Private window messages and WM_COPYDATA codes between the frame (kvt) and its child
// window programs (kvtw, kvgp2, the type-3 program) and the print program.
//
// Every message here is sent (plat::win::send_message): the sender waits until the
// receiver's window procedure has returned. Children send to the frame window named in
// the start-up record (f_hwnd); the frame sends to each child's main window as the child
// reported it with WM__NEWWIN_UP.
//
// A window number names one child window of a frame: 1..30. 99 addresses the frame on the
// host link; 0 is never a window. Where other bits of wParam carry more, the window
// number is in the low 8 bits.
#pragma once

#include <cstdint>

namespace common {

// WM_USER (1024) based numbers, the same values in every program of the suite.
// Columns: sender -> receiver; wParam; lParam; meaning.
inline constexpr uint32_t WM__SOCK = 1028;             // socket notifier -> frame; socket; event/error word
inline constexpr uint32_t WM__NEWWIN_UP = 1034;        // child -> frame; window number; child's main window: it is up
inline constexpr uint32_t WM__KEYIN = 1035;            // child -> frame; window number 1..99, or 0x1000 + number; key byte, or login text 0..3
inline constexpr uint32_t WM__WINSIZE = 1036;          // kvtw -> frame; window number; width * 65536 + height
inline constexpr uint32_t WM__CHILD_MOUSEMOVE = 1037;  // child -> frame; as received; as received
inline constexpr uint32_t WM__CLICK_CODE = 1038;       // kvgp2 -> frame; window number; click code ('M' "%d,2,0,0,0,1")
inline constexpr uint32_t WM__SETPARENT = 1039;        // kvtw -> frame; window number; new parent window
inline constexpr uint32_t WM__FRAME_MOUSEMOVE = 1040;  // frame -> every set-up child; as received; as received
inline constexpr uint32_t WM__NEXT_TOP = 1041;         // kvtw -> frame; 0; the minimized child's window
inline constexpr uint32_t WM__COM = 1044;              // kvgp2 -> other windows of its 'H' table; 1; sender's window number
inline constexpr uint32_t WM__BLINK = 1055;            // frame -> every set-up child; 0; 0 (100 ms caret tick)
inline constexpr uint32_t WM__REPAINT = 1056;          // frame -> child; 0; 0 (after a 'C' block under 10 bytes)
inline constexpr uint32_t WM__TOP_BOT = 1057;          // child -> frame; number % 100; 0 top, 1 top + next, 2 show, 3 hide
inline constexpr uint32_t WM__POS_X = 1058;            // child -> frame; number % 100; x (kept for WM__POS_Y)
inline constexpr uint32_t WM__POS_Y = 1059;            // child -> frame; number % 100; y (move to kept x, y)
inline constexpr uint32_t WM__LBUTTONDOWN = 1060;      // child -> frame; bits 0-7 number, 8-15 click kind; position or item
inline constexpr uint32_t WM__RBUTTONDOWN = 1061;      // kvtw -> frame; window number; row * 65536 + column
inline constexpr uint32_t WM__CLOSEWIN = 1062;         // child -> frame; number % 100; 0 (minimize that window)
inline constexpr uint32_t WM__RESTOREWIN = 1063;       // child -> frame; number % 100; 0 (restore that window)
inline constexpr uint32_t WM__BREAK = 1122;            // outside program -> frame; window number; 0 ('K' "03")
inline constexpr uint32_t WM__EXIT = 1123;             // frame -> child; 0; 0 (close and end the child)
inline constexpr uint32_t WM__PRINTOUT = 2024;         // print program -> kvtw; 0; 0 (the print job ended)
inline constexpr uint32_t WM__LBUTTONDOWN_GPX = 6024;  // type-3 program -> frame; bits 0-7 number, 8-15 mode; call mode, form number
inline constexpr uint32_t WM__BOT_ON_GPX = 6025;       // type-3 program -> frame; bits 0-7 number, 8-15 area; button number
inline constexpr uint32_t WM__EXIT_GPX = 6027;         // type-3 program -> frame; bits 0-7 number; - ('M' "X_CLOSE")
inline constexpr uint32_t WM__EXIT_M_GPX = 6028;       // type-3 program -> frame; bits 0-7 number; - ('M' "M_CLOSE")
inline constexpr uint32_t WM__RETURN = 7024;           // outside program -> kvgp2 (types a function key)
inline constexpr uint32_t WM__LBUTTONDOWN2 = 7524;     // kvgp2 -> frame; bits 0-7 number, 8-31 column; row
inline constexpr uint32_t WM__SELECTPRINTER = 7624;    // kvtw -> itself; 0; 0 (printer choice)
inline constexpr uint32_t WM__POPUP = 7634;            // child -> frame; 1; window number (frame popup menu)
inline constexpr uint32_t WM__SHOWNOTE = 7635;         // outside program -> kvtw (shows a fixed note)
inline constexpr uint32_t WM__MENUCMD = 7636;          // child -> frame; menu command id - 6000 (0..180); 0

// WM__KEYIN: wParam with this bit asks for a login text (lParam 0..3) instead of a key.
inline constexpr uint32_t KEYIN_LOGIN_FLAG = 0x1000;

// ---- WM_COPYDATA (74) codes in dwData ---------------------------------------------------
// The sender passes its own main window as wParam; the data is valid only during the call.
inline constexpr uint32_t CD_CRT_DATA = 'C';    // frame -> kvtw, kvgp2: host bytes, DLE escapes removed
inline constexpr uint32_t CD_HWND_ALL = 'H';    // frame -> every child with a window: 100 int32 handles
inline constexpr uint32_t CD_TEST_DATA = 'D';   // developer test program -> kvgp2: handled like 'C', logged
inline constexpr uint32_t CD_SIGNER_MSG = 'S';  // outside program -> kvgp2: a text shown in a box
// Outside program -> frame: dwData bits 8-23 = 1000, bits 0-7 = window number; up to
// CD_HOST_DATA_MAX bytes that the frame sends to the host as an 'L' message of that window.
inline constexpr uint32_t CD_HOST_DATA_CMD = 1000;
inline constexpr uint32_t CD_HOST_DATA_MAX = 1018;
constexpr uint32_t cd_cmd(uintptr_t dwData) { return static_cast<uint32_t>((dwData >> 8) & 0xFFFF); }
constexpr int cd_winno(uintptr_t dwData) { return static_cast<int>(dwData & 0xFF); }
constexpr uintptr_t make_cd_host_data(int winno) {
    return (static_cast<uintptr_t>(CD_HOST_DATA_CMD) << 8) | (static_cast<uintptr_t>(winno) & 0xFF);
}

// ---- window numbers and the handle table -------------------------------------------------
inline constexpr int COPRO_MAX = 30;        // child windows per frame: numbers 1..30
inline constexpr int HOST_FRAME_WNO = 99;   // the frame's own number on the host link
inline constexpr int HWND_ALL_SLOTS = 100;  // 'H' table: slot n = main window of number n
inline constexpr uint32_t HWND_ALL_BYTES = HWND_ALL_SLOTS * 4;
// 'C' block: the longest run of host bytes that one transfer carries.
inline constexpr int CRT_DATA_MAX = 2148;

}  // namespace common
