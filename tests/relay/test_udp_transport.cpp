// PACKDATA sealing and opening, and the transport engine's rules, with this test as the
// host on a loopback UDP socket and a socket pair as the frame's connection.
#include "relay/udp_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace relay;

const KeySet kToRelay = KeySet::from("hk1-abcd", "hk2-efgh", "hk3-ijkl", "hk4-mnop");   // relay decrypts
const KeySet kFromRelay = KeySet::from("rk1-qrst", "rk2-uvwx", "rk3-yzAB", "rk4-CDEF"); // relay encrypts

int udp_loopback() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

sockaddr_in addr_of(int fd) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    return a;
}

TEST(PackData, Crc16IsModbus) {
    const char* check = "123456789";
    EXPECT_EQ(crc16xx(9, reinterpret_cast<const unsigned char*>(check)), 0x4B37);
    EXPECT_EQ(crc16xx(0, nullptr), 0xFFFF);
}

TEST(PackData, SizesOnTheWire) {
    PacketCipher c(kFromRelay);
    auto cmd = seal_datagram(command_record("RDY"), 0, 100020, "QH7x", c);
    EXPECT_EQ(cmd.size(), 98u);
    EXPECT_EQ(field_number(cmd.data(), kOffTotal, 6), 98);
    EXPECT_EQ(field_number(cmd.data(), kOffRegionLen, 6), 64);
    EXPECT_EQ(crc16xx(cmd.size(), cmd.data()), 0) << "CRC over the whole datagram is 0";
    EXPECT_EQ(cmd[kOffMsgId], 'A');

    PackData rec = command_record("D=999");
    for (int i = 0; i < 1024; ++i) rec[kOffData + i] = static_cast<unsigned char>(1 + i % 250);
    auto full = seal_datagram(rec, 1024, 100020, "QH7x", c);
    EXPECT_EQ(full.size(), 1122u);
    EXPECT_EQ(field_number(full.data(), kOffRegionLen, 6), 1088);

    // Trailing zero data bytes are not sent; the receiver's cleared buffer restores them.
    PackData z = command_record("D=1000");
    std::memset(z.data() + kOffData, 'x', 10);
    auto shortened = seal_datagram(z, 500, 1, "QH7x", c);
    EXPECT_EQ(shortened.size(), 32u + 64u + 2u);
    PacketCipher back(kFromRelay);
    PackData buf{};
    std::memcpy(buf.data(), shortened.data(), shortened.size());
    Opened o;
    ASSERT_EQ(open_datagram(buf, shortened.size(), back, "QH7x", o), OpenResult::Ok);
    EXPECT_EQ(o.data_len, 500u);
    EXPECT_EQ(o.command, "D=1000");
    EXPECT_EQ(o.ready_no, 1);
    EXPECT_EQ(crc16xx(500, buf.data() + kOffData),
              static_cast<std::uint16_t>(buf[kOffDataCrc] | (buf[kOffDataCrc + 1] << 8)));

    // Weak keys: nothing goes out at all, never a clear region.
    PacketCipher weak(KeySet::from("", "x", "y", "z"));
    EXPECT_TRUE(seal_datagram(command_record("RDY"), 0, 1, "QH", weak).empty());
}

// A datagram whose CRC is made right again after a field was changed: the lengths are
// judged against what arrived before anything is decrypted.
TEST(PackData, LengthsAreCheckedAgainstWhatArrived) {
    PacketCipher c(kToRelay);
    auto good = seal_datagram(command_record("RDY"), 0, 7, "QH", c);
    struct Case {
        const char* name;
        std::size_t off;
        const char* value;
        std::size_t cut;  // bytes dropped from the end before the CRC is redone
        OpenResult want;
    } cases[] = {
        {"total larger than received", kOffTotal, "200", 0, OpenResult::Malformed},
        {"total below minimum", kOffTotal, "40", 0, OpenResult::Malformed},
        {"region beyond datagram", kOffRegionLen, "80", 0, OpenResult::Malformed},
        {"region not whole blocks", kOffRegionLen, "60", 0, OpenResult::Malformed},
        {"region zero", kOffRegionLen, "0", 0, OpenResult::Malformed},
        {"region garbage", kOffRegionLen, "zz", 0, OpenResult::Malformed},
        {"truncated datagram", kOffTotal, "98", 16, OpenResult::Malformed},
    };
    for (const auto& k : cases) {
        std::vector<unsigned char> w(good.begin(), good.end() - 2);
        put_text(w.data(), k.off, 6, k.value);
        w.resize(w.size() - k.cut);
        std::uint16_t crc = crc16xx(w.size(), w.data());
        w.push_back(static_cast<unsigned char>(crc & 0xFF));
        w.push_back(static_cast<unsigned char>(crc >> 8));
        PackData buf{};
        std::memcpy(buf.data(), w.data(), w.size());
        PackData before = buf;
        Opened o;
        EXPECT_EQ(open_datagram(buf, w.size(), c, "QH", o), k.want) << k.name;
        EXPECT_TRUE(buf == before) << k.name << ": nothing may be decrypted";
    }
    // Damaged, foreign ID, oversized data length.
    PackData buf{};
    std::memcpy(buf.data(), good.data(), good.size());
    buf[50] ^= 1;
    Opened o;
    EXPECT_EQ(open_datagram(buf, good.size(), c, "QH", o), OpenResult::Damaged);
    std::memcpy(buf.data(), good.data(), good.size());
    EXPECT_EQ(open_datagram(buf, good.size(), c, "XY", o), OpenResult::ForeignId);
    PackData big = command_record("D=100000");
    auto w = seal_datagram(big, 10, 1, "QH", c);
    ASSERT_FALSE(w.empty());
    // Re-seal by hand with a data length of 1051 inside the encrypted region.
    PacketCipher dec(kToRelay);
    PackData raw{};
    std::memcpy(raw.data(), w.data(), w.size());
    ASSERT_EQ(open_datagram(raw, w.size(), dec, "QH", o), OpenResult::Ok);
    put_number(raw.data(), kOffDataLen, 6, 1051);
    std::size_t region = w.size() - 2 - kOffReady;
    MessageId id{};
    ASSERT_EQ(c.settermango(raw.data() + kOffReady, region, region, id), 0);
    std::memcpy(raw.data() + kOffMsgId, id.data(), id.size());
    std::uint16_t crc = crc16xx(w.size() - 2, raw.data());
    raw[w.size() - 2] = static_cast<unsigned char>(crc & 0xFF);
    raw[w.size() - 1] = static_cast<unsigned char>(crc >> 8);
    EXPECT_EQ(open_datagram(raw, w.size(), dec, "QH", o), OpenResult::Malformed);
}

// The relay's engine (client role) against this test as the host.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        relay_udp_ = udp_loopback();
        host_udp_ = udp_loopback();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, term_), 0);
        TransportConfig cfg;
        cfg.role = UdpRole::Client;
        cfg.id_send = "QH7x";
        cfg.id_expect = "QH";
        engine_.emplace(relay_udp_, addr_of(host_udp_), term_[0], term_[0], relay_recv_, relay_send_, cfg);
    }
    void TearDown() override {
        engine_.reset();  // closes term_[0]
        close(term_[1]);
        close(relay_udp_);
        close(host_udp_);
    }

    void host_send(const std::string& cmd, long long ready, const std::string& data = {},
                   const std::string& id = "QH", int from = -1) {
        PackData rec = command_record(cmd);
        std::memcpy(rec.data() + kOffData, data.data(), data.size());
        auto w = seal_datagram(rec, data.size(), ready, id, host_send_);
        sockaddr_in to = addr_of(relay_udp_);
        sendto(from < 0 ? host_udp_ : from, w.data(), w.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    void host_send_raw(const std::vector<unsigned char>& w, int from) {
        sockaddr_in to = addr_of(relay_udp_);
        sendto(from, w.data(), w.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The engine takes one datagram.
    void step() {
        pollfd p{relay_udp_, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 2000), 0);
        ASSERT_TRUE(engine_->receive_one());
    }
    // Commands the host received (within wait_ms), from socket fd.
    std::vector<std::string> host_commands(int wait_ms = 100, int fd = -1) {
        std::vector<std::string> out;
        for (;;) {
            pollfd p{fd < 0 ? host_udp_ : fd, POLLIN, 0};
            if (poll(&p, 1, wait_ms) <= 0) break;
            PackData buf{};
            ssize_t n = recv(p.fd, buf.data(), kPackSize - 1, 0);
            Opened o;
            if (n > 0 && open_datagram(buf, static_cast<std::size_t>(n), host_recv_, "QH7x", o) == OpenResult::Ok)
                out.push_back(o.command);
        }
        return out;
    }
    static bool has(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }

    PacketCipher relay_recv_{kToRelay}, relay_send_{kFromRelay};
    PacketCipher host_send_{kToRelay}, host_recv_{kFromRelay};
    int relay_udp_ = -1, host_udp_ = -1;
    int term_[2] = {-1, -1};
    std::optional<UdpTransport> engine_;
};

TEST_F(Engine, WindowStoresUpToNineteenAheadAndAcknowledgesBeyond) {
    host_send("D=100019", 1019, "late");
    step();
    EXPECT_TRUE(engine_->slot_filled(19));
    auto c = host_commands();
    EXPECT_TRUE(has(c, "A=100019"));
    EXPECT_TRUE(has(c, "N=100000")) << "slot 0 still empty: ask for the expected number";
    host_send("D=100020", 1019, "beyond");
    step();
    EXPECT_FALSE(engine_->slot_filled(20));
    c = host_commands();
    EXPECT_TRUE(has(c, "A=100020"));
    EXPECT_FALSE(has(c, "N=100000"));
    host_send("D=99999", 1019, "old");
    step();
    EXPECT_TRUE(has(host_commands(), "A=99999"));
    EXPECT_EQ(engine_->expected_no(), 100000);
}

TEST_F(Engine, NothingIsSentBeforeThePeerAdvertisesReadiness) {
    engine_->queue_data(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(engine_->udp_data_send(engine_->peer_ready_no(), 0), 0);
    EXPECT_TRUE(host_commands(50).empty());
    host_send("RDY", 1020);
    step();
    EXPECT_EQ(engine_->peer_ready_no(), 1020);
    EXPECT_EQ(engine_->udp_data_send(engine_->peer_ready_no(), 0), 1);
    EXPECT_TRUE(has(host_commands(), "D=999"));
}

TEST_F(Engine, AckOfALaterEntryResendsTheHeadAtOnce) {
    host_send("RDY", 5000);
    step();
    for (int i = 0; i < 3; ++i) engine_->queue_data(reinterpret_cast<const unsigned char*>("xyz"), 3);
    EXPECT_EQ(engine_->udp_data_send(engine_->peer_ready_no(), 0), 3);
    host_commands();
    host_send("A=1001", 5000);
    step();
    auto c = host_commands();
    EXPECT_EQ(c, std::vector<std::string>{"D=999"}) << "only the head goes again";
    EXPECT_EQ(engine_->queued(), 3u);
    host_send("A=999", 5000);
    step();
    EXPECT_EQ(engine_->queued(), 2u) << "999 leaves; 1000 is not acknowledged and holds 1001";
    host_send("A=1000", 5000);
    step();
    EXPECT_EQ(engine_->queued(), 0u);
}

TEST_F(Engine, NegativeAcknowledgements) {
    host_send("RDY", 5000);
    step();
    engine_->queue_data(reinterpret_cast<const unsigned char*>("q"), 1);
    engine_->udp_data_send(engine_->peer_ready_no(), 0);
    host_commands();
    host_send("A=999", 5000);
    step();
    EXPECT_EQ(engine_->queued(), 0u);
    host_commands();
    host_send("N=999", 5000);  // sent and gone: an empty datagram lets the host move on
    step();
    EXPECT_TRUE(has(host_commands(), "D=999"));
    host_send("N=1000", 5000);  // never sent: no empty datagram, or the real one is lost later
    step();
    EXPECT_FALSE(has(host_commands(), "D=1000"));
}

TEST_F(Engine, DamagedAndForeignDatagramsAreAnsweredAndDoNotMoveTheHost) {
    int other = udp_loopback();
    auto w = seal_datagram(command_record("RDY"), 0, 1, "QH", host_send_);
    w[60] ^= 0x10;
    host_send_raw(w, other);  // damaged, from another address
    step();
    EXPECT_EQ(engine_->peer().sin_port, addr_of(host_udp_).sin_port);
    EXPECT_TRUE(has(host_commands(), "ERRCRC")) << "answered at the known host address";
    EXPECT_TRUE(host_commands(50, other).empty());
    EXPECT_EQ(engine_->peer_ready_no(), 0) << "a damaged datagram is never taken in";

    host_send("RDY", 77, {}, "ZZ", other);  // foreign ID: answered to its sender
    step();
    EXPECT_TRUE(has(host_commands(100, other), "ERRID"));
    EXPECT_EQ(engine_->peer().sin_port, addr_of(host_udp_).sin_port);
    EXPECT_EQ(engine_->peer_ready_no(), 0);

    host_send("RQ-ST", 88, {}, "QH", other);  // a valid one: the host's address follows it
    step();
    EXPECT_TRUE(has(host_commands(100, other), "RQ-RET"));
    EXPECT_EQ(engine_->peer().sin_port, addr_of(other).sin_port);
    EXPECT_EQ(engine_->peer_ready_no(), 88);
    close(other);
}

TEST_F(Engine, HostEndDeliversStoredDataThenCloses) {
    host_send("D=100001", 1019, "second");
    step();
    host_send("D=100000", 1019, "first-");
    step();
    host_send("END", 1019);
    step();
    EXPECT_TRUE(has(host_commands(), "END"));
    std::string got;
    char buf[64];
    ssize_t n;
    while ((n = read(term_[1], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(got, "first-second");
    EXPECT_EQ(engine_->result().end, TransportResult::End::PeerEnd);
}

}  // namespace
