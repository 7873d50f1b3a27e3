// Starts of the print program and of the file get/put program for the host.
#include "textwin/printstart.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/paths_logs.h"
#include "common/text_helpers.h"
#include "common/quillmark.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "plat/ui/clipboard.h"
#include "plat/ui/msgbox.h"
#include "plat/win/win.h"
#include "textwin/keys.h"
#include "textwin/kvtw.h"
#include "textwin/wcmd.h"
#include "common/core/strfmt.h"

namespace kvtw {

namespace {

using common::fmt;
using common::fmt_sj;
using plat::text::sj;

constexpr plat::ui::UINT BOX_ERROR = plat::ui::MB_SYSTEMMODAL | plat::ui::MB_ICONERROR;

// A program file exists by the suite's one rule of program files (a regular file; the
// ".exe" ending optional in any case).
bool program_exists(const std::string& win_path) { return plat::process::program_file(win_path).has_value(); }

std::string quill_log(const Kvtw& k) {
    return k.st.log_quillmark.empty() ? base_path(k, "qel\\kvtw_quillmark.log") : k.st.log_quillmark;
}
std::string transfer_log(const Kvtw& k) {
    return k.st.log_readwrite.empty() ? base_path(k, "qel\\kvtw_kvt_readwrite.log") : k.st.log_readwrite;
}
void log_line(const std::string& file, std::string_view line) { common::AppendLogFile(file, line, 1, 1, 0, "a+t"); }

// Waits until the started program is idle for input. The process layer runs the window
// layer's loop meanwhile, so messages sent to this window (the print program's
// WM__PRINTOUT, host data from the frame) are handled during the wait.
uint32_t wait_idle(plat::process::Process& p) { return p.wait_input_idle(plat::process::INFINITE); }

// The Windows text of an error number (for the transfer program's log).
std::string error_text(uint32_t code) { return common::GetErrorMessageText(code); }

}  // namespace

// ---- the print program --------------------------------------------------------------------------

std::string print_program_path(const Kvtw& k) {
    std::string prog = base_path(k, "qel\\QuillmarkII.exe");
    if (!program_exists(prog)) prog = base_path(k, "qel\\quill_mark.exe");
    return prog;
}

std::string print_command_line(const Kvtw& k, std::string_view program, int code, std::string_view text) {
    const std::string t(text);
    std::string c = plat::process::join_command_line({std::string(program)});
    c += fmt(" -h %d", static_cast<int>(k.st.hwnd));
    c += fmt(" -t %ld", static_cast<long>(k.st.pwait));
    c += fmt(" -l %ld", static_cast<long>(k.st.linewidth));
    c += fmt(" -a %d ", static_cast<int>(k.st.pmap));
    c += fmt(" -x %f ", k.st.pmagi);
    if (k.st.plog) c += " -f ";
    if (k.st.pdat) c += " -g ";
    if (k.st.perr) c += " -e ";
    // The print file text is one item whatever it holds: quoted by the splitting rules when
    // it has blanks, quotes or is empty, so it can never become further options.
    c += " -p " + plat::process::quote_argument(t);
    if (code == WCMD_PREVIEW) c += " -prv ";
    return c;
}

void print_start(Kvtw& k, int code, std::string_view text) {
    const bool traced = k.set.prt_debug != 0 && (code == WCMD_PRINT || code == WCMD_PREVIEW);
    const std::string log = quill_log(k);
    // The text names the files to print: one that does not fit the window's field whole is
    // refused before anything starts (a cut name could be another file of the host's), with
    // the start failure's box and the print-end key, so that the host does not wait.
    const std::optional<std::string> whole = whole_text(text, PRINT_TEXT_MAX);
    if (!whole) {
        const uint32_t err = plat::error::ERROR_FILENAME_EXCED_RANGE;
        if (traced) log_line(log, fmt_sj("5/5:[%dコマンド:Quillmark実行失敗[errno=%d", code, static_cast<int>(err)));
        WriteErrorKVTW(k,
                       fmt_sj("[%dコマンド：印刷ファイル指定が%zuバイトを超えるか NUL を含むため起動しません(文字数:%zu)", code,
                              PRINT_TEXT_MAX, text.size()),
                       2);
        plat::ui::message_box(k.st.hwnd, fmt("Quill_Mark Execute Error No=%d", static_cast<int>(err)),
                              "EXECUTE ERROR(message from kvtw)", plat::ui::MB_OK);
        key_send(k, 0x47);
        return;
    }
    k.wnd.print_text = *whole;
    const std::string& pt = k.wnd.print_text;
    const std::string prog = print_program_path(k);
    if (traced) {
        log_line(log, fmt_sj("2/5:[%dコマンド:実行EXE確定[%s]", code, prog.c_str()));
        log_line(log, fmt_sj("3/5:[%dコマンド:出力ファイル[%s]", code, pt.c_str()));
    }
    const std::string cmd = print_command_line(k, prog, code, pt);
    const int len = static_cast<int>(text.size());
    if (code == WCMD_PRINT_FOLDER)
        WriteErrorKVTW(k,
                       fmt_sj("901コマンド：suuji[1](文字数:%d),*ebp(プリントフォルダ,コマンド指定:%s)\n\t実行コマンド[%s]",
                           len, pt.c_str(), cmd.c_str()),
                       1);
    else
        WriteErrorKVTW(k,
                       fmt_sj("[%dコマンド：suuji[1](文字数:%d),*ebp(プリントファイル指定:%s)\n\t実行コマンド[%s]",
                           code, len, pt.c_str(), cmd.c_str()),
                       1);
    if (traced)
        log_line(log, fmt_sj("4/5:[%dコマンド:起動前:実行情報[suuji[1](文字数:%d),*ebp(プリントファイル指定:%s)],実行コマンド[%s]",
                          code, len, pt.c_str(), cmd.c_str()));
    if (code == WCMD_PRINT_FOLDER) plat::ui::message_box(k.st.hwnd, cmd, cmd, BOX_ERROR);

    if (k.st.winpr_f == 1) {
        // Developer mode: the command line goes to the clipboard and a box instead of a start.
        if (traced)
            log_line(log, fmt_sj("[%dコマンド:デバッグ用別処理突入:この実行ではQuillmarkデバッグ用モードなので起動時のログはここで終了",
                              code));
        if (plat::ui::open_clipboard(k.st.f_hwnd)) {
            plat::ui::empty_clipboard();
            // The whole line or nothing: a cut line would print another file when pasted.
            plat::ui::set_clipboard_text_data(plat::ui::CF_TEXT, cmd);
            plat::ui::close_clipboard();
        }
        plat::ui::message_box(k.st.hwnd, cmd, "Windows Printer Debug Fork", BOX_ERROR);
        return;
    }

    plat::process::StartOptions opt;
    opt.show = plat::process::SW_SHOWNORMAL;
    auto proc = plat::process::create_process(cmd, opt);
    if (!proc) {
        const uint32_t err = plat::error::last_error();
        if (traced) log_line(log, fmt_sj("5/5:[%dコマンド:Quillmark実行失敗[errno=%d", code, static_cast<int>(err)));
        plat::ui::message_box(k.st.hwnd, fmt("Quill_Mark Execute Error No=%d", static_cast<int>(err)),
                              "EXECUTE ERROR(message from kvtw)", plat::ui::MB_OK);
        return;
    }
    // The job's end comes as WM__PRINTOUT. The window keeps the handle and watches the end
    // too: a program that ends without its reply (killed, crashed) must not leave the host
    // waiting for the print-end key. Replies during the wait are its own; the watch starts
    // after it (a program that ended meanwhile is told at once), so the handle outlives
    // the wait.
    TwWnd::PrintRun run{std::make_unique<plat::process::Process>(std::move(*proc)), k.wnd.print_replies};
    plat::process::Process& started = *run.proc;
    k.wnd.print_runs.push_back(std::move(run));
    wait_idle(started);
    plat::win::watch_process_end(started, k.st.hwnd, WM__PRINT_ENDED, 0);
    if (traced)
        log_line(log, fmt_sj("5/5:[%dコマンド:Quillmark正常終了(端末側の結果なので、Quillmark自体の動作は別）", code));
}

void print_reply(Kvtw& k) {
    ++k.wnd.print_replies;
    key_send(k, 0x47);
    WriteErrorKVTW(k, sj("key_send(0x47)：key_sendで印刷終了コード送信処理通過"), 1);
}

void print_program_ended(Kvtw& k, pid_t pid) {
    auto& runs = k.wnd.print_runs;
    auto it = std::find_if(runs.begin(), runs.end(), [pid](const TwWnd::PrintRun& r) { return r.proc->pid() == pid; });
    if (it == runs.end()) return;
    const uint64_t at_start = it->replies_at_start;
    const uint32_t code = it->proc->exit_code().value_or(0);
    runs.erase(it);
    // Any reply since its start counts as its own (runs at the same time are not told apart).
    if (k.wnd.print_replies != at_start) return;
    key_send(k, 0x47);
    WriteErrorKVTW(k, fmt_sj("印刷プログラムが印刷終了を通知せずに終了しました(終了コード=0x%X)：key_send(0x47)で印刷終了コード送信", code), 2);
    plat::ui::message_box(k.st.hwnd,
                          fmt_sj("印刷プログラムが異常終了しました。\n印刷は完了していません。(終了コード=0x%X)", code),
                          "EXECUTE ERROR(message from kvtw)", plat::ui::MB_OK | plat::ui::MB_ICONERROR);
}

void forget_print_programs(Kvtw& k) {
    // The handles stay with the window's object (a start may still wait on one of them).
    for (auto& r : k.wnd.print_runs) plat::win::unwatch_process(*r.proc);
}

// ---- the file get/put program -------------------------------------------------------------------

std::string transfer_command_line(std::string_view program, std::string_view host, std::string_view text) {
    // Program and host name are items of their own, quoted as needed; the host's text
    // follows as it is: it starts after a closed item, so its items are its own.
    return plat::process::join_command_line({std::string(program), std::string(host)}) + " " + std::string(text);
}

void transfer_start(Kvtw& k, std::string_view text) {
    const int kk = k.set.kvt_readwrite;
    const std::string log = transfer_log(k);
    const plat::win::HWND h = k.st.hwnd;
    // The text names the files to get or put: one that does not fit its field whole, or holds
    // a NUL, starts nothing (a cut text would name another file).
    const std::optional<std::string> whole = whole_text(text, TRANSFER_TEXT_MAX);
    if (!whole) {
        if (kk == 4) log_line(log, fmt_sj("  ESC[920受信コマンドが%zuバイトを超えるか NUL を含むため実行しません", TRANSFER_TEXT_MAX));
        plat::ui::message_box(h, sj("ESC[920の指定に異常があるため、kvt_readwrite.exeは実行できませんでした。"),
                              sj("ESC[920実行エラー"), BOX_ERROR);
        return;
    }
    k.wnd.transfer_text = *whole;
    const std::string& t = k.wnd.transfer_text;
    if (kk == 4) {
        log_line(log, "----------------------------------------------------------");
        log_line(log, sj("【ESC[920受信】kvt_readwrite.exe実行コマンドを受信しました"));
        log_line(log, fmt_sj(" ESC[920受信コマンド[%s]", t.c_str()));
        log_line(log, sj("  kvt_readwrite.exe実行準備チェックに入ります"));
    }
    if (kk == 1) plat::ui::message_box(h, sj("これから実行処理に入ります"), sj("ESC920コマンド受信"), BOX_ERROR);
    const std::string prog = base_path(k, "qel\\kvt_readwrite.exe");
    if (!program_exists(prog)) {
        if (kk == 4)
            log_line(log, fmt_sj("  [%s]が存在しませんでした。kvt_readwrite.exeを含め、数個のプログラムを確認してください",
                              prog.c_str()));
        plat::ui::message_box(h, prog + sj(" が存在しません\nkvt_readwrite.exeを含め、数個のプログラムの更新が必要です。"),
                              sj("ESC[920実行エラー"), BOX_ERROR);
        return;
    }
    if (kk == 4) log_line(log, fmt_sj("  [%s]が存在していました。実行前処理開始します", prog.c_str()));
    if (kk == 1) plat::ui::message_box(h, prog, sj("ESC920コマンド：kvt_readwrite存在チェックOK"), BOX_ERROR);
    if (k.st.host.empty()) {
        if (kk == 4)
            log_line(log, fmt_sj("  実行に必要なhostname[%s]が取得できませんでした。kvt_readwrite.exeは実行できません",
                              k.st.host.c_str()));
        plat::ui::message_box(h, prog + sj(" 引数で必要なhostnameが存在しませんkvt_readwrite.exeは実行できませんでした。"),
                              sj("ESC[920実行エラー"), BOX_ERROR);
        return;
    }
    if (kk == 4) {
        // A look at the Windows side of the transfer, for the log only.
        std::vector<std::string> items;
        std::size_t start = 0;
        for (;;) {
            std::size_t b = t.find(' ', start);
            items.push_back(t.substr(start, b == std::string::npos ? std::string::npos : b - start));
            if (b == std::string::npos) break;
            start = b + 1;
        }
        log_line(log, sj("    Windows側のファイルチェックを行います"));
        log_line(log, sj("      getの場合は第２引数、putの場合は第３引数をチェックします"));
        log_line(log, fmt_sj("    コマンド解析[%s]", t.c_str()));
        log_line(log, sj("      ※注意 : dos_ftp -g = put, dos_ftp -p = getで、逆です"));
        if (items.size() > 3) {
            log_line(log, fmt_sj("      第１引数[%s]", items[0].c_str()));
            log_line(log, fmt_sj("      第２引数[%s]", items[1].c_str()));
            log_line(log, fmt_sj("      第３引数[%s]", items[2].c_str()));
            if (items[0] == "get") {
                const bool there = plat::fs::exists(items[2]);
                log_line(log, there ? fmt_sj("      dos_ftp -p(get) OK : 第3引数[%s]は存在していました(上書き？となる）",
                                             items[2].c_str())
                                    : fmt_sj("      dos_ftp -p(get) OK : 第3引数[%s]は存在していません(新規）", items[2].c_str()));
            } else if (items[0] == "put") {
                const bool there = plat::fs::exists(items[1]);
                log_line(log, there ? fmt_sj("      dos_ftp -g(put) OK : 第2引数[%s]は存在していました(取得元存在)",
                                             items[1].c_str())
                                    : fmt_sj("      dos_ftp -g(put) NG : 第2引数[%s]は存在していません(取得元がない)", items[1].c_str()));
            } else {
                log_line(log, fmt_sj("      ERROR : 第１引数[%s]が put or get ではない", items[0].c_str()));
            }
        }
    }
    const std::string cmd = transfer_command_line(prog, k.st.host, t);
    plat::process::StartOptions opt;
    opt.show = kk == 2 ? plat::process::SW_SHOW : plat::process::SW_HIDE;
    if (kk == 1) plat::ui::message_box(h, cmd, sj("ESC920コマンド：kvt_readwrite実行直前"), BOX_ERROR);
    if (kk == 4) log_line(log, fmt_sj("  ESC920コマンド：kvt_readwrite実行コマンド確認[%s]", cmd.c_str()));
    auto proc = plat::process::create_process(cmd, opt);
    if (!proc) {
        const uint32_t err = plat::error::last_error();
        if (kk == 1)
            plat::ui::message_box(h, sj("ESC920コマンド：kvt_readwrite実行異常終了"), "CreateProcessA After", BOX_ERROR);
        if (kk == 4)
            log_line(log, fmt_sj("  kvt_readwriteの実行に失敗しました[%d = %s]", static_cast<int>(err),
                              error_text(err).c_str()));
        return;
    }
    if (kk == 1) plat::ui::message_box(h, sj("ESC920コマンド：kvt_readwrite実行正常終了"), "CreateProcessA After", BOX_ERROR);
    if (kk == 4) log_line(log, sj("  kvt_readwriteの実行は正常に終了しました"));
    const uint32_t r = wait_idle(*proc);
    if (r == plat::process::WAIT_FAILED) {
        const uint32_t err = plat::error::last_error();
        if (kk == 4)
            log_line(log, fmt_sj("  WaitForInputIdleでエラーが発生しました[%d = %s]", static_cast<int>(err),
                              error_text(err).c_str()));
        if (kk == 1)
            plat::ui::message_box(h, fmt("kvt_readwrite WaitForInputIdle Error No=%d", static_cast<int>(err)),
                                  "WaitForInputIdle ERROR(message from kvtw)", plat::ui::MB_OK);
    } else if (r == plat::process::WAIT_TIMEOUT) {
        if (kk == 4) log_line(log, sj("  WaitForInputIdleでタイムアウトが発生しました"));
        if (kk == 1)
            plat::ui::message_box(h, sj("kvt_readwrite WaitForInputIdle タイムアウト"),
                                  sj("ESC920コマンド：kvt_readwrite : WaitForInputIdle"), BOX_ERROR);
    } else {
        if (kk == 4) log_line(log, sj("  WaitForInputIdleが正常に終了しました"));
        if (kk == 1)
            plat::ui::message_box(h, sj("kvt_readwrite WaitForInputIdle正常終了"),
                                  sj("ESC920コマンド：kvt_readwrite : WaitForInputIdle"), BOX_ERROR);
    }
}

// ---- the printer choice ---------------------------------------------------------------------------

void quillmark_printer_choice(Kvtw& k) {
    // The shared routine of the terminal programs, on the drive of the base ("C:").
    const std::string drive(plat::path::without_trailing_separators(k.st.base));
    common::DoQuillmarkSetting(k.st.hwnd, drive, 0);
}

}  // namespace kvtw
