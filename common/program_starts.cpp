/*
 * Starts outside programs for the host: an Excel run that asks first, takes a template word from
 * the CSV name, builds its "-i=", "-c=", "-t=" or "-tk=" arguments and starts the program, a
 * general-purpose run that may log its command line and starts a program with up to three
 * arguments, and a shell-execute wrapper that shows a message for low result codes. Both runs go
 * through start_and_wait_idle, which finds the program, starts it and waits only until it is idle
 * for input. A failed start shows a message box with the error number.
 */
#include "common/program_starts.h"

#include <optional>

#include "common/paths_logs.h"
#include "common/text_helpers.h"
#include "plat/base/error/error.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"

namespace common {

namespace {

using plat::text::sj;

// Starts the program (a Windows path or a bare name, CP932) with the items as its
// arguments and waits until it is idle for input, at most wait_ms. 0 on success, else the
// Win32 error.
uint32_t start_and_wait_idle(std::string_view program, const std::vector<std::string>& items, uint32_t wait_ms) {
    uint32_t error = 0;
    std::optional<std::filesystem::path> host = plat::process::find_program(program, &error);
    // find_program may fail without setting an error: ERROR_FILE_NOT_FOUND stands in then, so a
    // failure never returns 0, which means success.
    if (!host) return error ? error : plat::error::ERROR_FILE_NOT_FOUND;
    plat::process::StartOptions opt;
    opt.show = plat::process::SW_SHOWNORMAL;
    // What the child reads back as its command line: the Windows form of the same items.
    // A name that is no exact CP932 text starts nothing (123).
    std::vector<std::string> line_items{std::string(program)};
    // The program name comes first in the command line the child reads. The items are also passed
    // on their own, without it.
    line_items.insert(line_items.end(), items.begin(), items.end());
    std::optional<plat::process::Process> child =
        plat::process::start_program(*host, items, opt, plat::process::join_command_line(line_items));
    if (!child) {
        uint32_t e = plat::error::last_error();
        // A failed start with no last error still returns nonzero (ERROR_INVALID_FUNCTION), as 0
        // would be read as success.
        return e ? e : plat::error::ERROR_INVALID_FUNCTION;
    }
    // The wait's result is ignored: a program still busy after wait_ms counts as started.
    child->wait_input_idle(wait_ms);
    return 0;  // the program runs on its own; the handle is dropped, never awaited
}

// The caption names the caller kind: 0 "none", 1 "kvtw", 2 "kvgp2", and any other kind its number,
// e.g. 5 gives "…[5]".
std::string excel_caption(int caller_kind) {
    static const std::string kCaption = sj("エクセル実行確認画面[");
    switch (caller_kind) {
    case 0:
        return kCaption + "none]";
    case 1:
        return kCaption + "kvtw]";
    case 2:
        return kCaption + "kvgp2]";
    default:
        return kCaption + std::to_string(caller_kind) + "]";
    }
}

}  // namespace

// Walks CP932 characters. A one-byte separator clears the word, so only the last path part
// collects, and the first one-byte digit ends the scan. "C:\data\abc12.csv" gives "abc";
// "C:\data\12.csv" has an empty word, so the whole csv comes back; with no digit the result is the
// last part in full, e.g. "abc.csv". Two-byte characters are always appended, even when their
// trail byte looks like a digit or "\".
std::string ExcelTemplateWord(std::string_view csv) {
    std::string word;
    for (std::size_t i = 0; i < csv.size();) {
        std::size_t len = plat::text::char_length_at(csv, i);
        char c = csv[i];
        if (len == 1 && plat::path::is_separator_at(csv, i)) {
            word.clear();
        } else if (len == 1 && c >= '0' && c <= '9') {
            return word.empty() ? std::string(csv) : word;
        } else {
            word.append(csv.substr(i, len));
        }
        i += len;
    }
    return word;
}

ProgramCommand ExcelCommand(std::string_view program, std::string_view csv_file,
                            std::string_view template_word, int template_file_flag, int inf_flag,
                            std::string_view template_file, std::string_view inf_file) {
    ProgramCommand cmd;
    // Argument order: "-i=" only when inf_flag is 1, then "-c=", then "-t=" or "-tk=". An empty
    // template value becomes "NoFile" or "NoTemp".
    if (inf_flag == 1) cmd.args.push_back("-i=" + std::string(inf_file));
    cmd.args.push_back("-c=" + std::string(csv_file));
    if (template_file_flag == 1)
        cmd.args.push_back(
            "-t=" + (template_file.empty() ? std::string("NoFile") : std::string(template_file)));
    else
        cmd.args.push_back(
            "-tk=" + (template_word.empty() ? std::string("NoTemp") : std::string(template_word)));
    // text only shows the command: the arguments are joined by single spaces with no quoting. The
    // start itself uses args.
    cmd.text = std::string(program);
    for (const auto& a : cmd.args) cmd.text += " " + a;
    return cmd;
}

void DoExcel(std::string_view program, std::string_view csv_file, int template_word_flag,
             int template_file_flag, int inf_flag, int no_question, std::string& template_file,
             std::string_view inf_file, int caller_kind, uint32_t idle_wait_ms) {
    std::string caption;
    // The question is asked only when no_question is 0, and any answer but Yes starts nothing.
    // Otherwise caption stays empty, and the missing-CSV box gets an empty title.
    if (no_question == 0) {
        caption = excel_caption(caller_kind);
        static const std::string kQuestion = sj("]ファイルをエクセルに取り込んで表示しますか？");
        std::string question = '[' + std::string(csv_file) + kQuestion;
        int answer = plat::ui::message_box_w(
            0, plat::text::cp932_to_utf16(question), plat::text::cp932_to_utf16(caption),
            plat::ui::MB_SYSTEMMODAL | plat::ui::MB_ICONINFORMATION | plat::ui::MB_YESNO);
        if (answer != plat::ui::IDYES) return;
    }
    if (csv_file.empty()) {
        static const std::string text = sj("エクセルへ表示させるcsvファイルが指定されていません");
        plat::ui::message_box(0, text, caption, plat::ui::MB_SYSTEMMODAL | plat::ui::MB_ICONERROR);
        return;
    }
    // With template_word_flag nonzero the word stays empty, so "-tk=NoTemp" is sent when no
    // template file is used.
    std::string word = template_word_flag == 0 ? ExcelTemplateWord(csv_file) : std::string();
    // "NoFile" is written back into the caller's template_file.
    if (template_file_flag == 1 && template_file.empty()) template_file = "NoFile";
    ProgramCommand cmd = ExcelCommand(program, csv_file, word, template_file_flag, inf_flag,
                                      template_file, inf_file);
    if (uint32_t error = start_and_wait_idle(program, cmd.args, idle_wait_ms)) {
        plat::ui::message_box(0,
                              "DoExcel[" + cmd.text + "] Execute Error No=" + std::to_string(error),
                              "EXECUTE ERROR(message from kvtw)", plat::ui::MB_OK);
    }
}

ProgramCommand GeneralPurposeCommand(std::string_view program, std::string_view arg1,
                                     std::string_view arg2, std::string_view arg3) {
    ProgramCommand cmd;
    // text keeps all three arguments and a trailing space even when they are empty. args drops
    // only trailing empty ones: ("a", "", "c") keeps three, while ("a", "", "") keeps just "a".
    cmd.text = std::string(program) + " " + std::string(arg1) + " " + std::string(arg2) + " " +
               std::string(arg3) + " ";
    cmd.args = {std::string(arg1), std::string(arg2), std::string(arg3)};
    while (!cmd.args.empty() && cmd.args.back().empty()) cmd.args.pop_back();
    return cmd;
}

void DoGeneralPurpose(std::string_view drive_prefix, std::string_view program,
                      std::string_view arg1, std::string_view arg2, std::string_view arg3,
                      int log_flag, uint32_t idle_wait_ms) {
    ProgramCommand cmd = GeneralPurposeCommand(program, arg1, arg2, arg3);
    if (log_flag) {
        static const std::string kMark = sj("■");
        // The line, marked with "■", goes to qel\DoGeneralPurpose.log under drive_prefix.
        AppendLogFile(std::string(drive_prefix) + "qel\\DoGeneralPurpose.log", kMark + cmd.text, 1,
                      1, 0, "a+t");
    }
    if (uint32_t error = start_and_wait_idle(program, cmd.args, idle_wait_ms)) {
        plat::ui::message_box(0,
                              std::string(program) + " Execute Error No=" + std::to_string(error),
                              "EXECUTE ERROR", plat::ui::MB_OK);
    }
}

const ShellFailure* FindShellFailure(int result) {
    // Results of 31 or less, each with its message and name. The search is linear, and a code not
    // listed gives nullptr.
    static const ShellFailure table[] = {
        {0, sj("システムに､ メモリまたはリソースが足りません。"), "0"},
        {2, sj("指定されたファイルが見つかりませんでした。"), "ERROR_FILE_NOT_FOUND"},
        {3, sj("指定されたパスが見つかりませんでした。"), "ERROR_PATH_NOT_FOUND"},
        // A program that may not be run (no execute permission) or that there is no memory
        // to start: nothing started, so the user is told as for a missing one.
        {5, sj("アクセスが拒否されました。"), "SE_ERR_ACCESSDENIED"},
        {8, sj("メモリが足りません。"), "SE_ERR_OOM"},
        {11, sj(".EXEファイルが無効です (Win32 .EXEではないか､ .EXEイメージ内のエラーです)。"),
         "ERROR_BAD_FORMAT"},
        {26, sj("共有違反が発生しました。"), "SE_ERR_SHARE"},
        {27, sj("ファイル名の関連付けが不完全､ または無効です。"), "SE_ERR_ASSOCINCOMPLETE"},
        {28, sj("要求タイム アウトのためにDDEトランザクションを完了できませんでした。"),
         "SE_ERR_DDETIMEOUT"},
        {29, sj("DDEトランザクションが失敗しました。"), "SE_ERR_DDEFAIL"},
        {30,
         sj("ほかのDDEトランザクションが処理されているために､ "
            "DDEトランザクションを完了できませんでした。"),
         "SE_ERR_DDEBUSY"},
        {31, sj("指定されたファイル名拡張子には､ アプリケーションが関連付けられていません。"),
         "SE_ERR_NOASSOC"},
    };
    for (const auto& f : table)
        if (f.value == result) return &f;
    return nullptr;
}

int DoShellExecute(plat::win::HWND /*owner*/, std::string_view file, int verb_flag) {
    // A nonzero verb_flag uses the "Open" verb, else an empty verb. owner is not used.
    int result =
        plat::process::shell_execute(verb_flag ? "Open" : "", file, "", "", plat::process::SW_SHOW);
    // Results above 31 are returned as they are. A listed low code shows its message with the name
    // as title, and an unlisted low code returns without a message.
    if (result > 31) return result;
    if (const ShellFailure* f = FindShellFailure(result)) MessageBoxAtoW(f->text, f->name);
    return result;
}

}  // namespace common
