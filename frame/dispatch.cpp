// The host command dispatcher: one complete host block at a time.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/strfmt.h"
#include "common/get_suuji.h"
#include "frame/children.h"
#include "frame/filexfer.h"
#include "frame/framelog.h"
#include "frame/kvt.h"
#include "frame/link.h"
#include "plat/base/clock/clock.h"
#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "plat/win/win.h"

namespace kvt {

namespace {

using plat::text::sj;
namespace ui = plat::ui;
namespace win = plat::win;

constexpr int kPopupEntries = 50;
constexpr int kPopupEntrySize = 40;
constexpr int kPopupMaxIndex = 20;     // entries 0..20 are taken
constexpr int kRefusalMax = 99;
constexpr int kReplyMax = 79;          // bytes of the 'I' reply kept
constexpr int kClockSkewMax = 300;     // seconds
constexpr size_t kKeyMax = 1 << 20;    // longest key block the 'z' command may ask for

// A copy of one dispatched block. The spare zero bytes behind cmd_buf's size let 'W'
// cover its length without reading past the copy.
struct Block {
    std::array<uint8_t, kCmdBufSize + 8> buf{};
    int soh_count = 0;
    bool variable() const { return buf[0] == kLinkSoh; }
    const char* text(size_t off) const { return reinterpret_cast<const char*>(buf.data() + off); }
    const uint8_t* bytes(size_t off) const { return buf.data() + off; }
};

// atol over at most n bytes: blanks, an optional sign, digits.
long atol_n(const char* p, size_t n) {
    size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    bool neg = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) neg = p[i++] == '-';
    long v = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
        v = v * 10 + (p[i] - '0');
        if (v > 100000000L) break;
        ++i;
    }
    return neg ? -v : v;
}

// The screen in pixels (SM_CXSCREEN, SM_CYSCREEN): the whole screen, not the work area.
void screen_size(int* w, int* h) {
    *w = win::get_system_metrics(win::SM_CXSCREEN);
    *h = win::get_system_metrics(win::SM_CYSCREEN);
}

// ---- 'D' ------------------------------------------------------------------------------------
void cmd_clock(Kvt& k, const Block& b) {
    const char* p = b.text(6);
    common::get_suuji(&p);
    if (*p) ++p;
    const std::string clock_text = p;
    int v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = common::get_suuji(&p);
        if (i < 5 && *p) ++p;
    }
    if (*p != 'T') return;
    plat::clock::SystemTime now = plat::clock::local_time();
    std::string message;
    if (v[0] != now.year || v[1] != now.month || v[2] != now.day) {
        message = sj("ホストの時計と日付が一致しません ");
    } else {
        long local = now.hour * 3600L + now.minute * 60L + now.second;
        long host = v[3] * 3600L + v[4] * 60L + v[5];
        long diff = std::labs(local - host);
        if (diff > kClockSkewMax) {
            message = common::fmt_sj("ホストと時計が %ld 秒ずれています", diff);
        }
    }
    if (message.empty()) return;
    ui::message_box(k.opt.hwnd, message + "\n" + clock_text, " ", ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
}

// ---- 'I' ------------------------------------------------------------------------------------
// True when the field after the fourth ':' of the whole block (up to a ',') is "2".
bool excel_field(const Block& b) {
    const char* s = b.text(0);
    int colons = 0;
    while (*s && colons < 4) {
        if (*s == ':') ++colons;
        ++s;
    }
    if (colons < 4) return false;
    std::string field;
    while (*s && *s != ':' && *s != ',' && field.size() < 199) field += *s++;
    return field == "2";
}

void cmd_info(Kvt& k, const Block& b) {
    LinkState& L = k.link;
    L.popup_count = 0;
    L.popup_table.fill(0);
    const char* data = b.text(6);
    if (strcmp2(data, "HOST", 4) != 0) {
        L.refusal_text.assign(data, strnlen(data, kRefusalMax));
        std::string text = sj("端末実行不可\n[") + data + "]\n";
        ui::message_box(k.opt.hwnd, text, " ", ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
        return;
    }
    int sw = 0, sh = 0;
    screen_size(&sw, &sh);
    int size = k.set.size > 0 ? k.set.size : 16;
    int cols = sw * 16 / size, rows = sh * 16 / size;
    char reply[512];
    std::snprintf(reply, sizeof reply, "w95-V%d.%02d:%d:%d: %s %s", k.opt.edition / 100,
                  k.opt.edition % 100, cols, rows, k.opt.DoingDrv.c_str(), k.set.zoom_mid.c_str());
    std::string before = reply;
    std::string sent = before;
    if (sent.size() > static_cast<size_t>(kReplyMax)) {
        ui::message_box(k.opt.hwnd,
                        sj("Iコマンドで送信する端末情報が80バイトを超えています。\n送信サイズの仕様を再考してください\n"
                           "端末情報は正常に送信されません\nこのメッセージが出た場合は、ベルモラへ連絡して下さい"),
                        "", ui::MB_OK);
        sent.resize(kReplyMax);
    }
    if (k.opt.debug_state == 10) {
        frame_log(k, "terminfo.log", sj("Iコマンド(") + before + ")");
        frame_log(k, "terminfo.log", sj("Iコマンド(") + sent + ")");
        ui::message_box(k.opt.hwnd, before, sj("ホスト送信情報:79バイト制限カット前"),
                        ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
        ui::message_box(k.opt.hwnd, sent, sj("ホスト送信情報:79バイト制限カット後"),
                        ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
        if (k.opt.hwnd) win::set_window_text(k.opt.hwnd, sent);
    }
    msg_send(k, 'I', 99, sent);
    if (excel_field(b)) k.opt.excelflg = 1;
}

// ---- 'N' ------------------------------------------------------------------------------------
void cmd_newwin(Kvt& k, int window, const Block& b) {
    int kind = static_cast<int>(atol_n(b.text(6), kCmdBufSize));
    if (kind < 1 || kind > 3 || k.set.gpx_flag == 0) kind = 0;
    int all = 1, forms = kind != 0 ? 1 : 0;
    for (const CoproEntry& e : k.kids.copro) {
        if (e.st == CO_ST_FREE) continue;
        ++all;
        if (e.co_type == CO_TYPE_FORM) ++forms;
    }
    int left = 50;
    if (all >= 27) left = 30 - all;
    if (forms >= 18) left = 20 - forms;
    if (left < 5) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s%d%s", sj("表示できるウィドウ枚数が残り ").c_str(), left,
                      sj(" 枚です\nこれ以上開かないで下さい\n").c_str());
        ui::message_box(k.opt.hwnd, buf, sj("端末"), ui::MB_SYSTEMMODAL);
    }
    static constexpr int kProgram[4] = {COPRON_TEXT, COPRON_FORM, COPRON_FORM, COPRON_TYPE3};
    static constexpr int kWhite[4] = {0, 1, 0, 0};
    newwin(k, window, kProgram[kind], kWhite[kind]);
}

// ---- 'P' ------------------------------------------------------------------------------------
void cmd_popup(Kvt& k, int length, const Block& b) {
    LinkState& L = k.link;
    if (length == 0) {
        if (k.opt.hwnd) win::show_window(k.opt.hwnd, win::SW_SHOWMAXIMIZED);
        if (!k.set.auto_start.empty() && L.start_menu_sent == 0) {
            win::set_cursor_pos(100, 100);
            msg_send(k, 'B', 99, k.set.auto_start);
            L.start_menu_sent = 1;
        }
        return;
    }
    if (L.popup_count > kPopupMaxIndex) return;
    const char* data = b.text(6);
    size_t n = strnlen(data, static_cast<size_t>(std::min(length, kPopupEntrySize - 1)));
    char* entry = L.popup_table.data() + static_cast<size_t>(L.popup_count) * kPopupEntrySize;
    std::memset(entry, 0, kPopupEntrySize);
    std::memcpy(entry, data, n);
    ++L.popup_count;
    if (k.opt.debug_state == 1)
        ui::message_box(k.opt.hwnd, sj("cmd_ex()内：POPUP登録"), "WRVX", ui::MB_SYSTEMMODAL);
    static_assert(kPopupEntries * kPopupEntrySize == 2000);
}

// ---- 'L' and 'W' ------------------------------------------------------------------------------
void log_crt(Kvt& k, char letter, int window, const uint8_t* data, int length) {
    if (k.opt.debug != 2) return;
    char head[80];
    std::snprintf(head, sizeof head, "%c", letter);
    std::string text = sj("■comd_ex : ") + head +
                       sj("コマンド受信時 : crt_data_send(送信先wno[") + std::to_string(window) +
                       sj("],送るBuffer【") +
                       std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(std::max(length, 0)))) +
                       sj("】,送る長さ[") + std::to_string(length) + sj("]) : 自分hwnd=[") +
                       std::to_string(k.opt.hwnd) + "]";
    frame_log(k, "crt_data_send.txt", text);
}

// ---- 'F' and 'f' (file transfer, frame/filexfer.cpp) -------------------------------------------
// The data of a file command: up to its first NUL, and without the EOT that ends a variable
// block (it is the block's end, not part of a name).
std::string_view file_command_data(const Block& b) {
    const char* d = b.text(6);
    std::string_view s(d, strnlen(d, kCmdBufSize - 6));
    if (b.variable() && !s.empty() && static_cast<uint8_t>(s.back()) == kLinkEot) s.remove_suffix(1);
    return s;
}

// ---- 'z' ------------------------------------------------------------------------------------
void cmd_link_setup(Kvt& k, const Block& b) {
    LinkState& L = k.link;
    if (L.current_login.empty()) return;
    const char* p = b.text(6);
    int32_t n[4];
    for (int i = 0; i < 4; ++i) {
        n[i] = common::get_suuji(&p);
        if (i < 3) {
            if (*p != ':') return;
            ++p;
        }
    }
    // The new check text goes over the start of the login's check-text file (created when
    // missing, never truncated; it holds a secret, so it is private to the user).
    FILE* f = plat::fs::open_file(L.check_text_path, "r+b", true);
    if (!f) f = plat::fs::open_file(L.check_text_path, "w+b", true);
    if (!f) return;
    std::string check = derive_check_text(n[0], n[1]);
    size_t written = std::fwrite(check.data(), 1, check.size(), f);
    std::fclose(f);
    if (written < check.size()) return;
    msg_send(k, 'z', 0, "C");
    L.current_login.clear();
    if (n[3] == 0) {
        if (L.sslmode == 0)
            ui::message_box(k.opt.hwnd, sj("通信は暗号化されてません\nなるべく暗号を使うようにしてください"),
                            sj("端末"), ui::MB_SYSTEMMODAL | ui::MB_ICONWARNING);
        return;
    }
    // The key length and offset come from the host: both must lie inside the key file.
    if (n[3] < 0 || n[2] < 0 || static_cast<size_t>(n[3]) > kKeyMax) {
        frame_log(k, "netdown.txt", "comd_ex(z): key length or offset refused");
        return;
    }
    FILE* kf = plat::fs::open_file(L.key_file_path, "rb");
    if (!kf) return;
    std::vector<uint8_t> key(static_cast<size_t>(n[3]));
    bool ok = std::fseek(kf, n[2], SEEK_SET) == 0 && std::fread(key.data(), 1, key.size(), kf) == key.size();
    std::fclose(kf);
    if (!ok) {
        frame_log(k, "netdown.txt", "comd_ex(z): key outside the key file refused");
        return;
    }
    L.send_key.block = key;
    L.recv_key.block = key;
    L.send_key.pos = key.size();
    L.recv_key.pos = key.size();
    L.scramble_state = 1;
}

}  // namespace

std::string derive_check_text(int32_t a, int32_t b) {
    static constexpr char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    uint32_t x = static_cast<uint32_t>(a) * 2654435761u ^ static_cast<uint32_t>(b) * 40503u ^ 0x5EEDu;
    std::string s;
    s += static_cast<char>('A' + x % 26);
    for (int i = 0; i < 9; ++i) {
        x = x * 1103515245u + 12345u;
        s += kAlnum[(x >> 16) % 62];
    }
    return s;
}

void comd_ex(Kvt& k) {
    LinkState& L = k.link;
    Block b;
    std::copy(L.blocks.cmd_buf.begin(), L.blocks.cmd_buf.begin() + kCmdBufSize, b.buf.begin());
    b.soh_count = L.blocks.soh_count;

    int length = b.variable() ? b.soh_count : static_cast<int>(atol_n(b.text(4), 2));
    if (length < 0) return;
    const int window = static_cast<int>(atol_n(b.text(1), kCmdBufSize - 1));
    // Clear before acting: the command works on its copy, and a nested OnSock (inside a box
    // of this command) assembles its next block into the cleared buffer untouched.
    std::fill(L.blocks.cmd_buf.begin(), L.blocks.cmd_buf.end(), 0);

    const char letter = static_cast<char>(b.buf[3]);
    switch (letter) {
    case 'D':
        cmd_clock(k, b);
        break;
    case 'E':
        delwin(k, window, 1);
        break;
    case 'F':
        ftp_put_command(k, file_command_data(b));
        break;
    case 'I':
        cmd_info(k, b);
        break;
    case 'L': {
        int n = static_cast<int>(strnlen(b.text(6), kCmdBufSize - 6));
        log_crt(k, 'L', window, b.bytes(6), n);
        crt_data_send(k, window, b.bytes(6), n);
        break;
    }
    case 'N':
        cmd_newwin(k, window, b);
        break;
    case 'P':
        cmd_popup(k, length, b);
        break;
    case 'Q':
        send_win_sizes(k, window);
        break;
    case 'W': {
        // The length may cover bytes behind the data (EOT and NUL of a variable block);
        // it never covers more than the block buffer holds.
        int n = std::min(length, kCmdBufSize - 6);
        log_crt(k, 'W', window, b.bytes(6), n);
        crt_data_send(k, window, b.bytes(6), n);
        break;
    }
    case 'b':
        ui::message_box(k.opt.hwnd, b.text(6), sj("注意"), ui::MB_SYSTEMMODAL | ui::MB_ICONWARNING);
        break;
    case 'f':
        ftp_get_command(k, window, file_command_data(b));
        break;
    case 'z':
        cmd_link_setup(k, b);
        break;
    default:
        break;
    }
}

}  // namespace kvt
