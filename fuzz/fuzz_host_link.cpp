// Fuzz target for the frame's whole receive path: bytes from the host go through a socket
// pair into OnSock, which reads them (undoing the link scrambling), hands them to the block
// reader and each whole block to the dispatcher (comd_ex). The block reader alone, without
// socket and window, is fuzz_host_block.
// A fresh program object per input; the window layer is set up once (offscreen)
// in a private drive tree and runtime folder, and boxes take their default answers.
// Kept from one input to the next: the window layer with its child window (it keeps no
// message of an input: a handled message is gone) and the scratch folder. The drive tree
// is laid afresh before every input, so files, folders and removals of one input never
// reach the next (and its folders never grow with the run).
//
// The first input byte chooses the set-up:
//   bit 0     a child window 1 is registered (data, sizes and closes reach a real window)
//   bit 1     the host closes the link after its bytes (only without a child window: the
//             lost-connection box would otherwise offer a reconnect, which starts a process)
//   bit 2     a link key set-up is pending ('z' reads the key file and arms scrambling)
//   bits 3-4  how the bytes arrive: all at once, 1, 7 or 61 bytes per read notification
//   bit 5     debug 2 (the host data traces are formed)
//   bits 6-7  debug mode 0, 1 (boxes on popups), 7 (link traces) or 10 ('I' traces)
// The rest is what the host sends.
// fuzz-libs: qel_frame
// fuzz-max-len: 131072 (a put of 100,000 bytes with blocks around it, all blocks of a link set-up)
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>

#include "frame/children.h"
#include "frame/filexfer.h"
#include "frame/kvt.h"
#include "frame/link.h"
#include "common/messages.h"
#include "plat/win/win.h"
#include "fuzz_support.h"

using namespace kvt;

namespace {

namespace win = plat::win;
namespace fs = std::filesystem;

fs::path g_root;
fs::path g_ui_log;  // the boxes the frame shows for one input (QEL_UI_LOG)
win::HWND g_child = 0;

// The child window: what the frame hands it must fit what the children expect.
win::LRESULT child_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
    if (m == win::WM_COPYDATA) {
        const auto* cd = reinterpret_cast<const win::COPYDATASTRUCT*>(l);
        CHECK(cd != nullptr);
        if (cd->dwData == common::CD_HWND_ALL) {
            CHECK(cd->cbData == common::HWND_ALL_BYTES);
        } else {
            CHECK(cd->dwData == common::CD_CRT_DATA);
            CHECK(cd->cbData <= static_cast<uint32_t>(common::CRT_DATA_MAX));
        }
        // Touch every byte the frame claims to pass.
        uint8_t sum = 0;
        for (uint32_t i = 0; i < cd->cbData; ++i) sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(cd->lpData)[i]);
        volatile uint8_t sink = sum;
        (void)sink;
        return 1;
    }
    if (m == common::WM__EXIT || m == common::WM__REPAINT) return 0;  // the window stays for the next input
    return win::def_window_proc(h, m, w, l);
}

// A key file "ango_1234": its number, key bytes, and the check bytes that make its
// register come out 0.
std::string key_file() {
    std::string key;
    key += static_cast<char>(1234 & 0xFF);
    key += static_cast<char>(1234 >> 8);
    for (int i = 0; i < 600; ++i) key += static_cast<char>((i * 37 + 11) & 0xFF);
    uint16_t reg = 0;
    for (char c : key) reg = crc16_step(reg, static_cast<uint8_t>(c));
    const uint16_t crc = static_cast<uint16_t>((reg >> 8) | (reg << 8));
    key += static_cast<char>(crc & 0xFF);
    key += static_cast<char>(crc >> 8);
    return key;
}

// The drive tree every input starts from: C:\temp, C:\qel\kvnet with the key file, and on
// drive D a file "qel". The debug log of the frame goes below SysDrv\qel\kvtlog in a new
// run folder per program object: the file keeps it from being written (the log is silent
// when it cannot write).
struct TreeFolder {
    const char* path;                   // below the drive tree
    std::initializer_list<const char*> entries;  // what it holds
};
const TreeFolder kTree[] = {
    {"", {"C", "D"}},
    {"C", {"temp", "qel"}},
    {"C/temp", {}},
    {"C/qel", {"kvnet"}},
    {"C/qel/kvnet", {"ango_1234"}},
    {"D", {"qel"}},
};

std::string g_key;
const std::string kNotAFolder = "not a folder";

// Puts the two files of the tree back as they were (an input may have written over them).
bool put_tree_files(const fs::path& drives) {
    return fuzz_support::put_file(drives / "D" / "qel", kNotAFolder.data(), kNotAFolder.size()) &&
           fuzz_support::put_file(drives / "C" / "qel" / "kvnet" / "ango_1234", g_key.data(), g_key.size());
}

bool lay_whole_tree(const fs::path& drives) {
    std::error_code ec;
    fs::remove_all(drives, ec);
    if (ec) return false;
    for (const TreeFolder& f : kTree) {
        fs::create_directories(drives / f.path, ec);
        if (ec) return false;
    }
    return put_tree_files(drives);
}

// Removes what an input added to one folder of the tree: false when the folder is gone, an
// entry of it is missing or has the wrong kind, or something cannot be removed. The folder
// is read into a buffer on the stack (the check runs before every input).
bool tidy_folder(const fs::path& drives, const TreeFolder& f) {
    const std::string dir = (drives / f.path).native();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t found = 0;
    bool ok = true;
    alignas(dirent64) char buf[4096];
    ssize_t got;
    while (ok && (got = ::getdents64(fd, buf, sizeof buf)) > 0) {
        for (ssize_t off = 0; ok && off < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + off);
            off += e->d_reclen;
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            bool expected = false;
            for (const char* want : f.entries) expected = expected || name == want;
            if (expected) {
                // The tree's files are the two entries that are not folders.
                const bool is_file = (std::string_view(f.path) == "D" && name == "qel") || name == "ango_1234";
                ok = e->d_type == (is_file ? DT_REG : DT_DIR);
                ++found;
                continue;
            }
            std::error_code ec;
            fs::remove_all(fs::path(dir) / name, ec);
            ok = !ec;
        }
    }
    ::close(fd);
    return ok && got == 0 && found == f.entries.size();
}

// Brings the drive tree back to the one every input starts from: what an input added is
// removed and the two files are written again; a tree that lost a part of its own is laid
// afresh.
bool lay_drive_tree() {
    const fs::path drives = g_root / "drives";
    for (const TreeFolder& f : kTree)
        if (!tidy_folder(drives, f)) return lay_whole_tree(drives);
    return put_tree_files(drives) || lay_whole_tree(drives);
}

bool set_up_once() {
    g_root = fuzz_support::scratch("host-block");
    g_ui_log = g_root / "ui.log";
    ::setenv("QEL_UI_LOG", g_ui_log.c_str(), 1);
    g_key = key_file();
    if (!lay_whole_tree(g_root / "drives")) return false;
    if (!fuzz_support::window_layer("host-block")) return false;
    win::WNDCLASS wc;
    wc.class_name = "fuzz_child";
    wc.proc = child_proc;
    if (!win::register_class(wc)) return false;
    g_child = win::create_window("fuzz_child", "child", win::WS_OVERLAPPEDWINDOW, 0, 0, 300, 200);
    return g_child != 0;
}

// Reads what the frame sent, so its sends never find the pair full.
void drain(int fd) {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

int pending(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

void check_state(const Kvt& k) {
    const LinkState& L = k.link;
    CHECK(L.avail >= 0 && L.read_pos >= 0 && L.read_pos + L.avail <= kRecvBufSize);
    CHECK(L.blocks.block_state >= 0 && L.blocks.block_state <= 3);
    CHECK(L.blocks.block_len >= 0 && L.blocks.block_len < kCmdBufSize);
    CHECK(L.popup_count >= 0 && L.popup_count <= 21);
    CHECK(L.refusal_text.size() <= 99);
    CHECK(L.blocks.put_remain >= 0 && L.put_pos >= 0 && L.put_pos < kPutBufSize);
    CHECK(L.scramble_state >= 0 && L.scramble_state <= 2);
    CHECK(L.onsock_depth == 0);
    for (const CoproEntry& e : k.kids.copro) CHECK(e.st == CO_ST_FREE || e.st == CO_ST_SETUP);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up_once();
    CHECK(ready);
    if (size == 0) return 0;
    CHECK(lay_drive_tree());
    CHECK(fuzz_support::put_file(g_ui_log, "", 0));
    const uint8_t flags = data[0];
    const uint8_t* bytes = data + 1;
    const size_t count = size - 1;
    const bool with_child = flags & 1;
    const bool host_closes = (flags & 2) && !with_child;
    static constexpr size_t kPieces[4] = {0, 1, 7, 61};
    const size_t piece = kPieces[(flags >> 3) & 3];

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    const int host = sv[1];

    auto k = std::make_unique<Kvt>();
    k->link.sock = sv[0];
    k->link.conn_state = ST_CONNECTED;
    k->opt.SysDrv = "D:";
    k->opt.DoingDrv = "C:";
    k->opt.tmpbuf_file = "C:\\temp\\kvtF.tmp";
    // Child starts never find their program: nothing is started.
    k->set.winjob = "C:\\qel\\no_such_program.exe";
    k->set.gpx_flag = 0;
    if (with_child) {
        CoproEntry& e = k->kids.copro[0];
        e.co_hwnd = g_child;
        e.st = CO_ST_SETUP;
        e.win_no = 1;
        e.co_width = 640;
        e.co_height = 400;
    }
    if (flags & 32) k->opt.debug = 2;
    static constexpr int kDebugStates[4] = {0, 1, 7, 10};
    k->opt.debug_state = kDebugStates[flags >> 6];
    if (flags & 4) {
        k->link.current_login = "fuzz";
        k->link.check_text_path = "C:\\qel\\kvnet\\id_fuzz.txt";
        k->link.key_file_path = "C:\\qel\\kvnet\\ango_1234";
    }

    size_t sent = 0;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        if (sent < count) {
            size_t n = piece == 0 ? count - sent : std::min(piece, count - sent);
            ssize_t w = ::write(host, bytes + sent, n);
            if (w > 0) sent += static_cast<size_t>(w);
        } else if (host_closes && host >= 0 && pending(sv[0]) == 0 && k->link.avail == 0) {
            ::shutdown(host, SHUT_WR);
        }
        OnSock(*k, 0);
        drain(host);
        check_state(*k);
        if (k->link.net_down != 0) break;
        const bool idle = pending(sv[0]) == 0 && k->link.avail == 0;
        if (sent == count && idle && !host_closes) break;
    }
    if (host_closes) CHECK(k->link.net_down != 0 && k->link.net_down_done);
    // The link stays up unless the host closes it or announces a put whose bytes no count
    // says the end of; the frame then gives the link up (the lost-link handling runs) and
    // tells the user the file could not be received, unless the failed-put boxes are at
    // their bound. Two such puts, and the box of each (the last failed-put box: nothing is
    // read after the link is given up):
    //   - a count of more than 2147483647: "file too large" (223);
    //   - a count that does not begin with a digit (a sign, a tab, no count at all) and a
    //     name that is no special command: "invalid data" (13), the box naming the whole
    //     field as it came, so its first byte after any blanks is no digit (the frame may
    //     skip more than blanks before the digits, never a digit).
    if (!host_closes && k->link.net_down != 0) {
        CHECK(k->link.net_down_done);
        std::ifstream log(g_ui_log, std::ios::binary);
        const std::string shown((std::istreambuf_iterator<char>(log)), {});
        const std::string failed = "box|ftp put処理|ファイルを受信できませんでした\\n";  // the log is UTF-8
        std::size_t boxes = 0;
        std::string last;  // the text of the last failed-put box after its first line
        for (std::size_t at = 0; (at = shown.find(failed, at)) != std::string::npos; at += failed.size()) {
            ++boxes;
            const std::size_t from = at + failed.size();
            last = shown.substr(from, shown.find('\n', from) - from);
        }
        // The box's text ends in "(<error>)", before the box's style "|0x...".
        const std::size_t style = last.rfind(")|0x");
        const std::size_t paren = style == std::string::npos ? style : last.rfind('(', style);
        const std::string error = paren == std::string::npos ? "" : last.substr(paren + 1, style - paren - 1);
        const std::size_t first = last.find_first_not_of(' ');
        const bool digit_first = first != std::string::npos && last[first] >= '0' && last[first] <= '9';
        CHECK(boxes >= kFtpFailuresMax || error == "223" || (error == "13" && !digit_first));
    }

    if (k->link.sock >= 0) win::sock_close(k->link.sock);
    ::close(host);
    return 0;
}
