// The block reader alone: byte streams in, blocks and put bytes out, whatever pieces the
// stream arrives in.
#include "frame/block_reader.h"
#include "host_block_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace kvt;

namespace {

// What came out of the reader: "B<soh_count>:" and the block's bytes for a block (its NUL
// behind it checked on the way), "D" for a dropped one, "P:" and the bytes for put data
// (neighbouring pieces joined, so the record does not depend on how the input was cut).
// A block with the letter 'F' arms a put of the count its data starts with, as the
// dispatcher does.
struct Recorder {
    BlockReader reader;
    std::vector<std::string> got;

    void feed(std::string_view piece) {
        std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        while (!in.empty()) {
            const BlockTaken t = reader.take(in);
            ASSERT_GT(t.used, 0u);
            ASSERT_LE(t.used, in.size());
            switch (t.kind) {
            case BlockTaken::block: {
                const std::span<const uint8_t> b = reader.block();
                EXPECT_EQ(reader.cmd_buf[b.size()], 0) << "no NUL behind the block";
                const bool variable = b[0] == kLinkSoh;
                got.push_back("B" + std::to_string(variable ? reader.soh_count : 0) + ":" +
                              std::string(b.begin(), b.end()));
                if (b.size() > 6 && b[3] == 'F') reader.put_remain = std::atoi(reinterpret_cast<const char*>(b.data()) + 6);
                break;
            }
            case BlockTaken::put:
                EXPECT_EQ(t.put_bytes.size(), t.used);
                EXPECT_EQ(t.put_bytes.data(), in.data()) << "put bytes are the front of the input";
                if (got.empty() || got.back().rfind("P:", 0) != 0) got.emplace_back("P:");
                got.back().append(t.put_bytes.begin(), t.put_bytes.end());
                break;
            case BlockTaken::dropped:
                got.emplace_back("D");
                break;
            case BlockTaken::more:
                EXPECT_EQ(t.used, in.size()) << "'more' takes the whole input";
                break;
            }
            in = in.subspan(t.used);
        }
    }
};

struct Case {
    const char* what;
    std::string stream;
    std::vector<std::string> expected;
};

std::string B(int soh, const std::string& block) { return "B" + std::to_string(soh) + ":" + block; }

std::vector<Case> cases() {
    const std::string w_abc = variable(5, 'W', "abc");
    const std::string w_fixed = fixed(5, 'W', "abcdefg");
    const std::string l_block = fixed(5, 'L', "\x10\xC1" "A");
    const std::string small_l = fixed(1, 'l', "zz");
    const std::string p_one = fixed(1, 'P', "one");
    std::string l_swallows = fixed(9, 'L', "");
    std::memcpy(l_swallows.data() + 100, p_one.data(), p_one.size());
    const std::string fits = variable(2, 'W', std::string(2140, 'y'));       // 2147 bytes
    const std::string too_long = variable(2, 'W', std::string(2141, 'x'));   // 2148 bytes
    const std::string put_head = fixed(99, 'F', "70 C:\\qel\\a.txt");
    const std::string put_data = p_one + "123456";  // the 70 bytes of the put
    const std::string empty_put = fixed(99, 'F', "0 C:\\qel\\b.txt");
    return {
        {"noise between blocks; variable, fixed and 'L' blocks",
         "\r\n" + w_abc + "\r\n" + w_fixed + "xx" + l_block,
         {B(8, w_abc), B(0, w_fixed), B(0, l_block)}},
        {"a fixed 'l' block ends at 64 bytes", small_l + p_one, {B(0, small_l), B(0, p_one)}},
        {"an 'L' block takes in what looks like a block", l_swallows + p_one, {B(0, l_swallows), B(0, p_one)}},
        {"EOT inside a fixed block, STX inside a variable one",
         fixed(3, 'W', "a\x04z") + variable(3, 'W', "b\x02y"),
         {B(0, fixed(3, 'W', "a\x04z")), B(8, variable(3, 'W', "b\x02y"))}},
        {"an empty variable block", "\x01\x04", {B(0, "\x01\x04")}},
        {"the longest variable block that fits", fits, {B(2145, fits)}},
        {"one byte longer is dropped up to its EOT", too_long + p_one, {"D", B(0, p_one)}},
        {"put bytes are never block bytes", put_head + put_data + p_one,
         {B(0, put_head), "P:" + put_data, B(0, p_one)}},
        {"a put of no bytes", empty_put + p_one, {B(0, empty_put), B(0, p_one)}},
        {"a half block waits for the rest", w_fixed.substr(0, 40), {}},
    };
}

}  // namespace

TEST(BlockReader, SameBlocksWhereverTheStreamIsCut) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Recorder whole;
        whole.feed(c.stream);
        EXPECT_EQ(whole.got, c.expected);
        // Cut in two at every place.
        for (size_t cut = 1; cut < c.stream.size(); ++cut) {
            Recorder two;
            two.feed(std::string_view(c.stream).substr(0, cut));
            two.feed(std::string_view(c.stream).substr(cut));
            ASSERT_EQ(two.got, c.expected) << "cut at " << cut;
        }
        // One byte at a time, as the frame's socket handler hands them.
        Recorder bytes;
        for (char ch : c.stream) bytes.feed(std::string_view(&ch, 1));
        EXPECT_EQ(bytes.got, c.expected);
        EXPECT_EQ(bytes.reader.block_state, whole.reader.block_state);
        EXPECT_EQ(bytes.reader.block_len, whole.reader.block_len);
    }
}

TEST(BlockReader, StopsAtEachBlockAndReportsWhatItTook) {
    const std::string a = fixed(1, 'P', "a");
    const std::string b = variable(1, 'P', "b");
    const std::string stream = "zz" + a + b + "\x02" "01";
    std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    BlockReader r;
    BlockTaken t = r.take(in);
    EXPECT_EQ(t.kind, BlockTaken::block);
    EXPECT_EQ(t.used, 2 + a.size());
    EXPECT_EQ(r.block_len, kBlockSize);
    EXPECT_EQ(r.block_state, 0);
    in = in.subspan(t.used);
    t = r.take(in);
    EXPECT_EQ(t.kind, BlockTaken::block);
    EXPECT_EQ(t.used, b.size());
    EXPECT_EQ(r.soh_count, 6);  // header and data, not the EOT
    EXPECT_EQ(std::string(r.block().begin(), r.block().end()), b);
    in = in.subspan(t.used);
    t = r.take(in);
    EXPECT_EQ(t.kind, BlockTaken::more);
    EXPECT_EQ(t.used, 3u);
    EXPECT_EQ(r.block_state, 1);
    EXPECT_EQ(r.block_len, 3);
    // A put hands out no more than it expects, and nothing past it.
    r = BlockReader{};
    r.put_remain = 4;
    const std::string six = "abcdef";
    t = r.take(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(six.data()), six.size()));
    EXPECT_EQ(t.kind, BlockTaken::put);
    EXPECT_EQ(t.used, 4u);
    EXPECT_EQ(std::string(t.put_bytes.begin(), t.put_bytes.end()), "abcd");
    EXPECT_EQ(r.put_remain, 0);
    EXPECT_EQ(r.take({}).used, 0u);
}
