// Printers, capabilities, device modes, print documents and jobs (CUPS underneath).
//
// Printers are CUPS destinations of the server the process talks to (CUPS_SERVER, or the
// machine's own): listed in CUPS order with the user's default printer first. What a
// printer can do (papers with their Windows codes and exact sizes in 0.1 mm, duplex,
// resolutions, printable area) comes from its IPP attributes. A device-mode record
// (paper, orientation, copies, duplex, collate, resolution) goes with a document into the
// CUPS job as the job attributes media, orientation-requested, copies, sides,
// multiple-document-handling, printer-resolution and job-name.
//
// A print document is drawn through a plat::gdi device context: every page is a raster at
// the printer's resolution whose origin (0, 0) is the top-left corner of the printable
// area, as on Windows printer DCs. Pages are written one by one into a PDF file (one page
// raster in memory at a time); end_doc hands it to CUPS, abort_doc cancels the job. A PDF
// file device writes the same PDF to a file of the caller's choice instead.
//
// Names are UTF-8 (the CUPS queue names); callers convert to and from CP932 or UTF-16
// with plat::text. Calls come from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/gdi/gdi.h"

namespace plat::print {

using HDC = plat::gdi::HDC;
using DWORD = uint32_t;

// ---- constants (Win32 names and values) -----------------------------------------------------
// Paper codes (dmPaperSize). Papers without a Windows code get codes from DMPAPER_USER up,
// fixed per printer for the life of the process.
constexpr int DMPAPER_LETTER = 1, DMPAPER_LEGAL = 5, DMPAPER_EXECUTIVE = 7, DMPAPER_A3 = 8,
              DMPAPER_A4 = 9, DMPAPER_A5 = 11, DMPAPER_B4 = 12, DMPAPER_B5 = 13,
              DMPAPER_JAPANESE_POSTCARD = 43, DMPAPER_A6 = 70, DMPAPER_USER = 256;
constexpr int DMORIENT_PORTRAIT = 1, DMORIENT_LANDSCAPE = 2;
// DMDUP_VERTICAL binds on the long edge, DMDUP_HORIZONTAL on the short edge.
constexpr int DMDUP_SIMPLEX = 1, DMDUP_VERTICAL = 2, DMDUP_HORIZONTAL = 3;
constexpr int DMCOLLATE_FALSE = 0, DMCOLLATE_TRUE = 1;
constexpr int DMCOLOR_MONOCHROME = 1, DMCOLOR_COLOR = 2;
// dmFields bits.
constexpr DWORD DM_ORIENTATION = 0x00000001, DM_PAPERSIZE = 0x00000002,
                DM_PAPERLENGTH = 0x00000004, DM_PAPERWIDTH = 0x00000008,
                DM_COPIES = 0x00000100, DM_PRINTQUALITY = 0x00000400, DM_COLOR = 0x00000800,
                DM_DUPLEX = 0x00001000, DM_YRESOLUTION = 0x00002000, DM_COLLATE = 0x00008000;
// document_properties modes and result.
constexpr DWORD DM_OUT_BUFFER = 2, DM_IN_PROMPT = 4, DM_IN_BUFFER = 8;
constexpr int IDOK = 1;
// device_capabilities indexes.
constexpr int DC_PAPERS = 2, DC_PAPERSIZE = 3, DC_DUPLEX = 7, DC_ENUMRESOLUTIONS = 13,
              DC_PAPERNAMES = 16, DC_COPIES = 18, DC_COLLATE = 22, DC_COLORDEVICE = 32;
// Access rights asked of open_printer. Every open is a user's open: administration rights
// (PRINTER_ALL_ACCESS, PRINTER_ACCESS_ADMINISTER) are never used; asking for them opens the
// printer for use (reading its state and printing), which is all this layer does.
constexpr DWORD PRINTER_ACCESS_ADMINISTER = 0x4, PRINTER_ACCESS_USE = 0x8,
                PRINTER_ALL_ACCESS = 0xF000C;
// Printer status bits (PRINTER_INFO_2::Status), from the printer's state and reasons.
constexpr DWORD PRINTER_STATUS_PAUSED = 0x1, PRINTER_STATUS_ERROR = 0x2,
                PRINTER_STATUS_PENDING_DELETION = 0x4, PRINTER_STATUS_PAPER_JAM = 0x8,
                PRINTER_STATUS_PAPER_OUT = 0x10, PRINTER_STATUS_MANUAL_FEED = 0x20,
                PRINTER_STATUS_PAPER_PROBLEM = 0x40, PRINTER_STATUS_OFFLINE = 0x80,
                PRINTER_STATUS_IO_ACTIVE = 0x100, PRINTER_STATUS_BUSY = 0x200,
                PRINTER_STATUS_PRINTING = 0x400, PRINTER_STATUS_OUTPUT_BIN_FULL = 0x800,
                PRINTER_STATUS_NOT_AVAILABLE = 0x1000, PRINTER_STATUS_WAITING = 0x2000,
                PRINTER_STATUS_PROCESSING = 0x4000, PRINTER_STATUS_INITIALIZING = 0x8000,
                PRINTER_STATUS_WARMING_UP = 0x10000, PRINTER_STATUS_TONER_LOW = 0x20000,
                PRINTER_STATUS_NO_TONER = 0x40000, PRINTER_STATUS_PAGE_PUNT = 0x80000,
                PRINTER_STATUS_USER_INTERVENTION = 0x100000,
                PRINTER_STATUS_OUT_OF_MEMORY = 0x200000, PRINTER_STATUS_DOOR_OPEN = 0x400000,
                PRINTER_STATUS_SERVER_UNKNOWN = 0x800000, PRINTER_STATUS_POWER_SAVE = 0x1000000;
// Job status bits (JOB_INFO_1::Status), from the job's state and reasons.
constexpr DWORD JOB_STATUS_PAUSED = 0x1, JOB_STATUS_ERROR = 0x2, JOB_STATUS_DELETING = 0x4,
                JOB_STATUS_SPOOLING = 0x8, JOB_STATUS_PRINTING = 0x10,
                JOB_STATUS_OFFLINE = 0x20, JOB_STATUS_PAPEROUT = 0x40,
                JOB_STATUS_PRINTED = 0x80, JOB_STATUS_DELETED = 0x100,
                JOB_STATUS_BLOCKED_DEVQ = 0x200, JOB_STATUS_USER_INTERVENTION = 0x400,
                JOB_STATUS_RESTART = 0x800, JOB_STATUS_COMPLETE = 0x1000;
// Results of start_doc/start_page/end_page/end_doc/abort_doc on failure.
constexpr int SP_ERROR = -1;
// Extra get_device_caps indexes answered by printer DCs (declared in plat/gdi/gdi.h too):
// HORZRES/VERTRES printable area in pixels, LOGPIXELSX/Y the resolution,
// PHYSICALWIDTH/HEIGHT the paper in pixels, PHYSICALOFFSETX/Y the unprintable margin at
// the left and top in pixels, HORZSIZE/VERTSIZE the printable area in millimetres.

// Errors (last_error()).
constexpr int ERROR_SUCCESS = 0, ERROR_INVALID_HANDLE = 6, ERROR_NOT_ENOUGH_MEMORY = 8,
              ERROR_INVALID_PARAMETER = 87, ERROR_INVALID_PRINTER_NAME = 1801,
              ERROR_PRINT_CANCELLED = 63, ERROR_OPEN_FAILED = 110, ERROR_WRITE_FAULT = 29,
              ERROR_NOT_READY = 21, ERROR_TIMEOUT = 1460;

// ---- records ------------------------------------------------------------------------------
struct Paper {
    int code = 0;               // Windows paper code (DMPAPER_*, or DMPAPER_USER + n)
    std::string pwg;            // PWG media name, e.g. "iso_a4_210x297mm" (the job's media)
    std::string name;           // short name: "A4", "B4" (JIS), "Letter", or the PWG name
    int width = 0, height = 0;  // portrait size in 0.1 mm, exact from the PWG name
    // Unprintable margins in 0.01 mm (IPP media-*-margin), portrait.
    int margin_left = 0, margin_top = 0, margin_right = 0, margin_bottom = 0;
};

struct Resolution {
    int x = 0, y = 0;  // dots per inch
    bool operator==(const Resolution&) const = default;
};

struct Capabilities {
    std::vector<Paper> papers;          // in the printer's order
    int default_paper = DMPAPER_A4;     // code of media-default (A4 when it has none)
    bool duplex = false;                // sides-supported holds a two-sided value
    std::vector<Resolution> resolutions;
    Resolution default_resolution{300, 300};
    bool color = false;
    int max_copies = 1;
    bool collate = false;               // multiple-document-handling can collate
    const Paper* find(int code) const;  // nullptr when the printer does not offer it
};

// The device mode of a document (the fields of DEVMODEW the suite uses). dmFields says
// which fields document_properties takes from a DM_IN_BUFFER record.
struct DEVMODE {
    std::string dmDeviceName;  // printer name
    DWORD dmFields = 0;
    int16_t dmOrientation = DMORIENT_PORTRAIT;
    int16_t dmPaperSize = DMPAPER_A4;
    int16_t dmPaperLength = 0, dmPaperWidth = 0;  // 0.1 mm, filled from the paper
    int16_t dmCopies = 1;
    int16_t dmPrintQuality = 0;  // x resolution in dpi (0: the printer's default)
    int16_t dmYResolution = 0;
    int16_t dmColor = DMCOLOR_MONOCHROME;
    int16_t dmDuplex = DMDUP_SIMPLEX;
    int16_t dmCollate = DMCOLLATE_FALSE;
};

struct PrinterInfo {
    std::string name;          // queue name (what every other call takes)
    std::string comment;       // printer-info
    std::string location;      // printer-location
    std::string driver;        // printer-make-and-model
    std::string port;          // device-uri when the server tells it, else empty
    bool is_default = false;   // the user's default printer
    int state = 3;             // IPP printer-state: 3 idle, 4 processing, 5 stopped
    std::vector<std::string> state_reasons;  // printer-state-reasons (without "none")
    bool accepting = true;     // printer-is-accepting-jobs
    DWORD status = 0;          // PRINTER_STATUS_* bits from state and reasons
    int jobs = 0;              // jobs not yet finished (queued-job-count)
};

struct JobInfo {
    int id = 0;
    std::string printer, title, user;  // job-name as the title
    int state = 0;  // IPP job-state: 3 pending, 4 held, 5 processing, 6 stopped,
                    // 7 canceled, 8 aborted, 9 completed
    std::vector<std::string> state_reasons;
    DWORD status = 0;  // JOB_STATUS_* bits
    int pages = 0;     // job-media-sheets-completed / job-impressions-completed
    // The job attributes the document asked for (empty / 0 when not given).
    std::string media, sides;
    int copies = 0;
    int orientation = 0;  // orientation-requested: 3 portrait, 4 landscape
    std::string multiple_document_handling;
};

struct DOCINFO {
    std::string lpszDocName;  // the job's name (job-name); PDF devices name files after it
    std::string lpszOutput;   // printer DCs: a file path here writes the PDF there instead
                              // of sending it to CUPS (print to file); empty: CUPS
};

// Opaque printer handle (open_printer/close_printer).
struct PrinterHandle__;
using HANDLE = PrinterHandle__*;

struct PRINTER_DEFAULTS {
    const DEVMODE* pDevMode = nullptr;
    DWORD DesiredAccess = PRINTER_ACCESS_USE;
};

// ---- errors -----------------------------------------------------------------------------------
// The Windows error number of the last failing call of this layer on this thread, and a
// text that says what CUPS answered.
int last_error();
std::string last_error_text();

// ---- the print server -------------------------------------------------------------------------
// Every request goes on a connection of this layer whose waits end at once when an ending
// signal was caught (plat::process::end_signal; the cancel of a job may still take
// kCleanupAfterSignalMs) and once a request and its answer have taken kServerSilenceMs,
// whatever arrived meanwhile; a server found silent is not asked again for
// kServerSilenceMs. The server's name is looked up on a worker the layer can leave
// (plat::net::NameLookup, its bound kLookupMs, the ending signal), then its addresses are
// connected to. Before every request the files the library reads by name by itself are
// judged through the file gate, where the library will read them: lpoptions and
// client.conf under the home's .cups (HOME, else the password file's home) and under the
// server root (CUPS_SERVERROOT, else /etc/cups); one that is no regular file or is larger
// than the settings bound stops every request, as does a server named by a path that is no
// socket. server_trouble() tells why the last request was not made or not answered.
constexpr int kServerSilenceMs = 15000;
constexpr int kCleanupAfterSignalMs = 1000;
enum class ServerTrouble {
    none,                // answered (or refused by the server itself: last_error says)
    ending,              // an ending signal was caught: ERROR_PRINT_CANCELLED
    not_answering,       // no answer within kServerSilenceMs: ERROR_TIMEOUT
    too_slow,            // an answer that came on but did not end within kServerSilenceMs: ERROR_TIMEOUT
    user_file,           // a file the library reads is odd (server_trouble_file()): ERROR_OPEN_FAILED
    unreachable,         // no connection could be made: ERROR_NOT_READY
    refused,             // the server's address refused the connection at once (server_trouble_server()): ERROR_NOT_READY
    no_such_server,      // the name server knows no such name (server_trouble_server()): ERROR_NOT_READY
    name_server_silent,  // the name server did not answer (server_trouble_waited_ms()): ERROR_TIMEOUT
    name_server_failed,  // the name server failed the lookup at once (it cannot resolve the name,
                         // refused, or is not there): ERROR_NOT_READY
};
ServerTrouble server_trouble();
// The odd file (host path) when server_trouble() is user_file, else "".
std::string server_trouble_file();
// The print server of the last connect tried, as it was named (CUPS_SERVER, client.conf).
std::string server_trouble_server();
// How long the lookup of that name was waited for (ms): the bound kLookupMs, or less when
// the resolver's own time-outs ran out first.
int server_trouble_waited_ms();

// ---- printers ---------------------------------------------------------------------------------
// Every printer, the user's default first, the rest in CUPS order. Empty when there is no
// printer, and when the server gave no list (not reachable, refused): last_error() is then
// ERROR_NOT_READY, else ERROR_SUCCESS.
std::vector<PrinterInfo> enum_printers();
std::vector<std::string> printer_names();
// One printer (GetPrinterW level 2 with its state); nullopt when unknown.
std::optional<PrinterInfo> get_printer(std::string_view name);
// The user's default printer (LPDEST/PRINTER, ~/.cups/lpoptions, then the server's); empty
// when there is none.
std::string get_default_printer();
// Makes name the user's default printer: the "Default" line of ~/.cups/lpoptions (other
// lines kept). False for a printer the server does not know. The machine's settings are
// never changed.
bool set_default_printer(std::string_view name);

// Capabilities of a printer; nullopt when unknown (last_error() tells why).
std::optional<Capabilities> get_capabilities(std::string_view name);
// DeviceCapabilitiesW over get_capabilities, for callers written against it. output may
// be nullptr to ask the count. DC_PAPERS fills uint16_t codes; DC_PAPERSIZE fills
// plat::gdi::POINT (width, height in 0.1 mm); DC_PAPERNAMES fills 64-byte NUL-padded
// UTF-8 names; DC_ENUMRESOLUTIONS fills int32_t pairs (x, y); DC_DUPLEX, DC_COPIES,
// DC_COLLATE, DC_COLORDEVICE return the value. -1 for an unknown printer or index.
long device_capabilities(std::string_view printer, int capability, void* output,
                         const DEVMODE* devmode = nullptr);

// OpenPrinterW / ClosePrinter. The handle remembers the name and a device mode.
bool open_printer(std::string_view name, HANDLE* out, const PRINTER_DEFAULTS* defaults = nullptr);
bool close_printer(HANDLE printer);
std::string printer_name(HANDLE printer);

// DocumentPropertiesW. mode 0 returns the record size (> 0). DM_OUT_BUFFER writes the
// printer's default device mode to out, merged with the fields of in that dmFields names
// when DM_IN_BUFFER is given (in may be out). Values the printer cannot take are brought
// into its range: a paper it does not offer becomes its default paper, duplex on a
// simplex printer becomes DMDUP_SIMPLEX, copies are clamped to 1..max. Returns IDOK, or
// < 0 on failure (unknown printer).
int document_properties(HANDLE printer, std::string_view name, DEVMODE* out,
                        const DEVMODE* in, DWORD mode);
// The printer's default device mode (document_properties with DM_OUT_BUFFER).
std::optional<DEVMODE> default_devmode(std::string_view name);

// Printer state and jobs. completed = true lists finished jobs (completed, cancelled,
// aborted) instead of the active ones.
std::vector<JobInfo> enum_jobs(std::string_view printer, bool completed = false);
std::optional<JobInfo> get_job(int job_id);
// Cancels a job (the own user's jobs only, as CUPS allows).
bool cancel_job(std::string_view printer, int job_id);

// ---- documents --------------------------------------------------------------------------------
// A printer DC for the printer with the device mode (nullptr: its default): paper,
// orientation and resolution fix the page raster. nullptr for an unknown printer.
HDC create_printer_dc(std::string_view printer, const DEVMODE* devmode = nullptr);
// A PDF file device: pages go into the PDF file named at start_doc (DOCINFO::lpszOutput,
// or, when that is empty, the document name + ".pdf" in the current folder). paper is a
// DMPAPER code of the five papers A3, A4, A5, B4, B5, Letter or Legal; the whole paper is
// printable (no offsets).
HDC create_pdf_dc(int paper, int orientation = DMORIENT_PORTRAIT, int dpi = 600);
// StartDoc: > 0 the CUPS job id (PDF file devices and print to file: 1), SP_ERROR on
// failure. The job exists from here (held until end_doc sends the document).
int start_doc(HDC dc, const DOCINFO& doc);
// StartPage makes a fresh white page; the DC keeps its selected objects and modes.
int start_page(HDC dc);
// EndPage compresses the page into the document and frees its raster.
int end_page(HDC dc);
// EndDoc sends the document to CUPS (or finishes the file); > 0 on success.
int end_doc(HDC dc);
// AbortDoc: the job is cancelled and nothing is printed; a PDF file is removed.
int abort_doc(HDC dc);
// Frees a printer or PDF DC; an open document is aborted first.
bool delete_dc(HDC dc);
// SetAbortProc. The procedure runs while the document is spooled, where a spooler lets
// the program's messages through: at end_page after every 512 rows of the page's picture
// and every 64 KiB block of its compressed data, and at end_doc after every 64 KiB block
// handed to CUPS. error is 0 (SP_ERROR when the spooling had a failure). It returns true
// to go on; false cancels the document: the job is cancelled, nothing is printed, and the
// end_page or end_doc in progress returns SP_ERROR with last_error() 63
// (ERROR_PRINT_CANCELLED). An empty procedure removes it. Returns 1, or SP_ERROR for a DC
// that is no printer or PDF DC.
using AbortProc = std::function<bool(HDC dc, int error)>;
int set_abort_proc(HDC dc, AbortProc proc);
// What print programs that ended without their own clean-up (killed) left: in $TMPDIR
// (else /tmp) every qel-print-* file of this user that no running document holds is
// removed, and the CUPS job its note names is cancelled when it is this user's and not yet
// completed. A running document holds its files (flock), so several print programs at once
// never touch each other's. Returns how many files were removed.
int remove_print_leftovers();
// The CUPS job id of the DC's document (0 before start_doc / for files).
int dc_job_id(HDC dc);
// The device mode a printer DC prints with (after it was brought into range).
std::optional<DEVMODE> dc_devmode(HDC dc);

}  // namespace plat::print
