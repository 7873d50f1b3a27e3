// PACKDATA, the datagram record of the UDP transport, and its sealing and opening.
//
//  offset width  content (numbers as decimal ASCII, texts zero-terminated and zero-padded)
//   0      6     total length of the datagram, including the two closing CRC bytes
//   6      6     length of the encrypted region (a multiple of 16)
//  12     20     message ID, in clear; feeds the region's initial value
//  32     12     sender's ready number -- the encrypted region begins here
//  44     18     command word
//  62     16     sender ID
//  78      2     CRC-16 of the data bytes, low byte first
//  80      6     data length
//  86   1050     data (at most 1024 bytes are ever sent)
// On the wire the used region (trailing zero bytes dropped, rounded so the part from
// offset 32 is a multiple of 16) is followed by CRC-16/MODBUS of everything before it.
#pragma once

#include "relay/cipher.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

constexpr std::size_t kPackSize = 1136;
constexpr std::size_t kOffTotal = 0, kOffRegionLen = 6, kOffMsgId = 12, kOffReady = 32,
                      kOffCommand = 44, kOffSender = 62, kOffDataCrc = 78, kOffDataLen = 80,
                      kOffData = 86;
constexpr std::size_t kDataField = 1050;     // room in the record
constexpr std::size_t kMaxTerminalRead = 1024;  // what the engine puts into one datagram
constexpr std::size_t kCommandField = 18, kSenderField = 16;
constexpr std::size_t kMinTotal = 50;

using PackData = std::array<unsigned char, kPackSize>;

// CRC-16/MODBUS: reflected polynomial 0xA001, initial 0xFFFF, no final XOR.
std::uint16_t crc16xx(std::size_t len, const unsigned char* bytes);

// Field helpers. Texts are read up to their first zero byte but never past their field;
// numbers are decimal texts (leading blanks and a sign allowed), 0 when none is there.
std::string field_text(const unsigned char* rec, std::size_t off, std::size_t width);
long long field_number(const unsigned char* rec, std::size_t off, std::size_t width);
void put_text(unsigned char* rec, std::size_t off, std::size_t width, std::string_view text);
void put_number(unsigned char* rec, std::size_t off, std::size_t width, long long value);

// A datagram trace in the transport's format (only written while the file is open).
class Trace {
public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    // Opens the file for appending when it already exists as a private file of this user
    // (it holds decrypted traffic); never creates it.
    void open_if_present(const std::string& path);
    bool active() const { return file_ != nullptr; }
    void pr(const char* tag, std::size_t len, const unsigned char* bytes);

private:
    std::FILE* file_ = nullptr;
};

// Completes, encrypts and frames one record (udp_data_send_t without the send): the
// caller has put the command at 44 and the data at 86; data_len is 0 to 1024. Returns the
// wire bytes, or an empty vector when the cipher refuses its keys (nothing goes out in
// clear).
std::vector<unsigned char> seal_datagram(const PackData& record, std::size_t data_len,
                                         long long ready_no, std::string_view sender_id,
                                         const PacketCipher& send_cipher, Trace* trace = nullptr);

enum class OpenResult {
    Ok,
    Damaged,    // CRC over the datagram is not 0, or too short to hold one
    Malformed,  // lengths do not agree with what arrived, the keys were refused, or the
                // ready number does not read as one (a copy whose message ID was changed)
    ForeignId,  // decrypted, but the sender ID is not the one expected
};

// What a received datagram says, after opening.
struct Opened {
    long long ready_no = 0;
    std::string command;
    std::string sender;
    std::size_t data_len = 0;  // checked: at most 1050, so it ends inside the record
};

// Checks and decrypts one received datagram: n bytes in buf (a cleared record of
// kPackSize bytes; n at most kPackSize - 1). Every length is checked against what arrived
// before anything is decrypted: the total length must equal n, the region must be whole
// blocks ending before the CRC bytes. Bytes from the CRC on are cleared, as the
// transport's slots expect.
OpenResult open_datagram(PackData& buf, std::size_t n, const PacketCipher& recv_cipher,
                         std::string_view expected_sender, Opened& out,
                         Trace* trace = nullptr);

// A number field as the sender writes it: one or more decimal digits, then only zero
// bytes up to the field's end.
bool well_formed_number(const unsigned char* field, std::size_t width);

// A record carrying only a command word.
PackData command_record(std::string_view command);

}  // namespace relay
