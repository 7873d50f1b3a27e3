// Command line and target of proxy_kvterm.
//
//   proxy_kvterm target [-r file] [-d folder] [-t] [-ronly] [-nv] [-?]
//   target: ["ssl:"]["//"]host["+"]["=" certificate name][":" port]["/" anything]
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace relay {

struct Settings;

// The relay's edition: shown in the usage line and sent in the UDP handshake.
inline constexpr int kEditionNo = 206;
inline constexpr int kDefaultHostPort = 9200;

struct Options {
    bool usage = false;          // no argument at all, or "-?"
    bool target_given = false;
    std::string target;          // first argument that does not begin with '-'
    std::string report_filename = "status";  // "-r" (a Windows path C:\... is mapped)
    std::string opt_d = ".";     // "-d" working folder (a Windows path is mapped)
    int opt_t = 0;               // "-t" count: listen on all interfaces, echo reports
    int opt_nv = 0;              // "-nv" count: exactly 1 skips the certificate checks
    int opt_ronly = 0;           // "-ronly" count: check the CA bundle only
};

Options parse_command_line(const std::vector<std::string>& args);  // args without argv[0]

// A path argument: "X:\..." or a path with backslashes is a Windows path on the drive tree
// (plat::path::to_host); anything else is a host path (its UTF-8 form). Arguments are CP932.
std::string host_path_argument(const std::string& arg);

struct Target {
    std::string omq_host;   // host name or address
    std::string ssl_host;   // certificate name ("" when none was written: the host name)
    int omq_port = kDefaultHostPort;
    bool udp = false;       // "+" selects the UDP mode
};

// Parses a target (steps: "ssl:" in any case, "//", cut at '/', ':' port (below 1 ->
// 9200), '=' certificate name, '+' UDP), then rewrites a host in the former provider
// domain to the current one (settings).
Target parse_target(std::string_view text, const Settings& settings);

// strcmp2: the first n characters equal, ASCII letters without regard to case; after a
// Shift-JIS lead byte the next byte compares exactly. 0 equal, 1 otherwise.
int strcmp2(std::string_view a, std::string_view b, std::size_t n);

// The usage text (CP932): " SSL で使う   Edition %d\n" and one example command line.
std::string usage_text(const Settings& settings);

}  // namespace relay
