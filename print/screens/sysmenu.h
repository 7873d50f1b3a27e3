// The system menu TSysMenu1 of the print program: a start without options shows its small
// size (the column of settings and list buttons), "-debug" its full size with the tab
// panel of print and analysis runs, the analysis log viewer, spooler information,
// utilities and plug-in tests. Texts handed to and from the job control are CP932.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plat/ui/screen.h"
#include "print/job/job.h"

namespace quill::screens {

class TSysMenu1;

// Screens of the settings that other parts of the program provide: each button of the
// menu's column that opens one is enabled only while its entry is set.
struct SettingsScreens {
    std::function<void(TSysMenu1&)> printerToPaperColor;  // "プリンター指定"
    std::function<void(TSysMenu1&)> fontList;             // "フォントリスト出力"
    std::function<void(TSysMenu1&)> infSetting;           // "quill_mark.inf"
    std::function<void(TSysMenu1&)> addBookMark;          // "しおり追加処理"
    std::function<void(TSysMenu1&)> printerList;          // "プリンタドライバリスト出力"
    std::function<void(TSysMenu1&)> paperList;            // "印刷可能用紙リスト出力"
    std::function<void(TSysMenu1&)> maskSetting;          // "網掛けパレット変更設定"
    std::function<void(TSysMenu1&)> fontSetting;          // "印字フォント設定"
    std::function<void(TSysMenu1&)> printerToPaper;       // "旧プリンター指定"
};
SettingsScreens& settings_screens();

// The names of the printers (CP932) for a device choice; throws std::runtime_error when the
// printer list could not be had (no answer from the print server).
std::vector<std::string> PrinterNamesOrThrow();

// Connects the menu to the job control (its systemMenuHook).
void InstallSystemMenu(quill::job::TForm1& form);

class TSysMenu1 {
public:
    // debug: the full size with the tab panel; else the small menu.
    TSysMenu1(quill::job::TForm1& job, bool debug);
    ~TSysMenu1();
    int ShowModal();
    plat::ui::Screen& screen() { return *screen_; }
    quill::job::TForm1& job() { return job_; }
    plat::win::HWND hwnd() const { return screen_->hwnd(); }

    // Runs and their record (mode 0 print, 1 analysis).
    void RunPrint(int mode);
    // "1,3,15": the numbers of the checked boxes prefix1..prefix<count> (names compared
    // ignoring case).
    std::string CheckedNumbers(std::string_view prefix, int count);
    void CheckAll(std::string_view prefix, int count, bool on);
    // The start folder of a file dialog (component name): the chosen folder preset, else
    // the dialog's stored folder (CP932).
    std::string SetDialogFolder(std::string_view dialog);
    void SetStoredFolder(std::string_view dialog, std::string folder_cp932);

    // The analysis log viewer (tab 3).
    void LoadAnalysisLog();
    void SaveAnalysisLog();
    void LogToStart();
    void LogToEnd();
    // Forward search of the word in Edit1 from after the selection's start; wraps to the
    // start once. false when the word is nowhere.
    bool SearchLog();

    // Spooler information (tab 5): appends the report of the current printer.
    void SpoolerInfo();

private:
    void Build();
    void BuildColumn();
    void BuildPrintTab();
    void BuildAnalysisTab();
    void BuildLogTab();
    void BuildPlugInTab();
    void BuildBookmarkTab();
    void BuildSpoolerTab();
    void BuildUtilityTab();
    void ChooseData(bool for_print);
    void FillPlugInFolder();
    void OpenHistory();
    void PdfDeviceChoice();
    void Say(std::string_view utf8);
    int Ask(std::string_view utf8, unsigned style);

    quill::job::TForm1& job_;
    bool debug_;
    std::unique_ptr<plat::ui::Screen> screen_;
    struct Folders;
    std::unique_ptr<Folders> folders_;
};

}  // namespace quill::screens
