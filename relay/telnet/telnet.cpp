/*
 * Client side of qel_ssl_telnet. parse_args turns the arguments into Options. job then looks up
 * and connects to the host, optionally sends the -6 percent preamble, and either runs a plain byte
 * loop (-nossl) or makes a TLS handshake, judges the certificate against the trust store the
 * options name, and joins the raw console to the session. http writes a GET request into an
 * unlinked temporary file made standard input and then runs job. Outside a self test a failed
 * check exits the process; in the self test job instead returns a negative code in ClientResult.
 */
#include "relay/telnet/telnet.h"
#include "plat/base/fs/fs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/core/ca_bundle.h"
#include "common/core/strfmt.h"
#include "plat/base/net/lookup.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "relay/net.h"
#include "relay/pem_memory.h"
#include "relay/tls_client.h"

namespace telnet {

namespace {

// Longest host name http accepts; a longer one is refused with the usage text.
constexpr std::size_t kHostMax = 100;   // the host buffer
constexpr std::size_t kPump = 400;      // bytes per read in the console session
// While the queue holds this many bytes or more, tls_loop stops polling the console, so a host
// that stops reading cannot make the queue grow from console input; telnet answers are still
// appended.
constexpr std::size_t kToHostMax = 8192;  // console input waits while this much is queued

// A text on the console at once (the lines interleave with the session's own output).
void out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Flushes stdio first so text queued by out() comes before these raw bytes. EINTR retries, EAGAIN
// waits up to 1 s for room and retries; any other failure or a zero write drops the rest.
void write_console(const char* data, std::size_t len) {
    std::fflush(stdout);
    while (len > 0) {
        ssize_t n = ::write(1, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{1, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        if (n <= 0) return;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

// True only when all len bytes went out. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE;
// EAGAIN or EWOULDBLOCK waits up to 1 s for POLLOUT and retries; any other error or a zero send
// gives false.
bool send_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// sockaddr_print: the label, a blank, the numeric address and a line end.
void sockaddr_print(const char* label, const sockaddr* sa, socklen_t len) {
    char host[NI_MAXHOST] = "?", serv[NI_MAXSERV] = "?";
    // Numeric forms only, so no reverse lookup delays the line; the "?" set above is what prints
    // if nothing is written.
    getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV);
    if (sa->sa_family == AF_INET)
        out(common::fmt("%s %s:%s\n", label, host, serv));
    else
        out(common::fmt("%s [%s]:%s\n", label, host, serv));
}

// The console in raw form while a session runs (only when it is a terminal): no echo, no
// line editing, and the interrupt, quit and suspend keys go to the host as bytes.
class RawConsole {
public:
    RawConsole() {
        // Not a terminal, or its settings cannot be read: nothing is changed, and active_ stays
        // false so nothing is restored.
        if (!::isatty(0) || ::tcgetattr(0, &saved_) != 0) return;
        termios t = saved_;
        t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
        t.c_cc[VINTR] = _POSIX_VDISABLE;
        t.c_cc[VQUIT] = _POSIX_VDISABLE;
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
        // VMIN 1 with VTIME 0: a read returns as soon as one byte is typed.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        // Only a console whose settings really changed is restored by the destructor.
        active_ = ::tcsetattr(0, TCSADRAIN, &t) == 0;
    }
    ~RawConsole() {
        // TCSADRAIN lets output already written go out before the saved settings return.
        if (active_) ::tcsetattr(0, TCSADRAIN, &saved_);
    }
    // A copy would restore the same saved settings a second time.
    RawConsole(const RawConsole&) = delete;
    RawConsole& operator=(const RawConsole&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

// The plain loop (-nossl): one byte at a time each way; a feed file goes to the host
// byte by byte between ^Q and ^S.
void nossl_loop(int fd, int feed) {
    bool feeding = false;
    bool console_open = true;
    IacFilter iac;
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {console_open ? 0 : -1, POLLIN, 0}};
        // 10 ms while feeding, so the feed file streams one byte per idle round; otherwise 2 s.
        // After console end of file its entry is -1, which poll skips.
        int r = ::poll(p, 2, feeding ? 10 : 2000);
        if (r < 0 && errno == EINTR) continue;
        // Only a timeout (or a poll error) sends a feed byte, so feeding pauses while the host or
        // the console is active.
        if (r <= 0) {
            if (feeding && feed >= 0) {
                unsigned char b;
                ssize_t n = ::read(feed, &b, 1);
                if (n == 1) {
                    if (!send_all(fd, reinterpret_cast<char*>(&b), 1)) break;
                } else {
                    ::close(feed);
                    feed = -1;
                    feeding = false;
                }
            }
            continue;
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char b;
            ssize_t n = ::read(0, &b, 1);
            if (n <= 0) {
                // End of console input: nothing more will come from there.
                console_open = false;
            } else if (feed >= 0 && (b == 17 || b == 19)) {
                // Ctrl-Q (17) starts feeding and Ctrl-S (19) stops it; neither byte is sent to the
                // host while a feed file is open.
                feeding = b == 17;
            } else if (!send_all(fd, reinterpret_cast<char*>(&b), 1)) {
                break;
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char b;
            ssize_t n = ::recv(fd, &b, 1, 0);
            if (n <= 0) break;
            std::string answers;
            // Each byte passes through the filter, so a telnet request split over reads is still
            // answered; the answer is sent before the byte is shown.
            iac.feed(&b, 1, answers);
            if (!answers.empty() && !send_all(fd, answers.data(), answers.size())) break;
            write_console(reinterpret_cast<char*>(&b), 1);
        }
    }
    // The feed is closed here if the session ended while it was still open.
    if (feed >= 0) ::close(feed);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// The TLS loop: the console joined to the session until the host closes or the quit
// sequence is typed.
void tls_loop(SSL* ssl, int fd) {
    std::string to_host;
    bool console_open = true;
    IacFilter iac;
    QuitSequence quit;
    for (;;) {
        // OpenSSL may already hold decrypted bytes that poll cannot see; those are read first,
        // without waiting.
        if (SSL_pending(ssl) <= 0) {
            pollfd p[2] = {{fd, POLLIN, 0}, {-1, POLLIN, 0}};
            if (!to_host.empty()) p[0].events |= POLLOUT;
            // The console is polled only while it is open and the queue is under kToHostMax;
            // POLLOUT is asked for only while something waits to be sent.
            if (console_open && to_host.size() < kToHostMax) p[1].fd = 0;
            // No timeout: the loop moves only on socket or console events.
            int r = ::poll(p, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) break;
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[kPump];
                ssize_t n = ::read(0, buf, sizeof buf);
                if (n <= 0) {
                    // End of console input (the request file of a GET): stop reading it,
                    // go on showing what the host sends until it closes.
                    if (n == 0 || errno != EINTR) console_open = false;
                } else {
                    // The quit sequence ends the session at once; no byte of this read, the
                    // sequence included, is sent.
                    if (quit.feed(reinterpret_cast<unsigned char*>(buf), static_cast<std::size_t>(n))) break;
                    to_host.append(buf, static_cast<std::size_t>(n));
                }
            }
            if (!to_host.empty() && (p[0].revents & (POLLOUT | POLLERR))) {
                // The written prefix is erased and the rest waits for the next POLLOUT; WANT_READ
                // or WANT_WRITE keeps the queue for a retry, and any other error ends the session.
                int n = SSL_write(ssl, to_host.data(), static_cast<int>(to_host.size()));
                if (n > 0) {
                    to_host.erase(0, static_cast<std::size_t>(n));
                } else {
                    int e = SSL_get_error(ssl, n);
                    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
                }
            }
            // Nothing to read on the socket: back to poll rather than block in SSL_read.
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        }
        char buf[kPump];
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) {
            int e = SSL_get_error(ssl, n);
            // No complete record yet: the loop goes around again.
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
            break;
        }
        // Telnet answers join the queue behind what the console already sent.
        iac.feed(reinterpret_cast<unsigned char*>(buf), static_cast<std::size_t>(n), to_host);
        write_console(buf, static_cast<std::size_t>(n));
    }
    // Errors queued during the session are dropped; a single SSL_shutdown sends the close notify
    // without waiting for the host's.
    ERR_clear_error();
    SSL_shutdown(ssl);
}

// An empty string when the BIO cannot be made, the time is null or printing fails.
std::string time_text(const ASN1_TIME* t) {
    std::string s;
    BIO* b = BIO_new(BIO_s_mem());
    if (!b) return s;
    if (t && ASN1_TIME_print(b, t) == 1) {
        char* p = nullptr;
        long n = BIO_get_mem_data(b, &p);
        s.assign(p, static_cast<std::size_t>(n));
    }
    BIO_free(b);
    return s;
}

// Like time_text, for a name printed on one line; empty on any failure.
std::string name_text(X509_NAME* name) {
    std::string s;
    BIO* b = BIO_new(BIO_s_mem());
    if (!b) return s;
    if (name && X509_NAME_print_ex(b, name, 0, XN_FLAG_ONELINE) >= 0) {
        char* p = nullptr;
        long n = BIO_get_mem_data(b, &p);
        s.assign(p, static_cast<std::size_t>(n));
    }
    BIO_free(b);
    return s;
}

}  // namespace

// OpenSSL's default CA file: the path in the environment variable OpenSSL names for it, when set
// and not empty, else its built-in path.
std::string public_roots_file() {
    const char* env = std::getenv(X509_get_default_cert_file_env());
    if (env && *env) return env;
    return X509_get_default_cert_file();
}

// The bundle in the suite folder, mapped to a host path; an empty string when no host path exists,
// which load_trust_store reports as ENOENT.
std::string provider_roots_file() {
    auto host = plat::path::to_host(plat::path::suite_folder() + "\\" +
                                    std::string(common::ca_bundle::kBundleFileName));
    return host ? host->string() : std::string();
}

// "-c=" gives its file (possibly empty); -c, -c21 and -c15 give the public roots; the -ct forms
// add the provider file second. No trust option gives no files.
std::vector<std::string> trust_files(const Options& opt) {
    const std::string& o = opt.ca_option;
    if (o == "-c=") return {opt.ca_file};
    if (o == "-c" || o == "-c21" || o == "-c15") return {public_roots_file()};
    if (o == "-ct" || o == "-ct21" || o == "-ct15") return {public_roots_file(), provider_roots_file()};
    return {};
}

bool load_trust_store(SSL_CTX* ctx, const Options& opt, std::string& message, int& error) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    const bool provider = opt.ca_option.rfind("-ct", 0) == 0;
    const std::vector<std::string> files = trust_files(opt);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        // Only the second file of a -ct option is the provider's, and only its failure gets the
        // extra explanation.
        const bool is_provider = provider && i == 1;
        // Read once through the gate (bounded; a FIFO, a device or a socket is never opened)
        // and handed to OpenSSL from memory.
        const relay::PemFile read = file.empty() ? relay::PemFile{} : relay::read_pem_file(file);
        if (!read.text) {
            char line[1024];
            // An empty name: "-c=" without a file, or no drive tree for the suite folder.
            const std::string shown = !file.empty() ? file : is_provider ? "C:\\qel\\cert_velmorac.pem" : "";
            std::snprintf(line, sizeof line, "rootCA [%s] の読み込みに失敗しました: %s\r\n", shown.c_str(),
                          file.empty() ? std::strerror(ENOENT) : read.why.c_str());
            message = line;
            if (is_provider)
                message += " " + opt.ca_option + " は事業者のルート証明書 C:\\qel\\cert_velmorac.pem を使います。"
                           "スイートのフォルダーにそのファイルがありません\r\n";
            // ENOENT for an empty name; otherwise the read's error when it fits an exit code
            // (1..255), else 1. load_trust exits with this value.
            error = file.empty() ? ENOENT : (read.error > 0 && read.error < 256 ? read.error : 1);
            return false;
        }
        // Each file must give at least one certificate: one that reads but holds none fails the
        // whole load with error 1, and later files are not read.
        const int added = relay::add_pem_to_store(store, *read.text);
        if (added <= 0) {
            message = "rootCA [" + file + "] の読み込みに失敗しました: PEM の証明書がありません\r\n";
            error = 1;
            return false;
        }
    }
    return true;
}

// Digits only, at most five of them, so atoi stays in range: "0443" gives 443, while "65536",
// "+443" and "" give 0.
int port_number(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int n = std::atoi(text.c_str());
    return n >= 1 && n <= 65535 ? n : 0;
}

// A bare "-c=" does not count, so the self test's check needs a file name after it.
bool is_trust_option(const std::string& a) {
    return a == "-c" || a == "-ct" || a == "-c15" || a == "-ct15" || a == "-c21" || a == "-ct21" ||
           (a.rfind("-c=", 0) == 0 && a.size() > 3);
}

// Every argument is kept in args in order for the self test's daemon. Prefix tests run in this
// order, so "-self=", "-cert=" and "-c=" are matched before the plain trust options. Only the
// first unknown option is kept as option_error. The first plain word is the host, and each later
// one overwrites the port.
Options parse_args(int argc, char** argv) {
    Options o;
    int plain = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        o.args.push_back(a);
        if (a.rfind("https:", 0) == 0) {
            o.url = a;
        } else if (a == "-6") {
            o.opt_6 = true;
            o.port = "9006";
            o.port_given = true;
        } else if (a == "-d") {
            o.opt_d = true;
        } else if (a == "-self") {
            o.opt_self = true;
        } else if (a.rfind("-self=", 0) == 0) {
            o.opt_self = true;
            o.self_port = a.substr(6);
        } else if (a == "-nossl") {
            o.opt_nossl = true;
        } else if (a.rfind("-nossl=", 0) == 0) {
            o.opt_nossl = true;
            o.nossl_file = a.substr(7);
        } else if (a.rfind("-cert=", 0) == 0) {
            o.self_cert = a.substr(6);
        } else if (a.rfind("-key=", 0) == 0) {
            o.self_key = a.substr(5);
        } else if (a.rfind("-chain=", 0) == 0) {
            o.self_chain = a.substr(7);
        } else if (a.rfind("-c=", 0) == 0) {
            o.ca_option = "-c=";
            o.ca_file = a.substr(3);
        } else if (is_trust_option(a)) {
            o.ca_option = a;
        } else if (a == "-?") {
            o.usage = true;
            // "-self -?" shows the self-test text; "-? -self" shows the general one, because
            // usage_self is fixed when -? is seen.
            o.usage_self = o.opt_self;
        } else if (a == "--") {
        } else if (!a.empty() && a[0] == '-') {
            if (o.option_error.empty()) o.option_error = a;
        } else {
            if (plain++ == 0) {
                o.host = a;
            } else {
                o.port = a;
                o.port_given = true;
            }
        }
    }
    // 23 for -nossl, 443 otherwise, and only when neither -6 nor a port word set a port.
    if (!o.port_given) o.port = o.opt_nossl ? "23" : "443";
    return o;
}

std::string usage_text(const std::string& e1, const std::string& e2) {
    char head[160];
    // The edition is split into whole part and two-digit remainder, e.g. 123 prints as 1.23, after
    // "V-" right-aligned in 40 columns.
    std::snprintf(head, sizeof head, " SSL Telnet modoki %40s%d.%02d\r\n", "V-", kEditionNo / 100, kEditionNo % 100);
    std::string s = head;
    s += "      qel_ssl_telnet [ hostname ] [ port ] [options]\r\n";
    s += "             host default 127.0.0.1\r\n";
    s += "             port default 443\r\n";
    s += "                options\r\n";
    s += "                  -d  デーモン \r\n";
    s += "                  -c -ct サーバー検証あり -ct:ベルモラ認証  \r\n";
    s += "                  -c15 -ct15  15年版証明書 \r\n";
    s += "                  -c=xxx  検証ファイル名\r\n";
    s += "                  -6      for 9006 port\r\n";
    s += "                  https://..   for read web \r\n";
    s += "                  -self 自己テスト \n";
    s += "                     -self -?  自己テスト明細 \n";
    s += "                  -nossl[=file]  Not ssl if file ^Q file start  \n";
    // The error line appears only when either part is not empty.
    if (!e1.empty() || !e2.empty()) s += "\n option error " + e1 + " " + e2 + " \n";
    return s;
}

std::string self_usage_text() {
    return "    \n    \n    \n"
           "      -self or -self=nnn  :  nnn= Test port   \n"
           "      -cert=   cert file    \n"
           "      -key=    key file    \n"
           "      -chain=  chain file    \n"
           "    \n"
           "      port 省略時は 33333 とします\n"
           "      全部省略するとデフォルト /usr/loal/ssl/cert  \n"
           "      -chain ない場合は指定しない \n"
           "    \n"
           "      opensslでの接続 \n"
           "      openssl s_client -connect ホスト名:ポート \n"
           "    \n    \n";
}

// Answers each telnet DO (255 253) with WONT (255 252) and the same option byte, appended to
// answers. last_ keeps the two previous bytes across calls, so a request split over reads is still
// caught. The data itself is left unchanged for the caller to show.
void IacFilter::feed(const unsigned char* data, std::size_t len, std::string& answers) {
    for (std::size_t i = 0; i < len; ++i) {
        const unsigned char b = data[i];
        if (last_[0] == 255 && last_[1] == 253) {
            answers.push_back(static_cast<char>(255));
            answers.push_back(static_cast<char>(252));
            answers.push_back(static_cast<char>(b));
            // The option byte ends the request; it never starts the next one.
            last_[0] = last_[1] = 0;
            continue;
        }
        last_[0] = last_[1];
        last_[1] = b;
    }
}

// True once bytes 1, 2, 3, 4 arrive in a row, across calls; any other byte resets the count. For
// example, 1,1,2,3,4 never triggers: the second 1 is not the awaited 2, so the count drops to 0,
// and the 2, 3 and 4 that follow are not the awaited 1.
bool QuitSequence::feed(const unsigned char* data, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        if (data[i] == count_ + 1) {
            if (++count_ == 4) return true;
        } else {
            count_ = 0;
        }
    }
    return false;
}

// Some codes get local texts, the listed ones take the relay's texts, and any other code gives
// none, so judge_certificate prints neither number nor text for it.
std::optional<std::string> verify_text(long r) {
    switch (r) {
    case 2: return "unable to get issuer certificate. ";
    case 3: return "unable to get certificate CRL. ";
    case 7: return "certificate signature failure 証明書の署名は無効である ";
    case 9: return "証明書の有効期限が未来日付";
    case 10: return "証明書の有効期限切れ";
    case 17: return "メモリ不足";
    case 18: return "self signed certificate 渡されたルートCA証明書は信頼された証明書でない ";
    case 20: return "unable to get local issuer certificate 信頼された機関から発行された証明書ではない";
    case 28: return "証明書が拒絶された";
    case 4: case 5: case 6: case 8: case 11: case 12: case 13: case 14: case 15: case 16: case 19:
    case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 29: case 30: case 31:
    case 32: case 50:
        return relay::verify_text(r);  // the same texts as the relay's, all ASCII
    default: return std::nullopt;
    }
}

namespace {

// The connection to host:port: the name looked up within the suite's bound, whatever
// resolv.conf says, on a worker the tool leaves then (a name server that does not answer,
// or that fails the lookup at once, is told as such), then each of its addresses tried
// within the relay's bound. -1 when none is made (told on the console).
int connect_host(const std::string& host, const std::string& port) {
    char* port_end = nullptr;
    const long port_number = port.empty() ? -1 : std::strtol(port.c_str(), &port_end, 10);
    // The whole string must be a number from 0 to 65535; the lookup still runs first, so a failed
    // lookup is reported before a bad port.
    const bool port_ok = port_number >= 0 && port_number <= 65535 && port_end && *port_end == '\0';
    plat::net::NameLookup lookup(host, AF_UNSPEC);
    // The lookup waits at most kLookupMs and gives up early once an end signal is pending.
    const plat::net::LookupEnd looked = lookup.wait(plat::net::kLookupMs, [] { return plat::process::end_signal() != 0; });
    if (looked != plat::net::LookupEnd::found || !port_ok) {
        if (looked != plat::net::LookupEnd::found)
            out("name lookup: " + plat::net::lookup_end_text(looked, host, lookup.waited_ms()) + "\n");
        else
            out(common::fmt("getaddrinfo(): bad port %s\n", port.c_str()));
        return -1;
    }
    int fd = -1;
    for (plat::net::Address a : lookup.addresses()) {
        auto* sa = reinterpret_cast<sockaddr*>(&a.addr);
        // The lookup carries no port, so it is set into each address here; families other than
        // IPv4 and IPv6 are skipped.
        if (a.family == AF_INET) reinterpret_cast<sockaddr_in*>(sa)->sin_port = htons(static_cast<uint16_t>(port_number));
        else if (a.family == AF_INET6) reinterpret_cast<sockaddr_in6*>(sa)->sin6_port = htons(static_cast<uint16_t>(port_number));
        else continue;
        sockaddr_print("connect...", sa, a.len);
        fd = ::socket(a.family, a.socktype | SOCK_CLOEXEC, a.protocol);
        // A socket that cannot be made ends the attempt at once, without trying the remaining
        // addresses.
        if (fd < 0) return -1;
        // A host that never answers costs the relay's bound, not the system's minutes.
        const int e = relay::connect_within(fd, sa, a.len, relay::kConnectTimeoutMs);
        if (e == 0) {
            sockaddr_print("connected", sa, a.len);
            break;
        }
        // Only a timeout is explained; any other connect error moves silently to the next address.
        if (e == ETIMEDOUT)
            out(common::fmt("connection timed out: no answer within %d s\n", relay::kConnectTimeoutMs / 1000));
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) err("cannot connect \n");
    return fd;
}

// The -6 start: 80 '%' sent, then what the host sends shown up to its first '%' (or its
// end). False when nothing comes within 20 s (told; the socket is closed).
bool percent_start(int fd) {
    const std::string pct(80, '%');
    send_all(fd, pct.data(), pct.size());
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Each wait is up to 20 s. Output is shown in whole reads, so bytes after the first '%' in
        // the same read are shown too.
        if (::poll(&p, 1, 20000) <= 0) {
            out("cannot get % \r\n");
            ::close(fd);
            return false;
        }
        char buf[300];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // The host closing also counts as a finished start; the session then meets the closed
        // socket.
        if (n <= 0) return true;
        write_console(buf, static_cast<std::size_t>(n));
        if (std::memchr(buf, '%', static_cast<std::size_t>(n))) return true;
    }
}

// The trust store the options name, loaded into ctx. False when it cannot be (told; the
// socket is closed): the self test's code is -104; outside a self test the tool ends here,
// with the error of the read that failed (never 0).
bool load_trust(SSL_CTX* ctx, const Options& opt, int fd, bool self_test, ClientResult& res) {
    std::string why;
    int e = 1;
    if (load_trust_store(ctx, opt, why, e)) return true;
    out(why);
    ::close(fd);
    // Outside the self test the process ends here with the read's error code.
    if (!self_test) std::exit(e);
    res.code = -104;
    return false;
}

// The host's certificate told on the console and judged: its chain (the verify result,
// kept in res) and its names against the host. False when the self test ends here (its
// code in res, the socket closed); outside a self test a failed check ends the tool.
bool judge_certificate(SSL* ssl, int fd, const std::string& host, bool self_test, ClientResult& res) {
    out(common::fmt("使用する暗号化方式は %s です。\r\n", SSL_get_cipher_name(ssl)));
    out(common::fmt("使用するプロトコルは %s です。\r\n", SSL_get_version(ssl)));
    // get1 takes a reference of our own, which X509_free releases once the names and dates have
    // been shown.
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) {
        out(" SSL を使うことが出来ません\r\n");
        ::close(fd);
        if (!self_test) std::exit(1);
        res.code = -100;
        return false;
    }
    const std::string cn = relay::cert_common_name(cert);
    out(common::fmt(" commonName = '%s' \r\n", cn.c_str()));
    out("サーバ証明書:\r\n");
    out(common::fmt("   Subject: %s\r\n", name_text(X509_get_subject_name(cert)).c_str()));
    out(common::fmt("   Issuer: %s\r\n", name_text(X509_get_issuer_name(cert)).c_str()));
    int idx = 0;
    for (const std::string& dns : relay::cert_dns_names(cert))
        out(common::fmt("証明書の　CN-alt-name(%d) = %s \n", idx++, dns.c_str()));
    const bool name_ok = relay::cert_names_host(cert, host);
    if (!name_ok)
        out(common::fmt("    === Error === : SSL Domain Not equal common='%s' reqhost='%s' \r\n", cn.c_str(), host.c_str()));
    else
        out(common::fmt("     FQDN Name OK  to %s  (cert=%s)\r\n", host.c_str(), cn.c_str()));
    out(common::fmt("   有効期限開始年月日: %s\r\n", time_text(X509_get0_notBefore(cert)).c_str()));
    out(common::fmt("   有効期限終了年月日: %s\r\n", time_text(X509_get0_notAfter(cert)).c_str()));
    X509_free(cert);
    const long vr = SSL_get_verify_result(ssl);
    res.verify_result = vr;
    if (vr != X509_V_OK) {
        out("認証時エラー発生\r\n");
        if (auto t = verify_text(vr)) {
            out(common::fmt("  SSL_get_verify_result の戻り値 = %ld\r\n", vr));
            out(common::fmt("    %s\r\n", t->c_str()));
        }
        // Outside the self test a chain that does not verify ends the tool; the self test keeps
        // the result and goes on to the name check.
        if (!self_test) std::exit(1);
    }
    if (!name_ok) {
        if (!self_test) std::exit(1);
        // The self test prints verify_result first when it is not zero, so -103 shows only for a
        // chain that verified.
        res.code = -103;
        SSL_shutdown(ssl);
        ::close(fd);
        return false;
    }
    if (vr == X509_V_OK) {
        // The success lines come only when the chain verified.
        out("認証に成功しました。エラーはありません。\r\n");
        out(" Good specific  \r\n");
    }
    return true;
}

}  // namespace

ClientResult job(const Options& opt, const std::string& host, const std::string& port, bool self_test) {
    ClientResult res;
    out(common::fmt("network linking ... %s:%s %s\n", host.c_str(), port.c_str(), opt.opt_nossl ? "" : "SSL "));
    const int fd = connect_host(host, port);
    // -1 when no connection was made, or when -6 got no answer (percent_start has already closed
    // the socket); main turns a negative code into exit 1.
    if (fd < 0 || (opt.opt_6 && !percent_start(fd))) {
        res.code = -1;
        return res;
    }

    if (opt.opt_nossl) {
        int feed = -1;
        // A feed file that cannot be opened leaves feed at -1, and the session runs without it.
        if (!opt.nossl_file.empty()) feed = plat::fs::open_named_host(opt.nossl_file, O_RDONLY);
        RawConsole console;
        nossl_loop(fd, feed);
        return res;
    }

    // Without a trust option no store is loaded and the certificate is not judged.
    const bool checks = !opt.ca_option.empty();
    std::string errmb;
    relay::SslCtxPtr ctx;
    ctx = relay::make_client_context(nullptr, errmb);
    // load_trust closes the socket itself before returning false.
    if (checks && ctx && !load_trust(ctx.get(), opt, fd, self_test, res)) return res;
    // A context that could not be made skips the handshake and fails the same way.
    relay::SslPtr ssl = ctx ? relay::tls_handshake(ctx.get(), fd, host, 30000) : nullptr;
    if (!ssl) {
        out("SSL_connect() に失敗しました。ＳＳＬ確立しません \n");
        ::close(fd);
        if (self_test) {
            res.code = -101;
            return res;
        }
        std::exit(1);
    }

    if (!checks) {
        // The diagnostic mode without a trust store: say so on every connection.
        out(" ** 証明書を検証していません (-c, -c= の指定なし): 相手が誰でも接続します ** \r\n");
    } else if (!judge_certificate(ssl.get(), fd, host, self_test, res)) {
        return res;
    }
    // The self test wants only the checks, so it closes without a session.
    if (self_test) {
        SSL_shutdown(ssl.get());
        ssl.reset();
        ::close(fd);
        return res;
    }
    {
        // The inner scope restores the console before the connection is freed and closed.
        RawConsole console;
        tls_loop(ssl.get(), fd);
    }
    ssl.reset();
    ::close(fd);
    return res;
}

int http(const Options& opt, const std::string& url) {
    // main sends only arguments that begin with "https:" here, so these six characters exist.
    std::string rest = url.substr(6);  // behind "https:"
    if (rest.rfind("//", 0) != 0) {
        err("not find // \r\n");
        return 1;
    }
    rest.erase(0, 2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        err("not find / \r\n");
        return 1;
    }
    const std::string host = rest.substr(0, slash), path = rest.substr(slash + 1);
    if (host.empty()) {
        err("no hostname\r\n");
        return 1;
    }
    if (host.size() > kHostMax) {
        err(usage_text("host name too long", ""));
        return 1;
    }
    std::string name = "/tmp/telnettmpXXXXXX";
    int fd = plat::fs::create_unique_host(name);  // 0600, a name of its own
    if (fd < 0) {
        err("cannot make a temporary file\r\n");
        return 1;
    }
    ::unlink(name.c_str());
    // The path goes in verbatim, and Host always names port 443.
    std::string req = "GET /" + path + " HTTP/1.0\r\nUser-Agent: Wget/1.5.3\r\nHost: " + host +
                      ":443\r\nAccept: *.*\r\n\r\n";
    // The offset goes back to 0 so reading descriptor 0 starts at the request.
    if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size()) || ::lseek(fd, 0, SEEK_SET) != 0 ||
        ::dup2(fd, 0) < 0) {
        ::close(fd);
        err("cannot write the request\r\n");
        return 1;
    }
    ::close(fd);
    out(common::fmt(" host[%s]\r\n", host.c_str()));
    // 1 only when no connection was made; a failed handshake or check ends the process inside job.
    return job(opt, host, "443", false).code < 0 ? 1 : 0;
}

}  // namespace telnet
