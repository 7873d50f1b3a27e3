// File transfer over the host link: the host's 'F' (put a file, make or remove a folder)
// and 'f' (get a file, a folder listing or the default folder's name), the raw bytes of a
// put as the receive path hands them over, and the offer to show a CSV file that was put
// while the Excel mode is on.
//
// Wire forms:
//   'F' data: count, one separator byte (anything but a digit or a comma), name. Then the
//       count raw bytes of the file follow the block in the stream. A count that does not
//       begin with a digit (after blanks) for a name that is no special command, or one
//       over 2147483647, cannot be followed: the put fails and the link is given up. Count 0 with the name
//       "RM=<path>" removes an empty folder and deletes a file of that name, "MKDIR=<path>"
//       makes a folder. A name ending "\." with a count makes that folder and the count
//       bytes are read and dropped.
//   'f' data: name (empty: the default folder). Answer: the echo block 'f' with the same
//       data, then raw: decimal (payload length + 2), ':', the payload, two check bytes
//       (CRC-16/ARC of the payload, low byte first).
//
// Names from the host are at most 99 bytes (a longer one is refused, never cut), '/'
// becomes '\'; every path goes through the drive tree (plat::path), so nothing outside it
// is read, written or removed. A put never writes a program or certificate of the suite
// (the deletion rule's plat::fs::removal_refusal) and never leaves an execute bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/leftovers.h"

namespace kvt {

struct Kvt;

// Bytes of a name the host gives; a longer name is refused.
constexpr size_t kFtpNameMax = 99;
// The largest folder listing one get answers with; entries past it are left out whole.
constexpr size_t kFtpListingMax = 100000;
// The largest byte count of a put, and of a get's announced count: the count of a file's
// bytes on the link is a positive 32-bit number. A larger put cannot be taken (the link
// cannot be followed past it); a file whose get would announce a larger count is answered
// as a file that cannot be sent.
constexpr int64_t kFtpPutMax = INT32_MAX;
// Largest piece a get reads and sends at once (the ftpssize setting stays within it).
constexpr int kFtpSendMax = 102400;

// The file a put writes: a fresh file beside its target, in the target's folder, renamed
// over the target once every byte is in. Until then the target keeps its old content, and
// a put that fails (open, write, the final rename, a cut link) removes its file and leaves
// the target as it was. Two frames putting to one file each write their own file; the
// last one complete replaces the target whole.
struct FtpPutFile {
    std::string name;                // the host's name of the running put
    std::filesystem::path temp;      // host path of the file being written (empty: none)
    std::filesystem::path target;    // host path it replaces (a link's target, resolved)
    PutNote note;                    // where a later frame's start finds the file if we end
    bool csv = false;                // this put armed the CSV offer
    std::vector<std::string> failures;  // boxes of failed puts still to show, oldest first
    bool showing = false;            // a failure box or the CSV offer is open
};
// Failed puts whose box waits at most (later ones are logged only).
constexpr size_t kFtpFailuresMax = 16;

// The name of a put or get as the file system sees it: the host's text with every '/'
// turned into '\'; nullopt when it is longer than 99 bytes (cut, it would name another file).
std::optional<std::string> ftp_name(std::string_view host_text);

// The template word of a CSV file put: the leading characters of the file name (no folder,
// no extension) up to its first digit; "NoTemp" when that is empty.
std::string ftp_select_temp(std::string_view csv_name);

// The listing of a Windows folder as a get sends it: one CP932 line per entry, in the order
// the file system gives them ("." and ".." first where they exist): "name\t<directory>\r\n"
// for a folder, "name\t<mtime>\t<size>\r\n" for a file (seconds since 1970, bytes).
// At most `limit` bytes: an entry whose line does not fit is left out with every later
// one (*cut true). nullopt-like: false when the folder cannot be listed.
bool ftp_folder_listing(std::string_view folder, size_t limit, std::string* out, bool* cut);

// 'F': `data` is the block's data (offset 6, without the EOT of a variable block).
void ftp_put_command(Kvt& k, std::string_view data);
// 'f': `window` the block's window number, `data` as for 'F'. The echo, a missing file, a
// listing and the default folder are answered before it returns. A file's bytes go out as
// a get job (FtpGetJob): as much as the socket takes now, the rest from the socket's
// writable notifications, so the frame's loop (its windows, menus, signals and close) goes
// on while a slow host reads; the host's next blocks wait until the get has gone out.
void ftp_get_command(Kvt& k, int window, std::string_view data);

// The file of a running get: what is still to be read and sent. Its bytes go out in
// order, each piece scrambled once when it is read; `out` holds the bytes the socket has
// not taken yet. The check value of the reply is kept here.
struct FtpGetJob {
    std::FILE* file = nullptr;   // nullptr: a name that could not be opened (NUL bytes sent)
    std::string name;
    long long remain = 0;        // file bytes still to read
    int piece = 0;               // bytes read and sent at once (ftpssize)
    bool first = true;
    bool short_read = false;
    bool trailer = false;        // the check bytes are in `out`
    bool paused = false;         // waiting out the ftpswait pause (its timer resumes it)
    uint16_t crc = 0;
    std::vector<uint8_t> out;    // scrambled bytes not yet taken by the socket
    size_t out_pos = 0;
    FtpGetJob() = default;
    FtpGetJob(const FtpGetJob&) = delete;
    FtpGetJob& operator=(const FtpGetJob&) = delete;
    ~FtpGetJob() {
        if (file) std::fclose(file);
    }
};
// The frame window's timer that ends an ftpswait pause of a get.
constexpr uintptr_t kGetPauseTimer = 2;

// Sends what the running get has next: from the socket's writable notification and the
// job's own continuation. Nothing when no get runs or it waits out its pause.
void ftp_get_pump(Kvt& k);
// The pause timer's end: the get goes on.
void ftp_get_resume(Kvt& k);
// Ends a running get without its remaining bytes (a cut, a lost link, the frame's end):
// the file is closed and the host's held blocks are released. Nothing when no get runs.
void ftp_get_end(Kvt& k);

// One raw byte of a put, as the block reader hands it out (link.blocks.put_remain already
// counts it off; 0 after the last byte): buffered, written in pieces of up to
// 1024 bytes beside the target; after the last byte the file is made durable and renamed
// over the target. A failed write drops the rest of the put (its bytes are still read).
void ftp_put_byte(Kvt& k, uint8_t b);

// Ends a put that its connection did not finish (a cut, a lost link, a new connection):
// the partial file is removed and the target stays as it was; no byte of a later
// connection goes into it. Nothing happens when no put is running.
void ftp_put_end(Kvt& k);

// Called when the receive loop finds no byte waiting, once the running put has ended:
// shows the boxes of puts that failed ("ftp put処理"), then offers a CSV file put while
// the Excel mode is on for display in the spreadsheet program (only a file that arrived
// whole is offered).
void ftp_csv_display_pending(Kvt& k);
// The lost link's share: the boxes of puts that failed and were not shown yet (a put whose
// count could not be taken gave the link up), shown before the lost-link box.
void ftp_put_failures_on_lost_link(Kvt& k);

}  // namespace kvt
