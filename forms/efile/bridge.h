// The e-filing bridge of the form window: one run of the parameters the host set with
// ESC [ 201 W (forms/efile.h holds the parameter commands, InitDenshi201Param,
// CheckSendMode and ShowDenshi200Refusal). DoDenshi201 dispatches by processing mode to
// signing (national: the signing library Brevant.dll loaded for the run; local: the
// program Corvale.exe), the schema check Kestrum.exe, the preview Istrel.exe or the send
// programs Fenwold.exe / Garrow.exe. Every run ends in a result file at sendXTX: written by
// the started program, or by the bridge (MakeSendRet / MakeSignRet) when the step failed
// before or while starting it. SendExecL runs one operation of the local-tax send library
// Elsket.DLL (the developer test's use).
//
// Everything runs on the window's thread inside one key press; boxes go through
// ops(k).message_box with the main window as owner. Programs are started with their
// command line as one text that plat::process splits into argument items: no shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "forms/efile/sign_list.h"

namespace kvgp2 {

struct Kvgp2;

namespace efile {

// Room of each sign-list column.
inline constexpr int kSignListSize = 500;
// Longest sign-list line (bytes, without its line end); a longer line is refused whole.
using ::signlist::kSignLineMax;
// How long a started program may take to be ready for input.
inline constexpr uint32_t kStartIdleWaitMs = 30000;

// ---- sign lists and result files -------------------------------------------------------
// Reads the sign list into the source, signed and problem columns (all four columns are
// emptied first). Number of valid entries, or -1 file missing, -2 cannot be opened, -3 no
// valid entry.
int32_t CheckSignList(Kvgp2& k, std::string_view list_path);
// The sign result file for count (signDataCnt): written into this window's own temporary
// file under the e-filing temporary folder, then copied to result_path unless a file is
// there already. 0, or -1 folder, -2 open, -3 copy, -4 close failed.
int32_t MakeSignRet(Kvgp2& k, std::string_view result_path, int32_t count);
// The send status file "[STATUS]" / "NO_PROGRAM" / "CODE=<code>" at path unless a file is
// there already. 0 written or present, -2 empty path, -1 cannot be created.
int32_t MakeSendRet(Kvgp2& k, std::string_view path, int32_t code);
// Whether the result path sendXTX names the step's own input: the target sendPATH (sign
// list, file to check or preview, send list) or, for signing, a file the sign list names,
// and for the send of a list (processing mode 1), a file the send list names (one a line).
bool result_names_input(const Kvgp2& k);
// Deletes the file at the send result path sendXTX (a file only, inside the drive tree),
// so that a result there afterwards is the next run's. False, and nothing deleted, when
// that path names the step's own input (result_names_input). False too when the file
// cannot be removed: the step's failure answer is written over it in place where it can
// be, and a box names the file and the reason; the step must not start.
bool remove_stale_result(Kvgp2& k);
// The name of this window's temporary sign result file (no shared fixed name).
std::string sign_ret_temp_name(const Kvgp2& k);

// ---- the steps ---------------------------------------------------------------------------
int32_t DoSign201(Kvgp2& k);
int32_t DoSign_NEW(Kvgp2& k);
int32_t eLTaxDoSignExe(Kvgp2& k);
int32_t DoSchema201(Kvgp2& k);
int32_t DoPreview201(Kvgp2& k, int form);
int32_t DenshiExeCall(Kvgp2& k);
void ShowWinExecError(Kvgp2& k, uint32_t r);
// Send mode (MODE item) of a processing mode; nullptr when there is none.
const char* send_mode_of(uint32_t iSendMode);

// The command lines as the steps build them (CP932).
std::string schema_command_line(const Kvgp2& k);
std::string preview_command_line(const Kvgp2& k, int form);
std::string send_command_line(const Kvgp2& k, std::string* program = nullptr);
std::string local_sign_command_line(const Kvgp2& k);

// ---- older generation ------------------------------------------------------------------
int32_t SendExecL(Kvgp2& k);

// ---- debug -------------------------------------------------------------------------------
// The parameter dump text (password masked) and its box.
std::string denshi_param_dump(const Kvgp2& k);
void ShowDenshiParamDump(Kvgp2& k, std::string_view caption_cp932);

}  // namespace efile
}  // namespace kvgp2
