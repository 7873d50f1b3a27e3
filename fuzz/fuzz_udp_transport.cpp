// Fuzz target for the datagram transport's state machine once datagrams are opened: a real
// UdpTransport on a loopback socket takes datagrams the target seals with the test keys
// (data, acknowledgements, resend requests, ready numbers, START, TEST, END and other
// commands, damaged or foreign ones, and copies of earlier ones), and the target drives its
// timers by the times it configures (zero: every timer is due at once) and by the steps it
// calls between datagrams (sending the due queue entries, queueing terminal bytes).
//
// Input: byte 0 picks the role and the timers; then records of
//   op, number (3 bytes), ready (3 bytes), length, payload (length bytes)
// op % 8: 0 data D=<expected + number % 40>, 1 A=, 2 N=, 3 a command word, 4 a copy of
// an earlier datagram, 5 the sealed datagram with one byte changed, 6 a foreign ID,
// 7 terminal bytes queued and the due entries sent.
// fuzz-libs: qel_relay
// fuzz-max-len: 65536 (some hundred datagram records)
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "relay/udp_packet.h"
#include "relay/udp_transport.h"
#include "relay_fuzz.h"

namespace {

void expect(bool ok, const char* what) {
    if (!ok) relay_fuzz::fault("fuzz_udp_transport", what);
}

int bound_udp(sockaddr_in* addr) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    expect(fd >= 0, "no UDP socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    expect(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "bind");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *addr = a;
    return fd;
}

// The two ends stay open for the whole run: the transport's and the fuzzer's (the host).
struct Sockets {
    int relay_fd = -1, host_fd = -1;
    sockaddr_in relay_addr{}, host_addr{};
    Sockets() {
        relay_fd = bound_udp(&relay_addr);
        host_fd = bound_udp(&host_addr);
    }
    void drain_host() const {
        unsigned char junk[2048];
        while (::recv(host_fd, junk, sizeof junk, MSG_DONTWAIT) > 0) {
        }
    }
    void drain_relay() const {
        unsigned char junk[2048];
        while (::recv(relay_fd, junk, sizeof junk, MSG_DONTWAIT) > 0) {
        }
    }
};

const char* const kWords[] = {"START", "RDY", "TEST", "RQ-ST", "ERRCRC", "ERRID", "END", "NOP", "D=x", "A=-1"};

long long take3(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static Sockets s;
    s.drain_relay();
    s.drain_host();
    const relay::PacketCipher& c = relay_fuzz::cipher();

    relay::TransportConfig cfg;
    cfg.role = (data[0] & 1) ? relay::UdpRole::Host : relay::UdpRole::Client;
    cfg.id_send = "QR";
    cfg.id_expect = std::string(relay_fuzz::kId);
    const bool due = data[0] & 2;  // every timer due at once, or none during the run
    cfg.resend_once_s = cfg.resend_more_s = due ? 0 : 1000;
    cfg.ready_reset_s = due ? 0 : 1000;
    cfg.end_flush_ms = 0;
    cfg.start_wait_s = 0;

    int term[2];
    expect(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, term) == 0, "socketpair");
    sockaddr_in peer = s.host_addr;
    if (cfg.role == relay::UdpRole::Host) peer.sin_port = 0;  // the host waits to hear first
    relay::UdpTransport t(s.relay_fd, peer, term[0], term[0], c, c, cfg);

    std::vector<std::vector<unsigned char>> sent;
    long long last_expected = t.expected_no();
    size_t at = 1;
    int steps = 0;
    while (at + 8 <= size && steps++ < 64) {
        const uint8_t op = data[at] % 8;
        const long long number = take3(data + at + 1);
        const long long ready = take3(data + at + 4);
        const size_t len = std::min<size_t>(data[at + 7], size - at - 8);
        const unsigned char* payload = data + at + 8;
        at += 8 + len;

        if (op == 7) {
            t.queue_data(payload, std::min<size_t>(len, relay::kMaxTerminalRead));
            t.udp_data_send(t.peer_ready_no(), 0);
            expect(t.queued() <= 32, "more than 32 queue entries");
            s.drain_host();
            continue;
        }
        std::vector<unsigned char> wire;
        std::string_view id = op == 6 ? std::string_view("ZZ") : relay_fuzz::kId;
        if (op == 4 && !sent.empty()) {
            wire = sent[static_cast<size_t>(number) % sent.size()];
        } else {
            std::string cmd;
            switch (op) {
                case 0: cmd = "D=" + std::to_string(t.expected_no() + number % 40); break;
                case 1: cmd = "A=" + std::to_string(t.next_send_no() - 1 - number % 40); break;
                case 2: cmd = "N=" + std::to_string(t.next_send_no() - 1 - number % 40); break;
                default: cmd = kWords[number % (sizeof kWords / sizeof *kWords)]; break;
            }
            relay::PackData rec = relay::command_record(cmd);
            const size_t dlen = op == 0 ? std::min<size_t>(len, relay::kMaxTerminalRead) : 0;
            std::memcpy(rec.data() + relay::kOffData, payload, dlen);
            wire = relay::seal_datagram(rec, dlen, ready, id, c);
            expect(!wire.empty(), "seal refused a record within the limits");
            if (op == 5 && len > 0) wire[payload[0] % wire.size()] ^= 0x5A;
            else if (op != 6) sent.push_back(wire);
        }
        const relay::TransportResult before = t.result();
        const sockaddr_in peer_before = t.peer();
        ::sendto(s.host_fd, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&s.relay_addr),
                 sizeof s.relay_addr);
        t.receive_one();
        s.drain_host();
        // Copies are refused without effect: no new data, no move of the peer.
        if (t.result().replays_refused > before.replays_refused) {
            expect(t.expected_no() == last_expected, "a copy moved the expected number");
            expect(t.peer().sin_port == peer_before.sin_port, "a copy moved the peer address");
        }
        expect(t.expected_no() >= last_expected, "the expected number went back");
        last_expected = t.expected_no();
        for (std::size_t k = 0; k < 22; ++k) (void)t.slot_filled(k);
        expect(!t.slot_filled(22), "a slot beyond the window");
        expect(t.queued() <= 32, "more than 32 queue entries");
        if (t.result().end == relay::TransportResult::End::PeerEnd) break;
    }
    // What reached the terminal end is read away; the transport closes its own end.
    char junk[4096];
    while (::read(term[1], junk, sizeof junk) > 0) {
    }
    ::close(term[1]);
    return 0;
}
