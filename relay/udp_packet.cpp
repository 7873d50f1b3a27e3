#include "relay/udp_packet.h"

#include <sys/time.h>
#include <unistd.h>

#include "relay/net.h"

#include <cstring>
#include <ctime>

namespace relay {

std::uint16_t crc16xx(std::size_t len, const unsigned char* bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < len; ++i) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                                    : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

std::string field_text(const unsigned char* rec, std::size_t off, std::size_t width) {
    const char* p = reinterpret_cast<const char*>(rec + off);
    return std::string(p, strnlen(p, width));
}

long long field_number(const unsigned char* rec, std::size_t off, std::size_t width) {
    std::string t = field_text(rec, off, width);
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    long long v = 0;
    // A field holds at most 20 digits; stop before the value could overflow.
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && v < 100000000000000000LL; ++i)
        v = v * 10 + (t[i] - '0');
    return neg ? -v : v;
}

void put_text(unsigned char* rec, std::size_t off, std::size_t width, std::string_view text) {
    std::memset(rec + off, 0, width);
    std::memcpy(rec + off, text.data(), std::min(text.size(), width - 1));
}

void put_number(unsigned char* rec, std::size_t off, std::size_t width, long long value) {
    char t[32];
    std::snprintf(t, sizeof t, "%lld", value);
    put_text(rec, off, width, t);
}

Trace::~Trace() {
    if (file_) std::fclose(file_);
}

void Trace::open_if_present(const std::string& path) {
    if (file_) return;
    // The trace holds decrypted traffic: only a private file of this user is used.
    int fd = open_private_trace(path);
    if (fd < 0) return;
    file_ = ::fdopen(fd, "ab");
    if (!file_) {
        ::close(fd);
        return;
    }
    pr("Start program", 0, nullptr);
}

void Trace::pr(const char* tag, std::size_t len, const unsigned char* bytes) {
    if (!file_) return;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    std::fprintf(file_, "%02d:%02d:%02d.%02d %s", tm.tm_hour, tm.tm_min, tm.tm_sec,
                 static_cast<int>(tv.tv_usec / 10000), tag);
    int column = 0;
    for (std::size_t i = 0; i < len;) {
        if (bytes[i] == 0) {
            std::size_t run = 0;
            while (i + run < len && bytes[i + run] == 0) ++run;
            if (run > 10) {
                std::fprintf(file_, " 00*%zu ", run);
                i += run;
                column += 7;
            } else {
                std::fputc(0xA5, file_);
                ++i;
                column += 1;
            }
        } else if (bytes[i] < 32 || bytes[i] == 127 || bytes[i] > 223) {
            std::fprintf(file_, "$%02X", bytes[i]);
            ++i;
            column += 3;
        } else {
            std::fputc(bytes[i], file_);
            ++i;
            column += 1;
        }
        if (column > 1200) {
            std::fputs("\r\n   ", file_);
            column = 0;
        }
    }
    std::fputs("\r\n", file_);
    std::fflush(file_);
}

std::vector<unsigned char> seal_datagram(const PackData& record, std::size_t data_len,
                                         long long ready_no, std::string_view sender_id,
                                         const PacketCipher& send_cipher, Trace* trace) {
    if (data_len > kMaxTerminalRead) return {};
    PackData rec = record;
    put_number(rec.data(), kOffDataLen, 6, static_cast<long long>(data_len));
    std::uint16_t dcrc = crc16xx(data_len, rec.data() + kOffData);
    rec[kOffDataCrc] = static_cast<unsigned char>(dcrc & 0xFF);
    rec[kOffDataCrc + 1] = static_cast<unsigned char>(dcrc >> 8);
    std::size_t len = kOffData + data_len;
    while (len > 0 && rec[len - 1] == 0) --len;
    if (len < kOffDataLen + 1) len = kOffDataLen + 1;  // the data length text is never empty
    while ((len - kOffReady) % 16 != 0) ++len;
    put_number(rec.data(), kOffTotal, 6, static_cast<long long>(len + 2));
    put_text(rec.data(), kOffSender, kSenderField, sender_id);
    put_number(rec.data(), kOffReady, 12, ready_no);
    if (trace) trace->pr("s: ", len, rec.data());
    std::size_t region = len - kOffReady;
    MessageId id{};
    // The rounded length never exceeds what was already counted, so the capacity is the
    // region itself; the record has room for two CRC bytes behind it (len <= 1120).
    if (send_cipher.settermango(rec.data() + kOffReady, region, kPackSize - kOffReady - 2, id) != 0)
        return {};
    std::memcpy(rec.data() + kOffMsgId, id.data(), id.size());
    put_number(rec.data(), kOffRegionLen, 6, static_cast<long long>(region));
    std::uint16_t crc = crc16xx(len, rec.data());
    rec[len] = static_cast<unsigned char>(crc & 0xFF);
    rec[len + 1] = static_cast<unsigned char>(crc >> 8);
    return std::vector<unsigned char>(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(len + 2));
}

OpenResult open_datagram(PackData& buf, std::size_t n, const PacketCipher& recv_cipher,
                         std::string_view expected_sender, Opened& out, Trace* trace) {
    if (n < 2 || n >= kPackSize) return OpenResult::Damaged;
    if (crc16xx(n, buf.data()) != 0) return OpenResult::Damaged;
    long long total = field_number(buf.data(), kOffTotal, 6);
    long long region = field_number(buf.data(), kOffRegionLen, 6);
    if (total < static_cast<long long>(kMinTotal) || total != static_cast<long long>(n))
        return OpenResult::Malformed;
    if (region <= 0 || region % 16 != 0 || static_cast<long long>(kOffReady) + region > total - 2)
        return OpenResult::Malformed;
    std::memset(buf.data() + (total - 2), 0, kPackSize - static_cast<std::size_t>(total - 2));
    MessageId id{};
    std::memcpy(id.data(), buf.data() + kOffMsgId, id.size());
    if (recv_cipher.dettermango(buf.data() + kOffReady, static_cast<std::size_t>(region), id) != 0)
        return OpenResult::Malformed;
    if (trace) trace->pr("r:", static_cast<std::size_t>(total - 2), buf.data());
    // The ready number is the region's first block, the only one the message ID's initial
    // value reaches: a copy whose ID was changed decrypts it into noise. It must read as
    // the sender wrote it (decimal digits, then zero bytes), or the datagram is refused.
    if (!well_formed_number(buf.data() + kOffReady, kOffCommand - kOffReady)) return OpenResult::Malformed;
    out.sender = field_text(buf.data(), kOffSender, kSenderField);
    if (out.sender != expected_sender) return OpenResult::ForeignId;
    out.ready_no = field_number(buf.data(), kOffReady, 12);
    out.command = field_text(buf.data(), kOffCommand, kCommandField);
    long long dlen = field_number(buf.data(), kOffDataLen, 6);
    // Trailing zero bytes of the data are not sent (the cleared buffer restores them), so
    // the data may reach past the region; it never reaches past the record.
    if (dlen < 0 || dlen > static_cast<long long>(kDataField)) return OpenResult::Malformed;
    out.data_len = static_cast<std::size_t>(dlen);
    return OpenResult::Ok;
}

bool well_formed_number(const unsigned char* field, std::size_t width) {
    std::size_t i = 0;
    while (i < width && field[i] >= '0' && field[i] <= '9') ++i;
    if (i == 0 || i == width) return false;  // no digit, or no closing zero byte
    for (; i < width; ++i)
        if (field[i] != 0) return false;
    return true;
}

PackData command_record(std::string_view command) {
    PackData rec{};
    put_text(rec.data(), kOffCommand, kCommandField, command);
    return rec;
}

}  // namespace relay
