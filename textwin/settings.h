// The text window's settings file qel\kvtwterm.txt under the base (key=value lines), and
// the level-chosen log writer WriteErrorKVTW.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/text.h"

namespace kvtw {

struct Kvtw;

struct KvtwSettings {
    int32_t debug = 0;            // WriteErrorKVTW bits: 1 levels 0, 1, 4; 4 level 2; 32 level 3
    int32_t esc104_wait = 0;      // ESC104WaitTime= (ms)
    int32_t prt_debug = 0;
    int32_t scr_debug = 0;
    int32_t kvt_readwrite = 0;    // 3: start-up traces
    int32_t new_debug = 0;        // developer trace selector
    std::string debug_title;      // debug_title=
    bool found = false;           // the file existed

    // WriteErrorKVTW: the received-command marker is written once in a row.
    bool last_was_marker = false;
};

// Reads the settings (once, before the command line is parsed). A missing file takes
// debug from the first 8 characters of qel\kvinf\Kvtwdebug.
void read_kvtw_settings(Kvtw& k);
// atol: leading blanks, an optional sign, digits up to the first other character; the
// value saturates at the int32 range instead of overflowing.
using common::atol32;
// Every key of the file as a line names it (with its "=").
std::vector<std::string> kvtw_setting_names();

// Parses the text of a settings file (lines of CP932) into s.
void parse_kvtw_settings(KvtwSettings& s, std::string_view text);

// Appends one line to the log the level chooses when the matching debug bit is set; a line
// of LOG_ALWAYS goes to KvtwErrorLog.txt whatever the bits.
inline constexpr int LOG_ALWAYS = 5;
void WriteErrorKVTW(Kvtw& k, std::string_view text, int level);

// Whether a trace of new_debug is on (key traces are debug-only: never by default).
bool new_debug_is(const Kvtw& k, std::initializer_list<int> values);

// The received-command marker that WriteErrorKVTW writes once in a row.
std::string received_marker();

// ---- logs that hold typed keys or host data ----------------------------------------------------
// WriteErrorKVTW's files and the developer traces of keys and host data (new_debug 1, 3 to
// 7) are written only while their setting asks for them. Each is created mode 0600 (an
// existing one of ours is narrowed to 0600), never through a symbolic link and never into
// another user's file, and a new one starts with keystroke_log_header().
std::string keystroke_log_header();
// Opens such a log by host path with flags (O_CREAT added): never through a symbolic link,
// only a regular file of this user, narrowed to 0600; its status into *st when given. -1
// when refused or not opened.
int open_private_log(const std::filesystem::path& host, int flags, struct stat* st = nullptr);
// Appends bytes as they are to such a log (Windows path); the header line of a new file
// ends with CR LF when crlf, else with LF. False when nothing could be written (no file
// made, a link, a file of another user).
bool append_keystroke_log(std::string_view win_path, std::string_view bytes, bool crlf);
// One stamped line in the layout of AppendLogFile (stamp 1, newline 1, mode "a+t").
bool keystroke_trace(std::string_view win_path, std::string_view text);

}  // namespace kvtw
