// FNV-1a against the published test vectors.
#include "plat/base/hash/fnv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

using namespace plat::hash;

namespace {

// One input text with its expected 32-bit and 64-bit FNV-1a hashes.
struct Vector {
    std::string_view text;
    std::uint32_t h32;
    std::uint64_t h64;
};

// The empty text mixes in no byte, so its hashes are the offset bases themselves.
constexpr Vector kVectors[] = {
    {"", 0x811c9dc5u, 0xcbf29ce484222325ull},
    {"a", 0xe40c292cu, 0xaf63dc4c8601ec8cull},
    {"foobar", 0xbf9cf968u, 0x85944171f73967e8ull},
};

TEST(Fnv1a, PublishedVectors) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(std::string(v.text));
        EXPECT_EQ(fnv1a32(v.text), v.h32);
        EXPECT_EQ(fnv1a64(v.text), v.h64);
    }
}

TEST(Fnv1a, PiecesHashAsTheWhole) {
    // The second argument is the hash to continue from, so hashing "bar" onward from the hash of
    // "foo" gives the hash of "foobar".
    EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
    EXPECT_EQ(fnv1a32("bar", fnv1a32("foo")), fnv1a32("foobar"));
    // Bytes above 0x7F are taken unsigned.
    EXPECT_EQ(fnv1a32("\xff"), (kFnv32OffsetBasis ^ 0xffu) * kFnv32Prime);
    EXPECT_EQ(fnv1a64("\xff"), (kFnv64OffsetBasis ^ 0xffu) * kFnv64Prime);
}

// Usable where a constant is needed.
static_assert(fnv1a64("foobar") == 0x85944171f73967e8ull);
static_assert(fnv1a32("foobar") == 0xbf9cf968u);

}  // namespace
