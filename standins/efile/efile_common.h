// Helpers the e-filing stand-ins share: reading the items of the command lines the form
// window builds, result files, the outbox of the send stand-ins and the call log.
#pragma once

#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace efile {

// ---- command lines ---------------------------------------------------------------------
//
// The form window builds each command line from fixed markers and the host's texts, without
// quoting ("prog XML=%s RET=%s HWND=%d"). The items are read from the exact command line
// (plat::process::command_line()): the value of a marker runs up to the next marker, so
// texts with blanks arrive whole. Every marker must appear exactly once and in the given
// order; a text that holds another marker (say a user name ending in " RET=C:\x") makes a
// marker appear twice and the line is refused, never read with a value moved to another
// item.

struct Items {
    std::string program;                       // the text before the first marker
    std::map<std::string, std::string> value;  // marker (as given, e.g. " RET=") -> value
    const std::string& operator[](const std::string& marker) const;
};

// nullopt with *error set (UTF-8) when a marker is missing, repeated or out of order.
std::optional<Items> parse_items(std::string_view line, const std::vector<std::string>& markers,
                                 std::string* error);

// The line with the value of the marker `secret` replaced by "****". When the line reads
// (parse_items) the value is exactly that item; when it does not, where the value ends
// cannot be known, and everything after the first `secret` marker is masked.
std::string mask_item(std::string_view line, const std::vector<std::string>& markers,
                      const std::string& secret);

// ---- result files ----------------------------------------------------------------------
//
// Every result file starts with the three lines the form window itself writes when it must
// report a failure ("[STATUS]", a word, "CODE=%d"), so the host reads all of them alike:
//   [STATUS]
//   OK | NG | CANCEL | ERROR
//   CODE=<n>            0 for OK, else the code of the failure
//   <KEY>=<value> ...   what the program did, one item a line
// followed by optional sections ("[FILES]" ...). CP932, CR LF line ends, replaced whole
// (written beside the target, then renamed).

struct Result {
    std::string word = "ERROR";
    int code = -1;
    std::vector<std::pair<std::string, std::string>> items;  // CP932
    std::vector<std::string> tail;                           // further lines, CP932
    void add(std::string key, std::string value) { items.emplace_back(std::move(key), std::move(value)); }
    std::string text() const;
};

// Writes the result at a Windows path (CP932); false when it cannot be written.
bool write_result(std::string_view win_path, const Result& r);

// A program's run (standins/result_file.h): before any work the result at `win_path` is
// replaced by the answer of a run that did not end (ERROR, CODE=-20), and from then on an
// ending signal answers CANCEL, CODE=-21; false when the first answer cannot be written
// (the run must not start). finish_run writes the run's final answer.
constexpr int kCodeUnfinished = -20;
constexpr int kCodeEndedBySignal = -21;
bool begin_run(std::string_view win_path);
bool finish_run(const Result& r);
// The answer of a run that has not ended; a library's operation writes it first
// (standin::replace_result), as it catches no signals in its caller's process.
Result unfinished_result();

// ---- call log ----------------------------------------------------------------------------

// Appends one line (UTF-8) to $QEL_STANDIN_LOG (nothing when unset), in one write.
void log_line(std::string_view utf8);
// The same for a CP932 text.
void log_line_cp932(std::string_view cp932);

// ---- exports of the libraries -----------------------------------------------------------

// No exception leaves an export: the caller gets the export's failure value instead, and
// the reason goes to stderr under the component's name.
template <class R, class F>
R guarded(const char* component, R failure, F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", component, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", component);
    }
    return failure;
}

// ---- files -------------------------------------------------------------------------------

// "yyyy/mm/dd hh:mm:ss" of the local time.
std::string local_stamp();

// A fresh folder "<prefix>-yyyymmddhhmmss-<pid>-<n>" inside the outbox folder
// "<drive>:\qel\ulex\outbox" of the given drive; its Windows path, nullopt when it cannot
// be made.
std::optional<std::string> make_outbox_folder(char drive, std::string_view prefix);

// The last component of a Windows path (CP932).
std::string file_name_of(std::string_view win_path);

// The Windows folder (CP932, without trailing backslash) of the running program.
std::string own_windows_folder();

// Whether the file is a well-formed XML document (libxml2, no network, no entity
// expansion); *root gets the local name of its root element, *why the parser's complaint.
bool read_xml_root(std::string_view win_path, std::string* root, std::string* why);

}  // namespace efile
