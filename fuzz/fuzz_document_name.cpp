// Fuzz target for the document name of a folder run (quill::job::DocumentName): the parts an
// information file gives (its own name and the DATA keys nendo, username, program_name,
// usercode), the extra characters to replace ($pdf_fn_string) and the mode ($pdf_fn_check),
// as lines of the input: base, nendo, user, program, usercode, fn_string, then one byte of
// mode ('0'-'2') and one of $pdf_fn_length ('0' or '1'). CP932 bytes, as the file holds them.
//
// Checks, for every input: a name given is one file name every file named after it fits:
//  - CP932 text of at most 248 bytes in UTF-8 ("<name>_bk.pdf" fits 255 bytes);
//  - no control character, no separator ('\', '/') and no drive colon, and no leading dot or
//    blank (never a path, "." or ".." or a hidden file);
//  - never the name of another document's bookmarked copy ("<name>_bk.pdf"): it does not end
//    in "_bk" (any case);
//  - $pdf_fn_length only ever goes from 0 to 1, and the same parts give the same name.
// fuzz-libs: qel_print_job
// fuzz-max-len: 2048 (each part past the 200-character and 248-byte bounds)
#include "plat/base/text/text.h"
#include "print/job/docname.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fault(const char* what, const std::string& name) {
    std::fprintf(stderr, "fuzz_document_name: %s [%s]\n", what, name.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (lines.size() < 7) {
        const std::size_t end = in.find('\n', at);
        lines.emplace_back(in.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    lines.resize(7);
    quill::job::DocumentNameParts parts;
    parts.base = lines[0];
    parts.nendo = lines[1];
    parts.user = lines[2];
    parts.program = lines[3];
    if (!lines[4].empty()) parts.usercode = lines[4];
    const std::string& flags = lines[6];
    const int check = flags.empty() ? 0 : (flags[0] - '0') % 3;
    const int length_before = flags.size() > 1 && flags[1] == '1' ? 1 : 0;
    int length = length_before;
    const std::optional<std::string> name = quill::job::DocumentName(parts, lines[5], check < 0 ? 0 : check, &length);
    if (length != length_before && !(length_before == 0 && length == 1)) fault("$pdf_fn_length went back", "");
    int again_length = length_before;
    if (quill::job::DocumentName(parts, lines[5], check < 0 ? 0 : check, &again_length) != name)
        fault("the same parts gave another name", name.value_or(""));
    if (!name || name->empty()) return 0;
    const std::string utf8 = plat::text::cp932_to_utf8(*name);
    if (utf8.size() > 248) fault("name over 248 bytes of UTF-8", utf8);
    const std::u16string u = plat::text::cp932_to_utf16(*name);
    for (char16_t c : u)
        if (c < 0x20 || c == 0x7F || c == u'\\' || c == u'/' || c == u':') fault("no one file name", utf8);
    if (u[0] == u'.' || u[0] <= 0x20) fault("a leading dot or blank", utf8);
    // A bookmarked copy is "<document name>_bk.pdf": no document name ends in "_bk".
    const std::size_t end = u.size();
    if (end >= 3 && u[end - 3] == u'_' && (u[end - 2] | 0x20) == u'b' && (u[end - 1] | 0x20) == u'k')
        fault("the name of a bookmarked copy", utf8);
    return 0;
}
