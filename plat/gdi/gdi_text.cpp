// Fonts, the face table, text metrics, text output and external characters.
//
// Glyphs are painted by Qt with antialiasing off into a private mask; the mask's pixels
// then take the text colour on the surface. Text is laid out one character at a time, so
// the advance of every character is known exactly: with an average width set in the font,
// single-byte characters take one cell and double-byte characters two, and each glyph is
// clipped to its cells.
#include "plat/gdi/gdi_internal.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "plat/base/text/text.h"

namespace plat::gdi {

struct FontCache {
    QFont font;
    int em = 16;
    int height = 16, ascent = 14, descent = 2, internal = 0, external = 0;
    int ave = 8, max = 16, full = 16;
    int cell = 0;  // lfWidth: fixed cells when not 0
};

namespace {

bool have_gui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

constexpr const char* kMincho = "IPAMincho";
constexpr const char* kPMincho = "IPAPMincho";
constexpr const char* kGothic = "IPAGothic";
constexpr const char* kPGothic = "IPAPGothic";
constexpr const char* kOcr = "OCR B";

// Face names as the suite's settings and callers spell them, compared after NFKC (full-width
// letters become ASCII), without blanks and in lower case.
struct Alias {
    const char* key;
    const char* family;
};
const Alias kAliases[] = {
    {"ms明朝", kMincho},          {"msmincho", kMincho},       {"標準明朝", kMincho},
    {"明朝", kMincho},            {"mincho", kMincho},         {"ipa明朝", kMincho},
    {"ipamincho", kMincho},       {"msp明朝", kPMincho},       {"mspmincho", kPMincho},
    {"ipap明朝", kPMincho},       {"ipapmincho", kPMincho},    {"msゴシック", kGothic},
    {"msgothic", kGothic},        {"標準ゴシック", kGothic},   {"ゴシック", kGothic},
    {"gothic", kGothic},          {"ipaゴシック", kGothic},    {"ipagothic", kGothic},
    {"terminal", kGothic},        {"fixedsys", kGothic},       {"system", kGothic},
    {"courier", kGothic},         {"couriernew", kGothic},     {"mspゴシック", kPGothic},
    {"mspgothic", kPGothic},      {"msuigothic", kPGothic},    {"ipapゴシック", kPGothic},
    {"ipapgothic", kPGothic},     {"ocr-b", kOcr},             {"ocrb", kOcr},
    {"ocr-b10bt", kOcr},          {"velmoracocr-b", kOcr},     {"ベルモラocr-b", kOcr},
};

QString face_key(const QString& face) {
    QString k = face.normalized(QString::NormalizationForm_KC).toLower();
    k.remove(QChar(' '));
    k.remove(QChar(0x3000));
    k.remove(QChar('\t'));
    return k;
}

bool family_installed(const QString& family) {
    if (!have_gui()) return true;
    return QFontDatabase::hasFamily(family);
}

std::string fallback_family(unsigned pitch_and_family) {
    return (pitch_and_family & 0xF0) == FF_ROMAN ? kMincho : kGothic;
}

std::shared_ptr<FontCache> build_cache(const LOGFONT& lf) {
    auto c = std::make_shared<FontCache>();
    std::string family = resolve_face(lf.lfFaceName, lf.lfPitchAndFamily);
    QFont f(QString::fromStdString(family));
    f.setStyleStrategy(QFont::NoAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    int weight = lf.lfWeight <= 0 ? 400 : std::clamp(int(lf.lfWeight), 100, 900);
    f.setWeight(QFont::Weight(weight));
    f.setItalic(lf.lfItalic != 0);
    f.setUnderline(lf.lfUnderline != 0);
    f.setStrikeOut(lf.lfStrikeOut != 0);
    f.setKerning(false);

    int h = lf.lfHeight == 0 ? 16 : lf.lfHeight;
    h = std::clamp(h, -4096, 4096);
    int em;
    if (h < 0) {
        em = -h;
    } else {
        // The pixel size whose ascent + descent is the requested cell height.
        QFont ref = f;
        ref.setPixelSize(1000);
        QFontMetricsF rm(ref);
        double ratio = (rm.ascent() + rm.descent()) / 1000.0;
        em = std::max(1, int(std::lround(h / (ratio > 0 ? ratio : 1.0))));
    }
    f.setPixelSize(em);
    QFontMetrics fm(f);
    int asc = std::max(0, fm.ascent()), desc = std::max(0, fm.descent());
    c->em = em;
    if (h > 0) {
        c->height = h;
        c->ascent = asc + desc > 0 ? int(std::lround(double(h) * asc / (asc + desc))) : h;
        c->ascent = std::clamp(c->ascent, 0, h);
        c->descent = h - c->ascent;
    } else {
        c->height = asc + desc;
        c->ascent = asc;
        c->descent = desc;
    }
    c->internal = std::max(0, c->height - em);
    c->external = std::max(0, fm.leading());
    int natural = fm.horizontalAdvance(QChar('x'));
    c->full = std::max(fm.horizontalAdvance(QChar(0x3000)), 1);
    if (lf.lfWidth > 0) {
        c->cell = std::min(int(lf.lfWidth), 4096);
        if (natural > 0 && natural != c->cell) {
            // Squeeze or widen the glyphs to the cell, as a Windows font with a set width.
            f.setStretch(std::clamp(int(std::lround(100.0 * c->cell / natural)), 1, 4000));
        }
        c->ave = c->cell;
        c->max = 2 * c->cell;
        c->full = 2 * c->cell;
    } else {
        c->ave = natural;
        c->max = std::max(c->full, fm.horizontalAdvance(QChar('W')));
    }
    c->font = f;
    return c;
}

FontCache* cache_of(HDC__* d) {
    HFONT f = d->font;
    if (!f) return nullptr;
    if (!f->cache) f->cache = build_cache(f->lf);
    return f->cache.get();
}

// ---- external-character patterns ----------------------------------------------------------
struct Pattern {
    int size = 0;
    std::vector<uint8_t> dots;  // size * size, row-major, 1 = set
};
std::mutex g_patterns_mu;
std::map<char32_t, std::map<int, Pattern>>& patterns() {
    static auto* m = new std::map<char32_t, std::map<int, Pattern>>;
    return *m;
}

constexpr char32_t kPuaFirst = 0xE000, kPuaLast = 0xE757;

// ---- layout -------------------------------------------------------------------------------
struct Glyph {
    char32_t ch = 0;
    int cells = 1;  // 1 single-byte (half-width), 2 double-byte
    int units = 1;  // bytes (CP932) or code units (UTF-16) it takes in the text
};

std::vector<Glyph> glyphs_cp932(std::string_view t) {
    std::vector<Glyph> out;
    for (size_t i = 0; i < t.size();) {
        auto b = static_cast<unsigned char>(t[i]);
        Glyph g;
        if (text::is_lead_byte(b) && i + 1 < t.size()) {
            uint16_t code = uint16_t((b << 8) | static_cast<unsigned char>(t[i + 1]));
            char32_t pua = pua_from_cp932(code);
            if (pua) {
                g.ch = pua;
            } else {
                std::u16string u = text::cp932_to_utf16(t.substr(i, 2));
                g.ch = u.empty() ? U'?' : char32_t(u[0]);
            }
            g.cells = 2;
            g.units = 2;
            i += 2;
        } else if (text::is_lead_byte(b)) {  // a lead byte at the very end: nothing to draw
            g.ch = 0;
            i += 1;
        } else {
            if (b < 0x80) {
                g.ch = b;
            } else {
                std::u16string u = text::cp932_to_utf16(t.substr(i, 1));
                g.ch = u.empty() ? U'?' : char32_t(u[0]);
            }
            i += 1;
        }
        out.push_back(g);
    }
    return out;
}

int cells_of(char32_t ch) {
    if (ch < 0x80 || (ch >= 0xFF61 && ch <= 0xFF9F)) return 1;
    if (ch >= kPuaFirst && ch <= kPuaLast) return 2;
    char16_t u[2];
    std::u16string_view v;
    if (ch > 0xFFFF) return 2;
    u[0] = char16_t(ch);
    v = std::u16string_view(u, 1);
    std::string b = text::utf16_to_cp932(v);
    return b.size() >= 2 ? 2 : 1;
}

std::vector<Glyph> glyphs_utf16(std::u16string_view t) {
    std::vector<Glyph> out;
    for (size_t i = 0; i < t.size();) {
        Glyph g;
        char16_t c = t[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 &&
            t[i + 1] <= 0xDFFF) {
            g.ch = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(t[i + 1]) - 0xDC00);
            g.units = 2;
        } else {
            g.ch = c;
        }
        g.cells = cells_of(g.ch);
        i += size_t(g.units);
        out.push_back(g);
    }
    return out;
}

int advance_of(const FontCache& fc, const Glyph& g) {
    if (fc.cell) return g.cells * fc.cell;
    if (g.ch >= kPuaFirst && g.ch <= kPuaLast) return fc.full;
    if (g.ch == 0) return 0;
    QFontMetrics fm(fc.font);
    char32_t ch = g.ch;
    return fm.horizontalAdvance(QString::fromUcs4(&ch, 1));
}

struct Placed {
    Glyph g;
    int x = 0;    // offset from the start of the text
    int adv = 0;  // advance
};

std::vector<Placed> layout(const FontCache& fc, const std::vector<Glyph>& gs, const int* dx,
                           int* total) {
    std::vector<Placed> out;
    int x = 0, unit = 0;
    for (const Glyph& g : gs) {
        Placed p{g, x, advance_of(fc, g)};
        if (dx) {
            p.adv = 0;
            for (int k = 0; k < g.units; ++k) p.adv += dx[unit + k];
        }
        unit += g.units;
        x += p.adv;
        out.push_back(p);
    }
    *total = x;
    return out;
}

// Scales a pattern into a w x h box of the mask (nearest neighbour).
void draw_pattern(QImage& mask, const Pattern& pat, int x0, int y0, int w, int h) {
    if (w <= 0 || h <= 0) return;
    for (int y = 0; y < h; ++y) {
        int py = int((int64_t(y) * 2 + 1) * pat.size / (int64_t(h) * 2));
        int my = y0 + y;
        if (my < 0 || my >= mask.height()) continue;
        uint32_t* row = reinterpret_cast<uint32_t*>(mask.scanLine(my));
        for (int x = 0; x < w; ++x) {
            int px = int((int64_t(x) * 2 + 1) * pat.size / (int64_t(w) * 2));
            int mx = x0 + x;
            if (mx < 0 || mx >= mask.width()) continue;
            if (pat.dots[size_t(py) * size_t(pat.size) + size_t(px)]) row[mx] = 0xFF000000u;
        }
    }
}

const Pattern* pattern_for(char32_t ch, int height) {
    auto it = patterns().find(ch);
    if (it == patterns().end() || it->second.empty()) return nullptr;
    const Pattern* best = nullptr;
    for (auto& [size, p] : it->second)
        if (!best || std::abs(size - height) < std::abs(best->size - height)) best = &p;
    return best;
}

bool draw_text(HDC hdc, int x, int y, unsigned options, const RECT* rect,
               const std::vector<Glyph>& gs, const int* dx) {
    HDC__* d = detail::dc(hdc);
    if (!d || !have_gui()) return false;
    QImage* img = detail::target(d);
    if (!img) return false;
    FontCache* fc = cache_of(d);
    if (!fc) return false;

    int total = 0;
    std::vector<Placed> placed = layout(*fc, gs, dx, &total);
    bool update_cp = (d->align & TA_UPDATECP) != 0;
    if (update_cp) {
        x = d->cp.x;
        y = d->cp.y;
    }
    int left = x;
    unsigned h_align = d->align & 6u;
    if (h_align == TA_CENTER) left = x - total / 2;
    else if (h_align == TA_RIGHT) left = x - total;
    int top = y;
    unsigned v_align = d->align & 24u;
    if (v_align == TA_BASELINE) top = y - fc->ascent;
    else if (v_align == TA_BOTTOM) top = y - fc->height;
    if (update_cp) {
        if (h_align == TA_RIGHT) d->cp.x = x - total;
        else if (h_align != TA_CENTER) d->cp.x = x + total;
    }

    QRect surface = img->rect();
    QRect clip = surface;
    if ((options & ETO_CLIPPED) && rect)
        clip &= QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1));
    uint32_t bk = detail::surface_pixel(d, d->bk_color);
    uint32_t fg = detail::surface_pixel(d, d->text_color);
    QRect touched;

    auto fill = [&](const QRect& r) {
        QRect a = r & clip;
        for (int j = a.top(); j <= a.bottom(); ++j) {
            uint32_t* row = reinterpret_cast<uint32_t*>(img->scanLine(j));
            for (int i = a.left(); i <= a.right(); ++i) row[i] = bk;
        }
        touched |= a;
    };
    if ((options & ETO_OPAQUE) && rect)
        fill(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)) &
             surface);
    QRect text_box(left, top, total, fc->height);
    if (d->bk_mode == OPAQUE) fill(text_box);

    // Glyphs into a mask with a margin for what a natural-width glyph may overhang.
    int margin = fc->cell ? 0 : fc->em;
    QRect mask_rect = text_box.adjusted(-margin, -margin, margin, margin);
    QRect drawn = mask_rect & clip;
    if (!drawn.isEmpty() && !placed.empty()) {
        QImage mask(mask_rect.size(), QImage::Format_ARGB32_Premultiplied);
        mask.fill(0);
        int ox = left - mask_rect.left(), oy = top - mask_rect.top();
        {
            std::lock_guard<std::mutex> lk(g_patterns_mu);
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setRenderHint(QPainter::TextAntialiasing, false);
            p.setFont(fc->font);
            p.setPen(Qt::black);
            for (const Placed& pl : placed) {
                char32_t ch = pl.g.ch;
                int cx = ox + pl.x;
                int cw = fc->cell ? pl.g.cells * fc->cell : pl.adv;
                if (ch >= kPuaFirst && ch <= kPuaLast) {
                    if (const Pattern* pat = pattern_for(ch, fc->height)) {
                        p.end();
                        draw_pattern(mask, *pat, cx, oy, cw, fc->height);
                        p.begin(&mask);
                        p.setRenderHint(QPainter::Antialiasing, false);
                        p.setFont(fc->font);
                        p.setPen(Qt::black);
                    }
                    continue;  // no pattern: the cell stays empty rather than a wrong glyph
                }
                if (ch < 0x20 || ch == 0x7F) continue;
                if (fc->cell)
                    p.setClipRect(QRect(cx, oy, cw, fc->height));
                else
                    p.setClipping(false);
                p.drawText(QPoint(cx, oy + fc->ascent), QString::fromUcs4(&ch, 1));
            }
        }
        for (int j = drawn.top(); j <= drawn.bottom(); ++j) {
            const uint32_t* mrow =
                reinterpret_cast<const uint32_t*>(mask.constScanLine(j - mask_rect.top()));
            uint32_t* row = reinterpret_cast<uint32_t*>(img->scanLine(j));
            for (int i = drawn.left(); i <= drawn.right(); ++i)
                if (mrow[i - mask_rect.left()] >> 24) row[i] = fg;
        }
        touched |= drawn;
    }
    detail::touch(d, touched);
    return true;
}

bool extent(HDC hdc, const std::vector<Glyph>& gs, SIZE* out) {
    HDC__* d = detail::dc(hdc);
    if (!d || !out || !have_gui()) return false;
    FontCache* fc = cache_of(d);
    if (!fc) return false;
    int total = 0;
    layout(*fc, gs, nullptr, &total);
    out->cx = total;
    out->cy = fc->height;
    return true;
}

}  // namespace

std::string resolve_face(std::string_view face_cp932, unsigned pitch_and_family) {
    QString face = QString::fromStdString(text::cp932_to_utf8(face_cp932)).trimmed();
    if (face.isEmpty()) return fallback_family(pitch_and_family);
    QString key = face_key(face);
    for (const Alias& a : kAliases) {
        if (key == QString::fromUtf8(a.key)) {
            QString fam = QString::fromUtf8(a.family);
            if (family_installed(fam)) return a.family;
            if (fam == QLatin1String(kPMincho)) return kMincho;
            return kGothic;
        }
    }
    if (have_gui() && QFontDatabase::hasFamily(face)) return face.toStdString();
    return fallback_family(pitch_and_family);
}

bool text_out(HDC hdc, int x, int y, std::string_view t) {
    return draw_text(hdc, x, y, 0, nullptr, glyphs_cp932(t), nullptr);
}
bool text_out_w(HDC hdc, int x, int y, std::u16string_view t) {
    return draw_text(hdc, x, y, 0, nullptr, glyphs_utf16(t), nullptr);
}
bool ext_text_out(HDC hdc, int x, int y, unsigned options, const RECT* rect, std::string_view t,
                  const int* dx) {
    return draw_text(hdc, x, y, options, rect, glyphs_cp932(t), dx);
}
bool ext_text_out_w(HDC hdc, int x, int y, unsigned options, const RECT* rect,
                    std::u16string_view t, const int* dx) {
    return draw_text(hdc, x, y, options, rect, glyphs_utf16(t), dx);
}

bool get_text_extent_point(HDC hdc, std::string_view t, SIZE* out) {
    return extent(hdc, glyphs_cp932(t), out);
}
bool get_text_extent_point_w(HDC hdc, std::u16string_view t, SIZE* out) {
    return extent(hdc, glyphs_utf16(t), out);
}

bool get_text_metrics(HDC hdc, TEXTMETRIC* out) {
    HDC__* d = detail::dc(hdc);
    if (!d || !out || !have_gui()) return false;
    FontCache* fc = cache_of(d);
    if (!fc) return false;
    const LOGFONT& lf = d->font->lf;
    *out = TEXTMETRIC{};
    out->tmHeight = fc->height;
    out->tmAscent = fc->ascent;
    out->tmDescent = fc->descent;
    out->tmInternalLeading = fc->internal;
    out->tmExternalLeading = fc->external;
    out->tmAveCharWidth = fc->ave;
    out->tmMaxCharWidth = fc->max;
    out->tmWeight = lf.lfWeight <= 0 ? FW_NORMAL : lf.lfWeight;
    out->tmItalic = lf.lfItalic;
    out->tmUnderlined = lf.lfUnderline;
    out->tmStruckOut = lf.lfStrikeOut;
    out->tmPitchAndFamily = lf.lfPitchAndFamily;
    out->tmCharSet = lf.lfCharSet;
    return true;
}

// ---- external characters ----------------------------------------------------------------------
char32_t pua_from_cp932(uint16_t code) {
    unsigned lead = code >> 8, trail = code & 0xFF;
    if (lead < 0xF0 || lead > 0xF9) return 0;
    if (trail < 0x40 || trail > 0xFC || trail == 0x7F) return 0;
    unsigned index = trail < 0x7F ? trail - 0x40 : trail - 0x41;  // 188 per lead byte
    return kPuaFirst + (lead - 0xF0) * 188 + index;
}

bool set_external_char_pattern(char32_t code, int size, std::span<const uint8_t> bits) {
    if (code < kPuaFirst || code > kPuaLast || size < 1 || size > 256) return false;
    size_t per_col = size_t(size + 7) / 8;
    if (bits.size() < per_col * size_t(size)) return false;
    Pattern p;
    p.size = size;
    p.dots.assign(size_t(size) * size_t(size), 0);
    for (int col = 0; col < size; ++col)
        for (int row = 0; row < size; ++row) {
            uint8_t byte = bits[size_t(col) * per_col + size_t(row / 8)];
            if (byte & (1u << (row % 8))) p.dots[size_t(row) * size_t(size) + size_t(col)] = 1;
        }
    std::lock_guard<std::mutex> lk(g_patterns_mu);
    patterns()[code][size] = std::move(p);
    return true;
}

void clear_external_char_patterns() {
    std::lock_guard<std::mutex> lk(g_patterns_mu);
    patterns().clear();
}

}  // namespace plat::gdi
