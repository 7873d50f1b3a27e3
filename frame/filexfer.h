// File transfer over the host link: the host's 'F' (put a file, make or remove a folder)
// and 'f' (get a file, a folder listing or the default folder's name), the raw bytes of a
// put as the receive path hands them over, and the offer to show a CSV file that was put
// while the Excel mode is on.
//
// Wire forms:
//   'F' data: count, one separator byte (anything but a digit or a comma), name. Then the
//       count raw bytes of the file follow the block in the stream. Count 0 with the name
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
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/leftovers.h"

namespace kvt {

struct Kvt;

// The largest count of a put: the bytes of a put hold the stream, and a count beyond it
// (digits that do not fit 32 bits) cannot be followed: the put is refused and the link
// is taken as lost.
constexpr int64_t kFtpPutMax = 2147483647;
// Bytes of a name the host gives; a longer name is refused.
constexpr size_t kFtpNameMax = 99;
// The largest folder listing one get answers with; entries past it are left out whole.
constexpr size_t kFtpListingMax = 100000;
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

// A get's reply on its way to the host: the length, the payload and the check bytes go out
// as the socket takes them, from its writable notifications, a slice at a time, so the
// window thread goes on with its messages, signals and close meanwhile (and a close or a
// lost link cuts the reply). The host's blocks are held until the reply is out (nothing of
// it is carried out in between, as when the whole get ran in one call); what the frame
// sends meanwhile goes out behind the reply, in order.
struct FtpGetJob {
    bool active = false;
    std::string name;
    std::FILE* file = nullptr;     // read a piece at a time (nullptr: the payload is `memory`)
    std::string memory;            // a payload made at once (listing, folder name, nothing)
    size_t memory_pos = 0;
    long long size = 0;            // payload bytes announced
    long long remain = 0;          // payload bytes not yet taken from the file or memory
    int piece = 1;                 // bytes per file piece (ftpssize)
    bool head_done = false;        // the length is on its way
    bool check_done = false;       // the check bytes are on their way
    bool short_read = false;       // a piece was read short (NUL bytes went in its place)
    uint16_t crc = 0;              // the check register over the payload (its own: the reply
                                   // goes out across messages that may use the link's)
    std::vector<uint8_t> out;      // scrambled bytes for the socket, from out_pos on
    size_t out_pos = 0;
    std::deque<std::vector<uint8_t>> after;  // messages sent meanwhile, not yet scrambled
    size_t after_bytes = 0;
    uint64_t progress_ms = 0;      // when the socket last took bytes
    uint64_t resume_ms = 0;        // a pacing pause (ftpscnt, ftpswait) lasts until then
};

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

// 'F': `data` is the block's data (offset 6, without the EOT of a variable block). A count
// beyond kFtpPutMax is refused (a failure box) and takes the link down (net_down).
void ftp_put_command(Kvt& k, std::string_view data);
// 'f': `window` the block's window number, `data` as for 'F'. Sends the echo and starts
// the reply (FtpGetJob): its first slice goes out at once, the rest from the socket's
// writable notifications (ftp_get_send) and the timer (ftp_get_tick).
void ftp_get_command(Kvt& k, int window, std::string_view data);
// Sends what the socket takes of the running reply now (at most one slice; a further slice
// is posted behind the messages waiting). Ends the reply once all is out.
void ftp_get_send(Kvt& k);
// The frame's timer: ends a pacing pause, and takes the link down when the host has taken
// nothing of the reply for kSendStallMs.
void ftp_get_tick(Kvt& k);
// While a reply goes out: queues a message (unscrambled) behind it and returns true.
// False when no reply is going out (the caller sends itself).
bool ftp_get_queue(Kvt& k, const uint8_t* data, int count);
// Ends a running reply with its connection (a cut, a lost link, a new connection): the
// file is closed, the host's blocks go on; nothing when none runs.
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

// The boxes of failed puts still to show, without the CSV offer: for the lost link, which
// ends the frame before the stream would run dry.
void ftp_put_failures_show(Kvt& k);

}  // namespace kvt
