// The print program seen from the terminal programs: the check of its file version and the
// starts of its printer choice screens (-winprt, -prvprt), and the start of the image base
// folder program. The frame (menus 1094 to 1096, frame/wndproc.cpp),
// the text window (its printer choice step) and the form window use these routines.
//
// Versions are read from the program file without running it (plat::version: the ELF note
// our programs carry). While a started program runs, the caller's message loop keeps
// dispatching (sent and posted messages, timers, the host link), so the other windows of
// the frame stay served; a second printer choice asked for meanwhile is not started.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plat/win/win.h"

namespace common {

// The oldest print program whose printer choice starts are used.
inline constexpr std::string_view kQuillmarkMinVersion = "1.1.1.0";
// Room of the caller's version text buffer (the text is at most 99 bytes).
inline constexpr size_t kVersionTextMax = 100;
// Room of one collected version part (a part is at most 19 characters).
inline constexpr size_t kVersionPartMax = 20;

// GetFileVersionString: the FileVersion text of the first translation of a program file
// (Windows path, CP932). 1 with *out set; 0 (out untouched) when the file is missing, has
// no version information or the text would not fit the 100-byte buffer. value_name is not
// used: FileVersion is always read.
int GetFileVersionString(std::string_view path, std::string_view value_name, std::string* out);

// ParseVersion: up to four decimal numbers separated by dots, filled in order (major,
// minor, third, fourth; missing parts are 0: "1.9" is 1.9.0.0). Blanks around a number are
// allowed. 0 on success; -1 with all four set to -1 when the text is empty, a part is not a
// number (empty, a sign, other characters), longer than 19 characters or beyond the int32
// range, or there are more than four parts.
int ParseVersion(std::string_view text, int32_t out[4]);

// CompareVersion: -1 when version is older than minimum, 0 equal, 1 newer, compared part by
// part as numbers; -99 when a text cannot be read, with the reason (CP932) in *message.
int CompareVersion(std::string_view version, std::string_view minimum, std::string* message);

// DoQuillmarkSetting: checks drive + "\qel\QuillmarkII.exe" (present, version readable and
// at least 1.1.1.0), starts it with " -prvprt" (flag 1) or " -winprt" (any other flag) and
// returns when it has ended. Each failure is one box owned by `owner`.
void DoQuillmarkSetting(plat::win::HWND owner, std::string_view drive, int flag);
// DoPellucid: starts drive + "\qel\Pellucid.exe" without arguments and returns when it has
// ended; a missing program or a failed start is one box.
void DoPellucid(plat::win::HWND owner, std::string_view drive);

// True while one of the two routines above waits for its program in this process.
bool quillmark_program_running();

}  // namespace common
