/*
 * Wraps OpenSSL's DES-ECB into the relay's packet cipher. A PacketCipher builds six EVP contexts
 * from the first three key strings at construction, three for each direction, and reuses them for
 * every block; ex_des and de_des run the chaining over whole 8-byte blocks. settermango rounds the
 * length, makes a new message ID, derives the initial value from it with MD5 and the fourth key
 * string, and encrypts. dettermango derives the same initial value from the received ID and
 * decrypts. Message IDs come from a process-wide counter, the time and OpenSSL random bytes, run
 * through SHA-1.
 */
#include "relay/cipher.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace relay {

namespace {

// Fetches single DES in ECB form; the block chaining is ours.
EVP_CIPHER* fetch_des() {
    // Loads the providers first, since DES-ECB cannot be fetched without the legacy provider. The
    // caller frees the returned cipher.
    load_des_providers();
    return EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

Ctx make_ctx(EVP_CIPHER* des, const DesBlock& key, bool encrypt) {
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    if (EVP_CipherInit_ex2(ctx.get(), des, key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1)
        return nullptr;
    // Padding is off so each 8-byte update yields exactly 8 bytes. With padding, a decrypting
    // context holds back the last block and one_block would report failure.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx;
}

// Succeeds only when the call reports success and exactly one block came out.
bool one_block(EVP_CIPHER_CTX* ctx, unsigned char out[8], const unsigned char in[8]) {
    int n = 0;
    return EVP_CipherUpdate(ctx, out, &n, in, 8) == 1 && n == 8;
}

// The 64 symbols of message IDs: the receiver only copies the ID, so any printable set
// works; none of them is a blank or a zero byte.
constexpr char kSymbols[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
// The 64 symbols plus the terminating zero byte.
static_assert(sizeof(kSymbols) == 65);

// Atomic, so concurrent ID makers each take a different count.
std::atomic<int> g_id_counter{0};

unsigned random32() {
    unsigned v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) {
        // The ID only has to differ from datagram to datagram; the counter and the time
        // in the digest input see to that even without the random part.
        v = static_cast<unsigned>(std::clock());
    }
    return v;
}

}  // namespace

bool load_des_providers() {
    static std::once_flag once;
    static bool ok = false;
    // The result is computed once; every later call returns the stored value without retrying a
    // failed load.
    std::call_once(once, [] {
        // Loading "legacy" explicitly stops the default provider from loading implicitly,
        // so both are loaded; they stay loaded for the life of the process.
        static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
        // Given back before OpenSSL's own clean-up at exit (registered earlier, runs later).
        std::atexit([] {
            if (legacy) OSSL_PROVIDER_unload(legacy);
            if (deflt) OSSL_PROVIDER_unload(deflt);
            legacy = deflt = nullptr;
        });
        // A trial fetch decides ok, and the fetched cipher is freed at once.
        EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
        ok = legacy != nullptr && deflt != nullptr && des != nullptr;
        EVP_CIPHER_free(des);
    });
    return ok;
}

KeySet KeySet::from(std::string_view k1, std::string_view k2, std::string_view k3,
                    std::string_view k4) {
    KeySet s;
    std::string_view in[4] = {k1, k2, k3, k4};
    // substr cuts strings longer than 8; shorter ones are kept as they are.
    for (int i = 0; i < 4; ++i) s.keys[i] = std::string(in[i].substr(0, 8));
    return s;
}

DesBlock des_key_from_string(std::string_view key) {
    DesBlock k{};
    // Bytes past the eighth are ignored. Each byte then has bit 0 replaced by odd parity: 'A' 0x41
    // masks to 0x40, which has one bit set and stays 0x40, while 'B' 0x42 has two bits set and
    // becomes 0x43.
    for (std::size_t i = 0; i < 8 && i < key.size(); ++i) k[i] = static_cast<unsigned char>(key[i]);
    for (auto& b : k) {
        b = static_cast<unsigned char>(b & 0xFE);
        if (std::popcount(static_cast<unsigned>(b)) % 2 == 0) b |= 1;
    }
    return k;
}

bool des_key_is_weak(const DesBlock& key) {
    static const unsigned char kWeak[16][8] = {
        {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
        {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
        {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
        {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
        {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
        {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
        {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
        {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
        {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
        {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
        {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
        {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
        {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
        {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
        {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
        {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
    };
    for (const auto& w : kWeak) {
        bool same = true;
        // Bit 0 of every byte is masked on both sides, so a key matches a table entry whatever its
        // parity bits are.
        for (int i = 0; i < 8 && same; ++i) same = ((key[i] ^ w[i]) & 0xFE) == 0;
        if (same) return true;
    }
    return false;
}

struct PacketCipher::Impl {
    // Encryption: E k1, D k2, E k3. Decryption: D k3, E k2, D k1.
    Ctx e1, d2, e3;
    Ctx d3, e2, d1;
};

PacketCipher::PacketCipher(const KeySet& keys) : keys_(keys) {
    // Keys passed in directly rather than through KeySet::from may be longer. They are cut here,
    // so keys() and the initial value use at most 8 characters.
    for (auto& k : keys_.keys)
        if (k.size() > 8) k.resize(8);
    DesBlock k[3];
    for (int i = 0; i < 3; ++i) {
        k[i] = des_key_from_string(keys_.keys[i]);
        // Returning before impl_ is set leaves ok() false, and every operation then fails.
        if (des_key_is_weak(k[i])) return;  // refused: ok() stays false
    }
    EVP_CIPHER* des = fetch_des();
    if (!des) return;
    auto impl = std::make_unique<Impl>();
    impl->e1 = make_ctx(des, k[0], true);
    impl->d2 = make_ctx(des, k[1], false);
    impl->e3 = make_ctx(des, k[2], true);
    impl->d3 = make_ctx(des, k[2], false);
    impl->e2 = make_ctx(des, k[1], true);
    impl->d1 = make_ctx(des, k[0], false);
    EVP_CIPHER_free(des);
    // impl_ is set only when all six contexts exist, so no operation runs with a partial set.
    if (impl->e1 && impl->d2 && impl->e3 && impl->d3 && impl->e2 && impl->d1) impl_ = std::move(impl);
}

PacketCipher::~PacketCipher() = default;
PacketCipher::PacketCipher(PacketCipher&&) noexcept = default;
PacketCipher& PacketCipher::operator=(PacketCipher&&) noexcept = default;

bool PacketCipher::ok() const { return impl_ != nullptr; }

bool PacketCipher::ex_des_8(unsigned char out[8], const unsigned char in[8]) const {
    if (!impl_) return false;
    // Two scratch blocks carry the value between the three DES steps: in is read only in the first
    // step and out is written only in the last, so out may alias in.
    unsigned char a[8], b[8];
    return one_block(impl_->e1.get(), a, in) && one_block(impl_->d2.get(), b, a) &&
           one_block(impl_->e3.get(), out, b);
}

bool PacketCipher::de_des_8(unsigned char out[8], const unsigned char in[8]) const {
    if (!impl_) return false;
    unsigned char a[8], b[8];
    return one_block(impl_->d3.get(), a, in) && one_block(impl_->e2.get(), b, a) &&
           one_block(impl_->d1.get(), out, b);
}

int PacketCipher::ex_des(unsigned char* data, std::size_t len, const unsigned char* iv) const {
    if (!impl_) return -2;
    // The length is checked before any byte changes: 12 bytes returns -3, and 16 bytes runs two
    // blocks.
    if (len % 8 != 0) return -3;
    unsigned char chain[8] = {};
    if (iv) std::memcpy(chain, iv, 8);
    for (std::size_t off = 0; off < len; off += 8) {
        unsigned char in[8];
        for (int i = 0; i < 8; ++i) in[i] = static_cast<unsigned char>(data[off + i] ^ chain[i]);
        if (!ex_des_8(data + off, in)) return -4;  // cannot happen with prepared keys
        // The next chain value is the complement of the ciphertext just written: a ciphertext byte
        // 0x5A gives 0xA5 for the same position of the next block.
        for (int i = 0; i < 8; ++i) chain[i] = static_cast<unsigned char>(~data[off + i]);
    }
    return 0;
}

int PacketCipher::de_des(unsigned char* data, std::size_t len, const unsigned char* iv) const {
    if (!impl_) return -2;
    if (len % 8 != 0) return -3;
    unsigned char chain[8] = {};
    if (iv) std::memcpy(chain, iv, 8);
    for (std::size_t off = 0; off < len; off += 8) {
        unsigned char c[8], p[8];
        // The ciphertext is saved before data is overwritten with plaintext, because the next
        // chain value is its complement.
        std::memcpy(c, data + off, 8);
        if (!de_des_8(p, c)) return -4;
        for (int i = 0; i < 8; ++i) {
            data[off + i] = static_cast<unsigned char>(p[i] ^ chain[i]);
            chain[i] = static_cast<unsigned char>(~c[i]);
        }
    }
    return 0;
}

DesBlock PacketCipher::initial_value(const MessageId& id) const {
    // strnlen stops at 20 when the ID holds no zero byte.
    std::string text(id.data(), strnlen(id.data(), id.size()));
    text += keys_.keys[3];
    text += "+wyx";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    DesBlock iv{};
    if (EVP_Digest(text.data(), text.size(), md, &mdlen, EVP_md5(), nullptr) == 1 && mdlen >= 8)
        std::memcpy(iv.data(), md, 8);
    return iv;
}

int PacketCipher::settermango(unsigned char* region, std::size_t& len, std::size_t capacity,
                              MessageId& id) const {
    if (!impl_) return -2;
    // Rounds up to a multiple of 16: len 21 becomes 32, while 16 stays 16 and 0 stays 0.
    std::size_t rounded = (len + 15) / 16 * 16;
    // Checked before an ID is made or any byte changes.
    if (rounded > capacity) return -1;
    MessageId fresh = make_message_id();
    DesBlock iv = initial_value(fresh);
    int r = ex_des(region, rounded, iv.data());
    if (r < 0) return r;
    // len and id change only after encryption has succeeded.
    len = rounded;
    id = fresh;
    return 0;
}

int PacketCipher::dettermango(unsigned char* region, std::size_t len, const MessageId& id) const {
    DesBlock iv = initial_value(id);
    // No rounding here; de_des refuses a length that is not whole blocks.
    return de_des(region, len, iv.data());
}

// Masks to 6 bits, so any value maps into the table: 70 gives index 6, which is '6'.
char u_ank(unsigned value) { return kSymbols[value & 63]; }

MessageId make_message_id() {
    char text[64];
    // The decimal counter, hex time and hex random value are joined with no separators; the
    // counter keeps the text distinct between calls.
    int n = std::snprintf(text, sizeof text, "%d%X%X", g_id_counter.fetch_add(1),
                          static_cast<unsigned>(std::time(nullptr)), random32());
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int dlen = 0;
    EVP_Digest(text, static_cast<std::size_t>(n), digest, &dlen, EVP_sha1(), nullptr);
    MessageId id{};
    id[0] = 'A';
    // Symbols 1 to 12 each take a new random value plus digest byte i. Positions 13 to 19 stay
    // zero from id{}, so initial_value reads 13 characters.
    for (int i = 1; i <= 12; ++i) id[i] = u_ank(random32() + digest[i]);
    return id;
}

}  // namespace relay
