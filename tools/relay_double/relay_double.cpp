// relay_double: behaves towards the frame like the TLS relay proxy_kvterm.
//
//   relay_double <target> -r <report file> [-nv]
//
// It appends one line to $QEL_STANDIN_LOG: "proxy_kvterm" and each argument, separated by
// tabs (so a test sees that the target arrived as one argument). Then, by
// $QEL_RELAY_DOUBLE_MODE:
//   ready (default)  progress reports, "A:<port>", accepts one connection on 127.0.0.1 and
//                    relays it to 127.0.0.1:$QEL_RELAY_DOUBLE_UPSTREAM (without an upstream
//                    it holds the connection until the frame closes it)
//   error            "E ..." and exit 1
//   cert             "S ..." and exit 2, unless -nv was given: then as ready
//   cert_always      "S ..." and exit 2, also with -nv
//   silent           a progress report, then exit 3 without a final report
// Reports are 80-byte records: the text (at most 78 bytes) padded with blanks to 30, then
// NUL bytes; the file is rewritten from the start for each report.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"

namespace {

std::string g_report;

void report(const std::string& text_cp932) {
    std::string rec = text_cp932.substr(0, 78);
    if (rec.size() < 30) rec.append(30 - rec.size(), ' ');
    rec.resize(80, '\0');
    if (FILE* f = plat::fs::open_file(g_report, "wb")) {
        std::fwrite(rec.data(), 1, rec.size(), f);
        std::fclose(f);
    }
}

void log_call(int argc, char** argv) {
    const char* log = std::getenv("QEL_STANDIN_LOG");
    if (!log || !*log) return;
    std::string line = "proxy_kvterm";
    for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
    line += "\n";
    if (FILE* f = plat::fs::open_host_file(log, "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

int connect_upstream(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Copies bytes both ways until one side closes.
void relay(int a, int b) {
    std::vector<char> buf(4096);
    for (;;) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(p, b >= 0 ? 2 : 1, -1) < 0) return;
        for (int i = 0; i < (b >= 0 ? 2 : 1); ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(p[i].fd, buf.data(), buf.size());
            if (n <= 0) return;
            int to = i == 0 ? b : a;
            if (to < 0) continue;
            ssize_t off = 0;
            while (off < n) {
                ssize_t w = ::write(to, buf.data() + off, static_cast<size_t>(n - off));
                if (w <= 0) return;
                off += w;
            }
        }
    }
}

int run_ready(const std::string& target) {
    using plat::text::sj;
    report(sj("D  準備中"));
    int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 1) != 0 ||
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        report(sj("E ") + "listen failed");
        return 1;
    }
    report(sj("D  ") + target + sj(":9200 へ接続完了"));
    report("A:" + std::to_string(ntohs(a.sin_port)));
    int c = ::accept(ls, nullptr, nullptr);
    ::close(ls);
    if (c < 0) return 1;
    report("D Run");
    plat::fs::delete_file(g_report);
    int up = -1;
    if (const char* u = std::getenv("QEL_RELAY_DOUBLE_UPSTREAM"); u && *u) up = connect_upstream(std::atoi(u));
    relay(c, up);
    ::close(c);
    if (up >= 0) ::close(up);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    log_call(argc, argv);
    std::string target;
    bool nv = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-r" && i + 1 < argc) g_report = argv[++i];
        else if (a == "-nv") nv = true;
        else if (target.empty()) target = a;
    }
    if (g_report.empty()) return 1;
    using plat::text::sj;
    const char* m = std::getenv("QEL_RELAY_DOUBLE_MODE");
    const std::string mode = m && *m ? m : "ready";
    if (mode == "error") {
        report(sj("E ") + target + sj(" は存在しません"));
        return 1;
    }
    if ((mode == "cert" && !nv) || mode == "cert_always") {
        report(sj("S この証明書は ") + target + sj(" 用で test には使えません"));
        return 2;
    }
    if (mode == "silent") {
        report(sj("D  準備中"));
        return 3;
    }
    return run_ready(target);
}
