// A TCP listener on 127.0.0.1 at a port the kernel chooses, for a test that plays the peer
// a program under test connects to (a host, a telnet server). The listening socket is
// closed when the object goes away, or earlier with close().
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qel_test {

class LoopbackListener {
public:
    // receive_buffer > 0 sets SO_RCVBUF before the listen, so the accepted socket
    // inherits the small buffer (a peer that fills it stalls sooner).
    explicit LoopbackListener(int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            close();
            return;
        }
        port_ = ntohs(sa.sin_port);
    }
    ~LoopbackListener() { close(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // True when the socket listens (port() is then its port).
    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }

    // Waits up to timeout_ms for a connection and accepts it (close-on-exec); the caller
    // closes the descriptor. -1 when none came in time or the listener is closed.
    int accept(int timeout_ms) {
        if (fd_ < 0) return -1;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace qel_test
