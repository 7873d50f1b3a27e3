// The certificate store and the XML signature of the signing stand-ins.
//
// The store is the folder "cert" beside the signing component (for the national-tax
// library qel\ulex\bin\cert, for the local-tax program qel\ulex\bin\ltax2\bin\cert): every
// PKCS#12 file in it ("*.p12", "*.pfx") with its key and certificate, readable without a
// passphrase, is one certificate on offer. Signing turns an XML file into a signed copy
// with an enveloped XML signature (RSA-SHA256 over the exclusive canonical form of the
// whole document without its Signature elements, so signatures of several signers stand
// side by side; the signer's certificate and its verified chain, nothing else of the
// file, in KeyInfo/X509Data), which `xmlsec1 --verify` checks against the root. Before a
// signed file is written, every signature in it is verified as a verifier does.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace efile {

// One certificate of the chain a PKCS#12 file carries with the key (the issuers).
struct Issuer {
    std::string subject;      // one line (UTF-8)
    std::string not_before;   // "yyyy/mm/dd hh:mm:ss", local time
    std::string not_after;
    std::time_t valid_from = 0;  // seconds since 1970 (UTC)
    std::time_t valid_to = 0;
    std::string der;  // the certificate itself (DER)
};

struct Certificate {
    std::string file;         // Windows path (CP932) of the PKCS#12 file
    std::string subject;      // the certificate's subject, one line (UTF-8)
    std::string not_before;   // "yyyy/mm/dd hh:mm:ss", local time
    std::string not_after;
    std::time_t valid_from = 0;  // the same two moments, seconds since 1970 (UTC)
    std::time_t valid_to = 0;
    std::vector<Issuer> issuers;  // the other certificates of the file (its chain)
    std::string der;  // the certificate itself (DER)
    std::string label() const;  // what the choice list shows (UTF-8)
};

// Whether the certificate may sign at the moment `now`, since a signature whose chain does
// not hold at signing time verifies nowhere:
// - it and every certificate of its chain (the issuers in its PKCS#12 file) not before its
//   start, not after its end; *why then names the date that refuses it (an issuer's with
//   its subject);
// - its chain verifies as a verifier checks it at that moment: built from the certificate
//   through the issuers of the file up to a self-signed one of the file (the root a
//   verifier trusts), every signature right, every issuer a CA (basicConstraints) allowed
//   to sign certificates (keyUsage keyCertSign, when the extension is there);
// - its own keyUsage, when the extension is there, allows signing (digitalSignature or
//   nonRepudiation).
// *why gets the reason of a refusal (UTF-8).
bool valid_at(const Certificate& cert, std::time_t now, std::string* why);

// The certificates of a store folder (Windows path), sorted by file name. Files that hold
// no usable key and certificate go to *problems (UTF-8, one text each).
std::vector<Certificate> list_store(std::string_view store_folder, std::vector<std::string>* problems);

// The signing library: set up before the first signature, shut down at the end.
bool sign_init(std::string* why);
void sign_shutdown();

// Sign results.
enum SignCode : int {
    kSigned = 1,
    kSourceMissing = -1,
    kSourceNotXml = -2,
    kSignFailed = -3,
    kWriteFailed = -4,
    kBadArguments = -5,
    kCertificateNotValid = -6,  // refused by valid_at (period, chain, key usage): nothing is signed
};

// What a document to sign may hold, so that it signs in a time that grows with its size:
// attributes on one element, namespace declarations in scope of one element (its own and
// its ancestors'). A document past either is refused with the bound as the reason.
constexpr std::size_t kAttributesMax = 256;
constexpr std::size_t kNamespacesMax = 32;

// Signs source into target (Windows paths, CP932) with the certificate's key. *why gets
// the reason of a failure (UTF-8). The target is written whole or not at all, and only
// with bytes that were parsed anew as a verifier parses them and whose every signature
// verified. A certificate that valid_at refuses at the time of signing signs nothing
// (kCertificateNotValid). Inside a run's step (standins/result_file.h) everything but
// the writing of the target may be cut short by an ending signal.
int sign_file(const Certificate& cert, std::string_view source, std::string_view target, std::string* why);

// The checks sign_file makes of a document's bytes before it signs (the reading, its
// encoding, what it may hold, and each signature it holds: naming only what lies inside
// it, and verifying); *why the reason of a refusal. sign_init must have been called.
bool document_signable(std::string_view bytes, std::string* why);
// The read-back check of signed bytes that sign_file makes before it writes them (every
// signature verifies; carried certificates taken as they are); *why the reason.
bool signed_bytes_verify(std::string_view bytes, std::string* why);

}  // namespace efile
