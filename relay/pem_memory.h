// Keys, certificates and trust bundles for OpenSSL, read once through the open gate
// (plat::fs: regular files only, never opened blocking, bounded) and handed to OpenSSL from
// memory. OpenSSL is never given a file name: its own loaders open a FIFO blocking (the
// program waits in open() for good), read a device without end, and a name read twice may
// name another file the second time.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// The bound of one key, certificate, chain or trust file read for OpenSSL. The largest
// public root bundles of the systems are well under 1 MiB.
inline constexpr std::uint64_t kPemFileMax = 16ull << 20;

// One PEM file read whole: its text, or why it could not be read.
struct PemFile {
    std::optional<std::string> text;
    int error = 0;       // when not read: the system error number (ENOENT, EACCES, EISDIR, EFBIG, ...)
    bool odd = false;    // when not read: it is a FIFO, a device or a socket (error EACCES)
    std::string why;     // when not read: the reason in words (the system's text, or the kind)
};
// Reads a file through the gate: a FIFO, a device or a socket is refused without being
// opened (odd), a folder gives EISDIR, a file longer than max gives EFBIG and is not read
// past max.
PemFile read_pem_file(const std::filesystem::path& file, std::uint64_t max = kPemFileMax);

struct X509Free { void operator()(X509* x) const { X509_free(x); } };
struct EvpPkeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// Adds the certificates and revocation lists of a PEM text to a trust store, as OpenSSL's
// file loader of a trust file does: the number added, 0 when the text holds none, -1 when
// a block does not parse (then nothing is added).
int add_pem_to_store(X509_STORE* store, std::string_view pem);
// The certificates of a PEM text in order; empty when the first block is no certificate.
std::vector<X509Ptr> pem_certificates(std::string_view pem);
// The first private key of a PEM text; empty when there is none.
EvpPkeyPtr pem_private_key(std::string_view pem);

}  // namespace relay
