/*
 * Runs external programs, one at a time, and waits for each to end. Every run gets the path of its
 * own INI file as an argument, and its Result is then read from that program's output section in
 * the same file. The caller fills the public path fields of TRaku2, then calls a Run method. Each
 * Run method returns 0 on success, -2 after reporting a nonzero result, or -99 after an exception;
 * RunLinkFolderInfo also returns -3 to -7. The Raku2Test functions set fixed paths and make one
 * call each. RunBookmarkTool starts OutlinerCmd.exe to write pdf_add.pdf next to the given PDF.
 */
#include "print/screens/raku2.h"

#include <exception>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "print/job/program_wait.h"

namespace quill::screens {

namespace {

using plat::text::utf8_to_cp932;
namespace profile = plat::profile;

// The folder of the INI files that the test functions pass to the programs.
constexpr const char* kBunsho = "C:\\qel\\bunsho\\";
// The test binder below the document root of the user's documents.
constexpr const char* kDocumentRoot = "C:\\Users\\qel\\Documents\\Raku2Personal\\DocumentRoot";
std::string test_binder() {
    return std::string(kDocumentRoot) + "\\顧客1\\1997年度データ\\バインダ1\\バインダ1.pdf";
}

// Starts a program of the drive tree with its arguments (CP932) as separate items and waits
// for its end without a time limit, the loop running meanwhile (the menu repaints, the
// window's close and an ending signal are taken). The child reads back the Windows command
// line. false when it did not start, or when an ending signal ended the wait (the program
// then runs on by itself and nothing of its answer is read).
bool run_and_wait(const std::string& program, const std::vector<std::string>& args) {
    // The program is given as a path of the drive tree; a path with no host form, a missing file
    // or a directory ends here with false.
    auto host = plat::path::to_host(program);
    if (!host || !plat::fs::exists(program) || plat::fs::is_directory(program)) return false;
    std::vector<std::string> items{program};
    items.insert(items.end(), args.begin(), args.end());
    // The program name is the first item of the joined command line, and the separate items follow
    // it.
    auto p = plat::process::start_program(*host, args, {}, plat::process::join_command_line(items));
    if (!p) return false;
    // Only a normal end of the program counts as success.
    return quill::job::WaitForProgramEnd(*p, plat::process::INFINITE) == quill::job::ProgramWait::ended;
}

}  // namespace

// The indices taken by the Run methods: 0 for RunFileCnv, 1 for RunViewCtl, 2 for RunBindEdt, 3
// for RunBindOpe, 4 for RunLinkFolderInfo and 5 for RunBindFind.
const char* const TRaku2::kProgramNames[6] = {"RkFileCnv.exe", "RkViewCtl.exe",         "RkBindEdt.exe",
                                              "RkBindOpe.exe", "RkLinkFolderInfo.exe", "RkBindFind.exe"};

// i must lie within 0 to 5, since the array is indexed without a check.
std::string TRaku2::ProgramPath(int i) {
    return std::string("C:\\Program Files\\PFU\\Raku2\\plugin\\") + kProgramNames[i];
}

void TRaku2::Say(const std::string& utf8) {
    // A program told to end asks nobody any more (the wait for the plug-in ended with it).
    if (plat::process::end_signal() != 0) return;
    plat::ui::message_box(owner_, utf8_to_cp932(utf8), "QuillmarkII", plat::ui::MB_OK);
}

int TRaku2::Run(int i, const std::vector<std::string>& args, const std::string& ini, const char* section) {
    // A program that never ran leaves no answer of its own: whatever an earlier run left in
    // the INI file is not read as this run's result.
    if (!run_and_wait(ProgramPath(i), args)) return -10000;
    // A missing Result key reads as -10000, the same value a failed start gives.
    return profile::get_int(profile::File(ini), section, "Result", -10000);
}

// Turns any nonzero result into -2 with a message. The program's own code therefore never reaches
// the caller, only the text.
int TRaku2::Check(int result, const char* error_utf8) {
    if (result == 0) return 0;
    std::string text = error_utf8;
    auto at = text.find("%d");
    // Only the first "%d" is replaced: a result of 3 gives "Result[3]", and a failed start gives
    // "Result[-10000]".
    if (at != std::string::npos) text.replace(at, 2, std::to_string(result));
    Say(text);
    return -2;
}

int TRaku2::RunFileCnv(int n) {
    try {
        // The argument order is input file, binder file, n, INI file.
        return Check(Run(0, {inputFile, binderFile, std::to_string(n), fileCnvIni}, fileCnvIni,
                         "RkPdfCnv_Output"),
                     "楽々ファイル作成実行時エラーが発生しました。\nResult[%d]");
    } catch (const std::exception&) {
        Say("楽々ファイル作成実行時例外エラーが発生しました。");
        return -99;
    }
}

int TRaku2::RunViewCtl(int a, int b) {
    try {
        return Check(Run(1, {binderFile, std::to_string(a), std::to_string(b), viewCtlIni}, viewCtlIni,
                         "RkViewCtl_Output"),
                     "楽々ビューア実行時エラーが発生しました。\nResult[%d]");
    } catch (const std::exception&) {
        Say("楽々ビューア実行時例外エラーが発生しました。");
        return -99;
    }
}

int TRaku2::RunBindEdt(int n) {
    try {
        return Check(Run(2, {binderFile, std::to_string(n), bindEdtIni}, bindEdtIni, "RkBindEdt_Output"),
                     "楽々バインダ編集実行時エラーが発生しました。\nResult[%d]");
    } catch (const std::exception&) {
        Say("楽々バインダ編集実行時例外エラーが発生しました。");
        return -99;
    }
}

int TRaku2::RunBindOpe() {
    try {
        return Check(Run(3, {bindOpeIni}, bindOpeIni, "RkBindOpe_Output"),
                     "楽々バインダ操作実行時エラーが発生しました。\nResult[%d]");
    } catch (const std::exception&) {
        Say("楽々バインダ操作実行時例外エラーが発生しました。");
        return -99;
    }
}

int TRaku2::RunBindFind() {
    try {
        // The search starts at searchRoot.
        return Check(Run(5, {searchRoot, bindFindIni}, bindFindIni, "RkBindFind_Output"),
                     "楽々バインダ操作実行時エラーが発生しました。\nResult[%d]");
    } catch (const std::exception&) {
        Say("楽々バインダ操作実行時例外エラーが発生しました。");
        return -99;
    }
}

int TRaku2::RunLinkFolderInfo() {
    try {
        constexpr const char* sec = "RkLinkFolderInfo_Output";
        // Any nonzero result is returned before the INI file is read for folders.
        if (int r = Check(Run(4, {linkFolderIni}, linkFolderIni, sec),
                          "楽々リンクフォルダ取得実行時エラーが発生しました。\nResult[%d]");
            r != 0)
            return r;
        profile::File ini(linkFolderIni);
        const int count = profile::get_int(ini, sec, "FolderNum", 0);
        // A missing FolderNum reads as 0 and is refused like a negative count.
        if (count <= 0) {
            Say("楽々リンクフォルダ数取得時にエラーが発生しました。\nFolderNum[" + std::to_string(count) + "]");
            return -3;
        }
        // The count and fresh, empty lists are stored before the keys are read, so a later error
        // return leaves the count set and the lists partly filled.
        linkFolderCount = count;
        linkFolderPaths = std::make_unique<std::vector<std::string>>();
        linkFolderNames = std::make_unique<std::vector<std::string>>();
        std::string v = profile::get_string(ini, sec, "CurrentFolder", "");
        if (v.empty()) {
            Say("楽々カレントリンクフォルダパス取得時にエラーが発生しました。\nCurrentFolderPath[]");
            return -4;
        }
        linkFolderPaths->push_back(v);
        // With FolderNum 2 the paths end up as CurrentFolder, LinkFolder1 and LinkFolder2, three
        // entries. The current folder always sits at index 0, and every key must be non-empty.
        for (int i = 1; i <= count; ++i) {
            v = profile::get_string(ini, sec, "LinkFolder" + std::to_string(i), "");
            if (v.empty()) {
                Say("楽々リンクフォルダパス取得時にエラーが発生しました。\nLinkFolder" + std::to_string(i) + "[]");
                return -5;
            }
            linkFolderPaths->push_back(v);
        }
        v = profile::get_string(ini, sec, "CurrentName", "");
        if (v.empty()) {
            Say("楽々カレントリンクフォルダ名取得時にエラーが発生しました。\nCurrentFolderName[]");
            return -6;
        }
        linkFolderNames->push_back(v);
        // The names follow the same layout as the paths, with CurrentName at index 0.
        for (int j = 1; j <= count; ++j) {
            v = profile::get_string(ini, sec, "LinkName" + std::to_string(j), "");
            if (v.empty()) {
                Say("楽々リンクフォルダ名取得時にエラーが発生しました。\nLinkName" + std::to_string(j) + "[]");
                return -7;
            }
            linkFolderNames->push_back(v);
        }
        return 0;
    } catch (const std::exception&) {
        Say("楽々リンクフォルダ取得実行時例外エラーが発生しました。");
        return -99;
    }
}

int Raku2TestFileCnv(plat::win::HWND owner) {
    TRaku2 r(owner);
    r.inputFile = "C:\\tmp\\b4_2.jpg";
    r.binderFile = utf8_to_cp932(test_binder());
    r.fileCnvIni = std::string(kBunsho) + "raku2_mk.ini";
    return r.RunFileCnv(3);
}

int Raku2TestViewCtl(plat::win::HWND owner) {
    TRaku2 r(owner);
    r.binderFile = utf8_to_cp932(test_binder());
    r.viewCtlIni = std::string(kBunsho) + "raku2_v.ini";
    return r.RunViewCtl(0, 0);
}

int Raku2TestBindEdt(plat::win::HWND owner) {
    TRaku2 r(owner);
    r.binderFile = utf8_to_cp932(test_binder());
    r.bindEdtIni = std::string(kBunsho) + "raku2_ed.ini";
    return r.RunBindEdt(1);
}

int Raku2TestBindOpe(plat::win::HWND owner) {
    TRaku2 r(owner);
    r.bindOpeIni = std::string(kBunsho) + "raku2_op.ini";
    return r.RunBindOpe();
}

int Raku2TestLinkFolder(plat::win::HWND owner) {
    TRaku2 r(owner);
    r.linkFolderIni = std::string(kBunsho) + "raku2_lk.ini";
    return r.RunLinkFolderInfo();
}

int Raku2TestBindFind(plat::win::HWND owner) {
    TRaku2 r(owner);
    r.searchRoot = utf8_to_cp932(kDocumentRoot);
    r.bindFindIni = std::string(kBunsho) + "raku2_bs.ini";
    return r.RunBindFind();
}

int Raku2TestFlow(plat::win::HWND owner) {
    TRaku2 r(owner);
    r.bindOpeIni = std::string(kBunsho) + "raku2_op.ini";
    // The binder that this run creates is named in its INI file under CreateFilePath and is then
    // handed to RunBindEdt.
    if (r.RunBindOpe() != 0) return -1;
    std::string path;
    try {
        path = profile::get_string(profile::File(r.bindOpeIni), "RkBindOpe_Output", "CreateFilePath", "");
    } catch (const std::exception&) {
        plat::ui::message_box(owner, utf8_to_cp932("バインダパスが取得時に例外が発生しました\n処理を中断します。"),
                              "QuillmarkII", plat::ui::MB_OK);
        return -1;
    }
    if (path.empty()) {
        plat::ui::message_box(owner, utf8_to_cp932("バインダパスが取得出来ません\n処理を中断します。"), "QuillmarkII",
                              plat::ui::MB_OK);
        return -1;
    }
    r.binderFile = path;
    r.bindEdtIni = std::string(kBunsho) + "raku2_ed.ini";
    return r.RunBindEdt(1);
}

int RunBookmarkTool(plat::win::HWND owner, const std::string& tool, const std::string& pdf, const std::string& list) {
    auto say = [owner](const char* utf8) {
        if (plat::process::end_signal() != 0) return;  // ending: nobody is asked any more
        plat::ui::message_box(owner, utf8_to_cp932(utf8), "QuillmarkII", plat::ui::MB_OK);
    };
    // The tool must exist as a file, and its last component must be exactly OutlinerCmd.exe.
    if (!plat::fs::exists(tool) || plat::fs::is_directory(tool)) {
        say("指定されたパスにOutlinerCmd.exeが存在していません。");
        return -1;
    }
    auto parts = plat::path::split_path(tool);
    if (parts.name + parts.ext != "OutlinerCmd.exe") {
        say("指定したOutlinerCmdパスは有効なプログラムではありません。");
        return -1;
    }
    auto dot = pdf.rfind('.');
    auto sep = plat::path::last_separator(pdf);
    // The extension is stripped only when its dot comes after the last separator: "x\doc.pdf"
    // becomes "x\doc_add.pdf", and "x.y\doc" becomes "x.y\doc_add.pdf".
    std::string out = (dot != std::string::npos && (sep == std::string::npos || dot > sep) ? pdf.substr(0, dot) : pdf) +
                      "_add.pdf";
    // Success means only that the tool ran and ended; its exit code and output file are not
    // checked.
    if (!run_and_wait(tool, {"/D", pdf, "/O", out, "/B", list, "/V"})) {
        say("アウトライナー２の実行に失敗しました。");
        return -1;
    }
    return 0;
}

}  // namespace quill::screens
