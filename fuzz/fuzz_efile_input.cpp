// Fuzz target for what the e-filing stand-ins read from outside: arbitrary bytes as a
// document to sign (efile::document_signable: the signer's reading of the bytes, the
// checks of what a document may hold, and the check of every signature it holds, its
// references and its verification) and as signed bytes read back (efile::signed_bytes_verify),
// and their first line as a command line of the signing and send programs
// (efile::parse_items, efile::mask_item). Properties:
// - no reference outside the document is ever opened: every input opener of libxml2 and
//   of the signature library is replaced by one that only notes the attempt, and none may
//   be made (a signature naming a file, an address or a device is refused unread);
// - bounded time: a document that passes has at most kAttributesMax attributes on an
//   element and kNamespacesMax namespace declarations in scope of one, counted here on a
//   reading of its own, every signature it holds names the document or an Id inside it,
//   and one input never takes longer than kInputSeconds;
// - the items of a command line that reads are its markers' texts, each once and in
//   order, and every password of a line is masked, whatever the line.
// fuzz-libs: qel_efile_standin
// fuzz-max-len: 262144 (a document with elements past both bounds, and signatures)
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <xmlsec/io.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "standins/efile/efile_common.h"
#include "standins/efile/efile_sign.h"

namespace {

constexpr double kInputSeconds = 20.0;  // far above a bounded input's time under the sanitizers

std::atomic<int> g_opened{0};

// Every URI any reader tries to open comes here and is refused.
int match_any(const char*) {
    ++g_opened;
    return 1;
}
void* open_none(const char*) { return nullptr; }
int read_none(void*, char*, int) { return -1; }
int close_none(void*) { return 0; }

void init_once() {
    static const bool done = [] {
        std::string why;
        CHECK(efile::sign_init(&why));
        xmlRegisterInputCallbacks(match_any, open_none, read_none, close_none);
        xmlSecIOCleanupCallbacks();
        CHECK(xmlSecIORegisterCallbacks(match_any, open_none, read_none, close_none) >= 0);
        return true;
    }();
    (void)done;
}

std::string text_of(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// The largest attribute count of an element and namespace declarations in scope of one,
// and whether every URI of a signature element names the document itself or an Id in it.
struct Shape {
    std::size_t attributes = 0, namespaces = 0;
    bool inside = true;
};

void walk(xmlNodePtr n, std::size_t in_scope, bool in_signature, Shape* s) {
    static const std::string kDsig = "http://www.w3.org/2000/09/xmldsig#";
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        std::size_t here = in_scope, attributes = 0;
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) ++here;
        for (xmlAttrPtr a = n->properties; a; a = a->next) ++attributes;
        s->attributes = std::max(s->attributes, attributes);
        s->namespaces = std::max(s->namespaces, here);
        const bool dsig = n->ns && text_of(n->ns->href) == kDsig;
        const bool sig = in_signature || (dsig && text_of(n->name) == "Signature");
        if (sig && dsig) {
            xmlChar* raw = xmlGetProp(n, BAD_CAST "URI");
            if (raw) {
                const std::string uri = text_of(raw);
                s->inside = s->inside && (uri.empty() || uri[0] == '#');
                xmlFree(raw);
            }
        }
        walk(n->children, here, sig, s);
    }
}

// Every key reading as "password" (any case, blanks before its '=') is followed by "****".
bool passwords_masked(std::string_view line) {
    for (std::size_t pos = 0; pos + 8 <= line.size(); ++pos) {
        std::size_t i = 0;
        while (i < 8 && std::tolower(static_cast<unsigned char>(line[pos + i])) == "password"[i]) ++i;
        if (i < 8) continue;
        std::size_t eq = pos + 8;
        while (eq < line.size() && (line[eq] == ' ' || line[eq] == '\t')) ++eq;
        if (eq < line.size() && line[eq] == '=' && line.substr(eq + 1, 4) != "****") return false;
    }
    return true;
}

void check_command_line(std::string_view line) {
    static const std::vector<std::vector<std::string>> kMarkerSets = {
        {" PUT=", " RET="},
        {" MODE=", " USER_ID=", " USER_NAME=", " PASSWORD=", " RET=", " PUT=", " DAIRI=", " PAYER_ID=", " GET="},
    };
    for (const auto& markers : kMarkerSets) {
        std::string error;
        const auto items = efile::parse_items(line, markers, &error);
        if (items) {
            // The items and the text before them make up the line, in order.
            std::string joined = items->program;
            for (const auto& m : markers) joined += m + (*items)[m];
            CHECK(joined == line);
        } else {
            CHECK(!error.empty());
        }
        CHECK(passwords_masked(efile::mask_item(line, markers, " PASSWORD=")));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    init_once();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto start = std::chrono::steady_clock::now();
    g_opened = 0;

    check_command_line(bytes.substr(0, std::min(bytes.find('\n'), std::size_t{32767})));

    std::string why;
    const bool signable = efile::document_signable(bytes, &why);
    CHECK(signable || !why.empty());
    if (signable) {
        xmlDocPtr own = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!own)  // declared Shift_JIS with characters only CP932 has: the signer reads it so
            own = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "CP932",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        CHECK(own);
        Shape shape;
        walk(xmlDocGetRootElement(own), 0, false, &shape);
        xmlFreeDoc(own);
        CHECK(shape.attributes <= efile::kAttributesMax);
        CHECK(shape.namespaces <= efile::kNamespacesMax);
        CHECK(shape.inside);
    }
    std::string read_back;
    efile::signed_bytes_verify(bytes, &read_back);

    CHECK(g_opened == 0);
    CHECK(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < kInputSeconds);
    return 0;
}
