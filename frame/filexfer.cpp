// File transfer commands of the host link ('F' put, 'f' get) and the CSV display offer.
#include "frame/filexfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/core/strfmt.h"
#include "common/core/text.h"
#include "common/get_suuji.h"
#include "frame/framelog.h"
#include "frame/kvt.h"
#include "frame/leftovers.h"
#include "frame/link.h"
#include "plat/base/clock/clock.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "plat/win/win.h"

namespace kvt {

namespace {

using common::starts_with;
using plat::text::sj;
namespace ui = plat::ui;
namespace fs = plat::fs;
namespace win = plat::win;

bool tracing(const Kvt& k) { return k.opt.debug_state == 7 || k.opt.debug_state == 8; }

void trace(Kvt& k, const std::string& line) {
    if (tracing(k)) frame_log(k, "netdown.txt", line);
}

void set_title(Kvt& k, const std::string& text) {
    if (k.opt.hwnd) plat::win::set_window_text(k.opt.hwnd, text);
}

bool ends_with_folder_mark(std::string_view name) {
    // By character: "帳表." ends in the byte 0x5C and a dot, but names a file.
    return name.size() >= 2 && name.back() == '.' &&
           plat::path::ends_with_separator(name.substr(0, name.size() - 1));
}

// True when a host-named removal would hit a drive root or the folder qel at the root of
// any drive (the suite folder of a frame whose base drive is not C:). Beside the suite's
// deletion rule, which knows C:\qel.
bool protected_folder(std::string_view win_path) {
    std::optional<std::string> full = plat::path::full_path(win_path);
    if (!full) return true;
    plat::path::Parsed p = plat::path::parse(*full);
    if (p.components.empty()) return true;
    return p.components.size() == 1 && plat::path::names_equal(p.components[0], "qel");
}

void excel_test_box(Kvt& k, const std::string& text) {
    if (k.opt.exceltest)
        ui::message_box(k.opt.hwnd, text, sj("エクセル実行確認画面"), ui::MB_SYSTEMMODAL | ui::MB_ICONINFORMATION);
}

// Sends bytes of a get; false once the link is down (nothing more goes out).
bool send_bytes(Kvt& k, uint8_t* data, int n, int flag) {
    if (n <= 0) return k.link.net_down == 0;
    return send_ex(k, k.link.sock, data, n, flag) >= 0 && k.link.net_down == 0;
}

bool send_text(Kvt& k, std::string s) {
    return send_bytes(k, reinterpret_cast<uint8_t*>(s.data()), static_cast<int>(s.size()), 0);
}

// The two check bytes of the register, high byte first (the CRC's low byte first).
void send_check(Kvt& k) {
    uint16_t reg = crc16_take(k);
    uint8_t c[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg & 0xFF)};
    send_bytes(k, c, 2, 0);
}

void add_check(Kvt& k, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) crc16_add(k, p[i]);
}

// ---- the file of a put ----------------------------------------------------------------------

// Records a put that failed: logged now, its box shown once the stream runs dry (a box in
// the middle of the receive path would let the rest of the put in underneath it). A CSV
// offer this put armed is withdrawn: the file did not arrive.
void put_failed(Kvt& k, const std::string& name, uint32_t err) {
    FtpPutFile& P = k.link.put_file;
    frame_log(k, "netdown.txt",
              "ftp put: [" + name + "] failed, error " + std::to_string(err) + "; the file there stays as it was");
    if (P.csv) k.link.FileIsCsv = 0;
    P.csv = false;
    if (P.failures.size() >= kFtpFailuresMax) return;
    std::string msg = plat::error::format_message(err).value_or("");
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    P.failures.push_back(sj("ファイルを受信できませんでした\n") + name + "\n" + msg + "(" + std::to_string(err) + ")");
}

// Drops the file of the running put, whatever it holds: the target stays as it was.
void discard_put(Kvt& k) {
    LinkState& L = k.link;
    FtpPutFile& P = L.put_file;
    // Removed while still held, so no other frame ever sees it unheld.
    if (!P.temp.empty()) ::unlink(P.temp.c_str());
    if (L.ftpput_path) {
        std::fclose(L.ftpput_path);
        L.ftpput_path = nullptr;
    }
    P.temp.clear();
    P.target.clear();
    forget_put_file(P.note);
}

// Opens the file of a put: a fresh file beside the target (same folder, so the final
// rename replaces the target in one step), opened once and written through that descriptor,
// held (locked) while the put runs and noted, so a frame's start can remove it when this
// frame ends without its clean-up. A target that is a link is resolved: the file it names
// is replaced, as writing into the link would have changed that file. A folder or a
// read-only file is not replaced (access denied, as opening it for writing would give). The
// file gets read and write rights only: never an execute bit, also where the old file had
// one. nullptr with the Windows error in *err.
std::FILE* open_put_file(const std::string& name, FtpPutFile& P, uint32_t* err) {
    *err = fs::ERROR_PATH_NOT_FOUND;
    if (plat::path::parse(name).trailing_separator) {
        // "C:\w\x.txt\" names a folder only: no file is made or replaced by it.
        *err = plat::error::ERROR_INVALID_NAME;
        return nullptr;
    }
    std::optional<std::filesystem::path> host = plat::path::to_host(name);
    if (!host) {
        *err = plat::path::refusal_error(name);  // 123 for a name that is no CP932 name
        return nullptr;
    }
    std::optional<std::filesystem::path> target = plat::path::physical(*host);
    if (!target || !plat::path::confined(*target)) return nullptr;
    struct stat st{};
    const bool existed = ::stat(target->c_str(), &st) == 0;
    if (existed && (S_ISDIR(st.st_mode) || ::access(target->c_str(), W_OK) != 0)) {
        *err = fs::ERROR_ACCESS_DENIED;
        return nullptr;
    }
    std::optional<std::string> folder = plat::path::to_windows(target->parent_path());
    if (!folder) return nullptr;
    int fd = -1;
    std::optional<std::string> temp = fs::temp_file_name(*folder, "kvt", 0, &fd);
    std::optional<std::filesystem::path> temp_host = temp ? plat::path::to_host(*temp) : std::nullopt;
    if (!temp || !temp_host) {
        *err = temp ? fs::ERROR_PATH_NOT_FOUND : plat::error::last_error();
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    // The replacement keeps the read and write rights of the file it replaces (a 0600 file
    // stays 0600), nothing more.
    if (existed) ::fchmod(fd, st.st_mode & 0666);
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        *err = plat::error::from_errno(errno);
        ::unlink(temp_host->c_str());
        ::close(fd);
        return nullptr;
    }
    // Every piece goes to the disk as it comes, so a full disk is seen at that piece.
    std::setvbuf(f, nullptr, _IONBF, 0);
    P.temp = *temp_host;
    P.target = *target;
    P.note = note_put_file(*temp_host);
    return f;
}

// The last byte is in: the file is made durable and renamed over the target. A failure
// removes it (the target stays) and is shown.
void commit_put(Kvt& k) {
    LinkState& L = k.link;
    FtpPutFile& P = L.put_file;
    std::FILE* f = L.ftpput_path;
    L.ftpput_path = nullptr;
    int e = 0;
    if (std::fflush(f) != 0) e = errno ? errno : EIO;
    if (e == 0 && ::fsync(::fileno(f)) != 0) e = errno ? errno : EIO;
    // Renamed while still held; the bytes are on the disk already, so the close that
    // follows cannot lose them.
    if (e == 0 && ::rename(P.temp.c_str(), P.target.c_str()) != 0) e = errno ? errno : EIO;
    if (e != 0) ::unlink(P.temp.c_str());
    std::fclose(f);
    if (e != 0) put_failed(k, P.name, plat::error::from_errno(e));
    P.temp.clear();
    P.target.clear();
    forget_put_file(P.note);
    P.csv = false;  // a CSV offer it armed stays armed: the file is there whole
}

// A name that a put of count 0 carries out as a command (removal, new folder).
bool special_put(const std::string& name) { return starts_with(name, "RM=") || starts_with(name, "MKDIR="); }

// The reply of a get whose name could not be read: "2:" and the check of nothing.
void send_empty_reply(Kvt& k) {
    crc16_take(k);
    send_text(k, "2:");
    send_check(k);
}

}  // namespace

std::optional<std::string> ftp_name(std::string_view host_text) {
    // A name cut short would name another file.
    if (host_text.size() > kFtpNameMax) return std::nullopt;
    std::string name(host_text);
    // '/' (0x2F) is never the second byte of a double-byte character.
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::string ftp_select_temp(std::string_view csv_name) {
    plat::path::SplitPath sp = plat::path::split_path(csv_name);
    std::string word;
    const std::string& n = sp.name;
    for (size_t i = 0; i < n.size();) {
        size_t len = plat::text::char_length_at(n, i);
        if (len == 1 && n[i] >= '0' && n[i] <= '9') break;
        word.append(n, i, len);
        i += len;
    }
    return word.empty() ? "NoTemp" : word;
}

bool ftp_folder_listing(std::string_view folder, size_t limit, std::string* out, bool* cut) {
    out->clear();
    if (cut) *cut = false;
    if (!fs::is_directory(folder)) return false;
    std::vector<fs::FindData> entries = fs::find_files(plat::path::join(folder, "*"));
    if (entries.empty() && plat::error::last_error() == fs::ERROR_PATH_NOT_FOUND) return false;
    for (const fs::FindData& e : entries) {
        std::string line;
        if (e.is_directory()) {
            line = e.name + "\t<directory>\r\n";
        } else {
            int64_t secs = e.mtime_ns / 1000000000;
            if (e.mtime_ns < 0 && e.mtime_ns % 1000000000 != 0) --secs;
            char nums[64];
            std::snprintf(nums, sizeof nums, "\t%lld\t%llu\r\n", static_cast<long long>(secs),
                          static_cast<unsigned long long>(e.size));
            line = e.name + nums;
        }
        if (out->size() + line.size() > limit) {
            if (cut) *cut = true;
            break;
        }
        *out += line;
    }
    return true;
}

// ---- 'F' -------------------------------------------------------------------------------------

void ftp_put_command(Kvt& k, std::string_view data) {
    LinkState& L = k.link;
    FtpPutFile& P = L.put_file;
    if (L.ftpput_path || !P.temp.empty()) {
        // Not reached while a put runs (its bytes hold the stream); an unfinished file never
        // replaces its target.
        if (P.csv) L.FileIsCsv = 0;
        discard_put(k);
    }
    P.csv = false;
    const std::string text(data);
    const char* p = text.c_str();
    const bool digit_first = common::suuji_begins_with_digit(p);
    const int64_t wide = common::get_suuji_wide(&p);
    if (*p) ++p;  // the separator
    const std::optional<std::string> taken = ftp_name(p);
    std::string name = taken.value_or(p);
    std::replace(name.begin(), name.end(), '/', '\\');  // as the frame reads every name
    if (!digit_first && !special_put(name)) {
        // A count with a sign or a tab before its digits (or none at all) reads as 0, and
        // the file's bytes that follow would be taken for host commands: nothing here says
        // where they end. The put fails and the link is taken down, as for a count over
        // the bound.
        std::string field = text;
        std::replace(field.begin(), field.end(), '/', '\\');
        frame_log(k, "netdown.txt", "ftp put: byte count that is no number, the link is given up: [" + field + "]");
        put_failed(k, field, plat::error::ERROR_INVALID_DATA);
        L.blocks.put_remain = 0;
        L.put_pos = 0;
        L.net_down = 2;
        return;
    }
    if (wide > kFtpPutMax) {
        // The put's bytes follow on the link and no count here says where they end: what
        // follows is file data, never host commands. The put fails and the link is taken
        // down (the lost-link handling runs once this block returns).
        frame_log(k, "netdown.txt", "ftp put: byte count " + std::to_string(wide) + " over " +
                                        std::to_string(kFtpPutMax) + ", the link is given up: [" + name + "]");
        put_failed(k, name, fs::ERROR_FILE_TOO_LARGE);
        L.blocks.put_remain = 0;
        L.put_pos = 0;
        L.net_down = 2;
        return;
    }
    const int32_t count = static_cast<int32_t>(wide);
    trace(k, "ftp put: count=" + std::to_string(count) + " name=[" + name + "]");
    L.put_pos = 0;

    if (count == 0) {
        L.blocks.put_remain = 0;
        if (!taken) {
            frame_log(k, "netdown.txt", "ftp put: name longer than " + std::to_string(kFtpNameMax) +
                                            " bytes, nothing done: [" + name + "]");
            return;
        }
        if (starts_with(name, "RM=")) {
            const std::string target = name.substr(3);
            // The suite's deletion rule: never a drive root, the suite folder or what holds
            // it, a program or settings file of the suite, or anything outside the tree.
            const fs::Refusal why = fs::removal_refusal(target);
            if (why != fs::Refusal::none || protected_folder(target)) {
                frame_log(k, "netdown.txt",
                          "ftp put: RM= refused (" +
                              std::string(why != fs::Refusal::none ? fs::refusal_text(why) : "drive root or suite folder") +
                              "): [" + target + "]");
                return;
            }
            bool r1 = fs::remove_directory(target);
            bool r2 = fs::delete_named_file(target);
            trace(k, std::string("ftp put: RM= rmdir=") + (r1 ? "1" : "0") + " delete=" + (r2 ? "1" : "0"));
        } else if (starts_with(name, "MKDIR=")) {
            bool r = fs::create_directory(name.substr(6));
            trace(k, std::string("ftp put: MKDIR= ") + (r ? "1" : "0"));
        } else {
            frame_log(k, "netdown.txt", "ftp put: byte count 0 and no special command, nothing done: [" + name + "]");
        }
        return;
    }

    L.blocks.put_remain = count;
    if (!taken) {
        // The bytes that follow are read and dropped; the user is told.
        put_failed(k, name, plat::error::ERROR_FILENAME_EXCED_RANGE);
        return;
    }
    if (ends_with_folder_mark(name)) {
        const std::string folder = name.substr(0, name.size() - 2);
        if (!fs::create_directory(folder)) {
            uint32_t err = plat::error::last_error();
            trace(k, "ftp put: folder not made, error " + std::to_string(err));
            if (k.opt.printerr) {
                const char* what = nullptr;
                if (err == fs::ERROR_FILE_NOT_FOUND || err == fs::ERROR_PATH_NOT_FOUND)
                    what = " の対象となるファイルやディレクトリが存在していません\n作成先パス、プロテクト、属性をチェックして下さい。";
                else if (err == fs::ERROR_ACCESS_DENIED)
                    what = " にアクセスが許可されていません\n作成先パス、プロテクト、属性をチェックして下さい。";
                if (what)
                    ui::message_box(k.opt.hwnd, folder + sj(what), "User Folder Make Error!",
                                    ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
            }
        }
        return;  // the count bytes that follow are read and dropped
    }

    fs::create_directory(k.opt.SysDrv + "\\qel\\krzaimu");
    P.name = name;
    uint32_t open_error = 0;
    // A program or certificate of the suite is never written by a host (what RM= may not
    // remove, a put may not replace); settings files may be replaced whole.
    const fs::Refusal why = fs::removal_refusal(name);
    if (why == fs::Refusal::suite_program || why == fs::Refusal::suite_certificate) {
        frame_log(k, "netdown.txt", "ftp put: refused (" + std::string(fs::refusal_text(why)) + "): [" + name + "]");
        open_error = fs::ERROR_ACCESS_DENIED;
    } else {
        L.ftpput_path = open_put_file(name, P, &open_error);
    }
    trace(k, std::string("ftp put: open ") + (L.ftpput_path ? "ok" : "failed"));
    // The bytes that follow are read and dropped; the user is told.
    if (!L.ftpput_path) put_failed(k, name, open_error);
    excel_test_box(k, sj("CSVファイル：エクセルモードチェック"));
    plat::path::SplitPath sp = plat::path::split_path(name);
    // Only a file that is really being written is offered for display.
    if (L.ftpput_path && plat::path::names_equal(sp.ext, ".csv")) {
        L.CsvFile = name;
        L.FileIsCsv = 1;
        P.csv = true;
        L.SelectTemp = ftp_select_temp(name);
        excel_test_box(k, common::fmt_sj("CSVファイル：エクセルモードチェック２：FileIsCsv=%d, CsvFile=%s", L.FileIsCsv,
                                         L.CsvFile.c_str()));
        excel_test_box(k, common::fmt_sj("CSVファイル：エクセルモードチェック３：SelectTemp=%s, excelflg=%d",
                                         L.SelectTemp.c_str(), k.opt.excelflg));
    }
}

void ftp_put_byte(Kvt& k, uint8_t b) {
    LinkState& L = k.link;
    L.put_buf[static_cast<size_t>(L.put_pos++)] = b;
    // The block reader has counted this byte off put_remain already.
    if (L.put_pos >= kPutBufSize || L.blocks.put_remain == 0) {
        if (L.ftpput_path &&
            std::fwrite(L.put_buf.data(), 1, static_cast<size_t>(L.put_pos), L.ftpput_path) !=
                static_cast<size_t>(L.put_pos)) {
            // The disk refused: the partial file goes, the old one stays, the rest of the
            // put is read and dropped.
            const int e = errno ? errno : EIO;
            put_failed(k, L.put_file.name, plat::error::from_errno(e));
            discard_put(k);
        }
        L.put_pos = 0;
    }
    if (L.blocks.put_remain == 0) {
        if (L.ftpput_path) commit_put(k);
        trace(k, "ftp put: done");
    }
}

void ftp_put_end(Kvt& k) {
    LinkState& L = k.link;
    FtpPutFile& P = L.put_file;
    if (L.blocks.put_remain > 0) trace(k, "ftp put: cut short, " + std::to_string(L.blocks.put_remain) + " bytes missing");
    if (L.ftpput_path || !P.temp.empty()) {
        // A file that did not arrive whole never replaces its target.
        frame_log(k, "netdown.txt", "ftp put: [" + P.name + "] cut short; the file there stays as it was");
        if (P.csv) L.FileIsCsv = 0;
        P.csv = false;
        discard_put(k);
    }
    L.blocks.put_remain = 0;
    L.put_pos = 0;
}

// ---- 'f' -------------------------------------------------------------------------------------

void ftp_get_command(Kvt& k, int window, std::string_view data) {
    LinkState& L = k.link;
    msg_send(k, 'f', window, data.data(), static_cast<int>(data.size()));
    const std::optional<std::string> taken = ftp_name(data);
    crc16_take(k);
    if (!taken) {
        // A name that does not fit names no file here: answered as a missing file.
        frame_log(k, "netdown.txt", "ftp get: name longer than " + std::to_string(kFtpNameMax) + " bytes: [" +
                                        std::string(data) + "]");
        send_empty_reply(k);
        return;
    }
    std::string name = *taken;
    trace(k, "ftp get: name=[" + name + "]");

    if (name.empty()) {
        name = k.opt.SysDrv + "\\qel\\krzaimu";
        add_check(k, reinterpret_cast<const uint8_t*>(name.data()), name.size());
        uint16_t reg = crc16_take(k);
        std::string reply = std::to_string(name.size() + 2) + ":" + name;
        reply += static_cast<char>(reg >> 8);
        reply += static_cast<char>(reg & 0xFF);
        if (k.opt.prtql) frame_log(k, "qk2.txt", "ftp get: [" + name + "] reply [" + reply.substr(0, reply.size() - 2) + "]");
        send_text(k, reply);
        return;
    }

    // A key store (the signing PKCS#12 and every copy or link of it, a PEM with a private
    // key) and anything in a certificate folder are never handed to a host: answered as a
    // missing file. The place is judged before the open, the file opened before it is read.
    const bool withheld = fs::is_key_store_place(name);
    std::FILE* f = withheld ? nullptr : fs::open_file(name, "rb");
    if (withheld || (f && fs::is_key_store_file(::fileno(f)))) {
        if (f) std::fclose(f);
        frame_log(k, "netdown.txt", "ftp get: refused (key store): [" + name + "]");
        send_empty_reply(k);
        return;
    }
    if (!f && ends_with_folder_mark(name)) {
        std::string listing;
        bool cut = false;
        bool listed = false;
        try {
            listed = ftp_folder_listing(name.substr(0, name.size() - 1), kFtpListingMax, &listing, &cut);
        } catch (const std::exception&) {
            ui::message_box(k.opt.hwnd, sj("dir情報取得で例外が発生しました"), sj("ftp get処理"),
                            ui::MB_SYSTEMMODAL | ui::MB_ICONINFORMATION);
            // The host waits for a reply: it gets the one of a folder that cannot be read.
            send_empty_reply(k);
            return;
        }
        if (listed) {
            if (cut) frame_log(k, "netdown.txt", "ftp get: listing of [" + name + "] cut at 100000 bytes");
            add_check(k, reinterpret_cast<const uint8_t*>(listing.data()), listing.size());
            if (send_text(k, std::to_string(listing.size() + 2) + ":")) send_text(k, listing);
            send_check(k);
            trace(k, "ftp get: listing " + std::to_string(listing.size()) + " bytes");
            return;
        }
    }

    // A file, or a name that could not be opened (size 0).
    long long size = 0;
    if (f) {
        // One read per piece, straight from the file: what goes out is what the file holds
        // at that moment (a piece that is no longer there goes out as NUL bytes).
        std::setvbuf(f, nullptr, _IONBF, 0);
        if (fseeko(f, 0, SEEK_END) == 0) {
            off_t end = ftello(f);
            size = end > 0 ? static_cast<long long>(end) : 0;
        }
        if (fseeko(f, 0, SEEK_SET) != 0) size = 0;
    }
    if (size > kFtpPutMax - 2) {
        // The announced count (size + 2) would not fit the link's 32-bit numbers: a host
        // would read another count and misread everything after it. Answered as a file that
        // cannot be sent.
        frame_log(k, "netdown.txt", "ftp get: [" + name + "] of " + std::to_string(size) +
                                        " bytes cannot be announced (over " + std::to_string(kFtpPutMax) +
                                        "), answered as a missing file");
        std::fclose(f);
        send_empty_reply(k);
        return;
    }
    auto job = std::make_unique<FtpGetJob>();
    job->file = f;
    job->name = name;
    job->remain = size;
    job->piece = std::clamp(k.set.ftpssize, 1, kFtpSendMax);
    const std::string head = std::to_string(size + 2) + ":";
    job->out.assign(head.begin(), head.end());
    for (uint8_t& b : job->out) b ^= scramble_next(L.send_key);
    // The host's next blocks wait for the reply (they are read and queued meanwhile).
    ++L.hold_host;
    L.get_job = std::move(job);
    link_select(k);
    ftp_get_pump(k);
}

namespace {

// The last of a get: its log line, the job gone, the hold of the
// host's blocks released and what waited to be sent sent.
void finish_get(Kvt& k) {
    LinkState& L = k.link;
    FtpGetJob& J = *L.get_job;
    if (J.short_read) frame_log(k, "netdown.txt", "ftp get: [" + J.name + "] read short, NUL bytes sent in its place");
    trace(k, "ftp get: done");
    L.get_job.reset();
    link_select(k);
    send_deferred(k);
    host_hold_release(k);
}

// Reads the get's next piece into `out`, scrambled, with its check value counted; the
// check bytes once the file is out.
void load_piece(Kvt& k, FtpGetJob& J) {
    LinkState& L = k.link;
    J.out.clear();
    J.out_pos = 0;
    if (J.remain <= 0) {
        // The check bytes, high byte first; the through mode ends before them.
        J.out = {static_cast<uint8_t>(J.crc >> 8), static_cast<uint8_t>(J.crc & 0xFF)};
        J.trailer = true;
        if (k.set.through_command_log && L.ThroughCommand == 1) {
            const std::string line = common::fmt_sj("FTP GET:ThroughCommand=0に設定:[%d]", L.ThroughCommand);
            set_title(k, line);
            frame_log(k, "ThroughCommand.txt", line);
        }
        L.ThroughCommand = 0;
    } else {
        const int n = static_cast<int>(std::min<long long>(J.remain, J.piece));
        J.out.assign(static_cast<size_t>(n), 0);
        // A short read (the file shrank or the disk failed) leaves NUL bytes, so the host
        // still gets the announced count.
        const size_t got = J.file ? std::fread(J.out.data(), 1, static_cast<size_t>(n), J.file) : 0;
        if (got < static_cast<size_t>(n)) J.short_read = true;
        for (uint8_t b : J.out) J.crc = crc16_step(J.crc, b);
        if (k.set.ftpscommand == 1) {
            if (J.first) {
                const std::string line =
                    common::fmt_sj("FTP GET:TCFlg==1：ThroughCommand=1に設定:[%d]", L.ThroughCommand);
                set_title(k, line);
                if (k.set.through_command_log) frame_log(k, "ThroughCommand.txt", line);
            }
            L.ThroughCommand = 1;
        }
        J.first = false;
        J.remain -= n;
    }
    for (uint8_t& b : J.out) b ^= scramble_next(L.send_key);
}

// After a piece went out whole: the ftpswait pause every ftpscnt pieces, kept by a timer
// of the frame window so its loop goes on meanwhile.
bool pause_after_piece(Kvt& k, FtpGetJob& J) {
    LinkState& L = k.link;
    // The reply's length goes out before the first piece (first still set) and counts not.
    if (J.first || J.trailer || k.set.ftpscnt <= 0 || ++L.ftp_pause_count < k.set.ftpscnt) return false;
    L.ftp_pause_count = 0;
    if (k.set.ftpswait == 0) return false;
    J.paused = true;
    if (!k.opt.hwnd || !win::set_timer(k.opt.hwnd, kGetPauseTimer, static_cast<uint32_t>(k.set.ftpswait)))
        J.paused = false;  // no timer: no pause
    return J.paused;
}

// The link failed under the get: logged as a blocked send is, then the lost link.
void get_link_lost(Kvt& k, const std::string& why) {
    k.link.net_down = 2;
    frame_log(k, "netdown.txt", "ftp get: " + why + ": net_down=2");
    net_down_job(k);
}

}  // namespace

void ftp_get_pump(Kvt& k) {
    LinkState& L = k.link;
    if (!L.get_job || L.get_job->paused) return;
    // What the frame sent before the get (its echo) goes out first.
    if (!send_queue_flush(k)) return;
    FtpGetJob& J = *L.get_job;
    // One turn sends at most this much, then lets the loop run before it goes on.
    constexpr size_t kTurnBytes = 1u << 20;
    size_t turn = 0;
    while (turn < kTurnBytes) {
        if (L.net_down != 0) {
            net_down_job(k);
            return;
        }
        if (J.out_pos == J.out.size()) {
            if (J.trailer) {
                finish_get(k);
                return;
            }
            load_piece(k, J);
            continue;
        }
        const size_t want = J.out.size() - J.out_pos;
        const long n = win::sock_send(L.sock, J.out.data() + J.out_pos, want, 0);
        if (n <= 0) {
            const int err = win::wsa_get_last_error();
            if (n < 0 && err == win::WSAEWOULDBLOCK) return;  // the writable notification goes on
            get_link_lost(k, "send error " + std::to_string(err));
            return;
        }
        J.out_pos += static_cast<size_t>(n);
        turn += static_cast<size_t>(n);
        if (J.out_pos == J.out.size() && pause_after_piece(k, J)) return;
    }
    // More to send: after the messages waiting now.
    win::post_message(k.opt.hwnd, common::WM__SOCK, static_cast<win::WPARAM>(L.sock), win::FD_WRITE);
}

void ftp_get_resume(Kvt& k) {
    LinkState& L = k.link;
    if (!L.get_job || !L.get_job->paused) return;
    L.get_job->paused = false;
    ftp_get_pump(k);
}

void ftp_get_end(Kvt& k) {
    LinkState& L = k.link;
    if (!L.get_job) return;
    if (L.get_job->paused && k.opt.hwnd) win::kill_timer(k.opt.hwnd, kGetPauseTimer);
    if (L.get_job->remain > 0 || !L.get_job->trailer)
        frame_log(k, "netdown.txt", "ftp get: [" + L.get_job->name + "] cut short, " +
                                        std::to_string(L.get_job->remain) + " bytes of the file not sent");
    L.ThroughCommand = 0;
    L.get_job.reset();
    L.deferred.clear();  // the link they were for has gone
    host_hold_release(k);
}

// ---- the CSV display offer --------------------------------------------------------------------

namespace {

// The CSV offer of the last CSV file put, once it is whole.
void csv_offer(Kvt& k) {
    LinkState& L = k.link;
    excel_test_box(k, sj("CSVファイル：エクセルモードチェック４"));
    L.FileIsCsv = 0;
    const std::string csv = L.CsvFile, word = L.SelectTemp;
    int answer = ui::message_box(k.opt.hwnd, common::fmt_sj("CSVファイル(%s)をエクセルに取り込んで表示しますか？", csv.c_str()), sj("エクセル実行確認画面[kvt実行(旧FTPモード)]"),
                                 ui::MB_SYSTEMMODAL | ui::MB_ICONINFORMATION | ui::MB_YESNO);
    if (answer != ui::IDYES) return;
    const std::string program = k.opt.SysDrv + "\\qel\\DoExcel\\TabWright.exe";
    const std::string shown = program + " -c=" + csv + " -tk=" + word;
    // The host's file name and the word are one item each, whatever they hold.
    plat::process::StartOptions so;
    so.show = plat::process::SW_HIDE;
    std::optional<plat::process::Process> p =
        plat::process::create_process(plat::process::join_command_line({program, "-c=" + csv, "-tk=" + word}), so);
    if (p) {
        p->wait_input_idle(plat::process::INFINITE);
        return;
    }
    ui::message_box(k.opt.hwnd,
                    common::fmt_sj("CreateProcessW Error No=%d\n%s\nTabWrightの実行が出来ませんでした",
                                   static_cast<int>(plat::error::last_error()), shown.c_str()), "TabWright EXECUTE ERROR(message from kvt)", ui::MB_OK);
}

}  // namespace

namespace {

// Shows the oldest failure box still to show; false when none waits.
bool show_put_failure(Kvt& k) {
    FtpPutFile& P = k.link.put_file;
    if (P.failures.empty()) return false;
    const std::string text = std::move(P.failures.front());
    P.failures.erase(P.failures.begin());
    ui::message_box(k.opt.hwnd, text, sj("ftp put処理"), ui::MB_OK | ui::MB_ICONERROR | ui::MB_SYSTEMMODAL);
    return true;
}

}  // namespace

void ftp_put_failures_on_lost_link(Kvt& k) {
    FtpPutFile& P = k.link.put_file;
    // Nothing is read from a lost link, so no put can arrive underneath these boxes.
    if (P.showing) return;
    P.showing = true;
    while (show_put_failure(k)) {
    }
    P.showing = false;
}

void ftp_csv_display_pending(Kvt& k) {
    LinkState& L = k.link;
    FtpPutFile& P = L.put_file;
    // The boxes' modal loops let socket notifications in: a nested call leaves the boxes to
    // this one, which looks again after each.
    if (P.showing) return;
    P.showing = true;
    struct Showing {
        FtpPutFile& P;
        ~Showing() { P.showing = false; }
    } showing{P};
    for (;;) {
        // Everything waits while a put runs: its file is not whole yet, and its bytes
        // hold the stream.
        if (L.blocks.put_remain > 0) return;
        if (show_put_failure(k)) continue;
        if (L.FileIsCsv != 1 || k.opt.excelflg != 1) return;
        csv_offer(k);
    }
}

}  // namespace kvt
