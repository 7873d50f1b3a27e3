// Starts of outside programs for the host: the spreadsheet output program on a CSV file
// (DoExcel), any program with three arguments (DoGeneralPurpose), and a document through
// the desktop's opener (DoShellExecute).
//
// Programs are started directly with an argument vector, never through a shell: every
// item the host names travels as one argument, blanks and quotes included. The command
// line the boxes and logs show is the text the items would form joined with blanks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plat/base/process/process.h"
#include "plat/win/win.h"

namespace common {

// The template word of a CSV file name: the non-digit characters before the first digit,
// restarted at every slash or backslash ("C:\\qel\\SALES202401.csv" -> "SALES"); the whole
// text when no such character comes before that digit ("C:\\data\\2024.csv"); without
// digits, what follows the last slash or backslash. Double-byte characters are whole
// characters (a trail byte 0x5C is no backslash).
std::string ExcelTemplateWord(std::string_view csv_file);

// The spreadsheet program's command: `text` as shown and logged
// ("prog -i=inf -c=csv -t=tpl" or "prog -c=csv -tk=word"), `args` the items after the
// program, one argument each. An empty template file reads "NoFile", an empty word "NoTemp".
struct ProgramCommand {
    std::string text;
    std::vector<std::string> args;
};
ProgramCommand ExcelCommand(std::string_view program, std::string_view csv_file,
                            std::string_view template_word, int template_file_flag, int inf_flag,
                            std::string_view template_file, std::string_view inf_file);

// Starts the spreadsheet output program on a CSV file. template_word_flag 0 derives the
// template word from the CSV file name; template_file_flag 1 passes template_file (an
// empty one is replaced by "NoFile" in the caller's text); inf_flag 1 passes inf_file;
// no_question 0 asks first (No returns at once); caller_kind names the asking program in
// the caption (0 none, 1 kvtw, 2 kvgp2). Waits until the program is idle for input, at
// most idle_wait_ms (INFINITE: until it is); a failure to start is explained in a box.
void DoExcel(std::string_view program, std::string_view csv_file, int template_word_flag,
             int template_file_flag, int inf_flag, int no_question, std::string& template_file,
             std::string_view inf_file, int caller_kind, uint32_t idle_wait_ms = plat::process::INFINITE);

// The general command as shown and logged: each piece followed by one blank, the last
// too ("prog a b  "). `args`: the three arguments, one item each, trailing empty ones
// left out (as a program would have seen them on the joined line).
ProgramCommand GeneralPurposeCommand(std::string_view program, std::string_view arg1,
                                     std::string_view arg2, std::string_view arg3);

// Starts program with three arguments and waits until it is idle for input, at most
// idle_wait_ms (INFINITE: until it is). With log_flag set the command line is logged to
// drive_prefix + "qel\\DoGeneralPurpose.log". A failure to start is explained in a box.
void DoGeneralPurpose(std::string_view drive_prefix, std::string_view program,
                      std::string_view arg1, std::string_view arg2, std::string_view arg3,
                      int log_flag, uint32_t idle_wait_ms = plat::process::INFINITE);

// Opens a file (CP932) with the program the desktop associates with it ("Open" verb when
// verb_flag is non-zero, else none). Returns the ShellExecute value, > 31 on success; a
// failure of a known kind (0, 2, 3, 11, 26 to 31) is explained in a box.
int DoShellExecute(plat::win::HWND owner, std::string_view file, int verb_flag);

// The explanation of a failed ShellExecute result of a known kind (0, 2, 3, 11, 26 to 31):
// its text (CP932) and the name of the value ("ERROR_FILE_NOT_FOUND"); nullptr otherwise.
struct ShellFailure {
    int value;
    std::string text;
    const char* name;
};
const ShellFailure* FindShellFailure(int result);

}  // namespace common
