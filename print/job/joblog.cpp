// The job log of the print program: one UTF-16LE file per run under qel\plog (while $plog
// is 1), the critical log CriticalPLOG.txt for critical lines while no job log is open, the
// explanation block and the settings dump at the head of a job, the printed-list entries of
// the job control, and the two message helpers (a box that is also logged, the system text
// of an error code).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/core/strfmt.h"
#include "plat/base/fs/fs.h"
#include "plat/base/error/error.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "print/engine/engine.h"
#include "print/job/job.h"

namespace quill::job {

namespace {

using plat::text::sj;

constexpr int kModeCreate = 65280;  // numeric open modes as the error texts show them
constexpr int kModeAppend = 2;
constexpr long kAppendBelow = 31000;  // an older log of the same name below this is kept

// "%s" rows: the value is inserted as it is, whatever its length.
std::string row(const char* utf8_head, std::string_view value, const char* utf8_tail) {
    return sj(utf8_head) + std::string(value) + sj(utf8_tail);
}

std::string utf16(std::string_view cp932) {
    return plat::text::encode_utf16le(plat::text::cp932_to_utf16(cp932), false);
}

void set_error_from_errno(int err) { plat::error::set_last_error(plat::error::from_errno(err)); }

// Opens a log file for writing without truncating it first, close-on-exec. nullptr with the
// last error set on failure.
std::FILE* open_log(const std::string& win_path) {
    auto host = plat::path::to_host(win_path);
    if (!host) {
        plat::error::set_last_error(3);  // ERROR_PATH_NOT_FOUND
        return nullptr;
    }
    int fd = plat::fs::open_named_host(*host, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        set_error_from_errno(errno);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "ab");
    if (!f) {
        set_error_from_errno(errno);
        ::close(fd);
    }
    return f;
}

bool write_all(std::FILE* f, const std::string& bytes) {
    if (bytes.empty()) return true;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fflush(f) == 0 && ok;
}

const char* const kGuide[] = {
    "\n",
    "◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇\n",
    "  ■ログの流れについて(2023/09/22現在の説明)\n",
    "   ※ログはこのログの他にもう１つ出力されます。\n",
    "\n",
    "   以下の順にログが出力していきます。\n",
    "   途中で止まっている場合は処理がそこで止まっている可能性があります。\n",
    "   その場合、もう１つのログもどこまで出力されているか確認してください。\n",
    "    1.【 QuillmarkII印刷処理メインループ開始(バージョン) 】\n",
    "       印刷ログの先頭ログ\n",
    "    2.引数\n",
    "       印刷時の引数オプション\n",
    "    3.【印刷開始時間】\n",
    "       印刷の解析処理が開始された時間\n",
    "    4.【XXコマンド印刷情報】\n",
    "       解析後の印刷環境に関する情報\n",
    "    5.【XXコマンド印刷処理開始】\n",
    "       プリンターへの出力準備及び印刷処理が開始した時\n",
    "    6.【XXコマンド印刷処理終了】\n",
    "       プリンターへの出力準備及び印刷処理が終了した時\n",
    "    7.【pdatバックアップ処理開始(option指定があった場合)】\n",
    "       バックアップ指定が合った時はバックアップを開始します。\n",
    "    8.【pdatバックアップ処理終了】\n",
    "       バックアップ指定が合った時はバックアップを終了します。\n",
    "    9.【印刷処理リスト解放処理開始】\n",
    "       印刷処理で利用したメモリの解放開始\n",
    "   10.【印刷処理リスト解放処理終了】\n",
    "       印刷処理で利用したメモリの解放終了\n",
    "   11.FormCreate PrintMain 終了\n",
    "       印刷メイン処理が終了\n",
    "   12.【pdat削除処理開始】\n",
    "       pdatファイルの削除処理を開始。pdatの作成日時によって削除するが、デバッグモード時は削除されない\n",
    "   13.【pdat削除処理終了】\n",
    "       pdatファイルの削除処理を終了。\n",
    "   14.【PrintMain処理終了】\n",
    "       印刷メイン関数の終了\n",
    "   15.【FormCreate : finally処理】\n",
    "       プログラムの終了処理\n",
    "◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇\n",
    "\n",
};

}  // namespace

std::string LogNameStamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    return std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm) ? std::string(buf) : std::string();
}

void TForm1::LogFileCloser::operator()(std::FILE* f) const {
    if (f) std::fclose(f);  // also releases the lock that kept other runs out
}

namespace {

// The n-th name of a log: the name itself first, then "<stem>_<n>.txt".
std::string nth_log_name(const std::string& path, int n) {
    if (n <= 1) return path;
    const size_t dot = path.rfind('.');
    const size_t sep = plat::path::last_separator(path);
    const bool has_ext = dot != std::string::npos && (sep == std::string::npos || dot > sep);
    const std::string stem = has_ext ? path.substr(0, dot) : path;
    return stem + "_" + std::to_string(n) + (has_ext ? path.substr(dot) : std::string());
}

constexpr int kLogNames = 100;  // names tried before the log counts as not opened

}  // namespace

std::FILE* TakeLogName(const std::string& path, std::string* taken) {
    for (int n = 1; n <= kLogNames; ++n) {
        const std::string name = nth_log_name(path, n);
        std::FILE* f = open_log(name);
        if (!f) return nullptr;  // the folder or the file cannot be opened: an open failure
        if (::flock(::fileno(f), LOCK_EX | LOCK_NB) == 0) {
            *taken = name;
            return f;
        }
        std::fclose(f);  // another run of the same second writes this one
    }
    plat::error::set_last_error(32);  // ERROR_SHARING_VIOLATION: every name is held
    return nullptr;
}

int TForm1::OpenLog() {
    if (plog == 0) {
        jobLogStream.reset();
        return 0;
    }
    if (!jobLogStream) {
        // Runs started in the same second share the name: each takes the first of
        // "<name>.txt", "<name>_2.txt", ... that no running run holds, and holds it
        // (exclusive lock) until it ends, so no run empties or interleaves another's log.
        const std::string wanted =
            baseDrive + "qel\\plog\\plog_" + LogNameStamp() + ".txt";
        auto host = plat::path::to_host(wanted);
        struct stat pre {};
        if (host && ::stat(host->c_str(), &pre) != 0 && errno != ENOENT && errno != ENOTDIR) {
            plog = 0;  // the status of an existing file cannot be read: no log this run
            return 0;
        }
        std::string path;
        std::FILE* f = TakeLogName(wanted, &path);
        int mode = kModeCreate;
        if (f) {
            // Only the holder decides: an older log of this name below the limit is
            // appended to, a larger one emptied.
            struct stat st {};
            if (::fstat(::fileno(f), &st) != 0) {
                std::fclose(f);
                plog = 0;  // the status of the file cannot be read: no log this run
                return 0;
            }
            if (st.st_size > 0 && st.st_size < kAppendBelow) mode = kModeAppend;
            if (mode == kModeCreate && ::ftruncate(::fileno(f), 0) != 0) {
                set_error_from_errno(errno);
                std::fclose(f);
                f = nullptr;
            }
        }
        if (!f) {
            const uint32_t err = plat::error::last_error();
            plog = 0;
            ShowSystemError(common::fmt_sj("gprintMain : LogFile Open Errorの為、ログは残りません\n%s(%d)",
                                           (path.empty() ? wanted : path).c_str(), mode),
                            err);
            return 0;
        }
        jobLogStream.reset(f);
        jobLogPath = path;
        printLogPath = path;
    }
    if (jobLogStream) {
        printLogPath = jobLogPath;
        // The stream appends in every mode; the first text of each opening goes at the end.
        const std::string first = sj("\n■■■■■■■■■■【 QuillmarkII印刷処理メインループ開始") + "(" +
                                  SelfVersion.StringVersion + ")" + sj(" 】■■■■■■■■■■\n");
        write_all(jobLogStream.get(), utf16(first));
    }
    return plog;
}

void TForm1::WriteLog(std::string_view text, int kind) {
    if (jobLogHook) jobLogHook(text, kind);
    if (plog != 0 && jobLogStream) {
        write_all(jobLogStream.get(), utf16(text));
        return;
    }
    // A critical line reaches the critical log whenever no job log holds it (also before
    // the job log is opened, so it is never lost).
    if (kind != 2) return;
    const std::string path = baseDrive + criticalLogName;
    auto host = plat::path::to_host(path);
    struct stat st {};
    const int mode = host && ::stat(host->c_str(), &st) == 0 ? kModeAppend : kModeCreate;
    std::FILE* f = open_log(path);
    bool ok = f != nullptr;
    if (f) {
        // Entries of several processes never interleave: wait for the other writer.
        ::flock(::fileno(f), LOCK_EX);
        std::string entry = sj("@@@@@@@ 例外発生 @@@@@@：");
        entry.append(text);
        entry.push_back('\n');
        ok = write_all(f, utf16(entry));
        if (!ok) set_error_from_errno(errno);
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) {
        const uint32_t err = plat::error::last_error();
        const std::string t =
            common::fmt_sj("CriticalLog Error: LogFile Open Errorの為、ログは残りません\n%s(%d)\n", path.c_str(), mode);
        ShowBox(t);
        ShowSystemError(t, err);
    }
}

std::string TForm1::ShowSystemError(std::string_view text, uint32_t code) {
    if (code == 0) code = plat::error::last_error();
    auto message = plat::error::format_message(code);
    std::string m = message ? *message : std::string();
    ShowBox(std::string(text) + "\n" + m);
    return m;
}

void TForm1::WriteLogGuide() {
    for (const char* line : kGuide) WriteLog(sj(line), 0);
}

void TForm1::LogJobSettings(TQuillmarkII& e) {
    auto w = [this](const std::string& line) { WriteLog(line, 0); };
    w(common::fmt_sj("【メッセージ送信Windowハンドル】: [%d]\n", callerWindow));
    // The command-line text has no line feed: the next row continues its line.
    w(sj(e.set.run_mode == "2" ? "【印刷実行指示】: 通常印刷)" : "【印刷実行指示】: デバッグモードから印刷\n"));
    w(common::fmt_sj("【印刷ログ指定】: log_flg:[%d] (1:ログ出力、plogフォルダ)\n", plog));
    w(common::fmt_sj("【実行ログ指定】: do_log_flg:[%d] (1:ログ出力。plogフォルダ)\n", dolog));
    w(common::fmt_sj("【解析ログ指定】: alog:[%d] (1:解析ログ出力 ※プリンターへ印刷はでない。aplogフォルダ)\n", alog));
    w(common::fmt_sj("【PDF出力指定】 : [%d] (0:PDF出力しない、1:PDF出力する)\n", e.set.output_kind));
    w(common::fmt_sj("【帳票印刷方法】: [%d] (0:１枚処理、1:複数一括処理)\n", e.set.new_command));
    w(common::fmt_sj("【線の太さ計算時の端数処理】: width_flg:[%d]\n", e.set.width_flg));
    w(common::fmt_sj("【塗り潰しパターン】: pmap_flg:[%d]\n", e.set.pmap_flg));
    w(common::fmt_sj("【エラー時の処理指定(QuillmarkIIでは未使用】: perr_flg:[%d]\n", e.set.printer_error_mode));
    w(common::fmt_sj("【用紙サイズ判定処理指定】: ppaper_check (0:用紙定数判定(従来)、1:用紙サイズ判定(追加方式)):[%d]\n",
          e.set.paper_check));
    w(common::fmt_sj("【両面印刷指定】: Dup:[%d] (0:片面)\n", e.set.command_kind));
    // The magnification is a decimal number: shown as the shortest text that gives it back
    // (0 for "the engine chooses", 0.95, 1.2).
    w(common::fmt_sj("【縮尺指定】: pmag_flg:[%.15g]\n", e.set.scale_setting));
    w(common::fmt_sj("【印刷用紙指定】: CompulsionPaper:[%d]\n", e.set.CompulsionPaper));
    w(common::fmt_sj("【印刷終了コマンド発行待ち時間】: wait_time:[%ld]\n", static_cast<long>(e.set.wait_ms)));
    w(common::fmt_sj("【印刷データバックアップ指定】: pdatbkup:[%d] (0:OFF)\n", pdatbkup));
    w(row("【印刷データバックアップフォルダ指定】: pdatbkupdir:[", pdatbkupdir, "] (NULL:qelpdatbackup)\n"));
    w(common::fmt_sj("【印刷データ削除指定】: pdat_flg:[%d]\n", e.set.keep_data));
    w(row("【quill_mark.infパス】: [", e.set.inf_path, "]\n"));
    w(row("【例外エラー出力パス】 : [", e.log.critical_log_path, "]\n"));
    w(row("【外部OCRフォント指定ファイルパス】: [", e.log.fontspec_path, "]\n"));
    w(row("【オフセット指定ファイルパス】: [", e.ofs.offset_path, "]\n"));
    w(row("【基本OCRフォント名】: [", e.log.ocr_font_path, "]\n"));
    w(row("【印刷ログファイル名】: [", printLogPath, "]\n"));
    w(row("【印刷明朝フォント名】: [", pFontMin, "]\n"));
    w(row("【印刷ゴシックフォント名】: [", pFontGot, "]\n"));
    w(row("【半角印刷特定文字明朝フォント名】: [", pStringFontMin, "]\n"));
    w(row("【半角印刷特定文字ゴシックフォント名】: [", pStringFontGot, "]\n"));
    w(row("【全角印刷特定文字明朝フォント名】: [", pStringFontMin2, "]\n"));
    w(row("【全角印刷特定文字ゴシックフォント名】: [", pStringFontGot2, "]\n"));
}

void TForm1::LogStart(TQuillmarkII& e) {
    e.WritePrintedList("", sj("■■■■■■ QuillmarkII起動") + "(" + SelfVersion.StringVersion + ")" +
                               sj(" ■■■■■■\n"),
                       0);
    e.WritePrintedList("", row("〔印刷コマンド:", plat::process::command_line(), "〕\n"), 3);
}

void TForm1::LogEnd(TQuillmarkII& e) {
    e.WritePrintedList("", sj("□□□□□□ QuillmarkII終了 □□□□□□\n\n"), 0);
}

void TForm1::LogPrintCommand(int mode, TQuillmarkII& e, std::string_view kind_text, int command_set,
                             std::string_view file_name) {
    const char* start = mode == 0   ? "【印刷開始(部数はPrinters初期値):デバッグ】"
                        : mode == 1 ? "【印刷開始(部数はPrinters初期値):印刷解析】"
                        : mode == 2 ? "【印刷開始(部数はPrinters初期値):通常印刷】"
                                    : "【印刷開始(部数はPrinters初期値):指示不明】";
    std::string text;
    const char* kind_head = nullptr;
    if (command_set == 0) {
        text = sj("[qk1命令]") + sj(start);
        kind_head = kind_text == "1"   ? "[片面印刷指定("
                    : kind_text == "2" ? "[両面印刷指定("
                                       : "[印刷指定不明(";
    } else if (command_set == 1) {
        text = sj("[qk2命令]") + sj(start);
        kind_head = kind_text == "0"   ? "[片面印刷指定("
                    : kind_text == "1" ? "[両面印刷指定("
                    : kind_text == "2" ? "[PDF印刷指定("
                                       : "[印刷指定不明(";
    } else {
        text = sj("[命令不明]") + sj(start);
    }
    if (kind_head) text += row(kind_head, kind_text, ")]");
    e.WritePrintedList(file_name, text, 2);
}

}  // namespace quill::job
