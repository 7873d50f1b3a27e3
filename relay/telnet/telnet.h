// qel_ssl_telnet: a console tool for checking TLS connections by hand. A telnet-like
// client (TLS by default, plain TCP with -nossl) that can show and check the host's
// certificate, an HTTPS GET, a TLS test daemon (-d) and a self test (-self).
//
// The TLS client side (context, handshake with SNI, name verdict) is the relay's
// (relay/tls_client.h). Texts go to the console in UTF-8.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace telnet {

constexpr int kEditionNo = 209;

// What the command line asks for.
struct Options {
    std::string host = "127.0.0.1";
    std::string port;           // "" until given; 443 (23 with -nossl) by default
    bool port_given = false;
    bool opt_6 = false;         // "-6": preamble and port 9006
    bool opt_nossl = false;
    std::string nossl_file;     // "-nossl=" file: fed to the host on ^Q
    bool opt_d = false;         // daemon
    bool opt_self = false;
    std::string self_port = "33333";
    std::string self_cert, self_key, self_chain;
    // Trust store: "-c=" file, or one of the carried bundles ("-c", "-c21", ...).
    std::string ca_option;      // the option's text ("-c", "-c=..."), "" for none
    std::string ca_file;        // for "-c="
    std::string url;            // "https://..." for the GET mode
    bool usage = false;         // "-?" (self-test page when -self came first)
    bool usage_self = false;
    std::string option_error;   // an unknown option: usage plus "option error"
    std::vector<std::string> args;  // the arguments as given (for the self test's child)
};

Options parse_args(int argc, char** argv);

// True for the options that choose a trust store: "-c", "-ct", "-c15", "-ct15", "-c21",
// "-ct21" and "-c=" with a file. ("-cert=" and "-chain=" are the daemon's files.)
bool is_trust_option(const std::string& arg);

// The files a trust option stands for, in loading order: "-c=" its file; "-c", "-c21" and
// "-c15" the system's public root bundle; "-ct", "-ct21" and "-ct15" the same plus the
// service provider's roots of the suite folder's cert_velmorac.pem (the file the frame and
// the relay check; only its certificates are used here, never its trailer line).
// Nothing is written anywhere: the bundles are read where they lie.
std::vector<std::string> trust_files(const Options& opt);
// The system's public root bundle: $SSL_CERT_FILE when set (OpenSSL's own setting), else
// OpenSSL's default certificate file (Debian: /etc/ssl/certs/ca-certificates.crt).
std::string public_roots_file();
// The host path of the suite folder's cert_velmorac.pem ("" when the drive tree has none).
std::string provider_roots_file();

// Loads the option's trust store into the context's certificate store. On failure
// `message` holds what to print (the file and why) and `error` the exit code: the system
// error number of the read that failed (ENOENT for a missing file), 1 when the file was
// read but holds no certificate in PEM form.
bool load_trust_store(SSL_CTX* ctx, const Options& opt, std::string& message, int& error);

// A port text of the command line or the environment: decimal 1..65535. 0 when it is not
// (empty, not a number, out of range).
int port_number(const std::string& text);

// The usage page; with two texts, the option error line behind it.
std::string usage_text(const std::string& e1 = {}, const std::string& e2 = {});
std::string self_usage_text();

// Telnet negotiation on the bytes from the host: every IAC DO option (255 253 option),
// also when split over reads, is answered with IAC WONT option (255 252 option).
class IacFilter {
public:
    // Feeds bytes from the host; the answers to send are appended to `answers`.
    void feed(const unsigned char* data, std::size_t len, std::string& answers);

private:
    unsigned char last_[2] = {0, 0};
};

// The quit sequence typed at the console: Ctrl-A, Ctrl-B, Ctrl-C, Ctrl-D in a row.
class QuitSequence {
public:
    // Feeds console bytes; true once the sequence is complete.
    bool feed(const unsigned char* data, std::size_t len);

private:
    int count_ = 0;
};

// The verification text of one result, for the results the tool's table lists.
std::optional<std::string> verify_text(long result);

// The client (job): connects, optionally sends the preamble, runs TLS with the
// certificate display and checks, then joins the console to the connection.
// In self-test mode failures return (-100 .. -104) instead of ending the process and the
// console session is left out. Returns 0, or -1 when no connection came about.
struct ClientResult {
    int code = 0;
    long verify_result = -1;  // return_verify_result
};
ClientResult job(const Options& opt, const std::string& host, const std::string& port, bool self_test);

// HTTPS GET of https://host/path: the request is the console input of a client run to
// port 443. Returns the exit code.
int http(const Options& opt, const std::string& url);

// The TLS test daemon (-d): settings from SSL_PORT, SSL_CERT, SSL_KEY, SSL_CHAIN; it
// listens on all interfaces. Started by the self test (QEL_SSL_SELF_TEST_PARENT holds the
// self test's process id) it listens on the loopback only and ends with the self test.
// Returns only on a start-up failure, with the exit code.
int demon_ex();

// The self test (-self): a copy of this program as the daemon, the client against it.
// Returns the exit code.
int self_test(const Options& opt);

}  // namespace telnet
