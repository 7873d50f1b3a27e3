// Packet cipher of the UDP transport: triple DES (encrypt-decrypt-encrypt with three
// keys) in a chaining mode of its own, with an initial value derived per datagram from a
// message ID that travels in clear.
//
// Chaining over 8-byte blocks: C = 3DES(P xor V), and the next V is the bitwise complement
// of C (CBC would take C itself). V starts as the initial value: the first 8 bytes of
// MD5(message ID up to its first zero byte + key string 4 + "+wyx").
//
// DES comes from OpenSSL through EVP. OpenSSL 3 keeps single DES in its legacy provider;
// load_des_providers() loads it together with the default provider, once per process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace relay {

constexpr std::size_t kMessageIdSize = 20;  // field width of the message ID
using MessageId = std::array<char, kMessageIdSize>;
using DesBlock = std::array<unsigned char, 8>;

// Loads the legacy and default OpenSSL providers into the default library context.
// Returns true when single DES can be fetched afterwards. Safe to call repeatedly.
bool load_des_providers();

// Four key strings of at most 8 characters: 1 to 3 are the DES keys (bytes padded with
// zero bytes to 8), 4 is mixed into the initial value. Longer strings are cut to 8.
struct KeySet {
    std::array<std::string, 4> keys;
    static KeySet from(std::string_view k1, std::string_view k2, std::string_view k3,
                       std::string_view k4);
};

// The 8-byte DES key a key string stands for, with odd parity set on every byte.
DesBlock des_key_from_string(std::string_view key);
// True for the DES weak and semi-weak keys (parity bits ignored).
bool des_key_is_weak(const DesBlock& key);

// One key set prepared for use: key schedules are set up once. ok() is false when a key
// is weak (DES refuses it) or DES is unavailable; every operation then fails before any
// byte is changed.
class PacketCipher {
public:
    explicit PacketCipher(const KeySet& keys);
    ~PacketCipher();
    PacketCipher(const PacketCipher&) = delete;
    PacketCipher& operator=(const PacketCipher&) = delete;
    PacketCipher(PacketCipher&&) noexcept;
    PacketCipher& operator=(PacketCipher&&) noexcept;

    bool ok() const;
    const KeySet& keys() const { return keys_; }

    // One block through triple DES: E k1, D k2, E k3 (ex_des_8) and back (de_des_8).
    bool ex_des_8(unsigned char out[8], const unsigned char in[8]) const;
    bool de_des_8(unsigned char out[8], const unsigned char in[8]) const;

    // The chaining mode over len bytes in place; len must be a multiple of 8. iv may be
    // null (8 zero bytes). Returns 0, or a negative value (nothing changed) when a key was
    // refused or the length is not whole blocks.
    int ex_des(unsigned char* data, std::size_t len, const unsigned char* iv) const;
    int de_des(unsigned char* data, std::size_t len, const unsigned char* iv) const;

    // The initial value for a message ID (read up to its first zero byte, at most 20).
    DesBlock initial_value(const MessageId& id) const;

    // Encrypts a region in place: the length is rounded up to a multiple of 16 (the bytes
    // added must already be zero in the buffer, which must hold capacity bytes), a fresh
    // message ID is made and written to id. Returns 0, -1 when the rounded length does not
    // fit the capacity, or a negative DES result; on failure nothing is encrypted.
    int settermango(unsigned char* region, std::size_t& len, std::size_t capacity,
                    MessageId& id) const;
    // Decrypts a region in place with the initial value of the received ID. len must be a
    // multiple of 8; otherwise, or when a key is refused, nothing is changed (negative).
    int dettermango(unsigned char* region, std::size_t len, const MessageId& id) const;

private:
    struct Impl;
    KeySet keys_;
    std::unique_ptr<Impl> impl_;
};

// The symbol of the message ID alphabet for the low 6 bits of a value.
char u_ank(unsigned value);
// A new message ID: "A", 12 symbols, zero bytes. Each call counts up a process-wide
// counter that feeds the ID's digest, so two calls never give the same digest input.
MessageId make_message_id();

}  // namespace relay
