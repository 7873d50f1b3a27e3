// The print engine of QuillmarkII: one object per print job.
//
// TQuillmarkII reads one print data file at a time into its record table and draws it as
// one page of a print document (or into a picture saved as a JPEG file) in three passes:
// pass 1 paper and palette, pass 2 area fills, pass 3 lines, circles, texts and pictures.
// The job control (print/job) creates the object, stores the settings of quill_mark.inf
// into it, calls gprint once per print data file in page order and destroys it.
//
// State lives in one struct per area, as members of the engine object:
//   data   the print data file: record table, end record, text area (pdata.h)
//   paper  the paper-set record of the first page
//   set    the settings copied from the job control
//   out    the page device: document, picture, resolution, scale, page count
//   log    the print log, critical log, analysis log and printed list
//   ofs    printer offsets and the user fill patterns
//   font   face names and substitution lists
//   prn    printer choice and device set-up (print/engine/printer.h)
//
// Texts are CP932 bytes in std::string, as everywhere in the suite; the logs convert them
// to their own encodings (UTF-16LE for the print log, critical log and printed list,
// CP932 for the analysis log). TCsvComma2 and THString work on UTF-16 texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plat/base/clock/clock.h"
#include "plat/gdi/gdi.h"
#include "print/engine/pdata.h"
#include "print/engine/printer.h"

namespace quill {

namespace img {
class PictureStore;  // image.h
}

// ---- comma-separated lists and wide-string helpers ------------------------------------------

// One line of comma-separated values split into columns (UTF-16 texts).
class TCsvComma2 {
public:
    TCsvComma2() = default;
    // Strict quoting: "" inside quotes is one quote; text before an opening quote and
    // between a closing quote and the next separator is dropped. A trailing empty column is
    // not added. Columns hold at most 9999 characters (longer ones are cut). Returns 0.
    int Split(std::u16string_view line, int min_columns);
    // Lenient quoting for replacement tables whose texts hold quotes: a quote opens only at
    // the start of a column, a quote not followed by a separator is text. Returns 0.
    int SplitLenient(std::u16string_view line, int min_columns);
    // The column, or def when the index is outside the columns or the column is empty.
    std::u16string GetColumn(int index, std::u16string_view def) const;
    int Count() const { return static_cast<int>(columns_.size()); }
    const std::vector<std::u16string>& columns() const { return columns_; }

    static constexpr char16_t separator = u',';
    static constexpr std::size_t max_column = 9999;

private:
    std::vector<std::u16string> columns_;
};

// Removing and trimming characters of a set from a wide text. An empty text argument uses
// the object's own text; an empty set uses blank, ideographic space, LF, TAB, CR and VT.
class THString {
public:
    THString() = default;
    explicit THString(std::u16string text) : text_(std::move(text)) {}
    std::u16string RemoveChars(std::u16string_view text, std::u16string_view set) const;
    std::u16string TrimLeftChars(std::u16string_view text, std::u16string_view set) const;
    std::u16string TrimRightChars(std::u16string_view text, std::u16string_view set) const;
    const std::u16string& text() const { return text_; }

    static constexpr std::u16string_view default_set = u" \u3000\n\t\r\v";

private:
    std::u16string text_;
};

// ---- version records --------------------------------------------------------------------------

struct TSelfVersion {
    uint32_t Major = 0, Minor = 0, Revision = 0, Build = 0;
    std::string StringVersion;  // "%d.%d.%d.%d", empty when the file carries no version
};

struct TWindowsVersion {
    uint32_t Major = 0, Minor = 0, Build = 0, VerID = 0;
    std::string SP;
};

// Process-wide, filled once by InitVersionRecords (the program's start); empty until then.
extern TSelfVersion SelfVersion;
extern TWindowsVersion WinVersion;
// Fills both records; later calls do nothing. program_path: the host file whose version
// note is read (default: the running program, /proc/self/exe).
void InitVersionRecords(const std::string& program_path = {});
// The record of one FileVersion text ("1.05.3.2" gives 1.5.3.2); fewer than four numbers or
// a part that is not a number gives an empty record.
TSelfVersion ParseFileVersion(std::string_view file_version);

// ---- the engine's areas ------------------------------------------------------------------------

// Paper of the job, from the paper-set records of its first page.
struct PaperState {
    uint8_t orientation = 0;  // 0 portrait, 1 landscape
    int16_t paper = 0;        // paper code after the forced-paper override (140 A4, ...)
    int16_t data_size = 0;    // paper code the data was made for
    uint8_t kind_byte = 0;    // low byte of the command kind
    uint8_t copies = 0;
};

// Settings the job control copies into the engine (keys of quill_mark.inf and options).
struct JobSettings {
    plat::win::HWND caller = 0;  // -h window; 0 when none
    plat::win::HWND owner = 0;   // the job control's form
    int jpeg_dpi = 350;          // $jdpi
    uint8_t show_on_screen = 0;  // show each rendered picture
    int wait_ms = 0;             // $pwait (logged)
    int image_output = 0;        // 1 render into the picture and save it as JPEG
    int keep_data = 0;           // $pdat (logged)
    int width_flg = 0;           // $pwidth
    int pmap_flg = 0;            // $pmap
    double scale_setting = 0;    // $pmag
    int printer_error_mode = 0;  // $perr (logged)
    int paper_check = 0;         // $pPCheck
    int command_kind = 0;        // 0 single side, 1 duplex, 3 duplex asked but not possible
    int new_command = 0;         // 1 for a job of several files
    int final_file = 0;          // 1 while the last file of the job is drawn
    int output_kind = 0;         // 0 printer, 1 PDF, 2 printer chosen on a screen
    int pdfSpecial = 0;          // no fills, white text drawn black
    int CompulsionPaper = 0;     // $pcPaper: 0 data's paper, 1 A4, 2 B4, 3 A5
    int first_line = 0;          // $pfline
    int printer_select = 0;      // $PrinterSelect
    int auto_font_width = 0;     // $pAutoFontWidth
    int mask_option = 0;         // $pMaskOption
    int img_transparent = 0;     // $ImageTransparent
    int image_test = 0;          // draw the picture test page
    int is_image = 0;            // $IsImage
    int preview = 0;             // -prv
    std::string image_base;      // $BASEFOLDER
    uint8_t base_kind = 0;       // 1 when image_base names a drive
    std::string run_mode = "2";  // "2" command line, "0"/"1" debug screen
    int debug_caption_off = 0;   // not 0 suppresses the debug caption
    std::string doc_title;       // document title; empty: the default title rule
    std::string cmdline_printer; // -pd
    std::string inf_path;        // quill_mark.inf
    std::string winprinterset_path;  // WinPrinterSet.inf
};

// The page device: where pass 2 and pass 3 draw, and how record units map onto it.
struct PageOutput {
    plat::gdi::HDC drawTarget = nullptr;  // printer page or picture
    double scaleX = 0, scaleY = 0;        // device pixels per 1/160 inch
    int dpiX = 0, dpiY = 0;
    // Paper geometry, set by the device set-up (gprint_paper, printer.h).
    double Magnification = 1.0;                   // applied to the data's coordinates
    int paper_width_mm = 0, paper_height_mm = 0;  // in the output orientation
    int landscape = 0;                            // 1 landscape, 0 portrait
    int pageCount = 0;       // pages ended with a page feed or a single-page document end
    int PaperColor = 0;      // 1 when the palette holds a colour besides black and white
    std::string debug_caption;
    std::string last_jpeg;   // the JPEG file the last image-output page wrote
    struct Document;         // the open print document (engine.cpp)
    std::unique_ptr<Document> doc;
    PageOutput();
    ~PageOutput();
};

// Logs of the engine.
struct EngineLogs {
    int print_log = 0;          // 1 print log on
    int printed_list = 0;       // $dolog
    int analysis = 0;           // $alog
    std::string print_log_path, critical_log_path, analysis_log_path;
    std::string fontspec_path;  // pfont.txt
    std::string ocr_font_path;  // OCR font file
    std::FILE* print_stream = nullptr;
    std::FILE* analysis_stream = nullptr;
    std::string filters[6];     // analysis filters
    std::string error_text;
    ~EngineLogs();
};

// Printer offsets (pofset.txt) and the user fill patterns.
struct OffsetPatterns {
    std::string offset_path;  // pofset.txt
    int offset_file = 0;      // 1 when the offset file exists (first page)
    double offsetX = 0, offsetY = 0;  // 1/160 inch
    // Offsets are read in millimetres and held within this many either way.
    static constexpr double kMaxOffsetMm = 1e6;
    uint64_t patterns[31] = {};      // entry 0 always 0; 1..30 from $pMaskPat1..30
};

// Face names and substitution lists of the text records (string.cpp, font.cpp, font.h).
struct FontState {
    std::string pFontEscape, pFontMin, pFontGot, pFontMinGrp, pFontGotGrp;
    std::string pStringFontMin, pStringFontGot, pStringFontMin2, pStringFontGot2;
    TCsvComma2 listMin, listGot, listMin2, listGot2;
    // Fills the empty string face lists from the default faces and splits the four lists;
    // the print run does it for every page.
    void PrepareLists();
    std::string ocr_face;  // cached OCR face, decided once per job

    // The current printer's font list: true when the printer offers a font of exactly this
    // face (CP932). Empty: the faces this system can draw (InstalledFace, font.h).
    std::function<bool(std::string_view face)> printer_has_font;
    // Folder of the external-character pattern files gaiji.pat and gaiji2.pat (a Windows
    // path ending in "\"); empty: the suite folder. Read once per job, at the first text
    // that holds a user-defined character.
    std::string gaiji_folder;
    bool gaiji_loaded = false;
    // Once per process: 1 after the OCR font file line of the first string record, 2 after
    // the face line of the first OCR string that follows.
    static inline int log_once = 0;

    // Fonts made for the text records (kept for the job, deleted with it) and the CP932
    // forms of the four lists (font.cpp).
    struct Cache;
    std::unique_ptr<Cache> cache;
    FontState();
    ~FontState();
    FontState(const FontState&) = delete;
    FontState& operator=(const FontState&) = delete;
};

// Counters of one gprint call.
struct RunCounters {
    int pallet = 0, paint = 0, line = 0, circle = 0, string = 0, image = 0, unknown = 0;
};

// ---- the engine -----------------------------------------------------------------------------

struct TQuillmarkII {
    explicit TQuillmarkII(plat::win::HWND owner = 0);
    ~TQuillmarkII();
    TQuillmarkII(const TQuillmarkII&) = delete;
    TQuillmarkII& operator=(const TQuillmarkII&) = delete;

    PdatFile data;
    PaperState paper;
    // Palette of the job (0x00BBGGRR); entries no palette record set are black. Kept from
    // page to page.
    uint32_t colorTable[PdatFile::palette_size] = {};
    JobSettings set;
    PageOutput out;
    EngineLogs log;
    OffsetPatterns ofs;
    FontState font;
    PrinterChoice prn;
    RunCounters count;
    // The pictures of the job's image records, each decoded once (image.h).
    std::unique_ptr<img::PictureStore> pictures;
    // The pen of drawTarget as lines, circles and fill method 2 leave it: style, width and
    // colour carry from record to record and page to page, as a canvas keeps its pen.
    struct PenState {
        int style = plat::gdi::PS_SOLID;
        int width = 1;
        uint32_t colour = 0;
    } pen;

    // Ends the process (printer-choice failures without a caller window, an unusable base
    // drive) through EndProcess: the open document is aborted and the default printer
    // restored first, then end_process runs (std::exit when empty). Tests set a hook that
    // returns; the routine that asked then fails with -1.
    std::function<void(int)> end_process;
    void EndProcess(int code);
    // Lets the program's window messages through while a page is drawn and handed on (its
    // timers, the cancel button, repaints), as a spooler's abort procedure would: every
    // kMessageBatch records of a drawing pass, at each page end, and at each block the
    // printer DC spools (plat::print's abort procedure, which lets the job go on). None:
    // nothing happens.
    std::function<void()> let_messages_through;
    static constexpr std::size_t kMessageBatch = 256;
    void LetMessagesThrough() {
        if (let_messages_through) let_messages_through();
    }

    // ---- print run ----
    // Draws one print data file as one page. 0 when the page was drawn and handed on; -1 on
    // failure with the error text set. In image output (set.image_output 1) the page is
    // rendered into a picture and saved as JPEG into jpeg_folder (or beside the data file).
    int gprint(const std::string& path, const std::string& jpeg_folder = {});
    // The three passes of a page over the loaded data, onto out.drawTarget at out.scaleX /
    // out.scaleY (gprint runs them in order): paper and palette; the fills (-1 when the
    // user fill patterns cannot be read, with the error text set); lines, circles, texts
    // and pictures.
    void PaperAndPalettePass();
    int FillPass();
    void DrawPass();
    void PaperSet(int index);
    void SetPalette(int index);
    static int MmToDots(int dpi, double mm);
    // Whether image output can draw a page of this size at this resolution: both sides
    // above 0 and at most kMaxPagePixels pixels.
    static bool PageFits(int dpi, double width_mm, double height_mm);
    // Device pixel of a record position / size (position + offset, times scale, truncated;
    // at most 2^29 either way, as every device coordinate of the drawing parts).
    int DevX(double pos) const;
    int DevY(double pos) const;
    int DevW(double size) const;
    int DevH(double size) const;
    // The colour of a drawing record's colour index (0 to 255): indexes 50 and above, which
    // no palette record can set, are black.
    uint32_t Colour(uint8_t index) const;
    // Aborts the open document (no partial page is printed) and releases the printer. Safe
    // to call when nothing is open.
    void AbortOutput();

    // ---- drawing of the records (pass 2 and pass 3) ----
    // The fill method pmap_flg selects for one fill record (1 to 7; 0 and others draw
    // nothing).
    void gprint_paint(std::size_t index);
    void gprint_line(std::size_t index);
    void gprint_circle(std::size_t index);
    // A length in 1/160 inch as device pixels with the width_flg addend (0.5 round, 0
    // truncate, 0.9999999999999 round up); callers truncate.
    double ScaleWidth(double length) const;
    void gprint_string(std::size_t index);
    void gprint_image(std::size_t index);
    // The picture test page: position 0 before the fills, 1 after pass 3.
    void gprint_imageTest(int position);

    // ---- print data texts ----
    // The text at an offset of the text area; mode 1 double-byte (JIS pairs converted to
    // Shift-JIS), any other mode single-byte. Valid until the next call.
    std::string_view GetDataText(uint32_t offset, int mode) { return data.GetDataText(offset, mode); }
    static uint16_t JisToSjis(uint8_t b1, uint8_t b2) { return PdatFile::JisToSjis(b1, b2); }

    // ---- logs ----
    void SetLogFileName(const std::string& path);
    void SetCriticalLogFileName(const std::string& path) { log.critical_log_path = path; }
    void SetInfFileName(const std::string& path) { set.inf_path = path; }
    void SetFontSpecFileName(const std::string& path) { log.fontspec_path = path; }
    void SetOffsetFileName(const std::string& path) { ofs.offset_path = path; }
    void SetOcrFontFilePath(const std::string& path) { log.ocr_font_path = path; }
    void SetWinPrinterSetFileName(const std::string& path) { set.winprinterset_path = path; }
    static void SetParentWindow(plat::win::HWND* where, plat::win::HWND value) { *where = value; }
    void SetErrorMessage(const std::string& text) { log.error_text = text; }
    const std::string& GetErrorMessage() const { return log.error_text; }

    // kind 0 a trace line, 2 a critical entry (reaches CriticalPLOG.txt when the print log
    // is off).
    void WriteCriticalLog(std::string_view text, int kind);
    int OpenPrintLog();
    void WriteAnalysisLog(std::string_view text);
    static int AnalysisLogFilter(std::string_view filter, int number);
    // kind 0 plain, 3 dashes + text, 4 stamp + text, 2 stamp + copies, 1/others stamp +
    // copies + orientation word.
    void WritePrintedList(std::string_view extra, std::string_view text, int kind);
    static std::string GetSystemErrorText(std::string_view unused, uint32_t code);
    int LogTerminalName();
    int LogOcrFontFile();
    void LogSettings();
    void LogFiles();
    void LogCommandSettings();
    void LogDataFile(int stat_failed, const std::string& path, long size);
    void LogScale(int px, int py, double fx, double fy);
    // The printed-list time stamp "<yyyy/ m/d hh:mm:ss> " (blank-padded).
    static std::string TimeStamp();
    static std::string TimeStamp(const plat::clock::SystemTime& t);

    // ---- settings files ----
    void ReadOffsetFile();
    // The offsets of the named printer (the current printer's in the overload above).
    void ReadOffsetFile(const std::string& printer_name);
    // 0, or -i when $pMaskPat<i> is not a hexadecimal number of up to 16 digits (the
    // entries before it hold the values just read, the others keep theirs).
    int ReadMaskPatterns();
    static std::string ReadIniString(const std::string& file, const std::string& section,
                                     const std::string& key, const std::string& def);
    static void WriteIniString(const std::string& file, const std::string& section,
                               const std::string& key, const std::string& value);
    // The drive root of the program's own file ("C:\"); an unusable drive shows a message
    // and ends the process.
    std::string GetBaseDrive();
    static uint32_t RasterOpCode(int number);

    // The message box the engine shows (no owner); the text is CP932.
    void ShowMessage(std::string_view text);

private:
    int fail(const std::string& text);
    // The print server's trouble (PrintServerTrouble's text) ends the run with one box.
    int server_trouble(const std::string& text);
    int begin_output();
    int begin_picture();
    void draw_debug_caption();
    int end_page(const std::string& path, const std::string& jpeg_folder);
    int save_picture(const std::string& name);
    int finish_run();
    void restore_printer();
    std::string analysis_path_now();
    std::string doc_title_;
};

// The largest page image output draws: 2^27 pixels (512 MiB at 32 bits a pixel; the JPEG
// encoder's copy as much again). A4 at up to 1100 dpi, A3 at up to 800 dpi fit; a larger
// JPEG resolution ($jdpi) for the paper is refused with the bitmap error.
constexpr uint64_t kMaxPagePixels = uint64_t(1) << 27;
// Folder of a Windows path including its last "\" (or ':'), and its file name.
// A JPEG page: its picture has 8 bits per pixel, the colours of a 6 x 6 x 6 colour cube
// (each channel 0, 51, ..., 255, the nearest level), and it is saved with quality 90.
constexpr int kJpegQuality = 90;
void ReduceToPagePalette(std::vector<uint32_t>& pixels);
// A moment as the C library's asctime writes it: "Tue Mar  5 09:04:07 2024\n".
std::string CTimeText(const plat::clock::SystemTime& t);
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);
// Replaces everything from the last "." of the file name, or appends.
std::string ChangeFileExt(std::string_view path, std::string_view ext);

}  // namespace quill
