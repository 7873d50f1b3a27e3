// Assembly of the host's blocks from the bytes of the link.
#include "frame/block_reader.h"

#include <algorithm>

namespace kvt {

BlockTaken BlockReader::take(std::span<const uint8_t> in) {
    BlockTaken out;
    if (in.empty()) return out;
    if (put_remain > 0) {
        const size_t n = std::min(in.size(), static_cast<size_t>(put_remain));
        put_remain -= static_cast<int>(n);
        out.kind = BlockTaken::put;
        out.used = n;
        out.put_bytes = in.first(n);
        return out;
    }
    for (const uint8_t c : in) {
        ++out.used;
        if (block_state == 3) {
            // Rest of a variable block that did not fit cmd_buf: dropped up to its EOT.
            if (c == kLinkEot) block_state = 0;
            continue;
        }
        if (block_state == 0) block_len = 0;
        cmd_buf[static_cast<size_t>(block_len++)] = c;
        switch (block_state) {
        case 0:
            if (c == kLinkStx) {
                block_state = 1;
            } else if (c == kLinkSoh) {
                block_state = 2;
                soh_count = 0;
            }
            // any other byte between blocks is dropped
            break;
        case 1: {
            const bool is_l = cmd_buf[3] == 'L';
            if ((!is_l && block_len == kBlockSize) || (is_l && block_len == kBlockSizeL)) {
                cmd_buf[static_cast<size_t>(block_len)] = 0;
                block_state = 0;
                out.kind = BlockTaken::block;
                return out;
            }
            break;
        }
        case 2:
            if (c == kLinkEot) {
                cmd_buf[static_cast<size_t>(block_len)] = 0;
                block_state = 0;
                out.kind = BlockTaken::block;
                return out;
            }
            ++soh_count;
            if (block_len >= kCmdBufSize - 1) {
                // No room left for the EOT and its NUL: the block goes.
                std::fill(cmd_buf.begin(), cmd_buf.end(), 0);
                block_state = 3;
                block_len = 0;
                out.kind = BlockTaken::dropped;
                return out;
            }
            break;
        default:
            block_state = 0;
            break;
        }
    }
    return out;
}

}  // namespace kvt
