// qel_seal_bundle <CA file> <suite folder>
//
// Lays the office's CA file into the suite folder as cert_velmorac.pem, the trust file of
// the TLS relay and the frame: a "#" label block (filled up so the file has at least
// 1024 bytes, as the relay refuses shorter bundles), the certificates of the CA file's
// PEM certificate blocks, each written out again from its parsed DER (nothing else of the
// file is kept, not even bytes hidden in a block behind its certificate), then the
// trailer line "##!!==!!## <checksum> <yyyy/mm/dd> <unix time> office" sealed with the
// integrity constants of the suite folder's qel_link.ini (the built-in ones without it).
// The file is replaced whole (written beside, then renamed); it holds public certificates only.
//
// Refused, with exit code 1 and the reason on the error stream, writing nothing: a file
// that cannot be read, one that holds a private key of any kind (the trust file is laid on
// every workstation, readable by all), one that holds no certificate, a certificate block
// that does not parse or that carries bytes after its certificate (a key hidden in it),
// one that is already sealed (it carries the trailer mark: give the plain CA file), and a
// suite folder that cannot be written. The CA file is read through the open gate: a FIFO, a
// device or a socket (or a link to one) is refused at once without being opened, and a file
// over 16 MiB is refused without being read past that; a sealed file the relay would refuse
// as too large (over 999,980 bytes) is not written. Exit code 2: usage.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/ca_bundle.h"
#include "plat/base/fs/fs.h"

namespace cab = common::ca_bundle;
namespace fs = std::filesystem;

namespace {

// The relay's check refuses a bundle shorter than this (as a file cut short).
constexpr std::size_t kMinBundleBytes = 1024;
// The most of a CA file that is read. Comment and text blocks between its certificates
// are dropped, so it may be larger than the bundle the relay reads (cab::kBundleReadMax),
// which the sealed file is checked against.
constexpr uint64_t kCaFileMax = 16ull << 20;

int fail(const std::string& text) {
    std::fprintf(stderr, "qel_seal_bundle: %s\n", text.c_str());
    return 1;
}

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// The first PEM private key block of the text ("PRIVATE KEY", "RSA PRIVATE KEY",
// "EC PRIVATE KEY", "ENCRYPTED PRIVATE KEY", ...): its BEGIN line; empty when none.
std::string private_key_block(const std::string& text) {
    const std::string_view begin = "-----BEGIN ", kind = "PRIVATE KEY";
    for (std::size_t p = 0; (p = text.find(begin, p)) != std::string::npos; ++p) {
        const std::size_t from = p + begin.size(), to = text.find("-----", from);
        if (to == std::string::npos) break;
        const std::string label = text.substr(from, to - from);
        if (label.size() >= kind.size() && label.compare(label.size() - kind.size(), kind.size(), kind) == 0)
            return std::string(begin) + label + "-----";
    }
    return {};
}

// The certificates of the text's blocks (each from its BEGIN to its END CERTIFICATE line;
// a BEGIN without its END runs to the end of the text), each parsed and written out again
// from the certificate's own DER, so nothing but the certificate survives. A block that
// does not parse, or whose decoded bytes go on after the certificate (a key's base64 put
// behind the certificate's, or certificate and key encoded as one block), is refused:
// -1 with *why. Otherwise the number of certificates.
int rewrite_certificates(const std::string& text, std::string* out, std::string* why) {
    int n = 0;
    for (std::size_t p = 0; (p = text.find(kBegin, p)) != std::string::npos;) {
        const std::size_t end = text.find(kEnd, p + kBegin.size());
        const std::size_t stop = end == std::string::npos ? text.size() : end + kEnd.size();
        const std::string block = text.substr(p, stop - p) + "\n";
        p = stop;
        ++n;
        BIO* in = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        const bool read = in && PEM_read_bio(in, &name, &header, &data, &len) == 1;
        BIO_free(in);
        const unsigned char* q = data;
        X509* x = read ? d2i_X509(nullptr, &q, len) : nullptr;
        const long rest = x ? len - static_cast<long>(q - data) : 0;
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        ERR_clear_error();
        if (!x) {
            *why = "certificate block " + std::to_string(n) + " does not parse";
            return -1;
        }
        if (rest != 0) {
            X509_free(x);
            *why = "certificate block " + std::to_string(n) + " carries " + std::to_string(rest) +
                   " bytes after its certificate (a key or other data hidden in it)";
            return -1;
        }
        BIO* mem = BIO_new(BIO_s_mem());
        const bool written = mem && PEM_write_bio_X509(mem, x) == 1;
        X509_free(x);
        char* bytes = nullptr;
        const long size = written ? BIO_get_mem_data(mem, &bytes) : 0;
        if (size > 0 && bytes) out->append(bytes, static_cast<std::size_t>(size));
        BIO_free(mem);
        if (size <= 0) {
            *why = "certificate block " + std::to_string(n) + " cannot be written out again";
            return -1;
        }
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qel_seal_bundle <CA file (PEM)> <suite folder>\n");
        return 2;
    }
    const fs::path ca = argv[1], suite = argv[2];
    // Through the open gate: a FIFO, a device or a socket (or a link to one) is refused
    // without being opened, and no more than the bound is ever read.
    bool more = false, odd = false;
    errno = 0;
    std::optional<std::string> read = plat::fs::read_regular_host_file(ca, kCaFileMax, &more, &odd);
    if (!read) {
        std::error_code ec;
        if (odd && !fs::is_directory(ca, ec))
            return fail(ca.string() + ": not a regular file (a FIFO, a device or a socket is never read)");
        return fail(ca.string() + ": " + std::strerror(odd ? EISDIR : errno > 0 ? errno : EIO));
    }
    if (more)
        return fail(ca.string() + ": larger than " + std::to_string(kCaFileMax) + " bytes; not a CA file");
    std::string body = std::move(*read);
    if (body.find('\0') != std::string::npos) return fail(ca.string() + ": not a PEM text (it holds NUL bytes; DER?)");
    if (body.find(cab::kTrailerMark) != std::string::npos)
        return fail(ca.string() + ": already sealed (it carries the trailer mark); give the plain CA file");
    // The trust file is laid on every workstation, readable by every user: a key in it
    // would hand the CA's (or a server's) secret to all of them.
    if (const std::string key = private_key_block(body); !key.empty())
        return fail(ca.string() + ": holds a private key (" + key +
                    "); nothing was sealed: give a file with the CA certificates only, never a key");
    std::string why;
    std::string certificates;
    const int certs = rewrite_certificates(body, &certificates, &why);
    if (certs < 0) return fail(ca.string() + ": " + why + "; nothing was sealed");
    body = std::move(certificates);
    if (certs == 0) return fail(ca.string() + ": no PEM certificate (-----BEGIN CERTIFICATE-----) in it");

    const cab::Constants constants = cab::load_constants(suite);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char date[16];
    std::strftime(date, sizeof date, "%Y/%m/%d", &tm);
    // A label block in front: where the file came from. The relay refuses a bundle of fewer
    // than 1000 bytes (a cut file); one small root certificate is shorter than that, so the
    // block is filled up with rule lines to that size.
    std::string head = "# cert_velmorac.pem: the office's root certificates for TLS hosts, from " +
                       ca.filename().string() + ", sealed " + date + "\n";
    while (head.size() + body.size() + 64 < kMinBundleBytes) head += "# " + std::string(60, '-') + "\n";
    const std::string sealed = cab::seal(head + body, constants, date, static_cast<int64_t>(now), "office");

    if (sealed.size() > cab::kBundleReadMax)
        return fail(ca.string() + ": the sealed file would be " + std::to_string(sealed.size()) +
                    " bytes; the relay reads at most " + std::to_string(cab::kBundleReadMax) +
                    " (give fewer certificates); nothing was sealed");
    const fs::path target = suite / std::string(cab::kBundleFileName);
    if (!plat::fs::write_file_atomic(target, sealed)) return fail(target.string() + ": cannot be written");
    std::printf("%s: %d certificate%s of %s, sealed %s\n", target.string().c_str(), certs, certs == 1 ? "" : "s",
                ca.string().c_str(), date);
    return 0;
}
