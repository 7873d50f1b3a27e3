// The host's blocks as they come off the link: bytes in, whole blocks (and the raw bytes of
// a file put) out. No socket and no window: the frame's OnSock reads the socket and hands
// each byte here; tests and the fuzz target hand it byte streams directly.
//
// A fixed block starts with STX and is 64 bytes long (1024 when its letter at offset 3 is
// 'L'); a variable block runs from SOH to the first EOT, which stays in cmd_buf with a NUL
// behind it. Bytes between blocks are dropped. A variable block that would not fit cmd_buf
// is dropped up to its EOT. While a put runs (put_remain above 0) the next bytes are file
// data, whatever they look like: never block bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kvt {

// Block bytes.
constexpr uint8_t kLinkSoh = 0x01, kLinkStx = 0x02, kLinkEot = 0x04;

constexpr int kCmdBufSize = 2148;     // host message buffer (cmd_buf)
constexpr int kBlockSize = 64;        // a block to or from the host
constexpr int kBlockSizeL = 1024;     // an 'L' block

// What BlockReader::take found in the bytes it was given.
struct BlockTaken {
    enum Kind {
        more,     // every byte was taken; no block is complete yet
        block,    // a whole block is in cmd_buf (block_len bytes, a NUL behind them)
        put,      // `put_bytes` are the next raw bytes of the running put
        dropped,  // a variable block grew past cmd_buf: it is skipped up to its EOT
    };
    Kind kind = more;
    size_t used = 0;                       // bytes of the input taken
    std::span<const uint8_t> put_bytes;    // kind put: a part of the input
};

struct BlockReader {
    // The block being assembled. One spare byte past 2148 so the NUL after a full-size
    // block always fits. The dispatcher clears it after each block.
    std::array<uint8_t, kCmdBufSize + 1> cmd_buf{};
    int block_state = 0;  // 0 outside, 1 fixed, 2 variable, 3 skipping an overlong one
    int block_len = 0;    // bytes of cmd_buf taken by the block being assembled
    int soh_count = 0;    // bytes after the SOH of a variable block, the EOT not counted
    int put_remain = 0;   // bytes of a file put still expected (set by the 'F' command)

    // Takes bytes from the front of `in` up to the first one that completes a block (or
    // drops one), or the run of put bytes at its front; the caller acts on that and hands
    // the rest again. A completed block stays in cmd_buf until the next byte is taken.
    BlockTaken take(std::span<const uint8_t> in);

    // The last completed block (valid after a `block` result, until the next take).
    std::span<const uint8_t> block() const {
        return {cmd_buf.data(), static_cast<size_t>(block_len)};
    }
};

}  // namespace kvt
