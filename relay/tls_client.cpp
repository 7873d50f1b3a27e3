/*
 * Client-side TLS helpers for the relay. make_client_context builds a context whose handshake
 * never fails on the chain and, if asked, loads a trust bundle into its store. tls_handshake
 * connects with SNI under a deadline and leaves the socket non-blocking. Afterwards verify_ssl
 * judges the recorded chain result and cert_name_get judges and reports the host name.
 * tls_read_wait and tls_write_all then move data on that same non-blocking socket, waiting with
 * poll until their own deadlines.
 */
#include "relay/tls_client.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <vector>

#include "common/core/strfmt.h"
#include "plat/base/text/text.h"
#include "relay/net.h"
#include "relay/pem_memory.h"
#include "relay/report.h"

namespace relay {

namespace {

using Clock = std::chrono::steady_clock;

// True only when the whole text parses as an IPv4 or IPv6 literal; callers use this to skip SNI
// and to pick the IP check over the host-name check.
bool is_ip_text(const std::string& s) {
    in_addr a4;
    in6_addr a6;
    return inet_pton(AF_INET, s.c_str(), &a4) == 1 || inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

// Lowers ASCII letters only, without any locale; every other byte, including non-ASCII, is kept as
// it is.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// One DNS name against one host name with the rules X509_check_host applies with
// X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS: case-insensitive; a '*' only as the whole leftmost
// label, followed by at least two labels, matching exactly one non-empty label. Used for
// the " --match" mark of the report; the verdict itself is X509_check_host's.
}  // namespace

bool dns_name_matches(const std::string& pattern_in, const std::string& host_in) {
    std::string pattern = lower_ascii(pattern_in), host = lower_ascii(host_in);
    // A trailing root dot is dropped on both sides, so "example.com." matches "example.com".
    if (!pattern.empty() && pattern.back() == '.') pattern.pop_back();
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (pattern.empty() || host.empty()) return false;
    if (pattern.rfind("*.", 0) == 0) {
        std::string rest = pattern.substr(1);  // ".example.com"
        if (rest.find('*') != std::string::npos) return false;
        // The search starts at index 1, past rest's leading dot. For "*.com", rest ".com" has no
        // second dot, so it is refused.
        if (rest.find('.', 1) == std::string::npos) return false;  // "*.com"
        const std::size_t dot = host.find('.');
        // A host with no dot, or one starting with a dot, has no non-empty leftmost label for the
        // '*' to match.
        if (dot == std::string::npos || dot == 0) return false;
        return host.substr(dot) == rest;
    }
    // A '*' anywhere but the whole leftmost label, as in "w*.example.com", never matches.
    if (pattern.find('*') != std::string::npos) return false;
    return pattern == host;
}

// Only the file's base name goes into the message, not its directory.
std::string trust_load_failure(const std::string& file) {
    const std::string name = std::filesystem::path(file).filename().string();
    return common::fmt_sj("E rootCA [%s] の読み込みに失敗しました", name.c_str());
}

// Returns null with errmb set when the context cannot be made or the bundle is missing or adds no
// certificate. A null trust leaves the certificate store empty.
SslCtxPtr make_client_context(const TrustBundle* trust, std::string& errmb) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        errmb = common::fmt_sj(" SSL を使うことが出来ません");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // SSL_write may return after part of a buffer, and after a WANT_* retry it may be given the
    // same data at a moved address; tls_write_all relies on both.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    // A host that drops the TCP connection without close_notify has simply closed it.
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The chain is judged after the handshake (verify_ssl), so that a failure becomes the
    // user's question rather than a broken handshake.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    if (trust) {
        if (!trust->pem || add_pem_to_store(SSL_CTX_get_cert_store(ctx.get()), *trust->pem) <= 0) {
            // Clears the OpenSSL error queue so a failed load leaves no stale error for later
            // SSL_get_error calls.
            ERR_clear_error();
            errmb = trust_load_failure(trust->file);
            return nullptr;
        }
    }
    return ctx;
}

// Returns null on any failure. *timed_out becomes true only when the deadline passes or poll times
// out. The fd stays non-blocking whether or not the handshake succeeds.
SslPtr tls_handshake(SSL_CTX* ctx, int fd, const std::string& sni_name, int timeout_ms, bool* timed_out) {
    if (timed_out) *timed_out = false;
    SslPtr ssl(SSL_new(ctx));
    if (!ssl) return nullptr;
    SSL_set_fd(ssl.get(), fd);
    // No SNI is sent for an empty name, for a name starting with '=', or for an IP literal.
    if (!sni_name.empty() && sni_name[0] != '=' && !is_ip_text(sni_name))
        SSL_set_tlsext_host_name(ssl.get(), sni_name.c_str());
    set_nonblocking(fd, true);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int rc = SSL_connect(ssl.get());
        if (rc == 1) return ssl;
        int err = SSL_get_error(ssl.get(), rc);
        short ev;
        if (err == SSL_ERROR_WANT_READ) ev = POLLIN;
        else if (err == SSL_ERROR_WANT_WRITE) ev = POLLOUT;
        else break;
        pollfd p{fd, ev, 0};
        int left = remaining_ms(deadline);
        if (left <= 0) {
            if (timed_out) *timed_out = true;
            break;
        }
        int pr = ::poll(&p, 1, left);
        // An interrupted poll retries SSL_connect; the next wait is taken from the same deadline.
        if (pr < 0 && errno == EINTR) continue;
        if (pr == 0 && timed_out) *timed_out = true;
        if (pr <= 0) break;
    }
    ERR_clear_error();
    return nullptr;
}

std::string handshake_timeout_text(const std::string& host, int port, int timeout_ms) {
    // Rounds up to whole seconds: 1500 ms gives 2, and 0 or a negative value gives 0.
    const int seconds = timeout_ms <= 0 ? 0 : (timeout_ms + 999) / 1000;
    return common::fmt_sj("%d 秒以内に応答なし: %s:%d", seconds, host.c_str(), port);
}

// Lists only the DNS entries of the subjectAltName extension, and an empty list when it has none.
// Each entry is cut to 100 bytes and then at its first zero byte, so these texts serve the report
// only.
std::vector<std::string> cert_dns_names(X509* cert) {
    std::vector<std::string> out;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names) return out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
        if (gn->type != GEN_DNS) continue;
        const ASN1_IA5STRING* s = gn->d.dNSName;
        std::string dns(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                        static_cast<std::size_t>(ASN1_STRING_length(s)));
        if (dns.size() > 100) dns.resize(100);
        if (auto nul = dns.find('\0'); nul != std::string::npos) dns.resize(nul);
        out.push_back(std::move(dns));
    }
    GENERAL_NAMES_free(names);
    return out;
}

std::string cert_common_name(X509* cert) {
    // Stays empty when the subject has no commonName; the buffer is zeroed first.
    char cn[513] = {0};
    if (X509_NAME* subj = X509_get_subject_name(cert)) X509_NAME_get_text_by_NID(subj, NID_commonName, cn, sizeof cn);
    return cn;
}

// An IP literal is checked against the certificate's IP addresses, any other name with
// X509_check_host. Only a return of 1 counts as a match; 0 and negative errors both count as none.
bool cert_names_host(X509* cert, const std::string& requested) {
    // Names longer than a DNS name, or holding a zero byte, never match.
    if (!cert || requested.empty() || requested.size() > 253 || requested.find('\0') != std::string::npos)
        return false;
    int ok;
    if (is_ip_text(requested))
        ok = X509_check_ip_asc(cert, requested.c_str(), 0);
    else
        ok = X509_check_host(cert, requested.data(), requested.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                             nullptr);
    return ok == 1;
}

// Logs the requested name and CN, then each DNS name with its " --match" mark. Returns 0 when
// cert_names_host accepts the name, and -222 for a null certificate or no match.
int cert_name_get(const std::string& requested, std::string& cn_out, X509* cert,
                  Report& report) {
    cn_out.clear();
    if (!cert) return -222;
    cn_out = cert_common_name(cert);
    report.set(common::fmt_sj("D: req:%s CN:%s", requested.c_str(), cn_out.c_str()));
    for (const std::string& dns : cert_dns_names(cert))
        report.set(common::fmt_sj("D:  CN:%s%s", dns.c_str(), dns_name_matches(dns, requested) ? " --match" : ""));
    return cert_names_host(cert, requested) ? 0 : -222;
}

// Any result not listed falls through to the general failure text; the Japanese texts pass through
// plat::text::sj.
std::string verify_text(long result) {
    switch (result) {
    case 2: return "cert: unable to get issuer certificate. ";
    case 3: return "cert: unable to get certificate CRL. ";
    case 4: return "unable to decrypt certificate's signature";
    case 5: return "unable to decrypt CRL's signature";
    case 6: return "unable to decode issuer public key";
    case 7: return "certificate signature failure";
    case 8: return "CRL signature failure";
    case 9: return plat::text::sj("証明書の有効期限が未来日付");
    case 10: return plat::text::sj("証明書の有効期限切れ");
    case 11: return "CRL is not yet valid";
    case 12: return "CRL has expired";
    case 13: return "format error in certificate's notBefore field";
    case 14: return "format error in certificate's notAfter field";
    case 15: return "format error in CRL's lastUpdate field";
    case 16: return "format error in CRL's nextUpdate field";
    case 17: return plat::text::sj("メモリ不足");
    case 18: return plat::text::sj("セキュリティ証明書が信頼できる会社のもので有りません");
    case 19: return "self signed certificate in certificate chain";
    case 20: return "unable to get local issuer certificate";
    case 21: return "unable to verify the first certificate";
    case 22: return "certificate chain too long";
    case 23: return "certificate revoked";
    case 24: return "invalid CA certificate";
    case 25: return "path length constraint exceeded";
    case 26: return "unsupported certificate purpose";
    case 27: return "certificate not trusted";
    case 28: return plat::text::sj("証明書が拒絶された");
    case 29: return "subject issuer mismatch";
    case 30: return "authority and subject key identifier mismatch";
    case 31: return "authority and issuer serial number mismatch";
    case 32: return "key usage does not include certificate signing";
    case 50: return "application verification failure";
    default: return plat::text::sj("認証でエラーしました");
    }
}

// The handshake does not verify, so this reads the result recorded during it. Returns 0 when
// verified, -12 for an expired certificate and -2 for any other result, setting errmb only on
// failure.
int verify_ssl(SSL* ssl, std::string& errmb) {
    const long result = SSL_get_verify_result(ssl);
    if (result == X509_V_OK) return 0;
    errmb = verify_text(result);
    return result == X509_V_ERR_CERT_HAS_EXPIRED ? -12 : -2;
}

// Returns the bytes read. Returns 0 on close_notify or on an EOF with an empty error queue, -1 on
// an error and -2 when the deadline passes. One deadline covers every retry.
int tls_read_wait(SSL* ssl, char* buf, int size, int timeout_ms) {
    const int fd = SSL_get_fd(ssl);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int n = SSL_read(ssl, buf, size);
        if (n > 0) return n;
        int err = SSL_get_error(ssl, n);
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        short ev;
        if (err == SSL_ERROR_WANT_READ) ev = POLLIN;
        else if (err == SSL_ERROR_WANT_WRITE) ev = POLLOUT;
        else if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) { ERR_clear_error(); return 0; }
        else { ERR_clear_error(); return -1; }
        pollfd p{fd, ev, 0};
        int left = remaining_ms(deadline);
        if (left <= 0) return -2;
        int pr = ::poll(&p, 1, left);
        if (pr < 0 && errno == EINTR) continue;
        if (pr == 0) return -2;
        if (pr < 0) return -1;
    }
}

bool tls_write_all(SSL* ssl, const char* data, std::size_t size, int timeout_ms) {
    const int fd = SSL_get_fd(ssl);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (size > 0) {
        // SSL_write takes an int length, so at most 2^30 bytes go per call; a 3 GiB buffer takes
        // three calls.
        int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
        int n = SSL_write(ssl, data, chunk);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        int err = SSL_get_error(ssl, n);
        short ev;
        if (err == SSL_ERROR_WANT_READ) ev = POLLIN;
        else if (err == SSL_ERROR_WANT_WRITE) ev = POLLOUT;
        else { ERR_clear_error(); return false; }
        pollfd p{fd, ev, 0};
        int left = remaining_ms(deadline);
        if (left <= 0) return false;
        int pr = ::poll(&p, 1, left);
        if (pr < 0 && errno == EINTR) continue;
        // A poll failure or timeout gives up and returns false, even if part of the data was
        // already sent.
        if (pr <= 0) return false;
    }
    return true;
}

}  // namespace relay
