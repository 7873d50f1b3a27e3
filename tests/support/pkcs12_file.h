// PKCS#12 files the openssl command cannot make (two keys in one file, certificates in a
// chosen order), written with the OpenSSL library. A test that includes this links
// OpenSSL::Crypto.
#pragma once

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace qel_test {

// Writes a PKCS#12 file without a passphrase (and without a MAC): the keys and their
// certificates (PEM files) in the given order, then further certificates. False when a
// file cannot be read or OpenSSL fails.
inline bool write_pkcs12(const std::filesystem::path& out,
                         const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& keys,
                         const std::vector<std::filesystem::path>& certs) {
    auto bio_of = [](const std::filesystem::path& p, std::string* keep) {
        *keep = read_file(p).value_or("");
        return BIO_new_mem_buf(keep->data(), static_cast<int>(keep->size()));
    };
    auto load_key = [&](const std::filesystem::path& p) {
        std::string bytes;
        BIO* bio = bio_of(p, &bytes);
        EVP_PKEY* k = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        return k;
    };
    auto load_cert = [&](const std::filesystem::path& p) {
        std::string bytes;
        BIO* bio = bio_of(p, &bytes);
        X509* x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        return x;
    };
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    bool ok = true;
    for (const auto& [key_file, cert_file] : keys) {
        EVP_PKEY* key = load_key(key_file);
        X509* cert = load_cert(cert_file);
        ok = ok && key && cert && PKCS12_add_key(&bags, key, 0, PKCS12_DEFAULT_ITER, -1, nullptr) &&
             PKCS12_add_cert(&bags, cert);
        EVP_PKEY_free(key);
        X509_free(cert);
    }
    for (const auto& cert_file : certs) {
        X509* cert = load_cert(cert_file);
        ok = ok && cert && PKCS12_add_cert(&bags, cert);
        X509_free(cert);
    }
    STACK_OF(PKCS7)* safes = nullptr;
    ok = ok && PKCS12_add_safe(&safes, bags, -1, 0, nullptr);
    PKCS12* p12 = ok ? PKCS12_add_safes(safes, 0) : nullptr;
    unsigned char* der = nullptr;
    const int n = p12 ? i2d_PKCS12(p12, &der) : 0;
    if (n > 0) {
        std::filesystem::create_directories(out.parent_path());
        std::ofstream(out, std::ios::binary) << std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
    }
    OPENSSL_free(der);
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    return n > 0 && std::filesystem::file_size(out) == static_cast<std::uintmax_t>(n);
}

}  // namespace qel_test
