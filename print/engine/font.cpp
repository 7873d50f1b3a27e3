// Fonts of the string records: description, OCR face, substitution lookup, external
// characters, and the fonts kept for a job.
#include "print/engine/font.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <span>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "print/engine/engine_internal.h"

namespace quill {

namespace gdi = plat::gdi;
using plat::text::sj;
using detail::fmt_sj;
using detail::host_of;
using detail::trunc_int;

// ---- the fonts of a job ------------------------------------------------------------------------

struct FontState::Cache {
    // Fonts by description ("height:width:face"); at most max_fonts, then the store starts
    // again (a font still selected into the page lives on until it is replaced there).
    std::map<std::string, gdi::HFONT> fonts;
    static constexpr std::size_t max_fonts = 64;
    // CP932 items of the four lists and the columns they were made from.
    struct List {
        std::vector<std::u16string> from;
        std::vector<std::string> items;
    } lists[4];

    ~Cache() { drop_fonts(); }
    void drop_fonts() {
        for (auto& [key, font] : fonts) gdi::delete_object(font);
        fonts.clear();
    }
};

FontState::FontState() : cache(std::make_unique<Cache>()) {}
FontState::~FontState() = default;

namespace {

FontState::Cache& cache_of(FontState& f) {
    if (!f.cache) f.cache = std::make_unique<FontState::Cache>();
    return *f.cache;
}

// Blanks of the escape flags: space, LF, TAB, CR, VT and the ideographic space 0x8140.
bool blank_at(std::string_view t, std::size_t i, std::size_t len) {
    if (len == 2) return static_cast<unsigned char>(t[i]) == 0x81 && static_cast<unsigned char>(t[i + 1]) == 0x40;
    const char c = t[i];
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v';
}

// Characters of a CP932 text as (offset, length) pairs.
std::vector<std::pair<std::size_t, std::size_t>> chars_of(std::string_view t) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < t.size();) {
        std::size_t n = plat::text::char_length_at(t, i);
        if (n == 0) break;
        out.emplace_back(i, n);
        i += n;
    }
    return out;
}

std::string apply_escape(std::string_view text, int flags) {
    auto cs = chars_of(text);
    std::size_t first = 0, last = cs.size();
    if (flags & 1)
        while (first < last && blank_at(text, cs[first].first, cs[first].second)) ++first;
    if (flags & 2)
        while (last > first && blank_at(text, cs[last - 1].first, cs[last - 1].second)) --last;
    std::string out;
    for (std::size_t k = first; k < last; ++k) {
        if ((flags & 4) && blank_at(text, cs[k].first, cs[k].second)) continue;
        out.append(text.substr(cs[k].first, cs[k].second));
    }
    return out;
}

// A decimal integer as the settings hold it: optional blanks and sign, digits, nothing
// after them.
bool parse_int(std::string_view t, int* out) {
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    if (i >= t.size()) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
        if (v > 2147483648LL) return false;
    }
    v = neg ? -v : v;
    if (v > 2147483647LL) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

// ---- description ---------------------------------------------------------------------------------

void SetFontMetrics(const TQuillmarkII& eng, std::size_t index, gdi::LOGFONT* lf, int auto_font_width) {
    const StringRecord r = eng.data.String(index);
    *lf = gdi::LOGFONT{};
    lf->lfHeight = trunc_int(r.height * eng.out.scaleY);
    lf->lfWidth = auto_font_width != 0 ? 0 : trunc_int(r.width * eng.out.scaleX);
    lf->lfEscapement = 0;
    lf->lfOrientation = 0;
    lf->lfWeight = 0;
    lf->lfItalic = lf->lfUnderline = lf->lfStrikeOut = 0;
    lf->lfCharSet = gdi::DEFAULT_CHARSET;
    lf->lfOutPrecision = gdi::OUT_DEFAULT_PRECIS;
    lf->lfClipPrecision = gdi::CLIP_DEFAULT_PRECIS;
    lf->lfQuality = gdi::DEFAULT_QUALITY;
    lf->lfPitchAndFamily = gdi::FF_ROMAN | gdi::DEFAULT_PITCH;
    lf->lfFaceName.clear();
}

// ---- faces ---------------------------------------------------------------------------------------

bool InstalledFace(std::string_view face) { return gdi::face_installed(face); }

std::string FindFont(std::string_view text, const std::vector<std::string>& list,
                     std::string_view def_face, int /*kind*/, std::string_view escape) {
    std::string t(text);
    if (!escape.empty()) {
        int f = 0;
        if (!parse_int(escape, &f)) return std::string(def_face);
        t = apply_escape(t, f);
    }
    if (t.empty() || def_face.empty()) return sj("標準明朝");
    if (list.size() > 1) {
        for (std::size_t i = 1; i < list.size(); ++i)
            if (list[i] == t) return list[0].empty() ? std::string(def_face) : list[0];
    }
    return std::string(def_face);
}

std::string FindFont(std::string_view text, const TCsvComma2& list, std::string_view def_face,
                     int kind, std::string_view escape) {
    std::vector<std::string> items;
    for (const auto& c : list.columns()) items.push_back(plat::text::utf16_to_cp932(c));
    return FindFont(text, items, def_face, kind, escape);
}

std::string GetOcrFontName(TQuillmarkII& eng, const std::string& ocr_font_file) {
    FontState& f = eng.font;
    if (!f.ocr_face.empty()) return f.ocr_face;
    auto offers = [&](std::string_view face) {
        return f.printer_has_font ? f.printer_has_font(face) : InstalledFace(face);
    };
    auto take = [&](const std::string& face) {
        f.ocr_face = face;
        eng.WriteCriticalLog(sj("【適用するOCRフォント名】:") + face + "\n", 0);
        return face;
    };
    f.ocr_face = TQuillmarkII::ReadIniString(eng.log.fontspec_path, "OCR", "FONT", "");
    if (!f.ocr_face.empty()) {
        if (offers(f.ocr_face)) return take(f.ocr_face);
        eng.WriteCriticalLog(fmt_sj("指定した外部フォント(%s)は見つかりませんでした\n", f.ocr_face.c_str()), 0);
        eng.WriteCriticalLog(sj("デフォルトフォントが適用されます。\n"), 0);
    }
    auto host = host_of(ocr_font_file);
    std::error_code ec;
    if (host && std::filesystem::is_regular_file(*host, ec)) {
        // The printer's list in its order: the Latin name of the OCR-B font first.
        for (const std::string& name : {std::string("VELMORAC OCR-B"), sj("ベルモラＯＣＲ－Ｂ")})
            if (offers(name)) return take(name);
    }
    return take(sj("ＭＳ ゴシック"));
}

// ---- fonts of a job ------------------------------------------------------------------------------

gdi::HFONT TextFont(FontState& f, const gdi::LOGFONT& desc, std::string_view face) {
    FontState::Cache& c = cache_of(f);
    // Face names hold at most 31 bytes, cut before a split double-byte character.
    const std::string_view name = plat::text::truncate_cp932(face, 31);
    std::string key = std::to_string(desc.lfHeight) + ":" + std::to_string(desc.lfWidth) + ":";
    key.append(name);
    if (auto it = c.fonts.find(key); it != c.fonts.end()) return it->second;
    if (c.fonts.size() >= FontState::Cache::max_fonts) c.drop_fonts();
    gdi::LOGFONT lf = desc;
    lf.lfFaceName = std::string(name);
    gdi::HFONT font = gdi::create_font_indirect(lf);
    if (font) c.fonts.emplace(std::move(key), font);
    return font;
}

const std::vector<std::string>& ListItems(FontState& f, int which) {
    const TCsvComma2* lists[4] = {&f.listMin, &f.listGot, &f.listMin2, &f.listGot2};
    FontState::Cache::List& l = cache_of(f).lists[which];
    const auto& cols = lists[which]->columns();
    if (l.from != cols) {
        l.from = cols;
        l.items.clear();
        for (const auto& col : cols) l.items.push_back(plat::text::utf16_to_cp932(col));
    }
    return l.items;
}

// ---- external characters -------------------------------------------------------------------------

int LoadExternalCharFile(std::string_view win_path) {
    // Only a regular file of its bound: a FIFO, a device or an oversized file is left out
    // (the page prints without external characters).
    auto data = plat::fs::read_file(win_path, plat::gdi::kExternalCharFileMax);
    return data ? gdi::register_external_char_file(*data) : 0;
}

void LoadExternalChars(FontState& f) {
    if (f.gaiji_loaded) return;
    f.gaiji_loaded = true;
    std::string folder = f.gaiji_folder.empty() ? plat::path::suite_folder() + "\\" : f.gaiji_folder;
    LoadExternalCharFile(folder + "gaiji.pat");
    LoadExternalCharFile(folder + "gaiji2.pat");
}

}  // namespace quill
