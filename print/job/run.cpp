// The print run after option parsing: entry checks, the engine set-up, the legacy command
// set (one file, or a front and a back file) and the new command set (a folder as one
// document), the closing steps and the run end steps with the reply to the caller.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/base/clock/clock.h"
#include "common/core/strfmt.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "print/engine/engine.h"
#include "print/job/job.h"

namespace quill::job {

using plat::text::sj;

namespace {

std::string slashes_to_backslashes(std::string s) {
    for (size_t i = 0; i < s.size(); i += plat::text::char_length_at(s, i))
        if (s[i] == '/') s[i] = '\\';
    return s;
}

// The name of the current run's print log, held (an exclusive lock on the file) against
// runs of the same data in the same second; a name the run never wrote to goes again.
class HeldPrintLog {
public:
    HeldPrintLog() = default;
    HeldPrintLog(const HeldPrintLog&) = delete;
    HeldPrintLog& operator=(const HeldPrintLog&) = delete;
    ~HeldPrintLog() { drop(); }
    void take(std::FILE* f, std::string win) {
        drop();
        file_ = f;
        win_ = std::move(win);
    }
    void drop() {
        if (!file_) return;
        struct stat st {};
        if (::fstat(::fileno(file_), &st) == 0 && st.st_size == 0) plat::fs::delete_file(win_);
        std::fclose(file_);
        file_ = nullptr;
    }

private:
    std::FILE* file_ = nullptr;
    std::string win_;
};

HeldPrintLog& held_print_log() {
    static HeldPrintLog held;
    return held;
}

bool is_code(const std::string& s) {
    return s == "0" || s == "1" || s == "2" || s == "3" || s == "4";
}

// File name without folder and extension.
std::string stem_of(const std::string& path) {
    std::string name = ExtractFileName(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Prints one file through the engine; returns the engine's result.
int print_one(TForm1& f, TQuillmarkII& eng, const std::string& entry) {
    eng.set.image_output = f.jpeg != 0 ? 1 : 0;
    return eng.gprint(entry, f.jpeg != 0 ? f.jpath : std::string());
}

void fill_engine(TForm1& f, TQuillmarkII& eng, int mode, const DebugRecord& rec) {
    JobSettings& s = eng.set;
    s.cmdline_printer = f.printerName;                                // 2
    s.show_on_screen = static_cast<uint8_t>(rec.showPage);            // 4
    eng.log.printed_list = f.dolog;                                   // 5
    f.LogStart(eng);
    s.run_mode = std::to_string(mode);                                // 6
    s.width_flg = f.pwidth;                                           // 7
    s.pmap_flg = f.pmap;
    s.printer_error_mode = f.perr;
    s.paper_check = f.pPCheck;
    s.command_kind = f.commandKind;
    s.scale_setting = f.pmag;
    s.wait_ms = f.pwait;
    s.keep_data = f.pdat;
    s.new_command = rec.newCommand;                                   // 8
    s.final_file = rec.finalFile;
    s.output_kind = rec.outputKind;
    eng.SetInfFileName(f.settingsPath);                               // 9
    s.first_line = f.pfline;                                          // 10
    s.jpeg_dpi = f.jdpi;
    s.CompulsionPaper = f.pcPaper;
    s.auto_font_width = f.pAutoFontWidth;
    s.mask_option = f.pMaskOption;
    s.image_test = f.imageCommandTest;
    s.is_image = f.IsImage;
    s.preview = f.previewRun;
    s.img_transparent = f.ImageTransparent;
    s.image_base = f.BASEFOLDER;
    s.base_kind = f.baseFolderKind;
    if (f.pFontMin.empty()) f.pFontMin = sj("標準明朝");            // 11
    if (f.pFontGot.empty()) f.pFontGot = sj("標準ゴシック");
    eng.font.pFontMin = f.pFontMin;
    eng.font.pFontGot = f.pFontGot;
    eng.font.pFontMinGrp = f.pFontMinGrp;
    eng.font.pFontGotGrp = f.pFontGotGrp;
    eng.font.pStringFontMin = f.pStringFontMin;
    eng.font.pStringFontGot = f.pStringFontGot;
    eng.font.pStringFontMin2 = f.pStringFontMin2;
    eng.font.pStringFontGot2 = f.pStringFontGot2;
    eng.font.pFontEscape = f.pFontEscape;
    s.printer_select = f.PrinterSelect;                               // 12
    eng.SetWinPrinterSetFileName(f.winPrinterSetPath);                // 13
}

// The record steps of a run from the debug screen: the record's fields take the place of
// the settings for this run.
void apply_debug_record(TForm1& f, TQuillmarkII& eng, int mode, const DebugRecord& r) {
    f.WriteLog(sj("**********【システム画面(デバッグモード)からの印刷処理】**********\n"), 0);
    f.alog = r.alog;
    eng.log.filters[0] = r.filters[0];
    f.jpeg = r.jpeg;
    eng.set.debug_caption_off = r.debugCaptionOff;
    if (mode == 0) {
        f.WriteLog(sj("【デバッグモードから印刷を行う】\n"), 0);
    } else {
        f.WriteLog(sj("【デバッグモードから解析印刷を行う】\n"), 0);
        for (int i = 1; i < 6; ++i) eng.log.filters[i] = r.filters[i];
    }
    f.pmap = r.pmap;
    f.pwidth = r.pwidth;
    f.pMaskOption = r.pMaskOption;
    f.pmag = r.pmag;
    f.perr = r.perr;
    f.pPCheck = r.pPCheck;
    f.pwait = r.pwait;
    f.pdat = r.keepData;
    f.pdat2 = r.keepData;
    f.jdpi = r.jdpi;
    f.plog = r.plog;
    f.dolog = r.dolog;
    f.PrinterSelect = r.PrinterSelect;
    f.pcPaper = r.pcPaper;
    f.imageCommandTest = r.imageCommandTest;
    f.IsImage = r.IsImage;
    f.previewRun = r.previewRun;
}

}  // namespace

void HoldForPrint(TForm1& f, const std::string& win_path) {
    auto host = plat::path::to_host(win_path);
    if (!host) return;
    auto phys = plat::path::physical(*host);
    auto root = plat::path::physical(plat::path::drives_root());
    if (!phys || !root) return;
    // The path and each folder above it, below its drive folder: a clean-up that deletes
    // a folder deletes what lies in it.
    for (std::filesystem::path p = phys->lexically_normal(); p.has_relative_path(); p = p.parent_path()) {
        std::filesystem::path rel;
        if (!plat::path::lexically_under(p, *root, &rel) || std::distance(rel.begin(), rel.end()) < 2) break;
        const std::string key = p.string();
        if (std::find(f.heldPaths.begin(), f.heldPaths.end(), key) != f.heldPaths.end()) break;
        auto lock = plat::fs::FileLock::acquire(p, false);
        if (!lock) break;
        f.printLocks.push_back(std::move(lock));
        f.heldPaths.push_back(key);
    }
}

void ReleasePrintHolds(TForm1& f) {
    f.printLocks.clear();
    f.heldPaths.clear();
}

namespace {

volatile std::sig_atomic_t g_cancel_asked = 0;

// What a print run is about: its entries, what it lists and prints, its engine.
struct Job {
    int mode = 2;
    std::vector<std::string> list, backup;
    std::string front, second, folder;
    std::unique_ptr<TQuillmarkII> eng;
    int missing = 0;              // files the run was to print that are not there or cannot be opened
    std::optional<int> ended;     // the engine ended the run with this exit code
    bool closing = false;         // the closing steps follow (LogEnd, backup)
};

// How one command set prints its list.
struct CommandSet {
    std::string kind_text;  // the code the printed list names
    int number;             // 0 legacy, 1 new
    const char* exception_text;
};

// The print loop of both command sets: every listed file through the one engine, stopped
// by a cancel, a file the engine could not print, an exception or the engine's end.
RunOutcome print_list(TForm1& f, Job& job, const CommandSet& set) {
    TQuillmarkII& eng = *job.eng;
    const size_t n = job.list.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& file = job.list[i];
        try {
            if (PrintCancelled(f)) {
                eng.AbortOutput();
                f.ShowBox(sj("印刷を中止しました"));
                return RunOutcome::failed;
            }
            if (i + 1 == n) eng.set.final_file = 1;
            f.LogPrintCommand(job.mode, eng, set.kind_text, set.number, file);
            if (set.number == 1 && f.pbar == 1) f.ShowProgress(file, static_cast<int>(i), static_cast<int>(n));
            const int r = print_one(f, eng, file);
            if (job.ended) return RunOutcome::ended;
            if (r != 0) {
                f.ShowBox(eng.GetErrorMessage());
                return RunOutcome::failed;
            }
            f.printedFiles.push_back(file);
            if (f.jpeg != 0 && !eng.out.last_jpeg.empty()) f.outputFiles.push_back(eng.out.last_jpeg);
            if (set.number == 1 && f.pbar == 1) f.ShowProgress(file, static_cast<int>(i + 1), static_cast<int>(n));
        } catch (const std::exception&) {
            if (job.ended) return RunOutcome::ended;
            std::string detail;
            if (set.number == 0)
                detail = n == 1 ? "[" + job.list[0] + sj("の失敗]\n")
                                : "[" + job.list[0] + sj(" か ") + job.list[1] + sj("の失敗]\n");
            f.ShowAndLog(sj("印刷メイン処理で例外が発生しました。\nPCを再起動後再度印刷を行って見て下さい。\n印刷に設定しているドライバを確認して下さい。\n印刷が出来なければベルモラへご連絡ください") +
                             sj(set.exception_text) + detail,
                         0);
            if (f.callerWindow != 0) {
                f.SendPrintOut();
                f.WriteLog(set.number == 0
                               ? common::fmt_sj("FormCreate PrintMain 例外ERROR : HANDLE : %d に WM__PRINTOUT を送った\n", f.callerWindow)
                               : common::fmt_sj("FormCreate PrintMain 例外 error : HANDLE : %d に WM__PRINTOUT を送った\n", f.callerWindow),
                           2);
            }
            return RunOutcome::failed;
        }
    }
    // An empty list (no data, a print order file without entries) printed nothing; a
    // listed file that is missing was not printed either.
    if (n == 0) return RunOutcome::not_printed;
    return job.missing == 0 ? RunOutcome::printed : RunOutcome::failed;
}

// The legacy command set's pause before its first file ($pSleepTime, at most the key's
// signed 32-bit milliseconds).
void pause_before_first_file(TForm1& f) {
    if (f.pSleepTime <= 0) return;
    // The pause runs the loop: the wait timer's replies reach the caller, the form repaints,
    // and the process counts as ready for input. A cancel or an ending signal ends it at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(f.pSleepTime);
    auto over = [&] { return PrintCancelled(f) || std::chrono::steady_clock::now() >= until; };
    while (!over()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // A loop that returns at once is one the process is quitting through: no more pause.
        const auto begun = std::chrono::steady_clock::now();
        plat::win::run_modal_loop([&] { return PrintCancelled(f); }, static_cast<int>(std::max<int64_t>(left.count(), 1)));
        if (std::chrono::steady_clock::now() - begun < std::chrono::microseconds(200) && !over()) break;
    }
}

// The run's entries (-p) into its list (and the backup list): commas separate, double
// quotes group, an empty entry counts as "0". False when they name no run of either
// command set (too few or too many, a file that is not there): logged and shown.
bool take_entries(TForm1& f, Job& job) {
    TCsvComma2 csv;
    csv.Split(plat::text::cp932_to_utf16(f.printEntries), 0);
    auto& list = job.list;
    for (int j = 0; j < csv.Count(); ++j) {
        std::string e = plat::text::utf16_to_cp932(csv.GetColumn(j, u"0"));
        list.push_back(e);
        job.backup.push_back(e);
    }
    f.commandKind = 0;
    const std::string& front = job.front = list.size() >= 1 ? slashes_to_backslashes(list[0]) : std::string();
    const std::string& second = job.second = list.size() >= 2 ? slashes_to_backslashes(list[1]) : std::string();
    auto refuse = [&](const std::string& text) {
        f.commandKind = -1;
        f.WriteLog(text, 0);
        f.ShowBox(text);
        return false;
    };
    if (list.empty()) return refuse(common::fmt_sj("印刷ファイル設定コマンドに異常があります(%s):Under\n", f.printEntries.c_str()));
    if (list.size() == 2) {
        f.commandKind = 1;
        if (!second.empty() && !plat::fs::file_exists(second) && !is_code(second))
            return refuse(common::fmt_sj("両面指定の裏面印刷ファイル設定に異常があります(pdatFname1(%s),pdatFname2(%s))\n",
                                         front.c_str(), second.c_str()));
    }
    if (list.size() > 2) return refuse(common::fmt_sj("印刷ファイル設定に異常があります(%s):Over\n", f.printEntries.c_str()));
    if (list.size() == 1 && !plat::fs::file_exists(front))
        return refuse(common::fmt_sj("片面指定もしくは両面指定の表面印刷ファイル設定に異常があります(%s)\n", front.c_str()));
    return true;
}

// The run's print log (plog), under a name no other running run holds, held to the run's
// end; none when the log is off.
void take_print_log(TForm1& f, const Job& job) {
    if (f.plog == 0) {
        f.printLogPath.clear();
        return;
    }
    f.WriteLog(sj("【ログファイルの生成】\n"), 0);
    std::string part = job.second == "2" ? std::string("pdf_") : stem_of(job.list[0]) + "_";
    f.printLogPath = f.baseDrive + "qel\\plog\\" + part + LogNameStamp() + ".txt";
    // Runs of the same data in the same second would share this log: this run takes a
    // name no other running run holds and holds it to its end, so no run empties the
    // log another one is appending to.
    std::string taken;
    held_print_log().drop();  // an earlier run of this process is over
    if (std::FILE* held = TakeLogName(f.printLogPath, &taken)) {
        held_print_log().take(held, taken);
        f.printLogPath = taken;
    }
}

// The run's files held, its start logged, the wait timer set, and the engine made and set
// up for the run (job.eng).
void start_engine(TForm1& f, Job& job, const DebugRecord& rec) {
    const int mode = job.mode;
    // What this run prints stays until its own run end (other runs' clean-ups skip it).
    HoldForPrint(f, job.front);
    if (plat::fs::file_exists(job.second)) HoldForPrint(f, job.second);
    f.WriteLog(sj("【印刷指定コマンド引数(-p)】:[") + job.front + "," + job.second + "]\n", 0);
    f.WriteLog(sj("【印刷開始時間】= ") + CTimeText(plat::clock::local_time()), 0);
    if (f.pwait >= 1 && f.hwnd) {
        f.WriteLog(common::fmt_sj("【SetTimer関数をセット】:[%ld]\n", static_cast<long>(f.pwait)), 0);
        plat::win::set_timer(f.hwnd, WAIT_TIMER_ID, static_cast<plat::win::UINT>(f.pwait));
    }
    job.eng = std::make_unique<TQuillmarkII>(f.hwnd);
    TQuillmarkII& eng = *job.eng;
    // The engine ends the run when no printer can be used (it has aborted its output): the
    // routine that asked fails, and the run returns from where it stands.
    eng.end_process = [&job](int code) { job.ended = code; };
    // While pages are drawn and handed on, the form's messages get through: the wait
    // timer's replies, the cancel button and the progress form's repaints.
    eng.let_messages_through = [] { plat::win::run_modal_loop([] { return false; }, 0); };
    f.WriteLog(sj("【印刷クラス生成】\n"), 0);
    if (mode == 2)
        f.WriteLog(sj("**********【Vardoからの通常印刷処理】**********\n"), 0);
    else
        apply_debug_record(f, eng, mode, rec);
    fill_engine(f, eng, mode, rec);
    take_print_log(f, job);
    eng.log.analysis = f.alog;  // 14
    if (f.alog != 0 && mode == 2) {
        for (auto& flt : eng.log.filters) flt.clear();
        f.jpeg = 1;
        f.ShowAndLog(sj("解析ログ出力設定では、プリンタへ印刷されません。\njpeg出力とログが出力されます(\\qel\\palog内)。\n"), 0);
    }
    eng.SetCriticalLogFileName(f.baseDrive + f.criticalLogName);  // 15
    eng.SetFontSpecFileName(f.fontSpecPath);
    eng.SetOffsetFileName(f.offsetFilePath);
    eng.SetOcrFontFilePath(f.ocrFontPath);
    eng.set.caller = static_cast<plat::win::HWND>(f.callerWindow);  // 16
    if (mode == 2 && f.callerWindow == 0)
        f.ShowAndLog(sj("通常印刷処理を実行しますが、親Windowハンドルの設定が無いため印刷呼び出し元のWindowが閉じない可能性があります\n"), 0);
}

// Legacy command set: one file, or a front and a back file of one document.
RunOutcome print_files(TForm1& f, Job& job) {
    TQuillmarkII& eng = *job.eng;
    f.WriteLog(sj("【従来コマンド１枚毎印刷指定】\n"), 0);
    pause_before_first_file(f);
    eng.SetLogFileName(f.printLogPath);  // 17
    f.WriteLog(sj("【従来コマンド印刷情報】: ") + sj(job.list.size() == 1 ? "片面印刷指定\n" : "両面印刷指定\n"), 0);
    f.LogJobSettings(eng);
    f.WriteLog(sj("-----------【従来コマンド印刷処理開始】-----------\n"), 0);
    job.closing = true;
    const RunOutcome out = print_list(f, job, {std::to_string(job.list.size()), 0, "(１データ毎印刷処理)\n"});
    if (out != RunOutcome::ended) f.WriteLog(sj("【従来コマンド印刷処理終了】\n"), 0);
    return out;
}

// The output a folder run's second entry asks for ("0" to "4"), set into the engine: the
// text its log names it by; nullptr when the run stops (shown and logged): an entry of no
// output, or a PDF folder that cannot be made.
const char* choose_output(TForm1& f, TQuillmarkII& eng, const std::string& second) {
    int output_kind = eng.set.output_kind;
    const char* kind_text = nullptr;
    if (second == "0") { f.commandKind = 0; kind_text = "片面印刷指定\n"; }
    else if (second == "1") { f.commandKind = 1; kind_text = "両面印刷指定\n"; }
    else if (second == "2") {
        output_kind = 1;
        kind_text = "PDF印刷指定\n";
        eng.set.pdfSpecial = f.pdfspecial;
        if (!plat::fs::is_directory(f.pdfFolder) && !plat::fs::create_directories(f.pdfFolder)) {
            f.ShowAndLog(f.pdfFolder + sj("フォルダの作成に失敗しました\nPDF出力を中止します"), 0);
            return nullptr;
        }
        if (f.jpeg == 1) {
            f.jpeg = 0;
            f.ShowAndLog(sj("jpeg画像出力設定になっていますが、\nPDF出力のためJpeg画像出力をOFFにして出力します。"), 0);
        }
    } else if (second == "3") { output_kind = 2; f.commandKind = 0; kind_text = "片面印刷:プリンタ選択指定\n"; }
    else if (second == "4") { output_kind = 2; f.commandKind = 1; kind_text = "両面印刷:プリンタ選択指定\n"; }
    else {
        f.ShowBox(sj("引数が異常です。\n出力を中止します[") + second + "]");
        return nullptr;
    }
    eng.set.output_kind = output_kind;
    return kind_text;
}

// New command set: every print data file of the folder (or of its print order file) as
// the pages of one document.
RunOutcome print_folder(TForm1& f, Job& job) {
    TQuillmarkII& eng = *job.eng;
    const std::string& second = job.second;
    f.WriteLog(sj("【新コマンド複数枚印刷指定】\n"), 0);
    const char* kind_text = choose_output(f, eng, second);
    if (!kind_text) return RunOutcome::not_printed;
    auto& list = job.list;
    list.clear();
    const std::string& folder = job.folder;
    if (f.plistPath.empty()) f.plistPath = PlistCandidate(folder);
    if (f.plistPath.empty())
        job.missing = GetFileList(f, list, folder + "\\", 0, "*.pdat", true);
    else
        job.missing = ReadPlist(f, list, folder);
    for (const auto& file : list) HoldForPrint(f, file);  // a print order file may name others
    if (f.pdat2 == 9) f.pdat2_Folder = folder;
    // The document name names the PDF, its bookmark list and the bookmarked copy: a name
    // that does not fit whole stops the run before anything is written or printed.
    const std::optional<std::string> title = f.makeDocumentNameHook ? f.makeDocumentNameHook(f) : std::string();
    if (!title) {
        f.ShowAndLog(sj("文書名が長すぎるため出力を中止します(") + f.infoListPath + ")\n", 0);
        return RunOutcome::not_printed;
    }
    if (f.pdfbk == 1 && second == "2" && f.makeBookmarkCsvHook) f.makeBookmarkCsvHook(f, folder + "\\");
    eng.set.doc_title = *title;
    eng.set.command_kind = f.commandKind;
    eng.set.new_command = 1;
    eng.SetLogFileName(f.printLogPath);
    f.WriteLog(sj("【新コマンド複数枚印刷情報】: ") + sj(kind_text), 0);
    f.LogJobSettings(eng);
    f.WriteLog(sj("-----------【新コマンド複数枚印刷処理開始】-----------\n"), 0);
    job.closing = true;
    const RunOutcome out = print_list(f, job, {second, 1, "(フォルダ指定印刷)"});
    if (out != RunOutcome::ended) f.WriteLog(sj("【新コマンド複数枚印刷処理終了】\n"), 0);
    return out;
}

// The run up to its closing steps; each early exit returns what became of it.
RunOutcome run_job(TForm1& f, Job& job, const DebugRecord& rec) {
    if (!take_entries(f, job)) return RunOutcome::not_printed;
    start_engine(f, job, rec);
    if (job.ended) return RunOutcome::ended;

    f.pathKind = GetPathKind(job.front);
    job.folder = job.front;
    if (f.pathKind < 0) {
        f.commandKind = -1;
        f.ShowAndLog(common::fmt_sj("印刷ファイル指定に異常があります(%s)\n", f.printEntries.c_str()), 0);
        job.closing = true;
        return RunOutcome::not_printed;
    }
    return f.pathKind == 0 ? print_files(f, job) : print_folder(f, job);
}

}  // namespace

void RequestPrintCancel() { g_cancel_asked = 1; }

bool PrintCancelled(const TForm1& f) {
    // The cancel button belongs to the progress form of folder runs; an ending signal
    // cancels a run of either command set.
    return g_cancel_asked != 0 || plat::process::end_signal() != 0 || (f.cancelRequested == 1 && f.pathKind == 1);
}

RunResult PrintRun(TForm1& f, int mode, const DebugRecord& rec) {
    f.runMode = mode;
    f.printedFiles.clear();
    f.outputFiles.clear();
    // Until every listed file is printed, the run's data is the only copy of the print: an
    // exception that leaves the run leaves it (and every other data) where it is.
    f.printIncomplete = kNotPrinted;
    f.WriteLogGuide();
    Job job;
    job.mode = mode;
    const RunOutcome out = run_job(f, job, rec);
    // The one way out: what the run came to decides the exit code and whether the run end
    // clean-up may delete anything (CleanUpAfterRun).
    f.printIncomplete = out == RunOutcome::printed ? 0 : out == RunOutcome::not_printed ? kNotPrinted : kPrintFailed;
    if (out == RunOutcome::ended) {
        // The engine gave up on the printer: nothing more of the run is done, the caller
        // still gets its reply, and the process ends with the engine's code.
        job.eng.reset();
        ReplyAtExit(f, {});
        return {out, *job.ended};
    }
    if (job.closing) {
        f.LogEnd(*job.eng);
        job.eng.reset();
        if (f.pathKind == 1) {
            job.backup.clear();
            GetFileList(f, job.backup, job.folder + "\\", 1, "*.*");
        }
        if (f.backupHook)
            f.backupHook(f, f.pathKind, job.backup);
        else if (f.pdatbkup == 1)
            f.WriteLog(sj(kNoBackup), 0);
        f.WriteLog(sj("【印刷処理リスト解放処理開始】\n"), 0);
        f.WriteLog(sj("【印刷処理リスト解放処理終了】\n"), 0);
    }
    job.eng.reset();
    RunEnd(f);
    return {out, f.printIncomplete != 0 ? 1 : 0};
}

void RunEnd(TForm1& f) {
    if (f.callerWindow != 0) {
        f.SendPrintOut();
        f.endReplySent = true;
        f.WriteLog(common::fmt_sj("FormCreate PrintMain 正常終了 : HANDLE : %d に WM__PRINTOUT を送った\n", f.callerWindow), 0);
    } else {
        f.WriteLog(common::fmt_sj("FormCreate PrintMain 終了 : HANDLE : %d が NULLなため WM__PRINTOUT を送れない\n", 0), 0);
    }
    f.WriteLog(sj("【印刷終了時間】= ") + CTimeText(plat::clock::local_time()), 0);
    f.WriteLog(sj("【pdat削除処理開始】\n"), 0);
    if (!(f.pathKind != 0 && f.pdat2 == 1)) {
        if (f.deleteOldPdatHook)
            f.deleteOldPdatHook(f, f.pathKind);
        else
            f.WriteLog(sj(kNoPdatCleanUp), 0);
    }
    f.WriteLog(sj("【pdat削除処理終了】\n"), 0);
}

}  // namespace quill::job
