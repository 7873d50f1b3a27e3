// kvgp2term.txt, the debug file, the help text and the two log writers.
#include "forms/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/core/settings_table.h"
#include "common/core/strfmt.h"
#include "common/paths_logs.h"
#include "common/text_helpers.h"
#include "forms/efile.h"
#include "forms/kvgp2.h"
#include "plat/base/fs/fs.h"
#include "plat/base/log/log.h"
#include "plat/base/text/text.h"

namespace kvgp2 {

namespace {

namespace st = common::settings;

// What a reading of kvgp2term.txt goes through: the window object and whether the file has
// switched the e-filing debug keys on yet.
struct Reading {
    Kvgp2& k;
    bool efile_state_set = false;
    int32_t efile_state = 0;
};

using Key = st::Key<Settings, Reading>;
using EfileKey = st::Key<EfileParams, Reading>;
constexpr auto I = st::Type::integer;
constexpr auto T = st::Type::text;
constexpr auto N = st::Type::name;  // a file or folder name: whole or refused
constexpr auto C = st::Type::custom;

// The file's reading rule: a line is read in pieces of at most 199 bytes (the reader's line
// buffer, which keeps the line end: a line of fewer than 3 bytes with it is skipped),
// trimmed at its end, and a key is the start of the line, byte for byte.
constexpr st::LineRule kLines{199, 3, true};
constexpr st::Match kMatch = st::Match::prefix;

void read_debug(Reading& r, std::string_view v) {
    r.k.set.debug = debug_value(v);
    if (r.k.set.debug != 0) ++r.k.set.debug_count;
}
bool after_esc250(Reading& r) {
    if (r.k.set.esc250 == 1) work_log(r.k, "qel\\esc250.log", "kvgp2term.txt : esc250=[1]");
    return true;
}
bool after_cmd200(Reading& r) {
    if (r.k.set.cmd200 != 0) ++r.k.set.debug_count;
    return true;
}
void read_efile_state(Reading& r, std::string_view v) {
    r.efile_state_set = true;
    r.efile_state = st::atol32(v);
}

// Every key of kvgp2term.txt in the order of its help text (no name is the start of another,
// so the order does not change which key a line names). Text widths are the fields' sizes
// less the terminating byte.
const Key kKeys[] = {
    {.name = "debug=", .type = C, .read = read_debug,
     .help = {"debug", "デバッグログとテスト表示の切り替え(値は足して指定できます)", "debug=1",
              "0 : なし\n1 : 操作ログ(kvinf\\ErrorLog.txt)\n2 : コマンドログ(kvinf\\CommandLog.txt)\n"
              "4 : 詳細操作ログ(kvinf\\ErrorLog.txt)\n8 : 関数トレース(kvinf\\FuncList.txt)\n"
              "16 : 電子申告テスト表示\n32 : テストログ(kvinf\\TestLog.txt)\n64 : 地方税ライブラリテスト表示\n"
              "128 : カーソルログ(kvinf\\DispCursor.txt)\n- : 入力枠内クリックで設定ポップアップ"}},
    {.name = "logdebug=", .type = I, .integer = &Settings::logdebug,
     .help = {"ログdebug", "作業ログ(qel\\work\\)の切り替え。値は組み合わせできません", "logdebug=1",
              "1 : button.txt\n2 : ESC_H_GG.txt, ESC_BUF.txt, gprint_Image.txt\n3 : Bai.txt\n4 : paint_moj.txt"}},
    {.name = "debug_title=", .type = T, .text = &Settings::debug_title, .max = 999,
     .help = {"debug_title", "タイトルに付ける文字", "debug_title=Vidode-V OMQ 会計システム"}},
    {.name = "etax_dll_path=", .type = N, .text = &Settings::etax_dll_path, .max = 99,
     .help = {"etax_dll_path", "国税署名ライブラリのフォルダ", "etax_dll_path=qel\\ulex\\bin\\"}},
    {.name = "etax_bin_path=", .type = N, .text = &Settings::etax_bin_path, .max = 99,
     .help = {"etax_bin_path", "国税送信プログラムのフォルダ", "etax_bin_path=qel\\ulex\\bin\\tax\\"}},
    {.name = "eltax_bin_path=", .type = N, .text = &Settings::eltax_bin_path, .max = 99,
     .help = {"eltax_bin_path", "地方税プログラムのフォルダ", "eltax_bin_path=qel\\ulex\\bin\\ltax2\\bin\\"}},
    {.name = "ulex_exe_path=", .type = N, .text = &Settings::ulex_exe_path, .max = 99,
     .help = {"ulex_exe_path", "スキーマチェックとプレビューのフォルダ", "ulex_exe_path=qel\\ulex\\bin\\"}},
    {.name = "etax_tmp_path=", .type = N, .text = &Settings::etax_tmp_path, .max = 99,
     .help = {"etax_tmp_path", "電子申告の作業フォルダ", "etax_tmp_path=qel\\ulex\\tmp\\"}},
    {.name = "etax_send_exe=", .type = N, .text = &Settings::etax_send_exe, .max = 99,
     .help = {"etax_send_exe", "国税送信プログラム", "etax_send_exe=Fenwold.exe"}},
    {.name = "eltax_send_exe=", .type = N, .text = &Settings::eltax_send_exe, .max = 99,
     .help = {"eltax_send_exe", "地方税送信プログラム", "eltax_send_exe=Garrow.exe"}},
    {.name = "etax_sign_dll=", .type = N, .text = &Settings::etax_sign_dll, .max = 99,
     .help = {"etax_sign_dll", "国税署名ライブラリ", "etax_sign_dll=Brevant.dll"}},
    {.name = "eltax_sign_dll=", .type = N, .text = &Settings::eltax_sign_dll, .max = 99,
     .help = {"eltax_sign_dll", "地方税署名ライブラリ", "eltax_sign_dll=Dunmire.DLL"}},
    {.name = "inputcursor=", .type = I, .integer = &Settings::inputcursor,
     .help = {"inputcursor", "入力カーソルの描き方", "inputcursor=0",
              "0 : メモリビットマップ出力(既定)\n1 : 直接ピクセル出力\n2 : 塗りつぶし矩形\n3 : 点滅する塗りつぶし矩形"}},
    {.name = "kvt_readwrite=", .type = I, .integer = &Settings::kvt_readwrite,
     .help = {"kvt_readwrite", "ESC[920の実行確認", "kvt_readwrite=0",
              "0 : なし\n1 : 各段階で確認表示\n2 : プログラムを表示して実行"}},
    {.name = "esc250=", .type = I, .integer = &Settings::esc250, .after = after_esc250,
     .help = {"esc250", "ESC[250のログ(qel\\esc250.log)", "esc250=1", "0 : なし\n1 : ログ出力"}},
    {.name = "previewlog=", .type = I, .integer = &Settings::previewlog,
     .help = {"previewlog", "電子申告プレビュー起動のログ", "previewlog=1", "0 : なし\n1 : ログ出力"}},
    {.name = "wm_size=", .type = I, .integer = &Settings::wm_size,
     .help = {"wm_size", "ウィンドウサイズのログ(qel\\wmsize.log)", "wm_size=1", "0 : なし\n1 : ログ出力\n2 : なし"}},
    {.name = "cmd200=", .type = I, .integer = &Settings::cmd200, .after = after_cmd200,
     .help = {"cmd200", "ESC[200の値を表示", "cmd200=1", "0 : なし\n1 : 表示"}},
    {.name = "denshi_db_cmd201_debug=", .type = C, .read = read_efile_state,
     .help = {"denshi_db_cmd201_debug", "電子申告ESC[201デバッグ設定(以下のキーより前に書きます)",
              "denshi_db_cmd201_debug=1", "0 : 無効\n1 : 有効"}},
    {.name = "mouse_xy32=", .type = I, .integer = &Settings::mouse_xy32, .limits = {1, 3, 0},
     .help = {"mouse_xy32", "マウス座標のテスト", "mouse_xy32=1",
              "0 : なし\n1 : WM__LBUTTONDOWN2で送信\n2 : タイトルに表示\n3 : 1と2の両方"}},
    {.name = "GGFormat=", .type = I, .integer = &Settings::GGFormat,
     .help = {"GGFormat", "画像要素の形式指定(qel\\work\\GGFormat.txtにログ)", "GGFormat=11",
              "0 : なし\nn : 形式1(PNG)の画像を形式nで扱います"}},
    {.name = "excelsysdrv=", .type = I, .integer = &Settings::excelsysdrv,
     .help = {"excelsysdrv", "Excel出力プログラムを探すドライブ", "excelsysdrv=1",
              "0 : 基準ドライブ\n1 : システムディレクトリのドライブ"}},
    {.name = "testmenu_ltax_id=", .type = T, .text = &Settings::testmenu_ltax_id, .max = 49,
     .help = {"testmenu_ltax_id", "テストメニューの地方税送信テストの利用者ID", "testmenu_ltax_id=LT000000001"}},
    {.name = "testmenu_ltax_name=", .type = T, .text = &Settings::testmenu_ltax_name, .max = 499,
     .help = {"testmenu_ltax_name", "テストメニューの地方税送信テストの利用者名", "testmenu_ltax_name=TESTUSER"}},
    {.name = "testmenu_ltax_pwd=", .type = T, .text = &Settings::testmenu_ltax_pwd, .max = 99,
     .help = {"testmenu_ltax_pwd", "テストメニューの地方税送信テストのパスワード", "testmenu_ltax_pwd=TestPass01"}},
    {.name = "testmenu_ltax_nid=", .type = T, .text = &Settings::testmenu_ltax_nid, .max = 49,
     .help = {"testmenu_ltax_nid", "テストメニューの地方税送信テストの納税者ID", "testmenu_ltax_nid=LT000000002"}},
};

bool after_smode(Reading& r) {
    r.k.ef.iSendMode = st::atol32(r.k.ef.sendMODE);
    return true;
}
bool after_dhantei(Reading& r) {
    r.k.ef.dairiFlag = is_true_text(r.k.ef.dairi_hantei) ? 1 : 0;
    return true;
}

// The e-filing debug keys: read only after "denshi_db_cmd201_debug=1"; their help lines
// stand in the section of that key.
const EfileKey kEfileKeys[] = {
    {.name = "denshi_db_cmd201_dmode=", .type = I, .integer = &EfileParams::cmd201Mode,
     .help = {.text = "1 国税, 2 地方税"}},
    {.name = "denshi_db_cmd201_smode=", .type = T, .text = &EfileParams::sendMODE, .max = 499, .after = after_smode,
     .help = {.text = "処理モード 0 から 12\n"
                      "        0 : 送信\n        1 : 送信(対象ファイル)\n        2 : 署名\n        3 : 送信\n"
                      "        4 : スキーマチェック\n        5 : プレビュー\n        6 : なし\n"
                      "        7 から 11 : 送信(国税のみ)\n        12 : 送信(地方税のみ)"}},
    {.name = "denshi_db_cmd201_id=", .type = T, .text = &EfileParams::riyoushaNo, .max = 49,
     .help = {.text = "利用者識別番号"}},
    {.name = "denshi_db_cmd201_pwd=", .type = T, .text = &EfileParams::etaxApiPassword, .max = 99,
     .help = {.text = "パスワード"}},
    {.name = "denshi_db_cmd201_ret=", .type = N, .text = &EfileParams::sendXTX, .max = 499,
     .help = {.text = "結果ファイル"}},
    {.name = "denshi_db_cmd201_idname=", .type = T, .text = &EfileParams::riyoushaName, .max = 499,
     .help = {.text = "利用者名"}},
    {.name = "denshi_db_cmd201_dhantei=", .type = T, .text = &EfileParams::dairi_hantei, .max = 9,
     .after = after_dhantei, .help = {.text = "TRUE または FALSE"}},
    {.name = "denshi_db_cmd201_nid=", .type = T, .text = &EfileParams::nouzeishaID, .max = 49,
     .help = {.text = "納税者番号"}},
    {.name = "denshi_db_cmd201_file=", .type = N, .text = &EfileParams::sendPATH, .max = 499,
     .help = {.text = "対象ファイル"}},
    {.name = "denshi_db_cmd201_prebtn=", .type = T, .text = &EfileParams::preBtn, .max = 99,
     .help = {.text = "0 または 1"}},
    {.name = "denshi_db_cmd201_f6mode=", .type = T, .text = &EfileParams::F6_MODE, .max = 499,
     .help = {.text = "F6の動作"}},
};

// A file or folder name longer than its field is refused whole (a cut names another
// file): the key keeps its value and the error log says which key and why, whatever the
// debug bits (the user's setting did not take effect).
void log_refused_name(Reading& r, const char* key, std::string_view value, std::size_t max) {
    plat::log::LineOptions o;
    o.stamp = plat::log::Stamp::seconds;
    o.private_file = true;  // the value is a path of the user's tree
    plat::log::append_log_file(log_folder(r.k) + error_log_file(1),
                               common::fmt("kvgp2term.txt : %s refused (%zu bytes, at most %zu): [",
                                           key, value.size(), max) +
                                   std::string(value) + "]",
                               o);
}

// Stores a key's value. A line longer than the reader's piece reaches the key cut: a name
// key refuses the whole line's value then (the rest of the line is read as before).
template <class K, class Obj>
void store_piece(const K& key, Obj& obj, Reading& r, std::string_view l, std::string_view whole) {
    const std::size_t n = std::strlen(key.name);
    if (key.type == N && !whole.empty()) {
        log_refused_name(r, key.name, whole.substr(std::min(n, whole.size())), key.max);
        if (key.after) key.after(r);
        return;
    }
    st::store(key, obj, r, l.substr(n), log_refused_name);
}

// One trimmed line of the file; whole: the line the piece was cut from (empty: not cut).
void read_line(Reading& r, std::string_view l, std::string_view whole) {
    Settings& s = r.k.set;
    if (const Key* key = st::find_key<Key>(kKeys, l, kMatch)) {
        store_piece(*key, s, r, l, whole);
    } else if (!r.efile_state_set) {
        if (st::starts_with(l, "denshi_db_cmd201"))
            ops(r.k).message_box(0, sj("denshi_db_cmd201_debug設定の後に、電子申告ESC[201デバッグ設定を行ってください。"),
                                 sj("kvgp2term.txt設定エラー"), 0);
    } else if (r.efile_state == 1) {
        if (const EfileKey* key = st::find_key<EfileKey>(kEfileKeys, l, kMatch)) {
            store_piece(*key, r.k.ef, r, l, whole);
            ++s.debug_count;
        }
    }
}

}  // namespace

std::vector<std::string> term_setting_names() {
    std::vector<std::string> names;
    for (const Key& key : kKeys) names.emplace_back(key.name);
    for (const EfileKey& key : kEfileKeys) names.emplace_back(key.name);
    return names;
}

int32_t debug_value(std::string_view v) {
    if (v == "-") return 10000;
    if (v == "k") return 20000;
    return st::atol32(v);
}

void parse_term_settings(Kvgp2& k, std::string_view text) {
    k.set.debug_count = 0;
    Reading r{k};
    st::for_each_line(text, kLines, [&](std::string_view piece) {
        std::string line(piece);
        common::TrimText(line, 1);
        // The piece is a view into the text: a byte after it other than the line end means
        // the line goes on (the piece is its start, cut at the reader's piece size).
        std::string_view whole;
        const std::size_t at = static_cast<std::size_t>(piece.data() - text.data()) + piece.size();
        if (at < text.size() && text[at] != '\n') {
            const std::size_t start = static_cast<std::size_t>(piece.data() - text.data());
            const std::size_t end = text.find('\n', start);
            whole = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        }
        read_line(r, line, whole);
    });
}

void ReadTermSetting(Kvgp2& k) {
    Settings& s = k.set;
    std::string path = base_path(k, "qel\\kvgp2term.txt");
    if (!plat::fs::exists(path)) {
        s.found = false;
        s.debug = 0;
        s.logdebug = 0;
        FILE* f = plat::fs::open_file(log_folder(k) + "Rvxdebug", "r");
        if (!f) return;
        char line[10] = {};
        if (std::fgets(line, 9, f)) s.debug = debug_value(std::string_view(line, std::strlen(line)));
        std::fclose(f);
        return;
    }
    s.found = true;
    // A FIFO, a device, a folder or an oversized file reads as no settings (the defaults).
    auto text = plat::fs::read_file(path, plat::fs::kSettingsFileMax);
    if (!text) {
        s.debug = 0;
        InitDenshi201Param(k.ef);
        s.inputcursor = 0;
        s.cmd200 = 0;
        s.debug_count = 0;
        return;
    }
    // The text reader drops the CR of a CR LF line end.
    std::string t;
    t.reserve(text->size());
    for (std::size_t i = 0; i < text->size(); ++i) {
        if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
        t += (*text)[i];
    }
    parse_term_settings(k, t);
}

// ---- help text --------------------------------------------------------------------------

std::string term_setting_help() {
    std::string t = "■■■■■■■■kvgp2term.txtヘルプ■■■■■■■■\n";
    for (const Key& key : kKeys) {
        std::string items;
        if (key.read == read_efile_state)
            for (const EfileKey& e : kEfileKeys) items += st::help_item(e.name, e.help);
        t += st::help_section(key.help, items);
    }
    return fit(sj(t), 10000);
}

void WriteTermSettingHelp(Kvgp2& k) {
    std::string path = base_path(k, "qel\\kvgp2term_help.txt");
    plat::log::LineOptions o;
    o.stamp = plat::log::Stamp::none;
    o.newline = false;
    o.truncate = true;
    plat::log::append_log_file(path, term_setting_help(), o);
    ops(k).message_box(main_window(k),
                       common::fmt_sj("%sへ出力を行いました。\nテキストエディタなどで開いて確認して下さい", path.c_str()), "", 0);
}

// ---- logs -------------------------------------------------------------------------------

std::string log_folder(const Kvgp2& k) { return base_path(k, "qel\\kvinf\\"); }

bool error_log_on(const Settings& s, int level) {
    switch (level) {
    case 0:
    case 1: return (s.debug & 1) != 0;
    case 2: return (s.debug & 4) != 0;
    case 3: return (s.debug & 32) != 0;
    case 4: return (s.debug & 128) != 0;
    case 5: return s.debug == 20000;
    default: return false;
    }
}

const char* error_log_file(int level) {
    switch (level) {
    case 3: return "TestLog.txt";
    case 4: return "DispCursor.txt";
    case 5: return "kvgp2_KeyCheck.txt";
    default: return "ErrorLog.txt";
    }
}

void WriteErrorLog(Kvgp2& k, std::string_view text, int level) {
    Settings& s = k.set;
    if (!error_log_on(s, level)) return;
    static const std::string received = sj("【ｺﾏﾝﾄﾞを受信しました】\n");
    if (text == received) {
        if (s.last_was_received) return;
        s.last_was_received = true;
    } else {
        s.last_was_received = false;
    }
    if (k.ft.FileNo <= 0 && k.in.nu_state == 0) return;
    // The tag: the title after its last "@", at most 15 bytes, a double-byte character at
    // the cut kept whole.
    std::string title = fit(ops(k).get_window_text(main_window(k)), 149);
    std::size_t at = plat::text::rfind_char_cp932(title, '@');
    std::string tag = at == std::string::npos ? title : title.substr(at + 1);
    if (tag.size() > 15) {
        std::size_t n = 15;
        // byte 15 (0-based 14) begins a double-byte character: copy its second byte too
        std::size_t i = 0;
        while (i < 15) i += plat::text::is_lead_byte(static_cast<unsigned char>(tag[i])) ? 2 : 1;
        n = i;
        tag.resize(std::min(n, tag.size()));
    }
    plat::log::LineOptions o;
    o.stamp = plat::log::Stamp::seconds;
    o.newline = false;
    o.private_file = true;  // texts of the host (paths, keys) reach these logs
    std::string line = "[" + tag + "]" + sj("は ") + std::string(text);
    plat::log::append_log_file(log_folder(k) + error_log_file(level), line, o);
    // At level 1 the end of the last form window of the table is marked (once the host
    // has titled this window).
    if (level == 1 && k.st.title_set) {
        bool any = false;
        for (const WState& r : k.wstate) any = any || r.hw != 0;
        if (!any) {
            o.stamp = plat::log::Stamp::none;
            plat::log::append_log_file(log_folder(k) + error_log_file(level), sj("********** 全終了\n"), o);
        }
    }
}

void WriteFuncList(Kvgp2& k, std::string_view name) {
    if ((k.set.debug & 8) == 0) return;
    std::string title = fit(ops(k).get_window_text(main_window(k)), 149);
    static const std::string close = sj("】");
    // Found by character: ＝ (0x81 0x81) followed by 'z' holds the bytes of 】 at its trail.
    std::size_t p = std::string::npos;
    for (std::size_t i = 0; i < title.size() && p == std::string::npos; i += plat::text::char_length_at(title, i))
        if (title.compare(i, close.size(), close) == 0) p = i;
    std::string head = p == std::string::npos ? title : title.substr(0, p + close.size());
    plat::log::LineOptions o;
    o.stamp = plat::log::Stamp::seconds;
    o.newline = false;
    o.private_file = true;
    plat::log::append_log_file(log_folder(k) + "FuncList.txt", head + sj("の ") + std::string(name), o);
}

void work_log(const Kvgp2& k, std::string_view rel, std::string_view text) {
    // As AppendLogFile with "a+t", stamped, one line; only this user may read it (host
    // texts reach these logs).
    plat::log::LineOptions o;
    o.private_file = true;
    plat::log::append_log_file(base_path(k, rel), text, o);
}

}  // namespace kvgp2
