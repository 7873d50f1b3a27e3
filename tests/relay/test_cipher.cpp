// Packet cipher: triple DES blocks and the complement chaining checked against the
// openssl command line tool, the MD5 initial value against `openssl dgst`, key handling,
// message IDs and the region helpers.
#include "relay/cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

// Passed to posix_spawnp so the openssl child inherits this process's environment, including PATH.
extern char** environ;

namespace {

using relay::DesBlock;
using relay::KeySet;
using relay::MessageId;
using relay::PacketCipher;
using Bytes = std::vector<unsigned char>;

// Lowercase, two digits per byte (0xAB gives "ab"), so mismatches print readably.
std::string hex(const unsigned char* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Runs the openssl tool (no shell) with input bytes in a file; returns its output file.
Bytes run_openssl(const std::vector<std::string>& args, const Bytes& input, bool positional_in = false) {
    qel_test::TempDir dir;
    auto in = dir.path() / "in.bin", out = dir.path() / "out.bin";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    std::vector<std::string> all = {"openssl"};
    all.insert(all.end(), args.begin(), args.end());
    // dgst takes its input file as a trailing argument, enc takes it through -in.
    if (positional_in) all.insert(all.end(), {"-out", out.string(), in.string()});
    else all.insert(all.end(), {"-in", in.string(), "-out", out.string()});
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH and runs openssl with no shell, so paths need no quoting.
    EXPECT_EQ(posix_spawnp(&pid, "openssl", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "openssl " << args[0];
    auto bytes = qel_test::read_file(out);
    EXPECT_TRUE(bytes.has_value());
    // A missing output file yields empty bytes, which the callers' size assertions then catch.
    return bytes ? Bytes(bytes->begin(), bytes->end()) : Bytes{};
}

// The 24-byte key openssl takes for the three key strings (zero-padded to 8 bytes each).
std::string ede3_key_hex(const KeySet& ks) {
    // Zero padding matches the cipher's 0x01 padding, because DES ignores the low parity bit of
    // each key byte.
    unsigned char k[24] = {};
    for (int i = 0; i < 3; ++i) std::memcpy(k + 8 * i, ks.keys[i].data(), std::min<std::size_t>(8, ks.keys[i].size()));
    return hex(k, 24);
}

Bytes openssl_block(const KeySet& ks, const unsigned char in[8], bool decrypt = false) {
    // -des-ede3 with -nopad encrypts exactly one 8-byte block with the three keys and no chaining.
    std::vector<std::string> args = {"enc", "-des-ede3", "-nopad", "-K", ede3_key_hex(ks)};
    if (decrypt) args.push_back("-d");
    return run_openssl(args, Bytes(in, in + 8));
}

// The fourth string of kSetA, "ivmix", is the one mixed into the initial value below.
const KeySet kSetA = KeySet::from("k3yOne!!", "Tw0-keys", "thirdKY", "ivmix");
const KeySet kSetB = KeySet::from("other01", "other02x", "abc", "mix2");

// Single DES needs the legacy provider, and once a provider is loaded explicitly OpenSSL no longer
// loads the default one on its own, so both must be loaded for MD5 to stay available.
TEST(PacketCipher, LoadsLegacyAndDefaultProviders) {
    ASSERT_TRUE(relay::load_des_providers());
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 1);
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "default"), 1);
    EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    EXPECT_NE(des, nullptr) << "single DES needs the legacy provider";
    EVP_CIPHER_free(des);
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EXPECT_NE(md5, nullptr) << "the default provider must stay available";
    EVP_MD_free(md5);
}

// Each block is checked both ways against openssl, including keys shorter and longer than 8 bytes.
TEST(PacketCipher, SingleBlocksMatchOpensslTripleDes) {
    struct Case {
        KeySet keys;
        std::string block;
    } cases[] = {
        {kSetA, std::string("ABCDEFGH")},
        {kSetB, std::string("\x00\x00\x00\x00\x00\x00\x00\x00", 8)},
        {KeySet::from("a", "bb", "ccc", ""), std::string("\xff\x01\x80\x7f zz", 8)},  // short keys
        {KeySet::from("12345678LONGER", "abcdefgh", "ABCDEFGH", "x"), std::string("12345678")},
    };
    for (const auto& c : cases) {
        PacketCipher pc(c.keys);
        ASSERT_TRUE(pc.ok());
        unsigned char in[8], out[8], back[8];
        std::memcpy(in, c.block.data(), 8);
        ASSERT_TRUE(pc.ex_des_8(out, in));
        Bytes want = openssl_block(c.keys, in);
        ASSERT_EQ(want.size(), 8u);
        EXPECT_EQ(hex(out, 8), hex(want.data(), 8)) << "block " << hex(in, 8);
        ASSERT_TRUE(pc.de_des_8(back, out));
        EXPECT_EQ(hex(back, 8), hex(in, 8));
        Bytes dec = openssl_block(c.keys, out, true);
        EXPECT_EQ(hex(dec.data(), 8), hex(in, 8));
    }
}

TEST(PacketCipher, ChainingIsComplementOfCiphertextCheckedBlockByBlock) {
    PacketCipher pc(kSetA);
    ASSERT_TRUE(pc.ok());
    const unsigned char iv[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    Bytes plain(24);
    // Plaintext bytes run 1, 8, 15, … so no two blocks are equal.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7 + 1);
    Bytes data = plain;
    ASSERT_EQ(pc.ex_des(data.data(), data.size(), iv), 0);

    // The same through openssl, one block at a time: C = 3DES(P xor V), next V = ~C.
    unsigned char chain[8];
    std::memcpy(chain, iv, 8);
    for (std::size_t b = 0; b < 3; ++b) {
        unsigned char x[8];
        for (int i = 0; i < 8; ++i) x[i] = plain[b * 8 + i] ^ chain[i];
        Bytes c = openssl_block(kSetA, x);
        ASSERT_EQ(c.size(), 8u);
        EXPECT_EQ(hex(data.data() + b * 8, 8), hex(c.data(), 8)) << "block " << b;
        for (int i = 0; i < 8; ++i) chain[i] = static_cast<unsigned char>(~c[i]);
    }
    ASSERT_EQ(pc.de_des(data.data(), data.size(), iv), 0);
    EXPECT_EQ(data, plain);
}

// With no IV the chain starts at zero, so block one equals CBC, but block two is XORed with ~C1
// instead of C1.
TEST(PacketCipher, SixteenZeroBytesDifferFromCbc) {
    PacketCipher pc(kSetB);
    Bytes data(16, 0);
    ASSERT_EQ(pc.ex_des(data.data(), data.size(), nullptr), 0);  // no IV: 8 zero bytes
    Bytes cbc = run_openssl({"enc", "-des-ede3-cbc", "-nopad", "-K", ede3_key_hex(kSetB), "-iv",
                             "0000000000000000"},
                            Bytes(16, 0));
    ASSERT_EQ(cbc.size(), 16u);
    EXPECT_EQ(hex(data.data(), 8), hex(cbc.data(), 8)) << "first block: same as CBC";
    EXPECT_NE(hex(data.data() + 8, 8), hex(cbc.data() + 8, 8)) << "second block chains on ~C1";
    unsigned char x[8];
    // Zero plaintext XOR ~C1 is just ~C1, so encrypting it alone must give the second block.
    for (int i = 0; i < 8; ++i) x[i] = static_cast<unsigned char>(~data[i]);  // 0 xor ~C1
    Bytes second = openssl_block(kSetB, x);
    EXPECT_EQ(hex(data.data() + 8, 8), hex(second.data(), 8));
}

// The IV is the first 8 bytes of MD5 over the ID up to its first zero byte (13 characters here),
// then the fourth key string, then the fixed suffix "+wyx".
TEST(PacketCipher, InitialValueIsMd5OfIdKeyFourAndSuffix) {
    PacketCipher pc(kSetA);
    MessageId id{};
    std::memcpy(id.data(), "AxY0_.abcdEFG", 13);
    DesBlock iv = pc.initial_value(id);
    std::string text = "AxY0_.abcdEFG" + std::string("ivmix") + "+wyx";
    Bytes md5 = run_openssl({"dgst", "-md5", "-binary"}, Bytes(text.begin(), text.end()), true);
    ASSERT_EQ(md5.size(), 16u);
    EXPECT_EQ(hex(iv.data(), 8), hex(md5.data(), 8));
    // A full 20-byte ID without a zero byte is read to its field end, not beyond.
    MessageId full;
    full.fill('Q');
    std::string t2 = std::string(20, 'Q') + "ivmix+wyx";
    Bytes md5b = run_openssl({"dgst", "-md5", "-binary"}, Bytes(t2.begin(), t2.end()), true);
    EXPECT_EQ(hex(pc.initial_value(full).data(), 8), hex(md5b.data(), 8));
}

TEST(PacketCipher, WeakKeysAreRefusedBeforeAnyByteChanges) {
    // All-0x01 is a weak DES key, alternating 0x01 and 0xFE a semi-weak one, and all-zero or empty
    // keys become all-0x01 after padding and parity.
    const std::string weak1("\x01\x01\x01\x01\x01\x01\x01\x01", 8);
    const std::string semi("\x01\xFE\x01\xFE\x01\xFE\x01\xFE", 8);
    const std::string weak_no_parity("\x00\x00\x00\x00\x00\x00\x00\x00", 8);  // parity -> 0101..
    for (const auto& bad : {weak1, semi, weak_no_parity, std::string()}) {
        // Each bad key is tried in each of the three key positions, and neither the data nor the
        // length may change.
        for (int pos = 0; pos < 3; ++pos) {
            std::string k[3] = {"goodkey1", "goodkey2", "goodkey3"};
            k[pos] = bad;
            PacketCipher pc(KeySet::from(k[0], k[1], k[2], "iv"));
            EXPECT_FALSE(pc.ok());
            Bytes data(32, 0x5A);
            EXPECT_LT(pc.ex_des(data.data(), data.size(), nullptr), 0);
            EXPECT_EQ(data, Bytes(32, 0x5A));
            std::size_t len = 20;
            MessageId id{};
            EXPECT_LT(pc.settermango(data.data(), len, data.size(), id), 0);
            EXPECT_EQ(data, Bytes(32, 0x5A));
            EXPECT_EQ(len, 20u);
        }
    }
    EXPECT_TRUE(relay::des_key_is_weak(relay::des_key_from_string(weak1)));
    EXPECT_FALSE(relay::des_key_is_weak(relay::des_key_from_string("goodkey1")));
}

TEST(PacketCipher, KeyStringsAreCutAndPaddedAndParityIsOdd) {
    // Every string, the fourth included, is cut to 8 bytes; shorter ones are kept as given.
    KeySet s = KeySet::from("123456789", "ab", "", "longer-than-8");
    EXPECT_EQ(s.keys[0], "12345678");
    EXPECT_EQ(s.keys[1], "ab");
    EXPECT_EQ(s.keys[3], "longer-t");
    DesBlock k = relay::des_key_from_string("ac");
    EXPECT_EQ(k[0], 'a');        // 0x61 has odd parity already
    EXPECT_EQ(k[1], 0x62);       // 0x63 has even parity: the low bit makes it odd
    // The six padding bytes start at zero and parity turns each into 0x01.
    for (int i = 2; i < 8; ++i) EXPECT_EQ(k[i], 0x01) << i;
}

// 49 bytes round up to the next multiple of 16, 64, so the buffer must hold 64.
TEST(PacketCipher, RegionsRoundToSixteenAndCarryFreshIds) {
    PacketCipher pc(kSetA);
    Bytes region(64, 0);
    for (int i = 0; i < 49; ++i) region[i] = static_cast<unsigned char>('a' + i % 26);
    Bytes a = region, b = region;
    std::size_t la = 49, lb = 49;
    MessageId ida{}, idb{};
    ASSERT_EQ(pc.settermango(a.data(), la, a.size(), ida), 0);
    ASSERT_EQ(pc.settermango(b.data(), lb, b.size(), idb), 0);
    EXPECT_EQ(la, 64u);
    // Each call draws a new ID, so equal content encrypts differently.
    EXPECT_NE(std::string(ida.data(), 20), std::string(idb.data(), 20));
    EXPECT_NE(a, b) << "same content, different IDs, different ciphertext";
    Bytes a2 = a;
    ASSERT_EQ(pc.dettermango(a.data(), la, ida), 0);
    EXPECT_EQ(a, region);
    // The other direction's key set: wrong plaintext, no error.
    PacketCipher other(kSetB);
    // Decrypting with the wrong key set still returns 0; only the content shows the mismatch.
    ASSERT_EQ(other.dettermango(a2.data(), la, ida), 0);
    EXPECT_NE(a2, region);
    // Room for the rounding is required.
    std::size_t l3 = 49;
    MessageId id3{};
    Bytes small(60, 0);
    // A 60-byte buffer cannot hold the rounded 64 bytes, so the call fails and leaves the buffer
    // untouched.
    EXPECT_EQ(pc.settermango(small.data(), l3, small.size(), id3), -1);
    EXPECT_EQ(small, Bytes(60, 0));
    // Partial blocks are never decrypted.
    Bytes odd(12, 1);
    // 12 bytes is not a whole number of blocks, so nothing is decrypted.
    EXPECT_LT(pc.dettermango(odd.data(), odd.size(), ida), 0);
    EXPECT_EQ(odd, Bytes(12, 1));
}

TEST(PacketCipher, MessageIdsHaveTheirShape) {
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
    std::set<std::string> seen;
    // 200 IDs must all differ in their first 13 bytes: 'A', then 12 characters from the
    // 64-character alphabet, then seven zero bytes.
    for (int n = 0; n < 200; ++n) {
        MessageId id = relay::make_message_id();
        ASSERT_EQ(id[0], 'A');
        for (int i = 1; i <= 12; ++i) EXPECT_NE(alphabet.find(id[i]), std::string::npos);
        for (int i = 13; i < 20; ++i) EXPECT_EQ(id[i], 0);
        seen.insert(std::string(id.data(), 13));
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(relay::u_ank(0), '0');
    EXPECT_EQ(relay::u_ank(63), '_');
    // The index wraps at 64: 74 mod 64 is 10, which maps to 'A'.
    EXPECT_EQ(relay::u_ank(64 + 10), 'A');
}

}  // namespace
