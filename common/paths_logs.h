// Paths, folders, logs and error texts shared by the terminal programs.
//
// Paths are Windows paths (CP932) on the drive tree; see plat/base/path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// ---- path parts ---------------------------------------------------------------------------
// Flag bits of GetPathParts.
constexpr unsigned kPartDrive = 1, kPartDir = 2, kPartName = 4, kPartExt = 8;
constexpr std::size_t kPathPartsSize = 1000;  // the result buffer
constexpr std::size_t kPathPartSize = 256;    // each of directory, name and extension

// Splits the path (_splitpath rules, Shift-JIS aware: the trail byte 0x5C of a double-byte
// character is no separator) and joins the chosen parts in the order drive, directory
// (with its separators), name, extension (with its dot). The result lives in one static
// buffer of 1000 bytes that every call clears and overwrites: copy it at once.
// A part that does not fit its buffer (directory, name or extension of 256 bytes or more)
// clears all parts, so the result is empty rather than a cut path that names another file.
const char* GetPathParts(std::string_view path, unsigned flags);

// ---- logs -----------------------------------------------------------------------------------
// Appends to a log file (Windows path) opened with the C stream mode given ("a+t", "w+t",
// ...): when stamp is 1 the local time as "<%4d/%2d/%d" and " %2d:%02d:%02d.%02d> "
// ("<2024/ 3/5  9:05:07.42> "), the text, "\n" when newline is 1. Without 'b' in the mode
// the file is in text mode and every "\n" is stored as CR LF. A mode starting with 'w'
// starts the file afresh; one starting with 'a' appends; any other mode writes nothing. A
// file that cannot be opened (its folder missing, say) is skipped silently. When box is 1
// the text is shown afterwards in a box with no owner, an empty caption and an OK button,
// whether or not the file was written.
void AppendLogFile(std::string_view file, std::string_view text, int stamp, int newline, int box,
                   std::string_view mode);

// ---- folders --------------------------------------------------------------------------------
// Deletes the folder (Windows path, without a trailing separator) with everything below it.
// Single failures are passed over; the result is 1 when the folder itself was removed at
// the end, else 0. A drive root, the suite folder C:\qel itself and paths outside the
// drive tree are never touched: 0. Links inside are removed, never followed. A path
// naming a file is no folder: 0, nothing deleted.
int DeleteFolderTree(std::string_view folder);

// MakeUserFolder result codes.
constexpr int kMufEmptyPath = -1;
constexpr int kMufExists = 0;
constexpr int kMufMade = 1;                 // mode 1: the folder was made
constexpr int kMufMissing = -2;             // mode 1: missing and make flag 0
constexpr int kMufAccessDenied = -4;        // mode 1 (box shown)
constexpr int kMufPathMissing = -5;         // mode 1 (box shown)
constexpr int kMufOtherFailure = -8;        // mode 1: any other failure to make (no box)
constexpr int kMufFileMissing = -3;         // other modes: missing and make flag 0
constexpr int kMufParentExists = 3;         // other modes: nothing made
constexpr int kMufParentMade = 2;           // other modes: the parent folder was made
constexpr int kMufParentAccessDenied = -6;  // (box shown)
constexpr int kMufParentPathMissing = -7;   // (box shown)
constexpr int kMufParentOtherFailure = -9;  // any other failure to make the parent (no box)

// Mode 1: the path is a folder to make; any other mode: make the folder of the path (its
// drive and directory). Make flag 0 only tests. One level is made, never a chain. A
// refused make (access denied) and a missing part of the path are explained in a
// system-modal box captioned "User Folder Make Error!" naming the caller's path.
// Callers read a negative result as failure.
int MakeUserFolder(std::string_view path, int mode, int make);

// ---- window titles --------------------------------------------------------------------------
// Removes the first occurrence of a configured text from a window title. Kind 2 returns the
// title unchanged. Otherwise the removal text is a full-width blank (kind 1 only) followed
// by db_title when it is not empty, else by fixed_text. Log mode 7 logs every step to
// \qel\work\GetAdjustmentWindowTitle.txt on the current drive.
std::string GetAdjustmentWindowTitle(int win_no, std::string_view title, std::string_view db_title,
                                     std::string_view fixed_text, int kind, int log_mode);

// ---- error texts ---------------------------------------------------------------------------
// The system's text for an error number (0: this thread's last error), CP932, with its
// trailing line end as the system gives it; empty when there is no text for the number.
std::string GetErrorMessageText(uint32_t error);
// The same in UTF-16 for the number as given (0 is not replaced); the number in decimal
// when there is no text for it.
std::u16string GetErrorMessageTextW(uint32_t error);

}  // namespace common
