// Printer and paper choice, and the printer's device set-up, for one engine object.
//
// The engine (TQuillmarkII, print/engine/engine.h) holds one PrinterChoice as its member
// `prn`; the routines below are free functions over the engine, because they read the
// engine's settings (output kind, permission, -pd printer, preview flag, paper state,
// colour flag, file paths) and write its choice. Texts are CP932 bytes like every text of
// the engine; printer names are compared exactly (case-sensitive, whole text) with the
// names of the platform's printer list (CUPS destinations, default printer first).
//
// Calling order inside gprint, first page only:
//     GetProfile(eng)   -> 0 or a negative code (table at GetProfile)
//     gprint_paper(eng) -> 0 or a negative code; afterwards eng.prn.devmode is the device
//                          mode the document must be started with on eng.prn.PrinterName,
//                          and eng.out.Magnification / paper_width_mm / paper_height_mm /
//                          landscape hold the paper geometry for the drawing passes;
//                          eng.set.command_kind is 3 when duplex was asked for and the
//                          printer prints one side only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plat/print/print.h"

namespace quill {

struct TQuillmarkII;

// Paper codes of the print data (after the forced-paper override).
constexpr int16_t PAPER_CODE_A3 = 130, PAPER_CODE_A4 = 140, PAPER_CODE_A5 = 150,
                  PAPER_CODE_B4 = 240, PAPER_CODE_B5 = 250;

// Result of CheckPaperSize when the driver offers no such paper.
constexpr int PAPER_NOT_SUPPORTED = -99999;

// State of the printer choice and device set-up of one engine object.
struct PrinterChoice {
    std::string PrinterName;         // the chosen printer (result of GetProfile)
    std::string RestorePrinterName;  // set by the PDF route: the printer selected before
    std::string PaperName;           // "A3".."B5" from GetPaperSize; "A4" after a fall-back
    plat::print::HANDLE hPrinter = nullptr;  // opened for use by GetPrinterInfo
    bool have_devmode = false;               // devmode holds the printer's fresh device mode
    plat::print::DEVMODE devmode;            // device mode the document is started with
};

// ---- process-wide printer selection (the platform printer object) ---------------------
// The printer list in platform order (default printer first) and the index of the printer
// now selected in this process (the default printer until GetProfile selects another).
std::vector<std::string> PrinterList();
int CurrentPrinterIndex();
std::string CurrentPrinterName();  // "" when no printer is installed
void SelectPrinterIndex(int index);
// Selects the system default printer again (the end of a PDF run).
void SelectDefaultPrinterAgain();

// Why the print server gave no printer list (or no answer) in the last printer step, as a
// box says it (CP932): the server did not answer, or did not finish its answer, within its
// bound; its name is unknown to the name server, the name server did not answer (for how
// long) or failed the lookup at once (the server named); the server refused the connection
// (named); a file the print library reads is odd (named); "" for any other failure (the
// callers' own boxes apply).
// *ending is set when an ending signal stopped the step: the run then ends as a cancel and
// shows nothing.
std::string PrintServerTrouble(bool* ending);

// ---- printer and paper choice ----------------------------------------------------------
// Chooses the printer and selects it. Results: 0 chosen; -1 no printer installed; -2 PDF
// device dialog left without a device; -3 printer dialog left empty (output kind 0,
// permission 1); -4 the same for output kind 2; -5 output kind 2 without permission;
// -6 no printer name after the fall-back; -7/-8 failure while taking the current printer
// (the current printer stays selected).
int GetProfile(TQuillmarkII& eng);
// Sets eng.prn.PaperName from the paper code of the paper state and logs it.
void GetPaperSize(TQuillmarkII& eng);
// The printer of WinPrinterSet.inf for the paper name in the colour or mono section, or "".
std::string GetPrinterSection(TQuillmarkII& eng);
// [DefaultPrinter]/[PreviewPrinter] SelectPrinter of the mapping file; default "Default".
std::string GetDefaultPrinter(TQuillmarkII& eng, const std::string& mapping_path);
std::string GetPreviewPrinter(TQuillmarkII& eng, const std::string& mapping_path);
// Index of the name in the printer list (first equal entry), -1 for "" or a missing name.
int FindPrinterIndex(TQuillmarkII& eng, std::string_view name);

// The printer choice dialog over every installed printer (print/engine/select_dialog.h).
// Empty texts keep the dialog's own texts. Result: a device name, "Default", "Cancel" or "".
std::string SelectPrinterDialog(TQuillmarkII& eng, std::string_view caption_cp932,
                                std::string_view prompt_cp932, std::string_view warning_cp932);

// ---- device set-up ---------------------------------------------------------------------
// 0 ok; -1 the printer could not be opened; -2 failure while opening; -3 the device mode
// was not accepted; -4 failure in the update; -5 orientation or copies refused.
int gprint_paper(TQuillmarkII& eng);
int GetPrinterInfo(TQuillmarkII& eng);
int SetPrinterProperty(TQuillmarkII& eng, int paper_check_mode);
// The driver's paper constant that matches (by constant, or by size in 0.1 mm when width
// and height are not 0), or PAPER_NOT_SUPPORTED.
int CheckPaperSize(TQuillmarkII& eng, int16_t paper, int width, int height);
// 0 when the printer can print both sides, else -99.
int IsPrinterDuplex(TQuillmarkII& eng);
// The magnification of data made for one paper printed on another (paper codes): the
// settings' scale when it is above 0, else the table (A3 or B4 data on A4, A4 data on A3 or
// B4), else 1; a scale above kMaxMagnification counts as kMaxMagnification.
constexpr double kMaxMagnification = 1e6;
double PaperMagnification(int data_size, int paper, double scale_setting);
// The paper code of A4, the paper a printer without the data's paper prints on.
constexpr int kPaperA4 = 140;
// The magnification that brings a page onto the paper used (paper codes) when the printer
// lacks the page's paper: data made for data_size (for a code of no paper: for the page's
// paper) drawn at mag is reduced, aspect kept, until it fits the used paper; a page that
// fits keeps mag. Unknown used codes keep mag.
double FitMagnification(int data_size, int paper, int used, double mag);
// Releases what the device set-up holds (the engine calls it when the document ends).
void ReleasePrinterChoice(TQuillmarkII& eng);
// The chosen printer as the platform names it (UTF-8), for create_printer_dc.
std::string PlatformPrinterName(const TQuillmarkII& eng);

}  // namespace quill
