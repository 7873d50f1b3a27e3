// Document name and bookmark list of a folder run.
#include "print/job/docname.h"

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "print/job/filectl.h"

namespace quill::job {

using plat::text::sj;

namespace {

constexpr size_t kMaxName = 200;
// The name becomes file names: the bookmark list "<name>.csv", the PDF a PDF printer writes
// as "<job name>.pdf", and the bookmarked copy the bookmark screen makes of that PDF,
// "<name>_bk.pdf", the longest ending (7 bytes). A Linux file name takes 255 bytes, and the
// file system holds the name in UTF-8 (three bytes for a kanji or a half-width kana).
constexpr size_t kMaxNameBytes = 255 - 7;

// The file name of a Windows path without its extension.
std::string base_name(const std::string& path) {
    size_t sep = plat::path::last_separator(path);
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    size_t dot = plat::text::rfind_char_cp932(name, '.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

// Whatever the settings asked for, the name names one file of the PDF folder: control
// characters go, separators and drive colons become their full-width forms, and no
// leading dots or blanks remain (no "." or ".." and no hidden file).
std::u16string one_file_name(std::u16string name) {
    std::u16string out;
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F) continue;
        if (c == u'\\') out += u'\uFFE5';
        else if (c == u'/') out += u'\uFF0F';
        else if (c == u':') out += u'\uFF1A';
        else out += c;
    }
    size_t lead = 0;
    while (lead < out.size() && (out[lead] <= 0x20 || out[lead] == u'.')) ++lead;
    out.erase(0, lead);
    return out;
}

// Whether a name ends in the bookmarked copy's ending "_bk" and any number of "_" after it
// (ASCII case ignored, as file names are).
bool ends_like_a_copy(const std::u16string& name) {
    std::size_t end = name.size();
    while (end > 0 && name[end - 1] == u'_') --end;
    if (end < 3 || name[end - 3] != u'_') return false;
    const char16_t b = name[end - 2], k = name[end - 1];
    return (b == u'b' || b == u'B') && (k == u'k' || k == u'K');
}

// The name as a file name, when every file named after it fits whole; nullopt otherwise
// (the name is never cut: a cut name could name another document's files). A name that ends
// as a bookmarked copy does ("abc_bk", "abc_bk_") gets one "_" more, so the document
// "abc_bk" and the bookmarked copy of "abc" ("abc_bk.pdf") never name one file; no two
// names become one by it.
std::optional<std::string> whole_name(std::u16string name) {
    name = one_file_name(std::move(name));
    if (ends_like_a_copy(name)) name += u'_';
    if (plat::text::utf16_to_utf8(name).size() > kMaxNameBytes) return std::nullopt;
    return plat::text::utf16_to_cp932(name);
}

}  // namespace

std::optional<std::string> MakeDocumentName(TForm1& f, const std::string& path) {
    if (path.empty() || !plat::fs::exists(path) || plat::fs::is_directory(path)) return std::string();
    DocumentNameParts parts;
    parts.base = base_name(path);
    auto size = plat::fs::file_size(path);
    if (size && *size > 0) {
        namespace pf = plat::profile;
        pf::File file(path);
        parts.nendo = pf::get_string(file, "DATA", "nendo", "");
        parts.user = pf::get_string(file, "DATA", "username", "");
        parts.program = pf::get_string(file, "DATA", "program_name", "");
        parts.usercode = pf::get_string(file, "DATA", "usercode", "000");
    }
    return DocumentName(parts, f.pdf_fn_string, f.pdf_fn_check, &f.pdf_fn_length);
}

std::optional<std::string> DocumentName(const DocumentNameParts& parts, const std::string& fn_string, int fn_check,
                                        int* fn_length) {
    const std::string& nendo = parts.nendo;
    const std::string& program_read = parts.program;
    if (nendo.empty() && parts.user.empty() && program_read.empty())
        return whole_name(plat::text::cp932_to_utf16(parts.base));

    std::string list = "\"\\\",\"/\",\":\",\"*\",\"?\",\"\"\",\"<\",\">\",\"|\"";
    if (!fn_string.empty()) list += "," + fn_string;
    TStringChange sc;
    const std::string user = sc.ReplaceChars(std::string_view(parts.user), std::string_view(list), fn_check);
    const std::string program = sc.ReplaceChars(std::string_view(program_read), std::string_view(list), fn_check);
    const std::string& usercode = parts.usercode;

    // One form of the name, when it is at most kMaxName characters and its files fit:
    // semicolons and commas go, then leading blanks and one leading dot.
    auto form = [&](const std::string& middle) -> std::optional<std::string> {
        std::u16string name = plat::text::cp932_to_utf16(nendo + "_" + middle + "_" + program);
        if (name.size() > kMaxName) return std::nullopt;
        name = plat::text::cp932_to_utf16(
            sc.ReplaceChars(std::u16string_view(name), std::u16string_view(u"\";\",\",\""), 1));
        size_t lead = 0;
        while (lead < name.size() && name[lead] <= 0x20) ++lead;
        name.erase(0, lead);
        if (!name.empty() && name[0] == u'.') name.erase(0, 1);
        return whole_name(std::move(name));
    };
    // The user name form; when it is too long, the user code form; when that is too long as
    // well, the user code form is not tried again in this run ($pdf_fn_length 1), and the
    // name is refused rather than cut.
    std::optional<std::string> out = form(user);
    if (!out && *fn_length == 0) {
        out = form(usercode);
        if (!out) *fn_length = 1;
    }
    if (!out) return std::nullopt;
    if (out->empty()) return whole_name(plat::text::cp932_to_utf16(parts.base));
    return out;
}

void MakeBookmarkCsv(TForm1& f, const std::string& folder, const std::string& mask) {
    auto found = plat::fs::find_files(folder + mask);
    if (found.empty()) {
        uint32_t err = plat::error::last_error();
        if (err != plat::fs::ERROR_FILE_NOT_FOUND) f.ShowAndLog(sj("情報ファイルリスト作成に失敗しました"), 0);
        return;
    }
    std::vector<std::string> list;
    for (const auto& e : found) {
        if (e.name == "." || e.name == "..") continue;
        list.push_back(folder + e.name);
    }
    const std::optional<std::string> made = MakeDocumentName(f, f.infoListPath);
    const std::string name = made.value_or(std::string());
    if (name.empty()) {
        f.ShowAndLog(sj("しおり情報ＣＳＶファイル作成に失敗しました"), 0);
        return;
    }
    std::string csv_path = f.pdfFolder + name + ".csv";
    namespace pf = plat::profile;
    std::string rows, previous;
    for (size_t p = 0; p < list.size(); ++p) {
        const std::string& info = list[p];
        if (!plat::fs::exists(info) || plat::fs::is_directory(info)) continue;
        pf::File file(info);
        std::string text = pf::get_string(file, "DATA", "kaisou_06", "");
        // Quotes inside a value are doubled so that the value stays one column.
        auto quote = [](const std::string& v) {
            std::string q = "\"";
            for (char c : v) {
                q += c;
                if (c == '"') q += '"';
            }
            return q + "\"";
        };
        std::string quoted = quote(text);
        if (quoted == previous) continue;
        previous = quoted;
        std::string page = pf::get_string(file, "DATA", "apage", "");
        rows += '"' + std::to_string(p + 1) + "\",\"0\"," + quoted + ",\"#000000\",\"0\",\"1\"," + quote(page) +
                ",\"0\",\"0\",\"0\",\"0\",\"1\",\"0\",\"\"\r\n";
    }
    if (!plat::fs::write_file(csv_path, rows)) f.ShowAndLog(sj("しおり情報ＣＳＶファイル作成に失敗しました"), 0);
}

}  // namespace quill::job
