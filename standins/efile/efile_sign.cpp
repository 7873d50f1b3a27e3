#include "standins/efile/efile_sign.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <xmlsec/crypto.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <memory>
#include <new>
#include <unordered_map>

#include "plat/base/dynlib/dynlib.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "standins/efile/efile_common.h"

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
    ERR_clear_error();
    bool ok = PKCS12_parse(p12, "", &key, &cert, &ca) == 1 && key && cert;
    // Why it could not be read: a passphrase (its integrity check fails with the empty
    // one), or an encryption this library does not offer (the legacy RC2-40 stores).
    unsigned long error = 0;  // an "unsupported" one of the library's errors, if any
    for (unsigned long e = ERR_get_error(); !ok && e != 0; e = ERR_get_error())
        if (ERR_GET_REASON(e) == ERR_R_UNSUPPORTED || ERR_GET_REASON(e) == EVP_R_UNSUPPORTED_ALGORITHM) error = e;
    const bool passphrase = !ok && PKCS12_mac_present(p12) == 1 && PKCS12_verify_mac(p12, "", 0) != 1 &&
                            PKCS12_verify_mac(p12, nullptr, 0) != 1;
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
    } else if (passphrase) {
        *why = "protected by a passphrase (only stores readable without one are offered)";
    } else if (error) {
        const char* reason = ERR_reason_error_string(error);
        *why = std::string("encrypted with an algorithm this system does not offer (a legacy store, such as RC2-40: ") +
               (reason ? reason : "unsupported") + ")";
    } else {
        *why = "no key and certificate readable without a passphrase";
    }
    ERR_clear_error();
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
bool chain_verifies(const Certificate& cert, std::time_t now, std::string* why,
                    std::vector<std::string>* chain = nullptr) {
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
            // The chain as verified (the certificate first, the root last): other
            // certificates the file happens to carry belong to no signature.
            if (reason.empty() && chain) {
                chain->clear();
                STACK_OF(X509)* verified = X509_STORE_CTX_get0_chain(ctx);
                for (int i = 0; i < sk_X509_num(verified); ++i) chain->push_back(der_of(sk_X509_value(verified, i)));
                if (chain->empty()) reason = "the certificate chain cannot be checked";
            }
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
    std::vector<std::string> unlisted;
    for (const char* mask : {"\\*.p12", "\\*.pfx"}) {
        std::vector<std::string> left_out;
        auto found = plat::fs::find_files(folder + mask, &left_out);
        files.insert(files.end(), found.begin(), found.end());
        unlisted.insert(unlisted.end(), left_out.begin(), left_out.end());
    }
    // A name that leads out of the drive tree (a link to /dev/zero, say) or to nothing is
    // not read, and said so.
    if (problems)
        for (const auto& name : unlisted)
            problems->push_back(plat::text::cp932_to_utf8(name) + ": a link out of the drive tree or to nothing, not read");
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return plat::path::name_less(a.name, b.name); });
    for (const auto& f : files) {
        std::string why;
        if (f.is_directory()) {
            if (problems) problems->push_back(plat::text::cp932_to_utf8(f.name) + ": a folder, not a certificate file");
            continue;
        }
        Certificate c;
        c.file = folder + "\\" + f.name;
        bool not_regular = false, more = false;
        auto bytes = plat::fs::read_regular_file(c.file, plat::fs::kWholeFileMax, &more, &not_regular);
        if (!bytes) {
            why = not_regular ? "not a regular file (a device, a FIFO or a link to one), not read" : "cannot be read";
        } else if (more) {
            why = "larger than any certificate file, not read whole";
        } else if (read_pkcs12(*bytes, &c, &why)) {
            out.push_back(std::move(c));
            continue;
        }
        if (problems) problems->push_back(plat::text::cp932_to_utf8(f.name) + ": " + why);
    }
    return out;
}

bool sign_init(std::string* why) {
    // The signature libraries register callbacks and tables with libxml2 and OpenSSL, which
    // outlive a component that is loaded for one run and unloaded again: keep them loaded
    // for the rest of the process once they were used.
    plat::dynlib::keep_loaded(reinterpret_cast<const void*>(&xmlSecInit));
    plat::dynlib::keep_loaded(reinterpret_cast<const void*>(&xmlSecOpenSSLAppInit));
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

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// The key of the PKCS#12 file that belongs to the chosen certificate: the file is read
// again (it may have changed since the choice), and its certificate must still be the
// chosen one and match the key, so the signature is made with the key the certificate
// in KeyInfo names.
KeyPtr key_of(const Certificate& cert, std::string* why) {
    auto bytes = plat::fs::read_file(cert.file);
    if (!bytes) {
        *why = "the certificate file cannot be read";
        return nullptr;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes->data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes->size()));
    EVP_PKEY* key = nullptr;
    X509* leaf = nullptr;
    STACK_OF(X509)* ca = nullptr;
    const bool parsed = p12 && PKCS12_parse(p12, "", &key, &leaf, &ca) == 1 && key && leaf;
    KeyPtr out;
    if (!parsed) *why = "the certificate's key cannot be loaded";
    else if (der_of(leaf) != cert.der) *why = "the certificate file no longer holds the chosen certificate";
    else if (X509_check_private_key(leaf, key) != 1) *why = "the key of the certificate file does not match the chosen certificate";
    else out.reset(key), key = nullptr;
    EVP_PKEY_free(key);
    X509_free(leaf);
    sk_X509_pop_free(ca, X509_free);
    PKCS12_free(p12);
    ERR_clear_error();
    return out;
}

// The signing key for xmlsec: the key and, as its X509 data (what KeyInfo carries), the
// chain as verified, the certificate first.
xmlSecKeyPtr signing_key(KeyPtr key, const std::vector<std::string>& chain) {
    xmlSecKeyPtr k = xmlSecKeyCreate();
    if (!k) return nullptr;
    xmlSecKeyDataPtr value = xmlSecOpenSSLEvpKeyAdopt(key.get());
    if (!value) {
        xmlSecKeyDestroy(k);
        return nullptr;
    }
    key.release();
    if (xmlSecKeySetValue(k, value) < 0) {
        xmlSecKeyDataDestroy(value);
        xmlSecKeyDestroy(k);
        return nullptr;
    }
    xmlSecKeyDataPtr x509 = xmlSecKeyDataCreate(xmlSecOpenSSLKeyDataX509Id);
    bool ok = x509 != nullptr;
    for (std::size_t i = 0; ok && i < chain.size(); ++i) {
        X509Ptr x = from_der(chain[i]);
        ok = x && xmlSecOpenSSLKeyDataX509AdoptCert(x509, x.get()) >= 0;
        if (ok) x.release();
        if (ok && i == 0) {
            X509Ptr leaf = from_der(chain[0]);
            ok = leaf && xmlSecOpenSSLKeyDataX509AdoptKeyCert(x509, leaf.get()) >= 0;
            if (ok) leaf.release();
        }
    }
    if (ok) ok = xmlSecKeyAdoptData(k, x509) >= 0;
    if (!ok) {
        if (x509) xmlSecKeyDataDestroy(x509);
        xmlSecKeyDestroy(k);
        return nullptr;
    }
    return k;
}

// Every Signature element of the document, in document order.
void find_signatures(xmlNodePtr node, std::vector<xmlNodePtr>* out) {
    for (xmlNodePtr n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (xmlSecCheckNodeName(n, xmlSecNodeSignature, xmlSecDSigNs)) out->push_back(n);
        find_signatures(n->children, out);
    }
}

// Verifies one Signature element as a verifier does: the key from the certificate the
// signature carries, that certificate's chain against `trusted_root` (DER). Without a
// root (a signature of another signer, whose root is not known here) the carried
// certificate is taken as it is and only the signature itself is checked.
bool signature_verifies(xmlNodePtr sig, const std::string* trusted_root) {
    xmlSecKeysMngrPtr mngr = xmlSecKeysMngrCreate();
    bool ok = mngr && xmlSecCryptoAppDefaultKeysMngrInit(mngr) >= 0;
    if (ok && trusted_root)
        ok = xmlSecCryptoAppKeysMngrCertLoadMemory(mngr, reinterpret_cast<const xmlSecByte*>(trusted_root->data()),
                                                   static_cast<xmlSecSize>(trusted_root->size()), xmlSecKeyDataFormatDer,
                                                   xmlSecKeyDataTypeTrusted) >= 0;
    xmlSecDSigCtxPtr ctx = ok ? xmlSecDSigCtxCreate(mngr) : nullptr;
    if (ctx && !trusted_root) ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
    ok = ctx && xmlSecDSigCtxVerify(ctx, sig) >= 0 && ctx->status == xmlSecDSigStatusSucceeded;
    if (ctx) xmlSecDSigCtxDestroy(ctx);
    if (mngr) xmlSecKeysMngrDestroy(mngr);
    ERR_clear_error();
    return ok;
}

// The document's signatures that do not verify (see signature_verifies); the last one is
// checked against `last_root` when given (the signature just made).
std::vector<std::size_t> failing_signatures(xmlDocPtr doc, const std::string* last_root) {
    std::vector<xmlNodePtr> sigs;
    find_signatures(xmlDocGetRootElement(doc), &sigs);
    std::vector<std::size_t> failing;
    for (std::size_t i = 0; i < sigs.size(); ++i)
        if (!signature_verifies(sigs[i], last_root && i + 1 == sigs.size() ? last_root : nullptr)) failing.push_back(i);
    return failing;
}

// The attribute names verifiers take as Ids without a DTD (xmlsec1 --id-attr): Id, ID, id.
bool usual_id_name(const xmlChar* name) {
    const auto* n = reinterpret_cast<const char*>(name);
    return n && (std::strcmp(n, "Id") == 0 || std::strcmp(n, "ID") == 0 || std::strcmp(n, "id") == 0);
}

std::string text_of(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// Whether a namespace name is relative (no scheme): canonical XML refuses to sign those.
bool relative_uri(const std::string& uri) {
    if (uri.empty()) return false;  // xmlns="" undeclares the default namespace
    if (!std::isalpha(static_cast<unsigned char>(uri[0]))) return true;
    for (char c : uri) {
        if (c == ':') return false;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return true;
    }
    return true;
}

// Whether the document's DTD leaves what a reader sees as the tree holds it. A reader that
// reads the DTD adds the attribute defaults it declares to the elements (a verifier then
// canonicalises <Data Id="d1" kind="tax"> where <Data Id="d1"> was signed); they are not
// applied here, so a document whose DTD declares one is refused, and so is one whose DTD
// may hold declarations not read here: an external subset (never read) or a parameter
// entity (never expanded). *why names the declaration.
bool check_dtd(xmlDocPtr doc, std::string* why) {
    xmlDtdPtr dtd = doc->intSubset;
    if (!dtd) return true;
    if (dtd->SystemID || dtd->ExternalID) {
        *why = "the document names the external DTD \"" + text_of(dtd->SystemID ? dtd->SystemID : dtd->ExternalID) +
               "\" (it is not read, so what it declares is not applied)";
        return false;
    }
    for (xmlNodePtr n = dtd->children; n; n = n->next) {
        if (n->type == XML_ENTITY_DECL) {
            const auto* e = reinterpret_cast<const xmlEntity*>(n);
            if (e->etype == XML_INTERNAL_PARAMETER_ENTITY || e->etype == XML_EXTERNAL_PARAMETER_ENTITY) {
                *why = "the document's DTD declares the parameter entity %" + text_of(e->name) +
                       "; (parameter entities are not expanded, so what they declare is not applied)";
                return false;
            }
        }
        if (n->type != XML_ATTRIBUTE_DECL) continue;
        const auto* a = reinterpret_cast<const xmlAttribute*>(n);
        if (a->defaultValue) {
            *why = "the document's DTD gives the attribute " + text_of(a->name) + " of " + text_of(a->elem) +
                   " the default \"" + text_of(a->defaultValue) +
                   "\" (defaults are not applied, so what a reader sees is not what would be signed)";
            return false;
        }
    }
    return true;
}

// What a document must be before it is signed, checked over its whole tree:
// - one element per Id value: the usual Id attributes (Id, ID, id, no namespace) and those
//   the parser knows as Ids (xml:id, an ID declared in the document's DTD) are one set of
//   values, and a value two elements carry is refused (a reference to it would name
//   either); the usual ones are registered as Ids, as a verifier does, so that earlier
//   signatures over "#value" resolve;
// - no entity reference (entities are not expanded: what a reader would see is not what
//   would be signed);
// - no relative namespace name (canonical XML cannot sign it).
// *why names the offending Id, entity or namespace.
bool check_document(xmlDocPtr doc, std::string* why) {
    if (!check_dtd(doc, why)) return false;
    std::unordered_map<std::string, xmlNodePtr> owner;
    std::vector<xmlNodePtr> todo{xmlDocGetRootElement(doc)};
    while (!todo.empty()) {
        xmlNodePtr n = todo.back();
        todo.pop_back();
        if (n->type == XML_ENTITY_REF_NODE) {
            *why = "the document uses the entity &" + text_of(n->name) +
                   "; (entities are not expanded, so it is not signed)";
            return false;
        }
        if (n->type != XML_ELEMENT_NODE) continue;
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
            if (relative_uri(text_of(ns->href))) {
                *why = "the document declares the relative namespace name \"" + text_of(ns->href) +
                       "\" (canonical XML cannot sign it)";
                return false;
            }
        }
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            for (xmlNodePtr v = a->children; v; v = v->next)
                if (v->type == XML_ENTITY_REF_NODE) {
                    *why = "the document uses the entity &" + text_of(v->name) +
                           "; (entities are not expanded, so it is not signed)";
                    return false;
                }
            const bool usual = !a->ns && usual_id_name(a->name);
            if (!usual && a->atype != XML_ATTRIBUTE_ID) continue;
            xmlChar* raw = xmlNodeListGetString(doc, a->children, 1);
            const std::string value = text_of(raw);
            if (raw) xmlFree(raw);
            if (value.empty()) continue;  // no reference can name an empty Id
            auto [it, fresh] = owner.emplace(value, n);
            if (!fresh && it->second != n) {
                *why = "two elements carry the Id \"" + value + "\"";
                return false;
            }
            if (usual && a->atype != XML_ATTRIBUTE_ID && !xmlGetID(doc, BAD_CAST value.c_str()))
                xmlAddID(nullptr, doc, BAD_CAST value.c_str(), a);
        }
        for (xmlNodePtr c = n->children; c; c = c->next) todo.push_back(c);
    }
    return true;
}

// A reference of a signature that names an Id ("#value") no element carries: *why says which.
bool references_resolve(xmlDocPtr doc, const std::vector<xmlNodePtr>& sigs, std::string* why) {
    for (xmlNodePtr sig : sigs) {
        std::vector<xmlNodePtr> todo{sig->children};
        while (!todo.empty()) {
            xmlNodePtr n = todo.back();
            todo.pop_back();
            for (; n; n = n->next) {
                if (n->type != XML_ELEMENT_NODE) continue;
                if (xmlSecCheckNodeName(n, xmlSecNodeReference, xmlSecDSigNs)) {
                    xmlChar* raw = xmlGetProp(n, xmlSecAttrURI);
                    const std::string uri = text_of(raw);
                    if (raw) xmlFree(raw);
                    if (uri.size() > 1 && uri[0] == '#' && uri.rfind("#xpointer(", 0) != 0 &&
                        !xmlGetID(doc, BAD_CAST uri.c_str() + 1)) {
                        *why = "the file holds a signature whose reference " + uri + " names no element";
                        return false;
                    }
                }
                todo.push_back(n->children);
            }
        }
    }
    return true;
}

}  // namespace

namespace {

int sign_file_in_memory(const Certificate& cert, std::string_view source, std::string_view target, std::string* why) {
    auto set = [&](const std::string& text) {
        if (why) *why = text;
    };
    if (source.empty() || target.empty()) {
        set("no source or no target path");
        return kBadArguments;
    }
    if (!plat::fs::exists(source) || plat::fs::is_directory(source)) {
        set("source file not found");
        return kSourceMissing;
    }
    std::string reason;
    std::vector<std::string> chain;
    if (!valid_at(cert, std::time(nullptr), &reason) || !chain_verifies(cert, std::time(nullptr), &reason, &chain)) {
        set(reason);
        return kCertificateNotValid;
    }
    KeyPtr key = key_of(cert, &reason);
    if (!key) {
        set(reason);
        return kSignFailed;
    }
    XmlDoc doc;
    bool parameter_entities = false;
    {
        // The bytes go once the tree is built: the tree is all that is kept.
        auto bytes = read_document(source, &reason);
        if (bytes) doc = parse_document(*bytes, &reason, &parameter_entities);
        if (!doc && reason == kNoMemory) throw std::bad_alloc();
        if (!doc) {
            set("the file to sign is " + reason);
            return kSourceNotXml;
        }
    }
    if (parameter_entities) {
        // Also one declared nowhere: what it stands for is unknown here.
        set("the document's DTD refers to a parameter entity (parameter entities are not expanded, so what they "
            "declare is not applied)");
        return kSignFailed;
    }
    if (!check_document(doc.get(), &reason)) {
        set(reason);
        return kSignFailed;
    }
    // A signature the file holds already must verify now, or no new one is added to it.
    std::vector<xmlNodePtr> earlier;
    find_signatures(xmlDocGetRootElement(doc.get()), &earlier);
    if (!references_resolve(doc.get(), earlier, &reason)) {
        set(reason);
        return kSignFailed;
    }
    if (!failing_signatures(doc.get(), nullptr).empty()) {
        set("the file holds a signature that does not verify");
        return kSignFailed;
    }
    {
        // The reference covers the whole document except every Signature element (its own
        // and those of other signers, earlier or later): a later signature leaves this one valid.
        static const xmlChar* kNs[] = {BAD_CAST "dsig", xmlSecDSigNs, nullptr};
        xmlNodePtr sig = xmlSecTmplSignatureCreate(doc.get(), xmlSecTransformExclC14NId, xmlSecTransformRsaSha256Id, nullptr);
        if (!sig) {
            set("signature template failed");
            return kSignFailed;
        }
        xmlAddChild(xmlDocGetRootElement(doc.get()), sig);
        xmlNodePtr ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha256Id, nullptr, BAD_CAST "", nullptr);
        xmlNodePtr filter = ref ? xmlSecTmplReferenceAddTransform(ref, xmlSecTransformXPath2Id) : nullptr;
        xmlNodePtr key_info = xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr);
        xmlNodePtr x509 = key_info ? xmlSecTmplKeyInfoAddX509Data(key_info) : nullptr;
        if (!filter || xmlSecTmplTransformAddXPath2(filter, BAD_CAST "subtract", BAD_CAST "//dsig:Signature", kNs) < 0 ||
            !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformExclC14NId) || !x509 ||
            !xmlSecTmplX509DataAddCertificate(x509)) {
            set("signature template failed");
            return kSignFailed;
        }
        xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
        if (!ctx) {
            set("signature template failed");
            return kSignFailed;
        }
        ctx->signKey = signing_key(std::move(key), chain);
        int signed_ok = ctx->signKey ? xmlSecDSigCtxSign(ctx, sig) : -1;
        xmlSecDSigCtxDestroy(ctx);
        ERR_clear_error();
        if (signed_ok < 0) {
            set("signing failed");
            return kSignFailed;
        }
    }
    // Checked as a verifier checks it, on the signed tree itself (written out below as it
    // stands, byte for byte what a reader parses back into this tree): every signature of
    // the file verifies, the new one with the certificate it carries against the root of
    // the chain checked above. Only then is the file written.
    std::vector<std::size_t> failing = failing_signatures(doc.get(), &chain.back());
    if (!failing.empty()) {
        set(failing.back() == earlier.size()
                ? "the signature made does not verify with its certificate"
                : "signing would break a signature the file already holds (it covers the whole document)");
        return kSignFailed;
    }
    xmlChar* out = nullptr;
    int out_size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &out, &out_size, doc->encoding ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8");
    doc.reset();
    const bool dumped = out && out_size > 0;
    const bool written =
        dumped && plat::fs::write_file(target, std::string_view(reinterpret_cast<const char*>(out), static_cast<std::size_t>(out_size)));
    if (out) xmlFree(out);
    if (!dumped) {
        set("the signed document cannot be written out");
        return kSignFailed;
    }
    if (!written) {
        set("the signed file cannot be written");
        return kWriteFailed;
    }
    return kSigned;
}

}  // namespace

int sign_file(const Certificate& cert, std::string_view source, std::string_view target, std::string* why) {
    // Memory running out for one document (its tree takes many times its size) fails that
    // document alone: what it held is freed on the way out, and the next one is signed.
    try {
        return sign_file_in_memory(cert, source, target, why);
    } catch (const std::bad_alloc&) {
        if (why) *why = kNoMemory;
        return kSignFailed;
    }
}

}  // namespace efile
