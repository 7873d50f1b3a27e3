// The settings file kvtwterm.txt and the log writer WriteErrorKVTW.
#include "textwin/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/settings_table.h"
#include "common/text_helpers.h"
#include "plat/base/clock/clock.h"
#include "plat/base/fs/fs.h"
#include "plat/base/log/log.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "textwin/kvtw.h"

namespace kvtw {

namespace {

namespace st = common::settings;
using Key = st::Key<KvtwSettings>;
constexpr auto I = st::Type::integer;
constexpr auto T = st::Type::text;

// The file's reading rule: lines are read in pieces of up to 199 characters, as a 200-byte
// line buffer does (the rest of a longer line is a line of its own); a piece of fewer than 3
// bytes is skipped, the others are trimmed at their end, and a key is the start of the
// line, byte for byte.
constexpr st::LineRule kLines{199, 3, false};
constexpr st::Match kMatch = st::Match::prefix;

// Every key of kvtwterm.txt. debug_bk_color_* and debug_txt_color_* are accepted and have no
// effect: they name no key here.
const Key kKeys[] = {
    {.name = "debug=", .type = I, .integer = &KvtwSettings::debug},
    {.name = "ESC104WaitTime=", .type = I, .integer = &KvtwSettings::esc104_wait},
    {.name = "prt_debug=", .type = I, .integer = &KvtwSettings::prt_debug},
    {.name = "scr_debug=", .type = I, .integer = &KvtwSettings::scr_debug},
    {.name = "kvt_readwrite=", .type = I, .integer = &KvtwSettings::kvt_readwrite},
    {.name = "new_debug=", .type = I, .integer = &KvtwSettings::new_debug},
    {.name = "debug_title=", .type = T, .text = &KvtwSettings::debug_title},
};

}  // namespace

std::vector<std::string> kvtw_setting_names() {
    std::vector<std::string> names;
    for (const Key& key : kKeys) names.emplace_back(key.name);
    return names;
}

void parse_kvtw_settings(KvtwSettings& s, std::string_view text) {
    st::for_each_line(text, kLines, [&](std::string_view piece) {
        std::string line(piece);
        common::TrimText(line, 1);
        if (const Key* key = st::find_key<Key>(kKeys, line, kMatch))
            st::store(*key, s, s, std::string_view(line).substr(std::strlen(key->name)));
    });
}

void read_kvtw_settings(Kvtw& k) {
    KvtwSettings& s = k.set;
    std::string path = base_path(k, "qel\\kvtwterm.txt");
    if (!plat::fs::exists(path)) {
        s.found = false;
        s.debug = 0;
        if (auto t = plat::fs::read_file(base_path(k, "qel\\kvinf\\Kvtwdebug")))
            s.debug = atol32(std::string_view(*t).substr(0, 8));
        return;
    }
    s.found = true;
    // A FIFO, a device, a folder or an oversized file reads as no settings (the defaults).
    auto text = plat::fs::read_file(path, plat::fs::kSettingsFileMax);
    if (!text) {
        s.debug = 0;
        return;
    }
    parse_kvtw_settings(s, *text);
    if (s.new_debug != 0) {
        // The traces of host data go there: a folder only its user can enter.
        const std::string crt_dir = base_path(k, "qel\\work\\kvtw_crt");
        plat::fs::create_directories(crt_dir);
        if (auto host = plat::path::to_host(crt_dir)) {
            struct stat st{};
            if (::lstat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
                ::chmod(host->c_str(), 0700);
        }
    }
}

std::string keystroke_log_header() {
    return plat::text::sj("【注意】このファイルには入力したキー(キーストローク)とホストのデータが記録されます。") +
           " This log holds keystrokes and host data.";
}

int open_private_log(const std::filesystem::path& host, int flags, struct stat* st_out) {
    int fd = plat::fs::open_named_host(host, flags | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    if (st_out) *st_out = st;
    return fd;
}

bool append_keystroke_log(std::string_view win_path, std::string_view bytes, bool crlf) {
    auto host = plat::path::to_host(win_path);
    if (!host) return false;
    struct stat st{};
    int fd = open_private_log(*host, O_WRONLY | O_APPEND, &st);
    if (fd < 0) return false;
    std::string out;
    if (st.st_size == 0) out = keystroke_log_header() + (crlf ? "\r\n" : "\n");
    out.append(bytes);
    const char* p = out.data();
    std::size_t left = out.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

bool keystroke_trace(std::string_view win_path, std::string_view text) {
    plat::log::LineOptions opt;   // stamp with hundredths, line end, CR LF: "a+t"
    return append_keystroke_log(win_path, plat::log::format_line(text, opt, plat::clock::local_time()), true);
}

std::string received_marker() { return plat::text::sj("【ｺﾏﾝﾄﾞを受信しました】\n"); }

bool new_debug_is(const Kvtw& k, std::initializer_list<int> values) {
    for (int v : values)
        if (k.set.new_debug == v) return true;
    return false;
}

void WriteErrorKVTW(Kvtw& k, std::string_view text, int level) {
    const char* file = nullptr;
    int32_t d = k.set.debug;
    switch (level) {
        case 0:
        case 1: if (!(d & 1)) return; file = "KvtwErrorLog.txt"; break;
        case 2: if (!(d & 4)) return; file = "KvtwErrorLog.txt"; break;
        case 3: if (!(d & 32)) return; file = "KvtwTestLog.txt"; break;
        case 4: if (!(d & 1)) return; file = "KvtwTestLog_2.txt"; break;
        default: file = "KvtwErrorLog.txt"; break;
    }
    bool marker = text == received_marker();
    if (marker && k.set.last_was_marker) return;
    k.set.last_was_marker = marker;

    std::string path = base_path(k, std::string("qel\\kvinf\\") + file);
    auto t = plat::clock::local_time();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "<%4d/%2d/%d %2d:%2d:%2d> ", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    std::string title = k.st.hwnd ? plat::win::get_window_text(k.st.hwnd) : k.st.title;
    title = std::string(plat::text::truncate_cp932(title, 49));
    std::string line = stamp + title + plat::text::sj("は ") + std::string(text) + "\n";
    // Mode "a+" is the run time's text mode: every "\n" is stored as CR LF. Level 1 carries
    // typed keys and host data: the file is private (see settings.h).
    plat::log::LineOptions as_text;
    as_text.stamp = plat::log::Stamp::none;
    as_text.newline = false;
    if (!append_keystroke_log(path, plat::log::format_line(line, as_text, t), true)) {
        if (k.st.hwnd) plat::win::set_window_text(k.st.hwnd, path);
    }
}

}  // namespace kvtw
