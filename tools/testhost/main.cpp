// qel_testhost: a stand-in host for the frame on 127.0.0.1.
//
//   qel_testhost [--port N] [--port-file FILE] [--log FILE] [--script FILE]
//                [--timeout MS] [--quiet]
//
// Listens (port 0 or none: a free port), tells the port on stderr and in --port-file, then
// runs the script (tools/testhost/README.md). Without a script it takes one connection and
// records it until the frame closes it. The record goes to --log (default: stdout).
// Exit code: 0 the script ran to its end, 1 a script line failed, 2 usage or set-up error.
#include "plat/base/fs/fs.h"
#include "tools/testhost/host.h"
#include "tools/testhost/script.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <iostream>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: qel_testhost [--port N] [--port-file FILE] [--log FILE] [--script FILE]\n"
                 "                    [--timeout MS] [--quiet]\n");
    return 2;
}

bool write_port_file(const std::string& path, uint16_t port) {
    return plat::fs::write_file_atomic(path, std::to_string(port) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0, timeout = 10000;
    std::string port_file, log = "/dev/stdout", script;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--port" && value(&v)) {
            port = std::strtol(v.c_str(), nullptr, 10);
            if (port < 0 || port > 65535) return usage();
        } else if (a == "--port-file" && value(&v)) {
            port_file = v;
        } else if (a == "--log" && value(&v)) {
            log = v;
        } else if (a == "--script" && value(&v)) {
            script = v;
        } else if (a == "--timeout" && value(&v)) {
            timeout = std::strtol(v.c_str(), nullptr, 10);
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            return usage();
        }
    }
    std::istringstream in;
    if (!script.empty()) {
        const auto text = plat::fs::read_host_file(script);
        if (!text) {
            std::fprintf(stderr, "qel_testhost: cannot read %s\n", script.c_str());
            return 2;
        }
        in.str(*text);
    }
    try {
        testhost::Host host(static_cast<uint16_t>(port), log);
        std::fprintf(stderr, "qel_testhost: listening on 127.0.0.1:%u\n", host.port());
        if (!port_file.empty() && !write_port_file(port_file, host.port())) {
            std::fprintf(stderr, "qel_testhost: cannot write %s\n", port_file.c_str());
            return 2;
        }
        if (script.empty()) {
            if (!host.accept(-1)) return 2;
            host.expect_closed(24 * 3600 * 1000);
            return 0;
        }
        testhost::ScriptOptions opt;
        opt.default_timeout_ms = static_cast<int>(timeout);
        opt.trace = quiet ? nullptr : &std::cerr;
        auto r = testhost::run_script(host, in, opt);
        if (!r.ok) {
            std::fprintf(stderr, "qel_testhost: %s line %d: %s\n", script.c_str(), r.line, r.message.c_str());
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qel_testhost: %s\n", e.what());
        return 2;
    }
}
