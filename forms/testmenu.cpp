// The developer test menu, SelectTest and the short path routines.
#include "forms/testmenu.h"

#include <cerrno>
#include <vector>

#include "common/core/strfmt.h"
#include "common/messages.h"
#include "common/program_starts.h"
#include "common/text_helpers.h"
#include "forms/efile.h"
#include "forms/efile/bridge.h"
#include "forms/kvgp2.h"
#include "forms/requests.h"
#include "forms/settings.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/controls.h"
#include "plat/ui/msgbox.h"

namespace kvgp2 {

namespace {

// The fixed items of the tests.
constexpr const char* kCheckerProgram = "C:\\qel\\ulex\\bin\\tool\\checker\\checker.exe";
constexpr const char* kCheckerArgument = "DEF=C:\\qel\\ulex\\bin\\tool\\checker\\checker.def";
constexpr const char* kSamplePdf = "C:\\qel\\test\\testmenu_sample.pdf";
constexpr const char* kSamplePage = "https://www.example.com/";
constexpr const char* kSendList = "c:\\qel\\ulex\\tmp\\SendListHDairi.txt";
constexpr const char* kSendResult = "c:\\qel\\ulex\\tmp\\sendLHD2.ret";
constexpr const char* kBaseInfo = "c:\\qel\\ulex\\tmp\\getriyoushaLHD.xml";
constexpr const char* kShortPathSample = "C:\\qel\\ulex\\data\\080213142852\\us_st_003200_2007.xtx";
// The short path test fits its sample into 20 bytes. Its file name "us_st_003200_2007.xtx" is 21
// bytes, so even "..." plus a separator plus the name (25 bytes) is too long. compact_path
// therefore keeps the name's first 17 bytes and adds "...", giving "us_st_003200_2007...".
constexpr std::size_t kCompactLength = 20;
constexpr std::size_t kCanonicalMax = 259;  // MAX_PATH less the terminator

// True only when the user presses OK. The box is owned by the main window sitahwnd, so each
// question of the menu is modal to it.
bool ask(Kvgp2& k, const char* text, const char* caption) {
    return ops(k).message_box(k.st.sitahwnd, sj(text), sj(caption), plat::ui::MB_OKCANCEL) == plat::ui::IDOK;
}

void show(Kvgp2& k, const std::string& text, const std::string& caption) {
    ops(k).message_box(k.st.sitahwnd, text, caption, plat::ui::MB_OK);
}

// The end of the process: the main window's end-of-window steps, which let the message
// loop end with code 0.
void end_process(Kvgp2& k) { ops(k).send(k.st.sitahwnd, common::WM__EXIT, 0, 0); }

// The handle's value as a decimal number, which the command tests put into the main window's
// title.
std::string handle_text(HWND h) { return std::to_string(static_cast<int>(h)); }

// The local-tax send library's request for the basic information file with the test login
// of the settings file.
void local_tax_send_test(Kvgp2& k) {
    // Every field below is set after InitDenshi201Param(e), so these values are the ones SendExecL
    // sees. The id, name and password come from the settings file, cut by fit to 49, 499 and 99.
    EfileParams& e = k.ef;
    const Settings& s = k.set;
    InitDenshi201Param(e);
    e.riyoushaNo = fit(s.testmenu_ltax_id, 49);
    e.riyoushaName = fit(s.testmenu_ltax_name, 499);
    e.etaxApiPassword = fit(s.testmenu_ltax_pwd, 99);
    e.sendPATH = kSendList;
    e.sendXTX = kSendResult;
    e.baseINFO = kBaseInfo;
    e.nouzeishaID = fit(s.testmenu_ltax_nid, 49);
    // The same test id serves as both the taxpayer id and the user id.
    e.riyoushaID = e.nouzeishaID;
    e.dairi_hantei = std::string("TRUE");
    e.dairiFlag = 1;
    e.spare10 = '2';
    e.requestLogin.clear();
    e.sendLMODE = '6';
    // A negative result from SendExecL leads to a MakeSendRet call for e.sendXTX with -9999. The
    // box is shown only when that call also answers nonzero.
    const int32_t r = efile::SendExecL(k);
    if (r < 0 && efile::MakeSendRet(k, e.sendXTX, -9999) != 0)
        show(k,
             common::fmt_sj("送信終了処理に異常が発生しました。\n送信画面が10分間閉じません。\nしばらくお待ち下さい。\n[retpath=%s",
                            e.sendXTX.c_str()),
             "RETURN SEND PROCESS ERROR");
}

// Shown in place of a path when a short path routine gives nullopt.
std::string errno_text(int e) { return common::fmt_sj("errno(%d)", e); }

// Runs the three path steps in a chain, each one working on the last one's result. From the
// sample, compact_path gives "us_st_003200_2007...". canonicalize_path leaves that unchanged,
// since it is a single component with no root. full_path then resolves it against the current
// directory.
void short_path_test(Kvgp2& k) {
    const std::string path = kShortPathSample;
    // errno is cleared before each routine, so the box shows that routine's own code and not one
    // left over from earlier.
    errno = 0;
    const auto compact = compact_path(path, kCompactLength, '\\');
    const std::string shown = compact ? *compact : errno_text(errno);
    show(k, shown, path);
    // When compacting fails, base is empty. canonicalize_path of "" gives "" (no root, no
    // components), and the later boxes show empty texts.
    const std::string base = compact ? *compact : std::string();
    errno = 0;
    const auto canonical = canonicalize_path(base);
    show(k, canonical ? *canonical : errno_text(errno), base);
    // The full path as a buffer of kFullPathRoom characters holds it: a longer one (or
    // none) leaves the buffer empty.
    auto full = plat::path::full_path(base);
    std::string text;
    // The room is counted in UTF-16 units, not CP932 bytes. A full path of 200 or more units
    // leaves text empty.
    if (full && plat::text::cp932_to_utf16(*full).size() < kFullPathRoom) text = *full;
    show(k, text, base);
}

void combo_box_test(Kvgp2& k) {
    const HWND cb = k.st.combo;
    // Without a combo box the test changes nothing.
    if (!cb) return;
    static const char* const items[] = {"テスト０", "テスト１", "テスト２", "テスト３", "テスト４",
                                        "テスト５長くするためのダラダラ文ダラダラダラダラダラダラダラダラ"};
    for (const char* item : items) {
        const std::string text = sj(item);
        ops(k).send(cb, plat::ui::CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // The dropped list is 160 pixels wide. Its scrollable extent of 600 lets the long sixth item
    // be scrolled into view.
    ops(k).send(cb, plat::ui::CB_SETDROPPEDWIDTH, 160, 0);
    ops(k).send(cb, plat::ui::CB_SETHORIZONTALEXTENT, 600, 0);
    ops(k).show_window(cb, plat::win::SW_SHOW);
}

}  // namespace

// ---- SelectTest ----------------------------------------------------------------------------

std::string select_test_title() {
    return sj("05【現金出納帳　令和六年十二月分（本店）】端末KV-TERM-01　Vidode-V OMQ 会計システム");
}

void SelectTest(Kvgp2& k) {
    WriteFuncList(k, "SelectTest\n");
    const std::string title = select_test_title();
    const std::string caption = "SelectTest";
    // The title is shown first cut by fit to 50 bytes, then whole, so the two can be compared.
    show(k, fit(title, 50), caption);
    show(k, title, caption);
}

// ---- the menu --------------------------------------------------------------------------------

bool TestMenu(Kvgp2& k) {
    // The questions are asked in order: the first OK runs its entry and stops, and each Cancel
    // moves on. Cancel on every question returns false. Only the SelectTest, e-file and local-tax
    // entries send WM__EXIT and return true, so the caller must stop after them.
    WriteFuncList(k, "TestMenu\n");
    if (ask(k, "SelectTestの方を実行しますか？", "GetWindowsVersion TEST")) {
        SelectTest(k);
        end_process(k);
        return true;
    }
    if (ask(k, "kvgp2term.txtのヘルプを出力しますか？", "kvgp2term.txt HELP")) {
        // The help is written and the window stays open; the menu returns false.
        WriteTermSettingHelp(k);
        return false;
    }
    if (ask(k, "GetWindowsVersionをテストしますか？", "GetWindowsVersion TEST")) {
        show(k, common::fmt_sj("GetWindowsVersion[ret=%d]", common::GetWindowsVersion()), "GetWindowsVersion RETURN");
        return false;
    }
    if (ask(k, "SubUtilityのDoGeneralPurposeをテストしますか？", "DoGeneralPurpose TEST")) {
        // Like every program start, the wait for the checker to be ready is limited.
        common::DoGeneralPurpose(k.st.base, kCheckerProgram, kCheckerArgument, "", "", 0, kProgramIdleWaitMs);
        return false;
    }
    if (ask(k, "ShellExecuteでファイルをオープンするテストを行いますか？", "ShellExecute FILE OPEN TEST")) {
        plat::process::shell_execute("Open", kSamplePdf, "", "", plat::process::SW_SHOW);
        return false;
    }
    if (ask(k, "ShellExecuteでURLをIEでオープンするテストを行いますか？", "ShellExecute URL OPEN TEST")) {
        // The browser is the desktop's opener, which takes the address itself.
        plat::process::shell_execute("Open", kSamplePage, "", "", plat::process::SW_SHOW);
        return false;
    }
    if (ask(k, "コマンドツールから送信したコマンドのテストを行いますか？", "COMMAND TEST")) {
        // test_mode 2 is shared with the 210 command entry further down. The title then shows both
        // handles as decimal numbers.
        k.st.test_mode = 2;
        ops(k).set_window_text(k.st.sitahwnd, "sitahwnd:(" + handle_text(k.st.sitahwnd) + "),schwnd(" +
                                                  handle_text(k.st.schwnd) + ")");
        return false;
    }
    if (ask(k, "電子申告テストをしますか？", "電子申告テスト")) {
        // remove_stale_result runs before DoDenshi201, and the process ends whatever the send
        // returned.
        efile::remove_stale_result(k);
        DoDenshi201(k);
        end_process(k);
        return true;
    }
    if (ask(k, "地方税送信テストをしますか？(旧版のDLL)\n", "地方税送信テスト")) {
        local_tax_send_test(k);
        end_process(k);
        return true;
    }
    if (ask(k, "短縮ファイル名テストをしますか？", "SELECT TEST 3")) {
        // test_mode is set to 3 before the short path boxes are shown. The combo box entry sets it
        // to 4.
        k.st.test_mode = 3;
        short_path_test(k);
        return false;
    }
    if (ask(k,
            "210コマンドのテストを行いますか？\nテストするコマンドは、ソースで変更するか、"
            "コマンドツールで設定して送信して下さい。",
            "SELECT TEST 4")) {
        k.st.test_mode = 2;
        ops(k).set_window_text(k.st.sitahwnd, "hwnd:(" + handle_text(k.st.sitahwnd) + ")");
        return false;
    }
    if (ask(k, "コンボボックス設定テストをしますか？", "SELECT TEST 5")) {
        k.st.test_mode = 4;
        combo_box_test(k);
        return false;
    }
    return false;
}

// ---- short paths -------------------------------------------------------------------------------

namespace {

// What split_for_canonical returns. For "C:\a\\b\" it gives root "C:\", components {"a", "b"} and
// trailing true.
struct Split {
    std::string root;                     // "C:", "C:\", "\", "\\" or empty
    std::vector<std::string> components;  // separators and empty components left out
    bool trailing = false;                // the text ends in a separator after a component
};

Split split_for_canonical(std::string_view p) {
    Split s;
    std::size_t i = 0;
    // A drive is an ASCII letter followed by ':'. A path like "1:" has no drive, so its first two
    // characters become part of a component.
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        s.root = std::string(p.substr(0, 2));
        i = 2;
    }
    // A drive takes one root separator; a path without a drive keeps a UNC's two.
    const std::size_t root_separators = s.root.empty() ? 2 : 1;
    // For "\\srv\x" (no drive) both separators go into the root "\\". For "C:\\x" only the first
    // separator goes into the root after "C:", and the second one is skipped as an empty
    // component.
    for (std::size_t n = 0; n < root_separators && i < p.size() && plat::path::is_separator_at(p, i); ++n, ++i)
        s.root += '\\';
    std::string cur;
    bool last_was_sep = false;
    for (; i < p.size(); ++i) {
        if (plat::path::is_separator_at(p, i)) {
            if (!cur.empty()) s.components.push_back(cur);
            cur.clear();
            last_was_sep = true;
            continue;
        }
        last_was_sep = false;
        cur += p[i];
    }
    if (!cur.empty()) s.components.push_back(cur);
    // trailing needs at least one component, so "C:\" and "\\" get trailing false.
    s.trailing = last_was_sep && !s.components.empty();
    return s;
}

}  // namespace

std::optional<std::string> compact_path(std::string_view path, std::size_t max_len, char sep) {
    if (max_len == 0) {
        errno = EINVAL;
        return std::nullopt;
    }
    // A path that already fits is returned as it is, even when it holds "." or "..".
    if (path.size() <= max_len) return std::string(path);
    const std::size_t last = plat::path::last_separator(path);
    const std::size_t file_at = last == std::string_view::npos ? 0 : last + 1;
    const std::string_view file = path.substr(file_at);
    const std::string_view dots = "...";
    // For max_len 1 or 2 the result is "." or "..", whatever the path holds.
    if (max_len < dots.size()) return std::string(max_len, '.');
    // The folder branch needs a separator. A bare name longer than max_len always takes the
    // cut-name branch below.
    if (last != std::string_view::npos && dots.size() + 1 + file.size() <= max_len) {
        const std::size_t room = max_len - dots.size() - 1 - file.size();
        std::string out(plat::text::truncate_cp932(path.substr(0, last), room));
        out += dots;
        out += sep;
        out += file;
        return out;
    }
    // Example: the 21-byte name "us_st_003200_2007.xtx" with max_len 20 keeps its first 17 bytes,
    // followed by "...".
    std::string out(plat::text::truncate_cp932(file, max_len - dots.size()));
    out += dots;
    return out;
}

// Traced example: "C:\a\.\b\..\c\" splits into root "C:\" and the components a . b .. c, and the
// trailing flag is set. "." is skipped and ".." removes b, so kept is {a, c}. The last kept item
// is a name, so the result is "C:\a\c\". "C:\a\.." gives "C:\", and "a\..\.." gives "".
std::optional<std::string> canonicalize_path(std::string_view path) {
    Split s = split_for_canonical(path);
    std::vector<std::string> kept;
    bool ends_in_name = false;
    for (const std::string& c : s.components) {
        if (c == ".") {
            ends_in_name = false;
            continue;
        }
        if (c == "..") {
            // A ".." with nothing kept before it is dropped, so the root can never be removed.
            if (!kept.empty()) kept.pop_back();
            ends_in_name = false;
            continue;
        }
        kept.push_back(c);
        ends_in_name = true;
    }
    std::string out = s.root;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '\\';
        out += kept[i];
    }
    // The separator is only put back when the path really ended in a name and a separator. A final
    // "." or ".." leaves just the root.
    if (s.trailing && ends_in_name) out += '\\';
    // The length is checked on the finished result, so a long input that shrinks through ".."
    // still passes.
    if (out.size() > kCanonicalMax) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return out;
}

}  // namespace kvgp2
