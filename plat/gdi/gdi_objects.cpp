// GDI objects: pens, brushes, fonts and bitmaps, their handle table, the stock objects,
// and their selection into device contexts.
#include "plat/gdi/gdi_internal.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plat/base/text/text.h"

namespace plat::gdi {

namespace {

// ---- registries ---------------------------------------------------------------------------
std::unordered_map<const void*, GdiObject*>& objects() {
    // Maps each live handle value to its object; every handle check goes through this table, so
    // erasing an entry is what makes a handle invalid.
    static auto* m = new std::unordered_map<const void*, GdiObject*>;  // lives to the end
    return *m;
}

// The key is the object's own address, so the handle a caller holds is the object pointer itself.
template <class T>
T* register_object(T* o) {
    o->key = static_cast<const void*>(o);
    objects()[o->key] = o;
    return o;
}

// The entry is erased before the object is deleted, so a later lookup of the same handle finds
// nothing instead of freed memory.
void free_object(GdiObject* o) {
    objects().erase(o->key);
    delete o;
}

constexpr int kMaxSide = 32768;

// Makes and registers a w x h bitmap filled with one pixel. It fails with nullptr for a side of 0
// or less or above kMaxSide, and also when QImage cannot allocate the pixels (isNull). A fresh
// bitmap is uniform, so a later whole-bitmap fill with the same pixel can be skipped.
HBITMAP__* new_bitmap(int w, int h, bool mono, uint32_t fill) {
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
    auto* b = new HBITMAP__;
    b->img = QImage(w, h, QImage::Format_RGB32);
    if (b->img.isNull()) {
        delete b;
        return nullptr;
    }
    b->img.fill(fill);
    b->uniform = true;
    // The first pixel is read back after the fill, so uniform_px holds the value exactly as the
    // image stores it.
    b->uniform_px = reinterpret_cast<const uint32_t*>(b->img.constScanLine(0))[0];
    b->mono = mono;
    return register_object(b);
}

// No style or width checks happen here; create_pen clamps them first. The top byte of the colour
// is dropped, so only 0x00BBGGRR is kept.
HPEN make_pen(int style, int width, COLORREF c, bool stock) {
    auto* p = new HPEN__;
    p->style = style;
    p->width = width;
    p->color = c & 0xFFFFFF;
    p->stock = stock;
    return register_object(p);
}
HBRUSH make_brush(HBRUSH__::Style st, COLORREF c, bool stock) {
    auto* b = new HBRUSH__;
    b->style = st;
    b->color = c & 0xFFFFFF;
    b->stock = stock;
    return register_object(b);
}

}  // namespace

namespace detail {

// selected counts the DCs holding the object. release never takes it below zero. It frees the
// object only once delete_object has marked it deleted, no DC holds it any more, and it is not
// stock.
void hold(GdiObject* o) {
    if (o) ++o->selected;
}
void release(GdiObject* o) {
    if (!o) return;
    if (o->selected > 0) --o->selected;
    if (o->deleted && o->selected == 0 && !o->stock) free_object(o);
}

// Made once, on the first call. Being stock, delete_object leaves it alone and select_object lets
// any number of DCs hold it at once.
HBITMAP default_bitmap() {
    static HBITMAP b = [] {
        HBITMAP__* bm = new_bitmap(1, 1, true, 0xFF000000u);
        bm->stock = true;
        return bm;
    }();
    return b;
}

// An object marked deleted stays in the table until its last DC releases it, but it already counts
// as unknown here. That is why it can no longer be selected.
GdiObject* object(HGDIOBJ h) {
    if (!h) return nullptr;
    auto it = objects().find(h);
    if (it == objects().end() || it->second->deleted) return nullptr;
    return it->second;
}

}  // namespace detail

using detail::default_bitmap;
using detail::hold;
using detail::release;

// ---- objects ----------------------------------------------------------------------------------
HPEN create_pen(int style, int width, COLORREF color) {
    // An unknown style becomes solid and a negative width becomes 0, which the drawing code treats
    // as one pixel.
    if (style < PS_SOLID || style > PS_INSIDEFRAME) style = PS_SOLID;
    if (width < 0) width = 0;
    // Styled pens wider than one pixel become solid here: for example, PS_DOT with width 3 is
    // stored as PS_SOLID.
    if (width > 1 && style >= PS_DASH && style <= PS_DASHDOTDOT) style = PS_SOLID;
    return make_pen(style, width, color, false);
}

HBRUSH create_solid_brush(COLORREF color) { return make_brush(HBRUSH__::Solid, color, false); }

HBRUSH create_hatch_brush(int hatch_style, COLORREF color) {
    // An unknown hatch style makes no object at all and returns nullptr.
    if (hatch_style < HS_HORIZONTAL || hatch_style > HS_DIAGCROSS) return nullptr;
    HBRUSH b = make_brush(HBRUSH__::Hatch, color, false);
    b->hatch = hatch_style;
    return b;
}

// The pixels are copied, so later drawing into the bitmap, or deleting it, leaves the brush
// unchanged. A deleted or non-bitmap handle gives nullptr.
HBRUSH create_pattern_brush(HBITMAP bitmap) {
    auto* o = detail::object(bitmap);
    if (!o || o->kind != ObjKind::Bitmap) return nullptr;
    auto* bm = static_cast<HBITMAP__*>(o);
    HBRUSH b = make_brush(HBRUSH__::Pattern, 0, false);
    b->pattern = bm->img.copy();
    b->mono = bm->mono;
    return b;
}

HBITMAP create_bitmap(int width, int height, unsigned planes, unsigned bpp, const void* bits) {
    // A zero side returns the shared stock bitmap whatever planes and bpp say. A negative side
    // goes on to new_bitmap, which refuses it.
    if (width == 0 || height == 0) return default_bitmap();
    if (planes != 1 || (bpp != 1 && bpp != 24 && bpp != 32)) return nullptr;
    // All three depths are stored as RGB32; only the mono flag remembers 1-bit.
    HBITMAP__* b = new_bitmap(width, height, bpp == 1, 0xFF000000u);
    // Without bits the bitmap stays black and keeps its uniform mark. Given bits, the pixels no
    // longer match uniform_px, so the mark is cleared.
    if (!b || !bits) return b;
    b->uniform = false;
    const auto* src = static_cast<const uint8_t*>(bits);
    // Rows are rounded up to whole 16-bit words. For example, width 10 at 1 bpp gives (10 + 15) /
    // 16 * 2 = 2 bytes, and width 5 at 24 bpp gives (120 + 15) / 16 * 2 = 16 bytes: 15 used and 1
    // padding.
    size_t row_bytes = (size_t(width) * bpp + 15) / 16 * 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + row_bytes * size_t(y);
        uint32_t* out = reinterpret_cast<uint32_t*>(b->img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The leftmost pixel is the top bit: for example, x = 9 tests row[1] & 0x40. A set bit
            // is white.
            if (bpp == 1)
                out[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFFFFu : 0xFF000000u;
            else if (bpp == 24)
                out[x] = 0xFF000000u | (uint32_t(row[3 * x + 2]) << 16) |
                         (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
            else {
                // memcpy reads the possibly unaligned word. Alpha is then forced to 0xFF, so the
                // unused top byte never reaches the image.
                uint32_t v;
                std::memcpy(&v, row + 4 * size_t(x), 4);
                out[x] = v | 0xFF000000u;
            }
        }
    }
    return b;
}

// A handle that is given but unknown fails. A nullptr hdc gives a colour bitmap, and otherwise the
// new bitmap is monochrome exactly when the DC's surface is.
HBITMAP create_compatible_bitmap(HDC hdc, int width, int height) {
    HDC__* d = detail::dc(hdc);
    if (hdc && !d) return nullptr;
    if (width == 0 || height == 0) return default_bitmap();
    bool mono = d && detail::target_mono(d);
    return new_bitmap(width, height, mono, 0xFF000000u);
}

// new_bitmap checks the size limits and registers the handle. Its black fill is then replaced by
// an RGB32 copy of the image, so the uniform mark is cleared.
HBITMAP create_bitmap_from_image(const QImage& image) {
    if (image.isNull()) return nullptr;
    HBITMAP__* b = new_bitmap(image.width(), image.height(), false, 0xFF000000u);
    if (!b) return nullptr;
    b->img = image.convertToFormat(QImage::Format_RGB32);
    b->uniform = false;
    return b;
}

namespace {
HFONT make_font(const LOGFONT& lf, bool stock) {
    auto* f = new HFONT__;
    f->lf = lf;
    // LF_FACESIZE - 1 bytes at most, cut before a double-byte character that would not fit
    // whole (a lone lead byte would turn the name into another one).
    std::string& name = f->lf.lfFaceName;
    // The name is walked character by character, so the cut never splits a lead byte from its
    // trail byte. For example, 30 single bytes followed by a double-byte character keep just 30
    // bytes, since 30 + 2 > 31.
    if (name.size() > 31) {
        size_t keep = 0;
        for (size_t i = 0; i < name.size();) {
            const auto b = static_cast<unsigned char>(name[i]);
            const size_t n = plat::text::is_lead_byte(b) ? 2 : 1;
            if (i + n > 31) break;
            i += n;
            keep = i;
        }
        name.resize(keep);
    }
    f->stock = stock;
    return register_object(f);
}
}  // namespace

HFONT create_font_indirect(const LOGFONT& lf) { return make_font(lf, false); }

HFONT create_font(int height, int width, int escapement, int orientation, int weight,
                  unsigned italic, unsigned underline, unsigned strike_out, unsigned charset,
                  unsigned out_precision, unsigned clip_precision, unsigned quality,
                  unsigned pitch_and_family, std::string_view face_cp932) {
    LOGFONT lf;
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = uint8_t(italic ? 1 : 0);
    lf.lfUnderline = uint8_t(underline ? 1 : 0);
    lf.lfStrikeOut = uint8_t(strike_out ? 1 : 0);
    lf.lfCharSet = uint8_t(charset);
    lf.lfOutPrecision = uint8_t(out_precision);
    lf.lfClipPrecision = uint8_t(clip_precision);
    lf.lfQuality = uint8_t(quality);
    lf.lfPitchAndFamily = uint8_t(pitch_and_family);
    lf.lfFaceName = std::string(face_cp932);
    return make_font(lf, false);
}

namespace detail {
// Stock fonts: the system faces map onto IPA Gothic through the face table.
HFONT stock_font(int which) {
    // Stock fonts are 16-pixel cells by default. Only DEFAULT_GUI_FONT and ANSI_VAR_FONT use a -12
    // character height; SYSTEM_FONT and DEVICE_DEFAULT_FONT take the default "System" face.
    LOGFONT lf;
    lf.lfHeight = 16;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = SHIFTJIS_CHARSET;
    switch (which) {
        case OEM_FIXED_FONT:
        case ANSI_FIXED_FONT:
        case SYSTEM_FIXED_FONT:
            lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
            lf.lfFaceName = "FixedSys";
            break;
        case DEFAULT_GUI_FONT:
        case ANSI_VAR_FONT:
            lf.lfHeight = -12;
            lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
            lf.lfFaceName = "MS UI Gothic";
            break;
        default:
            lf.lfFaceName = "System";
            break;
    }
    return make_font(lf, true);
}
}  // namespace detail

HGDIOBJ get_stock_object(int which) {
    // Each stock object is made on its first request, and the same handle is returned from then
    // on. HOLLOW_BRUSH shares NULL_BRUSH's index, so both give one brush. Unknown indexes return
    // nullptr and are not cached.
    static auto* stock = new std::unordered_map<int, HGDIOBJ>;
    auto it = stock->find(which);
    if (it != stock->end()) return it->second;
    HGDIOBJ h = nullptr;
    switch (which) {
        case WHITE_BRUSH: h = make_brush(HBRUSH__::Solid, RGB(255, 255, 255), true); break;
        case LTGRAY_BRUSH: h = make_brush(HBRUSH__::Solid, RGB(192, 192, 192), true); break;
        case GRAY_BRUSH: h = make_brush(HBRUSH__::Solid, RGB(128, 128, 128), true); break;
        case DKGRAY_BRUSH: h = make_brush(HBRUSH__::Solid, RGB(64, 64, 64), true); break;
        case BLACK_BRUSH: h = make_brush(HBRUSH__::Solid, RGB(0, 0, 0), true); break;
        case NULL_BRUSH: h = make_brush(HBRUSH__::Null, 0, true); break;
        case WHITE_PEN: h = make_pen(PS_SOLID, 1, RGB(255, 255, 255), true); break;
        case BLACK_PEN: h = make_pen(PS_SOLID, 1, RGB(0, 0, 0), true); break;
        case NULL_PEN: h = make_pen(PS_NULL, 1, 0, true); break;
        case OEM_FIXED_FONT:
        case ANSI_FIXED_FONT:
        case ANSI_VAR_FONT:
        case SYSTEM_FONT:
        case DEVICE_DEFAULT_FONT:
        case SYSTEM_FIXED_FONT:
        case DEFAULT_GUI_FONT: h = detail::stock_font(which); break;
        default: return nullptr;
    }
    (*stock)[which] = h;
    return h;
}

// An unknown or already deleted handle gives false. A selected pen, brush or font is only marked;
// release frees it when the last DC lets go. An unselected object is freed at once.
bool delete_object(HGDIOBJ h) {
    GdiObject* o = detail::object(h);
    if (!o) return false;
    if (o->stock) return true;
    if (o->selected > 0) {
        if (o->kind == ObjKind::Bitmap) return false;
        o->deleted = true;
        return true;
    }
    free_object(o);
    return true;
}

int get_object(HBITMAP bitmap, BITMAP* out) {
    auto* o = detail::object(bitmap);
    if (!o || o->kind != ObjKind::Bitmap || !out) return 0;
    auto* b = static_cast<HBITMAP__*>(o);
    out->bmWidth = b->img.width();
    out->bmHeight = b->img.height();
    out->bmBitsPixel = b->mono ? 1 : 32;
    out->bmPlanes = 1;
    // Monochrome rows are reported padded to 16-bit words, as create_bitmap reads them, and colour
    // rows as 4 bytes per pixel. For example, width 10 gives 2 bytes mono and 40 bytes colour.
    out->bmWidthBytes = b->mono ? (b->img.width() + 15) / 16 * 2 : b->img.width() * 4;
    return int(sizeof(BITMAP));
}

int get_object(HFONT font, LOGFONT* out) {
    auto* o = detail::object(font);
    if (!o || o->kind != ObjKind::Font || !out) return 0;
    *out = static_cast<HFONT__*>(o)->lf;
    return int(sizeof(LOGFONT));
}

QImage bitmap_image(HBITMAP bitmap) {
    auto* o = detail::object(bitmap);
    if (!o || o->kind != ObjKind::Bitmap) return {};
    // Hands out a copy, so the caller cannot change the bitmap's pixels behind a DC.
    return static_cast<HBITMAP__*>(o)->img.copy();
}

bool get_bitmap_bits(HBITMAP bitmap, std::vector<uint32_t>& out, int* w, int* h) {
    // out is cleared before the handle check, so it is left empty on failure.
    out.clear();
    auto* o = detail::object(bitmap);
    if (!o || o->kind != ObjKind::Bitmap) return false;
    const QImage& img = static_cast<HBITMAP__*>(o)->img;
    const int width = img.width(), height = img.height();
    out.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        uint32_t* dst = out.data() + size_t(y) * size_t(width);
        // The image is RGB32, so alpha is forced to 0xFF to give the promised 0xFFRRGGBB.
        for (int x = 0; x < width; ++x) dst[x] = row[x] | 0xFF000000u;
    }
    if (w) *w = width;
    if (h) *h = height;
    return true;
}

HGDIOBJ select_object(HDC hdc, HGDIOBJ h) {
    HDC__* d = detail::dc(hdc);
    GdiObject* o = detail::object(h);
    if (!d || !o) return nullptr;
    switch (o->kind) {
        case ObjKind::Pen: {
            HPEN prev = d->pen;
            d->pen = static_cast<HPEN__*>(o);
            // The new object is held before the old one is released. Reselecting the object
            // already held therefore never lets its count reach zero in between.
            hold(d->pen);
            release(prev);
            return prev;
        }
        case ObjKind::Brush: {
            HBRUSH prev = d->brush;
            d->brush = static_cast<HBRUSH__*>(o);
            hold(d->brush);
            release(prev);
            return prev;
        }
        case ObjKind::Font: {
            HFONT prev = d->font;
            d->font = static_cast<HFONT__*>(o);
            hold(d->font);
            release(prev);
            return prev;
        }
        case ObjKind::Bitmap: {
            auto* b = static_cast<HBITMAP__*>(o);
            // Only memory DCs take bitmaps; window, image and device DCs keep their surface.
            if (d->kind != HDC__::Memory) return nullptr;
            HBITMAP prev = d->bitmap;
            // Reselecting the bitmap a DC already holds returns it without counting it twice.
            if (b == prev) return prev;
            // The stock 1 x 1 bitmap is exempt, so every new memory DC can share it.
            if (b->selected > 0 && !b->stock) return nullptr;  // one DC at a time
            d->bitmap = b;
            hold(b);
            release(prev);
            return prev;
        }
    }
    return nullptr;
}
HPEN select_object(HDC hdc, HPEN pen) {
    // The generic call only ever returns an object of the kind passed in (or nullptr), so the cast
    // back is to the same kind.
    return static_cast<HPEN>(select_object(hdc, static_cast<HGDIOBJ>(pen)));
}
HBRUSH select_object(HDC hdc, HBRUSH brush) {
    return static_cast<HBRUSH>(select_object(hdc, static_cast<HGDIOBJ>(brush)));
}
HFONT select_object(HDC hdc, HFONT font) {
    return static_cast<HFONT>(select_object(hdc, static_cast<HGDIOBJ>(font)));
}
HBITMAP select_object(HDC hdc, HBITMAP bitmap) {
    return static_cast<HBITMAP>(select_object(hdc, static_cast<HGDIOBJ>(bitmap)));
}

}  // namespace plat::gdi
