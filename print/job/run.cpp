// The print run after option parsing: entry checks, the engine set-up, the legacy command
// set (one file, or a front and a back file) and the new command set (a folder as one
// document), the closing steps and the run end steps with the reply to the caller.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plat/base/clock/clock.h"
#include "common/core/strfmt.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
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

void PrintRun(TForm1& f, int mode, const DebugRecord& rec) {
    f.runMode = mode;
    // Until every listed file is printed, the run's data is the only copy of the print:
    // every early exit and refusal leaves it (and every other data) where it is.
    f.printIncomplete = kNotPrinted;
    f.WriteLogGuide();
    // Entries: commas separate, double quotes group, an empty entry counts as "0".
    TCsvComma2 csv;
    csv.Split(plat::text::cp932_to_utf16(f.printEntries), 0);
    std::vector<std::string> list, backup;
    for (int j = 0; j < csv.Count(); ++j) {
        std::string e = plat::text::utf16_to_cp932(csv.GetColumn(j, u"0"));
        list.push_back(e);
        backup.push_back(e);
    }
    f.commandKind = 0;
    std::string front = list.size() >= 1 ? slashes_to_backslashes(list[0]) : std::string();
    std::string second = list.size() >= 2 ? slashes_to_backslashes(list[1]) : std::string();
    auto refuse = [&](const std::string& text) {
        f.commandKind = -1;
        f.WriteLog(text, 0);
        f.ShowBox(text);
        RunEnd(f);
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

    // What this run prints stays until its own run end (other runs' clean-ups skip it).
    HoldForPrint(f, front);
    if (plat::fs::file_exists(second)) HoldForPrint(f, second);
    f.WriteLog(sj("【印刷指定コマンド引数(-p)】:[") + front + "," + second + "]\n", 0);
    f.WriteLog(sj("【印刷開始時間】= ") + CTimeText(plat::clock::local_time()), 0);
    if (f.pwait >= 1 && f.hwnd) {
        f.WriteLog(common::fmt_sj("【SetTimer関数をセット】:[%ld]\n", static_cast<long>(f.pwait)), 0);
        plat::win::set_timer(f.hwnd, WAIT_TIMER_ID, static_cast<plat::win::UINT>(f.pwait));
    }
    auto eng = std::make_unique<TQuillmarkII>(f.hwnd);
    // The engine ends the process when no printer can be used: the caller still gets the
    // end reply first.
    eng->end_process = [&f](int code) {
        ReplyAtExit(f, {});
        std::exit(code);
    };
    // While pages are drawn and handed on, the form's messages get through: the wait
    // timer's replies, the cancel button and the progress form's repaints.
    eng->let_messages_through = [] { plat::win::run_modal_loop([] { return false; }, 0); };
    f.WriteLog(sj("【印刷クラス生成】\n"), 0);
    if (mode == 2)
        f.WriteLog(sj("**********【Vardoからの通常印刷処理】**********\n"), 0);
    else
        apply_debug_record(f, *eng, mode, rec);
    fill_engine(f, *eng, mode, rec);
    if (f.plog != 0) {
        f.WriteLog(sj("【ログファイルの生成】\n"), 0);
        std::string part = second == "2" ? std::string("pdf_") : stem_of(list[0]) + "_";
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
    } else {
        f.printLogPath.clear();
    }
    eng->log.analysis = f.alog;  // 14
    if (f.alog != 0 && mode == 2) {
        for (auto& flt : eng->log.filters) flt.clear();
        f.jpeg = 1;
        f.ShowAndLog(sj("解析ログ出力設定では、プリンタへ印刷されません。\njpeg出力とログが出力されます(\\qel\\palog内)。\n"), 0);
    }
    eng->SetCriticalLogFileName(f.baseDrive + f.criticalLogName);  // 15
    eng->SetFontSpecFileName(f.fontSpecPath);
    eng->SetOffsetFileName(f.offsetFilePath);
    eng->SetOcrFontFilePath(f.ocrFontPath);
    eng->set.caller = static_cast<plat::win::HWND>(f.callerWindow);  // 16
    if (mode == 2 && f.callerWindow == 0)
        f.ShowAndLog(sj("通常印刷処理を実行しますが、親Windowハンドルの設定が無いため印刷呼び出し元のWindowが閉じない可能性があります\n"), 0);

    f.pathKind = GetPathKind(front);
    std::string folder = front;
    if (f.pathKind < 0) {
        f.commandKind = -1;
        f.ShowAndLog(common::fmt_sj("印刷ファイル指定に異常があります(%s)\n", f.printEntries.c_str()), 0);
    } else if (f.pathKind == 0) {
        // Legacy command set: one file, or a front and a back file of one document.
        f.WriteLog(sj("【従来コマンド１枚毎印刷指定】\n"), 0);
        if (f.pSleepTime > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.pSleepTime));
        eng->SetLogFileName(f.printLogPath);  // 17
        f.WriteLog(sj("【従来コマンド印刷情報】: ") + sj(list.size() == 1 ? "片面印刷指定\n" : "両面印刷指定\n"), 0);
        f.LogJobSettings(*eng);
        f.WriteLog(sj("-----------【従来コマンド印刷処理開始】-----------\n"), 0);
        size_t printed = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            try {
                if (i == 1 || list.size() == 1) eng->set.final_file = 1;
                f.LogPrintCommand(mode, *eng, std::to_string(list.size()), 0, list[i]);
                if (print_one(f, *eng, list[i]) != 0) {
                    f.printIncomplete = kPrintFailed;
                    f.printFailed = 1;
                    f.ShowBox(eng->GetErrorMessage());
                    break;
                }
                ++printed;
            } catch (const std::exception& ex) {
                f.printFailed = 1;
                std::string detail = list.size() == 1 ? "[" + list[0] + sj("の失敗]\n")
                                                      : "[" + list[0] + sj(" か ") + list[1] + sj("の失敗]\n");
                f.printIncomplete = kPrintFailed;
                f.ShowAndLog(sj("印刷メイン処理で例外が発生しました。\nPCを再起動後再度印刷を行って見て下さい。\n印刷に設定しているドライバを確認して下さい。\n印刷が出来なければベルモラへご連絡ください(１データ毎印刷処理)\n") + detail, 0);
                if (f.callerWindow != 0) {
                    f.SendPrintOut();
                    f.WriteLog(common::fmt_sj("FormCreate PrintMain 例外ERROR : HANDLE : %d に WM__PRINTOUT を送った\n", f.callerWindow), 2);
                }
                break;
            }
        }
        if (printed == list.size()) f.printIncomplete = 0;
        f.WriteLog(sj("【従来コマンド印刷処理終了】\n"), 0);
    } else {
        // New command set: every print data file of the folder as the pages of one document.
        f.WriteLog(sj("【新コマンド複数枚印刷指定】\n"), 0);
        int output_kind = eng->set.output_kind;
        const char* kind_text = nullptr;
        if (second == "0") { f.commandKind = 0; kind_text = "片面印刷指定\n"; }
        else if (second == "1") { f.commandKind = 1; kind_text = "両面印刷指定\n"; }
        else if (second == "2") {
            output_kind = 1;
            kind_text = "PDF印刷指定\n";
            eng->set.pdfSpecial = f.pdfspecial;
            if (!plat::fs::is_directory(f.pdfFolder) && !plat::fs::create_directories(f.pdfFolder)) {
                f.ShowAndLog(f.pdfFolder + sj("フォルダの作成に失敗しました\nPDF出力を中止します"), 0);
                eng.reset();
                RunEnd(f);
                return;
            }
            if (f.jpeg == 1) {
                f.jpeg = 0;
                f.ShowAndLog(sj("jpeg画像出力設定になっていますが、\nPDF出力のためJpeg画像出力をOFFにして出力します。"), 0);
            }
        } else if (second == "3") { output_kind = 2; f.commandKind = 0; kind_text = "片面印刷:プリンタ選択指定\n"; }
        else if (second == "4") { output_kind = 2; f.commandKind = 1; kind_text = "両面印刷:プリンタ選択指定\n"; }
        else {
            f.ShowBox(sj("引数が異常です。\n出力を中止します[") + second + "]");
            eng.reset();
            RunEnd(f);
            return;
        }
        eng->set.output_kind = output_kind;
        list.clear();
        int missing = 0;  // files the run was to print that are not there or cannot be opened
        if (f.plistPath.empty()) f.plistPath = PlistCandidate(folder);
        if (f.plistPath.empty())
            missing = GetFileList(f, list, folder + "\\", 0, "*.pdat", true);
        else
            missing = ReadPlist(f, list, folder);
        for (const auto& file : list) HoldForPrint(f, file);  // a print order file may name others
        if (f.pdat2 == 9) f.pdat2_Folder = folder;
        if (f.pdfbk == 1 && second == "2" && f.makeBookmarkCsvHook) f.makeBookmarkCsvHook(f, folder + "\\");
        eng->set.doc_title = f.makeDocumentNameHook ? f.makeDocumentNameHook(f) : std::string();
        eng->set.command_kind = f.commandKind;
        eng->set.new_command = 1;
        eng->SetLogFileName(f.printLogPath);
        f.WriteLog(sj("【新コマンド複数枚印刷情報】: ") + sj(kind_text), 0);
        f.LogJobSettings(*eng);
        f.WriteLog(sj("-----------【新コマンド複数枚印刷処理開始】-----------\n"), 0);
        size_t printed = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            try {
                if (f.cancelRequested == 1) {
                    f.printIncomplete = kPrintFailed;
                    eng->AbortOutput();
                    f.ShowBox(sj("印刷を中止しました"));
                    break;
                }
                if (i + 1 == list.size()) eng->set.final_file = 1;
                f.LogPrintCommand(mode, *eng, second, 1, list[i]);
                if (f.pbar == 1) f.ShowProgress(list[i], static_cast<int>(i), static_cast<int>(list.size()));
                if (print_one(f, *eng, list[i]) != 0) {
                    f.printIncomplete = kPrintFailed;
                    f.printFailed = 1;
                    f.ShowBox(eng->GetErrorMessage());
                    break;
                }
                ++printed;
                if (f.pbar == 1) f.ShowProgress(list[i], static_cast<int>(i + 1), static_cast<int>(list.size()));
            } catch (const std::exception&) {
                f.printIncomplete = kPrintFailed;
                f.printFailed = 1;
                f.ShowAndLog(sj("印刷メイン処理で例外が発生しました。\nPCを再起動後再度印刷を行って見て下さい。\n印刷に設定しているドライバを確認して下さい。\n印刷が出来なければベルモラへご連絡ください(フォルダ指定印刷)"), 0);
                if (f.callerWindow != 0) {
                    f.SendPrintOut();
                    f.WriteLog(common::fmt_sj("FormCreate PrintMain 例外 error : HANDLE : %d に WM__PRINTOUT を送った\n", f.callerWindow), 2);
                }
                break;
            }
        }
        // An empty list (no data, a print order file without entries) printed nothing; a
        // listed file that is missing was not printed either.
        if (!list.empty() && printed == list.size()) f.printIncomplete = missing == 0 ? 0 : kPrintFailed;
        f.WriteLog(sj("【新コマンド複数枚印刷処理終了】\n"), 0);
    }
    // Closing steps.
    f.LogEnd(*eng);
    eng.reset();
    if (f.pathKind == 1) {
        backup.clear();
        GetFileList(f, backup, folder + "\\", 1, "*.*");
    }
    if (f.backupHook)
        f.backupHook(f, f.pathKind, backup);
    else if (f.pdatbkup == 1)
        f.WriteLog(sj(kNoBackup), 0);
    f.WriteLog(sj("【印刷処理リスト解放処理開始】\n"), 0);
    f.WriteLog(sj("【印刷処理リスト解放処理終了】\n"), 0);
    RunEnd(f);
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
