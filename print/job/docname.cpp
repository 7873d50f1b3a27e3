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
// The name becomes a file name with a four-byte ending: the bookmark list "<name>.csv", and
// the PDF a PDF printer writes as "<job name>.pdf". A Linux file name takes 255 bytes, and
// the file system holds the name in UTF-8 (three bytes for a kanji or a half-width kana).
constexpr size_t kMaxNameBytes = 255 - 4;

bool is_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Cut at a character boundary so that the name keeps kMaxName characters and
// kMaxNameBytes bytes of UTF-8, whichever is the smaller.
void fit_name(std::u16string& name) {
    size_t bytes = 0, i = 0;
    while (i < name.size() && i < kMaxName) {
        const char16_t c = name[i];
        const bool pair = is_high_surrogate(c) && i + 1 < name.size();
        const size_t units = pair ? 2 : 1;
        const size_t b = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (bytes + b > kMaxNameBytes || i + units > kMaxName) break;
        bytes += b;
        i += units;
    }
    name.resize(i);
}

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

std::string finish(std::u16string name) {
    name = one_file_name(std::move(name));
    fit_name(name);
    return plat::text::utf16_to_cp932(name);
}

}  // namespace

std::string MakeDocumentName(TForm1& f, const std::string& path) {
    if (path.empty() || !plat::fs::exists(path) || plat::fs::is_directory(path)) return std::string();
    std::string base = base_name(path);
    auto size = plat::fs::file_size(path);
    if (!size || *size == 0) return finish(plat::text::cp932_to_utf16(base));
    namespace pf = plat::profile;
    pf::File file(path);
    std::string nendo = pf::get_string(file, "DATA", "nendo", "");
    std::string user = pf::get_string(file, "DATA", "username", "");
    std::string program = pf::get_string(file, "DATA", "program_name", "");
    std::string usercode = pf::get_string(file, "DATA", "usercode", "000");
    if (nendo.empty() && user.empty() && program.empty()) return finish(plat::text::cp932_to_utf16(base));

    std::string list = "\"\\\",\"/\",\":\",\"*\",\"?\",\"\"\",\"<\",\">\",\"|\"";
    if (!f.pdf_fn_string.empty()) list += "," + f.pdf_fn_string;
    TStringChange sc;
    user = sc.ReplaceChars(std::string_view(user), std::string_view(list), f.pdf_fn_check);
    program = sc.ReplaceChars(std::string_view(program), std::string_view(list), f.pdf_fn_check);

    std::u16string name = plat::text::cp932_to_utf16(nendo + "_" + user + "_" + program);
    if (name.size() > kMaxName) {
        if (f.pdf_fn_length == 0) {
            name = plat::text::cp932_to_utf16(nendo + "_" + usercode + "_" + program);
            if (name.size() > kMaxName) f.pdf_fn_length = 1;
        }
        if (f.pdf_fn_length == 1 && name.size() > kMaxName)
            name.resize(is_surrogate(name[kMaxName]) ? kMaxName - 1 : kMaxName);
    }
    name = plat::text::cp932_to_utf16(
        sc.ReplaceChars(std::u16string_view(name), std::u16string_view(u"\";\",\",\""), 1));
    size_t lead = 0;
    while (lead < name.size() && name[lead] <= 0x20) ++lead;
    name.erase(0, lead);
    if (!name.empty() && name[0] == u'.') name.erase(0, 1);
    std::string out = finish(std::move(name));
    if (out.empty()) out = finish(plat::text::cp932_to_utf16(base));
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
    std::string name = MakeDocumentName(f, f.infoListPath);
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
