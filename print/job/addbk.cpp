// The PDF bookmark screen's work (see addbk.h).
#include "print/job/addbk.h"

#include <exception>
#include <vector>

#include "common/program_starts.h"
#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "plat/ui/ui.h"
#include "print/engine/engine.h"
#include "print/job/program_wait.h"

namespace quill::job {

using plat::text::sj;

// Used for lastCommandLine only, the text kept for the record; the tool's own arguments are passed
// separately as a list.
std::string TComon::Quote(std::string_view text) { return '"' + std::string(text) + '"'; }
void TComon::QuoteTo(std::string_view text, std::string& result) { result = Quote(text); }

// form.baseDrive is joined without a separator, so it must end in one: "C:\\" gives "C:\\vpdf\\".
TAddBookMark1::TAddBookMark1(TForm1& form) : form_(form) {
    baseDrive_ = form.baseDrive;
    pdfFolder_ = form.baseDrive + "vpdf\\";
    if (!plat::fs::is_directory(pdfFolder_)) plat::fs::create_directory(pdfFolder_);
    // Checked again after the creation attempt; on failure the labels and OpenDialogFolder keep
    // their defaults and only the message is shown.
    if (plat::fs::is_directory(pdfFolder_)) {
        OpenDialogFolder = pdfFolder_;
        Label10 = form.OutLinerPath;
        Label5 = form.BookMarkPdfPath;
    } else {
        Show(pdfFolder_ + sj("フォルダの作成に失敗しました\nPDF出力を中止します"));
    }
}

void TAddBookMark1::Show(std::string_view text) {
    plat::ui::message_box(0, text, "QuillmarkII", plat::ui::MB_OK);
}

// The value is read back with itself as the default, so the form's field holds what the file
// returns rather than what was asked for.
bool TAddBookMark1::SaveSetting(const char* key, const std::string& value, std::string TForm1::*field) {
    const std::string& path = form_.settingsPath;
    plat::profile::File file(path);
    if (plat::profile::write_string(file, "PDF", key, value) != plat::profile::Status::ok) {
        Show(sj("infが保存できませんでした(") + path + ")");
        return false;
    }
    form_.*field = plat::profile::get_string(file, "PDF", key, value);
    return true;
}

void TAddBookMark1::Button23Click(const std::optional<std::string>& chosen) {
    if (!chosen) return;
    Label8 = *chosen;
    // "D:\\a\\doc.pdf" looks for "D:\\a\\doc.csv"; when that file is missing, the previous Label9
    // stays.
    std::string csv = ChangeFileExt(*chosen, ".csv");
    if (plat::fs::file_exists(csv)) Label9 = csv;
}

void TAddBookMark1::Button25Click(const std::optional<std::string>& chosen) {
    if (chosen) Label9 = *chosen;
}

bool TAddBookMark1::SettingsFileOpenable() {
    // The settings file opens as an INI file when its folder is there.
    const std::string& path = form_.settingsPath;
    if (!path.empty() && plat::fs::is_directory(ExtractFilePath(path))) return true;
    Show(sj("infが生成できませんでした(") + path + ")");
    return false;
}

void TAddBookMark1::Button26Click(const std::optional<std::string>& chosen) {
    if (!chosen) return;
    Label10 = *chosen;
    // Label10 already holds the choice; only the save is skipped when the settings file cannot be
    // opened.
    if (!SettingsFileOpenable()) return;
    SaveSetting("$OutLinerPath", Label10, &TForm1::OutLinerPath);
}

void TAddBookMark1::Button2Click(const std::optional<std::string>& chosen) {
    // The settings check comes before the cancel check, so its message appears even when the
    // dialog was cancelled.
    if (!SettingsFileOpenable()) return;
    if (!chosen) return;
    if (!plat::fs::is_directory(*chosen)) {
        // The message names the previous Label5, not the rejected choice.
        Show(sj("フォルダ選択処理でエラーが発生しました(") + Label5 + ")");
        return;
    }
    Label5 = *chosen;
    SaveSetting("$BookMarkPdfPath", Label5, &TForm1::BookMarkPdfPath);
}

// The checks run in order, and the first one that fails shows its message and returns false.
bool TAddBookMark1::Button24Click() {
    const std::string tool = Label10;
    if (!plat::fs::file_exists(tool)) {
        Show(sj("指定されたパスにOutlinerCmd.exeが存在していません。"));
        return false;
    }
    // An exact, case-sensitive comparison, so "outlinercmd.exe" is rejected.
    if (ExtractFileName(tool) != "OutlinerCmd.exe") {
        Show(sj("指定したOutlinerCmdパスは有効なプログラムではありません。"));
        return false;
    }
    if (!plat::fs::file_exists(Label8)) {
        Show(sj("指定されたPDFファイルは存在していません。"));
        return false;
    }
    if (!plat::fs::file_exists(Label9)) {
        Show(sj("指定されたしおり設定用CSVファイルは存在していません。"));
        return false;
    }
    std::string name = ExtractFileName(Label8);
    // "doc.pdf" gives the stem "doc" and the copy "doc_bk.pdf".
    std::string stem = ChangeFileExt(name, "");
    // The copy's name is used whole: one that is no file name the file system takes (255
    // bytes of UTF-8) starts nothing, rather than a tool that cannot write it.
    const std::string copy = stem + "_bk.pdf";
    // Measured after conversion because a CP932 double-byte character can take three bytes in
    // UTF-8.
    if (plat::text::cp932_to_utf8(copy).size() > 255) {
        Show(sj("しおり付きPDFファイル名が長すぎます。(") + copy + ")");
        return false;
    }
    lastOutput = Label5 + "\\" + copy;
    lastCommandLine = TComon::Quote(tool) + " /D " + TComon::Quote(Label8) + " /O " + TComon::Quote(lastOutput) +
                      " /B " + TComon::Quote(Label9) + " /V";
    // The tool gets its items as an argument list (no command line is split, no shell).
    bool ran = false;
    try {
        uint32_t error = 0;
        auto program = plat::process::find_program(tool, &error);
        std::optional<plat::process::Process> p;
        if (program) {
            // Names that are no exact CP932 text start nothing, never the tool on other files.
            p = plat::process::start_program(*program, {"/D", Label8, "/O", lastOutput, "/B", Label9, "/V"}, {},
                                             lastCommandLine);
        }
        // p is empty both when the program was not found and when starting it failed; each case
        // gets the same message.
        if (!p) {
            Show(sj("アウトライナー２の実行に失敗しました。"));
            return false;
        }
        // The wait runs the loop; an ending signal ends it and the tool runs on by itself.
        const ProgramWait waited = WaitForProgramEnd(*p, toolTimeoutMs);
        // Abandoned: false with no message, while the tool keeps running.
        if (waited == ProgramWait::abandoned) return false;
        if (waited == ProgramWait::timed_out) {
            // Ended with exit code 1, then waited on for up to 5 seconds before the failure is
            // reported.
            p->terminate(1);
            p->wait(5000);
            Show(sj("アウトライナー２の実行に失敗しました。"));
            return false;
        }
        ran = true;
    } catch (const std::exception&) {
        Show(sj("アウトライナー２の実行に失敗しました。"));
        return false;
    }
    if (CheckBox1) {
        // Reached only after the tool ended normally; a result of 32 or below is a failure,
        // reported only when FindShellFailure knows its code.
        int result = plat::process::shell_execute("Open", lastOutput, "", "", plat::process::SW_SHOW);
        if (result <= 32)
            if (const common::ShellFailure* f = common::FindShellFailure(result))
                Show(f->text + "(" + f->name + ")");
    }
    return ran;
}

}  // namespace quill::job
