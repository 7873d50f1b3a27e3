// Connection to the host: host text, TLS relay start, connect, link key set-up, cut.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/core/ca_bundle.h"
#include "common/core/keepalive.h"
#include "common/core/strfmt.h"
#include "common/core/relay_exit.h"
#include "common/text_helpers.h"
#include "frame/children.h"
#include "frame/framelog.h"
#include "frame/filexfer.h"
#include "frame/kvt.h"
#include "frame/leftovers.h"
#include "frame/link.h"
#include "frame/colours.h"
#include "frame/gaiji.h"
#include "frame/menus.h"
#include "frame/startup.h"
#include "plat/base/clock/clock.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/fs/unique_folder.h"
#include "plat/base/net/lookup.h"
#include "plat/base/net/tcp_state.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/ui/msgbox.h"
#include "plat/win/win.h"

namespace kvt {

namespace {

using plat::text::sj;
namespace ui = plat::ui;
namespace win = plat::win;
namespace fs = std::filesystem;

constexpr int kDefaultPort = 9000;
constexpr int kLoginMax = 29;          // "id_<login>.txt" must fit 50 bytes with "C:\qel\kvnet\"
constexpr int kReportPollMs = 500;
constexpr size_t kReportReadMax = 300;
constexpr size_t kCertReadMax = 999900;
constexpr int kKeyFirst = 3999, kKeyLast = 1000;
constexpr uint32_t kRelayEndMs = 1000;  // a relay given up: its end (SIGKILL) before its folder goes

bool trace_net(const Kvt& k) { return k.opt.debug_state == 7 || k.opt.debug_state == 8; }

// ---- the waits of a connect ---------------------------------------------------------------
// A connect waits with the frame's loop running (paint, menus, timers, the close): the name
// lookup on a worker thread, the connect non-blocking, the relay's report polled. The close
// or an ending signal (whose close may run inside the wait) ends the attempt at once and
// quietly: the frame is going.

enum class WaitEnd { kDone, kTimedOut, kAbandoned };

bool attempt_abandoned(const Kvt& k) { return k.opt.exited || plat::process::end_signal() != 0; }

// Runs the loop until done() holds or bound_ms have passed.
WaitEnd wait_in_loop(const Kvt& k, const std::function<bool()>& done, int bound_ms) {
    const uint64_t end = plat::clock::tick_count64() + static_cast<uint64_t>(bound_ms);
    const bool ended = win::run_modal_loop([&] { return done() || plat::clock::tick_count64() >= end; });
    if (!ended || attempt_abandoned(k)) return WaitEnd::kAbandoned;
    return done() ? WaitEnd::kDone : WaitEnd::kTimedOut;
}

// The first IPv4 address of `name` into *addr (nullopt: not found, or no answer within
// kLookupMs), looked up on a worker the frame can leave (plat::net::NameLookup) while its
// loop runs. An address written as numbers is taken at once.
WaitEnd lookup_ipv4(const Kvt& k, const std::string& name, std::optional<in_addr>* addr) {
    *addr = std::nullopt;
    plat::net::NameLookup job(name, AF_INET);
    const WaitEnd end = job.done() ? WaitEnd::kDone : wait_in_loop(k, [&] { return job.done(); }, kLookupMs);
    if (end != WaitEnd::kDone) return end;
    const auto found = job.addresses();
    if (!found.empty()) *addr = reinterpret_cast<const sockaddr_in*>(&found.front().addr)->sin_addr;
    return end;
}

// Connects sock to addr without blocking the loop, at most kConnectMs; *error: 0 when
// connected, ETIMEDOUT when not answered in time, else the connect's error number. The
// socket's own mode comes back afterwards.
WaitEnd connect_in_loop(const Kvt& k, int sock, const sockaddr_in& addr, int* error) {
    const int flags = ::fcntl(sock, F_GETFL, 0);
    ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    WaitEnd end = WaitEnd::kDone;
    *error = 0;
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        *error = errno;
        if (*error == EINPROGRESS) {
            auto answered = [sock] {
                pollfd p{sock, POLLOUT, 0};
                return ::poll(&p, 1, 0) > 0;
            };
            end = wait_in_loop(k, answered, kConnectMs);
            *error = ETIMEDOUT;
            socklen_t len = sizeof *error;
            if (end == WaitEnd::kDone && ::getsockopt(sock, SOL_SOCKET, SO_ERROR, error, &len) != 0) *error = errno;
        }
    }
    ::fcntl(sock, F_SETFL, flags);
    return end;
}

// The connection's texts in the frame window: kept as the link's status, which the paint
// draws (a text drawn straight onto the window would be lost at the next repaint, or drawn
// over whatever the window showed).
struct FrameDC {
    Kvt& k;
    explicit FrameDC(Kvt& kvt) : k(kvt) {}
    void text(int x, int y, const std::string& s) const { show_link_status(k, x, y, s); }
};

int box(Kvt& k, const std::string& text, const std::string& caption, unsigned style) {
    return ui::message_box(k.opt.hwnd, text, caption, style);
}

// The parts of a host text.
struct HostParts {
    bool ssl = false;
    std::string address;  // address part (port included)
    std::string login;
};

HostParts split_host_text(const std::string& text) {
    HostParts h;
    size_t pos = 0;
    if (text.size() >= 4 && strcmp2(text.c_str(), "ssl:", 4) == 0) {
        h.ssl = true;
        pos = 4;
    }
    if (text.compare(pos, 2, "//") == 0) {
        std::string rest = text.substr(pos + 2);
        size_t slash = rest.find('/');
        h.address = rest.substr(0, slash);
        if (slash != std::string::npos) h.login = rest.substr(slash + 1);
    } else {
        h.address = text;
    }
    return h;
}

// Whether the address part (from `from` on, past a "ssl:") is written as an IPv6 address:
// in brackets, or with more than one ':' (a host name and a port have one at most).
bool ipv6_form(const std::string& address, size_t from) {
    if (address.find_first_of("[]", from) != std::string::npos) return true;
    const size_t colon = address.find(':', from);
    return colon != std::string::npos && address.find(':', colon + 1) != std::string::npos;
}

// A login ID names the check-text file "id_<login>.txt": it must fit the file name and
// must not name anything outside the key folder.
bool login_id_valid(const std::string& login) {
    if (login.empty() || login.size() > static_cast<size_t>(kLoginMax)) return false;
    // By character: a double-byte character ending in the byte 0x5C or 0x7C is a letter.
    if (!plat::path::valid_name(login) || plat::path::first_separator(login) != std::string::npos) return false;
    for (unsigned char c : login)
        if (c == 0x7F) return false;
    return login != "." && login != "..";
}

std::string key_folder(const Kvt& k) { return k.opt.SysDrv + "\\qel\\kvnet"; }

std::string key_path(const std::string& folder, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "\\ango_%04d", number);
    return folder + name;
}

// A key file passes when it opens, carries its own number in its first two bytes (low byte
// first) and its check register over the whole file comes out 0.
bool key_file_ok(Kvt& k, const std::string& path, int number) {
    auto bytes = plat::fs::read_file(path);
    if (!bytes) return false;
    if (k.opt.sysprint)
        box(k, path, sj("暗号パス"), ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
    if (bytes->size() < 2) return false;
    int own = static_cast<uint8_t>((*bytes)[0]) | (static_cast<uint8_t>((*bytes)[1]) << 8);
    if (own != number) return false;
    uint16_t reg = 0;
    for (char c : *bytes) reg = crc16_step(reg, static_cast<uint8_t>(c));
    return reg == 0;
}

// The numbers kKeyLast..kKeyFirst for which the folder holds an entry "ango_%04d" (any
// case), highest first. One listing instead of one path lookup per possible number.
std::vector<int> listed_key_numbers(const std::string& folder) {
    std::vector<int> numbers;
    for (const plat::fs::FindData& f : plat::fs::find_files(folder + "\\ango_*")) {
        const std::string& name = f.name;
        if (name.size() != 9 || !plat::path::names_equal(std::string_view(name).substr(0, 5), "ango_")) continue;
        int n = 0;
        bool digits = true;
        for (size_t i = 5; i < 9 && digits; ++i) {
            digits = name[i] >= '0' && name[i] <= '9';
            n = n * 10 + (name[i] - '0');
        }
        if (digits && n >= kKeyLast && n <= kKeyFirst) numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end(), std::greater<int>());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

}  // namespace

int find_link_key(Kvt& k, const std::string& folder, std::string* path) {
    // The numbers are tried from the highest down, as a walk from 3999 to 1000 would, but
    // only those the folder holds: every other number has no file to open.
    for (int n : listed_key_numbers(folder)) {
        std::string p = key_path(folder, n);
        if (!plat::fs::exists(p)) continue;
        if (key_file_ok(k, p, n)) {
            if (path) *path = p;
            return n;
        }
    }
    return 0;
}

namespace {

// The link key set-up after the connect (a login ID is given).
void link_key_setup(Kvt& k, const FrameDC& dc) {
    LinkState& L = k.link;
    const std::string folder = key_folder(k);
    plat::fs::create_directories(folder);
    int number = 0;
    std::string path;
    if (L.sslmode != 1) {
        number = find_link_key(k, folder, &path);
        if (number != 0 && !L.current_param.empty()) {
            const std::string wanted = folder + "\\" + L.current_param;
            bool found = false;
            for (int n = number; n >= kKeyLast; --n) {
                std::string p = key_path(folder, n);
                if (!plat::path::names_equal(p, wanted)) continue;
                if (plat::fs::exists(p) && key_file_ok(k, p, n)) {
                    number = n;
                    path = p;
                    found = true;
                }
                break;
            }
            if (!found)
                box(k, sj("指定の暗号ファイルは存在していません。\nなるべく指定の暗号ファイルを使うようにしてください"),
                    sj("端末"), ui::MB_SYSTEMMODAL | ui::MB_ICONWARNING);
        }
    }
    L.key_file_path = path;
    char shown[64];
    std::snprintf(shown, sizeof shown, "\\ango_%04d", number);
    dc.text(20, 100, folder + shown);
    plat::clock::sleep_ms(100);

    L.check_text_path = folder + "\\id_" + L.login_id + ".txt";
    std::string check;
    if (auto bytes = plat::fs::read_file(L.check_text_path)) {
        check = bytes->substr(0, 100);
        size_t end = check.find_first_of(std::string("\0\r\n", 3));
        if (end != std::string::npos) check.resize(end);
    }
    dc.text(20, 140, sj("パスワード確認中"));
    char a[64];
    std::snprintf(a, sizeof a, "A%s %d", L.login_id.c_str(), number);
    msg_send(k, 'z', 0, a);
    msg_send(k, 'z', 0, "B" + check);
    L.current_login = L.login_id;
}

// The private folder of one relay start's report file.
std::string make_report_folder() {
    auto tmp = plat::path::to_host(plat::path::temp_directory());
    if (!tmp) return {};
    std::error_code ec;
    fs::create_directories(*tmp, ec);
    std::string templ = (*tmp / "sl2XXXXXX").string();
    if (!plat::fs::create_unique_folder_host(templ)) return {};
    auto w = plat::path::to_windows(templ);
    // Held while it is in use: a frame's start removes only folders nobody holds.
    if (!w || !hold_folder(*w)) {
        fs::remove_all(templ, ec);
        return {};
    }
    return *w;
}

void remove_report_folder(LinkState& L) {
    if (L.report_dir.empty()) return;
    if (auto host = plat::path::to_host(L.report_dir)) {
        std::error_code ec;
        fs::remove_all(*host, ec);
    }
    let_go_folder(L.report_dir);
    L.report_dir.clear();
}

// The relay's report about the CA bundle ("E 有効な証明書 cert_velmorac.pem がありません %d")
// names only a number: the box adds which check failed and what to do.
std::string bundle_problem_text(const std::string& report) {
    const std::string head = sj("E 有効な証明書 cert_velmorac.pem がありません ");
    if (report.compare(0, head.size(), head) != 0) return {};
    const long code = std::strtol(report.c_str() + head.size(), nullptr, 10);
    const std::string file = std::string(1, plat::path::current_drive()) + ":\\qel\\cert_velmorac.pem";
    switch (code) {
    case -99: return file + sj(" がないか読めません。");
    case -98: return file + sj(" が短すぎます (1000 バイト未満)。");
    case -97: return file + sj(" が大きすぎます (999980 バイトを超えています)。");
    case -43:
        return file + sj(" に封印の行 (##!!==!!##) がありません。CA の PEM ファイルそのままでは使えません。");
    case -41:
        return file + sj(" のチェックサムが合いません。封印の後で変わったか、qel_link.ini の Seed が封印したときと違います。");
    case -42: return file + sj(" は使えなくなった旧版です。");
    default: return {};
    }
}

std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

std::string relay_report_text(std::string_view raw) {
    std::string s(raw.substr(0, std::min<size_t>(raw.size(), 78)));
    size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

int relay_report_port(const std::string& text) {
    long port = std::strtol(text.c_str() + std::min<size_t>(2, text.size()), nullptr, 10);
    return (port <= 0 || port > 65535) ? 0 : static_cast<int>(port);
}

// ---- make_child_host_name ---------------------------------------------------------------------

int make_child_host_name(Kvt& k, const std::string& host_text) {
    std::string s = host_text;
    if (s.size() >= 4 && strcmp2(s.c_str(), "ssl:", 4) == 0) s.erase(0, 4);
    if (s.compare(0, 2, "//") == 0) {
        s.erase(0, 2);
        size_t slash = s.find('/');
        if (slash != std::string::npos) s.resize(slash);
    }
    size_t eq = s.find('=');
    if (eq != std::string::npos) s.resize(eq);
    if (s.empty() || s.size() > 99) {
        k.link.child_host_name.clear();
        return -1;
    }
    k.link.child_host_name = s;
    return 0;
}

// ---- select_host ----------------------------------------------------------------------------

void select_host(Kvt& k, int id) {
    int n = id - IDM_SELECTHOST;
    if (n < 0 || n > 50) return;
    // An entry that names no host is never chosen: swapped in, it would leave the frame
    // with no host to connect to and drop the configured one from the menu.
    if (k.set.host_name[static_cast<size_t>(n)].empty()) return;
    // A host and its scrambling parameter text stay one entry.
    std::swap(k.set.host_name[0], k.set.host_name[static_cast<size_t>(n)]);
    std::swap(k.set.host_ango[0], k.set.host_ango[static_cast<size_t>(n)]);
    k.link.current_param = k.set.host_ango[0];
    update_frame_menu(k, 0);
}

// ---- check_cert_pem ---------------------------------------------------------------------------

int check_cert_pem(std::string& message) {
    const std::string name(common::ca_bundle::kBundleFileName);
    // Through the gate: a FIFO, a device or a socket cannot be opened; a file longer than
    // what is read cannot show its seal and is refused as too large (-3: the caller stops
    // and never offers to go on without the checks).
    bool more = false;
    auto bytes = plat::fs::read_regular_file(name, kCertReadMax, &more);
    if (!bytes) {
        message = "cannot open " + name;
        return -2;
    }
    if (more) {
        message = " too large  " + name + "\n";
        return -3;
    }
    std::string text = std::move(*bytes);
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());

    auto trailer = common::ca_bundle::parse_trailer(text);
    if (!trailer) {
        message = " no mark in " + name + "\n";
        return -1;
    }
    std::string suite;
    if (auto host = plat::path::to_host(plat::path::suite_folder())) suite = host->string();
    const auto constants = common::ca_bundle::load_constants(suite);
    const uint32_t computed = common::ca_bundle::checksum(std::string_view(text).substr(0, trailer->covered),
                                                          constants.seed);
    if (computed != trailer->stored) {
        message = " error in " + name + "\n";
        return -1;
    }
    const long from_time = static_cast<long>(text.size()) - static_cast<long>(trailer->time_offset);
    if (trailer->time_offset >= text.size() || from_time > 50) {
        char buf[256];
        std::snprintf(buf, sizeof buf, " too small  %s %ld\n", name.c_str(), from_time);
        message = buf;
        return -1;
    }
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The trailer's time is up to 18 digits of outside text: the difference saturates
    // instead of overflowing, and the age is capped at what an int holds.
    int64_t diff = 0;
    if (__builtin_sub_overflow(trailer->time, now, &diff)) diff = INT64_MAX;
    if (diff < 0) diff = diff == INT64_MIN ? INT64_MAX : -diff;
    return static_cast<int>(std::min<int64_t>(diff / 86400, INT32_MAX));
}

// ---- ssl_proxy_start ----------------------------------------------------------------------------

int ssl_proxy_start(Kvt& k, const std::string& target, const std::string& /*login*/) {
    LinkState& L = k.link;
    relay_let_go(L);
    remove_report_folder(L);
    L.report_dir = make_report_folder();
    std::optional<std::string> report;
    if (!L.report_dir.empty()) report = plat::fs::temp_file_name(L.report_dir, "sl2", 0);
    if (!report) {
        remove_report_folder(L);
        box(k, sj("接続でエラーがありました。\n") + sj(" 報告ファイルを作れません"), " ",
            ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
        return -1;
    }
    const std::string report_file = *report;
    FrameDC dc(k);

    auto give_up = [&]() {
        plat::fs::delete_file(report_file);
        remove_report_folder(L);
        return -1;
    };

    bool restart = false;
    for (;;) {
        // A box before this start (the certificate question) may have outlived the frame.
        if (attempt_abandoned(k)) return give_up();
        std::string suite = std::string(1, plat::path::current_drive()) + ":\\qel";
        plat::path::set_current_directory(suite);
        plat::fs::delete_file(report_file);

        // The host text is one argument of the relay's command line, whatever it holds.
        std::vector<std::string> items = {"proxy_kvterm.exe", target, "-r", report_file};
        if (restart) items.push_back("-nv");
        const std::string command = plat::process::join_command_line(items);
        dc.text(170, 20, sj("ＳＳＬ"));

        plat::process::StartOptions so;
        so.show = plat::process::SW_HIDE;
        auto relay = plat::process::create_process(command, so);
        if (!relay) {
            char num[32];
            std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(plat::error::last_error()));
            plat::fs::delete_file(report_file);
            remove_report_folder(L);
            box(k, "CreateProcessW Error No=" + std::string(num) + "\n" + command + "\n" +
                       sj("ＳＳＬプログラムが実行できませんでした"),
                "proxy_kvterm EXECUTE ERROR(message from kvt)", ui::MB_OK);
            return -1;
        }
        // The waits keep the message loop running (paint, timers, sent messages); host
        // blocks wait for their end.
        HostHold hold(k);
        relay->wait_input_idle(plat::process::INFINITE);

        std::string text;
        // The report as last read and when it last changed: a relay whose report stands
        // still past kRelayQuietMs has stopped working, whatever it still holds.
        std::string seen;
        uint64_t changed = plat::clock::tick_count64();
        for (;;) {
            const uint64_t start = plat::clock::tick_count64();
            win::run_modal_loop([] { return plat::process::end_signal() != 0; }, kReportPollMs);
            if (attempt_abandoned(k)) {
                // The frame is closing: the relay is ended before its folder goes (it would
                // write its next report there), and nothing is shown.
                relay->terminate(1);
                relay->wait(kRelayEndMs);
                return give_up();
            }
            // A pending quit ends the nested loop at once: the poll keeps its pace.
            const uint64_t spent = plat::clock::tick_count64() - start;
            if (spent < static_cast<uint64_t>(kReportPollMs))
                plat::clock::sleep_ms(static_cast<uint32_t>(kReportPollMs - spent));
            // Whether the relay has ended is taken before the file is read: a relay that
            // wrote its last report and ended is still seen with that report.
            auto code = relay->exit_code();
            const bool ended = code && *code != plat::process::STILL_ACTIVE;
            std::string raw;
            if (FILE* f = plat::fs::open_file(report_file, "rb")) {
                raw.resize(kReportReadMax);
                raw.resize(std::fread(raw.data(), 1, raw.size(), f));
                std::fclose(f);
            }
            text = relay_report_text(raw);
            const char kind = text.empty() ? '\0' : text[0];
            if (kind == 'A') break;
            if (kind == 'S' && !restart) break;
            if (!text.empty()) dc.text(20, 60, text);
            if (kind == 'E' || kind == 'S') {
                give_up();
                std::string shown = sj("接続でエラーがありました。\n") + text.substr(1);
                if (const std::string why = bundle_problem_text(text); !why.empty())
                    shown += "\n" + why + sj("\nCA ファイルを ./run install で封印して置き直してください (README の TLS の節)");
                box(k, shown, " ", ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
                return -1;
            }
            if (ended) {
                // The relay ended without its final report: the attempt has failed. One
                // that could not write its report says so through its exit code.
                const bool unwritable = *code == static_cast<uint32_t>(common::relay_exit::kReportUnwritable);
                char line[256];
                std::snprintf(line, sizeof line, "%s (exit code %u)",
                              unwritable ? sj(" proxy_kvterm.exe は報告ファイルを書けずに終了しました。"
                                              "一時フォルダー C:\\temp のディスクの空きを確かめてください").c_str()
                                         : sj(" proxy_kvterm.exe は報告なしで終了しました").c_str(),
                              static_cast<unsigned>(*code));
                give_up();
                box(k, sj("接続でエラーがありました。\n") + line, " ", ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
                return -1;
            }
            const uint64_t now = plat::clock::tick_count64();
            if (raw != seen) {
                seen = raw;
                changed = now;
            } else if (now - changed >= static_cast<uint64_t>(kRelayQuietMs)) {
                relay->terminate(1);
                relay->wait(kRelayEndMs);
                give_up();
                box(k, sj("接続でエラーがありました。\n") +
                           common::fmt_sj(" proxy_kvterm.exe から%d秒間報告がないため、接続を中止しました", kRelayQuietMs / 1000),
                    " ", ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
                return -1;
            }
        }
        if (text[0] == 'S') {
            int answer = box(k, sj("ＳＳＬ暗号に問題があります\n") + trim_right(text.substr(1)) + sj("\n\n 継続しますか？"),
                             sj("端末"), ui::MB_SYSTEMMODAL | ui::MB_ICONWARNING | ui::MB_YESNO);
            if (answer != ui::IDYES) return give_up();
            restart = true;
            continue;
        }
        // Ready.
        std::string message;
        if (const int checked = check_cert_pem(message); checked == -3) {
            give_up();
            box(k, sj("接続でエラーがありました。\n") + message, " ", ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
            return -1;
        } else if (checked < 0) {
            int answer = box(k, sj("ＳＳＬ暗号に問題があります\n") + message + sj("\n\n 継続しますか？"), sj("端末"),
                             ui::MB_SYSTEMMODAL | ui::MB_ICONWARNING | ui::MB_YESNO);
            if (answer != ui::IDYES || attempt_abandoned(k)) return give_up();
        }
        const int port = relay_report_port(text);
        if (port == 0) {
            give_up();
            box(k, sj("接続でエラーがありました。\n") + text.substr(1), " ", ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
            return -1;
        }
        // The connection goes through this relay: the link judges it by its life from now
        // on, and ends it when it gives it up.
        L.relay = std::move(relay);
        L.relay_stopped_ms = 0;
        L.relay_look_ms = 0;
        L.relay_was_stopped = false;
        return port;
    }
}

// ---- status in the frame window ----------------------------------------------------------------

void show_link_status(Kvt& k, int x, int y, const std::string& text) {
    auto& status = k.link.status;
    auto same = std::find_if(status.begin(), status.end(), [&](const auto& s) { return s.x == x && s.y == y; });
    if (same != status.end()) same->text = text;
    else status.push_back({x, y, text});
    if (k.opt.hwnd) {
        win::invalidate_rect(k.opt.hwnd, nullptr, true);
        win::update_window(k.opt.hwnd);
    }
}

bool link_status_shown(const LinkState& L) { return L.conn_busy != 0 || L.conn_state >= ST_CONNECTING; }

// ---- OnConect ---------------------------------------------------------------------------------

namespace {

// A TCP socket for the host, -1 when none can be made.
int host_socket() {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    // A host that vanishes without closing is noticed within about a minute (keepalive
    // probes; with bytes waiting, the link's own look at what the host takes), not after
    // the kernel's quarter of an hour.
    common::set_link_keepalive(sock);
    // Every block to the host (a key, a reply) is small and whole: it goes out at once,
    // not after the host's delayed acknowledgement of the block before it. The same for a
    // connection to the relay, which sets this on its own sockets too.
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return sock;
}

void close_socket(int& sock) {
    ::close(sock);
    sock = -1;
}

void show_login_id(const LinkState& L, const FrameDC& dc) {
    if (!L.login_id.empty()) dc.text(20, 20, sj("ログインID：") + L.login_id);
}

// Where the connect goes: the name looked up and the port.
struct ConnectTarget {
    std::string lookup;
    long port = 0;
};

// The target of a host text whose address part is `address`: the port follows the first
// ':' after the name (after "ssl:" when the address part begins so), else it is the
// default one; in TLS relay mode the relay is started and the target is its port on this
// machine. nullopt when there is none (the socket is closed then): an IPv6 address
// (refused with a box), or a relay that did not start (it told why, or the person gave up).
std::optional<ConnectTarget> connect_target(Kvt& k, const std::string& host_text, const std::string& address,
                                            int& sock) {
    LinkState& L = k.link;
    std::string name = address;
    size_t from = (name.size() >= 4 && strcmp2(name.c_str(), "ssl:", 4) == 0) ? 4 : 0;
    if (ipv6_form(name, from)) {
        // The frame reaches hosts by IPv4 only. Cut at its first ':', an IPv6 address would
        // name a host that is no part of it ("[", or nothing): the text is refused whole,
        // and the box shows it as it was given.
        close_socket(sock);
        box(k, "[" + host_text + sj("]\nホスト名は見つかりません\n(IPv6のアドレスでは接続できません)"),
            sj("ホストファイルに登録がありません"), ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
        return std::nullopt;
    }
    long port = 0;
    size_t colon = name.find(':', from);
    if (colon != std::string::npos) {
        port = std::strtol(name.c_str() + colon + 1, nullptr, 10);
        name.resize(colon);
    }
    if (port <= 0) port = kDefaultPort;

    if (L.sslmode == 1) {
        int relay_port = ssl_proxy_start(k, name, L.login_id);
        if (relay_port < 0) {
            close_socket(sock);
            return std::nullopt;
        }
        return ConnectTarget{"127.0.0.1", relay_port};
    }
    return ConnectTarget{name, port};
}

// The IPv4 address of the target's name; nullopt when there is none (the socket is closed
// then): the person abandoned the lookup, or no address was found (a box says so).
std::optional<in_addr> target_address(Kvt& k, const ConnectTarget& t, int& sock) {
    std::optional<in_addr> found;
    if (t.port <= 65535 && !t.lookup.empty()) {
        const WaitEnd looked = lookup_ipv4(k, t.lookup, &found);
        if (looked == WaitEnd::kAbandoned) {
            close_socket(sock);
            return std::nullopt;
        }
        if (looked == WaitEnd::kTimedOut && trace_net(k))
            frame_log(k, "netdown.txt", "OnConect(): no answer to the lookup of " + t.lookup);
    }
    if (!found) {
        close_socket(sock);
        box(k, "[" + t.lookup + sj("]\nホスト名は見つかりません"), sj("ホストファイルに登録がありません"),
            ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
    }
    return found;
}

// The host name the children get (their dos_ftp host): of the host text used, or in the
// debug state 9 of every host of the list, each logged and all shown in a box. Below 0 when
// it cannot be made (for the list: the last one).
int make_child_host_names(Kvt& k, const std::string& host_text) {
    if (k.opt.debug_state != 9) return make_child_host_name(k, host_text);
    int made = -1;
    std::string lines;
    for (size_t i = 0; i < 200 && !k.set.host_name[i].empty(); ++i) {
        made = make_child_host_name(k, k.set.host_name[i]);
        char line[256];
        std::snprintf(line, sizeof line, "[%-40s]==>[%s]\n", k.set.host_name[i].c_str(),
                      k.link.child_host_name.c_str());
        lines += line;
        frame_log(k, "dos_ftp_host.txt", line);
    }
    box(k, lines, "", ui::MB_OK);
    return made;
}

// The frame window drawn again after the connect, made or not.
void redraw_after_connect(Kvt& k) {
    if (k.opt.hwnd) {
        win::show_window(k.opt.hwnd, win::SW_HIDE);
        win::show_window(k.opt.hwnd, win::SW_SHOW);
    }
    update_frame_menu(k, 0);
}

// A connect that failed (`error`): logged, told in a box, and the frame as with no
// connection, or ended when it ends after its connection.
void connect_failed(Kvt& k, int error) {
    if (trace_net(k))
        frame_log(k, "netdown.txt",
                  error == ETIMEDOUT ? "OnConect(): connect failed (no answer within the bound)"
                                     : "OnConect(): connect failed");
    box(k, sj("ホストにつながりません"), " ", ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
    if (k.set.f_autoexit != 0) {
        frame_exit(k);
        return;
    }
    redraw_after_connect(k);
}

// The connection made on `sock`: the link reads it, the frame shows it, and the link key
// set-up runs for a login ID that can name its check-text file.
void connection_made(Kvt& k, int sock, const FrameDC& dc) {
    LinkState& L = k.link;
    L.sock = sock;
    L.conn_state = ST_CONNECTED;
    win::wsa_async_select(sock, k.opt.hwnd, common::WM__SOCK, win::FD_READ | win::FD_CLOSE);
    redraw_after_connect(k);
    dc.text(20, 60, sj("接続待ち(Connect Now)"));
    show_login_id(L, dc);
    if (L.login_id.empty()) {
        dc.text(20, 100, sj("接続ＯＫ"));
    } else if (!login_id_valid(L.login_id)) {
        // A login ID that cannot name its check-text file is refused: no link key set-up.
        frame_log(k, "netdown.txt", "OnConect(): login ID refused (length or characters)");
        dc.text(20, 100, sj("接続ＯＫ"));
    } else {
        link_key_setup(k, dc);
    }
}

}  // namespace

void OnConect(Kvt& k, int id) {
    LinkState& L = k.link;
    // A request while connected or while a connect runs leaves the running connection's
    // values (TLS relay mode, login, refusal text) as they are.
    if (L.conn_state >= ST_CONNECTED) {
        if (trace_net(k))
            frame_log(k, "netdown.txt", "OnConect():if(state(" + std::to_string(L.conn_state) + ")==ST_CONETING)");
        return;
    }
    if (L.conn_busy || k.opt.exited) return;
    L.sslmode = 0;
    L.port = 0;
    L.login_id.clear();
    L.refusal_text.clear();
    L.status.clear();  // the texts of an earlier attempt or connection
    select_host(k, id - IDM_CONECTREQ + IDM_SELECTHOST);
    if (k.set.host_name[0].empty() && k.opt.option_host.empty()) {
        box(k, sj("サーバーのホスト名の指定がありません"), " ", ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
        return;
    }
    L.conn_busy = 1;
    struct Busy {
        LinkState& L;
        ~Busy() { L.conn_busy = 0; }
    } busy{L};

    int sock = host_socket();
    if (sock < 0) {
        box(k, sj("ソケット作成できません"), " ", ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
        return;
    }
    const std::string host_text = !k.opt.option_host.empty() ? k.opt.option_host : k.set.host_name[0];
    HostParts parts = split_host_text(host_text);
    L.sslmode = parts.ssl ? 1 : 0;
    L.login_id = parts.login;

    FrameDC dc(k);
    show_login_id(L, dc);

    const std::optional<ConnectTarget> target = connect_target(k, host_text, parts.address, sock);
    if (!target) return;
    const std::optional<in_addr> found = target_address(k, *target, sock);
    if (!found) return;
    if (make_child_host_names(k, host_text) < 0) {
        close_socket(sock);
        box(k, "[" + target->lookup + sj("]\nホスト名は見つかりません"), sj("dos_ftp用ホストファイル取得に失敗しました"),
            ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
        return;
    }

    ftp_get_end(k);  // nor with a get of the last one
    ftp_put_end(k);  // a new connection starts with no put (the partial file goes)
    L.new_connection();  // nor with anything else of the last one
    sockaddr_in addr{};
    addr.sin_addr = *found;
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(target->port));
    L.port = static_cast<uint16_t>(target->port);
    L.conn_state = ST_CONNECTING;
    dc.text(20, 60, sj("接続待ち(Connect Start)"));
    if (trace_net(k))
        frame_log(k, "netdown.txt", "OnConect(): net_down=0, connect port " + std::to_string(target->port));

    int error = 0;
    const WaitEnd connected = connect_in_loop(k, sock, addr, &error);
    if (connected == WaitEnd::kAbandoned || error != 0) {
        L.conn_state = ST_NOTCONNECTED;
        close_socket(sock);
        if (connected != WaitEnd::kAbandoned) connect_failed(k, error);
        return;
    }
    connection_made(k, sock, dc);
}

// ---- OnCut ------------------------------------------------------------------------------------

int OnCut(Kvt& k) {
    LinkState& L = k.link;
    int open = 0;
    for (const CoproEntry& e : k.kids.copro)
        if (e.st != CO_ST_FREE) ++open;
    if (trace_net(k)) frame_log(k, "netdown.txt", "OnCut(): children " + std::to_string(open));
    if (open > 0) {
        if (L.reconnect_flag) {
            L.reconnect_flag = 0;
            return -2;
        }
        int answer = box(k, common::fmt_sj("終了していないウィンドウが %d 個あります\nこのまま回線を切ると次回の接続ができない可能性があります", open), " ",
                         ui::MB_SYSTEMMODAL | ui::MB_ICONINFORMATION | ui::MB_OKCANCEL);
        if (answer == ui::IDCANCEL) return -1;
        for (const CoproEntry& e : k.kids.copro)
            if (e.st != CO_ST_FREE) delwin(k, e.win_no, 0);
    }
    const int before = L.conn_state;
    if (L.conn_state == ST_CONNECTED) {
        const bool drop = link_has_unsent(L);
        ftp_get_end(k);  // a cut ends a get under way
        if (L.sock >= 0) {
            win::wsa_async_select(L.sock, k.opt.hwnd, common::WM__SOCK, 0);
            close_link_socket(L.sock, drop);
        }
        L.out.clear();  // what still waited for the host goes with the link
        L.out_pos = 0;
        L.popup_table.fill(0);
        L.popup_count = 0;
        ftp_put_end(k);
        L.conn_state = ST_NOTCONNECTED;
        if (k.opt.hwnd && win::is_zoomed(k.opt.hwnd)) win::show_window(k.opt.hwnd, win::SW_RESTORE);
        update_frame_menu(k, 0);
    }
    remove_report_folder(L);
    relay_let_go(L);
    if (L.conn_state != before && k.opt.hwnd) {
        win::invalidate_rect(k.opt.hwnd, nullptr, true);
        win::update_window(k.opt.hwnd);
    }
    return 0;
}

bool link_has_unsent(const LinkState& L) { return L.get_job != nullptr || L.out_pos < L.out.size(); }

void close_link_socket(int& sock, bool drop) {
    if (!drop) {
        ::shutdown(sock, SHUT_RDWR);
        drop = !plat::net::queue_went_out(sock, kLinkEndOutMs);
    }
    if (drop) {
        const linger now{1, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    win::sock_close(sock);
    sock = -1;
}

void link_release(Kvt& k) {
    remove_report_folder(k.link);
    relay_let_go(k.link);
}

}  // namespace kvt
