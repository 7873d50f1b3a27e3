// PACKDATA sealing and opening, and the transport engine's rules, with this test as the
// host on a loopback UDP socket and a socket pair as the frame's connection.
#include "relay/udp_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <atomic>
#include <optional>
#include <thread>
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

TEST_F(Engine, WindowStoresUpToNineteenAheadAndNeverAcknowledgesBeyond) {
    host_send("D=100019", 1019, "late");
    step();
    EXPECT_TRUE(engine_->slot_filled(19));
    auto c = host_commands();
    EXPECT_TRUE(has(c, "A=100019"));
    EXPECT_TRUE(has(c, "N=100000")) << "slot 0 still empty: ask for the expected number";
    // Beyond the window: not stored, so not acknowledged (the host would drop its bytes).
    for (const char* beyond : {"D=100020", "D=100021", "D=2000000000"}) {
        host_send(beyond, 1019, "beyond");
        step();
        EXPECT_FALSE(engine_->slot_filled(20));
        c = host_commands();
        EXPECT_FALSE(has(c, "A=" + std::string(beyond + 2))) << beyond;
        EXPECT_FALSE(has(c, "N=100000"));
    }
    host_send("D=99999", 1019, "old");
    step();
    EXPECT_TRUE(has(host_commands(), "A=99999"));
    EXPECT_EQ(engine_->expected_no(), 100000);
}

TEST_F(Engine, NothingIsSentBeforeThePeerAdvertisesReadiness) {
    engine_->queue_data(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(engine_->udp_data_send(engine_->peer_ready_no(), 0), 0);
    EXPECT_TRUE(host_commands(50).empty());
    host_send("RDY", 1019);  // the host expects 999: ready up to 999 + 20
    step();
    EXPECT_EQ(engine_->peer_ready_no(), 1019);
    EXPECT_EQ(engine_->udp_data_send(engine_->peer_ready_no(), 0), 1);
    EXPECT_TRUE(has(host_commands(), "D=999"));
}

// A datagram that passes every check but carries a ready number far above the host's
// window raises the limit only to what was sent plus the window: nothing goes out beyond
// what an honest host could have room for.
TEST_F(Engine, AReadyNumberCountsOnlyUpToWhatWasSentPlusTheWindow) {
    for (int i = 0; i < 30; ++i) engine_->queue_data(reinterpret_cast<const unsigned char*>("xyz"), 3);
    struct Step {
        long long ready;       // what the host advertises
        long long limit;       // what the engine takes
        int sent;              // datagrams that go out then
    } steps[] = {
        {2000000000, 1019, 20},  // nothing sent yet: 999 + 20; 999 .. 1018 go
        {2000000000, 1039, 10},  // 1018 sent: 1019 + 20; the other ten go
        {1030, 1039, 0},         // a lower number never lowers the limit
    };
    for (const Step& t : steps) {
        host_send("RDY", t.ready);
        step();
        EXPECT_EQ(engine_->peer_ready_no(), t.limit) << t.ready;
        EXPECT_EQ(engine_->udp_data_send(engine_->peer_ready_no(), 0), t.sent) << t.ready;
    }
    long long top = 0;
    for (const auto& cmd : host_commands())
        if (cmd.rfind("D=", 0) == 0) top = std::max(top, std::atoll(cmd.c_str() + 2));
    EXPECT_EQ(top, 1028);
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

// A damaged datagram or one with a foreign ID from the host's own address is answered
// there ("ERRCRC", "ERRID"); from another port it is dropped unanswered (anyone can send
// those). Neither moves the host address; a valid one from another port does.
TEST_F(Engine, DamagedAndForeignDatagramsAreAnsweredOnlyAtTheHostAndDoNotMoveIt) {
    int other = udp_loopback();
    auto w = seal_datagram(command_record("RDY"), 0, 1, "QH", host_send_);
    w[60] ^= 0x10;
    host_send_raw(w, other);  // damaged, from another address
    step();
    EXPECT_EQ(engine_->peer().sin_port, addr_of(host_udp_).sin_port);
    EXPECT_TRUE(host_commands(100).empty()) << "a stranger's damaged datagram was answered";
    EXPECT_TRUE(host_commands(50, other).empty());
    EXPECT_EQ(engine_->peer_ready_no(), 0) << "a damaged datagram is never taken in";
    host_send_raw(w, host_udp_);  // the same from the host's address: answered there
    step();
    EXPECT_TRUE(has(host_commands(), "ERRCRC"));

    host_send("RDY", 77, {}, "ZZ", other);  // foreign ID from another address: dropped
    step();
    EXPECT_TRUE(host_commands(100, other).empty()) << "a stranger's foreign ID was answered";
    EXPECT_TRUE(host_commands(50).empty());
    EXPECT_EQ(engine_->peer().sin_port, addr_of(host_udp_).sin_port);
    EXPECT_EQ(engine_->peer_ready_no(), 0);
    host_send("RDY", 78, {}, "ZZ", host_udp_);  // from the host's address: answered there
    step();
    EXPECT_TRUE(has(host_commands(), "ERRID"));
    EXPECT_EQ(engine_->peer_ready_no(), 0);
    EXPECT_EQ(engine_->result().strangers_dropped, 2);

    host_send("RQ-ST", 88, {}, "QH", other);  // a valid one: the host's address follows it
    step();
    EXPECT_TRUE(has(host_commands(100, other), "RQ-RET"));
    EXPECT_EQ(engine_->peer().sin_port, addr_of(other).sin_port);
    EXPECT_EQ(engine_->peer_ready_no(), 88);
    close(other);
}

// A bad datagram is dropped alone: the host's datagram right behind it (within the same
// millisecond) is still read and acted on.
TEST_F(Engine, ABadDatagramIsDroppedAloneNeverTheOnesBehindIt) {
    auto bad = seal_datagram(command_record("RDY"), 0, 1, "QH", host_send_);
    bad[60] ^= 0x10;
    host_send_raw(bad, host_udp_);
    host_send("RQ-ST", 90);
    step();
    step();
    auto c = host_commands();
    EXPECT_TRUE(has(c, "ERRCRC"));
    EXPECT_TRUE(has(c, "RQ-RET")) << "the datagram behind the bad one was thrown away";
    EXPECT_EQ(engine_->peer_ready_no(), 90);
}

// The same bytes sent again (by a third party from another address, or doubled by the
// network): refused without an answer, the host address and ready number unchanged.
TEST_F(Engine, ReplayedDatagramIsRefusedAndNeverMovesTheHost) {
    int other = udp_loopback();
    PackData rec = command_record("RQ-ST");
    auto w = seal_datagram(rec, 0, 1010, "QH", host_send_);
    host_send_raw(w, host_udp_);
    step();
    EXPECT_TRUE(has(host_commands(), "RQ-RET"));
    EXPECT_EQ(engine_->peer_ready_no(), 1010);

    host_send_raw(w, other);  // the copy, from elsewhere
    step();
    EXPECT_EQ(engine_->peer().sin_port, addr_of(host_udp_).sin_port) << "a copy moved the host address";
    EXPECT_TRUE(host_commands(100, other).empty()) << "a copy was answered";
    EXPECT_TRUE(host_commands(50).empty());
    EXPECT_EQ(engine_->result().replays_refused, 1);
    host_send_raw(w, host_udp_);  // from the host's own address: still a copy
    step();
    EXPECT_TRUE(host_commands(50).empty());
    EXPECT_EQ(engine_->result().replays_refused, 2);

    // A copy with a new message ID (and a CRC made right again): the ID's initial value
    // turns the ready number into noise, and the datagram is refused as damaged.
    std::vector<unsigned char> v(w.begin(), w.end() - 2);
    v[kOffMsgId + 5] = v[kOffMsgId + 5] == 'x' ? 'y' : 'x';
    std::uint16_t crc = crc16xx(v.size(), v.data());
    v.push_back(static_cast<unsigned char>(crc & 0xFF));
    v.push_back(static_cast<unsigned char>(crc >> 8));
    host_send_raw(v, other);
    step();
    EXPECT_EQ(engine_->peer().sin_port, addr_of(host_udp_).sin_port);
    EXPECT_TRUE(host_commands(100, other).empty());

    // A data datagram and its copy: stored and acknowledged once.
    PackData d = command_record("D=100000");
    std::memcpy(d.data() + kOffData, "abc", 3);
    auto wd = seal_datagram(d, 3, 1200, "QH", host_send_);
    host_send_raw(wd, host_udp_);
    step();
    EXPECT_TRUE(has(host_commands(), "A=100000"));
    host_send_raw(wd, other);
    step();
    EXPECT_TRUE(host_commands(100, other).empty());
    EXPECT_EQ(engine_->result().replays_refused, 3);

    // A new datagram from the other address is the host's new address.
    host_send("RQ-ST", 1300, {}, "QH", other);
    step();
    EXPECT_TRUE(has(host_commands(100, other), "RQ-RET"));
    EXPECT_EQ(engine_->peer().sin_port, addr_of(other).sin_port);
    close(other);
}

TEST(ReplayWindowTest, RemembersTheLastGenerationsOnly) {
    ReplayWindow w;
    auto id = [](int i) {
        std::array<unsigned char, kMessageIdSize> a{};
        std::snprintf(reinterpret_cast<char*>(a.data()), a.size(), "A%012d", i);
        return a;
    };
    const int g = static_cast<int>(ReplayWindow::kGeneration);
    for (int i = 0; i < g; ++i) ASSERT_TRUE(w.take(id(i).data(), kMessageIdSize)) << i;
    for (int i = 0; i < g; ++i) ASSERT_FALSE(w.take(id(i).data(), kMessageIdSize)) << i;
    // A second generation: the first is still remembered while it fills.
    for (int i = g; i < 2 * g; ++i) ASSERT_TRUE(w.take(id(i).data(), kMessageIdSize)) << i;
    EXPECT_TRUE(w.seen(id(0).data(), kMessageIdSize));
    EXPECT_TRUE(w.seen(id(2 * g - 1).data(), kMessageIdSize));
    // The third generation drops the first.
    ASSERT_TRUE(w.take(id(2 * g).data(), kMessageIdSize));
    EXPECT_FALSE(w.seen(id(0).data(), kMessageIdSize));
    EXPECT_TRUE(w.seen(id(g).data(), kMessageIdSize));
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

// ---- the engine's whole loop (ser_loop in a thread) with shortened times ---------------

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Heard {
    double at;  // seconds since the recorder started
    std::string command;
};

// The host's side of a running engine: records every datagram the engine sends (time and
// command) and sends the host's datagrams.
class LoopHost {
public:
    LoopHost() {
        relay_udp_ = udp_loopback();
        host_udp_ = udp_loopback();
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, term_), 0);
    }
    ~LoopHost() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (term_[1] >= 0) close(term_[1]);
        close(relay_udp_);
        close(host_udp_);
    }

    // Starts ser_loop (client role) with the configuration and the recorder.
    void start(TransportConfig cfg) {
        cfg.role = UdpRole::Client;
        cfg.id_send = "QH7x";
        cfg.id_expect = "QH";
        t0_ = Clock::now();
        reader_ = std::thread([this] { read_loop(); });
        int term = term_[0];
        term_[0] = -1;
        engine_term_ = term;
        sockaddr_in host = addr_of(host_udp_);
        int udp = relay_udp_;
        done_ = std::async(std::launch::async, [this, udp, host, term, cfg] {
            UdpTransport t(udp, host, term, term, relay_recv_, relay_send_, cfg);
            return t.ser_loop();
        });
    }
    // The two datagrams the start phase waits for.
    void answer_start(long long ready) {
        send("RDY", ready);
        send("RDY", ready);
    }
    // Starts the engine, answers its start phase with the ready number and waits until
    // its main loop says "RDY"; false when it did not.
    bool start_ready(const TransportConfig& cfg, long long ready) {
        start(cfg);
        answer_start(ready);
        return wait_heard("RDY", 1, 5s);
    }
    // The frame closes and the host says "END": the engine's result, when it ended in time.
    std::optional<TransportResult> end_session(long long ready) {
        close_frame();
        send("END", ready);
        return result(10s);
    }
    std::vector<unsigned char> seal(const std::string& cmd, long long ready) {
        return seal_datagram(command_record(cmd), 0, ready, "QH", host_send_);
    }
    void send_raw(const std::vector<unsigned char>& w) {
        sockaddr_in to = addr_of(relay_udp_);
        sendto(host_udp_, w.data(), w.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    void send(const std::string& cmd, long long ready) { send_raw(seal(cmd, ready)); }
    // A stranger's datagram of random bytes to the engine's port, from socket fd.
    void send_junk(int fd, unsigned seed) {
        std::vector<unsigned char> w(98);
        for (auto& b : w) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
        sockaddr_in to = addr_of(relay_udp_);
        sendto(fd, w.data(), w.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::optional<TransportResult> result(std::chrono::milliseconds limit) {
        if (done_.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return done_.get();
    }
    std::vector<Heard> heard() {
        std::lock_guard<std::mutex> lk(mu_);
        return heard_;
    }
    std::vector<double> times_of(const std::string& cmd) {
        std::vector<double> out;
        for (const auto& h : heard())
            if (h.command == cmd) out.push_back(h.at);
        return out;
    }
    // Waits until `cmd` has been heard n times; false when time ran out.
    bool wait_heard(const std::string& cmd, std::size_t n, std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (times_of(cmd).size() >= n) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // How often `cmd` was heard from position `from` in heard() up to position `to`.
    std::size_t count_from(const std::string& cmd, std::size_t from, std::size_t to = SIZE_MAX) {
        std::lock_guard<std::mutex> lk(mu_);
        return static_cast<std::size_t>(std::count_if(heard_.begin() + static_cast<std::ptrdiff_t>(std::min(from, heard_.size())),
                                                      heard_.begin() + static_cast<std::ptrdiff_t>(std::min(to, heard_.size())),
                                                      [&](const Heard& h) { return h.command == cmd; }));
    }
    // Waits until `cmd` has been heard n times from position `from` on (a readiness wait):
    // the position just after the n-th; nullopt when time ran out.
    std::optional<std::size_t> wait_heard_from(const std::string& cmd, std::size_t from, std::size_t n) {
        auto end = Clock::now() + std::chrono::milliseconds(qel_test::kReadyMs);
        while (Clock::now() < end) {
            {
                std::lock_guard<std::mutex> lk(mu_);
                std::size_t seen = 0;
                for (std::size_t i = from; i < heard_.size(); ++i)
                    if (heard_[i].command == cmd && ++seen == n) return i + 1;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }
    // The host asks for a sign of life ("RQ-ST" with its ready number; 0 raises nothing)
    // and waits for the answer. The engine takes one datagram a pass, in order, and sends
    // in order: everything it sent in the passes before the one that took the question
    // (all it did with the host's datagrams sent before, and with frame bytes it had read
    // before the question was sent) is heard before the answer. The position just after
    // the answer; nullopt when none came.
    std::optional<std::size_t> ask(long long ready) {
        const std::size_t answers = count_from("RQ-RET", 0);
        send("RQ-ST", ready);
        return wait_heard_from("RQ-RET", 0, answers + 1);
    }
    // A question asked once the first was answered is taken in a later pass than the first:
    // the pass that took the first one (and what it did after the datagram, such as
    // reading the frame) is heard before the second answer, whose position this is.
    std::optional<std::size_t> ask_twice(long long ready) {
        return ask(ready) ? ask(ready) : std::nullopt;
    }
    // A mark sent from the engine's own socket reaches the host behind every datagram the
    // engine sent before it: the position just after the mark; nullopt when it was not
    // heard in time.
    std::optional<std::size_t> mark() {
        const std::size_t marks = count_from(kMark, 0);
        sockaddr_in to = addr_of(host_udp_);
        if (sendto(relay_udp_, kMark, sizeof kMark - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            return std::nullopt;
        return wait_heard_from(kMark, 0, marks + 1);
    }
    // Once the engine has ended: waits until every datagram it sent is in heard(); false
    // when the mark behind them was not heard in time.
    bool settled() {
        if (done_.valid() && done_.wait_for(0s) != std::future_status::ready) return false;
        return mark().has_value();
    }
    double now() const { return std::chrono::duration<double>(Clock::now() - t0_).count(); }
    int frame() const { return term_[1]; }
    void close_frame() {
        close(term_[1]);
        term_[1] = -1;
    }
    // The frame's stream ends (no more bytes), its connection still open: the engine, once it
    // read the end, closes its side, which the frame's side sees (sees_eof).
    void end_frame_stream() { shutdown(term_[1], SHUT_WR); }
    // Bytes the frame wrote that the engine has not read yet (while the engine runs).
    std::size_t frame_unread() const {
        int n = 0;
        return ioctl(engine_term_, FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : SIZE_MAX;
    }
    // Waits until the engine has read every byte the frame wrote (a readiness wait): the
    // frame's side then holds none that its peer has not taken.
    bool frame_taken() const {
        return qel_test::within(qel_test::kReadyMs, [&] {
            int n = -1;
            return ioctl(term_[1], SIOCOUTQ, &n) == 0 && n == 0;
        });
    }

private:
    static constexpr char kMark[] = "<the test's mark>";  // no sealed datagram of the engine
    void read_loop() {
        while (!stop_) {
            pollfd p{host_udp_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            PackData buf{};
            ssize_t n = recv(host_udp_, buf.data(), kPackSize - 1, 0);
            Opened o;
            if (n == static_cast<ssize_t>(sizeof kMark - 1) && std::memcmp(buf.data(), kMark, sizeof kMark - 1) == 0) {
                std::lock_guard<std::mutex> lk(mu_);
                heard_.push_back({now(), kMark});
            } else if (n > 0 && open_datagram(buf, static_cast<std::size_t>(n), host_recv_, "QH7x", o) == OpenResult::Ok) {
                std::lock_guard<std::mutex> lk(mu_);
                heard_.push_back({now(), o.command});
            }
        }
    }

    PacketCipher relay_recv_{kToRelay}, relay_send_{kFromRelay};
    PacketCipher host_send_{kToRelay}, host_recv_{kFromRelay};
    int relay_udp_ = -1, host_udp_ = -1;
    int term_[2] = {-1, -1};
    int engine_term_ = -1;  // the engine's side of the frame's connection (the engine closes it)
    Clock::time_point t0_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Heard> heard_;
    std::future<TransportResult> done_;
};

// Times that stay out of the way unless a test shortens them.
TransportConfig quiet_config() {
    TransportConfig c;
    c.wait_empty_s = 0.1;
    c.wait_long_s = 0.1;
    c.start_wait_s = 0.1;
    c.ready_reset_s = 1000;
    c.idle_end_s = 1000;
    return c;
}

// A pass of the engine's loop that ends a quiet wait sends "RQ-ST" (unless it resent
// something), and the next wait is at least the shortest of the engine's waits: the n-th
// keep-alive after an event (a datagram taken in, frame bytes read) goes out at least n
// such waits after it. How many span `seconds`, so that the engine has run a whole pass,
// its resends included, at a time more than `seconds` after the event.
std::size_t keepalives_spanning(double seconds, const TransportConfig& c) {
    const double shortest =
        std::min({c.wait_empty_s, c.wait_long_s, c.wait_unsent_s, c.wait_sent_once_s, c.wait_sent_more_s});
    return static_cast<std::size_t>(std::floor(seconds / shortest)) + 2;
}

// True when the other end closes the connection (without sending) within the time.
bool sees_eof(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char b;
    return read(fd, &b, 1) == 0;
}

}  // namespace

// Start phase: "START" once per wait; a silent host makes it give up when the try count
// (2 per silent round) passes the limit; copies of one host datagram count once.
TEST(EngineTimers, StartPhaseGivesUpOnASilentHost) {
    LoopHost h;
    TransportConfig c = quiet_config();
    c.start_give_up = 10;  // rounds with tries 0, 2, .. 10: six "START", then the end
    c.start_wait_s = 0.05;
    h.start(c);
    auto r = h.result(10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->end, TransportResult::End::StartFailed);
    ASSERT_TRUE(h.settled()) << "the engine's datagrams never all arrived";
    EXPECT_EQ(h.times_of("START").size(), 6u);
}

TEST(EngineTimers, StartPhaseCountsEachDatagramOnce) {
    LoopHost h;
    TransportConfig c = quiet_config();
    c.start_give_up = 400;
    c.start_wait_s = 0.05;
    h.start(c);
    ASSERT_TRUE(h.wait_heard("START", 1, 5s));
    // The host's first datagram, three times: one datagram, the start phase goes on. The
    // host's second datagram behind them ends it: the start phase counts it and does not
    // act on it. Had the copies ended the start phase, the main loop would take "TEST" and
    // answer it.
    auto w = h.seal("RDY", 100020);
    for (int i = 0; i < 3; ++i) h.send_raw(w);
    h.send("TEST", 100020);
    // The main loop's first pass says "RDY".
    ASSERT_TRUE(h.wait_heard("RDY", 1, 5s));
    // An answer to "TEST" would be heard before the answer to a later question.
    ASSERT_TRUE(h.ask(100020)) << "the main loop answers no question";
    EXPECT_EQ(h.count_from("NOP-TEST", 0), 0u) << "copies of one datagram ended the start phase";
    auto r = h.end_session(100020);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->replays_refused, 2);
}

// Idle waits: "RQ-ST" after every quiet wait (nothing to resend), the short wait with an
// empty queue, and the long wait once more than 50 waits in a row were quiet.
TEST(EngineTimers, KeepAliveAfterQuietWaitsThenLongWaits) {
    LoopHost h;
    TransportConfig c = quiet_config();
    c.wait_empty_s = 0.03;
    c.wait_long_s = 1.0;
    h.start(c);
    h.answer_start(100020);
    ASSERT_TRUE(h.wait_heard("RQ-ST", 56, 20s)) << h.times_of("RQ-ST").size();
    auto t = h.times_of("RQ-ST");
    // The first 51 quiet waits are short ones.
    // (50 long waits would take 50 s; the bound leaves room for a loaded machine.)
    EXPECT_LT(t[50] - t[0], 15.0) << "waits with an empty queue were not the short wait";
    // From the 52nd on the wait is the long one.
    for (std::size_t i = 52; i < 56; ++i) {
        EXPECT_GE(t[i] - t[i - 1], 0.9) << i;
        EXPECT_LT(t[i] - t[i - 1], 3.0) << i;
    }
    // Any event starts the count again: the short waits come back.
    const double sent_at = h.now();
    h.send("RQ-RET", 100020);
    ASSERT_TRUE(h.wait_heard("RQ-ST", 62, 10s));
    t = h.times_of("RQ-ST");
    auto first_after = std::find_if(t.begin(), t.end(), [&](double x) { return x > sent_at; });
    ASSERT_GE(t.end() - first_after, 4);
    EXPECT_LT(*(first_after + 3) - sent_at, 2.5) << "after an event the waits stay long";
    EXPECT_TRUE(h.end_session(100020));
}

// Resends: once sent and not acknowledged, the head goes again after the short resend
// time; after that only after the long one; an acknowledgement ends the resends.
TEST(EngineTimers, ResendsOfTheUnacknowledgedHead) {
    LoopHost h;
    TransportConfig c = quiet_config();
    c.wait_sent_once_s = 0.05;
    c.resend_once_s = 0.05;
    c.wait_sent_more_s = 0.1;
    c.resend_more_s = 1.5;
    ASSERT_TRUE(h.start_ready(c, 5000));
    ASSERT_EQ(write(h.frame(), "abc", 3), 3);
    ASSERT_TRUE(h.wait_heard("D=999", 4, 20s));
    auto t = h.times_of("D=999");
    EXPECT_LT(t[1] - t[0], 1.2) << "the second send waits for the long resend time";
    EXPECT_GE(t[2] - t[1], 1.45) << "the third send came before the long resend time";
    EXPECT_GE(t[3] - t[2], 1.45);
    EXPECT_LT(t[3] - t[2], 5.0);
    h.send("A=999", 5000);
    // Once a question behind the acknowledgement is answered, the engine has taken it.
    const auto acked = h.ask(5000);
    ASSERT_TRUE(acked);
    const std::size_t sends = h.count_from("D=999", 0, *acked);
    // A datagram still held would go again at the latest the long resend time after its
    // last send, which came before the answer: judged once keep-alives after the answer
    // span that time in the engine's own passes.
    const auto past = h.wait_heard_from("RQ-ST", *acked, keepalives_spanning(c.resend_more_s, c));
    ASSERT_TRUE(past) << "quiet waits with nothing to resend send RQ-ST";
    EXPECT_EQ(h.count_from("D=999", 0, *past), sends) << "resent after its acknowledgement";
    EXPECT_TRUE(h.end_session(5000));
}

// No valid datagram for the ready-reset time: the host's ready number is forgotten and
// nothing is sent until it says it is ready again.
TEST(EngineTimers, ReadyNumberResetAfterSilence) {
    LoopHost h;
    TransportConfig c = quiet_config();
    c.wait_empty_s = 0.05;
    c.ready_reset_s = 0.4;
    ASSERT_TRUE(h.start_ready(c, 5000));
    ASSERT_EQ(write(h.frame(), "one", 3), 3);
    ASSERT_TRUE(h.wait_heard("D=999", 1, 5s));
    h.send("A=999", 5000);
    // The host's last datagram before its silence: a question, answered.
    const auto silent_from = h.ask(5000);
    ASSERT_TRUE(silent_from);
    // Silence beyond the reset time: the ready number is reset in the first pass that ends a
    // quiet wait more than that time after the host's last datagram, before its next one.
    ASSERT_TRUE(h.wait_heard_from("RQ-ST", *silent_from, keepalives_spanning(c.ready_reset_s, c)));
    ASSERT_EQ(write(h.frame(), "two", 3), 3);
    // The engine sends what it read in the pass that read it, and at every later pass when
    // the ready number allows it; its one time of its own with data queued and unsent is
    // the quiet wait that ends with "RQ-ST". Judged once the engine read "two", a question
    // that raises nothing (ready number 0) was answered after that pass, and a quiet wait
    // has passed with "two" queued.
    ASSERT_TRUE(h.frame_taken()) << "the engine never read the frame's bytes";
    const auto read = h.ask(0);
    ASSERT_TRUE(read);
    ASSERT_TRUE(h.wait_heard_from("RQ-ST", *read, 1));
    ASSERT_TRUE(h.ask(0));  // the pass that ended that wait is heard whole before this answer
    EXPECT_TRUE(h.times_of("D=1000").empty()) << "sent after the ready number was reset";
    h.send("RDY", 5000);
    EXPECT_TRUE(h.wait_heard("D=1000", 1, 5s)) << "not sent once the host was ready again";
    EXPECT_TRUE(h.end_session(5000));
}

// No valid datagram for the idle-end time: the engine closes the frame's connection,
// traces the end and leaves.
TEST(EngineTimers, IdleEndClosesTheFrame) {
    qel_test::TempDir dir;
    const auto trace = dir.path() / "udp_trace_bup.txt";
    std::ofstream(trace).close();
    chmod(trace.c_str(), 0600);
    LoopHost h;
    TransportConfig c = quiet_config();
    c.wait_empty_s = 0.05;
    c.idle_end_s = 0.8;
    c.trace_file = trace.string();
    h.start(c);
    h.answer_start(5000);
    auto t0 = Clock::now();
    auto r = h.result(10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->end, TransportResult::End::IdleTimeout);
    EXPECT_GE(Clock::now() - t0, 700ms);
    EXPECT_TRUE(sees_eof(h.frame(), 2s)) << "the frame's connection stays open";
    EXPECT_NE(qel_test::read_file(trace).value_or("").find("E:UDP timeout"), std::string::npos);
}

// A stranger's datagrams at a steady pace hold up nothing: the resends of an unacknowledged
// datagram, the keep-alive of quiet waits and the end of a silent host each come at their
// own time; none of the junk is answered.
TEST(EngineTimers, AStrangersJunkDelaysNoResendKeepAliveOrIdleEnd) {
    LoopHost h;
    TransportConfig c = quiet_config();
    c.wait_sent_once_s = 0.05;
    c.resend_once_s = 0.05;
    c.wait_sent_more_s = 0.4;
    c.resend_more_s = 0.4;
    c.wait_empty_s = 0.3;
    c.idle_end_s = 3;
    ASSERT_TRUE(h.start_ready(c, 5000));
    std::atomic<bool> stop{false};
    std::thread junk([&] {
        int stranger = udp_loopback();
        for (unsigned i = 1; !stop; ++i) {
            h.send_junk(stranger, i);
            std::this_thread::sleep_for(20ms);  // far more often than any wait of the engine
        }
        close(stranger);
    });
    ASSERT_EQ(write(h.frame(), "abc", 3), 3);
    // Sent once, again after 0.05 s, then every 0.4 s: six sends within about 2 s.
    EXPECT_TRUE(h.wait_heard("D=999", 6, 10s)) << h.times_of("D=999").size() << " sends";
    h.send("A=999", 5000);
    // Quiet waits of 0.3 s with an empty queue, each followed by "RQ-ST".
    const std::size_t before = h.times_of("RQ-ST").size();
    EXPECT_TRUE(h.wait_heard("RQ-ST", before + 3, 10s)) << h.times_of("RQ-ST").size() - before << " keep-alives";
    // The host says nothing more: the engine ends 3 s after its last datagram.
    auto r = h.result(20s);
    stop = true;
    junk.join();
    ASSERT_TRUE(r) << "a silent host was never given up";
    EXPECT_EQ(r->end, TransportResult::End::IdleTimeout);
    EXPECT_GT(r->strangers_dropped, 10);
    EXPECT_EQ(r->errcrc_sent, 0);
    EXPECT_EQ(r->errid_sent, 0);
}

// The frame closes: "END" once the queue is acknowledged; the host's "END" ends it. A host
// that never answers gets "END" three times in all, then the engine ends.
TEST(EngineTimers, EndAfterTheFrameCloses) {
    {
        LoopHost h;
        TransportConfig c = quiet_config();
        c.wait_unsent_s = 0.1;
        ASSERT_TRUE(h.start_ready(c, 5000));
        ASSERT_EQ(write(h.frame(), "last", 4), 4);
        ASSERT_TRUE(h.wait_heard("D=999", 1, 5s));
        h.end_frame_stream();
        ASSERT_TRUE(sees_eof(h.frame(), std::chrono::milliseconds(qel_test::kReadyMs)))
            << "the engine never took the end of the frame's stream";
        // The engine took the end (and closed its side) in a pass before this mark. "END"
        // must not go out while "last" is not acknowledged: not in a later pass, nor at the
        // times the engine acts on its own then, its next resend of "last" and the end of
        // its next quiet wait ("RQ-ST"): judged once both came after the mark.
        const auto closed = h.mark();
        ASSERT_TRUE(closed);
        ASSERT_TRUE(h.wait_heard_from("D=999", *closed, 1)) << "\"last\" was not resent";
        ASSERT_TRUE(h.wait_heard_from("RQ-ST", *closed, 1)) << "no quiet wait ended";
        ASSERT_TRUE(h.ask(5000));  // the passes that sent them are heard whole before this answer
        EXPECT_TRUE(h.times_of("END").empty()) << "END before the last data was acknowledged";
        h.send("A=999", 5000);
        ASSERT_TRUE(h.wait_heard("END", 1, 5s));
        h.send("END", 5000);
        auto r = h.result(10s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->end, TransportResult::End::PeerEnd);
    }
    {
        LoopHost h;
        TransportConfig c = quiet_config();
        c.wait_unsent_s = 0.1;
        ASSERT_TRUE(h.start_ready(c, 5000));
        h.close_frame();
        auto r = h.result(10s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->end, TransportResult::End::TerminalClosed);
        ASSERT_TRUE(h.settled()) << "the engine's datagrams never all arrived";
        EXPECT_EQ(h.times_of("END").size(), 3u);
    }
}

// Flow control: data goes out only below the host's ready number, and the frame is read
// only while fewer than 30 datagrams are queued.
TEST(EngineTimers, FlowControlByReadyNumberAndQueue) {
    LoopHost h;
    TransportConfig c = quiet_config();
    c.wait_sent_more_s = 0.5;
    c.resend_more_s = 5;
    ASSERT_TRUE(h.start_ready(c, 1009));  // numbers 999 to 1008 may go
    const std::string bulk(40 * kMaxTerminalRead, 'z');
    std::atomic<std::size_t> written{0};
    std::thread writer([&] {
        std::size_t off = 0;
        while (off < bulk.size()) {
            ssize_t n = write(h.frame(), bulk.data() + off, std::min(kMaxTerminalRead, bulk.size() - off));
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
            written = off;
            std::this_thread::sleep_for(2ms);  // one datagram's worth at a time
        }
    });
    auto highest = [&] {
        long long top = 0;
        for (const auto& x : h.heard())
            if (x.command.rfind("D=", 0) == 0) top = std::max(top, std::atoll(x.command.c_str() + 2));
        return top;
    };
    // Waits until the highest number sent reaches `want`, and the engine has read `reads`
    // datagrams' worth of the frame's bytes, all of them written: the highest number must
    // stay there. The engine reads the frame only while the queue has room and sends data
    // in the pass that read it and in every later pass (resends included) when the host's
    // ready number allows it, so more reads, or data at or above that number, would show
    // in the passes after those reads: judged once a whole pass came after them, and the
    // frame's unread bytes are looked at again.
    auto settles_at = [&](long long want, std::size_t reads, long long ready) {
        EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return highest() >= want; })) << want << " never sent";
        const std::size_t unread = bulk.size() - reads * kMaxTerminalRead;
        EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return written == bulk.size() && h.frame_unread() <= unread; }))
            << "not read: " << h.frame_unread();
        EXPECT_TRUE(h.ask_twice(ready)) << "the engine answers no question";
        EXPECT_EQ(h.frame_unread(), unread) << "the frame was read beyond the queue's room";
        return highest();
    };
    EXPECT_EQ(settles_at(1008, 30, 1009), 1008) << "data sent at or above the host's ready number";
    h.send("RDY", 1039);  // room up to 1038, but only 30 may be queued: 999 .. 1028
    EXPECT_EQ(settles_at(1028, 30, 1039), 1028) << "the frame was read with 30 datagrams queued";
    h.send("A=999", 1039);  // the head leaves: one more is read and sent
    EXPECT_EQ(settles_at(1029, 31, 1039), 1029);
    for (long long n = 1000; n <= 1038; ++n) h.send("A=" + std::to_string(n), 1100);
    writer.join();
    // The queue emptied: the engine reads the rest of the frame's bytes.
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return h.frame_unread() == 0; }))
        << "not read: " << h.frame_unread();
    h.close_frame();
    for (long long n = 1039; n <= 1045; ++n) h.send("A=" + std::to_string(n), 1100);
    h.send("END", 1100);
    auto r = h.result(10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes_to_peer, bulk.size());
}
