// The frame's settings file kvterm.txt, and the reading rules it shares with the host
// selection's file (hostsel.cpp).
#include "frame/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/get_suuji.h"
#include "common/core/settings_table.h"
#include "common/core/strfmt.h"
#include "frame/kvt.h"
#include "frame/colours.h"
#include "frame/gaiji.h"
#include "frame/menus.h"
#include "frame/settings_store.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/fs/rewrite.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/ui.h"

namespace kvt {

using plat::text::sj;
namespace ui = plat::ui;

using common::fmt;
using common::fmt_sj;
namespace st = common::settings;

namespace detail {

void info_box(plat::win::HWND owner, const std::string& text, const std::string& caption) {
    ui::message_box(owner, text, caption, ui::MB_SYSTEMMODAL | ui::MB_ICONINFORMATION);
}
void error_box(plat::win::HWND owner, const std::string& text, const std::string& caption) {
    ui::message_box(owner, text, caption, ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
}

bool take_host_item(Kvt& k, const char* p, int& count) { return take_host_item(k.set, p, count); }

bool take_host_item(Settings& set, const char* p, int& count) {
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
    set.host_name[count] = std::string(item.substr(0, split));
    set.host_ango[count] = std::string(item.substr(split));
    ++count;
    return true;
}

int text_mode_byte(std::string_view bytes, size_t& pos) {
    if (pos < bytes.size() && bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') ++pos;
    if (pos >= bytes.size()) return EOF;
    return static_cast<unsigned char>(bytes[pos++]);
}

Stored read_stored(const std::function<int()>& next_byte, bool settings_rules, std::string* bang) {
    Stored s;
    s.buf.assign(kBufSize + 1, static_cast<char>(0xFF));
    s.buf[kBufSize] = '\0';
    bool after_bang = false;
    bool quoted = false;
    int c;
    while (s.used < kStoreMax && (c = next_byte()) != EOF) {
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

size_t scan_end(Stored& s) {
    size_t end = s.buf.find(static_cast<char>(0xFF));
    if (end == std::string::npos || end > s.used) end = s.used;
    s.buf[end] = '\0';
    return end;
}

}  // namespace detail

using namespace detail;

namespace {

// The longest CP932 prefix of at most max bytes (never half a character).
std::string cut(std::string_view s, size_t max) {
    return std::string(plat::text::truncate_cp932(s, max));
}

long long to_ll(const char* p) { return std::strtoll(p, nullptr, 10); }

void parse_winsockver(Settings& S, const char* v) {
    if (*v == '\0') return;
    S.winsock_major = 0;
    S.winsock_minor = 0;
    int dots = 0;
    std::string num;
    for (const char* p = v; *p; ++p) {
        if (*p == '.') {
            ++dots;
            uint8_t b = static_cast<uint8_t>(st::atol32(num.c_str()));
            if (dots == 1) S.winsock_major = b;
            else if (dots == 2) S.winsock_minor = b;
            num.clear();
        } else {
            if (num.size() < 20) num += *p;
        }
    }
    uint8_t b = static_cast<uint8_t>(st::atol32(num.c_str()));
    if (S.winsock_major == 0) S.winsock_major = b;
    else if (S.winsock_minor == 0) S.winsock_minor = b;
}

void parse_bairitu(Settings& S, const char* v) {
    for (auto& r : S.bairitu) r = common::BaiRatio{};
    const char* p = v;
    for (int i = 0; i < 3; ++i) {
        int32_t num = common::get_suuji(&p);
        if (*p) ++p;
        int32_t den = common::get_suuji(&p);
        if (*p) ++p;
        if (num < 1 || den < 1) break;
        S.bairitu[i] = common::BaiRatio{num, den, static_cast<double>(num) / static_cast<double>(den)};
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

// ---- the key table of kvterm.txt ---------------------------------------------------------

// One item being read: the program object, the stored bytes, the item at `pos` and where
// the scan goes on (`next`, behind the item unless a key says otherwise), and the counts of
// the keys that fill a table.
struct Reading {
    Kvt& k;
    Settings& S;  // what is read into (the frame's settings, or a copy at a save)
    bool quiet;   // a save's look at the file: no boxes, the debug value stays
    const char* buf;
    size_t pos;
    const char* p;  // the item ("key=value")
    size_t next;
    int hosts = 0;
    int ucolors = 0;
};

// What a written settings file is built into: every line feed is stored as CR LF (text
// mode), also one inside a value.
struct Writing {
    Kvt& k;
    Settings& S;  // what is written
    int mode;     // 0: the ratio table, 1: the zoom text
    std::string out;
    void line(std::string_view s) {
        for (char c : s) {
            if (c == '\n') out += '\r';
            out += c;
        }
    }
};

// A key of kvterm.txt. The reader matches the name ("name=", any case) at each item and
// reads its value; the writer writes the keys with a head in the table's order (head, then
// the value and a line end) or through their own writers; a new Settings starts with the
// keys' initial values (decimal text for numbers, UTF-8 text; nullptr: the field's own start
// value). A key's own reader gets the value where it stands in the store (NUL-terminated).
using TermKey = st::Key<Settings, Reading, Writing>;

void read_ftpscommand(Reading& r, std::string_view v) {
    Settings& S = r.S;
    S.ftpscommand = st::atol32(v);
    if (S.ftpscommand > 1) {
        S.ftpscommand = 1;
        S.through_command_log = true;
    }
}
void read_winsockver(Reading& r, std::string_view v) { parse_winsockver(r.S, v.data()); }
void read_ftpscnt(Reading& r, std::string_view v) {
    Settings& S = r.S;
    S.ftpscnt = st::atol32(v);
    if (S.ftpscnt < 0 || S.ftpscnt > 10000) {
        if (!r.quiet)
            info_box(0, sj("0<x>10000(ftpscnt)で設定して下さい\n継続する場合は0(no Wait)に調整されます"),
                 sj("$ftpscnt設定値の警告(in kvterm.txt)"));
        S.ftpscnt = 0;
    }
}
void read_ftpssize(Reading& r, std::string_view v) {
    Settings& S = r.S;
    S.ftpssize = st::atol32(v);
    if (S.ftpssize <= 0 || S.ftpssize > 102400) {
        if (!r.quiet)
            info_box(0, sj("0<x<10000(ftpssize)で設定して下さい\n継続する場合は1024に調整されます"),
                 sj("$ftpssize設定値の警告(in kvterm.txt)"));
        S.ftpssize = 1024;
    }
}
void read_perr(Reading& r, std::string_view v) { r.S.perr = st::atol32(v) != 0 ? 1 : 0; }

void read_host(Reading& r, std::string_view) {
    Settings& S = r.S;
    if (r.hosts < HOST_READ_MAX && S.host_name[0] != FACTORY_HOST) {
        if (!take_host_item(r.S, r.p, r.hosts)) r.next = r.pos + 1;
    } else {
        r.next = r.pos + 1;  // passed over like any other text
    }
}
void write_hosts(Writing& w) {
    const Settings& S = w.S;
    for (int i = 0; i < HOST_WRITE_MAX && !S.host_name[i].empty(); ++i)
        w.line(fmt("$host   =  %s\t%s\n", S.host_name[i].c_str(), S.host_ango[i].c_str()));
}

void read_wcolor(Reading& r, std::string_view v) {
    char* e = nullptr;
    long long i = std::strtoll(v.data(), &e, 10);
    if (e != v.data() && *e == ',') {
        const char* c = e + 1;
        char* e2 = nullptr;
        long long cv = std::strtoll(c, &e2, 10);
        if (e2 != c && i >= 0 && i < WCOLOR_MAX)
            r.S.WColor[static_cast<size_t>(i)] = static_cast<uint32_t>(static_cast<unsigned long long>(cv));
    }
}
void write_wcolors(Writing& w) {
    for (int i = 0; i < WCOLOR_MAX; ++i)
        w.line(fmt("$WColor  = %d,%d\n", i, static_cast<int32_t>(w.S.WColor[static_cast<size_t>(i)])));
}

void read_ucolor(Reading& r, std::string_view v) {
    if (r.ucolors < 8) r.S.UColor[static_cast<size_t>(r.ucolors++)] = static_cast<uint32_t>(to_ll(v.data()));
}
void write_ucolors(Writing& w) {
    for (int i = 0; i < 8; ++i)
        w.line(fmt("$UColor  =  %d\n", static_cast<int32_t>(w.S.UColor[static_cast<size_t>(i)])));
}

// The size is written as one of 16, 20, 24 and 32 (another becomes 16, also in memory).
void write_size(Writing& w) {
    Settings& S = w.S;
    if (S.size != 16 && S.size != 20 && S.size != 24 && S.size != 32) S.size = 16;
    w.line(fmt("$size    =  %d\n", S.size));
}

// The program keys: the program text checked against the drive (winjob2 keeps the
// character after the file's "!"); written without the drive letter of a "C:\" path.
void read_winjob(Reading& r, std::string_view v) { r.S.winjob = winjob_check(r.k, v, r.quiet ? 1 : 0); }
void read_winjob2(Reading& r, std::string_view v) { r.S.winjob2 = winjob_check(r.k, v, r.quiet ? 1 : 0) + r.S.bang; }
void read_winjob3(Reading& r, std::string_view v) { r.S.winjob3 = winjob_check(r.k, v, 1); }
void read_winjob4(Reading& r, std::string_view v) { r.S.winjob4 = winjob_check(r.k, v, 1); }
std::string program_text(const std::string& s) {
    return s.size() >= 3 && s[1] == ':' && plat::path::is_separator_at(s, 2) ? s.substr(2) : s;
}
void write_winjob(Writing& w) { w.line(fmt("$winjob  =  %s\n", program_text(w.S.winjob).c_str())); }
void write_winjob2(Writing& w) { w.line(fmt("$winjob2 =  %s\n", program_text(w.S.winjob2).c_str())); }
void write_winjob3(Writing& w) { w.line(fmt("$winjob3 =  %s\n", program_text(w.S.winjob3).c_str())); }
void write_winjob4(Writing& w) { w.line(fmt("$winjob4 =  %s\n", program_text(w.S.winjob4).c_str())); }

void read_fep_pos(Reading& r, std::string_view v) {
    Settings& S = r.S;
    int a = S.fep_kind, b = S.fep_v, c = S.fep_h;
    int got = std::sscanf(v.data(), "%d;%d;%d", &a, &b, &c);
    if (got >= 1) S.fep_kind = a;
    if (got >= 2) S.fep_v = b;
    if (got >= 3) S.fep_h = c;
}
void write_fep_pos(Writing& w) {
    const Settings& S = w.S;
    w.line(fmt("$FEP_POS =  %d;%d;%d\n", S.fep_kind, S.fep_v, S.fep_h));
}

void read_auto_exit(Reading& r, std::string_view v) {
    Settings& S = r.S;
    long long n = to_ll(v.data());
    if (n >= 1000) {
        // A value of 1000 or more would start the exit countdown at once and end the
        // frame right after its first paint: it is reported and not taken.
        if (!r.quiet)
            info_box(0,
                 fmt_sj("$auto_exitの設定値が1000を超えています。($auto_exit=%lld)\n"
                        "必要性がない場合は1000以下で設定して下さい。",
                     n),
                 sj("$auto_exit設定値の警告(in kvterm.txt)"));
    } else if (n >= std::numeric_limits<int16_t>::min()) {
        S.f_autoexit = static_cast<int16_t>(n);
        S.f_autoexit_save = static_cast<int16_t>(n);
    }
}
void write_auto_exit(Writing& w) {
    w.line(fmt("$auto_exit = %d\n", static_cast<int>(w.S.f_autoexit_save)));
}

void read_login_msg(Reading& r, std::string_view v) {
    const char* q = v.data();
    int32_t n = common::get_suuji(&q);
    if (n >= 0 && n < LOGIN_MSG_MAX && *q == ':') {
        r.S.login_msg[static_cast<size_t>(n)] = cut(q + 1, LOGIN_MSG_LEN);
    } else {
        // Not passed over: the scan goes on behind the number and the next byte.
        if (*q) ++q;
        r.next = static_cast<size_t>(q - r.buf);
    }
}
void write_login_msgs(Writing& w) {
    for (int i = 0; i < LOGIN_MSG_MAX; ++i)
        w.line(fmt("$login_msg= %d: %s\n", i, w.S.login_msg[static_cast<size_t>(i)].c_str()));
}

void read_bairitu(Reading& r, std::string_view v) { parse_bairitu(r.S, v.data()); }
void write_bairitu(Writing& w) {
    const Settings& S = w.S;
    const auto& b = S.bairitu;
    if (w.mode == 1)
        w.line(fmt("$bairitu = %s", S.zoom_text.c_str()));
    else
        w.line(fmt("$bairitu =  %d/%d:%d/%d:%d/%d:\n", b[0].num, b[0].den, b[1].num, b[1].den, b[2].num,
                   b[2].den));
}

void read_debug(Reading& r, std::string_view v) {
    if (!r.quiet && r.k.opt.debug == 0) r.k.opt.debug = st::atol32(v);
}

using S_ = Settings;
constexpr auto I = st::Type::integer;
constexpr auto D = st::Type::decimal;
constexpr auto T = st::Type::text;
constexpr auto C = st::Type::custom;

// Every key of kvterm.txt, in the order a written file holds them (keys without a head or
// a writer are read only).
const TermKey kTermKeys[] = {
    {.name = "host=", .type = C, .read = read_host, .write = write_hosts},
    {.name = "WColor=", .type = C, .read = read_wcolor, .write = write_wcolors},
    {.name = "UColor=", .type = C, .read = read_ucolor, .write = write_ucolors},
    {.name = "UP_DOWN_f=", .type = I, .integer = &S_::UP_DOWN_f, .initial = "0", .head = "$UP_DOWN_F =  "},
    {.name = "step=", .type = I, .integer = &S_::step, .initial = "0", .head = "$step    =  "},
    {.name = "size=", .type = I, .integer = &S_::size, .initial = "16", .write = write_size},
    {.name = "winjob=", .type = C, .text = &S_::winjob, .initial = "kvtw.exe", .read = read_winjob, .write = write_winjob},
    {.name = "winjob2=", .type = C, .text = &S_::winjob2, .initial = "kvgp2.exe", .read = read_winjob2, .write = write_winjob2},
    {.name = "winjob3=", .type = C, .text = &S_::winjob3, .initial = "kvhost.exe", .read = read_winjob3, .write = write_winjob3},
    {.name = "winjob4=", .type = C, .text = &S_::winjob4, .initial = "wrvx.exe", .read = read_winjob4, .write = write_winjob4},
    {.name = "font1=", .type = T, .text = &S_::font1, .max = FONT_LEN, .initial = "標準明朝", .head = "$font1   =  "},
    {.name = "font2=", .type = T, .text = &S_::font2, .max = FONT_LEN, .initial = "標準ゴシック", .head = "$font2   =  "},
    {.name = "FEPOMIT=", .type = I, .integer = &S_::FEPOMIT, .initial = "0", .head = "$FEPOMIT =  "},
    {.name = "FEP_POS=", .type = C, .read = read_fep_pos, .write = write_fep_pos},
    {.name = "auto_exit=", .type = C, .read = read_auto_exit, .write = write_auto_exit},
    {.name = "auto_start=", .type = T, .text = &S_::auto_start, .max = AUTO_START_LEN, .initial = "財務メニュー", .head = "$auto_start=  "},
    {.name = "login_msg=", .type = C, .read = read_login_msg, .write = write_login_msgs},
    {.name = "pmagi=", .type = D, .decimal = &S_::pmagi, .initial = "0", .head = "$pmagi\t  = "},
    {.name = "plog=", .type = I, .integer = &S_::plog, .initial = "0", .head = "$plog\t  = "},
    {.name = "pwait=", .type = I, .integer = &S_::pwait, .limits = {0, 600000, 60000}, .initial = "10000", .head = "$pwait\t  = "},
    {.name = "pdat=", .type = I, .integer = &S_::pdat, .initial = "0", .head = "$pdat\t  = "},
    {.name = "linewidth=", .type = I, .integer = &S_::linewidth, .initial = "0", .head = "$linewidth\t  = "},
    {.name = "pmap=", .type = I, .integer = &S_::pmap, .initial = "1", .head = "$pmap  = "},
    {.name = "perr=", .type = I, .integer = &S_::perr, .initial = "0", .read = read_perr, .head = "$perr  = "},
    {.name = "m_kind=", .type = I, .integer = &S_::m_kind, .initial = "0", .head = "$m_kind  = "},
    {.name = "auto_size=", .type = I, .integer = &S_::auto_size, .limits = {1, 1, 0}, .initial = "0", .head = "$auto_size  = "},
    {.name = "printer_sel=", .type = I, .integer = &S_::printer_sel, .initial = "0", .head = "$printer_sel  = "},
    {.name = "debug_title=", .type = T, .text = &S_::debug_title, .max = 99, .initial = "", .head = "$debug_title = "},
    {.name = "bairitu=", .type = C, .read = read_bairitu, .write = write_bairitu},
    // Read only.
    {.name = "winprint=", .type = I, .integer = &S_::winprint, .initial = "0"},
    {.name = "ftpscommand=", .type = I, .integer = &S_::ftpscommand, .initial = "0", .read = read_ftpscommand},
    {.name = "winsockver=", .type = C, .read = read_winsockver},
    {.name = "ftpscnt=", .type = I, .integer = &S_::ftpscnt, .initial = "0", .read = read_ftpscnt},
    {.name = "ftpswait=", .type = I, .integer = &S_::ftpswait, .limits = {0, INT32_MAX, 0}, .initial = "0"},
    {.name = "ftpssize=", .type = I, .integer = &S_::ftpssize, .initial = "1024", .read = read_ftpssize},
    {.name = "debug=", .type = C, .read = read_debug},
};

// The file's reading rule: a key is named at any byte of the stored items, ASCII letters in
// any case (the store has dropped blanks, tabs and quotes already).
constexpr st::Match kMatch = st::Match::prefix_any_case;

void write_key(const TermKey& key, Writing& w) {
    const Settings& S = w.S;
    if (key.write) {
        key.write(w);
        return;
    }
    if (!key.head) return;
    std::string line = key.head;
    switch (key.type) {
    case st::Type::integer: line += std::to_string(S.*key.integer); break;
    case st::Type::decimal: line += fmt("%f", S.*key.decimal); break;
    case st::Type::text:
    case st::Type::name: line += (S.*key.text).c_str(); break;  // as "%s" writes it
    case st::Type::custom: break;
    }
    w.line(line + "\n");
}

}  // namespace

// A new Settings holds the keys' start values; the colours start as the first table.
Settings::Settings() {
    st::apply_initial(std::span<const TermKey>(kTermKeys), *this);
    WColor = default_colour_table(1);
}

std::string mask_secret(std::string_view secret) { return secret.empty() ? "" : "****"; }

namespace {

// A program key that still holds its start value ("kvgp2.exe": no line of the file named
// it) is resolved as a written one is (winjob_check: SysDrv, then SysDrv\qel), quietly:
// the user wrote nothing to be told about, and a missing program shows as before (the
// text stays, its version is -1). Left as it stands, the name would be looked for in the
// current folder, and the form window's version check would fail on an installed suite.
void resolve_program_start_values(Kvt& k, Settings& S) {
    for (const TermKey& key : kTermKeys) {
        const bool program = key.read == read_winjob || key.read == read_winjob2 || key.read == read_winjob3 ||
                             key.read == read_winjob4;
        if (!program || !key.text || !key.initial) continue;
        const std::string start = sj(key.initial);
        if (S.*key.text == start) S.*key.text = winjob_check(k, start, 1);
    }
}

// Reads the file's bytes into S: the stored bytes, then every key the scan meets. quiet: a
// save's look at the file (no boxes, the debug value stays as it is).
void parse_term_file(Kvt& k, Settings& S, std::string_view bytes, bool quiet) {
    for (auto& h : S.host_name) h.clear();
    for (auto& h : S.host_ango) h.clear();
    S.bang.clear();
    size_t at = 0;
    Stored st = read_stored([&] { return text_mode_byte(bytes, at); }, true, &S.bang);
    S.size = 16;
    const char* buf = st.buf.c_str();
    const size_t end = scan_end(st);
    Reading r{k, S, quiet, buf, 0, nullptr, 0};
    size_t pos = 0;
    while (pos < end) {
        const char* p = buf + pos;
        const TermKey* key = st::find_key(std::span<const TermKey>(kTermKeys), std::string_view(p, end - pos), kMatch);
        if (!key) {
            ++pos;
            continue;
        }
        r.pos = pos;
        r.p = p;
        r.next = pos + std::strlen(p) + 1;  // behind the item's terminating zero
        st::store(*key, S, r, std::string_view(p + std::strlen(key->name)));
        pos = r.next;
    }
    resolve_program_start_values(k, S);
}

// The settings as this frame last read or wrote the file (without a chain of older ones).
std::shared_ptr<const Settings> snapshot(const Settings& S) {
    auto copy = std::make_shared<Settings>(S);
    copy->synced.reset();
    return copy;
}

// The written lines of every key of the table, in order (a key's lines end in CR LF; the
// zoom text of mode 1 has none).
std::vector<std::vector<std::string>> rendered_keys(Kvt& k, Settings& S, int mode) {
    std::vector<std::vector<std::string>> keys;
    for (const TermKey& key : kTermKeys) {
        Writing w{k, S, mode, {}};
        write_key(key, w);
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < w.out.size()) {
            size_t end = w.out.find("\r\n", start);
            end = end == std::string::npos ? w.out.size() : end + 2;
            lines.push_back(w.out.substr(start, end - start));
            start = end;
        }
        keys.push_back(std::move(lines));
    }
    return keys;
}

// The text a save writes. Without a file to merge with (none yet, or unreadable) or
// before the first read, every key from this frame. Otherwise the file as it is now
// (`on_disk`), with the keys this frame's user changed since this frame last read or wrote
// it (its values differ from `synced`) taken from this frame: another frame's save in
// between keeps the keys this one did not touch. Keys of several lines (colours, custom
// colours, login texts) go line by line; a list whose length changed (the hosts) goes whole.
std::string settings_text(Kvt& k, int mode, const Settings* on_disk) {
    Settings& S = k.set;
    const auto mine = rendered_keys(k, S, mode);
    std::string out;
    if (!on_disk || !S.synced) {
        for (const auto& lines : mine)
            for (const auto& l : lines) out += l;
        return out;
    }
    Settings base = *S.synced, now = *on_disk;
    const auto was = rendered_keys(k, base, mode), file = rendered_keys(k, now, mode);
    for (size_t i = 0; i < mine.size(); ++i) {
        const auto &m = mine[i], &b = was[i], &f = file[i];
        if (m.size() == b.size() && m.size() == f.size()) {
            for (size_t j = 0; j < m.size(); ++j) out += m[j] != b[j] ? m[j] : f[j];
        } else {
            for (const auto& l : (m != b ? m : f)) out += l;
        }
    }
    return out;
}

}  // namespace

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

    // Only a regular file of a settings file's size: a FIFO, a device or a socket is not
    // opened (the gate), and an oversized file is unreadable like them. One that is there
    // but unreadable is kept as it is: no save of this run writes over it.
    const plat::fs::FileRead file = plat::fs::read_file_judged(S.path, plat::fs::kSettingsFileMax);
    S.unreadable = file.found == plat::fs::Found::unreadable;
    if (file.found != plat::fs::Found::read) {
        error_box(0, sj("設定ﾌｧｲﾙを読み込みできません\n   ") + S.path, sj("端末プログラム"));
        update_frame_menu(k, 0);
        return -1;
    }
    parse_term_file(k, S, file.bytes, false);

    check_versions(k);
    S.synced = snapshot(S);
    return 0;
}

std::string winjob_check(Kvt& k, std::string_view text, int quiet) {
    const std::string t(text);
    // The text as written, after the box (unless quiet) that names what was looked for.
    auto unresolved = [&](const std::string& shown, int err) {
        if (!quiet)
            info_box(0,
                     fmt_sj("$winjob指定プログラムの設定が異常です(%s)\nstat errno(%d)\n$winjob設定を確認して下さい",
                         shown.c_str(), err),
                     "Winjob Check");
        return t;
    };
    if (t.size() <= 3) return unresolved(t, errno);
    // At most 20 pieces of at most 199 bytes each, taken whole: a path with more or longer
    // pieces is not resolved at all (a shorter one would name another program).
    std::vector<std::string> pieces;
    bool whole = true;
    size_t start = 0;
    for (size_t i = 0; i <= t.size() && whole;) {
        bool sep = i == t.size() || plat::path::is_separator_at(t, i);
        if (sep) {
            if (i > start) {
                whole = i - start <= 199 && pieces.size() < 20;
                if (whole) pieces.push_back(t.substr(start, i - start));
            }
            start = i + 1;
            ++i;
        } else {
            i += plat::text::char_length_at(t, i);
        }
    }
    if (!whole) return unresolved(t, ENAMETOOLONG);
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
    // The platform's one rule for program files (a regular file, the ".exe" ending
    // optional in any case), the same the window start uses.
    auto present = [](const std::string& p) { return plat::process::program_file(p).has_value(); };
    if (present(a)) return a;
    if (present(b)) return b;
    return unresolved(a + " & " + b, ENOENT);
}

void write_term_settings(Kvt& k, plat::win::HWND owner, int mode) {
    Settings& S = k.set;
    if (S.path.empty()) S.path = k.opt.settings_file.empty() ? default_settings_path(k)
                                                               : k.opt.settings_file;
    const int ds = k.opt.debug_state;
    if (ds >= 6 && ds <= 8)
        frame_log(k, ds == 6 ? "delwin.txt" : "netdown.txt",
                  fmt("save_file : f_autoexit(%d), f_autoexit_save", static_cast<int>(S.f_autoexit)));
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
    // Several frames share the file: under its lock the save reads it as it is now and
    // changes only what this frame's user changed (settings_text). A file that is there but
    // cannot be read (too large, no read right, no regular file) is never written over:
    // its lines would be lost.
    const plat::fs::Rewrite done = plat::fs::rewrite_file(
        S.path, plat::fs::kSettingsFileMax,
        [&](const plat::fs::FileRead& old) -> std::optional<std::string> {
            std::unique_ptr<Settings> on_disk;
            if (S.synced && old.found == plat::fs::Found::read) {
                on_disk = std::make_unique<Settings>(*S.synced);
                parse_term_file(k, *on_disk, old.bytes, true);
            }
            return settings_text(k, mode, on_disk.get());
        },
        true);
    if (done == plat::fs::Rewrite::unreadable) {
        S.unreadable = true;
        error_box(owner, sj("設定ﾌｧｲﾙを読み込みできないため保存しませんでした\n   ") + S.path, sj("端末プログラム"));
        return;
    }
    if (done != plat::fs::Rewrite::written) {
        const uint32_t err = plat::error::last_error();
        // A file the user made read-only is kept as it is; saying so once is enough, every
        // later save of the run is refused the same way.
        const uint32_t attrs = plat::fs::get_file_attributes(S.path);
        if (err == plat::error::ERROR_ACCESS_DENIED && attrs != plat::fs::INVALID_FILE_ATTRIBUTES &&
            (attrs & plat::fs::FILE_ATTRIBUTE_READONLY) && !(attrs & plat::fs::FILE_ATTRIBUTE_DIRECTORY)) {
            if (!S.read_only_told)
                error_box(owner, sj("設定ファイルが読み取り専用のため保存しませんでした\n   ") + S.path,
                          sj("端末プログラム"));
            S.read_only_told = true;
            return;
        }
        if (err == plat::error::ERROR_DISK_FULL)
            error_box(owner, sj("ファイル書き込みエラー"), " ");
        else
            error_box(owner, " File Create Error " + S.path, " ");
        return;
    }
    ::chmod(host->c_str(), 0600);
    // What the file holds now for the keys this frame changed is this frame's value, and
    // for the others this frame's value is still the one it had.
    S.synced = snapshot(S);
    if (mode == 1)
        ui::message_box(k.opt.hwnd,
                        sj("kvterm.txtへ保存されました。\n設定を反映させる場合は、端末プログラムを再起動して下さい。"),
                        "qel\\kvterm.txt", ui::MB_OK);
}

}  // namespace kvt
