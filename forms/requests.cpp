// File copy requests, program requests and the file get/put program start.
#include "forms/requests.h"

#include <cstdio>

#include "common/core/strfmt.h"
#include "common/text_helpers.h"
#include "forms/kvgp2.h"
#include "forms/settings.h"
#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"
#include "plat/win/win.h"

namespace kvgp2 {

namespace {

// The system-modal error style is used for every step box of esc920 and for its missing-program
// box; the execute-error box after a failed start passes 0 instead.
constexpr unsigned kSystemModalError = 0x1000 | 0x10;  // MB_SYSTEMMODAL | MB_ICONERROR
// 135 is the Windows virtual-key code of F24. It is sent as the key of a WM_KEYDOWN.
constexpr int kVkF24 = 135;

// Sends, rather than posts, a key-down of F24 to the main window. esc210 ends with this on every
// path, so the window acts on the request just stored in k.rq.
void send_f24(Kvgp2& k) { ops(k).send(main_window(k), plat::win::WM_KEYDOWN, kVkF24, 0); }

}  // namespace

// Status s210 is 100 when the host's declared length is over the limit, and then nothing else is
// stored. Otherwise s210 is the mode, replaced by 101 or 102 when a mode 0 to 3 text is malformed.
// Fields a path does not assign keep the previous request's values.
void esc210(Kvgp2& k, int32_t len, int32_t mode, std::string_view text) {
    HostRequests& r = k.rq;
    // Only the declared length is checked here; the text itself is not examined on this path.
    if (len > R210_LIMIT) {
        r.s210 = 100;
        send_f24(k);
        return;
    }
    r.s210 = mode;
    std::string t = fit(text, R210_LIMIT);
    // Modes 0 to 3 expect "source*destination", split at the first star. "a.txt*b.txt" gives star
    // 5, src "a.txt" and dst "b.txt". "*b" has star 0 and gives 101, and "a*" has star + 1 == size
    // and gives 102. In both error cases the text goes to t210.
    if (mode >= 0 && mode <= 3) {
        std::size_t star = t.find('*');
        if (star == std::string::npos || star == 0) {
            r.s210 = 101;
            r.t210 = fit(t, 499);
        } else if (star + 1 >= t.size()) {
            r.s210 = 102;
            r.t210 = fit(t, 499);
        } else {
            std::string src = t.substr(0, star), dst = t.substr(star + 1);
            common::TrimText(src, 2);
            common::TrimText(dst, 2);
            r.src210 = fit(src, 499);
            r.dst210 = fit(dst, 499);
        }
    } else if (mode >= 4 && mode <= 7) {
        r.t210 = fit(t, 499);
    }
    send_f24(k);
}

void esc250_log(Kvgp2& k, std::string_view line) {
    if (k.set.esc250 != 1) return;
    work_log(k, "qel\\esc250.log", line);
}

// p[0] selects the request and p[1] is only logged. Case 250 also reads p[3], so p needs four
// values there. Case 253 clears every name and flag before storing, so it must come first for a
// request. Case 250 ends the request by sending WM_COMMAND 3002 to the main window.
void esc250(Kvgp2& k, const int32_t* p, std::string_view text) {
    HostRequests& r = k.rq;
    std::string t = fit(text, 999);
    switch (p[0]) {
    case 253:
        r.exeFName.clear();
        r.TempFName.clear();
        r.TemplateFName.clear();
        r.InfFileName.clear();
        r.ESC250_2DonotName.clear();
        r.mode250 = r.ESC250MsgFlg = r.ESC250tFlg = r.ESC250iFlg = r.ESC250ExeFlg = r.ESC250_2Donot = 0;
        r.exeFName = t;
        r.ESC250ExeFlg = p[2];
        esc250_log(k, common::fmt_sj("GET ESC253 len[%d], exeFName[%s], ESC250ExeFlg[%d]", p[1], r.exeFName.c_str(), r.ESC250ExeFlg));
        break;
    case 251:
        r.TemplateFName = t;
        r.ESC250tFlg = p[2];
        esc250_log(k, common::fmt_sj("GET ESC251 len[%d], TemplateFName[%s], ESC250tFlg[%d]", p[1], t.c_str(), p[2]));
        break;
    case 252:
        r.InfFileName = t;
        r.ESC250iFlg = p[2];
        esc250_log(k, common::fmt_sj("GET ESC252 len[%d], InfFileName[%s], ESC250iFlg[%d]", p[1], t.c_str(), p[2]));
        break;
    case 254:
        // Copied over the old text without clearing it first.
        if (t.size() < r.ESC250_2DonotName.size()) r.ESC250_2DonotName.replace(0, t.size(), t);
        else r.ESC250_2DonotName = t;
        r.ESC250_2Donot = 1;
        esc250_log(k, common::fmt_sj("GET ESC254 len[%d], ESC250_2DonotName[%s], ESC250_2Donot[%d]", p[1],
                                     r.ESC250_2DonotName.c_str(), r.ESC250_2Donot));
        break;
    case 250:
        r.TempFName = t;
        r.mode250 = p[2];
        r.ESC250MsgFlg = p[3];
        // The host's p[3] is adopted only while the settings file left esc250 at 0. A 1 here turns
        // the log on from this request, including the line below.
        if (k.set.esc250 == 0) k.set.esc250 = p[3];
        esc250_log(k, common::fmt_sj("GET ESC250 len[%d], TempFName[%s], ESC250MsgFlg[%d]", p[1], t.c_str(), p[3]));
        ops(k).send(main_window(k), plat::win::WM_COMMAND, 3002, 0);
        break;
    // 259 only sets the exe flag to 99. It clears nothing and writes no log line.
    case 259:
        r.ESC250ExeFlg = 99;
        break;
    default:
        break;
    }
}

// Only the program path and host are joined as separate items. The host's text follows a single
// space unchanged, so it can carry several arguments.
std::string readwrite_command(std::string_view program, std::string_view host, std::string_view text) {
    return plat::process::join_command_line({std::string(program), std::string(host)}) + " " + std::string(text);
}

// kvt_readwrite 1 shows a box before and after each step. 2 runs the program in a normal window.
// Any other value runs it hidden, without boxes. program920 is stored even when no program is
// started.
void esc920(Kvgp2& k, std::string_view text) {
    FormOps& o = ops(k);
    const plat::win::HWND mw = main_window(k);
    const int kk = k.set.kvt_readwrite;
    k.rq.program920 = fit(text, 999);
    // Without a frame (a replayed host stream) no program is started.
    if (k.st.f_hwnd == 0) return;
    if (kk == 1) o.message_box(mw, sj("これから実行処理に入ります"), sj("ESC920コマンド受信"), kSystemModalError);
    std::string path = base_path(k, "qel\\kvt_readwrite.exe");
    // A missing program is reported whatever the kvt_readwrite setting.
    if (!plat::fs::exists(path)) {
        o.message_box(mw, path + sj(" が存在しません"), sj("[920実行エラー"), kSystemModalError);
        return;
    }
    if (kk == 1) o.message_box(mw, path, sj("ESC920コマンド：kvt_readwrite存在チェックOK"), kSystemModalError);
    std::string cmd = readwrite_command(path, k.st.host, k.rq.program920);
    if (kk == 1) o.message_box(mw, "CreateProcess Before", sj("ESC920コマンド：kvt_readwrite実行直前"), kSystemModalError);
    // Waits up to kProgramIdleWaitMs (30000 ms) for the program to be ready for input. A nonzero
    // result is shown as its number, and the success box is skipped.
    uint32_t err = o.start_program(cmd, kk == 2 ? plat::win::SW_SHOWNORMAL : plat::win::SW_HIDE, kProgramIdleWaitMs);
    if (err != 0) {
        o.message_box(mw, common::fmt_sj("kvt_readwrite Execute Error No=%d", static_cast<int>(err)),
                      "EXECUTE ERROR(message from kvtw)", 0);
        return;
    }
    if (kk == 1) o.message_box(mw, "CreateProcessW After", sj("ESC920コマンド：kvt_readwrite実行正常終了"), kSystemModalError);
}

}  // namespace kvgp2
