// Host blocks as the host puts them on the link, for the frame's tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/block_reader.h"

namespace {

// A fixed host block of 64 bytes (1024 for 'L'); len: the length digits (default: the
// data's size).
inline std::string fixed(int win, char letter, const std::string& data, int len = -1) {
    std::string b(letter == 'L' ? kvt::kBlockSizeL : kvt::kBlockSize, '\0');
    char head[16];
    std::snprintf(head, sizeof head, "\x02%02d%c%02d", win, letter, len < 0 ? static_cast<int>(data.size()) : len);
    std::memcpy(b.data(), head, 6);
    std::memcpy(b.data() + 6, data.data(), std::min(data.size(), b.size() - 6));
    return b;
}
// A variable host block: SOH, the header, the data, EOT.
inline std::string variable(int win, char letter, const std::string& data) {
    char head[16];
    std::snprintf(head, sizeof head, "\x01%02d%c%02d", win, letter, static_cast<int>(data.size() % 100));
    return std::string(head, 6) + data + "\x04";
}

}  // namespace
