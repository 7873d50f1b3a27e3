// PDF helpers of the bookmark tests (link libqpdf): a small PDF of N pages, the outline
// tree of a PDF read back with its target pages, and `qpdf --check` run as a program.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plat/base/process/process.h"

namespace qel_test {

// Writes a PDF of `pages` empty A4 pages, each with its number drawn on it.
inline void make_pdf(const std::filesystem::path& path, int pages) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 1; i <= pages; ++i) {
        auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        auto content = QPDFObjectHandle::newStream(
            &pdf, "BT /F1 48 Tf 100 700 Td (Page " + std::to_string(i) + ") Tj ET");
        auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 595 842] /Resources << /Font << >> >> >>"));
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Contents", content);
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

struct OutlineEntry {
    std::string title;  // UTF-8
    int page = 0;       // target page from 1; 0 when it names no page of the document
    int count = 0;      // /Count (positive: open)
    std::vector<OutlineEntry> kids;
};

// The outline tree of a PDF; nullopt when it cannot be read.
inline std::optional<std::vector<OutlineEntry>> read_outlines(const std::filesystem::path& path) {
    try {
        QPDF pdf;
        pdf.processFile(path.c_str());
        std::map<QPDFObjGen, int> page_no;
        int n = 0;
        for (auto& p : QPDFPageDocumentHelper(pdf).getAllPages()) page_no[p.getObjectHandle().getObjGen()] = ++n;
        QPDFOutlineDocumentHelper outlines(pdf);
        std::function<std::vector<OutlineEntry>(std::vector<QPDFOutlineObjectHelper>)> walk =
            [&](std::vector<QPDFOutlineObjectHelper> items) {
                std::vector<OutlineEntry> out;
                for (auto& o : items) {
                    OutlineEntry e;
                    e.title = o.getTitle();
                    auto page = o.getDestPage();
                    auto it = page.isNull() ? page_no.end() : page_no.find(page.getObjGen());
                    e.page = it == page_no.end() ? 0 : it->second;
                    e.count = o.getCount();
                    e.kids = walk(o.getKids());
                    out.push_back(std::move(e));
                }
                return out;
            };
        return walk(outlines.getTopLevelOutlines());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// `qpdf --check` on the file: true when it ends with 0 (no errors, no warnings).
inline bool qpdf_check(const std::filesystem::path& path) {
    std::filesystem::path qpdf;
    const char* dirs = std::getenv("PATH");
    std::string rest = dirs ? dirs : "/usr/bin";
    for (size_t at = 0; at <= rest.size();) {
        size_t end = rest.find(':', at);
        if (end == std::string::npos) end = rest.size();
        auto candidate = std::filesystem::path(rest.substr(at, end - at)) / "qpdf";
        if (::access(candidate.c_str(), X_OK) == 0) {
            qpdf = candidate;
            break;
        }
        at = end + 1;
    }
    if (qpdf.empty()) return false;
    auto p = plat::process::start_host(qpdf, {"--check", path.string()});
    if (!p || p->wait(60000) != plat::process::WAIT_OBJECT_0) return false;
    return p->exit_code() == 0u;
}

}  // namespace qel_test
