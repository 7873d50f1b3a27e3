// What the kernel knows of one end of a connected TCP socket, read in one place for every
// judge of a peer (the host link's PeerWatch, the print layer's silent-server check). Our
// own record: the header names none of the kernel's or the C library's types, so a caller
// whose other headers bring in the C library's smaller `tcp_info` can use it.
#pragma once

#include <cstdint>
#include <optional>

namespace plat::net {

struct TcpState {
    int64_t waiting = 0;          // bytes in the send queue: sent and not acknowledged, or not sent yet
    uint64_t bytes_acked = 0;     // bytes the peer has acknowledged
    uint64_t bytes_received = 0;  // bytes received from the peer
    uint32_t last_ack_ms = 0;     // age of the peer's last acknowledgement (kernel ticks, down to 10 ms)
    uint32_t last_data_ms = 0;    // age of the last data received from the peer
    // The window the peer last announced; told by kernels from 5.19 on (nullopt before).
    std::optional<uint32_t> peer_window;
    uint8_t probes = 0;           // window or keepalive probes sent without answer
};

// The state of `fd`; nullopt when it is no TCP socket, or the kernel is too old to tell the
// acknowledged and received byte counts.
std::optional<TcpState> tcp_state(int fd);

// Whether everything queued on the connected `fd`, its end (FIN) included once it was shut
// down, has gone out to the peer within `ms` (looked at every 5 ms): what the kernel has not
// sent yet is what the peer has made no room for. A socket whose queue cannot be asked
// counts as sent. For an end that must reach a peer that stopped reading: when this says
// no, the connection is closed with a reset (SO_LINGER {1, 0}), which goes out at once.
bool queue_went_out(int fd, int ms);

}  // namespace plat::net
