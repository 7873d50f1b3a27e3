// Fuzz target for what the UDP mode takes from the network: received datagrams
// (relay/udp_packet.h open_datagram) and the host's reply line on the control channel
// (relay/udp_mode.h parse_udp_reply), with a fixed test key set.
//
// The first byte picks how the rest is used:
//   0  the bytes as they arrive (almost always refused by the CRC)
//   1  the bytes with a correct CRC behind them (the length checks and the decryption)
//   2  the bytes as a clear record (header texts, sender, data length as the fuzzer
//      writes them), encrypted with the test keys and framed with consistent lengths
//   3  seal_datagram of fuzzer-chosen command, data, number and ID, opened again; then
//      one byte changed, which the CRC must catch
//   4  the bytes as the host's reply line; keys it names are tried in a round trip
// fuzz-libs: qel_relay
// fuzz-max-len: 2048 (one datagram (at most 1136 bytes) or the host's reply line, and past them)
#include "relay/cipher.h"
#include "relay/udp_mode.h"
#include "relay/udp_packet.h"
#include "relay_fuzz.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fault(const char* what) { relay_fuzz::fault("fuzz_datagram", what); }

void expect(bool ok, const char* what) {
    if (!ok) fault(what);
}

using relay_fuzz::cipher;
using relay_fuzz::kId;
constexpr std::string_view kExpected = "QH";

// Invariants of every accepted datagram.
void check_opened(const relay::PackData& buf, std::size_t n, const relay::Opened& o) {
    expect(o.data_len <= relay::kDataField, "data length beyond the field");
    expect(relay::kOffData + o.data_len <= relay::kPackSize, "data beyond the record");
    expect(o.sender == kExpected, "accepted a foreign sender");
    // A field without a zero byte is read to its end, never past it.
    expect(o.command.size() <= relay::kCommandField, "command beyond its field");
    for (std::size_t i = n - 2; i < relay::kPackSize; ++i)
        expect(buf[i] == 0, "bytes from the CRC on are not cleared");
}

relay::OpenResult open_bytes(const unsigned char* p, std::size_t n, relay::PackData& buf,
                             relay::Opened& o) {
    buf.fill(0);
    n = std::min(n, relay::kPackSize - 1);
    std::memcpy(buf.data(), p, n);
    relay::OpenResult r = relay::open_datagram(buf, n, cipher(), kExpected, o);
    if (r == relay::OpenResult::Ok) check_opened(buf, n, o);
    return r;
}

void raw(const unsigned char* p, std::size_t n) {
    relay::PackData buf;
    relay::Opened o;
    relay::OpenResult r = open_bytes(p, n, buf, o);
    if (n < 2) expect(r == relay::OpenResult::Damaged, "a datagram under 2 bytes not refused");
}

void with_crc(const unsigned char* p, std::size_t n) {
    n = std::min(n, relay::kPackSize - 3);
    unsigned char wire[relay::kPackSize];
    std::memcpy(wire, p, n);
    std::uint16_t crc = relay::crc16xx(n, wire);
    wire[n] = static_cast<unsigned char>(crc & 0xFF);
    wire[n + 1] = static_cast<unsigned char>(crc >> 8);
    expect(relay::crc16xx(n + 2, wire) == 0, "CRC over data and CRC is not 0");
    relay::PackData buf;
    relay::Opened o;
    relay::OpenResult r = open_bytes(wire, n + 2, buf, o);
    if (n + 2 < relay::kMinTotal) expect(r != relay::OpenResult::Ok, "a datagram under 50 bytes opened");
}

void clear_record(const unsigned char* p, std::size_t n) {
    if (n < 1) return;
    // First byte: how long the region is (blocks of 16); the rest is the clear record.
    const std::size_t blocks = p[0];
    ++p;
    --n;
    relay::PackData rec{};
    std::memcpy(rec.data(), p, std::min(n, relay::kPackSize));
    std::size_t region = std::min<std::size_t>(blocks * 16 + 16, relay::kPackSize - relay::kOffReady - 2);
    region -= region % 16;
    // Keep the ID the relay expects when the fuzzer left the field open; else its own.
    if (rec[relay::kOffSender] == 0xFF) relay::put_text(rec.data(), relay::kOffSender, relay::kSenderField, kId);
    relay::MessageId id{};
    std::size_t len = region;
    if (cipher().settermango(rec.data() + relay::kOffReady, len, relay::kPackSize - relay::kOffReady - 2, id) != 0)
        fault("settermango refused a whole region");
    std::memcpy(rec.data() + relay::kOffMsgId, id.data(), id.size());
    const std::size_t total = relay::kOffReady + len + 2;
    relay::put_number(rec.data(), relay::kOffTotal, 6, static_cast<long long>(total));
    relay::put_number(rec.data(), relay::kOffRegionLen, 6, static_cast<long long>(len));
    std::uint16_t crc = relay::crc16xx(total - 2, rec.data());
    rec[total - 2] = static_cast<unsigned char>(crc & 0xFF);
    rec[total - 1] = static_cast<unsigned char>(crc >> 8);
    relay::PackData buf;
    relay::Opened o;
    open_bytes(rec.data(), total, buf, o);
}

void seal_and_open(const unsigned char* p, std::size_t n) {
    // command length, data length (2 bytes), ready number (4), damage position (2), damage
    // value, then command, ID, data.
    if (n < 10) return;
    const std::size_t cmd_len = p[0] % relay::kCommandField;
    const std::size_t data_len = (std::size_t(p[1]) | std::size_t(p[2]) << 8) % (relay::kMaxTerminalRead + 1);
    const long long ready = static_cast<long long>(std::uint32_t(p[3]) | std::uint32_t(p[4]) << 8 |
                                                   std::uint32_t(p[5]) << 16 | std::uint32_t(p[6]) << 24);
    const std::size_t damage_at = std::size_t(p[7]) | std::size_t(p[8]) << 8;
    const unsigned char damage = p[9];
    p += 10;
    n -= 10;
    std::string cmd(reinterpret_cast<const char*>(p), std::min(n, cmd_len));
    p += cmd.size();
    n -= cmd.size();
    cmd = cmd.substr(0, cmd.find('\0'));
    relay::PackData rec = relay::command_record(cmd);
    std::memcpy(rec.data() + relay::kOffData, p, std::min(n, data_len));

    std::vector<unsigned char> wire = relay::seal_datagram(rec, data_len, ready, kId, cipher());
    expect(!wire.empty(), "seal refused a record within the limits");
    expect(wire.size() < relay::kPackSize && wire.size() >= relay::kMinTotal, "sealed size");
    relay::PackData buf;
    relay::Opened o;
    expect(open_bytes(wire.data(), wire.size(), buf, o) == relay::OpenResult::Ok,
           "a sealed datagram does not open");
    expect(o.command == cmd, "command changed on the way");
    expect(o.ready_no == ready, "ready number changed on the way");
    expect(o.data_len == data_len, "data length changed on the way");
    expect(std::memcmp(buf.data() + relay::kOffData, rec.data() + relay::kOffData, data_len) == 0,
           "data changed on the way");

    // One changed byte anywhere is a burst of at most 8 bits: CRC-16 always sees it.
    const std::size_t at = damage_at % wire.size();
    if (damage != 0) {
        wire[at] ^= damage;
        expect(open_bytes(wire.data(), wire.size(), buf, o) == relay::OpenResult::Damaged,
               "a damaged datagram was not refused as damaged");
    }
}

void reply_line(const unsigned char* p, std::size_t n) {
    const std::string line(reinterpret_cast<const char*>(p), n);
    relay::UdpReply r;
    if (!relay::parse_udp_reply(line, r)) return;
    expect(r.port >= 1 && r.port <= 65535, "port outside 1..65535 accepted");
    expect(!r.id.empty() && r.id.size() < relay::kSenderField, "ID does not fit its field");
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    expect(std::none_of(r.id.begin(), r.id.end(), blank), "ID holds a separator");
    expect(line.find("UDP:USE-A") != std::string::npos, "accepted without the reply word");
    for (const auto& k : r.keys) {
        expect(!k.empty() && k.size() <= 8, "key string not 1..8 characters");
        expect(std::none_of(k.begin(), k.end(), blank), "key holds a separator");
    }
    // The sender field is zero-terminated on the wire: an ID with a control byte (a zero
    // byte among them) could never match a host datagram, so the parser refuses it.
    expect(std::none_of(r.id.begin(), r.id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
           "ID holds a control byte");
    // The keys as the relay uses them: refused, or a datagram goes through both ways.
    relay::PacketCipher recv(relay::KeySet::from(r.keys[0], r.keys[1], r.keys[2], r.keys[3]));
    relay::PacketCipher send(relay::KeySet::from(r.keys[4], r.keys[5], r.keys[6], r.keys[7]));
    for (const relay::PacketCipher* c : {&recv, &send}) {
        if (!c->ok()) continue;
        relay::PackData rec = relay::command_record("DATA");
        std::memcpy(rec.data() + relay::kOffData, "abc", 3);
        auto wire = relay::seal_datagram(rec, 3, 1000, r.id, *c);
        expect(!wire.empty(), "accepted keys refused by seal");
        relay::PackData buf{};
        std::memcpy(buf.data(), wire.data(), wire.size());
        relay::Opened o;
        expect(relay::open_datagram(buf, wire.size(), *c, r.id, o) == relay::OpenResult::Ok,
               "a datagram sealed with the reply's keys does not open");
        expect(o.data_len == 3 && std::memcmp(buf.data() + relay::kOffData, "abc", 3) == 0,
               "data changed with the reply's keys");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned char* p = data + 1;
    const std::size_t n = size - 1;
    switch (data[0] % 5) {
    case 0: raw(p, n); break;
    case 1: with_crc(p, n); break;
    case 2: clear_record(p, n); break;
    case 3: seal_and_open(p, n); break;
    default: reply_line(p, n); break;
    }
    return 0;
}
