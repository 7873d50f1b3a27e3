// The PDF bookmark screen's work: the outside bookmark tool OutlinerCmd run over a PDF and
// a bookmark list, writing "<pdf name>_bk.pdf" into the output folder. The tool path and
// the output folder are kept in quill_mark.inf (section PDF, $OutLinerPath and
// $BookMarkPdfPath) and handed back to the form's values at once.
//
// TAddBookMark1 holds what the screen shows (its labels and check box, CP932 texts) and
// its handlers; the choices of the file and folder dialogs come in as arguments (nullopt:
// the dialog was cancelled). Every message is an information box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "print/job/job.h"

namespace quill::job {

// Quotes texts for command lines.
struct TComon {
    static std::string Quote(std::string_view text);  // "\"" + text + "\""
    static void QuoteTo(std::string_view text, std::string& result);
};

class TAddBookMark1 {
public:
    // Creation: the PDF folder (base folder + "vpdf\") is created when missing; when it
    // exists the tool path and the output folder come from the form's values.
    explicit TAddBookMark1(TForm1& form);

    // "参照" of the PDF: the PDF path, and the bookmark list beside it when a ".csv" of the
    // same name exists.
    void Button23Click(const std::optional<std::string>& chosen);
    // "参照" of the bookmark list.
    void Button25Click(const std::optional<std::string>& chosen);
    // "参照" of the tool: the path, saved in the settings file and in the form's value.
    void Button26Click(const std::optional<std::string>& chosen);
    // "参照" of the output folder: the folder, saved like the tool path. A choice that is
    // no existing folder is a failure of the folder dialog. The screen asks the folder only
    // after SettingsFileOpenable.
    void Button2Click(const std::optional<std::string>& chosen);
    // True when the settings file can be opened (its folder exists); else the message.
    bool SettingsFileOpenable();
    // "しおり付加実行": checks the four paths, runs the tool with an argument list and
    // waits for it with the loop running (at most toolTimeoutMs; then it is ended and the
    // failure reported; an ending signal ends the wait quietly, the tool running on), and
    // opens the result when CheckBox1 is on. True when the tool ran and ended.
    bool Button24Click();

    // What the screen shows.
    std::string Label10 = "C:\\Program Files\\Antenna\\Outliner\\OutlinerCmd.exe";  // the tool
    std::string Label5;   // output folder
    std::string Label8;   // PDF
    std::string Label9;   // bookmark list
    bool CheckBox1 = false;
    std::string OpenDialogFolder = "c:\\vpdf";  // start folder of the PDF and list dialogs

    // The last run: the output path and the command line (CP932) given to the tool.
    std::string lastOutput, lastCommandLine;
    uint32_t toolTimeoutMs = 10 * 60 * 1000;

private:
    void Show(std::string_view text_cp932);
    // Saves one key of section PDF and reads it back into the form's field; false after
    // the failure message.
    bool SaveSetting(const char* key, const std::string& value, std::string TForm1::*field);

    TForm1& form_;
    std::string baseDrive_, pdfFolder_;
};

}  // namespace quill::job
