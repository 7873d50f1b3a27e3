// OutlinerCmd stand-in: the command-line bookmark tool of the print program's bookmark
// screen. It writes a copy of a PDF whose outlines (bookmarks) come from a bookmark list.
//
//   OutlinerCmd /D <pdf> /O <output pdf> /B <bookmark list> [/V]
//
// Paths are Windows paths on the drive tree (option letters in any case, "-" as well as
// "/"). /V reports each step on standard output.
//
// Bookmark list: the comma-separated list the print program writes beside PDF output,
// CP932 text, one bookmark per line (CR LF or LF), values optionally in double quotes (two
// quotes inside a quoted value stand for one). Columns:
//   1 sequence number (order only; the rows are taken in file order)
//   2 level: 0 top level; n nests under the latest bookmark of level n - 1
//   3 title
//   4 colour "#RRGGBB" (the outline's /C; black when missing or malformed)
//   5 style: 1 italic, 2 bold, 3 both (the outline's /F)
//   6 1: the bookmark is shown open (its children visible), else closed
//   7 target page, counted from 1
//   8 to 14 are read and not used.
// Every bookmark opens its page fitted in the window. Empty lines are skipped. A row
// without a title, or whose page is not a number of a page of the document, is left out
// with a warning on standard error.
//
// A list whose first character (after a UTF-8 byte-order mark and blanks) is "<" is XML
// instead: nested <bookmark> elements inside one root element, with the attributes title,
// page, open ("1"), color ("#RRGGBB") and style (as the columns above); the nesting of the
// elements is the nesting of the bookmarks. The text is UTF-8, or CP932 when the XML
// declaration names Shift_JIS, Windows-31J or CP932. The five named entities and
// numeric character references are understood; a list that is not well-formed XML is
// not read (exit code 3).
//
// The outlines replace those the PDF had; the viewer is asked to show the outline pane.
// The output is written to a temporary file beside it and renamed into place, so a failed
// run leaves no partial file. Exit codes: 0 written, 1 bad command line, 2 the PDF cannot
// be read, 3 the bookmark list cannot be read, 4 the output cannot be written.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "standins/standin_log.h"

namespace {

namespace fs = std::filesystem;

bool verbose = false;

void say(const std::string& text) {
    if (verbose) std::printf("OutlinerCmd: %s\n", text.c_str());
}
void warn(const std::string& text) { std::fprintf(stderr, "OutlinerCmd: %s\n", text.c_str()); }

struct Options {
    std::string pdf, output, list;  // Windows paths (CP932)
};

// The option's letter ('D', 'O', 'B', 'V') or 0.
char option_letter(const std::string& item) {
    if (item.size() != 2 || (item[0] != '/' && item[0] != '-')) return 0;
    char c = item[1];
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        char letter = option_letter(argv[i]);
        if (letter == 'V') {
            verbose = true;
            continue;
        }
        std::string* slot = letter == 'D' ? &o.pdf : letter == 'O' ? &o.output : letter == 'B' ? &o.list : nullptr;
        if (!slot || i + 1 >= argc) {
            warn(std::string("unexpected item: ") + argv[i]);
            return std::nullopt;
        }
        // Arguments arrive in UTF-8; the drive tree's paths are CP932.
        *slot = plat::text::utf8_to_cp932(argv[++i]);
    }
    if (o.pdf.empty() || o.output.empty() || o.list.empty()) {
        warn("usage: OutlinerCmd /D <pdf> /O <output pdf> /B <bookmark list> [/V]");
        return std::nullopt;
    }
    return o;
}

// One line of comma-separated values.
std::vector<std::string> split_row(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false, in_quotes = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (in_quotes) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                cell += c;
            }
        } else if (c == '"' && !quoted && cell.empty()) {
            quoted = in_quotes = true;
        } else if (c == ',') {
            cells.push_back(cell);
            cell.clear();
            quoted = false;
        } else {
            cell += c;
        }
    }
    cells.push_back(cell);
    return cells;
}

// A whole decimal number (blanks around it allowed) or nullopt.
std::optional<long> number(const std::string& text) {
    size_t a = text.find_first_not_of(" \t"), b = text.find_last_not_of(" \t");
    if (a == std::string::npos) return std::nullopt;
    std::string t = text.substr(a, b - a + 1);
    if (t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::strtol(t.c_str(), nullptr, 10);
}

struct Bookmark {
    std::string title;  // UTF-8
    int level = 0;
    double rgb[3] = {0, 0, 0};
    int style = 0;
    bool open = false;
    int page = 0;  // from 1
    std::vector<std::unique_ptr<Bookmark>> kids;
};

// One bookmark of either list; false (with the warning) when it is left out.
bool check_entry(const std::string& where, const std::string& title_utf8, const std::string& page_text_utf8,
                 int pages, std::optional<long>* page) {
    if (title_utf8.empty()) {
        warn(where + ": no title, left out");
        return false;
    }
    *page = number(page_text_utf8);
    if (!*page || **page < 1 || **page > pages) {
        warn(where + ": page \"" + page_text_utf8 + "\" is not a page of the document (1 to " +
             std::to_string(pages) + "), left out");
        return false;
    }
    return true;
}

void set_look(Bookmark& b, const std::string& colour, const std::string& style, const std::string& open) {
    if (colour.size() == 7 && colour[0] == '#' &&
        colour.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos)
        for (int k = 0; k < 3; ++k) b.rgb[k] = std::strtol(colour.substr(1 + 2 * k, 2).c_str(), nullptr, 16) / 255.0;
    b.style = int(number(style).value_or(0) & 3);
    b.open = number(open).value_or(0) == 1;
}

// ---- XML lists ----------------------------------------------------------------------------

void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Replaces the entity and character references of an attribute value; nullopt when one is
// malformed.
std::optional<std::string> unescape(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '&') {
            out += v[i];
            continue;
        }
        size_t end = v.find(';', i);
        if (end == std::string::npos) return std::nullopt;
        std::string name = v.substr(i + 1, end - i - 1);
        i = end;
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            std::string digits = name.substr(hex ? 2 : 1);
            if (digits.empty() || digits.size() > 6 ||
                digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
                return std::nullopt;
            unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
            append_utf8(out, cp);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool read_xml(std::string text, int pages, Bookmark& root) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    // The declaration's encoding: CP932 texts become UTF-8 first.
    if (text.rfind("<?xml", 0) == 0) {
        size_t end = text.find("?>");
        if (end == std::string::npos) return false;
        std::string decl = text.substr(0, end);
        for (char& c : decl) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (const char* cp932 : {"shift_jis", "windows-31j", "cp932", "shift-jis", "sjis"})
            if (decl.find(std::string("\"") + cp932 + "\"") != std::string::npos ||
                decl.find(std::string("'") + cp932 + "'") != std::string::npos) {
                text = plat::text::cp932_to_utf8(text);
                break;
            }
    }
    std::vector<std::string> names;
    Bookmark* current = &root;     // where the next bookmark goes
    std::vector<Bookmark*> parents;
    bool had_root = false;
    int element = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (text.compare(i, 4, "<!--") == 0) {
            size_t end = text.find("-->", i + 4);
            if (end == std::string::npos) return false;
            i = end + 3;
            continue;
        }
        if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
            size_t end = text.find('>', i);
            if (end == std::string::npos) return false;
            i = end + 1;
            continue;
        }
        if (text.compare(i, 2, "</") == 0) {
            size_t end = text.find('>', i);
            if (end == std::string::npos || names.empty()) return false;
            std::string name = text.substr(i + 2, end - i - 2);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r' || name.back() == '\n'))
                name.pop_back();
            if (name != names.back()) return false;
            names.pop_back();
            current = parents.back();
            parents.pop_back();
            i = end + 1;
            continue;
        }
        // A start tag: name, attributes, and "/>" or ">".
        size_t p = i + 1;
        size_t name_end = p;
        while (name_end < text.size() && is_name_char(text[name_end])) ++name_end;
        if (name_end == p) return false;
        std::string name = text.substr(p, name_end - p);
        p = name_end;
        std::map<std::string, std::string> attrs;
        bool empty = false;
        for (;;) {
            while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
            if (p >= text.size()) return false;
            if (text[p] == '>') {
                ++p;
                break;
            }
            if (text.compare(p, 2, "/>") == 0) {
                empty = true;
                p += 2;
                break;
            }
            size_t a = p;
            while (p < text.size() && is_name_char(text[p])) ++p;
            if (p == a) return false;
            std::string key = text.substr(a, p - a);
            while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
            if (p >= text.size() || text[p] != '=') return false;
            ++p;
            while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
            if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) return false;
            char q = text[p++];
            size_t close = text.find(q, p);
            if (close == std::string::npos) return false;
            auto value = unescape(text.substr(p, close - p));
            if (!value || attrs.count(key)) return false;
            attrs[key] = *value;
            p = close + 1;
        }
        i = p;
        if (names.empty()) {
            if (had_root) return false;  // one root element only
            had_root = true;
        } else if (name == "bookmark") {
            ++element;
            std::optional<long> page;
            std::string where = "bookmark element " + std::to_string(element);
            Bookmark* added = nullptr;
            if (check_entry(where, attrs["title"], attrs["page"], pages, &page)) {
                auto b = std::make_unique<Bookmark>();
                b->title = attrs["title"];
                b->page = int(*page);
                set_look(*b, attrs["color"], attrs["style"], attrs["open"]);
                added = b.get();
                current->kids.push_back(std::move(b));
            }
            if (!empty) {
                names.push_back(name);
                parents.push_back(current);
                // The children of a left-out bookmark go where it would have gone.
                if (added) current = added;
            }
            continue;
        }
        if (!empty) {
            names.push_back(name);
            parents.push_back(current);
        }
    }
    return had_root && names.empty();
}

bool read_list(const std::string& path, int pages, Bookmark& root) {
    auto text = plat::fs::read_file(path);
    if (!text) return false;
    size_t first = text->rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    first = text->find_first_not_of(" \t\r\n", first);
    if (first != std::string::npos && (*text)[first] == '<') return read_xml(*text, pages, root);
    std::vector<Bookmark*> chain{&root};  // the latest bookmark of each level, root first
    size_t pos = 0;
    int row = 0;
    while (pos < text->size()) {
        size_t end = text->find('\n', pos);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(pos, end - pos);
        pos = end + 1;
        ++row;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> cells = split_row(line);
        cells.resize(std::max<size_t>(cells.size(), 14));
        std::optional<long> page;
        if (!check_entry("row " + std::to_string(row), plat::text::cp932_to_utf8(cells[2]),
                         plat::text::cp932_to_utf8(cells[6]), pages, &page))
            continue;
        auto b = std::make_unique<Bookmark>();
        b->title = plat::text::cp932_to_utf8(cells[2]);
        b->page = int(*page);
        long level = number(cells[1]).value_or(0);
        // A level deeper than the chain allows nests under the deepest bookmark there is.
        b->level = int(std::min<long>(level, long(chain.size()) - 1));
        set_look(*b, cells[3], cells[4], cells[5]);
        Bookmark* parent = chain[b->level];
        chain.resize(b->level + 1);
        chain.push_back(b.get());
        parent->kids.push_back(std::move(b));
    }
    return true;
}

// Bookmarks visible below one whose children are shown.
int visible_below(const Bookmark& b) {
    int n = 0;
    for (const auto& k : b.kids) n += 1 + (k->open ? visible_below(*k) : 0);
    return n;
}

// Makes the outline items of parent's children; returns them (indirect objects).
std::vector<QPDFObjectHandle> make_items(QPDF& pdf, const Bookmark& parent, QPDFObjectHandle parent_obj,
                                         const std::vector<QPDFPageObjectHelper>& pages) {
    std::vector<QPDFObjectHandle> items;
    for (const auto& k : parent.kids) {
        auto item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(k->title));
        item.replaceKey("/Parent", parent_obj);
        auto dest = QPDFObjectHandle::newArray();
        dest.appendItem(pages.at(size_t(k->page - 1)).getObjectHandle());
        dest.appendItem(QPDFObjectHandle::newName("/Fit"));
        item.replaceKey("/Dest", dest);
        if (k->rgb[0] != 0 || k->rgb[1] != 0 || k->rgb[2] != 0) {
            auto c = QPDFObjectHandle::newArray();
            for (double v : k->rgb) c.appendItem(QPDFObjectHandle::newReal(v, 4));
            item.replaceKey("/C", c);
        }
        if (k->style) item.replaceKey("/F", QPDFObjectHandle::newInteger(k->style == 1 ? 1 : k->style == 2 ? 2 : 3));
        auto kids = make_items(pdf, *k, item, pages);
        if (!kids.empty()) {
            item.replaceKey("/First", kids.front());
            item.replaceKey("/Last", kids.back());
            int n = visible_below(*k);
            item.replaceKey("/Count", QPDFObjectHandle::newInteger(k->open ? n : -n));
        }
        items.push_back(item);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) items[i].replaceKey("/Prev", items[i - 1]);
        if (i + 1 < items.size()) items[i].replaceKey("/Next", items[i + 1]);
    }
    return items;
}

int run(const Options& o) {
    auto pdf_host = plat::path::to_host(o.pdf);
    auto out_host = plat::path::to_host(o.output);
    // The PDF is opened through the gate (a FIFO, a device or a folder laid at the name is
    // refused without blocking) and qpdf reads the descriptor it opened.
    const int pdf_fd = pdf_host ? plat::fs::open_named_host(*pdf_host, O_RDONLY) : -1;
    std::FILE* pdf_file = pdf_fd >= 0 ? ::fdopen(pdf_fd, "rb") : nullptr;
    if (!pdf_file) {
        if (pdf_fd >= 0) ::close(pdf_fd);
        warn("the PDF cannot be found: " + plat::text::cp932_to_utf8(o.pdf));
        return 2;
    }
    if (!out_host) {
        std::fclose(pdf_file);
        warn("the output path is not on the drive tree: " + plat::text::cp932_to_utf8(o.output));
        return 4;
    }
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
    try {
        pdf.processFile(pdf_host->c_str(), pdf_file, true);
        pages = QPDFPageDocumentHelper(pdf).getAllPages();
    } catch (const std::exception& e) {
        warn(std::string("the PDF cannot be read: ") + e.what());
        return 2;
    }
    say("read " + pdf_host->string() + ": " + std::to_string(pages.size()) + " pages");
    Bookmark root;
    if (!read_list(o.list, int(pages.size()), root)) {
        warn("the bookmark list cannot be read: " + plat::text::cp932_to_utf8(o.list));
        return 3;
    }
    // The copy is written under a short hidden name in the output's folder and renamed into
    // place: an output name of the file system's full 255 bytes leaves no room for a suffix.
    std::string tmp = (out_host->parent_path() / ".outlinerXXXXXX").string();
    try {
        auto outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
        auto items = make_items(pdf, root, outlines, pages);
        if (!items.empty()) {
            outlines.replaceKey("/First", items.front());
            outlines.replaceKey("/Last", items.back());
            outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(visible_below(root)));
        }
        auto catalog = pdf.getRoot();
        catalog.replaceKey("/Outlines", outlines);
        catalog.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
        say(std::to_string(items.size()) + " top-level bookmarks");

        int fd = plat::fs::create_unique_host(tmp);
        std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (!out) {
            if (fd >= 0) {
                ::close(fd);
                std::error_code ec;
                fs::remove(tmp, ec);
            }
            warn("the output cannot be created: " + out_host->string());
            return 4;
        }
        // Written to the descriptor the unique-name creation opened, never by name again.
        QPDFWriter w(pdf, tmp.c_str(), out, true);
        w.write();
        // It was made 0600; the copy is an ordinary document (0666 less the umask).
        mode_t mask = ::umask(0);
        ::umask(mask);
        fs::permissions(tmp, fs::perms(0666 & ~mask), fs::perm_options::replace);
        fs::rename(tmp, *out_host);
    } catch (const std::exception& e) {
        std::error_code ec;
        fs::remove(tmp, ec);
        warn(std::string("the output cannot be written: ") + e.what());
        return 4;
    }
    say("wrote " + out_host->string());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    plat::process::init();
    standin::log_call_quoted("OutlinerCmd", argc, argv);
    auto o = parse(argc, argv);
    if (!o) return 1;
    return run(*o);
}
