// Fuzz target for the frame's block reader alone (no socket, no window): the bytes of the
// host are handed to a BlockReader whole, and again in pieces; both must give the same
// blocks, the same put bytes and the same dropped blocks, and every block it hands out
// must be one the dispatcher can take (a fixed block of 64 bytes, 1024 with the letter 'L';
// a variable block from SOH to its EOT within cmd_buf, with a NUL behind it).
// A block with the letter 'F' arms a put of the count its data starts with (at most
// 100000), as the dispatcher does, so put bytes come in between.
//
// The first input byte chooses how the second run cuts the bytes: its low 7 bits + 1 is the
// piece length; with bit 7 set the length changes from piece to piece (1, 2, ... up to it).
// The whole receive path with the dispatcher is fuzz_host_link.
// fuzz-libs: qel_frame
// fuzz-max-len: 131072 (a put of the target's largest count (100,000 bytes) and blocks around it)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "frame/block_reader.h"
#include "fuzz_support.h"

using namespace kvt;

namespace {

constexpr int kPutMax = 100000;

// The count at the start of a put's data ("70 C:\name"): digits, at most kPutMax.
int put_count(std::span<const uint8_t> block) {
    long n = 0;
    for (size_t i = 6; i < block.size() && block[i] >= '0' && block[i] <= '9'; ++i) {
        n = n * 10 + (block[i] - '0');
        if (n > kPutMax) return kPutMax;
    }
    return static_cast<int>(n);
}

void check_block(const BlockReader& r) {
    const std::span<const uint8_t> b = r.block();
    CHECK(b.size() >= 2);
    CHECK(r.cmd_buf[b.size()] == 0);
    CHECK(r.block_state == 0);
    if (b[0] == kLinkStx) {
        CHECK(b.size() == static_cast<size_t>(b[3] == 'L' ? kBlockSizeL : kBlockSize));
    } else {
        CHECK(b[0] == kLinkSoh);
        CHECK(b.back() == kLinkEot);
        CHECK(b.size() <= static_cast<size_t>(kCmdBufSize - 1));
        CHECK(r.soh_count == static_cast<int>(b.size()) - 2);
        for (size_t i = 1; i + 1 < b.size(); ++i) CHECK(b[i] != kLinkEot);
    }
}

// Runs the reader over the bytes in pieces of the given lengths (0: all at once); the
// record of what came out, put bytes of neighbouring pieces joined.
std::vector<std::string> run(std::span<const uint8_t> bytes, size_t piece, bool growing) {
    BlockReader r;
    std::vector<std::string> out;
    size_t pos = 0, len = growing ? 1 : piece;
    while (pos < bytes.size()) {
        const size_t n = piece == 0 ? bytes.size() - pos : std::min(len, bytes.size() - pos);
        std::span<const uint8_t> in = bytes.subspan(pos, n);
        pos += n;
        if (growing) len = len % piece + 1;
        while (!in.empty()) {
            const BlockTaken t = r.take(in);
            CHECK(t.used > 0 && t.used <= in.size());
            CHECK(r.block_state >= 0 && r.block_state <= 3);
            CHECK(r.block_len >= 0 && r.block_len < kCmdBufSize);
            CHECK(r.put_remain >= 0);
            switch (t.kind) {
            case BlockTaken::block:
                check_block(r);
                out.emplace_back(r.block().begin(), r.block().end());
                out.back().insert(0, "B");
                if (r.block()[3] == 'F') r.put_remain = put_count(r.block());
                break;
            case BlockTaken::put:
                CHECK(t.put_bytes.data() == in.data() && t.put_bytes.size() == t.used);
                if (out.empty() || out.back()[0] != 'P') out.emplace_back("P");
                out.back().append(t.put_bytes.begin(), t.put_bytes.end());
                break;
            case BlockTaken::dropped:
                CHECK(r.block_state == 3 && r.block_len == 0);
                out.emplace_back("D");
                break;
            case BlockTaken::more:
                CHECK(t.used == in.size());
                break;
            }
            in = in.subspan(t.used);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    const std::vector<std::string> whole = run(bytes, 0, false);
    CHECK(run(bytes, (flags & 0x7F) + 1u, (flags & 0x80) != 0) == whole);
    CHECK(run(bytes, 1, false) == whole);
    return 0;
}
