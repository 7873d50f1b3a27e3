// The settings file kvgp2term.txt (read once at start), its help text, and the two log
// writers every routine of the form window calls: the level log WriteErrorLog and the
// routine trace WriteFuncList.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvgp2 {

struct Kvgp2;
struct Settings;
struct EfileParams;

// Reads base + "qel\kvgp2term.txt", or the debug file log folder + "Rvxdebug" when the
// settings file is missing.
void ReadTermSetting(Kvgp2& k);
// The settings from the text of a settings file (the reader's steps over its lines).
void parse_term_settings(Kvgp2& k, std::string_view text);
// Every key of the file as a line names it (with its "="), the e-filing debug keys last.
std::vector<std::string> term_setting_names();
// The debug value of a "debug=" value or of the debug file's first line: "-" 10000,
// "k" 20000, else the number.
int32_t debug_value(std::string_view v);

// The help text (CP932) and its writer (base + "qel\kvgp2term_help.txt", then a box).
std::string term_setting_help();
void WriteTermSettingHelp(Kvgp2& k);

// Level log: levels 0 to 5, written when the level's switch of `debug` is on.
void WriteErrorLog(Kvgp2& k, std::string_view text_cp932, int level);
// Routine trace: written when `debug` bit 8 is set.
void WriteFuncList(Kvgp2& k, std::string_view name);
// Whether a level of WriteErrorLog is switched on.
bool error_log_on(const Settings& s, int level);
// The file of a level (name under the log folder).
const char* error_log_file(int level);
// The log folder: base + "qel\kvinf\".
std::string log_folder(const Kvgp2& k);
// A work log line (logdebug files, wmsize.log ...) under base + rel, "a+t" with the
// suite's stamp and a line end.
void work_log(const Kvgp2& k, std::string_view rel, std::string_view text);

}  // namespace kvgp2
