// Printers, capabilities, device modes and jobs over CUPS (see print.h). Documents are in
// document.cpp.
#include "plat/base/fs/fs.h"
#include "plat/base/fs/rewrite.h"
#include "plat/print/print.h"

#include "plat/print/print_internal.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <sstream>

namespace plat::print {
namespace {

// Each thread keeps its own last error code and text: set_error writes both, and last_error and
// last_error_text read back whatever this thread's most recent call left.
thread_local int g_error = 0;
thread_local std::string g_error_text;

// Codes of papers without a Windows code: fixed per PWG name for the life of the process.
std::map<std::string, int>& user_codes() {
    // The map lives for the whole process, so a PWG name seen again gets the code it was given the
    // first time. Only paper_code adds to it.
    static std::map<std::string, int> m;
    return m;
}

// The printers of the server (with the user's lpoptions), on the layer's connection.
struct DestList {
    // The list is owned here and freed on destruction. cupsFreeDests is called even when no list
    // was fetched, with a count of 0 and a null pointer.
    cups_dest_t* dests = nullptr;
    int count = 0;
    // With no connection, count stays 0 and find always returns null.
    explicit DestList(http_t* http) {
        if (http) count = cupsGetDests2(http, &dests);
    }
    ~DestList() { cupsFreeDests(count, dests); }
    DestList(const DestList&) = delete;
    DestList& operator=(const DestList&) = delete;
    cups_dest_t* find(std::string_view name) const {
        // Only a printer's plain entry matches. Entries with an instance name are lpoptions
        // instances of a printer, not printers of their own.
        for (int i = 0; i < count; ++i)
            if (!dests[i].instance && name == dests[i].name) return &dests[i];
        return nullptr;
    }
};

// One printer of the list. Taken from the list rather than looked up by name: the library's
// lookup of a name the server does not answer for goes on to browse the network on its own
// default connection, which no bound of this layer reaches.
struct Dest {
    cups_dest_t* dest = nullptr;
    int count = 0;
    // The found entry is copied with cupsCopyDest into memory this object owns, because the list
    // it came from is freed when the constructor returns. dest stays null for an empty name, no
    // connection, or a name the server does not list.
    Dest(http_t* http, std::string_view name) {
        if (name.empty() || !http) return;
        DestList list(http);
        if (cups_dest_t* d = list.find(name)) count = cupsCopyDest(d, 0, &dest);
    }
    ~Dest() {
        if (dest) cupsFreeDests(count, dest);
    }
    Dest(const Dest&) = delete;
    Dest& operator=(const Dest&) = delete;
};

// Removes at most one trailing severity suffix. The size check keeps a reason that is only a
// suffix from becoming empty. For example, "media-jam-error" gives "media-jam", and
// "document-format-error" gives "document-format", which is why reason_bits also compares the
// unstripped keyword.
std::string strip_severity(std::string r) {
    for (const char* suffix : {"-error", "-warning", "-report"}) {
        size_t n = std::strlen(suffix);
        if (r.size() > n && r.compare(r.size() - n, n, suffix) == 0) return r.substr(0, r.size() - n);
    }
    return r;
}

ipp_t* printer_request(ipp_op_t op, std::string_view printer) {
    ipp_t* req = ippNewRequest(op);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", std::string(printer).c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return req;
}

// Returns the first value of the attribute, whatever its tag, or "" when it is absent or has no
// string value.
std::string attr_string(ipp_t* r, const char* name) {
    ipp_attribute_t* a = ippFindAttribute(r, name, IPP_TAG_ZERO);
    const char* s = a ? ippGetString(a, 0, nullptr) : nullptr;
    return s ? s : "";
}
// Integers and enums give their value, and booleans give 0 or 1. Any other tag, or an absent
// attribute, gives def. For example, printer-is-accepting-jobs false gives 0.
int attr_int(ipp_t* r, const char* name, int def = 0) {
    ipp_attribute_t* a = ippFindAttribute(r, name, IPP_TAG_ZERO);
    if (!a) return def;
    ipp_tag_t t = ippGetValueTag(a);
    if (t == IPP_TAG_INTEGER || t == IPP_TAG_ENUM) return ippGetInteger(a, 0);
    if (t == IPP_TAG_BOOLEAN) return ippGetBoolean(a, 0);
    return def;
}
// A value of "none" is left out, so printer-state-reasons "none" comes back as an empty list
// rather than as a reason.
std::vector<std::string> attr_strings(ipp_t* r, const char* name) {
    std::vector<std::string> out;
    ipp_attribute_t* a = ippFindAttribute(r, name, IPP_TAG_ZERO);
    if (!a) return out;
    for (int i = 0; i < ippGetCount(a); ++i) {
        const char* s = ippGetString(a, i, nullptr);
        if (s && std::strcmp(s, "none") != 0) out.push_back(s);
    }
    return out;
}

// Makes one Get-Printer-Attributes request that asks only for the listed attributes. When an
// attribute is not in the answer, its default is used: state 3 (idle), accepting true, no queued
// jobs, empty strings.
bool fill_printer(std::string_view name, PrinterInfo* info) {
    detail::ServerCall call;
    if (!call) return false;
    ipp_t* req = printer_request(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
    static const char* const wanted[] = {
        "printer-name", "printer-info", "printer-location", "printer-make-and-model",
        "device-uri", "printer-state", "printer-state-reasons", "printer-is-accepting-jobs",
        "queued-job-count"};
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(wanted)), nullptr, wanted);
    std::string resource = "/printers/" + std::string(name);
    ipp_t* resp = cupsDoRequest(call.http(), req, resource.c_str());
    // Status codes up to IPP_STATUS_OK_EVENTS_COMPLETE are the successful variants. No answer, or
    // any code above them, is reported as an unknown printer name.
    if (!resp || ippGetStatusCode(resp) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        call.set_error(ERROR_INVALID_PRINTER_NAME);
        ippDelete(resp);
        return false;
    }
    info->name = std::string(name);
    info->comment = attr_string(resp, "printer-info");
    info->location = attr_string(resp, "printer-location");
    info->driver = attr_string(resp, "printer-make-and-model");
    info->port = attr_string(resp, "device-uri");
    info->state = attr_int(resp, "printer-state", 3);
    info->state_reasons = attr_strings(resp, "printer-state-reasons");
    info->accepting = attr_int(resp, "printer-is-accepting-jobs", 1) != 0;
    info->jobs = attr_int(resp, "queued-job-count", 0);
    // This must come after the state, reasons and accepting flag are filled, because the status
    // bits are derived from those three fields.
    info->status = detail::printer_status_bits(info->state, info->state_reasons, info->accepting);
    ippDelete(resp);
    return true;
}

// The Windows code of a PWG media name, with its short name.
int paper_code(const std::string& pwg, std::string* short_name) {
    static const struct {
        const char* pwg;
        int code;
        const char* name;
    } table[] = {
        {"iso_a3_297x420mm", DMPAPER_A3, "A3"},
        {"iso_a4_210x297mm", DMPAPER_A4, "A4"},
        {"iso_a5_148x210mm", DMPAPER_A5, "A5"},
        {"iso_a6_105x148mm", DMPAPER_A6, "A6"},
        {"jis_b4_257x364mm", DMPAPER_B4, "B4"},
        {"jis_b5_182x257mm", DMPAPER_B5, "B5"},
        {"na_letter_8.5x11in", DMPAPER_LETTER, "Letter"},
        {"na_legal_8.5x14in", DMPAPER_LEGAL, "Legal"},
        {"na_executive_7.25x10.5in", DMPAPER_EXECUTIVE, "Executive"},
        {"jpn_hagaki_100x148mm", DMPAPER_JAPANESE_POSTCARD, "Postcard"},
    };
    // Known names get their fixed Windows code and short name from the table.
    for (const auto& t : table)
        if (pwg == t.pwg) {
            if (short_name) *short_name = t.name;
            return t.code;
        }
    auto& m = user_codes();
    auto it = m.find(pwg);
    // Each name not in the table gets the next user code in order of first sighting: the first
    // becomes DMPAPER_USER + 0, the next DMPAPER_USER + 1. emplace leaves an entry that is already
    // there unchanged.
    int code = it != m.end() ? it->second : DMPAPER_USER + int(m.size());
    m.emplace(pwg, code);
    if (short_name) {
        // The short name is the media's PPD name when the PWG table has one, otherwise the PWG
        // name itself.
        pwg_media_t* media = pwgMediaForPWG(pwg.c_str());
        *short_name = media && media->ppd ? media->ppd : pwg;
    }
    return code;
}

// Sizes exact from the name: 0.01 mm in the PWG table, 0.1 mm here.
bool paper_size(const std::string& pwg, int* w, int* h) {
    // The PWG table's width and length are rounded to the nearest 0.1 mm. For example, 21590
    // becomes (21590 + 5) / 10 = 2159 (Letter's width). Entries without a positive size, such as
    // custom ranges, give false.
    pwg_media_t* media = pwgMediaForPWG(pwg.c_str());
    if (!media || media->width <= 0 || media->length <= 0) return false;
    *w = (media->width + 5) / 10;
    *h = (media->length + 5) / 10;
    return true;
}

// An unset or empty HOME gives "", which set_default_printer reports as having no home folder.
std::string home_lpoptions() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return "";
    return std::string(home) + "/.cups/lpoptions";
}

}  // namespace

namespace detail {

void set_error(int code, std::string text) {
    g_error = code;
    g_error_text = std::move(text);
}

// How the print server's words become the spooler's conditions. A printer's state (3 idle,
// 4 processing, 5 stopped) and its state reasons (RFC 8011 keywords, with or without a
// -report, -warning or -error severity) give PRINTER_STATUS_* bits; a job's state (3
// pending ... 9 completed) and its reasons give JOB_STATUS_* bits. Reasons not in the tables
// add nothing, except that any unknown reason of severity -error is a printer error.
namespace {

// One row of a reason table. A keyword can appear in several rows, and several keywords can share
// one bit.
struct ReasonBit {
    const char* reason;
    DWORD bit;
};

// Keywords are compared after their severity suffix is removed, so "media-empty-warning" and
// "media-empty-error" both set PRINTER_STATUS_PAPER_OUT.
constexpr ReasonBit kPrinterReasons[] = {
    {"media-empty", PRINTER_STATUS_PAPER_OUT},
    {"media-needed", PRINTER_STATUS_PAPER_OUT},
    {"media-jam", PRINTER_STATUS_PAPER_JAM},
    {"media-low", PRINTER_STATUS_PAPER_PROBLEM},
    {"input-tray-missing", PRINTER_STATUS_PAPER_PROBLEM},
    {"offline", PRINTER_STATUS_OFFLINE},
    {"shutdown", PRINTER_STATUS_OFFLINE},
    {"timed-out", PRINTER_STATUS_NOT_AVAILABLE},
    {"toner-empty", PRINTER_STATUS_NO_TONER},
    {"marker-supply-empty", PRINTER_STATUS_NO_TONER},
    {"toner-low", PRINTER_STATUS_TONER_LOW},
    {"marker-supply-low", PRINTER_STATUS_TONER_LOW},
    {"door-open", PRINTER_STATUS_DOOR_OPEN},
    {"cover-open", PRINTER_STATUS_DOOR_OPEN},
    {"interlock-open", PRINTER_STATUS_DOOR_OPEN},
    {"output-area-full", PRINTER_STATUS_OUTPUT_BIN_FULL},
    {"spool-area-full", PRINTER_STATUS_OUT_OF_MEMORY},
    {"paused", PRINTER_STATUS_PAUSED},
    // On its way to a pause: the printer is pausing, nothing is being deleted.
    {"moving-to-paused", PRINTER_STATUS_PAUSED},
    {"connecting-to-device", PRINTER_STATUS_WAITING},
    {"power-save", PRINTER_STATUS_POWER_SAVE},
    {"sleep", PRINTER_STATUS_POWER_SAVE},
    {"warming-up", PRINTER_STATUS_WARMING_UP},
    {"stopping", PRINTER_STATUS_BUSY},
    {"other", PRINTER_STATUS_USER_INTERVENTION},
};

struct StateBits {
    int state;
    DWORD bits;
};

// Only states 4 and 5 have rows. The idle state 3, or any other number, contributes no bits.
constexpr StateBits kPrinterStates[] = {
    {4, PRINTER_STATUS_PRINTING | PRINTER_STATUS_PROCESSING},
    {5, PRINTER_STATUS_PAUSED},
};

// A job stopped while it was being processed (processing-stopped) is still the printing job,
// held up by its device: it shows as printing and blocked, as a spooler shows a job stuck on
// a printer fault.
constexpr StateBits kJobStates[] = {
    {4, JOB_STATUS_PAUSED},
    {5, JOB_STATUS_PRINTING},
    {6, JOB_STATUS_PRINTING | JOB_STATUS_BLOCKED_DEVQ},
    {7, JOB_STATUS_DELETED},
    {8, JOB_STATUS_ERROR},
    {9, JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE},
};

constexpr ReasonBit kJobReasons[] = {
    {"job-incoming", JOB_STATUS_SPOOLING},
    {"job-data-insufficient", JOB_STATUS_SPOOLING},
    {"printer-stopped", JOB_STATUS_OFFLINE},
    {"printer-stopped-partly", JOB_STATUS_OFFLINE},
    {"media-empty", JOB_STATUS_PAPEROUT},
    {"media-needed", JOB_STATUS_PAPEROUT},
    {"job-canceled-by-user", JOB_STATUS_DELETING},
    {"processing-to-stop-point", JOB_STATUS_DELETING},
    {"aborted-by-system", JOB_STATUS_ERROR},
    {"job-aborted-by-system", JOB_STATUS_ERROR},
    {"document-format-error", JOB_STATUS_ERROR},
    {"job-completed-with-errors", JOB_STATUS_ERROR},
};

// Returns the bits of the first row with this state, or 0 when no row has it.
DWORD state_bits(std::span<const StateBits> table, int state) {
    for (const StateBits& t : table)
        if (t.state == state) return t.bits;
    return 0;
}

// The bits of the reasons; *unknown_error: a reason not in the table had severity -error.
DWORD reason_bits(std::span<const ReasonBit> table, const std::vector<std::string>& reasons, bool* unknown_error) {
    // Bits are ORed together across all reasons, so a printer that is both out of paper and with
    // its cover open gets both bits.
    DWORD s = 0;
    for (const std::string& full : reasons) {
        const std::string r = strip_severity(full);
        bool known = false;
        // A keyword whose own name ends like a severity (document-format-error) is matched
        // as written too.
        for (const ReasonBit& t : table)
            if (r == t.reason || full == t.reason) {
                s |= t.bit;
                known = true;
            }
        // This only looks at unmatched keywords that literally end in "-error" and are longer than
        // the suffix. For example, "fuser-over-temp-error" sets *unknown_error, while
        // "fuser-over-temp-warning" adds nothing. A null unknown_error, as job_status_bits passes,
        // makes unknown reasons count for nothing.
        if (!known && unknown_error && full.size() > 6 && full.compare(full.size() - 6, 6, "-error") == 0)
            *unknown_error = true;
    }
    return s;
}

}  // namespace

// The state, the accepting flag and the reasons each add their own bits. For example, state 4,
// accepting false and {"media-empty-warning"} give PRINTING | PROCESSING | NOT_AVAILABLE |
// PAPER_OUT.
DWORD printer_status_bits(int state, const std::vector<std::string>& reasons, bool accepting) {
    DWORD s = state_bits(kPrinterStates, state);
    if (!accepting) s |= PRINTER_STATUS_NOT_AVAILABLE;
    bool unknown_error = false;
    s |= reason_bits(kPrinterReasons, reasons, &unknown_error);
    if (unknown_error) s |= PRINTER_STATUS_ERROR;
    return s;
}

// For example, state 6 with reason "printer-stopped" gives PRINTING | BLOCKED_DEVQ | OFFLINE.
DWORD job_status_bits(int state, const std::vector<std::string>& reasons) {
    return state_bits(kJobStates, state) | reason_bits(kJobReasons, reasons, nullptr);
}

// Gives sizes in 0.1 mm for the seven codes in the table only. Any other code gives false and
// leaves *w and *h unchanged.
bool paper_geometry(int code, int* w, int* h) {
    static const struct {
        int code, w, h;
    } table[] = {{DMPAPER_A3, 2970, 4200}, {DMPAPER_A4, 2100, 2970}, {DMPAPER_A5, 1480, 2100},
                 {DMPAPER_B4, 2570, 3640}, {DMPAPER_B5, 1820, 2570},
                 {DMPAPER_LETTER, 2159, 2794}, {DMPAPER_LEGAL, 2159, 3556}};
    for (const auto& t : table)
        if (t.code == code) {
            *w = t.w;
            *h = t.h;
            return true;
        }
    return false;
}

}  // namespace detail

// Returns the first paper with this code, or null when the printer offers none with it.
const Paper* Capabilities::find(int code) const {
    for (const Paper& p : papers)
        if (p.code == code) return &p;
    return nullptr;
}

int last_error() { return g_error; }
std::string last_error_text() { return g_error_text; }

// The printers are listed on one server connection. Each one is then asked for its attributes,
// with the default printer placed first in the result.
std::vector<PrinterInfo> enum_printers() {
    std::vector<PrinterInfo> out;
    detail::ServerCall call;
    if (!call) return out;
    DestList list(call.http());
    // No list at all from the server (not reachable, refused, silent) is a failure, not "no
    // printer": a server without printers answers "not found".
    const ipp_status_t answer = cupsLastError();
    if (call.given_up()) {
        call.set_error(ERROR_NOT_READY);
        return out;
    }
    // An empty list counts as a failure only when the server's status was an error other than "not
    // found".
    if (list.count == 0 && answer > IPP_STATUS_OK_EVENTS_COMPLETE && answer != IPP_STATUS_ERROR_NOT_FOUND) {
        detail::set_error(ERROR_NOT_READY, cupsLastErrorString());
        return out;
    }
    std::string def = get_default_printer();
    std::vector<std::string> names;
    for (int i = 0; i < list.count; ++i)
        if (!list.dests[i].instance) names.push_back(list.dests[i].name);
    auto it = std::find(names.begin(), names.end(), def);
    // Moves only the default to the front and keeps the other printers in order. For example, {a,
    // b, c} with default c becomes {c, a, b}.
    if (it != names.end()) std::rotate(names.begin(), it, it + 1);
    for (const std::string& n : names) {
        PrinterInfo info;
        // One request per printer. A printer that fails it keeps only its name, with the other
        // fields at their defaults.
        if (!fill_printer(n, &info)) {
            // Listed but not answering: still a printer the user has.
            info.name = n;
        }
        info.is_default = n == def;
        out.push_back(std::move(info));
    }
    // The server fell silent (or the program is ending) part-way: no list.
    if (call.given_up()) {
        call.set_error(ERROR_NOT_READY);
        return {};
    }
    detail::set_error(ERROR_SUCCESS, "");
    return out;
}

// Because the names come from enum_printers, the default printer's name comes first when it is
// listed.
std::vector<std::string> printer_names() {
    std::vector<std::string> out;
    for (const PrinterInfo& p : enum_printers()) out.push_back(p.name);
    return out;
}

std::optional<PrinterInfo> get_printer(std::string_view name) {
    PrinterInfo info;
    // An empty name is turned away before any request is made. A failure in fill_printer is
    // reported here with its own error text.
    if (name.empty() || !fill_printer(name, &info)) {
        detail::set_error(ERROR_INVALID_PRINTER_NAME, "unknown printer");
        return std::nullopt;
    }
    info.is_default = get_default_printer() == name;
    return info;
}

std::string get_default_printer() {
    detail::ServerCall call;
    if (!call) return "";
    // With no name given, the library returns the user's default printer, which may come from the
    // environment or lpoptions rather than from the server.
    cups_dest_t* d = cupsGetNamedDest(call.http(), nullptr, nullptr);
    std::string name = d && d->name ? d->name : "";
    if (d) cupsFreeDests(1, d);
    if (!name.empty()) {
        // A default named in the environment or lpoptions that the server does not have
        // is no printer: fall back to the server's default.
        Dest check(call.http(), name);
        if (!check.dest) {
            // Returns "" when the server has no default either.
            const char* server_default = cupsGetDefault2(call.http());
            name = server_default ? server_default : "";
        }
    }
    if (call.given_up()) {
        call.set_error(ERROR_NOT_READY);
        return "";
    }
    return name;
}

bool set_default_printer(std::string_view name) {
    {
        detail::ServerCall call;
        if (!call) return false;
        Dest d(call.http(), name);
        if (call.given_up()) {
            call.set_error(ERROR_NOT_READY);
            return false;
        }
        // Only a printer the server lists can become the default, so nothing is written for an
        // unknown name.
        if (!d.dest) {
            detail::set_error(ERROR_INVALID_PRINTER_NAME, "unknown printer");
            return false;
        }
    }
    std::string path = home_lpoptions();
    if (path.empty()) {
        detail::set_error(ERROR_INVALID_PARAMETER, "no home folder");
        return false;
    }
    // The folder of the options file, for example $HOME/.cups. Mode 0700 applies only when mkdir
    // creates it here.
    std::string dir = path.substr(0, path.rfind('/'));
    ::mkdir(dir.c_str(), 0700);
    // The user's other options stay: the file is read and written back under its lock, and
    // one that is there but cannot be read (too large, no read right, no regular file) is
    // left as it is.
    const std::string want(name);
    const plat::fs::Rewrite done = plat::fs::rewrite_host_file(
        path, plat::fs::kSettingsFileMax, [&](const plat::fs::FileRead& old) -> std::optional<std::string> {
            // The old text is split into lines. Only "Dest" and "Default" lines, matched in any
            // letter case, are changed; every other line is written back as it was.
            std::vector<std::string> lines;
            std::istringstream in(old.bytes);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            bool found = false;
            for (std::string& line : lines) {
                std::istringstream ls(line);
                std::string kind, dest;
                ls >> kind >> dest;
                std::string lower = kind;
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                if (lower != "dest" && lower != "default") continue;
                // Everything after the printer's name on the line, so its options stay. For
                // example, "Dest b sides=two-sided-long-edge" gives " sides=two-sided-long-edge".
                std::string rest = line.substr(std::min(line.size(), line.find(dest) + dest.size()));
                // The chosen printer's line becomes its Default line. Any other Default line is
                // turned back into a Dest line, so one default remains. For example, "Default a
                // x=1" and "Dest b" with b chosen become "Dest a x=1" and "Default b".
                if (dest == want) {
                    line = "Default " + dest + rest;
                    found = true;
                } else if (lower == "default") {
                    line = "Dest " + dest + rest;
                }
            }
            // When no line named the printer, a bare Default line for it is appended at the end.
            if (!found) lines.push_back("Default " + want);
            std::string text;
            for (const std::string& l : lines) text += l + "\n";
            return text;
        });
    // Each outcome of the rewrite maps to its own error. Anything other than unreadable or written
    // counts as a failed write.
    if (done == plat::fs::Rewrite::unreadable) {
        detail::set_error(ERROR_OPEN_FAILED, "cannot read " + path + "; it is left as it is");
        return false;
    }
    if (done != plat::fs::Rewrite::written) {
        detail::set_error(ERROR_WRITE_FAULT, "cannot write " + path);
        return false;
    }
    detail::set_error(ERROR_SUCCESS, "");
    return true;
}

std::optional<Capabilities> get_capabilities(std::string_view name) {
    detail::ServerCall call;
    if (!call) return std::nullopt;
    http_t* const http = call.http();
    Dest d(http, name);
    if (call.given_up()) {
        call.set_error(ERROR_NOT_READY);
        return std::nullopt;
    }
    if (!d.dest) {
        detail::set_error(ERROR_INVALID_PRINTER_NAME, "unknown printer");
        return std::nullopt;
    }
    // Asks the printer for its supported and default values. Failing to get them is reported like
    // a server that is not answering.
    cups_dinfo_t* info = cupsCopyDestInfo(http, d.dest);
    if (!info) {
        call.set_error(ERROR_NOT_READY);
        return std::nullopt;
    }
    Capabilities caps;
    if (ipp_attribute_t* a = cupsFindDestSupported(http, d.dest, info, "media")) {
        for (int i = 0; i < ippGetCount(a); ++i) {
            const char* s = ippGetString(a, i, nullptr);
            if (!s) continue;
            Paper p;
            p.pwg = s;
            // Only media with a fixed size become papers. For each one the code and short name
            // come from paper_code, so unknown sizes also take up user codes here.
            if (!paper_size(p.pwg, &p.width, &p.height)) continue;  // custom ranges and the like
            p.code = paper_code(p.pwg, &p.name);
            cups_size_t size{};
            // The margins are copied from the library's size record for this medium as it gives
            // them. They stay at the Paper's initial values when the lookup fails.
            if (cupsGetDestMediaByName(http, d.dest, info, s,
                                       CUPS_MEDIA_FLAGS_DEFAULT, &size)) {
                p.margin_left = size.left;
                p.margin_top = size.top;
                p.margin_right = size.right;
                p.margin_bottom = size.bottom;
            }
            caps.papers.push_back(std::move(p));
        }
    }
    if (ipp_attribute_t* a = cupsFindDestDefault(http, d.dest, info, "media")) {
        const char* s = ippGetString(a, 0, nullptr);
        for (const Paper& p : caps.papers)
            if (s && p.pwg == s) caps.default_paper = p.code;
    }
    // When the printer's default medium is not one of the listed papers, A4 is used if offered,
    // otherwise the first paper.
    if (!caps.papers.empty() && !caps.find(caps.default_paper))
        caps.default_paper = caps.find(DMPAPER_A4) ? DMPAPER_A4 : caps.papers.front().code;
    if (ipp_attribute_t* a = cupsFindDestSupported(http, d.dest, info, "sides")) {
        for (int i = 0; i < ippGetCount(a); ++i) {
            const char* s = ippGetString(a, i, nullptr);
            // Any value beginning with "two-sided", either long edge or short edge, counts as
            // duplex.
            if (s && std::strncmp(s, "two-sided", 9) == 0) caps.duplex = true;
        }
    }
    // Resolutions given per centimetre are converted to per inch and rounded. For example, 118 per
    // cm gives int(118 × 2.54 + 0.5) = 300.
    auto resolution = [](ipp_attribute_t* a, int i) {
        ipp_res_t units;
        int y = 0;
        int x = ippGetResolution(a, i, &y, &units);
        if (units == IPP_RES_PER_CM) {
            x = int(x * 2.54 + 0.5);
            y = int(y * 2.54 + 0.5);
        }
        return Resolution{x, y};
    };
    if (ipp_attribute_t* a =
            cupsFindDestSupported(http, d.dest, info, "printer-resolution")) {
        for (int i = 0; i < ippGetCount(a); ++i) {
            Resolution r = resolution(a, i);
            if (r.x > 0 && r.y > 0) caps.resolutions.push_back(r);
        }
    }
    if (ipp_attribute_t* a =
            cupsFindDestDefault(http, d.dest, info, "printer-resolution")) {
        Resolution r = resolution(a, 0);
        if (r.x > 0 && r.y > 0) caps.default_resolution = r;
    } else if (!caps.resolutions.empty()) {
        caps.default_resolution = caps.resolutions.front();
    }
    // After this step the list always has at least one entry: the default resolution when the
    // printer listed none.
    if (caps.resolutions.empty()) caps.resolutions.push_back(caps.default_resolution);
    if (ipp_attribute_t* a = cupsFindDestSupported(http, d.dest, info, "copies")) {
        int upper = 1;
        // Only the upper end of the copies range is used, and it is raised to at least 1.
        ippGetRange(a, 0, &upper);
        caps.max_copies = std::max(1, upper);
    }
    if (ipp_attribute_t* a =
            cupsFindDestSupported(http, d.dest, info, "print-color-mode")) {
        for (int i = 0; i < ippGetCount(a); ++i) {
            const char* s = ippGetString(a, i, nullptr);
            if (s && std::strcmp(s, "color") == 0) caps.color = true;
        }
    }
    if (ipp_attribute_t* a = cupsFindDestSupported(http, d.dest, info,
                                                   "multiple-document-handling")) {
        for (int i = 0; i < ippGetCount(a); ++i) {
            const char* s = ippGetString(a, i, nullptr);
            if (s && std::strcmp(s, "separate-documents-collated-copies") == 0) caps.collate = true;
        }
    }
    cupsFreeDestInfo(info);
    if (call.given_up()) {
        call.set_error(ERROR_NOT_READY);
        return std::nullopt;
    }
    detail::set_error(ERROR_SUCCESS, "");
    return caps;
}

// The output buffer must hold one entry per item. The return value is the item count, so a call
// with null output first gives the size to allocate. The DEVMODE argument is not read.
long device_capabilities(std::string_view printer, int capability, void* output,
                         const DEVMODE*) {
    auto caps = get_capabilities(printer);
    if (!caps) return -1;
    const auto& papers = caps->papers;
    switch (capability) {
        case DC_PAPERS:
            if (output)
                for (size_t i = 0; i < papers.size(); ++i)
                    static_cast<uint16_t*>(output)[i] = uint16_t(papers[i].code);
            return long(papers.size());
        case DC_PAPERSIZE:
            if (output)
                for (size_t i = 0; i < papers.size(); ++i)
                    static_cast<plat::gdi::POINT*>(output)[i] =
                        plat::gdi::POINT{papers[i].width, papers[i].height};
            return long(papers.size());
        case DC_PAPERNAMES:
            if (output)
                for (size_t i = 0; i < papers.size(); ++i) {
                    // Each paper name takes a 64-byte slot, zero-filled and cut at 63 characters,
                    // so every slot ends with a NUL.
                    char* slot = static_cast<char*>(output) + i * 64;
                    std::memset(slot, 0, 64);
                    std::memcpy(slot, papers[i].name.data(), std::min<size_t>(63, papers[i].name.size()));
                }
            return long(papers.size());
        case DC_ENUMRESOLUTIONS:
            if (output)
                for (size_t i = 0; i < caps->resolutions.size(); ++i) {
                    // Resolutions are written as pairs of 32-bit integers, x then y.
                    static_cast<int32_t*>(output)[i * 2] = caps->resolutions[i].x;
                    static_cast<int32_t*>(output)[i * 2 + 1] = caps->resolutions[i].y;
                }
            return long(caps->resolutions.size());
        case DC_DUPLEX: return caps->duplex ? 1 : 0;
        case DC_COPIES: return caps->max_copies;
        case DC_COLLATE: return caps->collate ? 1 : 0;
        case DC_COLORDEVICE: return caps->color ? 1 : 0;
        default:
            detail::set_error(ERROR_INVALID_PARAMETER, "unknown capability");
            return -1;
    }
}

// The HANDLE given out is the address of one of these. It stays valid until close_printer erases
// the entry that owns it.
struct PrinterHandle__ {
    std::string name;
    DEVMODE devmode;
};

namespace {
std::map<PrinterHandle__*, std::unique_ptr<PrinterHandle__>>& handles() {
    // Maps each handle's address to its owning pointer, so a HANDLE can be checked and looked up
    // directly.
    static std::map<PrinterHandle__*, std::unique_ptr<PrinterHandle__>> m;
    return m;
}
}  // namespace

bool open_printer(std::string_view name, HANDLE* out, const PRINTER_DEFAULTS* defaults) {
    // The handle is cleared before any check, so a failed call leaves null behind.
    if (out) *out = nullptr;
    if (!out) {
        detail::set_error(ERROR_INVALID_PARAMETER, "no handle");
        return false;
    }
    // Whatever access is asked, the printer is only used: read and printed to.
    auto dm = default_devmode(name);
    if (!dm) {
        detail::set_error(ERROR_INVALID_PRINTER_NAME, "unknown printer");
        return false;
    }
    auto h = std::make_unique<PrinterHandle__>();
    h->name = std::string(name);
    h->devmode = *dm;
    if (defaults && defaults->pDevMode) {
        DEVMODE merged;
        // The caller's device mode is merged over the printer's defaults. If the merge fails, the
        // defaults are kept.
        if (document_properties(nullptr, name, &merged, defaults->pDevMode,
                                DM_IN_BUFFER | DM_OUT_BUFFER) == IDOK)
            h->devmode = merged;
    }
    *out = h.get();
    // The key is the same pointer the caller received, so close_printer and printer_name can find
    // it. The map then owns the object.
    handles().emplace(h.get(), std::move(h));
    detail::set_error(ERROR_SUCCESS, "");
    return true;
}

bool close_printer(HANDLE printer) {
    // Erasing destroys the handle's object. A handle that is unknown or already closed is reported
    // as invalid.
    if (!handles().erase(printer)) {
        detail::set_error(ERROR_INVALID_HANDLE, "invalid printer handle");
        return false;
    }
    return true;
}

std::string printer_name(HANDLE printer) {
    auto it = handles().find(printer);
    // An unknown handle gives "".
    return it == handles().end() ? "" : it->second->name;
}

int document_properties(HANDLE printer, std::string_view name, DEVMODE* out, const DEVMODE* in,
                        DWORD mode) {
    std::string pname(name);
    // A name given explicitly takes precedence over the handle's printer.
    if (pname.empty() && printer) pname = printer_name(printer);
    if (printer && !handles().count(printer)) {
        detail::set_error(ERROR_INVALID_HANDLE, "invalid printer handle");
        return -1;
    }
    auto caps = get_capabilities(pname);
    if (!caps) return -1;
    // Mode 0 only reports the buffer size, but it is returned only after the printer's
    // capabilities were found.
    if (mode == 0) return int(sizeof(DEVMODE));
    DEVMODE dm;
    dm.dmDeviceName = pname;
    dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES |
                  DM_PRINTQUALITY | DM_YRESOLUTION | DM_COLOR | DM_DUPLEX | DM_COLLATE;
    // The result starts from the printer's defaults. Each field then set from in is checked
    // against the capabilities, and unsupported values fall back.
    dm.dmPaperSize = int16_t(caps->default_paper);
    dm.dmPrintQuality = int16_t(caps->default_resolution.x);
    dm.dmYResolution = int16_t(caps->default_resolution.y);
    dm.dmColor = caps->color ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    if ((mode & DM_IN_BUFFER) && in) {
        DEVMODE src = *in;  // in may be out
        if (src.dmFields & DM_ORIENTATION)
            dm.dmOrientation = src.dmOrientation == DMORIENT_LANDSCAPE ? DMORIENT_LANDSCAPE
                                                                       : DMORIENT_PORTRAIT;
        if ((src.dmFields & DM_PAPERSIZE) && caps->find(src.dmPaperSize))
            dm.dmPaperSize = src.dmPaperSize;
        // Copies are clamped to 1..max_copies. For example, 0 becomes 1, and 500 becomes 99 on a
        // printer allowing 99.
        if (src.dmFields & DM_COPIES) dm.dmCopies = int16_t(std::clamp<int>(src.dmCopies, 1, caps->max_copies));
        if (src.dmFields & DM_DUPLEX)
            dm.dmDuplex = caps->duplex && (src.dmDuplex == DMDUP_VERTICAL || src.dmDuplex == DMDUP_HORIZONTAL)
                              ? src.dmDuplex
                              : int16_t(DMDUP_SIMPLEX);
        if (src.dmFields & DM_COLLATE)
            dm.dmCollate = src.dmCollate == DMCOLLATE_TRUE ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
        if (src.dmFields & DM_COLOR)
            dm.dmColor = caps->color && src.dmColor == DMCOLOR_COLOR ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
        if (src.dmFields & DM_PRINTQUALITY) {
            // Without a positive Y resolution, the X value is used for both. For example, 600
            // alone asks for 600×600. The pair is taken only when the printer lists it exactly,
            // otherwise the default stays.
            int y = (src.dmFields & DM_YRESOLUTION) && src.dmYResolution > 0 ? src.dmYResolution
                                                                               : src.dmPrintQuality;
            Resolution want{src.dmPrintQuality, y};
            if (std::find(caps->resolutions.begin(), caps->resolutions.end(), want) !=
                caps->resolutions.end()) {
                dm.dmPrintQuality = int16_t(want.x);
                dm.dmYResolution = int16_t(want.y);
            }
        }
    }
    // The paper width and length come from the chosen paper, in 0.1 mm. They are not taken from
    // in.
    const Paper* p = caps->find(dm.dmPaperSize);
    if (p) {
        dm.dmPaperWidth = int16_t(p->width);
        dm.dmPaperLength = int16_t(p->height);
    }
    if ((mode & DM_OUT_BUFFER) && out) *out = dm;
    detail::set_error(ERROR_SUCCESS, "");
    return IDOK;
}

std::optional<DEVMODE> default_devmode(std::string_view name) {
    DEVMODE dm;
    // Asks for the printer's defaults alone, with no input device mode.
    if (document_properties(nullptr, name, &dm, nullptr, DM_OUT_BUFFER) != IDOK) return std::nullopt;
    return dm;
}

std::optional<JobInfo> get_job(int job_id) {
    // Ids of zero or less are rejected without a request.
    if (job_id <= 0) return std::nullopt;
    detail::ServerCall call;
    if (!call) return std::nullopt;
    ipp_t* req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    // The job is addressed by its id alone, on the server's root resource.
    std::snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", job_id);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* resp = cupsDoRequest(call.http(), req, "/");
    if (!resp || ippGetStatusCode(resp) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        call.set_error(ERROR_INVALID_PARAMETER);
        ippDelete(resp);
        return std::nullopt;
    }
    JobInfo j;
    j.id = attr_int(resp, "job-id", job_id);
    std::string printer_uri = attr_string(resp, "job-printer-uri");
    j.printer = printer_uri.substr(printer_uri.rfind('/') + 1);
    j.title = attr_string(resp, "job-name");
    j.user = attr_string(resp, "job-originating-user-name");
    j.state = attr_int(resp, "job-state", 0);
    j.state_reasons = attr_strings(resp, "job-state-reasons");
    j.status = detail::job_status_bits(j.state, j.state_reasons);
    // Completed impressions are used when nonzero, otherwise completed media sheets.
    j.pages = attr_int(resp, "job-impressions-completed", 0);
    if (!j.pages) j.pages = attr_int(resp, "job-media-sheets-completed", 0);
    j.media = attr_string(resp, "media");
    j.sides = attr_string(resp, "sides");
    j.copies = attr_int(resp, "copies", 0);
    j.orientation = attr_int(resp, "orientation-requested", 0);
    j.multiple_document_handling = attr_string(resp, "multiple-document-handling");
    ippDelete(resp);
    return j;
}

std::vector<JobInfo> enum_jobs(std::string_view printer, bool completed) {
    std::vector<JobInfo> out;
    detail::ServerCall call;
    if (!call) return out;
    cups_job_t* jobs = nullptr;
    std::string p(printer);
    // An empty printer name lists jobs on all printers. The 0 asks for jobs of all users, not only
    // the caller's.
    int n = cupsGetJobs2(call.http(), &jobs, p.empty() ? nullptr : p.c_str(), 0,
                         completed ? CUPS_WHICHJOBS_COMPLETED : CUPS_WHICHJOBS_ACTIVE);
    for (int i = 0; i < n; ++i)
        if (auto j = get_job(jobs[i].id)) out.push_back(std::move(*j));
    cupsFreeJobs(n, jobs);
    if (call.given_up()) {
        call.set_error(ERROR_NOT_READY);
        return {};
    }
    // Jobs are returned in ascending id order.
    std::sort(out.begin(), out.end(), [](const JobInfo& a, const JobInfo& b) { return a.id < b.id; });
    return out;
}

bool cancel_job(std::string_view printer, int job_id) {
    detail::ServerCall call;
    if (!call) return false;
    std::string p(printer);
    // An empty printer name is passed as null. Purge is 0, so the job is cancelled but its record
    // is kept. Any status other than IPP_STATUS_OK is reported as a failure.
    if (cupsCancelJob2(call.http(), p.empty() ? nullptr : p.c_str(), job_id, 0) != IPP_STATUS_OK) {
        call.set_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace plat::print
