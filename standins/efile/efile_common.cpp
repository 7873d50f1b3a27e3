#include "standins/efile/efile_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>

#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/path/place.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "standins/result_file.h"
#include "standins/standin_log.h"

namespace efile {

const std::string& Items::operator[](const std::string& marker) const {
    static const std::string empty;
    auto it = value.find(marker);
    return it == value.end() ? empty : it->second;
}

namespace {

size_t count_of(std::string_view line, std::string_view marker) {
    size_t n = 0;
    for (size_t pos = line.find(marker); pos != std::string_view::npos; pos = line.find(marker, pos + 1)) ++n;
    return n;
}

}  // namespace

std::optional<Items> parse_items(std::string_view line, const std::vector<std::string>& markers,
                                 std::string* error) {
    Items items;
    std::vector<size_t> at;
    for (const auto& m : markers) {
        size_t n = count_of(line, m);
        if (n != 1) {
            if (error) *error = (n == 0 ? "item missing:" : "item given more than once:") + m;
            return std::nullopt;
        }
        size_t pos = line.find(m);
        if (!at.empty() && pos < at.back()) {
            if (error) *error = "item out of order:" + m;
            return std::nullopt;
        }
        at.push_back(pos);
    }
    if (markers.empty()) {
        items.program = std::string(line);
        return items;
    }
    items.program = std::string(line.substr(0, at.front()));
    for (size_t i = 0; i < markers.size(); ++i) {
        size_t begin = at[i] + markers[i].size();
        size_t end = i + 1 < markers.size() ? at[i + 1] : line.size();
        items.value[markers[i]] = std::string(line.substr(begin, end - begin));
    }
    return items;
}

namespace {

bool is_key_blank(char c) { return c == ' ' || c == '\t'; }

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first place at or after `from` where a key reading as `word` (ASCII letters in any
// case, blanks between it and its '=') stands; *value gets the place after its '='.
std::size_t find_key(std::string_view text, std::string_view word, std::size_t from, std::size_t* value) {
    for (std::size_t pos = from; pos + word.size() <= text.size(); ++pos) {
        std::size_t i = 0;
        while (i < word.size() && folded(text[pos + i]) == folded(word[i])) ++i;
        if (i < word.size()) continue;
        std::size_t eq = pos + word.size();
        while (eq < text.size() && is_key_blank(text[eq])) ++eq;
        if (eq < text.size() && text[eq] == '=') {
            *value = eq + 1;
            return pos;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::string mask_item(std::string_view line, const std::vector<std::string>& markers, const std::string& secret) {
    // The secret's key without the blank before it: the item may stand quoted ("PASSWORD=a b",
    // as a command line joins an argument holding a blank) or anywhere in another text.
    std::size_t skip = 0;
    while (skip < secret.size() && secret[skip] == ' ') ++skip;
    const std::string key = secret.substr(skip);
    std::string out(line);
    if (key.empty() || key.back() != '=') return out;
    // The key as a reader may take it: its word in any case, blanks before the '='.
    const std::string_view word(key.data(), key.size() - 1);
    const bool readable = parse_items(line, markers, nullptr).has_value();
    std::size_t begin = 0;
    for (std::size_t pos = find_key(out, word, 0, &begin); pos != std::string::npos;
         pos = find_key(out, word, begin, &begin)) {
        std::size_t end = out.size();
        // Where the line reads and the key is the item's own, the value ends at the next
        // item; anywhere else where the value ends cannot be known, and the rest of the
        // line goes.
        if (readable && out.compare(pos, key.size(), key) == 0) {
            for (const auto& m : markers) {
                const std::size_t next = out.find(m, begin);
                if (next != std::string::npos && next < end) end = next;
            }
        }
        out.replace(begin, end - begin, "****");
        begin += 4;
    }
    return out;
}

std::string Result::text() const {
    std::string t = "[STATUS]\r\n" + word + "\r\nCODE=" + std::to_string(code) + "\r\n";
    for (const auto& [k, v] : items) t += k + "=" + v + "\r\n";
    for (const auto& l : tail) t += l + "\r\n";
    return t;
}

bool write_result(std::string_view win_path, const Result& r) {
    if (win_path.empty()) return false;
    return plat::fs::write_file(win_path, r.text());
}

Result unfinished_result() {
    Result unfinished;
    unfinished.code = kCodeUnfinished;
    unfinished.add("MESSAGE", "the run has not ended");
    return unfinished;
}

bool begin_run(std::string_view win_path, bool* busy, std::string* lock_error) {
    Result cancelled;
    cancelled.word = "CANCEL";
    cancelled.code = kCodeEndedBySignal;
    cancelled.add("MESSAGE", "the run was ended by a signal");
    return standin::begin_result(win_path, unfinished_result().text(), cancelled.text(), busy, lock_error);
}

int refuse_unwritable_result(const std::string& program, const std::string& nothing_done,
                             const std::string& lock_error) {
    if (!lock_error.empty()) {
        std::fprintf(stderr, "%s: the result file's lock cannot be made (%s)%s\n", program.c_str(), lock_error.c_str(),
                     nothing_done.c_str());
        log_line(program + " refused the result file's lock cannot be made: " + lock_error + nothing_done);
    } else {
        std::fprintf(stderr, "%s: the result file cannot be written%s\n", program.c_str(), nothing_done.c_str());
        log_line(program + " result not written" + nothing_done);
    }
    return 3;
}

bool result_names_run_file(const std::string& ret, const std::vector<std::string>& win_files,
                           const std::vector<std::string>& host_files) {
    if (!plat::fs::may_remove(ret)) return true;
    plat::path::FolderListings listings;  // thousands of names in one folder: one reading of it
    const auto host = plat::path::to_host(ret);
    if (!host) return false;  // no file can be there: the first answer is refused anyway
    // The result path's identity, once: where it leads and the name itself (a link there
    // is replaced by the answer).
    struct stat at {}, named {};
    const bool exists = ::stat(host->c_str(), &at) == 0;
    const bool name_exists = ::lstat(host->c_str(), &named) == 0;
    auto same = [&](const struct stat& s) {
        return (exists && s.st_dev == at.st_dev && s.st_ino == at.st_ino) ||
               (name_exists && s.st_dev == named.st_dev && s.st_ino == named.st_ino);
    };
    struct stat st {};
    for (const auto& h : host_files)
        if (::stat(h.c_str(), &st) == 0 && same(st)) return true;
    std::vector<std::string> missing;
    for (const auto& w : win_files) {
        if (w.empty()) continue;
        const auto h = plat::path::to_host(w);
        if (h && ::stat(h->c_str(), &st) == 0) {
            if (same(st)) return true;
        } else if (!name_exists) {
            missing.push_back(w);  // neither exists: only their names can make them one
        }
    }
    return !missing.empty() && plat::path::first_clash({ret}, missing).has_value();
}

std::vector<std::string> own_program_files() {
    std::set<std::string> files;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) files.insert(exe.string());
    // "/proc/self/maps": the path of a mapped file is the line's last field, from its first '/'.
    const auto maps = plat::fs::read_host_file("/proc/self/maps", 16u << 20);
    for (std::size_t pos = 0; maps && pos < maps->size();) {
        std::size_t end = maps->find('\n', pos);
        if (end == std::string::npos) end = maps->size();
        const std::string_view line(maps->data() + pos, end - pos);
        pos = end + 1;
        const auto slash = line.find('/');
        if (slash != std::string_view::npos && line.find(" (deleted)", slash) == std::string_view::npos)
            files.insert(std::string(line.substr(slash)));
    }
    return {files.begin(), files.end()};
}

std::vector<std::string> folder_entries(std::string_view win_folder) {
    std::vector<std::string> out;
    const auto host = plat::path::to_host(win_folder);
    std::error_code ec;
    if (!host) return out;
    for (std::filesystem::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().string());
    return out;
}

int refuse_busy_result(const std::string& program, const std::string& nothing_done) {
    std::fprintf(stderr, "%s: another run is using the result file%s\n", program.c_str(), nothing_done.c_str());
    log_line(program + " refused the result file is another run's" + nothing_done);
    return kExitResultBusy;
}

bool finish_run(const Result& r) { return standin::end_result(r.text()); }

void log_line(std::string_view utf8) { standin::append_log_line(std::string(utf8)); }

void log_line_cp932(std::string_view cp932) { log_line(plat::text::cp932_to_utf8(cp932)); }

std::string local_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    return buf;
}

namespace {

// A folder the program made for itself keeps the owner's rights to read, enter and write
// it whatever the umask (0277 would make it a folder the program itself cannot fill).
bool owner_may_fill(std::string_view win_folder) {
    const auto host = plat::path::to_host(win_folder);
    struct stat st {};
    if (!host || ::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return (st.st_mode & 0700) == 0700 || ::chmod(host->c_str(), (st.st_mode & 07777) | 0700) == 0;
}

}  // namespace

std::optional<std::string> make_outbox_folder(char drive, std::string_view prefix) {
    static std::atomic<int> counter{0};
    std::string outbox = std::string(1, drive) + ":\\qel\\ulex\\outbox";
    if (!plat::fs::create_directories(outbox) && !plat::fs::is_directory(outbox)) return std::nullopt;
    if (!owner_may_fill(outbox)) return std::nullopt;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    for (int tries = 0; tries < 1000; ++tries) {
        std::string name = std::string(prefix) + "-" + stamp + "-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++);
        std::string folder = outbox + "\\" + name;
        if (plat::fs::exists(folder)) continue;
        if (plat::fs::create_directory(folder) && owner_may_fill(folder)) return folder;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string file_name_of(std::string_view win_path) {
    size_t sep = plat::path::last_separator(win_path);
    return std::string(sep == std::string_view::npos ? win_path : win_path.substr(sep + 1));
}

std::string own_windows_folder() {
    auto win = plat::path::to_windows(plat::process::own_folder());
    return win ? *win : plat::path::suite_folder();
}

std::optional<std::string> read_document(std::string_view win_path, std::string* why) {
    auto set = [&](const std::string& text) {
        if (why) *why = text;
        return std::nullopt;
    };
    if (win_path.empty() || !plat::path::to_host(win_path)) return set("file not found");
    bool not_regular = false;
    bool more = false;
    auto bytes = plat::fs::read_regular_file(win_path, kDocumentMax, &more, &not_regular);
    if (!bytes) {
        if (not_regular) return set("not a regular file (a folder, a device, a FIFO or a link to one)");
        const auto e = plat::error::last_error();
        return set(e == 2 || e == 3 ? "file not found" : "file cannot be read");
    }
    if (more)
        return set("larger than the " + std::to_string(kDocumentMax >> 20) + " MiB a document may have");
    return bytes;
}

void XmlDocFree::operator()(xmlDoc* d) const { xmlFreeDoc(d); }

namespace {

// Notes whether memory ran out at any point of a parse, and the first bytes that are no
// characters of the document's encoding: after either the parser goes on to the end of
// its input and reports what it then meets (a document end it did not expect), which
// would hide the real cause.
struct ParseTrouble {
    bool ran_out = false;
    std::string undecodable;  // the converter's complaint (the bytes it could not take)
};

void note_trouble(void* trouble, xmlErrorPtr e) {
    auto* t = static_cast<ParseTrouble*>(trouble);
    if (e && e->code == XML_ERR_NO_MEMORY) t->ran_out = true;
    if (e && e->domain == XML_FROM_I18N && t->undecodable.empty()) {
        t->undecodable = e->message ? e->message : "conversion failed";
        while (!t->undecodable.empty() && (t->undecodable.back() == '\n' || t->undecodable.back() == ' '))
            t->undecodable.pop_back();
    }
}

// While it lives, every error of the parser on this thread goes to note_trouble (and is
// not printed); the handler from before comes back afterwards.
class NoMemoryWatch : public ParseTrouble {
public:
    NoMemoryWatch() : before_(xmlStructuredError), before_data_(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(static_cast<ParseTrouble*>(this), note_trouble);
    }
    ~NoMemoryWatch() { xmlSetStructuredErrorFunc(before_data_, before_); }
    NoMemoryWatch(const NoMemoryWatch&) = delete;
    NoMemoryWatch& operator=(const NoMemoryWatch&) = delete;

private:
    xmlStructuredErrorFunc before_;
    void* before_data_;
};

}  // namespace

XmlDoc parse_document(std::string_view bytes, std::string* why, bool* parameter_entities, const char* encoding) {
    if (bytes.size() > kDocumentMax) {
        if (why) *why = "larger than the " + std::to_string(kDocumentMax >> 20) + " MiB a document may have";
        return nullptr;
    }
    xmlResetLastError();
    NoMemoryWatch memory;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        if (why) *why = kNoMemory;
        return nullptr;
    }
    // Errors are not printed (the reason goes to the result), but the parser's own
    // complaint is taken as the reason.
    XmlDoc doc(xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (parameter_entities) *parameter_entities = ctxt->hasPErefs != 0;
    xmlFreeParserCtxt(ctxt);
    // A tree that memory ran out for is not the document, whatever the parser returned.
    if (memory.ran_out) {
        if (why) *why = kNoMemory;
        return nullptr;
    }
    if (!doc || !xmlDocGetRootElement(doc.get())) {
        const xmlError* e = xmlGetLastError();
        if (e && e->code == XML_ERR_NO_MEMORY) {
            if (why) *why = kNoMemory;
            return nullptr;
        }
        std::string text = e && e->message ? std::string(e->message) : std::string();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (!memory.undecodable.empty())
            text = "it holds bytes that are no characters of its encoding (" + memory.undecodable + ")";
        if (why) *why = "not an XML document" + (text.empty() ? std::string() : ": " + text);
        return nullptr;
    }
    return doc;
}

bool read_xml_root(std::string_view win_path, std::string* root, std::string* why) {
    auto bytes = read_document(win_path, why);
    if (!bytes) return false;
    XmlDoc doc = parse_document(*bytes, why);
    if (!doc) return false;
    xmlNodePtr r = xmlDocGetRootElement(doc.get());
    if (root) *root = r && r->name ? reinterpret_cast<const char*>(r->name) : "";
    return true;
}

}  // namespace efile
