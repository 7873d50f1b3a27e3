// TFileControl and TStringChange.
#include "print/job/filectl.h"

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "print/engine/engine.h"

namespace quill::job {

namespace {
// Strips at most one trailing separator, so "C:\dir\\" still ends in one and "\" becomes empty.
std::string_view without_trailing_backslash(std::string_view p) {
    if (plat::path::ends_with_separator(p)) p.remove_suffix(1);
    return p;
}
}  // namespace

int TFileControl::Delete(std::string_view path, plat::win::HWND /*owner*/, int mode) const {
    std::string_view p = without_trailing_backslash(path);
    // A path that is empty once stripped, such as "\", is refused here before any platform call.
    if (p.empty()) return kEmptyPath;
    // Every path deleted here comes from the settings or the host: the platform's rule for
    // named paths decides what may go.
    switch (mode) {
    case 0: return plat::fs::delete_named_tree(p) ? 0 : 1;
    case 1: return plat::fs::delete_named_file(p) ? 0 : 1;
    // may_remove is checked before remove_directory, so a refused folder gives 1 without being
    // touched.
    case 2: return plat::fs::may_remove(p) && plat::fs::remove_directory(p) ? 0 : 1;
    default: return 0;
    }
}

int TFileControl::MakeFolder(std::string_view path, int flag) const {
    std::string_view p = without_trailing_backslash(path);
    if (p.empty()) return -1;
    if (flag != 0) return 0;
    return plat::fs::create_directories(p) ? 0 : -2;
}

std::u16string TStringChange::MapString(std::u16string_view text, int kind) const {
    uint32_t flags = plat::text::LCMAP_FULLWIDTH;
    // Any kind other than 1, 2 or 3, kFullWidth included, keeps the full-width flag.
    if (kind == kHalfWidth) flags = plat::text::LCMAP_HALFWIDTH;
    else if (kind == kHiragana) flags = plat::text::LCMAP_HIRAGANA;
    else if (kind == kKatakana) flags = plat::text::LCMAP_KATAKANA;
    return plat::text::lcmap_string(text, flags);
}

std::string TStringChange::ReplaceChars(std::u16string_view text, std::u16string_view list,
                                        int mode) const {
    // Any other mode only converts the text to CP932; the list is never split.
    if (mode != 0 && mode != 1) return plat::text::utf16_to_cp932(text);
    TCsvComma2 entries;
    entries.SplitLenient(list, 0);
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // Any unit in the surrogate range takes the next unit with it unchecked, so the low half
        // of a pair is never compared with the list.
        if (c >= 0xD800 && c <= 0xDFFF) {
            out += c;
            if (i + 1 < text.size()) out += text[++i];
            continue;
        }
        bool listed = false;
        for (int k = 0; k < entries.Count(); ++k) {
            std::u16string entry = entries.GetColumn(k, u"0");
            // Only a one-character entry can match; an entry such as "ab" never does.
            if (entry.size() == 1 && entry[0] == c) {
                listed = true;
                break;
            }
        }
        if (!listed) {
            out += c;
        } else if (mode == 0) {
            // In mode 0, "a/b" gives "a／b". A listed character whose mapping comes back empty is
            // dropped.
            out += c == u'\\' ? std::u16string(u"\uFFE5") : MapString(std::u16string(1, c), kFullWidth);
        }
    }
    return plat::text::utf16_to_cp932(out);
}

std::string TStringChange::ReplaceChars(std::string_view text, std::string_view list, int mode) const {
    // Both are widened first, so a two-byte CP932 character counts as one list entry.
    return ReplaceChars(plat::text::cp932_to_utf16(text), plat::text::cp932_to_utf16(list), mode);
}

}  // namespace quill::job
