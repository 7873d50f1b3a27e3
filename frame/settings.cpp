// The frame's settings file kvterm.txt and the host selection.
#include "frame/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "common/get_suuji.h"
#include "common/core/strfmt.h"
#include "frame/kvt.h"
#include "frame/colours.h"
#include "frame/gaiji.h"
#include "frame/menus.h"
#include "frame/quillmark.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/ui.h"

using plat::text::sj;
namespace ui = plat::ui;

void (*host_selection_exit)(int code) = [](int code) { std::exit(code); };

Settings::Settings() {
    font1 = sj("標準明朝");
    font2 = sj("標準ゴシック");
    auto_start = sj("財務メニュー");
    WColor = default_colour_table(1);
}

using common::fmt;
using common::fmt_sj;

namespace {

// Reading buffer: 4096 bytes filled with 0xFF; at most 4092 stored bytes.
constexpr size_t kBufSize = 4096;
constexpr size_t kStoreMax = 4092;

// The longest CP932 prefix of at most max bytes (never half a character).
std::string cut(std::string_view s, size_t max) {
    return std::string(plat::text::truncate_cp932(s, max));
}

// atol over the text at p, saturated to the 32-bit range (the fields are int32).
int32_t to_int32(const char* p) {
    errno = 0;
    long long v = std::strtoll(p, nullptr, 10);
    if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) v = std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}
long long to_ll(const char* p) { return std::strtoll(p, nullptr, 10); }

void info_box(plat::win::HWND owner, const std::string& text, const std::string& caption) {
    ui::message_box(owner, text, caption, ui::MB_SYSTEMMODAL | ui::MB_ICONINFORMATION);
}
void error_box(plat::win::HWND owner, const std::string& text, const std::string& caption) {
    ui::message_box(owner, text, caption, ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
}

// The stored bytes of a settings or host file; always followed by at least four 0xFF bytes
// and a NUL, so compares over a key's length stay inside.
struct Stored {
    std::string buf;  // kBufSize + 1 bytes
    size_t used = 0;  // stored bytes
};

// Takes one host item at p ("host=..."): the next entry of the host table, split at the
// first "ango" (any case) into host text and scrambling parameter text. An item of 1 to 49
// characters counts; a longer one is not taken. Returns whether it was taken.
bool take_host_item(Kvt& k, const char* p, int& count) {
    const size_t len = std::strlen(p);
    if (len < 1 || len > 49) return false;
    std::string_view item(p + 5, len - 5);
    size_t split = item.size();
    for (size_t i = 0; i < item.size(); i += plat::text::char_length_at(item, i)) {
        if (item.size() - i >= 4 && strcmp2(item.data() + i, "ango", 4) == 0) {
            split = i;
            break;
        }
    }
    k.set.host_name[count] = std::string(item.substr(0, split));
    k.set.host_ango[count] = std::string(item.substr(split));
    ++count;
    return true;
}

Stored read_stored(FILE* f, bool settings_rules, std::string* bang) {
    Stored s;
    s.buf.assign(kBufSize + 1, static_cast<char>(0xFF));
    s.buf[kBufSize] = '\0';
    bool after_bang = false;
    bool quoted = false;
    int c;
    while (s.used < kStoreMax && (c = std::fgetc(f)) != EOF) {
        if (settings_rules) {
            if (after_bang) {
                *bang = std::string(" ") + static_cast<char>(c);
                after_bang = false;
                continue;
            }
            if (c == '"') {
                quoted = true;
                continue;
            }
            if ((c == ' ' && !quoted) || c == '\t') continue;
            if (c == '\r' || c == '\n') {
                s.buf[s.used++] = '\0';
                quoted = false;
                continue;
            }
            if (c == '$') {
                s.buf[s.used++] = '\0';
                continue;
            }
            if (c == '!') {
                s.buf[s.used++] = '\0';
                after_bang = true;
                continue;
            }
        } else {
            if (c == ' ' || c == '\t') continue;
            if (c == '\r' || c == '\n' || c == '$') {
                s.buf[s.used++] = '\0';
                continue;
            }
        }
        s.buf[s.used++] = static_cast<char>(c);
    }
    return s;
}

// The end of the scan: the first 0xFF byte (the stored length at most). A zero byte is put
// there, so the last item ends at the end of what was read even when the file's last line
// has no line end: its value never runs on into the unfilled rest of the buffer.
size_t scan_end(Stored& s) {
    size_t end = s.buf.find(static_cast<char>(0xFF));
    if (end == std::string::npos || end > s.used) end = s.used;
    s.buf[end] = '\0';
    return end;
}

void parse_winsockver(Kvt& k, const char* v) {
    if (*v == '\0') return;
    Settings& S = k.set;
    S.winsock_major = 0;
    S.winsock_minor = 0;
    int dots = 0;
    std::string num;
    for (const char* p = v; *p; ++p) {
        if (*p == '.') {
            ++dots;
            uint8_t b = static_cast<uint8_t>(to_int32(num.c_str()));
            if (dots == 1) S.winsock_major = b;
            else if (dots == 2) S.winsock_minor = b;
            num.clear();
        } else {
            if (num.size() < 20) num += *p;
        }
    }
    uint8_t b = static_cast<uint8_t>(to_int32(num.c_str()));
    if (S.winsock_major == 0) S.winsock_major = b;
    else if (S.winsock_minor == 0) S.winsock_minor = b;
}

void parse_bairitu(Kvt& k, const char* v) {
    Settings& S = k.set;
    for (auto& r : S.bairitu) r = BaiRatio{};
    const char* p = v;
    for (int i = 0; i < 3; ++i) {
        int32_t num = common::get_suuji(&p);
        if (*p) ++p;
        int32_t den = common::get_suuji(&p);
        if (*p) ++p;
        if (num < 1 || den < 1) break;
        S.bairitu[i] = BaiRatio{num, den, static_cast<double>(num) / static_cast<double>(den)};
    }
    const auto& b = S.bairitu;
    S.zoom_text = fmt("%d/%d:%d/%d:%d/%d:", b[0].num, b[0].den, b[1].num, b[1].den, b[2].num,
                      b[2].den);
    S.zoom_mid = fmt("%d/%d", b[1].num, b[1].den);
}

void check_versions(Kvt& k) {
    Settings& S = k.set;
    const int32_t main_ver = k.opt.edition;
    int32_t v1 = read_version_number(S.winjob);
    if (v1 != main_ver) {
        error_box(0,
                  fmt_sj("端末プログラム１のバージョンが違っています(%s, job1Ver=%d, MainVer=%d)\n"
                         "kvterm.txt内のwinjobも確認が必要です。",
                      S.winjob.c_str(), v1, main_ver),
                  S.winjob);
    }
    int32_t v2 = read_version_number(S.winjob2);
    if (v2 >= 0) {
        if (v2 == main_ver) {
            S.gpx_flag = 1;
        } else {
            error_box(0,
                      fmt_sj("端末プログラム２のバージョンが違っています(%s, job2Ver=%d, MainVer=%d)\n"
                             "kvterm.txt内のwinjobも確認が必要です。",
                          S.winjob2.c_str(), v2, main_ver),
                      S.winjob2);
        }
    }
    S.job1_version = v1;
    S.job2_version = v2;
}

// The default settings path: SysDrv\qel\kvterm.txt, or kv<5 digits>.txt for a frame
// program named like kvt12345.exe.
std::string default_settings_path(const Kvt& k) {
    std::string path = k.opt.SysDrv + "\\qel\\kvterm.txt";
    const std::string& own = k.opt.own_path;
    if (own.size() >= 9) {
        long n = std::atol(own.c_str() + own.size() - 9);
        if (n >= 10000 && n <= 99999) path = k.opt.SysDrv + "\\qel\\" + fmt("kv%05ld.txt", n);
    }
    return path;
}

}  // namespace

int host_count(const Kvt& k) {
    int n = 0;
    while (n < HOST_MAX && !k.set.host_name[n].empty()) ++n;
    return n;
}

std::string mask_secret(std::string_view secret) { return secret.empty() ? "" : "****"; }

int read_term_settings(Kvt& k) {
    Settings& S = k.set;
    if (S.path.empty()) S.path = k.opt.settings_file.empty() ? default_settings_path(k)
                                                               : k.opt.settings_file;
    for (auto& h : S.host_name) h.clear();
    for (auto& h : S.host_ango) h.clear();

    if (k.opt.debug_state == 10) {
        std::string t = sj("読み込む設定ファイル(") + S.path + ")";
        frame_log(k, "terminfo.log", t);
        error_box(0, t, sj("設定ファイルデバッグ用"));
    }

    FILE* f = plat::fs::open_file(S.path, "rt");
    if (!f) {
        error_box(0, sj("設定ﾌｧｲﾙを読み込みできません\n   ") + S.path, sj("端末プログラム"));
        update_frame_menu(k, 0);
        return -1;
    }
    S.bang.clear();
    Stored st = read_stored(f, true, &S.bang);
    std::fclose(f);

    S.size = 16;
    int hosts = 0;
    int ucolors = 0;
    const char* buf = st.buf.c_str();
    const size_t end = scan_end(st);
    static const char* const keys[] = {
        "printer_sel=", "winprint=", "ftpscommand=", "winsockver=", "ftpscnt=",  "ftpswait=",
        "ftpssize=",    "pmagi=",    "auto_size=",   "perr=",       "pmap=",     "m_kind=",
        "linewidth=",   "plog=",     "pdat=",        "pwait=",      "host=",     "size=",
        "winjob=",      "winjob2=",  "winjob3=",     "winjob4=",    "step=",     "WColor=",
        "login_msg=",   "UColor=",   "UP_DOWN_f=",   "FEPOMIT=",    "FEP_POS=",  "font1=",
        "font2=",       "auto_exit=", "auto_start=", "bairitu=",    "debug_title=", "debug="};

    size_t pos = 0;
    while (pos < end) {
        const char* p = buf + pos;
        int key = -1;
        for (int i = 0; i < static_cast<int>(std::size(keys)); ++i) {
            if (strcmp2(p, keys[i], static_cast<int>(std::strlen(keys[i]))) == 0) {
                key = i;
                break;
            }
        }
        if (key < 0) {
            ++pos;
            continue;
        }
        const std::string_view name = keys[key];
        const char* v = p + name.size();
        const size_t item_end = pos + std::strlen(p) + 1;  // behind the terminating zero
        size_t next = item_end;

        if (name == "printer_sel=") S.printer_sel = to_int32(v);
        else if (name == "winprint=") S.winprint = to_int32(v);
        else if (name == "ftpscommand=") {
            S.ftpscommand = to_int32(v);
            if (S.ftpscommand > 1) {
                S.ftpscommand = 1;
                S.through_command_log = true;
            }
        } else if (name == "winsockver=") parse_winsockver(k, v);
        else if (name == "ftpscnt=") {
            S.ftpscnt = to_int32(v);
            if (S.ftpscnt < 0 || S.ftpscnt > 10000) {
                info_box(0, sj("0<x>10000(ftpscnt)で設定して下さい\n継続する場合は0(no Wait)に調整されます"),
                         sj("$ftpscnt設定値の警告(in kvterm.txt)"));
                S.ftpscnt = 0;
            }
        } else if (name == "ftpswait=") {
            S.ftpswait = to_int32(v);
            if (S.ftpswait < 0) S.ftpswait = 0;
        } else if (name == "ftpssize=") {
            S.ftpssize = to_int32(v);
            if (S.ftpssize <= 0 || S.ftpssize > 102400) {
                info_box(0, sj("0<x<10000(ftpssize)で設定して下さい\n継続する場合は1024に調整されます"),
                         sj("$ftpssize設定値の警告(in kvterm.txt)"));
                S.ftpssize = 1024;
            }
        } else if (name == "pmagi=") S.pmagi = std::strtod(v, nullptr);
        else if (name == "auto_size=") S.auto_size = to_int32(v) == 1 ? 1 : 0;
        else if (name == "perr=") S.perr = to_int32(v) != 0 ? 1 : 0;
        else if (name == "pmap=") S.pmap = to_int32(v);
        else if (name == "m_kind=") S.m_kind = to_int32(v);
        else if (name == "linewidth=") S.linewidth = to_int32(v);
        else if (name == "plog=") S.plog = to_int32(v);
        else if (name == "pdat=") S.pdat = to_int32(v);
        else if (name == "pwait=") {
            S.pwait = to_int32(v);
            if (S.pwait < 0 || S.pwait > 600000) S.pwait = 60000;
        } else if (name == "host=") {
            if (hosts < HOST_READ_MAX && S.host_name[0] != FACTORY_HOST) {
                if (!take_host_item(k, p, hosts)) next = pos + 1;
            } else {
                next = pos + 1;  // passed over like any other text
            }
        } else if (name == "size=") S.size = to_int32(v);
        else if (name == "winjob=") S.winjob = winjob_check(k, v, 0);
        else if (name == "winjob2=") S.winjob2 = winjob_check(k, v, 0) + S.bang;
        else if (name == "winjob3=") S.winjob3 = winjob_check(k, v, 1);
        else if (name == "winjob4=") S.winjob4 = winjob_check(k, v, 1);
        else if (name == "step=") S.step = to_int32(v);
        else if (name == "WColor=") {
            int idx = 0;
            unsigned long long colour = 0;
            char* e = nullptr;
            long long i = std::strtoll(v, &e, 10);
            if (e != v && *e == ',') {
                const char* c = e + 1;
                char* e2 = nullptr;
                long long cv = std::strtoll(c, &e2, 10);
                if (e2 != c && i >= 0 && i < WCOLOR_MAX) {
                    idx = static_cast<int>(i);
                    colour = static_cast<unsigned long long>(cv);
                    S.WColor[idx] = static_cast<uint32_t>(colour);
                }
            }
        } else if (name == "login_msg=") {
            const char* q = v;
            int32_t n = common::get_suuji(&q);
            if (n >= 0 && n < LOGIN_MSG_MAX && *q == ':') {
                S.login_msg[n] = cut(q + 1, LOGIN_MSG_LEN);
            } else {
                // Not passed over: the scan goes on behind the number and the next byte.
                if (*q) ++q;
                next = static_cast<size_t>(q - buf);
            }
        } else if (name == "UColor=") {
            if (ucolors < 8) S.UColor[ucolors++] = static_cast<uint32_t>(to_ll(v));
        } else if (name == "UP_DOWN_f=") S.UP_DOWN_f = to_int32(v);
        else if (name == "FEPOMIT=") S.FEPOMIT = to_int32(v);
        else if (name == "FEP_POS=") {
            int a = S.fep_kind, b = S.fep_v, c = S.fep_h;
            int got = std::sscanf(v, "%d;%d;%d", &a, &b, &c);
            if (got >= 1) S.fep_kind = a;
            if (got >= 2) S.fep_v = b;
            if (got >= 3) S.fep_h = c;
        } else if (name == "font1=") S.font1 = cut(v, FONT_LEN);
        else if (name == "font2=") S.font2 = cut(v, FONT_LEN);
        else if (name == "auto_exit=") {
            long long n = to_ll(v);
            if (n >= 1000) {
                // A value of 1000 or more would start the exit countdown at once and end
                // the frame right after its first paint: it is reported and not taken.
                info_box(0,
                         fmt_sj("$auto_exitの設定値が1000を超えています。($auto_exit=%lld)\n"
                                "必要性がない場合は1000以下で設定して下さい。",
                             n),
                         sj("$auto_exit設定値の警告(in kvterm.txt)"));
            } else if (n >= std::numeric_limits<int16_t>::min()) {
                S.f_autoexit = static_cast<int16_t>(n);
                S.f_autoexit_save = static_cast<int16_t>(n);
            }
        } else if (name == "auto_start=") S.auto_start = cut(v, AUTO_START_LEN);
        else if (name == "bairitu=") parse_bairitu(k, v);
        else if (name == "debug_title=") S.debug_title = cut(v, 99);
        else if (name == "debug=") {
            if (k.opt.debug == 0) k.opt.debug = to_int32(v);
        }
        pos = next;
    }

    check_versions(k);
    return 0;
}

std::string winjob_check(Kvt& k, std::string_view text, int quiet) {
    const std::string t(text);
    if (t.size() <= 3) {
        if (!quiet)
            info_box(0,
                     fmt_sj("$winjob指定プログラムの設定が異常です(%s)\nstat errno(%d)\n$winjob設定を確認して下さい",
                         t.c_str(), errno),
                     "Winjob Check");
        return t;
    }
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= t.size() && pieces.size() < 20;) {
        bool sep = i == t.size() || plat::path::is_separator_at(t, i);
        if (sep) {
            if (i > start) pieces.push_back(cut(std::string_view(t).substr(start, i - start), 199));
            start = i + 1;
            ++i;
        } else {
            i += plat::text::char_length_at(t, i);
        }
    }
    std::string a, b;
    size_t first = 0;
    auto is_drive_root = [](const std::string& piece) {
        if (piece.size() != 2 || piece[1] != ':') return false;
        char c = piece[0];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
        auto folder = plat::path::drive_folder(c);
        std::error_code ec;
        return folder && std::filesystem::is_directory(*folder, ec);
    };
    if (!pieces.empty() && is_drive_root(pieces[0])) {
        a = pieces[0];
        b = pieces[0] + "\\qel";
        first = 1;
    } else {
        a = k.opt.SysDrv;
        b = k.opt.SysDrv + "\\qel";
    }
    for (size_t i = first; i < pieces.size(); ++i) {
        a += "\\" + pieces[i];
        b += "\\" + pieces[i];
    }
    // The suite's programs carry no ".exe" on this system: a name that is found only
    // without it still counts as present.
    auto present = [](const std::string& p) {
        if (plat::fs::exists(p)) return true;
        if (p.size() > 4 && plat::text::equals_nocase_cp932(std::string_view(p).substr(p.size() - 4), ".exe"))
            return plat::fs::exists(p.substr(0, p.size() - 4));
        return false;
    };
    if (present(a)) return a;
    if (present(b)) return b;
    if (!quiet)
        info_box(0,
                 fmt_sj("$winjob指定プログラムの設定が異常です(%s & %s)\nstat errno(%d)\n$winjob設定を確認して下さい",
                     a.c_str(), b.c_str(), ENOENT),
                 "Winjob Check");
    return t;
}

void write_term_settings(Kvt& k, plat::win::HWND owner, int mode) {
    Settings& S = k.set;
    if (S.path.empty()) S.path = k.opt.settings_file.empty() ? default_settings_path(k)
                                                               : k.opt.settings_file;
    std::string out;
    auto line = [&out](std::string s) {
        // Text mode: every line feed is stored as CR LF.
        for (char c : s) {
            if (c == '\n') out += '\r';
            out += c;
        }
    };
    for (int i = 0; i < HOST_WRITE_MAX && !S.host_name[i].empty(); ++i)
        line(fmt("$host   =  %s\t%s\n", S.host_name[i].c_str(), S.host_ango[i].c_str()));
    for (int i = 0; i < WCOLOR_MAX; ++i)
        line(fmt("$WColor  = %d,%d\n", i, static_cast<int32_t>(S.WColor[i])));
    for (int i = 0; i < 8; ++i) line(fmt("$UColor  =  %d\n", static_cast<int32_t>(S.UColor[i])));
    line(fmt("$UP_DOWN_F =  %d\n", S.UP_DOWN_f));
    line(fmt("$step    =  %d\n", S.step));
    if (S.size != 16 && S.size != 20 && S.size != 24 && S.size != 32) S.size = 16;
    line(fmt("$size    =  %d\n", S.size));
    auto prog = [](const std::string& s) {
        return s.size() >= 3 && s[1] == ':' && s[2] == '\\' ? s.substr(2) : s;
    };
    line(fmt("$winjob  =  %s\n", prog(S.winjob).c_str()));
    line(fmt("$winjob2 =  %s\n", prog(S.winjob2).c_str()));
    line(fmt("$winjob3 =  %s\n", prog(S.winjob3).c_str()));
    line(fmt("$winjob4 =  %s\n", prog(S.winjob4).c_str()));
    line(fmt("$font1   =  %s\n", S.font1.c_str()));
    line(fmt("$font2   =  %s\n", S.font2.c_str()));
    line(fmt("$FEPOMIT =  %d\n", S.FEPOMIT));
    line(fmt("$FEP_POS =  %d;%d;%d\n", S.fep_kind, S.fep_v, S.fep_h));
    line(fmt("$auto_exit = %d\n", static_cast<int>(S.f_autoexit_save)));
    line(fmt("$auto_start=  %s\n", S.auto_start.c_str()));
    for (int i = 0; i < LOGIN_MSG_MAX; ++i)
        line(fmt("$login_msg= %d: %s\n", i, S.login_msg[i].c_str()));
    line(fmt("$pmagi\t  = %f\n", S.pmagi));
    line(fmt("$plog\t  = %d\n", S.plog));
    line(fmt("$pwait\t  = %d\n", S.pwait));
    line(fmt("$pdat\t  = %d\n", S.pdat));
    line(fmt("$linewidth\t  = %d\n", S.linewidth));
    line(fmt("$pmap  = %d\n", S.pmap));
    line(fmt("$perr  = %d\n", S.perr));
    line(fmt("$m_kind  = %d\n", S.m_kind));
    line(fmt("$auto_size  = %d\n", S.auto_size));
    line(fmt("$printer_sel  = %d\n", S.printer_sel));
    line(fmt("$debug_title = %s\n", S.debug_title.c_str()));
    const int ds = k.opt.debug_state;
    if (ds >= 6 && ds <= 8)
        frame_log(k, ds == 6 ? "delwin.txt" : "netdown.txt",
                  fmt("save_file : f_autoexit(%d), f_autoexit_save", static_cast<int>(S.f_autoexit)));
    const auto& b = S.bairitu;
    if (mode == 1)
        line(fmt("$bairitu = %s", S.zoom_text.c_str()));
    else
        line(fmt("$bairitu =  %d/%d:%d/%d:%d/%d:\n", b[0].num, b[0].den, b[1].num, b[1].den,
                 b[2].num, b[2].den));

    // The file holds the login texts: it is written whole (a crash never leaves half a
    // file) and kept readable by its owner only.
    auto host = plat::path::to_host(S.path);
    bool folder_ok = false;
    if (host) {
        std::error_code ec;
        folder_ok = std::filesystem::is_directory(host->parent_path(), ec);
    }
    if (!host || !folder_ok) {
        error_box(owner, " File Create Error " + S.path, " ");
        return;
    }
    if (!plat::fs::write_file(S.path, out, true)) {
        if (plat::error::last_error() == plat::error::ERROR_DISK_FULL)
            error_box(owner, sj("ファイル書き込みエラー"), " ");
        else
            error_box(owner, " File Create Error " + S.path, " ");
        return;
    }
    ::chmod(host->c_str(), 0600);
    if (mode == 1)
        ui::message_box(k.opt.hwnd,
                        sj("kvterm.txtへ保存されました。\n設定を反映させる場合は、端末プログラムを再起動して下さい。"),
                        "qel\\kvterm.txt", ui::MB_OK);
}

int run_host_chooser(Kvt& k) {
    plat::process::StartOptions so;
    so.show = plat::process::SW_SHOWNORMAL;
    auto proc = plat::process::create_process(k.set.winjob3, so);
    if (!proc) {
        uint32_t err = plat::error::last_error();
        ui::message_box(k.opt.hwnd, fmt("%s Execute Error No=%u", k.set.winjob3.c_str(), err),
                        "EXECUTE ERROR(message from kvt)", ui::MB_OK);
        k.set.host_name[0].clear();
        return -1;
    }
    proc->wait_input_idle();
    while (proc->wait(1000) != plat::process::WAIT_OBJECT_0) {
    }
    return 0;
}

void read_host_selection(Kvt& k) {
    Settings& S = k.set;
    for (auto& h : S.host_name) h.clear();
    const std::string caption = sj("端末選択結果報告");
    if (k.opt.debug == 1) info_box(0, sj("open直前"), caption);
    const std::string path = k.opt.SysDrv + "\\qel\\kvqelhost.txt";
    FILE* f = plat::fs::open_file(path, "rt");
    if (!f) {
        error_box(0, sj("kvqelhost.txtﾌｧｲﾙを読み込みできません\n") + path, sj("端末プログラム"));
        update_frame_menu(k, 0);
        return;
    }
    if (k.opt.debug == 1) info_box(0, sj("read直前"), caption);
    Stored st = read_stored(f, false, nullptr);
    std::fclose(f);

    const char* buf = st.buf.c_str();
    const size_t end = scan_end(st);
    int count = 0;
    size_t pos = 0;
    while (pos < end) {
        const char* p = buf + pos;
        if (strcmp2(p, "exit", 4) == 0) {
            if (k.opt.debug == 1)
                error_box(0, sj("キャンセルが押されました。\n次回、起動時は端末選択を行って下さい。"),
                          sj("端末選択"));
            host_selection_exit(1);
            return;
        }
        if (strcmp2(p, "host=", 5) == 0 && S.host_name[0] != FACTORY_HOST && count < HOST_MAX) {
            if (take_host_item(k, p, count)) {
                pos += std::strlen(p) + 1;
                continue;
            }
        }
        ++pos;
    }
    if (k.opt.debug == 1)
        info_box(0,
                 fmt_sj("[%s]の読み込みを実行し、ホストに[%s]が選択されています。",
                     path.c_str(), S.host_name[0].c_str()),
                 caption);
}

void run_host_name_setter(Kvt& k) {
    plat::process::StartOptions so;
    so.show = plat::process::SW_SHOWNORMAL;
    // The program path goes as the single first item, so a blank in it cannot split it.
    const std::string program = k.opt.SysDrv + "\\qel\\Tolvane.exe";
    auto proc = plat::process::create_process(plat::process::join_command_line({program}), so);
    if (!proc) {
        ui::message_box(k.opt.hwnd,
                        fmt("Tolvane Execute Error No=%u", plat::error::last_error()),
                        "EXECUTE ERROR(message from kvt)", ui::MB_OK);
        return;
    }
    while (proc->wait(1000) != plat::process::WAIT_OBJECT_0) {
    }
}

int select_host_dialog(Kvt& k, plat::win::HWND owner) {
    // Only the host texts are listed; the scrambling parameters stay out of sight.
    std::vector<std::string> items;
    const int n = std::min(host_count(k), 51);
    for (int i = 0; i < n; ++i) items.push_back(k.set.host_name[i]);
    if (items.size() < 2) return -1;
    int choice = ui::list_choice_dialog(owner, sj("端末選択"), sj("接続するホストを選択して下さい"),
                                        items, 0);
    if (choice < 0 || choice >= static_cast<int>(items.size())) return -1;
    return choice;
}
