/*
 * Reads PEM files through the plat::fs gate and turns PEM text already in memory into OpenSSL
 * objects. Each parser wraps the text in a read-only memory BIO, which BioPtr frees on return.
 * read_pem_file sorts failures into an error number and a reason for the caller's message.
 */
#include "relay/pem_memory.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "plat/base/fs/fs.h"

namespace relay {

namespace {

struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
using BioPtr = std::unique_ptr<BIO, BioFree>;

// A read-only memory BIO over the text (the texts are bounded far below INT_MAX).
BioPtr memory_bio(std::string_view text) {
    // A length beyond INT32_MAX cannot be passed as BIO_new_mem_buf's int, so it gives a null BIO,
    // which every caller treats as no result.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

PemFile read_pem_file(const std::filesystem::path& file, std::uint64_t max) {
    PemFile out;
    bool more = false, not_regular = false;
    errno = 0;
    out.text = plat::fs::read_regular_host_file(file, max, &more, &not_regular);
    if (out.text && !more) return out;
    // A text with more still unread is over max, so it is dropped and reported as EFBIG rather
    // than parsed in part.
    if (out.text) {
        out.text.reset();
        out.error = EFBIG;
        out.why = std::strerror(EFBIG);
        return out;
    }
    // errno was cleared before the read, so a stale value is not taken; EIO is used when the gate
    // set none.
    out.error = errno > 0 ? errno : EIO;
    std::error_code ec;
    // A folder is also refused as not regular, but it gets EISDIR and the system's text instead of
    // the odd flag.
    if (not_regular && std::filesystem::is_directory(file, ec)) {
        out.error = EISDIR;
    } else if (not_regular) {
        out.odd = true;
        out.why = "not a regular file (a FIFO, a device or a socket is never read)";
        return out;
    }
    out.why = std::strerror(out.error);
    return out;
}

int add_pem_to_store(X509_STORE* store, std::string_view pem) {
    BioPtr bio = memory_bio(pem);
    STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    // The error queue is cleared so that this failure does not turn up in a later OpenSSL message.
    if (!infos) {
        ERR_clear_error();
        return -1;
    }
    int added = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        // An entry counts only when the store accepts it; one the store refuses is not counted and
        // does not stop the loop.
        if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1) ++added;
        if (info->crl && X509_STORE_add_crl(store, info->crl) == 1) ++added;
    }
    // Frees the stack and each entry with its objects; the store keeps its own references to the
    // ones it took.
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
    return added;
}

std::vector<X509Ptr> pem_certificates(std::string_view pem) {
    std::vector<X509Ptr> out;
    BioPtr bio = memory_bio(pem);
    if (!bio) return out;
    while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x);
    // The end of the text is no error; a block that does not parse stays on the error
    // queue for the caller's message when nothing was read.
    if (!out.empty()) ERR_clear_error();
    return out;
}

EvpPkeyPtr pem_private_key(std::string_view pem) {
    BioPtr bio = memory_bio(pem);
    return EvpPkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

}  // namespace relay
