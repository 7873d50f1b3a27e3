#include "standins/efile/efile_sign.h"

#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"

namespace efile {

namespace {

// The moment of an ASN.1 time, seconds since 1970; false when it cannot be read.
bool utc_seconds(const ASN1_TIME* t, std::time_t* out) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
    *out = timegm(&tm);
    return true;
}

std::string local_time_text(std::time_t utc) {
    std::tm local{};
    localtime_r(&utc, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
    return buf;
}

std::string subject_text(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return "";
    X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string s = n > 0 && data ? std::string(data, static_cast<size_t>(n)) : std::string();
    BIO_free(bio);
    return s;
}

// The validity period of a certificate, as moments and as local-time texts.
bool read_period(X509* x, std::time_t* from, std::time_t* to, std::string* from_text, std::string* to_text) {
    if (!utc_seconds(X509_get0_notBefore(x), from) || !utc_seconds(X509_get0_notAfter(x), to)) return false;
    *from_text = local_time_text(*from);
    *to_text = local_time_text(*to);
    return !from_text->empty() && !to_text->empty();
}

std::string der_of(X509* x) {
    unsigned char* buf = nullptr;
    const int n = i2d_X509(x, &buf);
    std::string out = n > 0 && buf ? std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n)) : std::string();
    OPENSSL_free(buf);
    return out;
}

// Reads the key and certificate of a PKCS#12 file without a passphrase.
bool read_pkcs12(const std::string& bytes, Certificate* out, std::string* why) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    if (!p12) {
        *why = "no PKCS#12 file";
        return false;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    bool ok = PKCS12_parse(p12, "", &key, &cert, &ca) == 1 && key && cert;
    if (ok) {
        out->subject = subject_text(cert);
        out->der = der_of(cert);
        ok = !out->der.empty() && read_period(cert, &out->valid_from, &out->valid_to, &out->not_before, &out->not_after);
        if (!ok) *why = "certificate without validity dates, or not readable";
        // The chain that came with the key: each issuer's period is checked at signing too.
        for (int i = 0; ok && i < sk_X509_num(ca); ++i) {
            X509* x = sk_X509_value(ca, i);
            Issuer is;
            is.subject = subject_text(x);
            is.der = der_of(x);
            ok = !is.der.empty() && read_period(x, &is.valid_from, &is.valid_to, &is.not_before, &is.not_after);
            if (!ok) *why = "issuing certificate " + is.subject + " without validity dates, or not readable";
            else out->issuers.push_back(std::move(is));
        }
    } else {
        *why = "no key and certificate readable without a passphrase";
    }
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    PKCS12_free(p12);
    return ok;
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr from_der(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The chain of the certificate as a verifier checks it at the moment `now`: from the
// certificate through the issuers of its file to a self-signed certificate of the file
// (the root, which a verifier of the signature trusts), with OpenSSL's chain verification
// (signatures, validity, every issuer a CA allowed to sign certificates); then the
// certificate's own key usage must allow signing. *why gets the reason of a refusal.
bool chain_verifies(const Certificate& cert, std::time_t now, std::string* why) {
    auto refuse = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    X509Ptr leaf = from_der(cert.der);
    if (!leaf) return refuse("certificate not readable");
    std::vector<X509Ptr> issuers;
    for (const Issuer& is : cert.issuers) {
        issuers.push_back(from_der(is.der));
        if (!issuers.back()) return refuse("issuing certificate " + is.subject + " not readable");
    }
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool ok = store && untrusted && ctx;
    // The roots: the self-signed certificates of the file (the certificate itself when it
    // is its own issuer). The other issuers only link the chain; they are trusted for nothing.
    if (ok && X509_self_signed(leaf.get(), 1) == 1) ok = X509_STORE_add_cert(store, leaf.get()) == 1;
    for (const X509Ptr& x : issuers) {
        if (!ok) break;
        ok = sk_X509_push(untrusted, x.get()) > 0;
        if (ok && X509_self_signed(x.get(), 1) == 1) ok = X509_STORE_add_cert(store, x.get()) == 1;
    }
    std::string reason;
    if (!ok || X509_STORE_CTX_init(ctx, store, leaf.get(), untrusted) != 1) {
        reason = "the certificate chain cannot be checked";
    } else {
        X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx), now);
        if (X509_verify_cert(ctx) != 1) {
            const int err = X509_STORE_CTX_get_error(ctx);
            X509* at = X509_STORE_CTX_get_current_cert(ctx);
            reason = std::string("certificate chain does not verify: ") + X509_verify_cert_error_string(err);
            if (at) reason += " (" + subject_text(at) + ")";
        } else {
            // The signer's own key usage, when it is restricted, must allow signing.
            const uint32_t usage = X509_get_key_usage(leaf.get());
            if (usage != UINT32_MAX && !(usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)))
                reason = "certificate key usage does not allow signing (neither digitalSignature nor nonRepudiation)";
        }
    }
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);  // the certificates themselves belong to `issuers`
    X509_STORE_free(store);   // holds references of its own
    ERR_clear_error();
    return reason.empty() ? true : refuse(reason);
}

}  // namespace

std::string Certificate::label() const {
    return subject + " (" + not_before + " - " + not_after + ") " +
           plat::text::cp932_to_utf8(file.substr(plat::path::last_separator(file) + 1));
}

bool valid_at(const Certificate& cert, std::time_t now, std::string* why) {
    auto in_period = [&](const std::string& who, std::time_t from, std::time_t to, const std::string& from_text,
                         const std::string& to_text) {
        if (now < from) {
            if (why) *why = who + " is not yet valid (valid from " + from_text + ")";
            return false;
        }
        if (now > to) {
            if (why) *why = who + " has expired (valid until " + to_text + ")";
            return false;
        }
        return true;
    };
    if (!in_period("certificate", cert.valid_from, cert.valid_to, cert.not_before, cert.not_after)) return false;
    for (const Issuer& is : cert.issuers)
        if (!in_period("issuing certificate " + is.subject, is.valid_from, is.valid_to, is.not_before, is.not_after))
            return false;
    return chain_verifies(cert, now, why);
}

std::vector<Certificate> list_store(std::string_view store_folder, std::vector<std::string>* problems) {
    std::vector<Certificate> out;
    const std::string folder(plat::path::without_trailing_separators(store_folder));
    std::vector<plat::fs::FindData> files;
    for (const char* mask : {"\\*.p12", "\\*.pfx"}) {
        auto found = plat::fs::find_files(folder + mask);
        files.insert(files.end(), found.begin(), found.end());
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return plat::path::name_less(a.name, b.name); });
    for (const auto& f : files) {
        if (f.is_directory()) continue;
        Certificate c;
        c.file = folder + "\\" + f.name;
        std::string why;
        auto bytes = plat::fs::read_file(c.file);
        if (!bytes) {
            why = "cannot be read";
        } else if (read_pkcs12(*bytes, &c, &why)) {
            out.push_back(std::move(c));
            continue;
        }
        if (problems) problems->push_back(plat::text::cp932_to_utf8(f.name) + ": " + why);
    }
    return out;
}

namespace {

// The signature libraries register callbacks and tables with libxml2 and OpenSSL, which
// outlive a component that is loaded for one run and unloaded again: keep them loaded for
// the rest of the process once they were used.
void keep_loaded(void* symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) && info.dli_fname) dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

bool sign_init(std::string* why) {
    keep_loaded(reinterpret_cast<void*>(&xmlSecInit));
    keep_loaded(reinterpret_cast<void*>(&xmlSecOpenSSLAppInit));
    xmlInitParser();
    if (xmlSecInit() < 0) {
        if (why) *why = "xmlsec could not be initialised";
        return false;
    }
    if (xmlSecCheckVersion() != 1) {
        if (why) *why = "xmlsec version mismatch";
        xmlSecShutdown();
        return false;
    }
    if (xmlSecCryptoAppInit(nullptr) < 0) {
        if (why) *why = "crypto library could not be initialised";
        xmlSecShutdown();
        return false;
    }
    if (xmlSecCryptoInit() < 0) {
        if (why) *why = "xmlsec crypto could not be initialised";
        xmlSecCryptoAppShutdown();
        xmlSecShutdown();
        return false;
    }
    return true;
}

void sign_shutdown() {
    xmlSecCryptoShutdown();
    xmlSecCryptoAppShutdown();
    xmlSecShutdown();
}

int sign_file(const Certificate& cert, std::string_view source, std::string_view target, std::string* why) {
    auto set = [&](const char* text) {
        if (why) *why = text;
    };
    if (source.empty() || target.empty()) {
        set("no source or no target path");
        return kBadArguments;
    }
    auto src = plat::path::to_host(source);
    if (!src || !plat::fs::exists(source) || plat::fs::is_directory(source)) {
        set("source file not found");
        return kSourceMissing;
    }
    std::string invalid;
    if (!valid_at(cert, std::time(nullptr), &invalid)) {
        set(invalid.c_str());
        return kCertificateNotValid;
    }
    auto key_file = plat::path::to_host(cert.file);
    if (!key_file) {
        set("certificate file not found");
        return kSignFailed;
    }
    xmlDocPtr doc = xmlReadFile(src->c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc || !xmlDocGetRootElement(doc)) {
        if (doc) xmlFreeDoc(doc);
        set("source file is not an XML document");
        return kSourceNotXml;
    }
    int result = kSignFailed;
    xmlSecDSigCtxPtr ctx = nullptr;
    xmlChar* out = nullptr;
    int out_size = 0;
    do {
        xmlNodePtr sig = xmlSecTmplSignatureCreate(doc, xmlSecTransformExclC14NId, xmlSecTransformRsaSha256Id, nullptr);
        if (!sig) break;
        xmlAddChild(xmlDocGetRootElement(doc), sig);
        xmlNodePtr ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha256Id, nullptr,
                                                         reinterpret_cast<const xmlChar*>(""), nullptr);
        if (!ref || !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId) ||
            !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformExclC14NId))
            break;
        xmlNodePtr key_info = xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr);
        xmlNodePtr x509 = key_info ? xmlSecTmplKeyInfoAddX509Data(key_info) : nullptr;
        if (!x509 || !xmlSecTmplX509DataAddCertificate(x509)) break;
        ctx = xmlSecDSigCtxCreate(nullptr);
        if (!ctx) break;
        ctx->signKey = xmlSecCryptoAppKeyLoad(key_file->c_str(), xmlSecKeyDataFormatPkcs12, "", nullptr, nullptr);
        if (!ctx->signKey) {
            set("the certificate's key cannot be loaded");
            break;
        }
        if (xmlSecDSigCtxSign(ctx, sig) < 0) {
            set("signing failed");
            break;
        }
        xmlDocDumpMemoryEnc(doc, &out, &out_size, doc->encoding ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8");
        if (!out || out_size <= 0) {
            set("the signed document cannot be written out");
            break;
        }
        if (!plat::fs::write_file(target, std::string_view(reinterpret_cast<const char*>(out), static_cast<size_t>(out_size)))) {
            set("the signed file cannot be written");
            result = kWriteFailed;
            break;
        }
        result = kSigned;
    } while (false);
    if (result == kSignFailed && why && why->empty()) *why = "signature template failed";
    if (out) xmlFree(out);
    if (ctx) xmlSecDSigCtxDestroy(ctx);
    xmlFreeDoc(doc);
    return result;
}

}  // namespace efile
