// Istrel.exe stand-in: the XTX preview program. The form window starts it in one of two
// forms:
//   <folder>Istrel.exe -hw=<window> -bm=<button> -xf=<XTX file> -md=<mode> -db=0 -rt=<result>
//   <folder>Istrel.exe 0 <button>  <XTX file> 0  <result>          (the older form)
// and relies on the result file at the result path.
//
// The preview reads the XTX file as an XML document (libxml2, no network, no entity
// expansion) and writes the result file (efile_common.h): OK (CODE=0) with what it showed
// (FILE, ROOT, SIZE) and what it was given (FORM, BUTTON, MODE, WINDOW); or ERROR with
// CODE -1 (no XTX file), -2 (no XML document), -9 (the command line cannot be read, then
// nothing can be written when no result path is known). Before the preview the result file
// holds the answer of a run that has not ended (efile_common.h begin_run); a result path
// where that cannot be written, or the XTX file itself, gets nothing. Exit status: 0 OK, 2 ERROR, 3 no
// result written, 4 the result path is held by another run (nothing written).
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

const std::vector<std::string> kMarkers = {" -hw=", " -bm=", " -xf=", " -md=", " -db=", " -rt="};

int finish(const efile::Result& r) {
    if (!efile::finish_run(r)) {
        std::fprintf(stderr, "Istrel: the result file cannot be written\n");
        efile::log_line("Istrel result not written");
        return 3;
    }
    efile::log_line("Istrel result " + r.word + " " + std::to_string(r.code));
    return r.word == "OK" ? 0 : 2;
}

// The older form: " 0 <button>  <XTX file> 0  <result>".
bool parse_old(const std::string& rest, std::string* button, std::string* xtx, std::string* ret) {
    if (rest.rfind(" 0 ", 0) != 0) return false;
    size_t b = 3;
    size_t gap = rest.find("  ", b);
    if (gap == std::string::npos) return false;
    size_t sep = rest.rfind(" 0  ");
    if (sep == std::string::npos || sep < gap + 2) return false;
    *button = rest.substr(b, gap - b);
    *xtx = rest.substr(gap + 2, sep - (gap + 2));
    *ret = rest.substr(sep + 4);
    return true;
}

}  // namespace

int main() {
    plat::process::init();
    standin::hold_end_signals();
    const std::string line = plat::process::command_line();
    const size_t first_blank = std::min(line.size(), line.find(' '));
    const std::string rest = line.substr(first_blank);
    efile::log_line_cp932("Istrel" + rest);
    efile::Result r;
    std::string xtx, ret, error;
    if (rest.rfind(" -", 0) == 0) {
        auto items = efile::parse_items(line, kMarkers, &error);
        if (!items) {
            std::fprintf(stderr, "Istrel: %s\n", error.c_str());
            efile::log_line("Istrel refused " + error);
            return 3;
        }
        xtx = (*items)[" -xf="];
        ret = (*items)[" -rt="];
        r.add("FORM", "NEW");
        r.add("BUTTON", (*items)[" -bm="]);
        r.add("MODE", (*items)[" -md="]);
        r.add("WINDOW", (*items)[" -hw="]);
    } else {
        std::string button;
        if (!parse_old(rest, &button, &xtx, &ret)) {
            std::fprintf(stderr, "Istrel: the command line cannot be read\n");
            efile::log_line("Istrel refused the command line cannot be read");
            return 3;
        }
        r.add("FORM", "OLD");
        r.add("BUTTON", button);
    }
    // A result written over the XTX file would destroy it.
    if (auto clash = efile::result_clash(ret, xtx, "the XTX file")) return efile::refuse_clashing_result("Istrel", ret, *clash);
    bool busy = false;
    std::string lock_error;
    if (!efile::begin_run(ret, &busy, &lock_error)) {
        if (busy) return efile::refuse_busy_result("Istrel", "");
        return efile::refuse_unwritable_result("Istrel", "", lock_error);
    }
    r.add("FILE", xtx);
    if (xtx.empty() || !plat::fs::exists(xtx) || plat::fs::is_directory(xtx)) {
        r.code = -1;
        r.add("MESSAGE", "XTX file not found");
        return finish(r);
    }
    std::string root, why;
    if (!efile::read_xml_root(xtx, &root, &why)) {
        r.code = -2;
        r.add("MESSAGE", plat::text::utf8_to_cp932(why));
        return finish(r);
    }
    r.word = "OK";
    r.code = 0;
    r.add("ROOT", plat::text::utf8_to_cp932(root));
    r.add("SIZE", std::to_string(plat::fs::file_size(xtx).value_or(0)));
    return finish(r);
}
