// Job control of the print program QuillmarkII: the hidden main form TForm1 with the
// settings value record, PrintMain (options, settings, the print run, the reply to the
// caller window) and the wait timer.
//
// One process performs one run: main() builds a TForm1, FormCreate runs PrintMain once over
// the argument list (item 0 is the program path) and the program ends. Texts are CP932.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/settings_table.h"

#include "common/messages.h"
#include "plat/base/fs/fs.h"
#include "plat/win/win.h"

namespace quill {
struct TQuillmarkII;
}
namespace plat::profile {
class Document;
}

namespace quill::job {

using plat::win::HWND;

// The reply to the caller window (WM_USER + 1000), wParam 0, lParam 0, sent synchronously;
// its number is the suite's (common/messages.h).
using common::WM__PRINTOUT;
constexpr plat::win::UINT WM_SPOOLERSTATUS = 42;
constexpr plat::win::UINT_PTR WAIT_TIMER_ID = 2;
// Window class of the hidden progress form (the timer's window).
constexpr const char* kFormClass = "TForm1";
// Values of TForm1::printIncomplete besides 0.
constexpr int kPrintFailed = 1;  // a print failed, was cancelled or raised an exception
constexpr int kNotPrinted = 2;   // the run ended before printing, or had nothing to print

// What became of a print run (PrintRun's result).
enum class RunOutcome {
    printed,      // every listed file was printed
    not_printed,  // an early exit or a refusal, or nothing listed: nothing was printed
    failed,       // a page failed, an exception, a cancel, or a listed file is missing
    ended,        // the engine gave the run up (no usable printer, a withdrawn choice)
};
struct RunResult {
    RunOutcome outcome = RunOutcome::not_printed;
    int exitCode = 1;  // of the process
};

// Run settings of a run started from the system menu's debug screen (mode 0 print, 1
// analysis); all zero / empty in a command-line run (mode 2). Each field stands for the
// settings value named beside it for the one run (PrintRun's record steps).
struct DebugRecord {
    int pcPaper = 0;     // paper forcing ($pcPaper)
    int pmap = 0;        // fill method ($pmap)
    int alog = 0;        // 0 print run, 1 analysis run ($alog)
    // Analysis log exclusions (comma-separated numbers): fill patterns, line kinds,
    // circles, text kinds, fonts, images. The first applies in both modes, the others in
    // mode 1 only.
    std::string filters[6];
    int jpeg = 0;        // $jpeg
    int keepData = 0;    // $pdat and $pdat2
    int pwidth = 0;      // $pwidth
    double pmag = 0.0;   // $pmag
    int perr = 0;        // $perr
    int pPCheck = 0;     // $pPCheck
    int plog = 0;        // job-log switch ($plog; also read before the job log opens)
    int dolog = 0;       // printed-list log ($dolog)
    int newCommand = 0;  // presets: new-command flag, final-file flag, output kind
    int finalFile = 0;
    int outputKind = 0;  // 1: PDF device
    int jdpi = 0;        // $jdpi
    int pwait = 0;       // $pwait (the engine's wait time; the wait timer keeps the file's)
    int PrinterSelect = 0;    // $PrinterSelect
    int debugCaptionOff = 0;  // not 0: no "DEBUG MODE :" caption on the pages
    int pMaskOption = 0;      // $pMaskOption
    int showPage = 0;         // show-on-screen byte (read in every mode)
    int imageCommandTest = 0;
    int IsImage = 0;          // $IsImage
    int previewRun = 0;
};

// What the option loop decided.
enum class RunKind { none, print, debug };

// The fields of the hidden form: paths and the settings value record (the keys of
// quill_mark.inf, named after them without the dollar sign), with their constructor values.
struct TForm1 {
    TForm1();
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // ---- paths (FormCreate) ----
    std::string baseDrive;       // "C:\" : root of the drive holding the program file
    std::string windowsFolder;
    std::string printLogPath = "qel\\plog.txt";
    std::string criticalLogName = "qel\\CriticalPLOG.txt";
    std::string offsetFilePath, fontSpecPath, ocrFontPath, settingsPath;
    std::string fontListPath, printerListPath, paperListPath, pdfFolder, winPrinterSetPath,
        historyPath;
    // The paths other forms open the settings file and the mapping file by.
    const std::string& GetInfPath() const { return settingsPath; }
    const std::string& GetWinPrinterSetPath() const { return winPrinterSetPath; }

    // ---- run state ----
    int callerWindow = 0;        // -h
    std::string infoListPath;
    int cancelRequested = 0;
    // 0 when the print run printed every file it listed (or no print run was made), else
    // kPrintFailed (failed, cancelled, an exception, a listed file missing) or kNotPrinted
    // (an early exit, a refusal, nothing listed): the run end clean-up then deletes nothing
    // and the process ends with exit code 1. Set where PrintRun returns (and by a refused
    // -plist= file).
    int printIncomplete = 0;
    // Set when the engine gave a print run up: the process ends with this exit code.
    std::optional<int> endCode;
    // The files the print run printed and the pages it wrote as JPEG files, in order (what
    // clean-up mode 9 may take).
    std::vector<std::string> printedFiles, outputFiles;
    // What the print run prints, held against other runs' clean-ups (shared locks on each
    // data file and folder and on the folders above them), from before the files are listed
    // until the run's own clean-up; `heldPaths` holds the physical paths locked.
    std::vector<plat::fs::FileLock> printLocks;
    std::vector<std::string> heldPaths;
    int commandKind = 0;         // 0 single, 1 duplex, -1 refused
    std::string plistPath;
    int plistGiven = 0;
    std::string printerName;     // -pd
    int imageCommandTest = 0;
    int previewRun = 0;          // -prv
    int pathKind = 0;            // of the last print run (0 when not reached)
    int runMode = 2;             // of the current print run: 0/1 debug screen, 2 command line
    RunKind runKind = RunKind::none;
    std::string printEntries;    // the -p value, lower-cased

    // ---- settings value record (quill_mark.inf) ----
    // One field per key, named after the key without its dollar sign. The key table
    // (SettingsKeys) gives each its start value, applied by the constructor.
    int pwait{}, plog{};
    std::string plogTimeLimit;
    int dolog{};
    std::string dologTimeLimit;
    int pdat{}, pwidth{}, pmap{};
    std::string jpath;
    int jpeg{}, jdpi{};
    double pmag{};
    int perr{}, pPCheck{}, pbar{}, pfline{}, pdfspecial{}, pdfbk{};
    std::string pdf_fn_string;
    int pdf_fn_check{}, pdf_fn_length{}, alog{}, PrinterSelect{}, PrnSelFormStyle{};
    std::string pFontEscape;
    std::string pFontMin, pFontGot;  // "標準明朝", "標準ゴシック" (CP932)
    std::string pStringFontMin, pStringFontGot, pStringFontMin2, pStringFontGot2, pFontMinGrp,
        pFontGotGrp;
    int pcPaper{}, pAutoFontWidth{}, pdat2{}, pdat2_time{};
    std::string pdat2_ext, pdat2_Folder;
    int pdatbkup{};
    std::string pdatbkupdir;
    int pMaskOption{};
    std::string OutLinerPath, BookMarkPdfPath;
    int IsImage{}, ImageTransparent{};
    std::string BASEFOLDER;
    uint8_t baseFolderKind = 1;  // 1: $BASEFOLDER holds no backslash (set by ReadInf)
    int pSleepSelect{}, pSleepTime{};

    // ---- the hidden form's window (wait timer, owner of boxes) ----
    HWND hwnd = 0;
    // The progress display of a folder run: the file being printed (Label1) and the bar of
    // files printed out of files listed (ProgressBar1).
    std::string progressLabel;
    int progressPos = 0, progressMax = 0;
    // Shows the form when hidden and paints it at once.
    void ShowProgress(std::string_view file, int printed, int listed);

    // ---- job log (joblog.cpp) ----
    struct LogFileCloser {
        void operator()(std::FILE* f) const;
    };
    // The open job log (qel\plog\plog_yyyymmdd_hhnnss.txt, UTF-16LE): opened once by
    // OpenLog, kept until the form goes away; none while the log is off.
    std::unique_ptr<std::FILE, LogFileCloser> jobLogStream;
    std::string jobLogPath;  // the job log's Windows path once OpenLog built it
    // Observer of every job log line (kind 0 ordinary, 2 critical), called before the line
    // is written; tests and tools watch the job with it.
    std::function<void(std::string_view text, int kind)> jobLogHook;
    // ---- hooks of neighbouring parts of the job control that are not built yet ----
    // The usage help file of "-?" (returns after writing it).
    std::function<void(TForm1&)> writeHelpFileHook;
    // "-delprv": deletion of old preview files.
    std::function<void(TForm1&)> deletePreviewFilesHook;
    // Clean-up of old print data at the run end (path kind, as the run end steps choose).
    std::function<void(TForm1&, int pathKind)> deleteOldPdatHook;
    // Backup step after the closing steps.
    std::function<void(TForm1&, int pathKind, const std::vector<std::string>& backup)>
        backupHook;
    // Document title of a folder run (from infoListPath); empty: the engine's own rule;
    // nullopt: no form of the name fits whole, and the run prints nothing.
    std::function<std::optional<std::string>(TForm1&)> makeDocumentNameHook;
    // Bookmark list of a PDF folder run.
    std::function<void(TForm1&, const std::string& folder)> makeBookmarkCsvHook;
    // System menu (a start without arguments, and "-debug").
    std::function<void(TForm1&, bool debug)> systemMenuHook;

    // Job log and boxes.
    // Opens the job log when $plog is on; returns the flag after the attempt (0: off).
    int OpenLog();
    // kind 0 ordinary, 2 critical (goes to CriticalPLOG.txt while no job log is open).
    void WriteLog(std::string_view text, int kind = 0);
    // Shows text + "\n" + the system text of code (0: the last error); returns that text.
    std::string ShowSystemError(std::string_view text, uint32_t code);
    void WriteLogGuide();                       // the explanation block of the log's head
    void LogJobSettings(TQuillmarkII& engine);  // the settings dump of the job
    // Printed-list entries (through the engine's printed list, written while $dolog is on).
    void LogStart(TQuillmarkII& engine);
    void LogEnd(TQuillmarkII& engine);
    // command_set 0 legacy (kind text: number of files), 1 folder (kind text: the code).
    void LogPrintCommand(int mode, TQuillmarkII& engine, std::string_view kind_text,
                         int command_set, std::string_view file_name);
    void ShowAndLog(std::string_view text, int kind = 0);  // box first, then the log line
    void ShowBox(std::string_view text);                    // a plain information box
    // The exception box of an exception that left the run (its text, possibly empty).
    void ShowException(std::string_view text);

    // Reply to the caller window: sends WM__PRINTOUT when callerWindow is not 0.
    bool SendPrintOut();
    // The reply that ends the run went out (run end steps, or an early end of the process).
    bool endReplySent = false;
    // Wait timer tick.
    void WMGetTimer();
};

// The window class of the form (registered once per process) and its window.
bool CreateFormWindow(TForm1& form);

// Start-up: paths from the program file's Windows path (FormCreate steps 3 to 6).
void SetupPaths(TForm1& form, std::string_view program_path);
// FormCreate: paths, PrintMain over the argument list, done. Returns the exit code.
int FormCreate(TForm1& form, const std::vector<std::string>& args,
               std::string_view program_path);
// The caller window the command line names: the last "-h" value before an option that
// ends the option loop ("-?", "-delprv", "-winprt", "-prvprt", a missing "-plist=" file).
int CallerWindowOf(const std::vector<std::string>& args);
// The end reply of a run that ends early (a broken base drive, an exception that left the
// run, the engine ending the process): sent once, when the run end steps have not sent it,
// to callerWindow or, before the options were read, to CallerWindowOf(args).
void ReplyAtExit(TForm1& form, const std::vector<std::string>& args);
// Texts of the options whose work this build does not do (UTF-8).
extern const char* const kNoHelpFile;
extern const char* const kNoPreviewCleanUp;
extern const char* const kNoSystemMenu;
extern const char* const kNoBackup;
extern const char* const kNoPdatCleanUp;
// PrintMain(argument list, mode 2 from the command line, debug record).
// Returns the exit code of the process: 1 after a print run that did not print all it was
// asked to (or a refused -plist= file), the engine's code when it gave the run up, else 0.
int PrintMain(TForm1& form, const std::vector<std::string>& args, int mode,
               const DebugRecord& record);

// ---- settings file (quill_mark.inf) ----
// One key of quill_mark.inf (common/core/settings_table.h): section and key (with its
// dollar sign), field (none for a key that this program only writes), start value, the value
// of a missing key, the key's place in a new file and the rule applied after reading (false
// stops the reading: an unreadable file). The table of all keys (SettingsKeys, in the
// reader's order) drives the reader, the new-file writer and the form's start values; the
// settings screens list and edit the keys through it.
using SettingKey = common::settings::Key<TForm1>;
std::span<const SettingKey> SettingsKeys();
// The key's current value as the file holds it (decimal text for numbers).
std::string SettingText(const TForm1& form, const SettingKey& key);
// The start values of every key (the constructor's values).
void ApplyInitialSettings(TForm1& form);
// 1 read; 0 missing, unopenable or a value that could not be read. *missing (optional)
// tells a missing file apart.
int ReadInf(TForm1& form, const std::string& path, bool* missing = nullptr);
// Writes the keys of a new file from the current values; never over an unreadable file.
bool WriteDefaultInf(TForm1& form, const std::string& path);
// Puts the keys of a new file, from the current values, into a document in memory.
void PutDefaultInfKeys(const TForm1& form, plat::profile::Document& doc);
void ParseLegacyOptions(TForm1& form, const std::vector<std::string>& args);

// ---- option loop ----
// Parses items 0.. of the argument list; returns the run kind. The value of -h, -pd and -p
// is the next item, which the next pass tests like any item; a value option that is the
// last item is skipped with a log line.
RunKind ParseOptions(TForm1& form, const std::vector<std::string>& args);
// Windows-style decimal read: leading blanks, optional sign, digits; no digits give 0.
int ReadDecimal(std::string_view text);

// ---- folder print inputs ----
int GetPathKind(std::string_view path);  // -1 empty, 0 file, 1 folder, -2 neither
// Adds the folder's entries matching mask (without folders with skip 1). With
// report_refused, a match that is a link out of the drive tree or to nowhere gets the
// open-error box and a log line; returns how many (0 otherwise).
int GetFileList(TForm1& form, std::vector<std::string>& list, const std::string& folder,
                int skip, std::string_view mask, bool report_refused = false);
// The folder's print order file "<folder>\plist.inf" when anything stands at that name
// (a file, a folder, a FIFO, a link anywhere), else "".
std::string PlistCandidate(const std::string& folder);
// Adds the files plist.inf names, in key order; a named file that is missing gets the
// open-error box and a log line. Returns how many named files are missing. A print order
// file that cannot be read (missing, no regular file, too long) is itself the open error:
// its box, nothing listed, 1.
int ReadPlist(TForm1& form, std::vector<std::string>& list, const std::string& folder);

// ---- printer mapping file (WinPrinterSet.inf) ----
void CreateDefaultWinPrinterSet(TForm1& form, const std::string& path);
int HasPrinters();
void SelectDefaultPrinter(TForm1& form);   // -winprt
void SelectPreviewPrinter(TForm1& form);   // -prvprt
// The default printer choice of the system menu that also checks the preset device.
void SelectDefaultPrinterChecked(TForm1& form);

// ---- texts of the job log and boxes (joblog.cpp; formatted with common::fmt_sj) ----
// Opens a log file of runs of the same second (appending, never truncating): the first of
// `path`, "<stem>_2<ext>", "<stem>_3<ext>", ... that no running process holds, locked
// (exclusive) until the stream is closed; its Windows path in *taken. nullptr with the
// last error set when it cannot be opened or every name is held.
std::FILE* TakeLogName(const std::string& path, std::string* taken);
// Holds a data file or folder that this run prints (and every folder above it, up to its
// drive) with shared locks in form.printLocks, so that no other run's clean-up deletes
// it meanwhile. Waits while another run's clean-up deletes it.
void HoldForPrint(TForm1& form, const std::string& win_path);
// Lets go of what the run held (before its own clean-up).
void ReleasePrintHolds(TForm1& form);
// A local date and time text: yyyy/mm/dd or yyyy-mm-dd, optionally followed by hh:nn or
// hh:nn:ss; nullopt for anything else (or an impossible date).
std::optional<std::time_t> ParseDateTime(std::string_view text);
// The local time now as the stamp of a log name: yyyymmdd_hhnnss.
std::string LogNameStamp();

// ---- the print run ----
// After option parsing with run kind print: job steps, command sets, closing steps and the
// run end steps, except when the engine gave the run up (then only the reply). Returns what
// became of the run and the exit code it gives the process.
RunResult PrintRun(TForm1& form, int mode, const DebugRecord& record);
// The one cancel check of the print loop (before each file) and of the legacy command set's
// pause: the progress form's cancel button (form.cancelRequested, in a folder run),
// RequestPrintCancel or an ending signal (any print run). A cancelled run aborts its
// output, says "印刷を中止しました" and deletes nothing.
bool PrintCancelled(const TForm1& form);
// Asks the print loop of this process to stop before its next file; async-signal-safe
// (only sets a flag), so a signal handler may call it. It stays asked for the process.
void RequestPrintCancel();
// The run end steps: reply, end time, clean-up.
void RunEnd(TForm1& form);

}  // namespace quill::job
