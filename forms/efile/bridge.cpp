// The e-filing run: dispatch, sign lists and result files, national and local signing,
// schema check, preview and send program starts, the local-tax send library.
#include "forms/efile/bridge.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <vector>

#include "common/core/strfmt.h"
#include "common/paths_logs.h"
#include "forms/efile.h"
#include "forms/earlier_result.h"
#include "forms/efile/exports.h"
#include "forms/efile/sign_list.h"
#include "forms/kvgp2.h"
#include "forms/settings.h"
#include "plat/base/dynlib/dynlib.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/path/place.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"

namespace kvgp2 {

// ---- the run: DoDenshi201 ------------------------------------------------------------------

namespace efile {
namespace {

constexpr unsigned kSystemModal = 0x1000;  // MB_SYSTEMMODAL
constexpr unsigned kIconError = 0x10;      // MB_ICONERROR
constexpr int kDebugBoxes = 16;            // debug bit of the e-filing debug boxes
constexpr int kDebugSendExecL = 64;        // debug bit of SendExecL's parameter box

int notice(Kvgp2& k, const std::string& text, std::string_view caption_utf8, unsigned style = 0) {
    return ops(k).message_box(main_window(k), text, sj(caption_utf8), style);
}

// A box without owner (the send step's checks).
void notice_no_owner(Kvgp2& k, const std::string& text, std::string_view caption_utf8) {
    ops(k).message_box(0, text, sj(caption_utf8), 0);
}

void debug_box(Kvgp2& k, const std::string& text, std::string_view caption_utf8) {
    if (k.set.debug & kDebugBoxes) notice(k, text, caption_utf8);
}

std::string tool(const Kvgp2& k, std::string_view folder, std::string_view name) {
    return base_path(k, std::string(folder) + std::string(name));
}

// Column c of the sign list at i; empty beyond what is stored (the host may clear the
// parameter set while one of the run's boxes is open).
const std::string& col(const EfileParams& e, int c, int i) {
    static const std::string empty;
    const auto& v = e.signList[static_cast<std::size_t>(c)];
    return i >= 0 && static_cast<std::size_t>(i) < v.size() ? v[static_cast<std::size_t>(i)] : empty;
}

void set_col(EfileParams& e, int c, int i, std::string text) {
    if (i < 0 || i >= kSignListSize) return;
    auto& v = e.signList[static_cast<std::size_t>(c)];
    if (v.size() < kSignListSize) v.resize(kSignListSize);
    v[static_cast<std::size_t>(i)] = std::move(text);
}

constexpr int kSource = 0, kSigned = 1, kResult = 2, kProblem = 3;

std::string trim(std::string_view s) { return ::signlist::trim_sign_path(s); }

using ::signlist::split_sign_line;

// A file or a folder stands at the path (up to its first NUL), as the user-folder test sees it.
bool file_or_folder_exists(std::string_view win_path) { return common::MakeUserFolder(win_path, 0, 0) >= 0; }

// A result path a file can be written at: every name in it one Windows accepts (none of
// <>:"|?* and no control bytes, so "r.ret:x" or "a.xtx::$DATA", which name a stream, do
// not count), ending in a file name rather than a separator or a name of dots and blanks,
// and no folder standing there. A step's program could not report at any other path.
bool result_path_names_a_file(std::string_view win_path) {
    if (!plat::path::full_path(win_path)) return false;
    const std::size_t last = plat::path::last_separator(win_path);
    std::string_view name = last == std::string_view::npos ? win_path : win_path.substr(last + 1);
    if (last == std::string_view::npos && name.size() >= 2 && name[1] == ':') name.remove_prefix(2);  // "C:name"
    return name.find_first_not_of(". ") != std::string_view::npos && !plat::fs::is_directory(win_path);
}

// The code a step gives for a result path it cannot use: the preview's for a result
// folder that does not exist, every other step's for a bad result path.
int32_t bad_result_path_code(const EfileParams& e) { return e.iSendMode == 5 || e.iSendMode == 13 ? -4 : -2; }

// The failure answer of the step in the result file (as MakeSignRet and MakeSendRet
// write it, CR LF line ends): a national sign step's "ERROR", every other step's status
// file with the code of a result path it cannot use.
std::string failure_answer(const EfileParams& e) {
    if (e.iSendMode == 2 && e.cmd201Mode == 1) return "ERROR\r\n";
    return "[STATUS]\r\nNO_PROGRAM\r\nCODE=" + std::to_string(bad_result_path_code(e)) + "\r\n";
}

// Whether two Windows paths name one file (any spelling: case, "..", links; also a file
// that does not exist yet).
bool same_file(std::string_view a, std::string_view b) { return plat::path::same_file(a, b); }

// The first signed-file path among the list's valid entries that another output or an
// input also names: another entry's signed file, a file to sign, the list or the result
// file. Signing it would overwrite a signed file, a source or the result.
const std::string* colliding_output(const EfileParams& e, int count, std::string_view list) {
    std::vector<std::string> outputs, inputs{std::string(list), e.sendXTX};
    for (int i = 0; i < count; ++i) {
        outputs.push_back(col(e, kSigned, i));
        inputs.push_back(col(e, kSource, i));
    }
    auto i = plat::path::first_clash(outputs, inputs);
    return i ? &col(e, kSigned, static_cast<int>(*i)) : nullptr;
}

// The "will stay open for 10 minutes" notice after MakeSendRet failed: `step` names the
// processing ("地方税署名処理"), `screen` its window ("地方税署名実行画面").
void send_ret_or_warn(Kvgp2& k, int32_t r, const char* step, const char* screen, const char* caption) {
    if (MakeSendRet(k, k.ef.sendXTX, r) != 0)
        notice(k,
               common::fmt_sj("%sに異常が発生しました。\n%sが10分間閉じません。\nしばらくお待ち下さい。\n[retpath=%s]",
                              sj(step).c_str(), sj(screen).c_str(), k.ef.sendXTX.c_str()),
               caption);
}

}  // namespace

// ---- sign lists and result files -----------------------------------------------------------

int32_t CheckSignList(Kvgp2& k, std::string_view list_path) {
    EfileParams& e = k.ef;
    const std::string path(list_path);
    debug_box(k, path, "署名ファイルリスト(DEBUG)");
    if (!file_or_folder_exists(path)) {
        notice(k, common::fmt_sj("署名Listファイルが見つかりません(%s)", path.c_str()), "CheckSignList");
        return -1;
    }
    if (k.st.test_mode == 1) notice(k, common::fmt_sj("署名Listファイルをオープンします(%s)", path.c_str()), "Xtx File List Read");
    FILE* fp = plat::fs::open_file(path, "rt");
    if (!fp) {
        notice(k, common::fmt_sj("署名Listファイルのオープンに失敗しました(%s)", path.c_str()), "CheckSignList");
        return -2;
    }
    // Every column starts empty: nothing of an earlier run is reported again.
    for (auto& column : e.signList) column.assign(kSignListSize, std::string());
    int j = 0, kk = 0;
    auto problem = [&](std::string line) {
        if (kk < kSignListSize) set_col(e, kProblem, kk++, std::move(line));
    };
    ::signlist::read_sign_list(fp, [&](const ::signlist::SignLine& l) {
        if (l.verdict == ::signlist::SignLine::too_long) {
            // A line that does not fit is refused whole, whatever bytes it holds: no piece
            // of it becomes a path of its own.
            problem(common::fmt_sj("ret=%d,[%s],2\n", -10, fit(l.source, 1000).c_str()));
            return;
        }
        if (l.verdict == ::signlist::SignLine::control_byte) {
            // A NUL or another control byte (a lone CR) inside a path: no file has such a
            // name, and no part of the line is taken for a path.
            problem(common::fmt_sj("ret=%d,[%s],2\n", -12, l.source.c_str()));
            return;
        }
        if (j >= kSignListSize) {
            // No room for more entries: the line is reported, never signed silently.
            problem(common::fmt_sj("ret=%d,[%s],2\n", -11, l.source.c_str()));
            return;
        }
        set_col(e, kSource, j, l.source);
        set_col(e, kSigned, j, l.target);
        if (l.source.empty()) {
            problem(common::fmt_sj("%s,3\n", l.source.c_str()));
        } else if (l.target.empty()) {
            problem(common::fmt_sj("%s,4\n", l.source.c_str()));
        } else {
            int r = common::MakeUserFolder(l.source, 0, 0);
            if (r < 0) problem(common::fmt_sj("ret=%d,[%s],2\n", r, l.source.c_str()));
            else ++j;
        }
    });
    std::fclose(fp);
    // Entries of rejected lines beyond the valid ones are cleared.
    for (int i = j; i < kSignListSize; ++i) {
        set_col(e, kSource, i, {});
        set_col(e, kSigned, i, {});
    }
    if ((k.set.debug & kDebugBoxes) && !col(e, kProblem, 0).empty()) {
        std::string text = sj("問題のある署名ファイル(2:存在していない、3:署名元ファイル名が無い、4:署名先ファイル名が無い\n");
        for (int i = 0; i < kk; ++i) text += col(e, kProblem, i);
        notice(k, text, "署名ファイルリスト:noSignXTX内容(DEBUG)");
    }
    // Outputs that collide (two lines writing one signed file, a signed file that is a
    // source, the list or the result file) refuse the whole list before anything is signed.
    const std::string* clash = j > 0 ? colliding_output(e, j, path) : nullptr;
    if (clash) {
        WriteErrorLog(k, common::fmt_sj("署名先ファイルが重複しています[%s]\n", clash->c_str()), 2);
        for (int i = 0; i < kSignListSize; ++i) {
            set_col(e, kSource, i, {});
            set_col(e, kSigned, i, {});
        }
    }
    if (j == 0 || clash) {
        notice(k, common::fmt_sj("署名するファイル設定が１つもありません(%s)。\n署名処理は実行されませんでした。", e.sListPath.c_str()),
               "署名実行処理画面");
        return -3;
    }
    return j;
}

std::string sign_ret_temp_name(const Kvgp2& k) {
    char name[64];
    std::snprintf(name, sizeof name, "rettmp_w%02d_%ld.lst.ret", k.st.win_no, static_cast<long>(::getpid()));
    return name;
}

int32_t MakeSignRet(Kvgp2& k, std::string_view result_path, int32_t count) {
    const EfileParams& e = k.ef;
    std::string ret(result_path);
    debug_box(k, common::fmt_sj("Retファイル処理 Start：書き込みファイル:%s.ret, 署名数:%d", ret.c_str(), count), "署名Retファイル作成処理(DEBUG)");
    std::string folder = base_path(k, k.set.etax_tmp_path);
    if (!plat::fs::is_directory(folder) && !plat::fs::create_directory(folder) && !plat::fs::is_directory(folder)) {
        notice(k, sj("tmpディレクトリの作成に失敗しました\n署名処理は正常に終了していません"), "署名結果処理");
        return -1;
    }
    std::string tmp = folder + sign_ret_temp_name(k);
    FILE* fp = plat::fs::open_file(tmp, "wt");
    if (!fp) {
        notice(k, sj("仮署名処理実行結果ファイルのオープンに失敗しました\n署名処理は正常に終了していません"), "署名結果処理");
        return -2;
    }
    bool ok = true;
    auto put = [&](const std::string& s) { ok = std::fwrite(s.data(), 1, s.size(), fp) == s.size() && ok; };
    if (count < 0) {
        const char* line = count == -1 ? "ListFileNotFound\n" : count == -2 ? "ListFileOpenError\n"
                                      : count == -3 ? "ListFileAbnormalError\n" : "ERROR\n";
        debug_box(k, common::fmt_sj("キャンセル又はエラーによるretファイル作成[%s]", line), "署名Retファイル作成処理(DEBUG)");
        put(line);
    } else {
        int problems = 0;
        for (int i = 0; i < count && i < kSignListSize && !col(e, kResult, i).empty(); ++i) put(col(e, kResult, i));
        for (int i = 0; i < kSignListSize && !col(e, kProblem, i).empty(); ++i, ++problems) put(col(e, kProblem, i));
        debug_box(k, common::fmt_sj("署名実行まで行った場合のretファイル作成[signCnt=%d],[noSignCnt=%d]", count, problems),
                  "署名Retファイル作成処理(DEBUG)");
    }
    if (std::fclose(fp) != 0 || !ok) {
        plat::fs::delete_file(tmp);
        notice(k, sj("署名処理実行結果ファイルのfcloseに失敗しました\n署名処理は正常に終了していません"), "署名結果ファイル処理");
        return -4;
    }
    if (plat::fs::exists(ret)) {
        debug_box(k, common::fmt_sj("%sが存在していたのでコピーしないで終了", ret.c_str()), "署名Retファイル作成処理(DEBUG)");
        plat::fs::delete_file(tmp);
        return 0;
    }
    // The host's result path is written only where the suite's deletion rule allows.
    bool copied = !ret.empty() && plat::fs::may_remove(ret) && plat::fs::copy_file(tmp, ret, false);
    // The copy's error number, taken before the temporary file's removal sets another.
    const uint32_t copy_error = copied ? 0 : ret.empty() ? plat::error::ERROR_PATH_NOT_FOUND : plat::error::last_error();
    if (!copied)
        debug_box(k,
                  common::fmt_sj("TFile::Copy( [%s], [%s], FALSE) == FALSE[ErroCode:%u]\n", tmp.c_str(), ret.c_str(), copy_error) +
                      plat::error::format_message(copy_error).value_or(""),
                  "署名Retファイル作成処理(DEBUG)");
    plat::fs::delete_file(tmp);
    if (!copied) {
        notice(k, sj("署名処理実行結果ファイルの書き込みに失敗しました\n署名処理は正常に終了していません"), "署名結果処理");
        return -3;
    }
    debug_box(k, common::fmt_sj("rettmp.lst.retを結果ファイル:%sへコピー終了", ret.c_str()), "署名Retファイル作成処理(DEBUG)");
    return 0;
}

bool result_names_input(const Kvgp2& k) {
    const EfileParams& e = k.ef;
    const std::string& ret = e.sendXTX;
    if (same_file(ret, e.sendPATH)) return true;
    // The inputs of a sign step and of the send of a list (processing modes 2 and 1) are
    // also the files their list names: a sign list the source before each line's comma, a
    // send list one file a line.
    const bool sign_list = e.iSendMode == 2, send_list = e.iSendMode == 1;
    if (!(sign_list || send_list) || !plat::fs::exists(e.sendPATH) || plat::fs::is_directory(e.sendPATH)) return false;
    FILE* fp = plat::fs::open_file(e.sendPATH, "rt");
    if (!fp) return false;
    bool found = false;
    std::string line, source, target;
    // Whole lines: another spelling of the result path may be longer than the path itself
    // (kept up to a length no path reaches; the rest of a longer line is read and dropped).
    constexpr std::size_t kLineKept = 8192;
    for (int c = 0; !found && c != EOF;) {
        line.clear();
        while ((c = std::fgetc(fp)) != EOF && c != '\n')
            if (line.size() < kLineKept) line.push_back(static_cast<char>(c));
        if (sign_list) {
            split_sign_line(line, &source, &target);
            found = same_file(ret, source);
        } else {
            found = same_file(ret, trim(line));
        }
    }
    std::fclose(fp);
    return found;
}

// A result file of an earlier run must not answer for this one: the host's result path
// is cleared before the step (files only, through the suite's deletion rule: never a
// program or settings file of the suite, nothing outside the drive tree). A result path
// that names the step's own input is never deleted. A file that cannot be removed stops
// the step: the step's failure answer is written over it in place where it can be, and a
// box names the file and the reason.
bool remove_stale_result(Kvgp2& k) {
    const std::string& ret = k.ef.sendXTX;
    if (ret.empty()) return true;
    if (result_names_input(k)) return false;
    if (!plat::fs::file_exists(ret)) return true;
    const auto refusal = clear_earlier_result(ret, failure_answer(k.ef), "実行結果保存ファイル");
    if (!refusal) return true;
    WriteErrorLog(k, *refusal + "\n", 2);
    notice(k, *refusal, "DoDenshi201 ERROR");
    return false;
}

int32_t MakeSendRet(Kvgp2& k, std::string_view path_in, int32_t code) {
    const std::string path(path_in);  // whole: a piece of it would name another file
    debug_box(k, path, "MakeSendRet(DEBUG)");
    if (path.empty()) {
        debug_box(k, common::fmt_sj("作成ファイルパス(%s)設定されていません。\n処理は実行されません。", path.c_str()), "MakeSendRet(DEBUG)");
        return -2;
    }
    if (plat::fs::exists(path)) {
        debug_box(k, common::fmt_sj("%sが存在していたので作成しないで終了", path.c_str()), "MakeSendRet(DEBUG)");
        return 0;
    }
    // Only where the suite's deletion rule allows (never a program or settings file of the suite).
    FILE* fp = plat::fs::may_remove(path) ? plat::fs::open_file(path, "wt+") : nullptr;
    if (!fp) {
        debug_box(k, common::fmt_sj("MakeSendRetで[%s]のオープンに失敗しました。", path.c_str()), "MakeSendRet(DEBUG)");
        return -1;
    }
    std::string text = "[STATUS]\nNO_PROGRAM\nCODE=" + std::to_string(code) + "\n";
    bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
    ok = std::fflush(fp) == 0 && ok;
    ok = std::fclose(fp) == 0 && ok;
    if (!ok) {
        plat::fs::delete_file(path);
        return -1;
    }
    debug_box(k, common::fmt_sj("MakeSendRetで[%s]に結果を書きこみました。", path.c_str()), "MakeSendRet(DEBUG)");
    return 0;
}

// ---- national-tax signing --------------------------------------------------------------

namespace {

struct Signer {
    ::efile::BrevantInit Init = nullptr;
    ::efile::BrevantTerm Term = nullptr;
    ::efile::BrevantGetCertificate GetCertificate = nullptr;
    ::efile::BrevantSignToReport SignToReport = nullptr;
    ::efile::BrevantDisplay Display = nullptr;
    ::efile::BrevantVerifyResponse VerifyResponse = nullptr;
    ::efile::BrevantValidity NotBefore = nullptr;
    ::efile::BrevantValidity NotAfter = nullptr;
    bool initialised = false;
};

// The library of one run: Term when Init was called, then released, on every way out.
struct SignerRun {
    plat::dynlib::HMODULE lib = nullptr;
    Signer s;
    ~SignerRun() {
        if (s.initialised && s.Term) s.Term();
        if (lib) plat::dynlib::free_library(lib);
    }
};

int32_t eTaxDoSignInitialize(Kvgp2& k, SignerRun& run) {
    try {
        using plat::dynlib::get_proc;
        struct Bind {
            const char* name;
            void** slot;
        } binds[] = {
            {"Init", reinterpret_cast<void**>(&run.s.Init)},
            {"Term", reinterpret_cast<void**>(&run.s.Term)},
            {"GetCertificate", reinterpret_cast<void**>(&run.s.GetCertificate)},
            {"SignToReport", reinterpret_cast<void**>(&run.s.SignToReport)},
            {"Display", reinterpret_cast<void**>(&run.s.Display)},
            {"VerifyResponse", reinterpret_cast<void**>(&run.s.VerifyResponse)},
            {"toStringNotBeforeLocalDate", reinterpret_cast<void**>(&run.s.NotBefore)},
            {"toStringNotAfterLocalDate", reinterpret_cast<void**>(&run.s.NotAfter)},
        };
        int32_t code = -1;
        for (const Bind& b : binds) {
            *b.slot = plat::dynlib::get_proc_address(run.lib, b.name);
            if (!*b.slot) {
                notice(k, std::string("GetProcAddress(") + b.name + ") ERROR", "SIGNED DLL ERROR");
                return code;
            }
            --code;
        }
        notice(k, sj("これから署名の初期化処理を行います。\nしばらくおまちください"), "署名初期化処理", kSystemModal);
        // No OLE on this platform: the thread needs no initialisation before Init.
        run.s.initialised = true;
        run.s.Init(main_window(k));
        return 0;
    } catch (...) {
        notice(k, sj("国税署名初期化処理で例外が発生しました"), "eTaxDoSignInitialize Error");
        return -10;
    }
}

int32_t eTaxGetCertificate(Kvgp2& k, SignerRun& run) {
    try {
        if (run.s.GetCertificate() == 1) return 0;
        notice(k, sj("署名DLL証明書選択でエラー又はキャンセル又は取得に失敗しました"), "署名証明書選択及び取得処理");
        return -1;
    } catch (...) {
        notice(k, sj("署名DLL証明書選択及び取得で例外が発生しました"), "署名証明書選択及び取得処理");
        return -2;
    }
}

int32_t eTaxShowValidity(Kvgp2& k, SignerRun& run) {
    const char* caption = "証明書の有効期限確認画面";
    try {
        const char* from_text = run.s.NotBefore();
        std::string from = from_text ? from_text : "";
        if (from.empty()) {
            notice(k, sj("至期限の取得に失敗しました"), caption, kSystemModal);
            return -1;
        }
        const char* to_text = run.s.NotAfter();
        std::string to = to_text ? to_text : "";
        if (to.empty()) {
            notice(k, sj("迄期限の取得に失敗しました"), caption, kSystemModal);
            return -2;
        }
        notice(k, common::fmt_sj("この証明書の有効期限は、[%s]-[%s]までです。", fit(from, 200).c_str(), fit(to, 200).c_str()), caption,
               kSystemModal);
        return 0;
    } catch (...) {
        notice(k, sj("国税証明書有効期限取得及び表示で例外が発生しました"), caption, kSystemModal);
        return -3;
    }
}

int32_t STRSig(Kvgp2& k, SignerRun& run) {
    EfileParams& e = k.ef;
    for (int i = 0; i < e.signDataCnt && i < kSignListSize; ++i) {
        // Once the program is ending (an ending signal) no further file is signed: the loop
        // breaks off, and the files left are reported not signed (DoSign201).
        if (plat::process::end_signal() != 0) return -1;
        try {
            std::string source = col(e, kSource, i);
            std::string target = col(e, kSigned, i);
            debug_box(k, common::fmt_sj("STRSig([%s]) -> signed([%s])", source.c_str(), target.c_str()), "国税署名ファイルループ(DEBUG)");
            if (!file_or_folder_exists(source)) {
                set_col(e, kResult, i, common::fmt_sj("%s,2\n", source.c_str()));
                notice(k, common::fmt_sj("[%s]ファイルが存在していません。このファイルは署名しませんでした。", source.c_str()),
                       "国税署名実行処理画面");
                continue;
            }
            int c = run.s.SignToReport(source.c_str(), target.c_str());
            if (c == 1) {
                set_col(e, kResult, i, common::fmt_sj("%s,0\n", source.c_str()));
            } else {
                set_col(e, kResult, i, common::fmt_sj("%s,1\n", source.c_str()));
                notice(k, common::fmt_sj("署名に失敗しました[%s->%s]:ret[%d]", source.c_str(), target.c_str(), c), "国税署名実行エラー");
            }
        } catch (...) {
            notice(k, sj("国税署名処理で例外が発生しました。"), "国税署名実行処理画面");
            return -1;
        }
    }
    return 0;
}

int32_t eTaxDoSign(Kvgp2& k, SignerRun& run) {
    try {
        int32_t r = eTaxDoSignInitialize(k, run);
        if (r < 0) return r <= -9 ? -2 : -1;
        if (eTaxGetCertificate(k, run) < 0) {
            k.ef.signDataCnt = -1;
            return -3;
        }
        if (eTaxShowValidity(k, run) < 0) {
            k.ef.signDataCnt = -1;
            return -4;
        }
        if (STRSig(k, run) < 0) return -6;
        notice(k, sj("署名処理が終了しました"), "署名処理確認画面");
        return 0;
    } catch (const std::bad_alloc& ex) {
        notice(k, ex.what(), "国税署名DLL 例外発生");
        return -7;
    }
}

}  // namespace

int32_t DoSign_NEW(Kvgp2& k) {
    EfileParams& e = k.ef;
    try {
        debug_box(k, sj("DoSign_NEW処理開始"), "国税署名処理開始(DEBUG)");
        if (k.st.datadump == 1) k.st.datadump = 2;
        e.signDataCnt = 0;
        e.signDataCnt = CheckSignList(k, e.sListPath);
        if (e.signDataCnt <= 0) return -8;
        debug_box(k, sj("DLL読み込み"), "国税署名処理画面(DEBUG)");
        std::string path = tool(k, k.set.etax_dll_path, k.set.etax_sign_dll);
        SignerRun run;
        run.lib = plat::dynlib::load_library(path);
        if (!run.lib) {
            WriteErrorLog(k, common::fmt_sj("%s: %s\n", path.c_str(), plat::dynlib::last_load_detail().c_str()), 2);
            notice(k, path + sj("がオープン出来ませんでした。"), "国税SIGNED DLL OPEN ERROR");
            return -1;
        }
        debug_box(k, sj("DLL読み込み成功"), "国税署名処理画面(DEBUG)");
        int32_t r = eTaxDoSign(k, run);
        if (r < 0) return r;  // run's end: Term when initialised, library released
        // Term and release before the result file is written.
        if (run.s.initialised && run.s.Term) run.s.Term();
        run.s.initialised = false;
        plat::dynlib::free_library(run.lib);
        run.lib = nullptr;
        MakeSignRet(k, e.sendXTX, e.signDataCnt);
        return 0;
    } catch (...) {
        notice(k, sj("国税署名処理で例外が発生しました"), "DoSign_NEW 例外発生");
        return -7;
    }
}

// ---- local-tax signing -----------------------------------------------------------------

std::string local_sign_command_line(const Kvgp2& k) {
    return tool(k, k.set.eltax_bin_path, "Corvale.exe") + " PUT=" + k.ef.sendPATH + " RET=" + k.ef.sendXTX;
}

int32_t eLTaxDoSignExe(Kvgp2& k) {
    try {
        debug_box(k, sj("地方税署名処理"), "地方税電子署名EXE版チェック処理画面(DEBUG)");
        if (common::MakeUserFolder(k.ef.sendPATH, 0, 0) < 0) return -1;
        if (!result_path_names_a_file(k.ef.sendXTX) || common::MakeUserFolder(k.ef.sendXTX, 0, 1) < 0) return -2;
        std::string program = tool(k, k.set.eltax_bin_path, "Corvale.exe");
        if (common::MakeUserFolder(program, 0, 0) < 0) {
            notice(k, common::fmt_sj("[%s]が存在しません", program.c_str()), "地方税署名処理画面(DEBUG)");
            return -3;
        }
        std::string line = local_sign_command_line(k);
        debug_box(k, line, "地方税署名処理画面(DEBUG)");
        return static_cast<int32_t>(plat::process::win_exec(line, plat::process::SW_SHOW));
    } catch (...) {
        return -5;
    }
}

int32_t DoSign201(Kvgp2& k) {
    EfileParams& e = k.ef;
    e.sListPath = e.sendPATH;  // whole: the run was refused before when it does not fit
    debug_box(k, common::fmt_sj("署名リストファイル[%s], cmd201Mode[%d](0:未指定、1:国税,2:地方税)", e.sListPath.c_str(), e.cmd201Mode),
              "DoSign201(DEBUG)");
    if (e.cmd201Mode == 1) {
        // Nothing is signed when a result path is given that no file can have: the run
        // could not be reported.
        if (!e.sendXTX.empty() && !result_path_names_a_file(e.sendXTX)) {
            notice(k, common::fmt_sj("実行結果保存ファイルパスに異常があります[%s]", e.sendXTX.c_str()), "DoSign201 ERROR");
            return -2;
        }
        int32_t r = DoSign_NEW(k);
        // A run that ended before every listed file had its result (the library not
        // loaded, an export missing, the loop broken off) reports each such file as not
        // signed: the result file never reads as an empty success.
        for (int i = 0; r < 0 && i < e.signDataCnt && i < kSignListSize; ++i)
            if (col(e, kResult, i).empty() && !col(e, kSource, i).empty())
                set_col(e, kResult, i, common::fmt_sj("%s,1\n", col(e, kSource, i).c_str()));
        if (r < 0 && !e.sendXTX.empty()) {
            if (MakeSignRet(k, e.sendXTX, e.signDataCnt) != 0)
                notice(k, common::fmt_sj("国税電子署名処理に異常が発生しました。\n国税電子署名実行画面が10分間閉じません。\nしばらくお待ち下さい。\n[retpath=%s",
                                         e.sendXTX.c_str()),
                       "DoSign_NEW ERROR");
        }
        return r;
    }
    if (e.cmd201Mode == 2) {
        int32_t r = eLTaxDoSignExe(k);
        if (r < 0) {
            notice(k, common::fmt_sj("地方税署名実行前チェックでエラーが発生しました。\n[uiErrno=%d]\n", r) +
                          sj("-1：地方税署名を行うリストファイルが存在しない\n-2：地方税署名結果を格納するファイルパスが存在しない\n"
                             "-3：地方税署名EXEが存在しない\n-5：例外が発生した"),
                   "DoSign201 ERROR");
        } else if (r < 32) {
            ShowWinExecError(k, static_cast<uint32_t>(r));
        }
        if (r < 32)
            send_ret_or_warn(k, r, "地方税署名処理", "地方税署名実行画面",
                             "Corvale.exe ERROR");
        return r;
    }
    return -100;
}

// ---- schema check, preview, send ---------------------------------------------------------

void ShowWinExecError(Kvgp2& k, uint32_t r) {
    std::string text = r == 11 ? "WinExec Error(ERROR_BAD_FORMAT)"
                       : r == 2 ? "WinExec Error(ERROR_FILE_NOT_FOUND)"
                       : r == 3 ? "WinExec Error(ERROR_PATH_NOT_FOUND)"
                                : "WinExec Error(ABNORMAL ERROR[" + std::to_string(r) + "d])";
    notice(k, text, "WinExecERROR", kSystemModal | kIconError);
}

std::string schema_command_line(const Kvgp2& k) {
    return tool(k, k.set.ulex_exe_path, "Kestrum.exe") + " XML=" + k.ef.sendPATH + " RET=" + k.ef.sendXTX +
           " HWND=" + std::to_string(static_cast<int32_t>(main_window(k)));
}

int32_t DoSchema201(Kvgp2& k) {
    try {
        debug_box(k, sj("Schema処理"), "スキーマチェック処理画面(DEBUG)");
        if (common::MakeUserFolder(k.ef.sendPATH, 0, 0) < 0) return -1;
        if (!result_path_names_a_file(k.ef.sendXTX) || common::MakeUserFolder(k.ef.sendXTX, 0, 1) < 0) return -2;
        std::string line = schema_command_line(k);
        debug_box(k, line, "スキーマチェック処理画面(DEBUG)");
        return static_cast<int32_t>(plat::process::win_exec(line, plat::process::SW_SHOW));
    } catch (...) {
        return -5;
    }
}

std::string preview_command_line(const Kvgp2& k, int form) {
    const EfileParams& e = k.ef;
    std::string program = tool(k, k.set.ulex_exe_path, "Istrel.exe");
    if (form == 0)
        return program + " -hw=" + std::to_string(static_cast<int32_t>(main_window(k))) + " -bm=" + e.preBtn +
               " -xf=" + e.sendPATH + " -md=" + std::to_string(e.cmd201Mode) + " -db=0 -rt=" + e.sendXTX;
    // The older form: each path is formatted with a blank of its own before it.
    return program + " 0 " + e.preBtn + "  " + e.sendPATH + " 0  " + e.sendXTX;
}

int32_t DoPreview201(Kvgp2& k, int form) {
    EfileParams& e = k.ef;
    try {
        debug_box(k, common::fmt_sj("Preview処理(mode=%d, 0:新オプション呼び出し、1:旧オプション呼び出し)", form), "プレビュー処理画面(DEBUG)");
        // The preview log holds host paths: written as the form window's other work logs.
        const char* log = "qel\\preview.log";
        if (k.set.previewlog == 1) {
            work_log(k, log, sj("■DoPreview201処理開始"));
            work_log(k, log, sj("・このログの後に、実行直前のログが出ない場合はエラーなどで処理が中断されている可能性があります"));
        }
        if (e.sendPATH.empty()) return -1;
        if (!file_or_folder_exists(e.sendPATH)) return -2;
        debug_box(k, " " + e.sendPATH, "プレビュー処理画面(DEBUG) : プレビューするＸＴＸファイル");
        if (e.sendXTX.empty()) return -3;
        std::string folder = common::GetPathParts(e.sendXTX, common::kPartDrive | common::kPartDir);
        if (folder.empty() || !plat::fs::is_directory(folder) || !result_path_names_a_file(e.sendXTX)) return -4;
        debug_box(k, " " + e.sendXTX, "プレビュー処理画面(DEBUG) : リターンファイル");
        if (e.preBtn != "0" && e.preBtn != "1") {
            e.preBtn = "1";
            notice(k, sj("プレビューボタン設定値に異常があります。\nデフォルト値(1)を設定しました。"), "プレビュー処理 : プレビューボタン設定");
        }
        std::string line = preview_command_line(k, form);
        debug_box(k, line, "プレビュー処理画面(DEBUG)");
        if (k.set.previewlog == 1) {
            work_log(k, log, sj("■DoPreview201実行直前"));
            work_log(k, log,
                     common::fmt_sj("□win_no[%02d]:呼び出しモード指定[%d](0:新、1:旧),iSendMode(ESC[201)[%d]", k.st.win_no, form,
                                    e.iSendMode));
            work_log(k, log, line);
        }
        return static_cast<int32_t>(plat::process::win_exec(line, plat::process::SW_SHOW));
    } catch (...) {
        return -5;
    }
}

const char* send_mode_of(uint32_t m) {
    switch (m) {
    case 0: return "0";
    case 1: return "1";
    case 3: return "2";
    case 7: return "3";
    case 8: return "4";
    case 9: return "5";
    case 10: return "6";
    case 11: return "7";
    case 12: return "8";
    default: return nullptr;
    }
}

std::string send_command_line(const Kvgp2& k, std::string* program_out) {
    const EfileParams& e = k.ef;
    const char* mode = send_mode_of(static_cast<uint32_t>(e.iSendMode));
    bool national = e.cmd201Mode == 1;
    std::string program = national ? tool(k, k.set.etax_bin_path, k.set.etax_send_exe)
                                   : tool(k, k.set.eltax_bin_path, k.set.eltax_send_exe);
    if (program_out) *program_out = program;
    std::string dairi = !national && e.dairiFlag == 1 ? "TRUE" : "FALSE";
    std::string payer = national ? std::string() : e.nouzeishaID;
    std::string get = national ? std::string() : e.sendPATH;
    // PASSWORD= carries the login password as the send program reads it; this line is
    // never logged or shown.
    return program + " MODE=" + (mode ? mode : "") + " USER_ID=" + e.riyoushaNo + " USER_NAME=" + e.riyoushaName +
           " PASSWORD=" + e.etaxApiPassword + " RET=" + e.sendXTX + " PUT=" + e.sendPATH + " DAIRI=" + dairi +
           " PAYER_ID=" + payer + " GET=" + get;
}

int32_t DenshiExeCall(Kvgp2& k) {
    EfileParams& e = k.ef;
    const char* mode = send_mode_of(static_cast<uint32_t>(e.iSendMode));
    if (!mode) {
        notice_no_owner(k, common::fmt_sj("指定された処理モードは存在していません[%d]", e.iSendMode), "");
        return -1;
    }
    // A result path no file can have would let the send go out with no result to report it.
    if (!result_path_names_a_file(e.sendXTX) || common::MakeUserFolder(e.sendXTX, 0, 1) < 0) {
        notice_no_owner(k, common::fmt_sj("実行結果保存ファイルパスに異常があります[%s]", e.sendXTX.c_str()), "");
        return -2;
    }
    if (e.riyoushaNo.empty()) {
        notice_no_owner(k, common::fmt_sj("利用者識別番号又は利用者IDが設定されていません[%s]", e.riyoushaNo.c_str()), "");
        return -3;
    }
    if (e.etaxApiPassword.empty()) {
        notice_no_owner(k, sj("ログインパスワードが設定されていません[]"), "");
        return -4;
    }
    if (e.iSendMode == 1 && common::MakeUserFolder(e.sendPATH, 0, 0) < 0) {
        notice_no_owner(k, common::fmt_sj("処理対象ファイルパスに異常があります[%s]", e.sendPATH.c_str()), "DenshiExeCall");
        return -5;
    }
    if (e.cmd201Mode != 1 && e.cmd201Mode != 2) {
        notice_no_owner(k, common::fmt_sj("動作モード設定に異常があります[%d]", e.cmd201Mode), "DenshiExeCall");
        return -6;
    }
    std::string program;
    std::string line = send_command_line(k, &program);
    plat::process::StartOptions opt;
    opt.show = plat::process::SW_SHOWNORMAL;
    // The line as the host's bytes: a name that is no exact CP932 text is refused (123),
    // never turned into another name on its way to the program.
    auto p = plat::process::create_process(line, opt);
    if (!p) {
        uint32_t err = plat::error::last_error();
        notice(k, common::fmt_sj("%s Execute Error No=%d", program.c_str(), static_cast<int>(err)), "EXECUTE ERROR(message from vkgp2)");
        return -99;
    }
    // Ready for input, or given up after the time limit; the program runs on by itself.
    if (p->wait_input_idle(kStartIdleWaitMs) != 0)
        WriteErrorLog(k, common::fmt_sj("%s: not ready within %u ms\n", program.c_str(), kStartIdleWaitMs), 2);
    return 0;
}

// ---- the local-tax send library --------------------------------------------------------

namespace {

struct Elsket {
    plat::dynlib::HMODULE lib = nullptr;
    ::efile::ElsketInitialize Initialize = nullptr;
    ::efile::ElsketTerminate Terminate = nullptr;
};

int32_t eLTaxInitialize(Kvgp2& k, Elsket& l) {
    const EfileParams& e = k.ef;
    try {
        l.Initialize = plat::dynlib::get_proc<::efile::ElsketInitialize>(l.lib, "Initialize");
        if (!l.Initialize) {
            notice(k, "GetProcAddress(Initialize) ERROR", "eLTAX SEND DLL ERROR");
            return -1;
        }
        l.Terminate = plat::dynlib::get_proc<::efile::ElsketTerminate>(l.lib, "Terminate");
        if (!l.Terminate) {
            notice(k, "GetProcAddress(Terminate) ERROR", "eLTAX SEND DLL ERROR");
            return -2;
        }
    } catch (...) {
        notice(k, sj("地方税送信DLL初期化処理で例外が発生しました。"), "eLTaxInitialize ERROR");
        return -5;
    }
    // No OLE on this platform: nothing to initialise for the thread.
    try {
        std::string settings = base_path(k, k.set.eltax_bin_path);
        l.Initialize(settings.c_str(), e.riyoushaNo.c_str(), e.riyoushaName.c_str(), e.etaxApiPassword.c_str(),
                     e.dairiFlag == 1 ? 1 : 0, e.nouzeishaID.c_str());
    } catch (...) {
        notice(k, common::GetErrorMessageText(0), "エラー");
        return -4;
    }
    return 0;
}

int32_t eLTaxDoMode(Kvgp2& k, Elsket& l) {
    const EfileParams& e = k.ef;
    try {
        if (k.set.cmd200 == 1) notice(k, common::fmt_sj("[eLTaxDoMode]:sendLMODE=[%s]", e.sendLMODE.c_str()), "DEBUG CHECK");
        char c = e.sendLMODE.empty() ? '\0' : e.sendLMODE[0];
        if (c < '0' || c > '7') {
            notice(k, common::fmt_sj("[eLTaxDoMode]：sendLMODE ERROR\n存在しないMODEです。\nsendLMode[%s]", e.sendLMODE.c_str()),
                   "eLTAX SEND DLL ERROR");
            return -8;
        }
        std::string ret = e.sendXTX;
        switch (c) {
        case '0': {
            auto fn = plat::dynlib::get_proc<::efile::ElsketGamenGNA00000>(l.lib, "Gamen_GNA00000_l");
            if (!fn) {
                notice(k, "GetProcAddress(Send) ERROR", "eLTAX SEND DLL ERROR");
                return -1;
            }
            fn(l.lib, ret.c_str());
            break;
        }
        case '1': {
            auto fn = plat::dynlib::get_proc<::efile::ElsketProcRNFPD003U>(l.lib, "Proc_RNFPD003U_l");
            if (!fn) {
                notice(k, "GetProcAddress(Send) ERROR", "eLTAX SEND DLL ERROR");
                return -2;
            }
            std::string list = e.sendPATH;
            if (fn(list.c_str(), ret.c_str()) == -1) notice(k, sj("地方税送信処理でエラーが発生しました。\n"), "eLTAX SEND DLL ERROR");
            break;
        }
        case '2': {
            auto fn = plat::dynlib::get_proc<::efile::ElsketGamenGNG01010>(l.lib, "Gamen_GNG01010_l");
            if (!fn) {
                notice(k, "GetProcAddress(MessageBox) ERROR", "eLTAX SEND DLL ERROR");
                return -3;
            }
            if (fn(ret.c_str()) == -1) notice(k, sj("地方税メッセージボックス処理でエラーが発生しました。\n"), "eLTAX SEND DLL ERROR");
            break;
        }
        case '6': {
            auto fn = plat::dynlib::get_proc<::efile::ElsketProcRNCPE001U>(l.lib, "Proc_RNCPE001U_l");
            if (!fn) {
                notice(k, "GetProcAddress(Zor_GetBaseInfFile) ERROR", "eLTAX SEND DLL ERROR");
                WriteErrorLog(k, sj("【自分にｸﾛｰｽﾞを送信しました】\n"), 2);
                ops(k).send(k.st.sitahwnd, plat::win::WM_CLOSE, 0, 0);
                return -6;
            }
            std::string base = e.baseINFO;
            debug_box(k, common::fmt_sj("Param1=[%s], Param2=[%s]", base.c_str(), ret.c_str()), "基本情報登録ファイル取得(DEBUG)");
            if (fn(base.c_str(), ret.c_str()) == -1)
                notice(k, common::fmt_sj("地方税基本情報登録ファイル処理でエラーが発生しました。\n%s", base.c_str()), "eLTAX SEND DLL ERROR");
            break;
        }
        default: break;  // '3', '4', '5', '7': nothing
        }
        return 0;
    } catch (...) {
        notice(k, sj("地方税送信DLL実行処理で例外が発生しました。"), "eLTaxDoMode ERROR");
        return -9;
    }
}

}  // namespace

int32_t SendExecL(Kvgp2& k) {
    const EfileParams& e = k.ef;
    debug_box(k, sj("DLL読み込み"), "地方税送信処理画面(DEBUG)");
    std::string path = tool(k, k.set.eltax_bin_path, "DLL\\Elsket.DLL");
    if (k.set.debug & kDebugSendExecL)
        notice(k,
               common::fmt_sj("ログインID[%s]\nログイン名[%s]\nログインパスワード[%s]\n納税者ID[%s]\n利用者ID[%s]\n識別区分[%s]\n"
                              "送信データリスト[%s]\n送信結果ファイル[%s]\n基本情報ファイル[%s]\n代理判定[%s(%d)]\nログイン要求[%s(%d)]",
                              e.riyoushaNo.c_str(), e.riyoushaName.c_str(), masked(e.etaxApiPassword).c_str(), e.nouzeishaID.c_str(),
                              e.riyoushaID.c_str(), e.spare10.c_str(), e.sendPATH.c_str(), e.sendXTX.c_str(), e.baseINFO.c_str(),
                              e.dairi_hantei.c_str(), e.dairiFlag, e.requestLogin.c_str(), e.requestLoginFlag),
               "SendExecL(DEBUG)");
    if (const EfileName* n = name_that_does_not_fit(e)) {
        notice(k, common::fmt_sj("%sのファイル名が長すぎます(%zuバイト、%zuバイトまで)", n->label, (e.*n->field).size(), n->width - 1),
               "eLTAX SEND DLL ERROR");
        return -1;
    }
    Elsket l;
    l.lib = plat::dynlib::load_library(path);
    if (!l.lib) {
        notice(k, path + sj("がオープン出来ませんでした。"), "eLTAX SEND DLL OPEN ERROR");
        return -1;
    }
    int32_t result = 0;
    try {
        debug_box(k, sj("DLL読み込み成功"), "地方税送信処理画面(DEBUG)");
        if (eLTaxInitialize(k, l) < 0) {
            result = -2;
        } else {
            if (eLTaxDoMode(k, l) < 0) result = -3;
            l.Terminate();
        }
    } catch (const std::bad_alloc& ex) {
        notice(k, ex.what(), "eLTAX SEND DLL ERROR");
        result = -4;
    }
    plat::dynlib::free_library(l.lib);
    return result;
}

// ---- debug -----------------------------------------------------------------------------

std::string denshi_param_dump(const Kvgp2& k) {
    const EfileParams& e = k.ef;
    std::string s = common::fmt_sj(" cmd201Mode=[%d](0:未指定,1:国税,2:地方税) ", e.cmd201Mode) + " sendMODE=[" + e.sendMODE + "] " +
                    " iSendMode=[" + std::to_string(e.iSendMode) + "] \n";
    auto line = [&](const char* name, const std::string& v) { s += std::string(" ") + name + "=[" + v + "] \n"; };
    line("signDataCnt", std::to_string(e.signDataCnt));
    line("sListPath", e.sListPath);
    line("sendXTX", e.sendXTX);
    line("sendPATH", e.sendPATH);
    line("F6_MODE", e.F6_MODE);
    line("riyoushaNo", e.riyoushaNo);
    line("etaxApiPassword", masked(e.etaxApiPassword));
    line("preBtn", e.preBtn);
    line("nouzeishaID", e.nouzeishaID);
    line("dairi_hantei", e.dairi_hantei);
    line("riyoushaName", e.riyoushaName);
    line("riyoushaID", e.riyoushaID);
    return s;
}

void ShowDenshiParamDump(Kvgp2& k, std::string_view caption) {
    ops(k).message_box(main_window(k), denshi_param_dump(k), caption, 0);
}

}  // namespace efile

// ---- the entry point ---------------------------------------------------------------------

namespace efile {
namespace {

// A parameter set with a file name longer than its field: the step does not run, nothing
// of the name's pieces is touched, and the host's result path (whole) gets the step's
// failure answer, so the host does not wait for a result that never comes.
void refuse_name_that_does_not_fit(Kvgp2& k, const EfileName& n) {
    const std::string& name = k.ef.*n.field;
    const std::string text = common::fmt_sj("%sのファイル名が長すぎます(%zuバイト、%zuバイトまで)[%s]\n処理は実行されません。", n.label,
                                            name.size(), n.width - 1, name.c_str());
    WriteErrorLog(k, text + "\n", 2);
    notice(k, text, "DoDenshi201 ERROR");
    const std::string& ret = k.ef.sendXTX;
    if (ret.empty() || !remove_stale_result(k)) return;
    if (!plat::fs::may_remove(ret) || !plat::fs::write_file(ret, failure_answer(k.ef)))
        notice(k, common::fmt_sj("実行結果保存ファイルを書き込めません[%s]", ret.c_str()), "DoDenshi201 ERROR");
}

// Clears the result path for the step; a result path that names the step's own input is
// refused with a box and the step does not run (nothing deleted, nothing written), as is
// one whose earlier result cannot be removed (remove_stale_result's box), and a parameter
// set with a file name that does not fit its field (refuse_name_that_does_not_fit).
bool result_path_usable(Kvgp2& k) {
    if (const EfileName* n = name_that_does_not_fit(k.ef)) {
        refuse_name_that_does_not_fit(k, *n);
        return false;
    }
    if (!result_names_input(k)) return remove_stale_result(k);
    notice(k, common::fmt_sj("実行結果保存ファイルパスが処理対象のファイルと同じです[%s]\n処理は実行されません。", k.ef.sendXTX.c_str()),
           "DoDenshi201 ERROR");
    return false;
}

}  // namespace
}  // namespace efile

void DoDenshi201(Kvgp2& k) {
    using namespace efile;
    EfileParams& e = k.ef;
    if (e.cmd201Mode != 1 && e.cmd201Mode != 2) return;
    const uint32_t m = static_cast<uint32_t>(e.iSendMode);
    const bool dbg = k.set.debug & kDebugBoxes;
    switch (m) {
    case 2: {
        if (dbg) ShowDenshiParamDump(k, "before DoSign201 Call");
        if (!result_path_usable(k)) return;
        int32_t r = DoSign201(k);
        debug_box(k, common::fmt_sj("ret[%d]=DoSign201：リターン値", r), "DoDenshi201(DEBUG)");
        return;
    }
    case 4: {
        if (dbg) ShowDenshiParamDump(k, "before DoSchema201 Call");
        if (!result_path_usable(k)) return;
        int32_t r = DoSchema201(k);
        debug_box(k, common::fmt_sj("DoSchema201リターン値(%d)", r), "スキーマチェック処理画面(DEBUG)");
        if (r < 0)
            notice(k, common::fmt_sj("スキーマチェック実行前チェックでエラーが発生しました。\n[uiErrno=%d]\n", r) +
                          sj("-1：XMLスキーマチェックを行うファイルが存在しない\n-2：スキーマチェック結果を格納するファイルパスが存在しない\n"
                             "-5：例外が発生した"),
                   "DoSchema201 ERROR");
        else if (r < 32)
            ShowWinExecError(k, static_cast<uint32_t>(r));
        if (r < 32)
            send_ret_or_warn(k, r, "スキーマチェック処理", "スキーマチェック実行画面",
                             "SendExecL_NEW ERROR");
        return;
    }
    case 5:
    case 13: {
        int form = m == 5 ? 0 : 1;
        if (dbg) ShowDenshiParamDump(k, "before DoPreview201 Call");
        debug_box(k, common::fmt_sj("DoPreview201(%d) Call", form), "プレビュー処理実行前 確認画面(DEBUG)");
        if (!result_path_usable(k)) return;
        int32_t r = DoPreview201(k, form);
        debug_box(k, common::fmt_sj("DoPreview201リターン値(%d)", r), "プレビュー処理画面(DEBUG)");
        if (r < 0)
            notice(k, common::fmt_sj("プレビュー実行前チェックでエラーが発生しました。\n[uiErrno=%d]", r), "DoPreview201 ERROR");
        else if (r < 32)
            ShowWinExecError(k, static_cast<uint32_t>(r));
        if (r < 32)
            send_ret_or_warn(k, r, "プレビュー処理", "プレビュー実行画面",
                             "SendExecL_NEW ERROR");
        return;
    }
    case 7: case 8: case 9: case 10: case 11:
        if (e.cmd201Mode != 1) {
            notice(k, common::fmt_sj("動作モードが地方税になっているので、指定の処理モード(%d)は動作しません。\n処理を終了します。", e.iSendMode),
                   "DoDenshi201 ERROR");
            return;
        }
        break;
    case 12:
        if (e.cmd201Mode != 2) {
            notice(k, common::fmt_sj("動作モードが国税になっているので、指定の処理モード(%d)は動作しません。\n処理を終了します。", e.iSendMode),
                   "DoDenshi201 ERROR");
            return;
        }
        break;
    case 0: case 1: case 3:
        break;
    default:
        return;  // 6, 14 and above: nothing
    }
    if (dbg) ShowDenshiParamDump(k, "before DenshiExeCall Call");
    if (!result_path_usable(k)) return;
    int32_t r = DenshiExeCall(k);
    if (r != 0)
        send_ret_or_warn(k, r, "地方税送信終了処理", "地方税送信実行画面",
                         "SendExecL_NEW ERROR");
}

}  // namespace kvgp2
