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
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plat/base/dynlib/dynlib.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "standins/efile/efile_common.h"
#include "standins/result_file.h"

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

// The transforms a reference may use: the canonical forms, the enveloped signature and
// the XPath filter 2.0 (its expressions held to followed_filter). Each takes time linear in
// the document within the bounds check_document keeps; the others (XSLT, XPath 1.0, which
// evaluates its expression once for every node, XPointer) may take any time, and XSLT may
// read other files.
const std::vector<xmlSecTransformId>& followed_transforms() {
    static const std::vector<xmlSecTransformId> ids = {
        xmlSecTransformInclC14NId,   xmlSecTransformInclC14NWithCommentsId,   xmlSecTransformInclC14N11Id,
        xmlSecTransformInclC14N11WithCommentsId, xmlSecTransformExclC14NId, xmlSecTransformExclC14NWithCommentsId,
        xmlSecTransformEnvelopedId,  xmlSecTransformXPath2Id,
    };
    return ids;
}

// Verifies one Signature element as a verifier does: the key from the certificate the
// signature carries, that certificate's chain against `trusted_root` (DER). Without a
// root (a signature of another signer, whose root is not known here) the carried
// certificate is taken as it is and only the signature itself is checked. Only
// references inside the document are followed (references_followed has refused any
// other before; the library is told the same, so it opens no file and no address
// whatever the signature says), with the transforms of followed_transforms, and a key is
// never fetched from elsewhere (a RetrievalMethod inside the document at most).
bool signature_verifies(xmlNodePtr sig, const std::string* trusted_root) {
    xmlSecKeysMngrPtr mngr = xmlSecKeysMngrCreate();
    bool ok = mngr && xmlSecCryptoAppDefaultKeysMngrInit(mngr) >= 0;
    if (ok && trusted_root)
        ok = xmlSecCryptoAppKeysMngrCertLoadMemory(mngr, reinterpret_cast<const xmlSecByte*>(trusted_root->data()),
                                                   static_cast<xmlSecSize>(trusted_root->size()), xmlSecKeyDataFormatDer,
                                                   xmlSecKeyDataTypeTrusted) >= 0;
    xmlSecDSigCtxPtr ctx = ok ? xmlSecDSigCtxCreate(mngr) : nullptr;
    if (ctx && !trusted_root) ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
    if (ctx) {
        constexpr xmlSecTransformUriType kInside = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
        ctx->enabledReferenceUris = kInside;
        ctx->keyInfoReadCtx.retrievalMethodCtx.enabledUris = kInside;
        for (xmlSecTransformId id : followed_transforms())
            ok = ok && xmlSecDSigCtxEnableReferenceTransform(ctx, id) >= 0;
        // The digests a reference ends in (the library counts them among its transforms).
        for (xmlSecTransformId id : {xmlSecTransformSha1Id, xmlSecTransformSha224Id, xmlSecTransformSha256Id,
                                     xmlSecTransformSha384Id, xmlSecTransformSha512Id})
            ok = ok && xmlSecDSigCtxEnableReferenceTransform(ctx, id) >= 0;
    }
    ok = ok && ctx && xmlSecDSigCtxVerify(ctx, sig) >= 0 && ctx->status == xmlSecDSigStatusSucceeded;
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
// - no relative namespace name (canonical XML cannot sign it);
// - at most kAttributesMax attributes on an element and kNamespacesMax namespace
//   declarations in scope of one (its own and its ancestors'): canonical XML sorts each
//   element's attributes and namespaces by inserting them one by one into a list, and
//   looks through those in scope for each, so its time grows with their square (200,000
//   attributes on one element took minutes) where it grows with the size of the document
//   within these bounds.
// *why names the offending Id, entity or namespace, or the bound and the element.
bool check_document(xmlDocPtr doc, std::string* why, std::size_t namespaces_max = kNamespacesMax) {
    if (!check_dtd(doc, why)) return false;
    std::unordered_map<std::string, xmlNodePtr> owner;
    struct Todo {
        xmlNodePtr node;
        std::size_t namespaces;  // declarations in scope of its parent
    };
    std::vector<Todo> todo{{xmlDocGetRootElement(doc), 0}};
    while (!todo.empty()) {
        xmlNodePtr n = todo.back().node;
        std::size_t namespaces = todo.back().namespaces;
        todo.pop_back();
        if (n->type == XML_ENTITY_REF_NODE) {
            *why = "the document uses the entity &" + text_of(n->name) +
                   "; (entities are not expanded, so it is not signed)";
            return false;
        }
        if (n->type != XML_ELEMENT_NODE) continue;
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
            if (++namespaces > namespaces_max) {
                *why = "the element " + text_of(n->name) + " has more than " + std::to_string(namespaces_max) +
                       " namespace declarations in scope (signing it would take without bound)";
                return false;
            }
            if (relative_uri(text_of(ns->href))) {
                *why = "the document declares the relative namespace name \"" + text_of(ns->href) +
                       "\" (canonical XML cannot sign it)";
                return false;
            }
        }
        std::size_t attributes = 0;
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            if (++attributes > kAttributesMax) {
                *why = "the element " + text_of(n->name) + " has more than " + std::to_string(kAttributesMax) +
                       " attributes (signing it would take without bound)";
                return false;
            }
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
        for (xmlNodePtr c = n->children; c; c = c->next) todo.push_back({c, namespaces});
    }
    return true;
}

std::string attribute_text(xmlNodePtr n, const xmlChar* name, bool* present = nullptr) {
    xmlChar* raw = xmlGetProp(n, name);
    if (present) *present = raw != nullptr;
    std::string v = text_of(raw);
    if (raw) xmlFree(raw);
    return v;
}

// What a URI of a signature names inside the document: "" (or none: the whole document),
// "#id", "#xpointer(/)" or "#xpointer(id('id'))"; *id gets the Id ("" for the whole
// document). False for anything else: another file, an address, a device, or an XPointer
// expression that may take any time.
bool same_document_uri(const std::string& uri, std::string* id) {
    id->clear();
    if (uri.empty() || uri == "#xpointer(/)") return true;
    if (uri[0] != '#') return false;
    std::string name = uri.substr(1);
    for (const char* quote : {"'", "\""}) {
        const std::string open = std::string("xpointer(id(") + quote, close = std::string(quote) + "))";
        if (name.size() > open.size() + close.size() && name.rfind(open, 0) == 0 &&
            name.compare(name.size() - close.size(), close.size(), close) == 0)
            name = name.substr(open.size(), name.size() - open.size() - close.size());
    }
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == '(' || c == ')' || c == '\'' || c == '"' || c == '#' || c == '/') return false;
    *id = name;
    return true;
}

// Whether an XPath filter 2.0 expression is one that is followed: names of elements
// anywhere ("//dsig:Signature", several joined by "|"), which take one walk over the
// document; an expression with predicates, functions or steps may take any time.
bool followed_filter(const std::string& expression) {
    if (expression.empty() || expression.size() > 1024) return false;
    std::size_t pos = 0;
    while (true) {
        while (pos < expression.size() && std::isspace(static_cast<unsigned char>(expression[pos]))) ++pos;
        if (expression.compare(pos, 2, "//") != 0) return false;
        pos += 2;
        std::size_t name = pos, colons = 0;
        for (; pos < expression.size(); ++pos) {
            const unsigned char c = static_cast<unsigned char>(expression[pos]);
            if (c == ':') ++colons;
            else if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c >= 0x80)) break;
        }
        if (pos == name || colons > 1 || expression[name] == ':' || expression[pos - 1] == ':') return false;
        while (pos < expression.size() && std::isspace(static_cast<unsigned char>(expression[pos]))) ++pos;
        if (pos == expression.size()) return true;
        if (expression[pos] != '|') return false;
        ++pos;
    }
}

// Whether every signature of the document names only what lies inside it, in a way that
// takes bounded time, before anything of it is verified: each Reference (also those of a
// Manifest) and each RetrievalMethod names the whole document or an Id an element
// carries (same_document_uri), each transform of a reference is one of
// followed_transforms, each XPath filter a followed_filter. *why says which signature
// part names what.
bool references_followed(xmlDocPtr doc, const std::vector<xmlNodePtr>& sigs, std::string* why) {
    for (xmlNodePtr sig : sigs) {
        std::vector<xmlNodePtr> todo{sig->children};
        while (!todo.empty()) {
            xmlNodePtr n = todo.back();
            todo.pop_back();
            for (; n; n = n->next) {
                if (n->type != XML_ELEMENT_NODE) continue;
                todo.push_back(n->children);
                const bool reference = xmlSecCheckNodeName(n, xmlSecNodeReference, xmlSecDSigNs);
                const bool retrieval = xmlSecCheckNodeName(n, xmlSecNodeRetrievalMethod, xmlSecDSigNs);
                if (reference || retrieval) {
                    const std::string uri = attribute_text(n, xmlSecAttrURI);
                    std::string id;
                    if (!same_document_uri(uri, &id)) {
                        *why = "the file holds a signature whose " + std::string(reference ? "reference" : "key") +
                               " names something other than the document or an Id in it: \"" + uri +
                               "\" (only references inside the document are followed)";
                        return false;
                    }
                    if (!id.empty() && !xmlGetID(doc, BAD_CAST id.c_str())) {
                        *why = "the file holds a signature whose reference " + uri + " names no element";
                        return false;
                    }
                }
                if (xmlSecCheckNodeName(n, xmlSecNodeTransform, xmlSecDSigNs) && n->parent &&
                    xmlSecCheckNodeName(n->parent, xmlSecNodeTransforms, xmlSecDSigNs)) {
                    const std::string algorithm = attribute_text(n, xmlSecAttrAlgorithm);
                    bool followed = false;
                    for (xmlSecTransformId t : followed_transforms())
                        followed = followed || algorithm == text_of(t->href);
                    if (!followed) {
                        *why = "the file holds a signature whose reference uses the transform \"" + algorithm +
                               "\" (only canonical forms, the enveloped signature and element filters are followed)";
                        return false;
                    }
                }
                if (xmlSecCheckNodeName(n, xmlSecNodeXPath, xmlSecXPath2Ns)) {
                    xmlChar* raw = xmlNodeGetContent(n);
                    const std::string expression = text_of(raw);
                    if (raw) xmlFree(raw);
                    if (!followed_filter(expression)) {
                        *why = "the file holds a signature whose XPath filter \"" + expression +
                               "\" is not followed (only filters naming elements, //name, are)";
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool shift_jis_name(const std::string& name) {
    const std::string n = upper(name);
    return n == "SHIFT_JIS" || n == "SHIFT-JIS" || n == "SJIS" || n == "MS_KANJI" || n == "CSSHIFTJIS" || n == "X-SJIS";
}

// Whether a signed file is written in this encoding: those a verifier reads back as they
// were written (a character an encoding has no code for goes as a character reference):
// UTF-8, UTF-16, Shift_JIS and CP932, EUC-JP and the ISO-8859 ones. Others are refused
// (UTF-7 and HZ write the markup itself encoded, which no verifier reads).
bool writable_encoding(const std::string& name) {
    const std::string n = upper(name);
    if (n == "UTF-8" || n == "UTF8" || n == "UTF-16" || n == "UTF-16LE" || n == "UTF-16BE") return true;
    if (shift_jis_name(n) || n == "CP932" || n == "WINDOWS-31J" || n == "MS932" || n == "EUC-JP" || n == "EUCJP")
        return true;
    for (const char* prefix : {"ISO-8859-", "ISO8859-", "ISO_8859-"}) {
        const std::string p(prefix);
        if (n.size() > p.size() && n.size() <= p.size() + 2 && n.compare(0, p.size(), p) == 0 &&
            std::all_of(n.begin() + static_cast<long>(p.size()), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const int part = std::stoi(n.substr(p.size()));
            return part >= 1 && part <= 16 && part != 12;
        }
    }
    return false;
}

std::string unwritable_encoding(const std::string& encoding) {
    return "the document's encoding " + encoding +
           " is not one a signed file is written in (UTF-8, UTF-16, Shift_JIS, CP932, EUC-JP, ISO-8859-x): a verifier "
           "could not read it back";
}

// The encoding an XML declaration at the start of the bytes names (ASCII, after a UTF-8
// byte order mark); "" when there is none to read.
std::string declared_encoding(std::string_view bytes) {
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.remove_prefix(3);
    if (bytes.rfind("<?xml", 0) != 0) return "";
    bytes = bytes.substr(0, std::min<std::size_t>(bytes.find("?>"), 512));
    const std::size_t key = bytes.find("encoding");
    if (key == std::string_view::npos) return "";
    std::size_t pos = key + 8;
    while (pos < bytes.size() && (bytes[pos] == ' ' || bytes[pos] == '\t' || bytes[pos] == '\r' || bytes[pos] == '\n')) ++pos;
    if (pos >= bytes.size() || bytes[pos] != '=') return "";
    ++pos;
    while (pos < bytes.size() && (bytes[pos] == ' ' || bytes[pos] == '\t' || bytes[pos] == '\r' || bytes[pos] == '\n')) ++pos;
    if (pos >= bytes.size() || (bytes[pos] != '"' && bytes[pos] != '\'')) return "";
    const std::size_t end = bytes.find(bytes[pos], pos + 1);
    return end == std::string_view::npos ? "" : std::string(bytes.substr(pos + 1, end - pos - 1));
}

// The bytes as characters for crowded_start_tag: a UTF-16 document (its byte order mark)
// by its code units, every one past ASCII as 0x80; any other as it is (the encodings a
// signed file is written in keep the markup's ASCII bytes as they are, and never use them
// inside a character).
std::string markup_bytes(std::string_view bytes) {
    const bool le = bytes.rfind("\xFF\xFE", 0) == 0, be = bytes.rfind("\xFE\xFF", 0) == 0;
    if (!le && !be) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const unsigned hi = static_cast<unsigned char>(bytes[le ? i + 1 : i]), lo = static_cast<unsigned char>(bytes[le ? i : i + 1]);
        out.push_back(hi == 0 && lo < 0x80 ? static_cast<char>(lo) : '\x80');
    }
    return out;
}

// Whether a start tag of the document carries more than kAttributesMax attributes or
// kNamespacesMax namespace declarations, read from the bytes before the parser sees them:
// the parser compares each attribute of a tag with every one before it (200,000 on one
// element took minutes there alone). Each "=" outside quotes inside a start tag is one;
// comments, sections, declarations and processing instructions are passed over. *why names
// the element and the bound.
bool crowded_start_tag(std::string_view raw, std::string* why) {
    const std::string text = markup_bytes(raw);
    const std::string_view b(text);
    std::size_t pos = 0;
    auto skip_past = [&](std::string_view end) {
        const std::size_t at = b.find(end, pos);
        pos = at == std::string_view::npos ? b.size() : at + end.size();
    };
    while ((pos = b.find('<', pos)) != std::string_view::npos) {
        ++pos;
        if (b.compare(pos, 3, "!--") == 0) {
            skip_past("-->");
        } else if (b.compare(pos, 8, "![CDATA[") == 0) {
            skip_past("]]>");
        } else if (pos < b.size() && b[pos] == '?') {
            skip_past("?>");
        } else if (pos < b.size() && b[pos] == '!') {
            // A declaration (the DOCTYPE and its internal subset): its brackets and quotes.
            int depth = 0;
            char quote = 0;
            for (; pos < b.size(); ++pos) {
                const char c = b[pos];
                if (quote) quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'') quote = c;
                else if (c == '[') ++depth;
                else if (c == ']') --depth;
                else if (c == '>' && depth <= 0) break;
                else if (c == '<' && b.compare(pos, 4, "<!--") == 0) pos = std::min(b.size(), b.find("-->", pos)) - 1;
            }
        } else if (pos < b.size() && b[pos] != '/') {
            const std::size_t name = pos;
            while (pos < b.size() && !std::strchr(" \t\r\n/>", b[pos])) ++pos;
            const std::string element(b.substr(name, pos - name));
            std::size_t attributes = 0, namespaces = 0, word = pos;
            char quote = 0;
            for (; pos < b.size(); ++pos) {
                const char c = b[pos];
                if (quote) {
                    quote = c == quote ? 0 : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                } else if (c == '=') {
                    std::string_view before = b.substr(word, pos - word);
                    while (!before.empty() && std::isspace(static_cast<unsigned char>(before.front()))) before.remove_prefix(1);
                    const bool ns = before.rfind("xmlns", 0) == 0 && (before.size() == 5 || before[5] == ':' ||
                                                                       std::isspace(static_cast<unsigned char>(before[5])));
                    if (ns ? ++namespaces > kNamespacesMax : ++attributes > kAttributesMax) {
                        *why = "the element " + element + " has more than " +
                               (ns ? std::to_string(kNamespacesMax) + " namespace declarations in scope"
                                   : std::to_string(kAttributesMax) + " attributes") +
                               " (signing it would take without bound)";
                        return true;
                    }
                } else if (std::isspace(static_cast<unsigned char>(c))) {
                    word = pos;
                }
            }
        }
    }
    return false;
}

// The tree of a document to sign and the encoding its signed file is written in. A
// document declared Shift_JIS that holds characters only CP932 has (①, 髙: what Windows
// writes under that name) is read as CP932; its signed file keeps the declared name and
// carries those characters as character references, which every reader reads as they were.
XmlDoc read_to_sign(std::string_view bytes, std::string* why, bool* parameter_entities, std::string* encoding) {
    // What the parser itself would take without bound is refused before it reads: an
    // encoding no signed file is written in, a start tag past the bounds.
    const std::string declared = declared_encoding(bytes);
    if (!declared.empty() && !writable_encoding(declared)) {
        *encoding = declared;
        return nullptr;
    }
    if (crowded_start_tag(bytes, why)) return nullptr;
    XmlDoc doc = parse_document(bytes, why, parameter_entities);
    if (!doc && *why != kNoMemory && shift_jis_name(declared)) {
        std::string cp932_why;
        doc = parse_document(bytes, &cp932_why, parameter_entities, "CP932");
        if (!doc) *why = cp932_why;
    }
    if (doc) *encoding = shift_jis_name(declared) ? declared : doc->encoding ? text_of(doc->encoding) : "UTF-8";
    return doc;
}

// The checks of the signatures a tree holds, in the order signing makes them: every one
// names only what lies inside the document and verifies (the last against `last_root`
// when given); *why the reason of a refusal, `made` telling the signature made now apart.
bool signatures_hold(xmlDocPtr doc, const std::string* last_root, std::string* why, bool made) {
    std::vector<xmlNodePtr> sigs;
    find_signatures(xmlDocGetRootElement(doc), &sigs);
    if (!references_followed(doc, sigs, why)) return false;
    const std::vector<std::size_t> failing = failing_signatures(doc, last_root);
    if (failing.empty()) return true;
    if (!made) *why = "the file holds a signature that does not verify";
    else if (failing.back() + 1 == sigs.size())
        *why = "the signature made does not verify with its certificate";
    else
        *why = "signing would break a signature the file already holds (it covers the whole document)";
    return false;
}

// The signed bytes as a verifier reads them: parsed anew from the bytes (in the encoding
// they declare, no network, no DTD read), the usual Id attributes registered, every
// signature verified, the last one (made now) against `root` when given.
bool signed_bytes_hold(std::string_view bytes, const std::string* root, const std::string& encoding, std::string* why) {
    std::string reason;
    XmlDoc doc = parse_document(bytes, &reason);
    if (!doc && reason == kNoMemory) throw std::bad_alloc();
    // The signature made declares three namespaces of its own (its own and, on its filter,
    // the filter's and the prefix the filter's expression uses): three more in scope there.
    if (!doc || !check_document(doc.get(), &reason, kNamespacesMax + 3)) {
        *why = "the signed file written in " + encoding + " does not read back as it was signed (" + reason + ")";
        return false;
    }
    if (!signatures_hold(doc.get(), root, &reason, true)) {
        *why = "the signed file written in " + encoding + " does not verify when read back (" + reason + ")";
        return false;
    }
    return true;
}

struct XmlFree {
    void operator()(xmlChar* p) const { xmlFree(p); }
};

// The signed document's bytes, verified as read back; empty until then.
struct SignedBytes {
    std::unique_ptr<xmlChar, XmlFree> data;
    int size = 0;
    std::string_view view() const { return {reinterpret_cast<const char*>(data.get()), static_cast<std::size_t>(size)}; }
};

// Everything of signing but writing the signed file: reads, computes and checks, and
// leaves nothing on disk, so an ending signal may cut it short (standin::abandonable).
int sign_in_memory(const Certificate& cert, std::string_view source, SignedBytes* out, std::string* why) {
    auto set = [&](const std::string& text) {
        if (why) *why = text;
    };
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
    std::string encoding;
    {
        // The bytes go once the tree is built: the tree is all that is kept.
        auto bytes = read_document(source, &reason);
        if (bytes) doc = read_to_sign(*bytes, &reason, &parameter_entities, &encoding);
        if (!doc && reason == kNoMemory) throw std::bad_alloc();
        if (!doc && !encoding.empty()) {
            set(unwritable_encoding(encoding));
            return kSignFailed;
        }
        if (!doc && reason.rfind("the element ", 0) == 0) {
            set(reason);
            return kSignFailed;
        }
        if (!doc) {
            set("the file to sign is " + reason);
            return kSourceNotXml;
        }
    }
    if (!writable_encoding(encoding)) {
        set(unwritable_encoding(encoding));
        return kSignFailed;
    }
    if (parameter_entities) {
        // Also one declared nowhere: what it stands for is unknown here.
        set("the document's DTD refers to a parameter entity (parameter entities are not expanded, so what they "
            "declare is not applied)");
        return kSignFailed;
    }
    // A signature the file holds already must name only what lies inside the document and
    // verify now, or no new one is added to it.
    if (!check_document(doc.get(), &reason) || !signatures_hold(doc.get(), nullptr, &reason, false)) {
        set(reason);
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
    // Checked on the signed tree first (a failure here is the signature's, not the
    // encoding's): every signature of the file verifies, the new one with the certificate
    // it carries against the root of the chain checked above.
    if (!signatures_hold(doc.get(), &chain.back(), &reason, true)) {
        set(reason);
        return kSignFailed;
    }
    // Then as a verifier reads the bytes: written out in the document's encoding, the tree
    // freed, the bytes parsed anew and every signature verified again. Only those bytes are
    // ever written.
    xmlChar* dumped = nullptr;
    xmlDocDumpMemoryEnc(doc.get(), &dumped, &out->size, encoding.c_str());
    out->data.reset(dumped);
    doc.reset();
    if (!out->data || out->size <= 0) {
        set("the signed document cannot be written out in " + encoding);
        return kSignFailed;
    }
    if (!signed_bytes_hold(out->view(), &chain.back(), encoding, &reason)) {
        set(reason);
        return kSignFailed;
    }
    return kSigned;
}

}  // namespace

int sign_file(const Certificate& cert, std::string_view source, std::string_view target, std::string* why) {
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
    // Memory running out for one document (its tree takes many times its size) fails that
    // document alone: what it held is freed on the way out, and the next one is signed.
    try {
        SignedBytes bytes;
        const int code = standin::abandonable([&] { return sign_in_memory(cert, source, &bytes, why); });
        if (code != kSigned) return code;
        if (!plat::fs::write_file(target, bytes.view())) {
            set("the signed file cannot be written");
            return kWriteFailed;
        }
        return kSigned;
    } catch (const std::bad_alloc&) {
        set(kNoMemory);
        return kSignFailed;
    }
}

bool document_signable(std::string_view bytes, std::string* why) {
    std::string reason, encoding;
    bool parameter_entities = false;
    XmlDoc doc = read_to_sign(bytes, &reason, &parameter_entities, &encoding);
    if (!encoding.empty() && !writable_encoding(encoding)) reason = unwritable_encoding(encoding);
    bool ok = doc && writable_encoding(encoding) && !parameter_entities && check_document(doc.get(), &reason) &&
              signatures_hold(doc.get(), nullptr, &reason, false);
    if (!ok && why) *why = reason;
    return ok;
}

bool signed_bytes_verify(std::string_view bytes, std::string* why) {
    std::string reason;
    const bool ok = signed_bytes_hold(bytes, nullptr, "its encoding", &reason);
    if (!ok && why) *why = reason;
    return ok;
}

}  // namespace efile
