// The host link as the host sees it: blocks to the frame, the frame's blocks back, the
// raw reply of a file get, the check value and the link scrambling.
//
// Plain code over bytes, no sockets: the test host (host.h) and the tests use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testhost {

constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, DLE = 0x10;
constexpr size_t kBlock = 64, kBlockL = 1024;

// Per-pass addends of the scrambling key streams, named by the frame's direction: the
// frame sends with kFrameSendAddend (so the host receives with it) and receives with
// kFrameRecvAddend (so the host sends with it).
constexpr uint8_t kFrameSendAddend = 0x35;
constexpr uint8_t kFrameRecvAddend = 0x53;

// ---- blocks to the frame ------------------------------------------------------------------
// STX, "%02d" window, letter, "%02d" length, data, NUL bytes up to 64 bytes (1024 when the
// letter is 'L'). length < 0: the data size. Data beyond the block is cut; a window or
// length outside 0..99 is written as its last two digits.
std::string fixed_block(int win, char letter, std::string_view data, int length = -1);
// SOH, "%02d" window, letter, "%02d" length, data, EOT. length < 0: the data size.
std::string variable_block(int win, char letter, std::string_view data, int length = -1);

// ---- check value ----------------------------------------------------------------------------
// CRC-16/ARC (reflected 0x8005, initial 0): 0xBB3D over "123456789".
uint16_t crc16_arc(std::string_view bytes, uint16_t crc = 0);
// The two check bytes as they travel: the CRC's low byte first.
std::string crc16_wire(std::string_view bytes);
// A link key file: its number (low byte first), the body, the check bytes, so the check
// over the whole file comes out 0.
std::string key_file_bytes(int number, std::string_view body);

// ---- scrambling -----------------------------------------------------------------------------
// One direction's key stream: yields 0 until started; then, each time the position reaches
// the block's end, every block byte is raised by the addend (mod 256) and the position
// returns to 0. The position starts at the end, so the block changes once before use.
class KeyStream {
public:
    KeyStream() = default;
    KeyStream(std::string block, uint8_t addend) : block_(std::move(block)), addend_(addend), pos_(block_.size()) {}
    bool empty() const { return block_.empty(); }
    uint8_t next();
    void apply(std::string& bytes) {
        for (auto& c : bytes) c = static_cast<char>(static_cast<uint8_t>(c) ^ next());
    }

private:
    std::string block_;
    uint8_t addend_ = 0;
    size_t pos_ = 0;
};

// ---- what the frame sends ---------------------------------------------------------------------
struct FrameMsg {
    int win = -1;         // the two window digits (-1 when they are no digits)
    char letter = 0;      // code letter
    int length = -1;      // the two length digits (-1 when they are no digits)
    std::string block;    // all 64 (1024) bytes
    // The data: the bytes after the header up to the first NUL.
    std::string text() const;
};

struct GetReply {
    std::string payload;     // the bytes between "n:" and the check bytes
    uint16_t check = 0;      // as received: first byte << 8 | second byte
    bool check_ok = false;   // equals the CRC of the payload (low byte first)
    bool length_ok = true;   // the length prefix was digits followed by ':'
};

// Splits the frame's byte stream (already unscrambled) into blocks, runs of raw bytes
// between blocks, and the raw reply that follows an 'f' block.
class FrameParser {
public:
    struct Out {
        enum Kind { Frame, Raw, Get } kind = Raw;
        FrameMsg frame;
        std::string raw;
        GetReply get;
    };
    // Feeds bytes; completed items are appended to out. Raw bytes are held until a block
    // starts or flush_raw() is called.
    void feed(std::string_view bytes, std::vector<Out>& out);
    void flush_raw(std::vector<Out>& out);
    // True between blocks (no block, no get reply in progress).
    bool idle() const { return state_ == State::Idle; }

private:
    enum class State { Idle, Block, GetLen, GetData, GetCheck } state_ = State::Idle;
    std::string cur_;
    std::string raw_;
    std::string len_digits_;
    size_t get_need_ = 0;
    GetReply get_;
};

// ---- text helpers -----------------------------------------------------------------------------
// Bytes as a C-like quoted text: printable ASCII as is, \\ \" \r \n \t, others \xNN.
std::string quote_bytes(std::string_view bytes);
// Bytes as lower-case hex pairs without separators.
std::string hex(std::string_view bytes);
// Glob match of bytes: '*' any run, '?' one byte; positions marked literal in `literal`
// (same size as pattern, or empty) never act as wildcards.
bool glob_match(std::string_view pattern, std::string_view text, const std::vector<bool>& literal = {});

}  // namespace testhost
