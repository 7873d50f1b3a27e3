// Kestrum.exe stand-in: the schema check program. The form window starts it as
//   <folder>Kestrum.exe XML=<XTX file> RET=<result file> HWND=<main window>
// and relies on the result file at RET.
//
// The XTX file is validated with libxml2 against the schema "schema\<root element>.xsd"
// beside the program (no network access, no entity expansion). The result file
// (efile_common.h) says OK (CODE=0), NG (CODE=1, the schema's complaints as
// "<line>: <text>" lines under "[ERRORS]") or ERROR (CODE -1 no XTX file, -2 no XML
// document, -3 no schema for its root element, -4 the schema itself is unusable, -9 the
// command line cannot be read). Before the check the result file holds the answer of a run
// that has not ended (efile_common.h begin_run); a result path where that cannot be written,
// or the XTX file itself, gets nothing. Exit status: 0 OK, 1 NG, 2 ERROR, 3 no result written,
// 4 the result path is held by another run (nothing written).
#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>
#include <libxml/xmlversion.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "standins/efile/result_clash.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "standins/efile/efile_common.h"
#include "standins/result_file.h"

namespace {

const std::vector<std::string> kMarkers = {" XML=", " RET=", " HWND="};

struct Errors {
    std::vector<std::string> lines;
};

#if LIBXML_VERSION >= 21200
using ErrorPtr = const xmlError*;
#else
using ErrorPtr = xmlError*;
#endif

void collect(void* ctx, ErrorPtr e) {
    auto* errors = static_cast<Errors*>(ctx);
    if (!e || errors->lines.size() >= 100) return;
    std::string msg = e->message ? e->message : "error";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    errors->lines.push_back(std::to_string(e->line) + ": " + msg);
}

int finish(const efile::Result& r) {
    if (!efile::finish_run(r)) {
        std::fprintf(stderr, "Kestrum: the result file cannot be written\n");
        efile::log_line("Kestrum result not written");
        return 3;
    }
    efile::log_line("Kestrum result " + r.word + " " + std::to_string(r.code));
    return r.word == "OK" ? 0 : r.word == "NG" ? 1 : 2;
}

}  // namespace

int main() {
    plat::process::init();
    standin::hold_end_signals();
    const std::string line = plat::process::command_line();
    efile::log_line_cp932("Kestrum" + line.substr(std::min(line.size(), line.find(' '))));
    std::string error;
    auto items = efile::parse_items(line, kMarkers, &error);
    if (!items) {
        std::fprintf(stderr, "Kestrum: %s\n", error.c_str());
        efile::log_line("Kestrum refused " + error);
        return 3;
    }
    const std::string& xml = (*items)[" XML="];
    const std::string& ret = (*items)[" RET="];
    // A result written over the file to check would destroy it.
    if (auto clash = efile::result_clash(ret, xml, "the XML file")) return efile::refuse_clashing_result("Kestrum", ret, *clash);
    bool busy = false;
    std::string lock_error;
    if (!efile::begin_run(ret, &busy, &lock_error)) {
        if (busy) return efile::refuse_busy_result("Kestrum", "");
        return efile::refuse_unwritable_result("Kestrum", "", lock_error);
    }
    efile::Result r;
    r.add("XML", xml);

    xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
    std::string root, why;
    if (xml.empty() || !plat::fs::exists(xml) || plat::fs::is_directory(xml)) {
        r.code = -1;
        r.add("MESSAGE", "XTX file not found");
        return finish(r);
    }
    if (!efile::read_xml_root(xml, &root, &why)) {
        r.code = -2;
        r.add("MESSAGE", plat::text::utf8_to_cp932(why));
        return finish(r);
    }
    const std::string schema = efile::own_windows_folder() + "\\schema\\" + plat::text::utf8_to_cp932(root) + ".xsd";
    r.add("SCHEMA", schema);
    auto schema_host = plat::path::to_host(schema);
    if (!schema_host || !plat::fs::exists(schema)) {
        r.code = -3;
        r.add("MESSAGE", plat::text::utf8_to_cp932("no schema for the root element " + root));
        return finish(r);
    }
    xmlSchemaParserCtxtPtr pctx = xmlSchemaNewParserCtxt(schema_host->c_str());
    Errors schema_errors;
    if (pctx) xmlSchemaSetParserStructuredErrors(pctx, collect, &schema_errors);
    xmlSchemaPtr xsd = pctx ? xmlSchemaParse(pctx) : nullptr;
    if (pctx) xmlSchemaFreeParserCtxt(pctx);
    if (!xsd) {
        r.code = -4;
        r.add("MESSAGE", "the schema cannot be used");
        r.tail.push_back("[ERRORS]");
        for (const auto& l : schema_errors.lines) r.tail.push_back(plat::text::utf8_to_cp932(l));
        return finish(r);
    }
    auto xml_host = plat::path::to_host(xml);
    xmlDocPtr doc = xmlReadFile(xml_host->c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    Errors errors;
    int verdict = -1;
    if (doc) {
        xmlSchemaValidCtxtPtr vctx = xmlSchemaNewValidCtxt(xsd);
        if (vctx) {
            xmlSchemaSetValidStructuredErrors(vctx, collect, &errors);
            verdict = xmlSchemaValidateDoc(vctx, doc);
            xmlSchemaFreeValidCtxt(vctx);
        }
        xmlFreeDoc(doc);
    }
    xmlSchemaFree(xsd);
    if (verdict == 0) {
        r.word = "OK";
        r.code = 0;
    } else if (verdict > 0) {
        r.word = "NG";
        r.code = 1;
        r.tail.push_back("[ERRORS]");
        for (const auto& l : errors.lines) r.tail.push_back(plat::text::utf8_to_cp932(l));
    } else {
        r.code = -2;
        r.add("MESSAGE", "the XTX file cannot be validated");
    }
    return finish(r);
}
