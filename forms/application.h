// The program request of ESC [ 250..254 / 259 W, run by the main window's command 3002:
// the spreadsheet output program on a CSV file, a general program with three arguments,
// or the journal conversion program, whose result file the host reads.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvgp2 {

struct Kvgp2;

// The request log (base + "qel\esc250.log" with the esc250 setting 1); box 1 also shows
// the text (without the setting only the box).
void WriteEsc250Log(Kvgp2& k, std::string_view text, int box);
// Runs the stored request by its run mode (ESC250ExeFlg).
void DoApplication(Kvgp2& k);
// Starts the journal conversion (the host's whole command line, split into its items and
// started without a shell; waits at most kProgramIdleWaitMs for it to be ready). Its old
// result file is removed first; when it cannot be, nothing starts and the ABNORMAL result
// is written over it in place (a box names the file). A failed start writes the ABNORMAL
// result.
void DoSiwakeConv(Kvgp2& k, std::string_view program, std::string_view op1, std::string_view ret,
                  std::string_view op3, int32_t log_flag);
// Writes the journal conversion's result file unless one exists: 0 written or present, -1
// not creatable, -2 no name.
int32_t MakeSiwakeConvRet(Kvgp2& k, std::string_view file, int32_t log_flag, int32_t failure);

}  // namespace kvgp2
