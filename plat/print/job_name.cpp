// The job name a print server and a PDF printer take for a document's title.
#include "plat/print/job_name.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace plat::print {

namespace {

constexpr std::size_t kTagBytes = 17;  // "~" and sixteen hexadecimal digits

// The length of the UTF-8 character at s[i] (well-formed: no overlong form, no surrogate,
// at most U+10FFFF), 0 when none starts there.
std::size_t utf8_char(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) return 0;
        return 4;
    }
    return 0;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_char(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool has_tag_shape(std::string_view s) {
    if (s.size() < kTagBytes || s[s.size() - kTagBytes] != '~') return false;
    for (std::size_t i = s.size() - kTagBytes + 1; i < s.size(); ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

}  // namespace

std::string job_name(std::string_view title) {
    if (!title.empty() && title.size() <= kJobNameBytes && !has_tag_shape(title) && valid_utf8(title))
        return std::string(title);
    const QByteArray digest = QCryptographicHash::hash(QByteArray(title.data(), static_cast<qsizetype>(title.size())),
                                                       QCryptographicHash::Sha256);
    const std::string tag = "~" + digest.left(8).toHex().toStdString();
    // The start of the title that fits beside the tag, whole characters only.
    const std::string_view shown = title.empty() ? std::string_view("document") : title;
    std::string name;
    for (std::size_t i = 0; i < shown.size();) {
        const std::size_t n = utf8_char(shown, i);
        if (name.size() + (n ? n : 1) > kJobNameBytes - kTagBytes) break;
        if (n == 0) name += '_';
        else name.append(shown.substr(i, n));
        i += n ? n : 1;
    }
    return name + tag;
}

}  // namespace plat::print
