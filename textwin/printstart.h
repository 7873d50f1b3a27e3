// Program starts of the text window for the host:
//   ESC [ 900 W  print the print data file(s) named by the host (print program QuillmarkII)
//   ESC [ 960 W  the same as a preview (" -prv " at the end of the command line)
//   ESC [ 901 W  print a folder (the command line is shown in a box first)
//   ESC [ 920 W  the file get/put program kvt_readwrite with the host's arguments
// and the printer choice of ESC [ 910 W (the print program's " -winprt" screen after its
// version check).
//
// Programs are started directly (no shell). The command line is one string split with the
// Windows rules by the process layer, so every host text that must stay one item is quoted
// with those rules: the print file text after -p is always exactly one argument of the print
// program, whatever blanks, quotes or backslashes it holds; the host name of the transfer
// program is one item the transfer text cannot reach. The window never waits for the end of
// a job: only until the started program is idle for input, with its messages flowing (the
// print program's WM__PRINTOUT can arrive during that wait).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "plat/win/win.h"

namespace kvtw {

struct Kvtw;

inline constexpr std::size_t PRINT_TEXT_MAX = 499;      // print file text, bytes
inline constexpr std::size_t TRANSFER_TEXT_MAX = 999;   // transfer text, bytes

// Window command codes of this file.
inline constexpr int WCMD_PRINT = 900;
inline constexpr int WCMD_PRINT_FOLDER = 901;
inline constexpr int WCMD_PRINTER_CHOICE = 910;
inline constexpr int WCMD_TRANSFER = 920;
inline constexpr int WCMD_PREVIEW = 960;

// The print program: base + "qel\QuillmarkII.exe", or base + "qel\quill_mark.exe" (the
// older program, not checked) when that file does not exist.
std::string print_program_path(const Kvtw& k);

// The print program's command line for code 900, 901 or 960: program, " -h <window>",
// " -t <pwait>", " -l <linewidth>", " -a <pmap> ", " -x <pmagi %f> ", " -f " / " -g " /
// " -e " by plog / pdat / perr, " -p " and the print file text as one quoted item, and
// " -prv " for 960. The text is used whole: print_start refuses one that whole_text(text,
// PRINT_TEXT_MAX) does not take.
std::string print_command_line(const Kvtw& k, std::string_view program, int code, std::string_view text);

// The transfer program's command line: program, the host name (one item), the transfer
// text (whole: transfer_start refuses one that whole_text(text, TRANSFER_TEXT_MAX) does not
// take) as the host wrote it: its items are the program's
// further arguments, split by the Windows rules, and cannot change the two before.
std::string transfer_command_line(std::string_view program, std::string_view host, std::string_view text);

// The window's own message: a print program it started has ended (lParam: its process id).
inline constexpr plat::win::UINT WM__PRINT_ENDED = 7791;

// ESC [ 900 / 901 / 960 W with the complete print file text. The window keeps the started
// program's handle and watches its end (WM__PRINT_ENDED).
void print_start(Kvtw& k, int code, std::string_view text);
// WM__PRINTOUT: the print program's end reply (the host gets its print-end key).
void print_reply(Kvtw& k);
// WM__PRINT_ENDED: a print program that ended without any end reply since its start
// (killed, crashed) is told as a failed print: the host gets the print-end key it waits
// for, and the window shows the failure box.
void print_program_ended(Kvtw& k, pid_t pid);
// The window ends: the watches of running print programs end (the programs run on).
void forget_print_programs(Kvtw& k);
// ESC [ 920 W with the complete transfer text.
void transfer_start(Kvtw& k, std::string_view text);

// The printer choice of the print program (DoQuillmarkSetting of common/quillmark.h with flag
// 0 on the base's drive): checks that base + "qel\QuillmarkII.exe" exists and carries
// FileVersion 1.1.1.0 or newer, then runs it with " -winprt" and waits for its end, with
// this window's messages flowing. Every failure is one box owned by the window.
void quillmark_printer_choice(Kvtw& k);

}  // namespace kvtw
