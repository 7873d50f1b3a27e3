// Sockets of the relay: host lookup, connect with a time-out, the local listener and the
// accept that serves only a peer of the same user.
//
// Time-outs are real: connects are non-blocking and waited for with poll(), so a host that
// never answers cannot hold the relay (no alarm signal is needed). Every socket is created
// close-on-exec.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "plat/base/net/lookup.h"

namespace relay {

class Report;

// First IPv4 address of a host name or dotted address, looked up on a worker the relay
// leaves after the suite's lookup bound (plat::net::kLookupMs, whatever resolv.conf says)
// or an ending signal; nullopt when none, *end then telling why (no such name, no answer
// from the name server, a name server that failed the lookup at once) and *waited_ms how
// long the lookup was waited for.
std::optional<in_addr> resolve_ipv4(const std::string& host, plat::net::LookupEnd* end = nullptr,
                                    int* waited_ms = nullptr);
// What a lookup that found nothing says (CP932, for a report): a name that does not exist,
// a name server that did not answer for waited_ms, or one that answered at once that it
// cannot resolve the name.
std::string lookup_failure_text(const std::string& host, plat::net::LookupEnd end,
                                int waited_ms = plat::net::kLookupMs);
// "%d.%d.%d.%d"
std::string ipv4_text(in_addr a);
// The relay's private-address rule: 172.16.0.0/12 and 192.168.0.0/16 (10.0.0.0/8 does not
// count). Only such a host may be reached with the certificate checks off ("host==").
bool is_private_address(in_addr a);

// The bound of one connect attempt to a host (the relay's and the diagnostic tool's).
inline constexpr int kConnectTimeoutMs = 10000;

// What is left of a wait until `deadline`, in ms for poll(), rounded up so a wait of that
// long reaches it (0 once it has passed).
int remaining_ms(std::chrono::steady_clock::time_point deadline);

// Connects fd to the address within timeout_ms: non-blocking, waited for with poll(), so a
// host that never answers costs the bound and no more. 0 when connected (fd blocking again),
// ETIMEDOUT when the time ran out, else the connect's error number.
int connect_within(int fd, const sockaddr* addr, socklen_t len, int timeout_ms);

inline constexpr int kNetLinkRetry = -33;
inline constexpr int kNetLinkFailed = -9;

// net_link: reports "D  %s:%d へ接続中 (%d)  " (host, port, attempt), resolves the host,
// connects within timeout_ms and reports "D  %s:%d へ接続完了". Returns the connected
// (blocking) socket; kNetLinkRetry when the connect failed or timed out (errmb: " %s:%d
// への接続は出来ません"); kNetLinkFailed for no socket or an unknown host (errmb set).
int net_link(const std::string& host, int port, int attempt, int timeout_ms, Report& report,
             std::string& errmb);

// set_server: a TCP listener on 127.0.0.1 (all interfaces when all_interfaces), port 30000
// and downward until a bind succeeds (never below 1024), backlog 5. Returns the socket and
// sets *port, or -1 (errmb "bind error").
int set_server(bool all_interfaces, int* port, std::string& errmb);

// accept_wait: accepts within timeout_ms one connection whose peer is a socket of this
// user on this machine; a peer of another user (or one whose owner cannot be found) is
// closed and the wait goes on for the rest of the time. allow_remote (the "-t" choice)
// also accepts peers that are not sockets of this machine. Returns the socket or -1.
int accept_wait(int listener, int timeout_ms, bool allow_remote);

// The owner of the local socket at the other end of an accepted loopback TCP connection
// (sock_diag, with /proc/net/tcp as the fall-back); nullopt when none is found.
std::optional<uid_t> loopback_peer_uid(int accepted_fd);

bool set_nonblocking(int fd, bool on = true);

// Opens an existing file for appending only when it is a regular file owned by this user
// that neither group nor others can read (for traces of decrypted traffic). Never creates,
// never follows a symbolic link. Returns the descriptor or -1.
int open_private_trace(const std::string& path);

}  // namespace relay
