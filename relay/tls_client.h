// TLS client side of the relay: the context, the handshake and the certificate checks that
// give the 'S' reports.
//
// Sound forms used throughout: TLS 1.2 at least; SNI with the certificate name; the chain
// is verified against the CA bundle only (no system store); the name check is
// X509_check_host (subject alternative names first, the common name only when there are
// none; a wildcard only as the whole leftmost label).
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace relay {

class Report;

struct SslCtxFree { void operator()(SSL_CTX* c) const { SSL_CTX_free(c); } };
struct SslFree { void operator()(SSL* s) const { SSL_free(s); } };
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// The trust store of a client context: the bundle's PEM text as its caller read it once
// (through the gate, bounded: relay/pem_memory.h), and the file's path for the message.
// No text: the file could not be read.
struct TrustBundle {
    std::string file;
    std::optional<std::string> pem;
};
// A client context. With a trust bundle its certificates are the only trust store; OpenSSL
// never opens the file itself. When the bundle was not read or holds no certificate (or a
// block that does not parse) errmb becomes "E rootCA [%s] の読み込みに失敗しました" (the
// file's name) and the result is empty. Without one no trust store is loaded (checks off).
SslCtxPtr make_client_context(const TrustBundle* trust, std::string& errmb);
// Those words for a trust file (its path; the message names the file only).
std::string trust_load_failure(const std::string& file);

// Runs the handshake on a connected socket within timeout_ms. sni_name is sent as the
// server name unless it is empty, an IP address or begins with '='. The socket is left
// non-blocking. Returns the session, or empty when the handshake failed or timed out;
// *timed_out (when given) tells whether the host did not answer within the time.
SslPtr tls_handshake(SSL_CTX* ctx, int fd, const std::string& sni_name, int timeout_ms, bool* timed_out = nullptr);

// The second line of a failed handshake's report (CP932) when the host did not answer in
// time: "<seconds> 秒以内に応答なし: <host>:<port>" (the seconds of timeout_ms).
std::string handshake_timeout_text(const std::string& host, int port, int timeout_ms);

// cert_name_get: reports "D: req:%s CN:%s" and, for each DNS alternative name, "D:  CN:%s"
// (with " --match" when it matches). cn_out gets the subject's common name. Returns 0 when
// the certificate names `requested` by X509_check_host (X509_check_ip_asc for an address),
// -222 otherwise.
int cert_name_get(const std::string& requested, std::string& cn_out, X509* cert,
                  Report& report);
// The pieces of that check, shared with the diagnostic tool: the verdict (X509_check_host
// with no partial wildcards, X509_check_ip_asc for an address), the subject's common name
// (at most 512 bytes), the DNS alternative names in order (each cut to 100 bytes), and the
// one-name rule used to mark which of them matches.
bool cert_names_host(X509* cert, const std::string& requested);
std::string cert_common_name(X509* cert);
std::vector<std::string> cert_dns_names(X509* cert);
bool dns_name_matches(const std::string& pattern, const std::string& host);

// verify_ssl: 0 when the chain verified; otherwise errmb gets the text for the result and
// the return is -12 (expired) or -2.
int verify_ssl(SSL* ssl, std::string& errmb);
// The text for one verification result (CP932).
std::string verify_text(long result);

// Reads and writes on a non-blocking session that wait (poll) at most timeout_ms for the
// socket; data already decrypted (SSL_pending) is taken without waiting. For line-oriented
// control channels. read: bytes read (>0), 0 closed, -1 error, -2 timed out.
int tls_read_wait(SSL* ssl, char* buf, int size, int timeout_ms);
// Writes all bytes; false on an error, a closed peer or a time-out.
bool tls_write_all(SSL* ssl, const char* data, std::size_t size, int timeout_ms);

}  // namespace relay
