// UDP mode of proxy_kvterm: a TLS control channel to the host (port 9206) agrees a host
// UDP port, an ID and two key sets; the frame's byte stream then travels in encrypted
// datagrams (relay/udp_transport.h, relay/cipher.h).
//
// Entry point for the relay's main: run_udp_mode() runs the whole mode (report lines,
// control channel, listener, accept, handshake, transport) and returns the process exit
// code instead of ending the process itself, so tests can run it in-process.
#pragma once

#include <string>

#include "relay/settings.h"

namespace relay {

class Report;  // the 80-byte report file writer (relay/report.h)

// Time limits of the UDP mode. The defaults are the product's; tests shorten them.
struct UdpTimings {
    int connect_timeout_ms = 10000;     // each connect to the control port
    int connect_retry_pause_ms = 2000;  // pause before the second connect attempt
    int handshake_timeout_ms = 30000;   // TLS handshake on the control channel
    int accept_timeout_ms = 120000;     // the frame's connection to the local listener
    int line_timeout_ms = 30000;        // each wait of the control-channel line reader
    int failure_pause_ms = 4000;        // pause after a failure once the frame has connected
    int exit_pause_ms = 1000;           // pause after a failure report before the frame connected
};

struct UdpOptions {
    std::string host;       // omq_host: host name or address of the target
    std::string ssl_host;   // name the certificate must carry; "" = the host name;
                            // beginning with "=": no checks, private addresses only
    int opt_nv = 0;         // count of "-nv"; exactly 1 skips the certificate checks
    bool opt_t = false;     // "-t": listen on all interfaces
    int control_port = 9206;  // the host's fixed control port
    std::string ca_file = "cert_velmorac.pem";  // trust store, in the working folder
    std::string trace_file = "udp_trace_bup.txt";  // datagram trace, used only when present
    Settings settings;      // the handshake words (Settings::udp_question, udp_answer)
    UdpTimings timings;
};

// Runs the UDP mode to its end. Returns the exit code the process ends with
// (as the UDP mode's exit codes are documented in relay/README-udp.md; an ending signal
// during the transport is raised again after the host was told).
int run_udp_mode(const UdpOptions& options, Report& report);

}  // namespace relay

// Pieces of the UDP mode that tests reach directly.
namespace relay {

// The 64-byte record that tells the frame of a failure after it has connected: STX, "99",
// 'b', the text's length as two digits, the text (at most 57 bytes, never cut inside a
// double-byte character), zero bytes up to 64. The frame shows it as a warning.
std::string udp_failure_record(const std::string& cp932_text);

// The host's reply line: "UDP:USE-A" port ID key1 .. key8 (blank-separated). Key strings
// are cut to 8 characters; the ID must fit the 16-byte sender field (at most 15
// characters); the port must be 1 to 65535.
struct UdpReply {
    int port = 0;
    std::string id;
    std::string keys[8];
};
bool parse_udp_reply(const std::string& line, UdpReply& out);

}  // namespace relay
