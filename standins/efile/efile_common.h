// Helpers the e-filing stand-ins share: reading the items of the command lines the form
// window builds, result files, the outbox of the send stand-ins and the call log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standins/result_file.h"

struct _xmlDoc;  // libxml2's document (xmlDoc)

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

// The line with the value of the marker `secret` replaced by "****", wherever its key
// (the marker without its leading blank: "PASSWORD=") stands, quoted or not, also inside
// another item, and wherever a key that reads as it stands: its word in any case, blanks
// before the '=' ("password=", "Password ="). When the line reads (parse_items) the
// marker's own value ends at the next marker; any other value runs to the line's end,
// since where it ends cannot be known.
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

// A program's run (standins/result_file.h): the program's main first holds the ending
// signals (standin::hold_end_signals); once the result path is known to name no input, and
// before any further work, the run takes the result path's lock and the result at
// `win_path` is replaced by the answer of a run that did not end (ERROR, CODE=-20); from
// then on an ending signal (also one held until then) answers CANCEL, CODE=-21. False when
// the run must not start: the first answer cannot be written, or (*busy) another run holds
// the result path; nothing was written then. finish_run writes the run's final answer.
constexpr int kCodeUnfinished = -20;
constexpr int kCodeEndedBySignal = -21;
// The exit status of a program that another run's hold on its result path refused.
constexpr int kExitResultBusy = 4;
// *lock_error: the reason a lock of the result path could not be made (empty otherwise).
bool begin_run(std::string_view win_path, bool* busy = nullptr, std::string* lock_error = nullptr);
// The refusal of a run whose result path another run holds: said on stderr and in the
// call log ("<program> refused the result file is another run's<nothing_done>"); the exit
// status (kExitResultBusy).
int refuse_busy_result(const std::string& program, const std::string& nothing_done);
// The refusal of a run that did not start for its result path: its lock cannot be made
// (lock_error, said so: "<program> refused the result file's lock cannot be made: <why>"),
// or the first answer cannot be written there ("<program> result not written"); on stderr
// and in the call log. The exit status (3).
int refuse_unwritable_result(const std::string& program, const std::string& nothing_done,
                             const std::string& lock_error);
bool finish_run(const Result& r);
// One step of the run's work after begin_run (standin::run_step): step() does it and gives
// the lines (CP932, without line ends) that report it, which are added to the run's CANCEL
// answer; an ending signal during the step is answered once it is over.
template <class Step>
void run_step(Step&& step) {
    standin::run_step([&] {
        std::string text;
        for (const auto& l : step()) text += l + "\r\n";
        return text;
    });
}
// The answer of a run that has not ended; a library's operation writes it first
// (standin::replace_result), as it catches no signals in its caller's process.
Result unfinished_result();

// Whether the result path names a file the run reads or writes: one of `win_files`
// (Windows paths: the list, the files it names, the files to write), one of `host_files`
// (host paths: the program's own files, the key store), or a file the suite's deletion rule
// protects (a program, a key store or a settings file of the suite, anywhere). A run whose
// result path does must start nothing and write nothing. One file, however it is spelled:
// the result path's identity (device and inode) is taken once and compared with each
// file's; while no file is at the result path, only a file that does not exist either can
// be it, and only those are compared by name (folded, links and ".." resolved).
bool result_names_run_file(const std::string& ret, const std::vector<std::string>& win_files,
                           const std::vector<std::string>& host_files);
// The files a program runs from: the program file itself and every file mapped into the
// process (its libraries); host paths.
std::vector<std::string> own_program_files();
// The entries of a folder (Windows path), as host paths; none when it cannot be read.
std::vector<std::string> folder_entries(std::string_view win_folder);

// ---- call log ----------------------------------------------------------------------------

// Appends one line (UTF-8) to $QEL_STANDIN_LOG (nothing when unset), in one write
// (standin::append_log_line: through the gate, a log that is no regular file is skipped).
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

// ---- documents -------------------------------------------------------------------------

// The largest document the stand-ins read (a return to check or preview, a file to sign).
// Its tree takes many times its size (bench/bench_efile.cpp measures the signing run's
// peak), and the signing library runs inside the form window's process: a larger file is
// refused with this bound as its reason.
constexpr std::uint64_t kDocumentMax = 16ull << 20;

// A document's bytes, read whole through the gate (a regular file of at most
// kDocumentMax bytes); nullopt with *why (UTF-8): not found, no regular file, or larger
// than the bound.
std::optional<std::string> read_document(std::string_view win_path, std::string* why);

// The reason given for a document that memory runs out for (its tree, its signature).
inline constexpr const char* kNoMemory = "not enough memory for the document";

// The XML tree of a document's bytes (libxml2, no network, no entity expansion, no DTD
// loaded, no attribute default of a DTD applied); nullptr with *why: the parser's own
// complaint (kNoMemory when memory ran out). *parameter_entities, when given, tells
// whether the document's DTD refers to a parameter entity (what it stands for is not in
// the tree). `encoding`, when given, is the one the bytes are read in, whatever they
// declare. Bytes that are no characters of the encoding are said so (the converter's
// complaint), not as the end of data the parser meets after them.
struct XmlDocFree {
    void operator()(::_xmlDoc* d) const;
};
using XmlDoc = std::unique_ptr<::_xmlDoc, XmlDocFree>;
XmlDoc parse_document(std::string_view bytes, std::string* why, bool* parameter_entities = nullptr,
                      const char* encoding = nullptr);

// Whether the file is a well-formed XML document (read_document, parse_document); *root
// gets the local name of its root element, *why the reason it is not.
bool read_xml_root(std::string_view win_path, std::string* root, std::string* why);

}  // namespace efile
