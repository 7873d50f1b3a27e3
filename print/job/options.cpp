// Start-up of the print program and its command line: FormCreate, PrintMain up to the end
// of option parsing.
#include <cstdio>
#include <string>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "print/job/job.h"

namespace qel::job {

using plat::text::sj;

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
    size_t bs = p.find('\\');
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

int FormCreate(TForm1& f, const std::vector<std::string>& args, std::string_view program_path) {
    SetupPaths(f, program_path);
    if (f.baseDrive.empty() || !plat::fs::is_directory(f.baseDrive)) {
        // A drive whose root cannot be reached: the run cannot find any of its files.
        f.ShowBox(sj("基準ドライブに異常があります。"));
        return 0;
    }
    DebugRecord record;
    PrintMain(f, args, 2, record);
    f.WriteLog(sj("【PrintMain処理終了】\n"), 0);
    f.WriteLog(sj("【FormCreate : finally処理】\n"), 0);
    return 0;
}

RunKind ParseOptions(TForm1& f, const std::vector<std::string>& args) {
    RunKind kind = RunKind::none;
    for (size_t i = 0; i < args.size(); ++i) {
        char head[64];
        std::snprintf(head, sizeof head, "%zu", i);
        f.WriteLog(sj("第 ") + head + sj(" 引数 : ") + args[i] + "\n", 0);
        std::string item = plat::text::lower_cp932(args[i]);
        if (item == "-?") {
            if (f.writeHelpFileHook) f.writeHelpFileHook(f);
            f.ShowBox(sj("qel\\quill_mark_help.txtが作成されました。"));
            return RunKind::none;
        }
        if (item == "-delprv") {
            if (f.deletePreviewFilesHook) f.deletePreviewFilesHook(f);
            return RunKind::none;
        }
        if (item.compare(0, 7, "-plist=") == 0 && item.size() >= 7) {
            f.plistPath = args[i].substr(7, 100);
            if (!plat::fs::exists(f.plistPath) || plat::fs::is_directory(f.plistPath)) {
                f.ShowAndLog(sj("-plist=[") + f.plistPath +
                                 sj("]が存在していません\n印刷を行わないで終了します。\n"),
                             0);
                if (f.callerWindow != 0) {
                    f.SendPrintOut();
                    f.WriteLog(Format("FormCreate PrintMain -plist option error : HANDLE : %d に WM__PRINTOUT を送った\n",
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
            // The value belongs to the option: it is consumed here and never read as an
            // option. An option without a value (the last item) is skipped.
            if (i + 1 >= args.size()) {
                f.WriteLog(item + sj(" の値がありません（無視します）\n"), 2);
                continue;
            }
            const std::string& value = args[++i];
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
            f.pdat = 1;
            kind = RunKind::debug;
        }
    }
    return kind;
}

void PrintMain(TForm1& f, const std::vector<std::string>& args, int mode,
               const DebugRecord& record) {
    if (f.plistGiven == 0) f.plistPath.clear();
    f.callerWindow = 0;
    f.pathKind = 0;
    if (args.size() <= 1) {
        if (f.systemMenuHook) f.systemMenuHook(f, false);
        return;
    }
    bool missing = false;
    if (ReadInf(f, f.settingsPath, &missing) == 0 && missing) {
        ParseLegacyOptions(f, args);
    }
    CreateDefaultWinPrinterSet(f, f.winPrinterSetPath);
    if (record.plog != 0) f.plog = record.plog;
    std::string logdir = f.baseDrive + "qel\\plog";
    if (!plat::fs::is_directory(logdir) && !plat::fs::create_directory(logdir)) {
        f.ShowBox(sj("ログフォルダの作成に失敗したため、ログは出力されません\nデバッグモードの場合は動作に異常が発生する可能性があります。"));
        f.plog = 0;
    }
    std::string alogdir = f.baseDrive + "qel\\palog";
    if (!plat::fs::is_directory(alogdir) && !plat::fs::create_directory(alogdir)) {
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
        PrintRun(f, mode, record);
        return;  // PrintRun ends with the run end steps
    }
    if (f.runKind == RunKind::debug && f.systemMenuHook) f.systemMenuHook(f, true);
    RunEnd(f);
}

}  // namespace qel::job
