// The TLS mode of proxy_kvterm: one TLS connection to the host, relayed byte for byte to
// the frame's single connection on the local listener.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

#include "relay/net.h"
#include "relay/options.h"
#include "relay/settings.h"

namespace relay {

class Report;

// Time limits of the TLS mode. The defaults are the product's; tests shorten them.
struct TlsTimings {
    int connect_timeout_ms = kConnectTimeoutMs;  // each connect attempt
    int connect_retry_pause_ms = 1000;   // pause before the second attempt
    int eql_connect_timeout_ms = 3000;   // private-address mode: each attempt
    int eql_retry_pause_ms = 100;        // private-address mode: pause between attempts
    int eql_retry_window_s = 180;        // private-address mode: from the start of the process
    int handshake_timeout_ms = 30000;    // TLS handshake with the host
    int accept_timeout_ms = 120000;      // the frame's connection
    int drain_timeout_ms = 10000;        // delivering what is buffered after one side closed
};

// Everything one TLS-mode run uses (one relay serves one connection and then ends).
struct TlsRun {
    Options options;
    Target target;
    Settings settings;
    std::string folder = ".";           // working folder (bundle, pemdumplog, rplog)
    time_t start_time = 0;
    TlsTimings timings;
    // state
    int opt_nv = 0;                     // starts as options.opt_nv; 1 in the private mode
    int opt_eql = 0;
    int pro_port = 0;
    std::string errmb;
    // The bundle's text as the bundle check read it: the trust store of the TLS session,
    // so the file is read once (a name read again after the connect may be another file
    // by then). Empty when the check did not run: exx reads the file itself then.
    std::optional<std::string> bundle_text;
};

// ex: the TLS mode driver: returns 0 on a finished relay, relay_exit::kNameNotFound when
// the host's name was not found (no such name, or no answer from the name server), the
// negative bundle result, or the negative result of exx. Reports every step.
int ex(TlsRun& run, Report& report);
// exx: listener, connection, handshake, checks, ready, accept and relay; 0, -1 or -2.
int exx(TlsRun& run, Report& report);

// The relay loop between the frame's socket and the TLS session, both non-blocking. Bytes
// move unchanged both ways through bounded buffers (buffer_size each); a slow side only
// stops reading from the other side, it never ends the session. Data the TLS layer has
// already decrypted is taken at once (SSL_pending). Returns when either side closes or
// fails, after delivering what is already buffered for the side still open (within
// drain_timeout_ms). The connection to the host is then ended, for the caller to close:
// shut down (close_notify, FIN) when everything for the host went out, the end included,
// within the rest of the drain bound (at least half a second); otherwise, or with bytes of
// the relay's queue undelivered, or a host whose machine went silent, set to close with a
// reset, so a host that stopped reading still learns of the end.
struct RelayStats {
    std::size_t to_host = 0;
    std::size_t to_terminal = 0;
};
RelayStats relay_loop(int terminal_fd, SSL* ssl, std::size_t buffer_size = 65536,
                      int drain_timeout_ms = 10000);

}  // namespace relay
