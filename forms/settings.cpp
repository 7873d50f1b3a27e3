// kvgp2term.txt, the debug file, the help text and the two log writers.
#include "forms/settings.h"

#include <cstdio>
#include <cstring>

#include "common/paths_logs.h"
#include "common/text_helpers.h"
#include "forms/efile.h"
#include "forms/kvgp2.h"
#include "plat/base/fs/fs.h"
#include "plat/base/log/log.h"
#include "plat/base/text/text.h"

namespace kvgp2 {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Text and path values: the whole field replaced, cut to the field.
void set_text(std::string& field, std::string_view v, std::size_t width) { field = fit(v, width - 1); }

// The e-filing debug keys, in the order they are tried.
bool efile_debug_key(Kvgp2& k, std::string_view line) {
    EfileParams& e = k.ef;
    struct Key {
        const char* key;
        std::string* field;
        std::size_t width;
    };
    if (starts_with(line, "denshi_db_cmd201_dmode=")) {
        e.cmd201Mode = atol32(line.substr(23));
        return true;
    }
    if (starts_with(line, "denshi_db_cmd201_smode=")) {
        set_text(e.sendMODE, line.substr(23), 500);
        e.iSendMode = atol32(e.sendMODE);
        return true;
    }
    const Key keys[] = {
        {"denshi_db_cmd201_id=", &e.riyoushaNo, 50},
        {"denshi_db_cmd201_pwd=", &e.etaxApiPassword, 100},
        {"denshi_db_cmd201_ret=", &e.sendXTX, 500},
        {"denshi_db_cmd201_idname=", &e.riyoushaName, 500},
        {"denshi_db_cmd201_dhantei=", &e.dairi_hantei, 10},
        {"denshi_db_cmd201_nid=", &e.nouzeishaID, 50},
        {"denshi_db_cmd201_file=", &e.sendPATH, 500},
        {"denshi_db_cmd201_prebtn=", &e.preBtn, 100},
        {"denshi_db_cmd201_f6mode=", &e.F6_MODE, 500},
    };
    for (const Key& key : keys) {
        std::size_t n = std::strlen(key.key);
        if (!starts_with(line, key.key)) continue;
        set_text(*key.field, line.substr(n), key.width);
        if (key.field == &e.dairi_hantei) e.dairiFlag = is_true_text(e.dairi_hantei) ? 1 : 0;
        return true;
    }
    return false;
}

}  // namespace

int32_t debug_value(std::string_view v) {
    if (v == "-") return 10000;
    if (v == "k") return 20000;
    return atol32(v);
}

void parse_term_settings(Kvgp2& k, std::string_view text) {
    Settings& s = k.set;
    s.debug_count = 0;
    bool efile_state_set = false;
    int32_t efile_state = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        // A line is read in pieces of at most 199 bytes (the reader's line buffer).
        while (true) {
            std::string_view piece = raw.substr(0, 199);
            raw.remove_prefix(piece.size());
            std::string line(piece);
            // The text reader keeps the line end in the buffer; a line of fewer than 3
            // bytes with it is skipped.
            std::size_t counted = line.size() + (raw.empty() && end != std::string_view::npos ? 1 : 0);
            if (counted >= 3) {
                common::TrimText(line, 1);
                std::string_view l = line;
                auto num = [&](std::size_t n) { return atol32(l.substr(n)); };
                if (starts_with(l, "etax_dll_path=")) set_text(s.etax_dll_path, l.substr(14), 100);
                else if (starts_with(l, "etax_bin_path=")) set_text(s.etax_bin_path, l.substr(14), 100);
                else if (starts_with(l, "eltax_bin_path=")) set_text(s.eltax_bin_path, l.substr(15), 100);
                else if (starts_with(l, "ulex_exe_path=")) set_text(s.ulex_exe_path, l.substr(14), 100);
                else if (starts_with(l, "etax_tmp_path=")) set_text(s.etax_tmp_path, l.substr(14), 100);
                else if (starts_with(l, "etax_send_exe=")) set_text(s.etax_send_exe, l.substr(14), 100);
                else if (starts_with(l, "eltax_send_exe=")) set_text(s.eltax_send_exe, l.substr(15), 100);
                else if (starts_with(l, "etax_sign_dll=")) set_text(s.etax_sign_dll, l.substr(14), 100);
                else if (starts_with(l, "eltax_sign_dll=")) set_text(s.eltax_sign_dll, l.substr(15), 100);
                else if (starts_with(l, "mouse_xy32=")) {
                    s.mouse_xy32 = num(11);
                    if (s.mouse_xy32 < 1 || s.mouse_xy32 > 3) s.mouse_xy32 = 0;
                } else if (starts_with(l, "debug=")) {
                    s.debug = debug_value(l.substr(6));
                    if (s.debug != 0) ++s.debug_count;
                } else if (starts_with(l, "kvt_readwrite=")) s.kvt_readwrite = num(14);
                else if (starts_with(l, "esc250=")) {
                    s.esc250 = num(7);
                    if (s.esc250 == 1)
                        common::AppendLogFile(base_path(k, "qel\\esc250.log"),
                                              "kvgp2term.txt : esc250=[1]", 1, 1, 0, "a+t");
                } else if (starts_with(l, "previewlog=")) s.previewlog = num(11);
                else if (starts_with(l, "wm_size=")) s.wm_size = num(8);
                else if (starts_with(l, "inputcursor=")) s.inputcursor = num(12);
                else if (starts_with(l, "cmd200=")) {
                    s.cmd200 = num(7);
                    if (s.cmd200 != 0) ++s.debug_count;
                } else if (starts_with(l, "debug_title=")) set_text(s.debug_title, l.substr(12), 1000);
                else if (starts_with(l, "logdebug=")) s.logdebug = num(9);
                else if (starts_with(l, "GGFormat=")) s.GGFormat = num(9);
                else if (starts_with(l, "excelsysdrv=")) s.excelsysdrv = num(12);
                else if (starts_with(l, "testmenu_ltax_id=")) set_text(s.testmenu_ltax_id, l.substr(17), 50);
                else if (starts_with(l, "testmenu_ltax_name=")) set_text(s.testmenu_ltax_name, l.substr(19), 500);
                else if (starts_with(l, "testmenu_ltax_pwd=")) set_text(s.testmenu_ltax_pwd, l.substr(18), 100);
                else if (starts_with(l, "testmenu_ltax_nid=")) set_text(s.testmenu_ltax_nid, l.substr(18), 50);
                else if (starts_with(l, "denshi_db_cmd201_debug=")) {
                    efile_state_set = true;
                    efile_state = num(23);
                } else if (!efile_state_set) {
                    if (starts_with(l, "denshi_db_cmd201"))
                        ops(k).message_box(0,
                                           sj("denshi_db_cmd201_debug設定の後に、電子申告ESC[201デバッグ設定を行ってください。"),
                                           sj("kvgp2term.txt設定エラー"), 0);
                } else if (efile_state == 1) {
                    if (efile_debug_key(k, l)) ++s.debug_count;
                }
            }
            if (raw.empty()) break;
        }
    }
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
    auto text = plat::fs::read_file(path);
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
    struct Section {
        const char* name;
        const char* desc;
        const char* example;
        std::initializer_list<const char*> values;
    };
    static const Section sections[] = {
        {"debug", "デバッグログとテスト表示の切り替え(値は足して指定できます)", "debug=1",
         {"0 : なし", "1 : 操作ログ(kvinf\\ErrorLog.txt)", "2 : コマンドログ(kvinf\\CommandLog.txt)",
          "4 : 詳細操作ログ(kvinf\\ErrorLog.txt)", "8 : 関数トレース(kvinf\\FuncList.txt)",
          "16 : 電子申告テスト表示", "32 : テストログ(kvinf\\TestLog.txt)", "64 : 地方税ライブラリテスト表示",
          "128 : カーソルログ(kvinf\\DispCursor.txt)", "- : 入力枠内クリックで設定ポップアップ"}},
        {"ログdebug", "作業ログ(qel\\work\\)の切り替え。値は組み合わせできません", "logdebug=1",
         {"1 : button.txt", "2 : ESC_H_GG.txt, ESC_BUF.txt, gprint_Image.txt", "3 : Bai.txt",
          "4 : paint_moj.txt"}},
        {"debug_title", "タイトルに付ける文字", "debug_title=Vidode-V OMQ 会計システム", {}},
        {"etax_dll_path", "国税署名ライブラリのフォルダ", "etax_dll_path=qel\\ulex\\bin\\", {}},
        {"etax_bin_path", "国税送信プログラムのフォルダ", "etax_bin_path=qel\\ulex\\bin\\tax\\", {}},
        {"eltax_bin_path", "地方税プログラムのフォルダ", "eltax_bin_path=qel\\ulex\\bin\\ltax2\\bin\\", {}},
        {"ulex_exe_path", "スキーマチェックとプレビューのフォルダ", "ulex_exe_path=qel\\ulex\\bin\\", {}},
        {"etax_tmp_path", "電子申告の作業フォルダ", "etax_tmp_path=qel\\ulex\\tmp\\", {}},
        {"etax_send_exe", "国税送信プログラム", "etax_send_exe=Fenwold.exe", {}},
        {"eltax_send_exe", "地方税送信プログラム", "eltax_send_exe=Garrow.exe", {}},
        {"etax_sign_dll", "国税署名ライブラリ", "etax_sign_dll=Brevant.dll", {}},
        {"eltax_sign_dll", "地方税署名ライブラリ", "eltax_sign_dll=Dunmire.DLL", {}},
        {"inputcursor", "入力カーソルの描き方", "inputcursor=0",
         {"0 : メモリビットマップ出力(既定)", "1 : 直接ピクセル出力", "2 : 塗りつぶし矩形", "3 : 点滅する塗りつぶし矩形"}},
        {"kvt_readwrite", "ESC[920の実行確認", "kvt_readwrite=0",
         {"0 : なし", "1 : 各段階で確認表示", "2 : プログラムを表示して実行"}},
        {"esc250", "ESC[250のログ(qel\\esc250.log)", "esc250=1", {"0 : なし", "1 : ログ出力"}},
        {"previewlog", "電子申告プレビュー起動のログ", "previewlog=1", {"0 : なし", "1 : ログ出力"}},
        {"wm_size", "ウィンドウサイズのログ(qel\\wmsize.log)", "wm_size=1",
         {"0 : なし", "1 : ログ出力", "2 : なし"}},
        {"cmd200", "ESC[200の値を表示", "cmd200=1", {"0 : なし", "1 : 表示"}},
        {"denshi_db_cmd201_debug", "電子申告ESC[201デバッグ設定(以下のキーより前に書きます)",
         "denshi_db_cmd201_debug=1",
         {"0 : 無効", "1 : 有効", "denshi_db_cmd201_dmode : 1 国税, 2 地方税",
          "denshi_db_cmd201_smode : 処理モード 0 から 12", "denshi_db_cmd201_id : 利用者識別番号",
          "denshi_db_cmd201_pwd : パスワード", "denshi_db_cmd201_ret : 結果ファイル",
          "denshi_db_cmd201_idname : 利用者名", "denshi_db_cmd201_dhantei : TRUE または FALSE",
          "denshi_db_cmd201_nid : 納税者番号", "denshi_db_cmd201_file : 対象ファイル",
          "denshi_db_cmd201_prebtn : 0 または 1", "denshi_db_cmd201_f6mode : F6の動作"}},
        {"mouse_xy32", "マウス座標のテスト", "mouse_xy32=1",
         {"0 : なし", "1 : WM__LBUTTONDOWN2で送信", "2 : タイトルに表示", "3 : 1と2の両方"}},
    };
    std::string t = "■■■■■■■■kvgp2term.txtヘルプ■■■■■■■■\n";
    for (const Section& s : sections) {
        t += "\n□";
        t += s.name;
        t += "□オプション\n";
        t += s.desc;
        t += "\n    ex)";
        t += s.example;
        t += "\n";
        for (const char* v : s.values) {
            t += "    ";
            t += v;
            t += "\n";
        }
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
    char buf[600];
    std::snprintf(buf, sizeof buf, sj("%sへ出力を行いました。\nテキストエディタなどで開いて確認して下さい").c_str(),
                  path.c_str());
    ops(k).message_box(main_window(k), buf, "", 0);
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
    std::size_t p = title.find(close);
    std::string head = p == std::string::npos ? title : title.substr(0, p + close.size());
    plat::log::LineOptions o;
    o.stamp = plat::log::Stamp::seconds;
    o.newline = false;
    plat::log::append_log_file(log_folder(k) + "FuncList.txt", head + sj("の ") + std::string(name), o);
}

void work_log(const Kvgp2& k, std::string_view rel, std::string_view text) {
    common::AppendLogFile(base_path(k, rel), text, 1, 1, 0, "a+t");
}

}  // namespace kvgp2
