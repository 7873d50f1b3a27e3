// The program request of ESC [ 250 W.
#include "forms/application.h"

#include "common/core/strfmt.h"
#include "common/paths_logs.h"
#include "common/program_starts.h"
#include "common/text_helpers.h"
#include "forms/earlier_result.h"
#include "forms/kvgp2.h"
#include "forms/requests.h"
#include "forms/settings.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/ui/msgbox.h"

namespace kvgp2 {

namespace {

void box(Kvgp2& k, const std::string& text) { ops(k).message_box(0, text, "", plat::ui::MB_OK); }

// The refusal of a request while a window of the stated title is open.
bool refused_by_window(Kvgp2& k) {
    const HostRequests& r = k.rq;
    if (r.ESC250_2Donot != 1 || !ops(k).window_exists(r.ESC250_2DonotName)) return false;
    WriteEsc250Log(k, common::fmt_sj("[%s]は既に実行されています。", r.ESC250_2DonotName.c_str()), 1);
    return true;
}

// The result file's content (text mode: each line ends in CR LF).
std::string conv_result_text(bool failure) {
    return failure ? sj("[STATUS]\r\nABNORMAL\r\n[NOTE]\r\n実行時エラー\r\n") : std::string("[STATUS]\r\nOK\r\n");
}

// An earlier run's result must never answer for this one (clear_earlier_result): when it
// cannot be removed nothing is started, the ABNORMAL answer stands in its place where it
// can be written, and a box names the file. False when nothing may start.
bool clear_conv_result(Kvgp2& k, const std::string& ret) {
    const auto refusal = clear_earlier_result(ret, conv_result_text(true), "RETファイル");
    if (!refusal) return true;
    WriteEsc250Log(k, *refusal, 0);
    ops(k).message_box(0, *refusal, "DoSiwakeConv Before EXECUTE ERROR", plat::ui::MB_OK);
    return false;
}

}  // namespace

void WriteEsc250Log(Kvgp2& k, std::string_view text, int box_flag) {
    if (k.set.esc250 == 1) {
        work_log(k, "qel\\esc250.log", text);
        if (box_flag == 1) plat::ui::message_box(0, text, "", plat::ui::MB_OK);
        return;
    }
    if (box_flag == 1) box(k, std::string(text));
}

void DoApplication(Kvgp2& k) {
    HostRequests& r = k.rq;
    if (k.set.esc250 == 1) {
        WriteEsc250Log(k, common::fmt_sj("DoApplication Start [ESC250ExeFlg=%d]", r.ESC250ExeFlg), 1);
        box(k, common::fmt_sj("ESC[250デバッグ：ESC250ExeFlg=(%d)", r.ESC250ExeFlg));
        box(k, common::fmt_sj("ESC[250デバッグ：ESC250ExeFileName=(%s)", r.exeFName.c_str()));
        box(k, common::fmt_sj("ESC[250デバッグ：ESC250tmpFileName=(%s)", r.TempFName.c_str()));
        box(k, common::fmt_sj("ESC[250デバッグ：ESC250TemplateFileNamee=(%s)", r.TemplateFName.c_str()));
        box(k, common::fmt_sj("ESC[250デバッグ：ESC250InfFileName=(%s)", r.InfFileName.c_str()));
    }
    const std::string base = k.st.base.empty() ? std::string("C:\\") : k.st.base;
    switch (r.ESC250ExeFlg) {
    case 0: {
        std::string drive = base;
        if (k.set.excelsysdrv == 1) drive = plat::path::system_directory().substr(0, 2) + "\\";
        const std::string folder = common::CutTailString(drive, "\\");
        std::string program = folder + "\\qel\\DoExcel\\TabwrightII.exe";
        // The suite's one rule of program files: a regular file, the ".exe" ending optional.
        if (!plat::process::program_file(program)) {
            program = folder + "\\qel\\DoExcel\\Tabwright.exe";
            if (!plat::process::program_file(program))
                box(k, common::fmt_sj("DoApplication : EXCEL実行前チェックエラー : [%s]ファイルは存在していません", program.c_str()));
        }
        common::DoExcel(program, r.TempFName, r.mode250, r.ESC250tFlg, r.ESC250iFlg, r.ESC250MsgFlg, r.TemplateFName,
                        r.InfFileName, 2, kProgramIdleWaitMs);
        return;
    }
    case 1:
        if (refused_by_window(k)) return;
        WriteEsc250Log(k, common::fmt_sj("DoGeneralPurpose実行前[%s, %s, %s, %s, %s, %d]", base.c_str(), r.exeFName.c_str(),
                               r.TempFName.c_str(), r.TemplateFName.c_str(), r.InfFileName.c_str(), k.set.esc250),
                       0);
        common::DoGeneralPurpose(base, r.exeFName, r.TempFName, r.TemplateFName, r.InfFileName, k.set.esc250,
                                 kProgramIdleWaitMs);
        return;
    case 2:
        if (refused_by_window(k)) {
            if (clear_conv_result(k, r.TemplateFName)) MakeSiwakeConvRet(k, r.TemplateFName, k.set.esc250, 1);
            return;
        }
        WriteEsc250Log(k, common::fmt_sj("DoSiwakeConv実行前[%s, %s, %s, %s, %s, %d]", base.c_str(), r.exeFName.c_str(),
                               r.TempFName.c_str(), r.TemplateFName.c_str(), r.InfFileName.c_str(), k.set.esc250),
                       0);
        DoSiwakeConv(k, r.exeFName, r.TempFName, r.TemplateFName, r.InfFileName, k.set.esc250);
        return;
    case 99:
        r.ESC250ExeFlg = 0;
        return;
    default:
        box(k, common::fmt_sj("ESC[250コマンドで、実行モード値に異常があります(%d)", r.ESC250ExeFlg));
        return;
    }
}

void DoSiwakeConv(Kvgp2& k, std::string_view program, std::string_view op1, std::string_view ret_in,
                  std::string_view op3, int32_t log_flag) {
    const std::string ret(ret_in);
    if (ret.empty()) {
        WriteEsc250Log(k, sj("RETファイル指定がないので実行できません"), 0);
        ops(k).message_box(0, sj("RETファイル指定がないので実行できません"), "DoSiwakeConv Before EXECUTE ERROR",
                           plat::ui::MB_OK);
        return;
    }
    if (!clear_conv_result(k, ret)) return;
    const std::string prog(program);
    if (log_flag)
        WriteEsc250Log(k, common::fmt_sj("■%s [retfile:%s][op1=%s,op3=%s]", prog.c_str(), ret.c_str(), std::string(op1).c_str(),
                                         std::string(op3).c_str()),
                       0);
    // The host's text is the whole command line: split into its items, no shell; the wait
    // for the program to be ready has a time limit.
    const uint32_t error = prog.empty() ? 2 : ops(k).start_program(prog, plat::process::SW_SHOWNORMAL, kProgramIdleWaitMs);
    if (error == 0) return;
    WriteEsc250Log(k, common::fmt_sj("Execute Error[%s], No=%u", prog.c_str(), error), 1);
    MakeSiwakeConvRet(k, ret, log_flag, 1);
}

int32_t MakeSiwakeConvRet(Kvgp2& k, std::string_view file_in, int32_t log_flag, int32_t failure) {
    const std::string file(file_in);
    auto log = [&](const std::string& t) {
        if (log_flag) WriteEsc250Log(k, t, 1);
    };
    log(common::fmt_sj("MakeSiwakeConvRet(DEBUG): [retfile: %s]", file.c_str()));
    if (file.empty()) {
        log(common::fmt_sj("MakeSiwakeConvRetで、作成ファイルパス[%s]が設定されていません。\n処理は実行されません。", file.c_str()));
        return -2;
    }
    if (plat::fs::exists(file)) {
        log(common::fmt_sj("MakeSiwakeConvRetで、[%s]が存在していたので作成しないで終了", file.c_str()));
        return 0;
    }
    const std::string text = conv_result_text(failure == 1);
    // A name the suite's deletion rule refuses (a program or settings file of the suite)
    // is never written: it fails as a file that cannot be created (access denied).
    if (!plat::fs::may_remove(file) || !plat::fs::write_file(file, text)) {
        log(common::fmt_sj("MakeSiwakeConvRetで[%s]のオープンに失敗しました[err=%u]。", file.c_str(), plat::error::last_error()));
        return -1;
    }
    log(common::fmt_sj("MakeSiwakeConvRetで[%s]のオープンに成功しました。", file.c_str()));
    return 0;
}

}  // namespace kvgp2
