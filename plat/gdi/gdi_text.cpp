// Fonts, the face table, text metrics, text output and external characters.
//
// Glyphs are painted by Qt with antialiasing off; their pixels then take the text colour on
// the surface. Text is laid out one character at a time, so the advance of every character
// is known exactly: with an average width set in the font, single-byte characters take one
// cell and double-byte characters two, and each glyph is clipped to its cells.
//
// Qt paints each glyph of a font once: the ink (the pixels it set, relative to the top
// left of its cell) is kept with the font handle and stamped at every later use, so a text
// call makes no Qt call at all for glyphs seen before. Glyphs are drawn at whole pixels
// without antialiasing, so their ink is the same wherever they stand.
#include "plat/gdi/gdi_internal.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "plat/base/text/text.h"

namespace plat::gdi {

// The pixels one glyph sets, relative to the top left of its cell: for a fixed-cell font
// a mask of its whole cells (all bits set where the glyph sets the pixel, so a row is drawn
// with and/or, many pixels at a time); for a natural-width font runs per row.
struct GlyphInk {
    bool cacheable = true;  // false: ink reaches the edge of the area looked at; Qt draws it
    std::vector<uint32_t> cell_mask;  // fixed cells: width x font height, 0 or ~0
    int width = 0;                    // of cell_mask
    int top = 0;                      // runs: first row (relative to the cell's top)
    int left = 0, right = 0;          // runs: columns [left, right) they cover
    std::vector<uint32_t> row_begin;  // runs: rows + 1 offsets into spans
    std::vector<int16_t> spans;       // runs: pairs [x0, x1) relative to the cell's left
};

struct FontCache {
    QFont font;
    std::optional<QFontMetrics> metrics;
    int em = 16;
    int height = 16, ascent = 14, descent = 2, internal = 0, external = 0;
    int ave = 8, max = 16, full = 16;
    int cell = 0;  // lfWidth: fixed cells when not 0
    // Advances of natural-width characters, and the ink of the glyphs drawn so far (key:
    // character | cells << 24, the clip of a fixed-cell glyph depends on its cells).
    std::unordered_map<char32_t, int> advances;
    std::unordered_map<uint32_t, GlyphInk> inks;
    std::array<const GlyphInk*, 256> low_inks{};  // single-cell characters below 256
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
    c->metrics.emplace(c->font);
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

int advance_of(FontCache& fc, const Glyph& g) {
    if (fc.cell) return g.cells * fc.cell;
    if (g.ch >= kPuaFirst && g.ch <= kPuaLast) return fc.full;
    if (g.ch == 0) return 0;
    auto it = fc.advances.find(g.ch);
    if (it != fc.advances.end()) return it->second;
    if (fc.advances.size() >= 20000) fc.advances.clear();
    char32_t ch = g.ch;
    int adv = fc.metrics->horizontalAdvance(QString::fromUcs4(&ch, 1));
    fc.advances.emplace(g.ch, adv);
    return adv;
}

struct Placed {
    Glyph g;
    int x = 0;    // offset from the start of the text
    int adv = 0;  // advance
};

std::vector<Placed> layout(FontCache& fc, const std::vector<Glyph>& gs, const int* dx,
                           int* total) {
    std::vector<Placed> out;
    out.reserve(gs.size());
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

// Scales a pattern into the w x h box at (x0, y0) of the image (nearest neighbour), its
// dots in colour, inside box.
void draw_pattern(QImage& img, const Pattern& pat, int x0, int y0, int w, int h, const QRect& box,
                  uint32_t colour) {
    if (w <= 0 || h <= 0) return;
    for (int y = 0; y < h; ++y) {
        int py = int((int64_t(y) * 2 + 1) * pat.size / (int64_t(h) * 2));
        int iy = y0 + y;
        if (iy < box.top() || iy > box.bottom()) continue;
        uint32_t* row = reinterpret_cast<uint32_t*>(img.scanLine(iy));
        for (int x = 0; x < w; ++x) {
            int px = int((int64_t(x) * 2 + 1) * pat.size / (int64_t(w) * 2));
            int ix = x0 + x;
            if (ix < box.left() || ix > box.right()) continue;
            if (pat.dots[size_t(py) * size_t(pat.size) + size_t(px)]) row[ix] = colour;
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

// Qt's painting of one glyph: its origin (the top left of its cell) at (cx, cy) of the
// painter's image; a fixed-cell glyph is clipped to its cells.
void paint_glyph(QPainter& p, const FontCache& fc, char32_t ch, int cx, int cy, int cw) {
    if (fc.cell)
        p.setClipRect(QRect(cx, cy, cw, fc.height));
    else
        p.setClipping(false);
    p.drawText(QPoint(cx, cy + fc.ascent), QString::fromUcs4(&ch, 1));
}

void begin_glyph_painter(QPainter& p, QImage* img, const FontCache& fc) {
    p.begin(img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setFont(fc.font);
    p.setPen(Qt::black);
}

// Paints a glyph once into a scratch image and keeps its ink. The area looked at is what
// any text call can show of it: a fixed-cell glyph its cells; a natural-width glyph the
// rows from one em above to one em below its cell (the margin of a text call) and two ems
// beyond its advance on either side. Ink that reaches (or by the font's bounding box might
// lie beyond) the left or right edge of that area could go further: such a glyph is left to
// Qt at every call.
const GlyphInk& make_ink(FontCache& fc, char32_t ch, int cells, int cw);

const GlyphInk& ink_of(FontCache& fc, char32_t ch, int cells, int cw) {
    const bool low = ch < 256 && cells == 1;
    if (low && fc.low_inks[ch]) return *fc.low_inks[ch];
    const uint32_t key = uint32_t(ch) | (uint32_t(cells) << 24);
    auto it = fc.inks.find(key);
    if (it != fc.inks.end()) return it->second;
    if (fc.inks.size() >= 8192) {
        fc.inks.clear();
        fc.low_inks.fill(nullptr);
    }
    const GlyphInk& ink = make_ink(fc, ch, cells, cw);
    if (low) fc.low_inks[ch] = &ink;  // map nodes stay where they are until cleared
    return ink;
}

const GlyphInk& make_ink(FontCache& fc, char32_t ch, int cells, int cw) {
    GlyphInk& ink = fc.inks[uint32_t(ch) | (uint32_t(cells) << 24)];
    const int mx = fc.cell ? 0 : 2 * fc.em + 2;
    const int my = fc.cell ? 0 : fc.em;
    const int w = std::max(1, cw + 2 * mx), h = std::max(1, fc.height + 2 * my);
    if (!fc.cell) {
        // Ink apart from the rest, out beyond the edges, would not touch them.
        QRect bounds = fc.metrics->boundingRect(QString::fromUcs4(&ch, 1));
        if (bounds.left() <= -mx || bounds.right() >= cw + mx - 1) {
            ink.cacheable = false;
            return ink;
        }
    }
    QImage scratch(w, h, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(0);
    {
        QPainter p;
        begin_glyph_painter(p, &scratch, fc);
        paint_glyph(p, fc, ch, mx, my, cw);
    }
    if (fc.cell) {
        ink.width = cw;
        ink.cell_mask.assign(size_t(cw) * size_t(std::max(0, fc.height)), 0);
        for (int y = 0; y < std::min(h, fc.height); ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(scratch.constScanLine(y));
            for (int x = 0; x < cw; ++x)
                if (row[x] >> 24) ink.cell_mask[size_t(y) * size_t(cw) + size_t(x)] = ~0u;
        }
        return ink;
    }
    int first = -1, last = -1;
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(scratch.constScanLine(y));
        bool any = false;
        for (int x = 0; x < w && !any; ++x) any = (row[x] >> 24) != 0;
        if (!any) continue;
        if (!fc.cell && ((row[0] >> 24) || (row[w - 1] >> 24))) {
            ink.cacheable = false;
            return ink;
        }
        if (first < 0) first = y;
        last = y;
    }
    if (first < 0) {
        ink.row_begin.assign(1, 0);
        return ink;
    }
    ink.top = first - my;
    ink.left = w;
    ink.right = -w;
    ink.row_begin.reserve(size_t(last - first + 2));
    for (int y = first; y <= last; ++y) {
        ink.row_begin.push_back(uint32_t(ink.spans.size()));
        const uint32_t* row = reinterpret_cast<const uint32_t*>(scratch.constScanLine(y));
        for (int x = 0; x < w;) {
            if (!(row[x] >> 24)) {
                ++x;
                continue;
            }
            int x0 = x;
            while (x < w && (row[x] >> 24)) ++x;
            ink.spans.push_back(int16_t(x0 - mx));
            ink.spans.push_back(int16_t(x - mx));
            ink.left = std::min(ink.left, x0 - mx);
            ink.right = std::max(ink.right, x - mx);
        }
    }
    ink.row_begin.push_back(uint32_t(ink.spans.size()));
    return ink;
}

// The pixels of a 32-bit image, written row by row without a call per row.
struct Pixels {
    uint32_t* bits;
    size_t stride;  // in pixels
    explicit Pixels(QImage& img)
        : bits(reinterpret_cast<uint32_t*>(img.bits())), stride(size_t(img.bytesPerLine()) / 4) {}
    uint32_t* row(int y) const { return bits + size_t(y) * stride; }
};

// Draws a fixed-cell glyph at the cell (cx, cy) of the image, inside box: its ink in fg,
// the rest of its cells in bg (opaque) or left alone.
void stamp_cells(const Pixels& px, const GlyphInk& ink, int cx, int cy, int height, const QRect& box,
                 uint32_t fg, bool opaque, uint32_t bg) {
    const int w = ink.width;
    const uint32_t* m = ink.cell_mask.data();
    if (cx >= box.left() && cx + w <= box.right() + 1 && cy >= box.top() &&
        cy + height <= box.bottom() + 1) {
        uint32_t* __restrict row = px.row(cy) + cx;
        const uint32_t* __restrict mask = m;
        const size_t stride = px.stride;
        if (opaque) {
            for (int r = 0; r < height; ++r, mask += w, row += stride)
                for (int x = 0; x < w; ++x) row[x] = bg ^ ((bg ^ fg) & mask[x]);
        } else {
            for (int r = 0; r < height; ++r, mask += w, row += stride)
                for (int x = 0; x < w; ++x) row[x] ^= (row[x] ^ fg) & mask[x];
        }
        return;
    }
    for (int r = 0; r < height; ++r, m += w) {
        const int y = cy + r;
        if (y < box.top() || y > box.bottom()) continue;
        uint32_t* row = px.row(y);
        for (int x = std::max(0, box.left() - cx); x < w && cx + x <= box.right(); ++x) {
            if (m[x]) row[cx + x] = fg;
            else if (opaque) row[cx + x] = bg;
        }
    }
}

// Sets the glyph's ink to colour at the cell (cx, cy) of the image, inside box.
void stamp(const Pixels& px, const GlyphInk& ink, int cx, int cy, const QRect& box, uint32_t colour) {
    const int rows = int(ink.row_begin.size()) - 1;
    if (rows <= 0) return;
    const int16_t* sp = ink.spans.data();
    const uint32_t* rb = ink.row_begin.data();
    const int y0 = cy + ink.top;
    if (cx + ink.left >= box.left() && cx + ink.right <= box.right() + 1 && y0 >= box.top() &&
        y0 + rows - 1 <= box.bottom()) {
        for (int r = 0; r < rows; ++r) {
            uint32_t* row = px.row(y0 + r) + cx;
            for (uint32_t k = rb[r]; k < rb[r + 1]; k += 2) std::fill(row + sp[k], row + sp[k + 1], colour);
        }
        return;
    }
    const int bl = box.left(), br = box.right() + 1;
    for (int r = 0; r < rows; ++r) {
        const int y = y0 + r;
        if (y < box.top() || y > box.bottom()) continue;
        uint32_t* row = px.row(y);
        for (uint32_t k = rb[r]; k < rb[r + 1]; k += 2) {
            const int x0 = std::max(cx + sp[k], bl), x1 = std::min(cx + sp[k + 1], br);
            for (int x = x0; x < x1; ++x) row[x] = colour;
        }
    }
}

// The text layer of a device page: the characters of one text call with their cells, as
// they are drawn (those wholly outside the clip, and the control characters that draw
// nothing, are left out).
void record_text(std::vector<TEXT_RUN>& log, FontCache& fc, const std::vector<Placed>& placed,
                 int left, int top, const QRect& clip) {
    TEXT_RUN run;
    run.top = top;
    run.height = fc.height;
    run.ascent = fc.ascent;
    run.family = fc.font.family().toStdString();
    for (const Placed& pl : placed) {
        const char32_t ch = pl.g.ch;
        if (ch < 0x20 || ch == 0x7F) continue;
        const int cx = left + pl.x;
        // The cell as drawn: cells of lfWidth, or the glyph's natural advance (dx moves the
        // characters, not their width).
        const int cw = fc.cell ? pl.g.cells * fc.cell : advance_of(fc, pl.g);
        if (!QRect(cx, top, std::max(cw, 1), std::max(fc.height, 1)).intersects(clip)) continue;
        run.chars.push_back(TEXT_CHAR{ch, cx, cw});
    }
    if (!run.chars.empty()) log.push_back(std::move(run));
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
    if (d->device && d->text_log) record_text(*d->text_log, *fc, placed, left, top, clip);
    uint32_t bk = detail::surface_pixel(d, d->bk_color);
    uint32_t fg = detail::surface_pixel(d, d->text_color);
    QRect touched;
    const Pixels px(*img);

    auto fill = [&](const QRect& r) {
        QRect a = r & clip;
        for (int j = a.top(); j <= a.bottom(); ++j) {
            uint32_t* row = px.row(j);
            std::fill(row + a.left(), row + a.right() + 1, bk);
        }
        touched |= a;
    };
    if ((options & ETO_OPAQUE) && rect)
        fill(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)) &
             surface);
    QRect text_box(left, top, total, fc->height);
    // Without dx the cells of a fixed-cell font tile the text box: in opaque mode each glyph
    // then fills its own cells as it is drawn, so every pixel is written once.
    const bool per_cell = fc->cell && !dx && d->bk_mode == OPAQUE;
    if (per_cell)
        touched |= text_box & clip;
    else if (d->bk_mode == OPAQUE)
        fill(text_box);

    // What the glyphs may set: the text box with a margin for what a natural-width glyph
    // may overhang, inside the clip.
    int margin = fc->cell ? 0 : fc->em;
    QRect mask_rect = text_box.adjusted(-margin, -margin, margin, margin);
    QRect drawn = mask_rect & clip;
    if (!drawn.isEmpty() && !placed.empty()) {
        // Glyphs whose ink is not kept are painted by Qt into this mask, made when needed.
        QImage mask;
        QPainter p;
        const int ox = left - mask_rect.left(), oy = top - mask_rect.top();
        {
            std::lock_guard<std::mutex> lk(g_patterns_mu);
            for (const Placed& pl : placed) {
                char32_t ch = pl.g.ch;
                int cx = left + pl.x;
                int cw = fc->cell ? pl.g.cells * fc->cell : pl.adv;
                const bool drawable = !(ch >= kPuaFirst && ch <= kPuaLast) && ch >= 0x20 && ch != 0x7F;
                if (per_cell) {
                    if (drawable) {
                        stamp_cells(px, ink_of(*fc, ch, pl.g.cells, cw), cx, top, fc->height, drawn,
                                    fg, true, bk);
                        continue;
                    }
                    fill(QRect(cx, top, cw, fc->height));
                }
                if (ch >= kPuaFirst && ch <= kPuaLast) {
                    if (const Pattern* pat = pattern_for(ch, fc->height))
                        draw_pattern(*img, *pat, cx, top, cw, fc->height, drawn, fg);
                    continue;  // no pattern: the cell stays empty rather than a wrong glyph
                }
                if (ch < 0x20 || ch == 0x7F) continue;
                const GlyphInk& ink = ink_of(*fc, ch, pl.g.cells, fc->cell ? cw : advance_of(*fc, pl.g));
                if (fc->cell) {
                    stamp_cells(px, ink, cx, top, fc->height, drawn, fg, false, bk);
                    continue;
                }
                if (ink.cacheable) {
                    stamp(px, ink, cx, top, drawn, fg);
                    continue;
                }
                if (mask.isNull()) {
                    mask = QImage(mask_rect.size(), QImage::Format_ARGB32_Premultiplied);
                    mask.fill(0);
                    begin_glyph_painter(p, &mask, *fc);
                }
                paint_glyph(p, *fc, ch, ox + pl.x, oy, cw);
            }
        }
        if (!mask.isNull()) {
            p.end();
            for (int j = drawn.top(); j <= drawn.bottom(); ++j) {
                const uint32_t* mrow =
                    reinterpret_cast<const uint32_t*>(mask.constScanLine(j - mask_rect.top()));
                uint32_t* row = px.row(j);
                for (int i = drawn.left(); i <= drawn.right(); ++i)
                    if (mrow[i - mask_rect.left()] >> 24) row[i] = fg;
            }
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

bool face_installed(std::string_view face_cp932) {
    if (!have_gui()) return false;
    QString face = QString::fromStdString(text::cp932_to_utf8(face_cp932)).trimmed();
    if (face.isEmpty()) return false;
    QString key = face_key(face);
    for (const Alias& a : kAliases)
        if (key == QString::fromUtf8(a.key)) return QFontDatabase::hasFamily(QString::fromUtf8(a.family));
    return QFontDatabase::hasFamily(face);
}

std::vector<std::string> installed_faces() {
    std::vector<std::string> out;
    if (!have_gui()) return out;
    for (const QString& family : QFontDatabase::families()) {
        std::string name = text::utf8_to_cp932(family.toStdString());
        if (face_installed(name)) out.push_back(name);
    }
    return out;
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
    if (!text::is_trail_byte(static_cast<unsigned char>(trail))) return 0;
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

namespace {
// A field of the record head: only digits of the base, all of them.
bool head_number(std::string_view t, int base, int* out) {
    int v = 0;
    for (char ch : t) {
        int x;
        if (ch >= '0' && ch <= '9') x = ch - '0';
        else if (base == 16 && ch >= 'A' && ch <= 'F') x = ch - 'A' + 10;
        else if (base == 16 && ch >= 'a' && ch <= 'f') x = ch - 'a' + 10;
        else return false;
        v = v * base + x;
    }
    *out = v;
    return true;
}
}  // namespace

std::vector<EXTERNAL_CHAR_RECORD> read_external_char_records(std::string_view d) {
    std::vector<EXTERNAL_CHAR_RECORD> out;
    size_t p = 0;
    while (d.size() - p >= EXTERNAL_CHAR_HEAD) {
        std::string_view h = d.substr(p, EXTERNAL_CHAR_HEAD);
        if (h.substr(0, 5) == "FFFF:") break;
        EXTERNAL_CHAR_RECORD r;
        int count = 0;
        if (h[5] != ':' || h[10] != ':' || h[15] != ':' || !head_number(h.substr(0, 5), 16, &r.jis) ||
            !head_number(h.substr(6, 4), 10, &count) || !head_number(h.substr(11, 4), 10, &r.size))
            break;
        if (r.size != 16 && r.size != 24 && r.size != 36 && r.size != 64) break;
        if (count != r.size * ((r.size + 7) / 8)) break;
        if (d.size() - p - EXTERNAL_CHAR_HEAD < size_t(count)) break;  // cut off
        const char* bits = d.data() + p + EXTERNAL_CHAR_HEAD;
        r.bits.assign(reinterpret_cast<const uint8_t*>(bits),
                      reinterpret_cast<const uint8_t*>(bits) + count);
        p += EXTERNAL_CHAR_HEAD + size_t(count);
        out.push_back(std::move(r));
    }
    return out;
}

uint16_t external_char_sjis_from_jis(int jis) {
    if (jis >= 0x7621 && jis <= 0x767E) return uint16_t(0xF700 | (0x9F + (jis - 0x7621)));
    if (jis >= 0x7721 && jis <= 0x777E) {
        int t = 0x40 + (jis - 0x7721);
        if (t >= 0x7F) ++t;  // the trail byte skips 0x7F
        return uint16_t(0xF800 | t);
    }
    if (jis >= 0x2D21 && jis <= 0x2D7C) return uint16_t(0xF900 | (0xA1 + (jis - 0x2D21)));
    return 0;
}

int register_external_char_file(std::string_view file) {
    int taken = 0;
    for (const EXTERNAL_CHAR_RECORD& r : read_external_char_records(file)) {
        const uint16_t sj = external_char_sjis_from_jis(r.jis);
        const char32_t pua = sj ? pua_from_cp932(sj) : 0;
        if (pua && set_external_char_pattern(pua, r.size, r.bits)) ++taken;
    }
    return taken;
}

}  // namespace plat::gdi
