// qel_ssl_telnet [host] [port] [options]: see telnet.h and relay/README.md.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat/base/process/process.h"
#include "plat/base/fs/fs.h"
#include "relay/quit_signal.h"
#include "relay/telnet/telnet.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // SIGQUIT ends the tool as SIGTERM does, with no core file.
    relay::quit_ends_as_term();
    // A file-size limit makes a write fail (EFBIG) like a full disk, instead of ending us.
    plat::process::init();
    telnet::Options opt = telnet::parse_args(argc, argv);
    if (opt.usage) {
        std::fputs(opt.usage_self ? telnet::self_usage_text().c_str() : telnet::usage_text().c_str(), stderr);
        return 1;
    }
    if (!opt.option_error.empty()) {
        std::fputs(telnet::usage_text(opt.option_error, "").c_str(), stderr);
        return 1;
    }
    if (opt.host.size() > 100) {
        std::fputs(telnet::usage_text(opt.host.substr(0, 40) + "...", "host name too long").c_str(), stderr);
        return 1;
    }
    if (!opt.nossl_file.empty()) {
        int fd = plat::fs::open_named_host(opt.nossl_file, O_RDONLY);
        if (fd < 0) {
            std::fputs((telnet::usage_text() + " Cant't open \n").c_str(), stderr);
            return 1;
        }
        ::close(fd);
    }
    // The self test's port becomes its daemon's SSL_PORT: refused here, before anything runs.
    if (opt.opt_self && telnet::port_number(opt.self_port) == 0) {
        std::fputs(telnet::usage_text("-self=" + opt.self_port, "port 1..65535").c_str(), stderr);
        return 1;
    }
    // A port given by name is a TCP service.
    if (opt.port.find_first_not_of("0123456789") != std::string::npos || opt.port.empty()) {
        servent* s = getservbyname(opt.port.c_str(), "tcp");
        if (!s) {
            std::fprintf(stderr, "cant get port name  %s \r\n", opt.port.c_str());
            return 1;
        }
        opt.port = std::to_string(ntohs(static_cast<uint16_t>(s->s_port)));
    }
    if (telnet::port_number(opt.port) == 0) {
        std::fprintf(stderr, "port %s is not a port number (1..65535) \r\n", opt.port.c_str());
        return 1;
    }

    if (opt.opt_self) return telnet::self_test(opt);
    if (!opt.url.empty()) return telnet::http(opt, opt.url);
    if (opt.opt_d) return telnet::demon_ex();
    std::printf("## %s ##\n", opt.host.c_str());
    std::fflush(stdout);
    const telnet::ClientResult r = telnet::job(opt, opt.host, opt.port, false);
    std::printf(" net down\r\n");
    // No connection (an unknown host, a refused or failed connect, no answer to the
    // preamble) is a failed check.
    return r.code < 0 ? 1 : 0;
}
