// Start-up of the print program and its command line: FormCreate, PrintMain up to the end
// of option parsing.
#include <cstdio>
#include <optional>
#include <string>

#include "plat/base/fs/fs.h"
#include "common/core/strfmt.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "print/job/job.h"

namespace quill::job {

using plat::text::sj;

namespace {

// The notice a debug start writes to the job log.
const char* const kDebugNotice[] = {
    "\n",
    "※※※※※※※※※※※※※※※※※※※※※※※※※※※※\n",
    "  デバッグモードで印刷する際の注意\n",
    "    システムメニュー画面内のログ出力チェックボックス又は実行ログ出力チェックボックスをチェックしていない場合\n",
    "    infにログ指定があっても中途半端なログになるので、\n",
    "    デバッグモードからログを出力する際はチェックボックスをチェックして下さい。\n",
    "    また、デバッグモード起動時と印刷時にこの処理を通りますので、この情報以下が印刷実行時のログです。\n",
    "※※※※※※※※※※※※※※※※※※※※※※※※※※※※\n",
    "\n",
};

// The list file of a "-plist=" item: its characters 8 to 107. A longer name is refused
// whole (nullopt), never cut: its first 100 bytes may name another list.
constexpr std::size_t kPlistNameMax = 100;
std::optional<std::string> PlistName(std::string_view item) {
    if (item.size() < 7) return std::nullopt;
    const std::string_view name = item.substr(7);
    if (name.size() > kPlistNameMax) return std::nullopt;
    return std::string(name);
}

}  // namespace

const char* const kNoHelpFile =
    "使用方法ファイル(qel\\quill_mark_help.txt)はこの版では作成できません。ファイルは作成していません。\n";
const char* const kNoPreviewCleanUp =
    "【プレビューファイル削除】この版には削除処理がないため、何も削除していません\n";
const char* const kNoSystemMenu =
    "システムメニューはこの版にはありません。何もせずに終了します。\n";
const char* const kNoBackup =
    "【pdatバックアップ処理】この版にはバックアップ処理がないため、何も複写していません\n";
const char* const kNoPdatCleanUp =
    "【pdat削除処理】この版には削除処理がないため、何も削除していません\n";

int ReadDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    long long v = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        if (v < 4294967296LL) v = v * 10 + (text[i] - '0');  // saturates below
    }
    if (!any) return 0;
    if (neg) v = -v;
    if (v > 2147483647LL) return 2147483647;
    if (v < -2147483648LL) return -2147483647 - 1;
    return static_cast<int>(v);
}

void SetupPaths(TForm1& f, std::string_view program_path) {
    std::string p(program_path);
    size_t bs = plat::path::first_separator(p);
    f.baseDrive = bs == std::string::npos ? std::string() : p.substr(0, bs + 1);
    f.windowsFolder = plat::path::windows_directory();
    const std::string& b = f.baseDrive;
    f.printLogPath = b + "qel\\plog.txt";
    f.fontListPath = b + "qel\\pfontlist.txt";
    f.printerListPath = b + "qel\\pprinterlist.txt";
    f.paperListPath = b + "qel\\ppaperlist.txt";
    f.offsetFilePath = b + "qel\\pofset.txt";
    f.fontSpecPath = b + "qel\\pfont.txt";
    f.ocrFontPath = f.windowsFolder + "\\FONTS\\ZOR_OCRB.TTF";
    f.settingsPath = b + "qel\\quill_mark.inf";
    f.pdfFolder = b + "vpdf\\";
    f.winPrinterSetPath = b + "qel\\WinPrinterSet.inf";
    f.historyPath = b + "qel\\print_history_pdat.txt";
}

int CallerWindowOf(const std::vector<std::string>& args) {
    int caller = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string item = plat::text::lower_cp932(args[i]);
        if (item == "-?" || item == "-delprv" || item == "-winprt" || item == "-prvprt") break;
        if (item.compare(0, 7, "-plist=") == 0) {
            const std::optional<std::string> plist = PlistName(args[i]);
            if (!plist || !plat::fs::exists(*plist) || plat::fs::is_directory(*plist)) break;
        }
        if (item == "-h" && i + 1 < args.size()) caller = ReadDecimal(args[i + 1]);
    }
    return caller;
}

void ReplyAtExit(TForm1& f, const std::vector<std::string>& args) {
    if (f.endReplySent) return;
    if (f.callerWindow == 0) f.callerWindow = CallerWindowOf(args);
    if (f.callerWindow == 0) return;
    f.SendPrintOut();
    f.endReplySent = true;
    f.WriteLog(common::fmt_sj("FormCreate PrintMain 異常終了 : HANDLE : %d に WM__PRINTOUT を送った\n", f.callerWindow), 2);
}

int FormCreate(TForm1& f, const std::vector<std::string>& args, std::string_view program_path) {
    SetupPaths(f, program_path);
    if (f.baseDrive.empty() || !plat::fs::is_directory(f.baseDrive)) {
        // A drive whose root cannot be reached: the run cannot find any of its files. The
        // caller window still gets its reply, so it does not wait for ever.
        f.ShowBox(sj("基準ドライブに異常があります。"));
        ReplyAtExit(f, args);
        return 0;
    }
    DebugRecord record;
    std::string failure;
    bool failed = false;
    int code = 0;
    try {
        code = PrintMain(f, args, 2, record);
        f.WriteLog(sj("【PrintMain処理終了】\n"), 0);
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;  // anything thrown that is no exception: shown with an empty text
    }
    f.WriteLog(sj("【FormCreate : finally処理】\n"), 0);
    if (failed) {
        // The run was abandoned where it stood: the exception box, then the reply the run
        // end steps did not send.
        f.ShowException(failure);
        ReplyAtExit(f, args);
        code = f.printIncomplete != 0 ? 1 : 0;
    }
    // A run the engine gave up (also one from the system menu) ends the process with its code.
    if (f.endCode) code = *f.endCode;
    return code;
}

RunKind ParseOptions(TForm1& f, const std::vector<std::string>& args) {
    RunKind kind = RunKind::none;
    for (size_t i = 0; i < args.size(); ++i) {
        char head[64];
        std::snprintf(head, sizeof head, "%zu", i);
        f.WriteLog(sj("第 ") + head + sj(" 引数 : ") + args[i] + "\n", 0);
        std::string item = plat::text::lower_cp932(args[i]);
        if (item == "-?") {
            if (f.writeHelpFileHook) {
                f.writeHelpFileHook(f);  // shows what became of the file
            } else {
                // This build writes no usage file: say so instead of naming a file that
                // does not exist.
                f.ShowAndLog(sj(kNoHelpFile), 0);
            }
            return RunKind::none;
        }
        if (item == "-delprv") {
            if (f.deletePreviewFilesHook)
                f.deletePreviewFilesHook(f);
            else
                f.WriteLog(sj(kNoPreviewCleanUp), 0);
            return RunKind::none;
        }
        if (item.compare(0, 7, "-plist=") == 0 && item.size() >= 7) {
            const std::optional<std::string> plist = PlistName(args[i]);
            f.plistPath = plist.value_or(args[i].substr(7));
            if (!plist || !plat::fs::exists(f.plistPath) || plat::fs::is_directory(f.plistPath)) {
                f.printIncomplete = kNotPrinted;  // a refused print: its run end deletes nothing
                f.ShowAndLog(sj("-plist=[") + f.plistPath +
                                 sj(plist ? "]が存在していません\n印刷を行わないで終了します。\n"
                                          : "]は長すぎます (100 バイトまで)\n印刷を行わないで終了します。\n"),
                             0);
                if (f.callerWindow != 0) {
                    f.SendPrintOut();
                    f.WriteLog(common::fmt_sj("FormCreate PrintMain -plist option error : HANDLE : %d に WM__PRINTOUT を送った\n",
                                              f.callerWindow),
                               2);
                }
                return RunKind::none;
            }
            f.plistGiven = 1;
        }
        if (item == "-winprt") {
            SelectDefaultPrinter(f);
            return RunKind::none;
        }
        if (item == "-prvprt") {
            SelectPreviewPrinter(f);
            return RunKind::none;
        }
        if (item == "-prv") f.previewRun = 1;
        if (item == "-h" || item == "-pd" || item == "-p") {
            // The value is the next item; the next pass tests it like any item, so a value
            // that equals an option also acts as that option. An option that is the last
            // item has no value: it is skipped and the run goes on to its end steps.
            if (i + 1 >= args.size()) {
                f.WriteLog(item + sj(" の値がありません（無視します）\n"), 2);
                // A print asked for without its entries is refused as an empty -p value
                // (its box, exit code 1), unless an earlier -p named what to print.
                if (item == "-p" && kind != RunKind::print) {
                    kind = RunKind::print;
                    f.printEntries.clear();
                }
                continue;
            }
            const std::string& value = args[i + 1];
            if (item == "-h") {
                f.callerWindow = ReadDecimal(value);
            } else if (item == "-pd") {
                f.printerName = value;
            } else {
                kind = RunKind::print;
                f.printEntries = plat::text::lower_cp932(value);
            }
            continue;
        }
        if (item == "-debug") {
            f.ShowAndLog(sj("デバッグモードで起動します。\n"), 0);
            for (const char* line : kDebugNotice) f.WriteLog(sj(line), 0);
            f.pdat = 1;
            kind = RunKind::debug;
        }
    }
    return kind;
}

int PrintMain(TForm1& f, const std::vector<std::string>& args, int mode,
              const DebugRecord& record) {
    if (f.plistGiven == 0) f.plistPath.clear();
    f.callerWindow = 0;
    f.pathKind = 0;
    if (args.size() <= 1) {
        if (f.systemMenuHook)
            f.systemMenuHook(f, false);
        else
            f.ShowBox(sj(kNoSystemMenu));
        return f.printIncomplete != 0 ? 1 : 0;
    }
    bool missing = false;
    if (ReadInf(f, f.settingsPath, &missing) == 0 && missing) {
        ParseLegacyOptions(f, args);
    }
    CreateDefaultWinPrinterSet(f, f.winPrinterSetPath);
    if (record.plog != 0) f.plog = record.plog;
    std::string logdir = f.baseDrive + "qel\\plog";
    // Another run may make the folder at the same moment: it only has to exist afterwards.
    if (!plat::fs::create_directory(logdir) && !plat::fs::is_directory(logdir)) {
        f.ShowBox(sj("ログフォルダの作成に失敗したため、ログは出力されません\nデバッグモードの場合は動作に異常が発生する可能性があります。"));
        f.plog = 0;
    }
    std::string alogdir = f.baseDrive + "qel\\palog";
    if (!plat::fs::create_directory(alogdir) && !plat::fs::is_directory(alogdir)) {
        f.ShowAndLog(sj("解析ログフォルダの作成に失敗したため、解析ログは出力されません\nデバッグモードの場合は動作に異常が発生する可能性があります。"),
                     0);
        f.alog = 0;
    }
    f.OpenLog();
    if (f.alog != 0) {
        f.ShowAndLog(sj("解析ログがONになっているため、プリンターへは出力されません\npalogへjpegとtxtが出力されます。"),
                     0);
    }
    f.runKind = ParseOptions(f, args);
    if (f.runKind == RunKind::print) {
        const RunResult r = PrintRun(f, mode, record);  // ends with the run end steps
        if (r.outcome == RunOutcome::ended) {
            // The engine gave the run up: the process ends with its code. A run from the
            // system menu ends the menu's loops too.
            f.endCode = r.exitCode;
            if (mode != 2) plat::win::post_quit_message(r.exitCode);
        }
        return r.exitCode;
    }
    if (f.runKind == RunKind::debug) {
        if (f.systemMenuHook)
            f.systemMenuHook(f, true);
        else
            f.ShowAndLog(sj(kNoSystemMenu), 0);
    }
    RunEnd(f);
    // A refused -plist= file asked for a print that was not made.
    return f.printIncomplete != 0 ? 1 : 0;
}

}  // namespace quill::job
