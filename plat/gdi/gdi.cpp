// Device contexts: the set of live DCs, their kinds and targets, their attributes.
//
// Objects (pens, brushes, fonts, bitmaps and their selection into DCs) are in
// gdi_objects.cpp, the rasteriser (lines, shapes, pixels, blits) in gdi_raster.cpp, text in
// gdi_text.cpp and window DCs in gdi_window.cpp.
#include "plat/gdi/gdi_internal.h"

#include <unordered_set>
#include <utility>
#include <vector>

namespace plat::gdi {

using detail::default_bitmap;
using detail::hold;
using detail::release;

namespace {

// ---- registries ---------------------------------------------------------------------------
std::unordered_set<HDC__*>& dcs() {
    // The set is heap-allocated and never deleted, so it is not destroyed at exit and stays usable
    // from other static destructors.
    static auto* s = new std::unordered_set<HDC__*>;
    return *s;
}

}  // namespace

// ---- detail ---------------------------------------------------------------------------------
namespace detail {

// A handle is valid only while it is in the registry. Null, foreign pointers and handles already
// passed to free_dc all give nullptr.
HDC__* dc(HDC hdc) {
    if (!hdc) return nullptr;
    return dcs().count(hdc) ? hdc : nullptr;
}

namespace {
// Picks the image for the DC's kind: the selected bitmap, the caller's image, or the window
// surface callback. A missing or null image gives nullptr. Any format other than the three 32-bit
// ones is converted in place to RGB32, so callers only ever see 32-bit pixels.
QImage* surface_of(HDC__* d) {
    QImage* img = nullptr;
    switch (d->kind) {
        case HDC__::Memory: img = d->bitmap ? &d->bitmap->img : nullptr; break;
        case HDC__::Image: img = d->image; break;
        case HDC__::Window: img = d->surface ? d->surface(d->hwnd) : nullptr; break;
    }
    if (!img || img->isNull()) return nullptr;
    auto f = img->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 &&
        f != QImage::Format_ARGB32_Premultiplied)
        *img = img->convertToFormat(QImage::Format_RGB32);
    return img;
}
}  // namespace

// For writing: on a memory DC the selected bitmap loses its uniform flag once a surface is handed
// out. image_of, used for reading, leaves the flag set.
QImage* target(HDC__* d) {
    QImage* img = surface_of(d);
    if (img && d->kind == HDC__::Memory) d->bitmap->uniform = false;
    return img;
}

const QImage* image_of(HDC__* d) { return surface_of(d); }

// True only for a memory DC whose selected bitmap is monochrome; image and window DCs are never
// mono.
bool target_mono(HDC__* d) { return d->kind == HDC__::Memory && d->bitmap && d->bitmap->mono; }

// Collects damage only for window DCs, as the union of the touched rectangles; empty rectangles
// are ignored.
void touch(HDC__* d, const QRect& r) {
    if (d->kind == HDC__::Window && !r.isEmpty()) d->dirty |= r;
}

}  // namespace detail

// ---- device contexts ----------------------------------------------------------------------
namespace {
// Each new DC holds a black pen, a white brush and the system font, and a memory DC also holds the
// default bitmap. free_dc releases these same four handles.
HDC new_dc(HDC__::Kind kind) {
    auto* d = new HDC__;
    d->kind = kind;
    d->pen = static_cast<HPEN>(get_stock_object(BLACK_PEN));
    d->brush = static_cast<HBRUSH>(get_stock_object(WHITE_BRUSH));
    d->font = static_cast<HFONT>(get_stock_object(SYSTEM_FONT));
    hold(d->pen);
    hold(d->brush);
    hold(d->font);
    if (kind == HDC__::Memory) {
        d->bitmap = default_bitmap();
        hold(d->bitmap);
    }
    dcs().insert(d);
    return d;
}
}  // namespace

// The reference DC is ignored; every compatible DC is a memory DC with the default bitmap
// selected.
HDC create_compatible_dc(HDC) { return new_dc(HDC__::Memory); }

// The DC stores a raw pointer and free_dc never deletes it, so the image must outlive the DC. The
// target call converts a non-32-bit image right away.
HDC create_image_dc(QImage* image) {
    if (!image || image->isNull()) return nullptr;
    HDC d = new_dc(HDC__::Image);
    d->image = image;
    detail::target(d);  // settle the format now
    return d;
}

// A device DC is an image DC that starts with no image; drawing has no surface until set_dc_image
// supplies one. The caps are copied.
HDC create_device_dc(const DEVICE_CAPS& caps) {
    HDC d = new_dc(HDC__::Image);
    d->device = true;
    d->caps = caps;
    return d;
}

bool set_dc_image(HDC hdc, QImage* image) {
    HDC__* d = detail::dc(hdc);
    if (!d || d->kind != HDC__::Image) return false;
    // Only a device DC may be detached with a null image.
    if (!d->device && !image) return false;  // an image DC always has its image
    d->image = image;
    if (image) detail::target(d);
    return true;
}

// Text logging is limited to device DCs; a null log turns it off.
bool set_dc_text_log(HDC hdc, std::vector<TEXT_RUN>* log) {
    HDC__* d = detail::dc(hdc);
    if (!d || !d->device) return false;
    d->text_log = log;
    return true;
}

// Window DCs are made by the window part (gdi_window.cpp) through this.
namespace detail {
HDC new_window_dc(HWND hwnd, QImage* (*surface)(HWND), bool paint) {
    HDC d = new_dc(HDC__::Window);
    d->hwnd = hwnd;
    d->surface = surface;
    d->paint = paint;
    return d;
}
// Releases the held objects, then removes the handle from the registry before deleting it, so any
// later dc() lookup of the handle gives nullptr.
void free_dc(HDC d) {
    release(d->pen);
    release(d->brush);
    release(d->font);
    release(d->bitmap);
    dcs().erase(d);
    delete d;
}
}  // namespace detail

bool delete_dc(HDC hdc) {
    HDC__* d = detail::dc(hdc);
    if (!d) return false;
    detail::free_dc(d);
    return true;
}


COLORREF set_text_color(HDC hdc, COLORREF c) {
    HDC__* d = detail::dc(hdc);
    if (!d) return CLR_INVALID;
    // Colours keep only their low 24 bits: 0x02FF0000 is stored as 0xFF0000. The previous colour
    // is returned.
    return std::exchange(d->text_color, c & 0xFFFFFF);
}
COLORREF get_text_color(HDC hdc) {
    HDC__* d = detail::dc(hdc);
    return d ? d->text_color : CLR_INVALID;
}
COLORREF set_bk_color(HDC hdc, COLORREF c) {
    HDC__* d = detail::dc(hdc);
    if (!d) return CLR_INVALID;
    return std::exchange(d->bk_color, c & 0xFFFFFF);
}
COLORREF get_bk_color(HDC hdc) {
    HDC__* d = detail::dc(hdc);
    return d ? d->bk_color : CLR_INVALID;
}
int set_bk_mode(HDC hdc, int mode) {
    HDC__* d = detail::dc(hdc);
    // An unknown mode returns 0 and leaves the DC's mode unchanged; set_rop2 and
    // set_stretch_blt_mode work the same way with their ranges.
    if (!d || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    return std::exchange(d->bk_mode, mode);
}
int get_bk_mode(HDC hdc) {
    HDC__* d = detail::dc(hdc);
    return d ? d->bk_mode : 0;
}
int set_rop2(HDC hdc, int mode) {
    HDC__* d = detail::dc(hdc);
    if (!d || mode < R2_BLACK || mode > R2_WHITE) return 0;
    return std::exchange(d->rop2, mode);
}
int get_rop2(HDC hdc) {
    HDC__* d = detail::dc(hdc);
    return d ? d->rop2 : 0;
}
unsigned set_text_align(HDC hdc, unsigned align) {
    HDC__* d = detail::dc(hdc);
    if (!d) return GDI_ERROR;
    // Alignment flags are stored without checking.
    return std::exchange(d->align, align);
}
unsigned get_text_align(HDC hdc) {
    HDC__* d = detail::dc(hdc);
    return d ? d->align : GDI_ERROR;
}
int set_stretch_blt_mode(HDC hdc, int mode) {
    HDC__* d = detail::dc(hdc);
    if (!d || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    return std::exchange(d->stretch_mode, mode);
}
bool set_brush_org_ex(HDC hdc, int x, int y, POINT* previous) {
    HDC__* d = detail::dc(hdc);
    if (!d) return false;
    if (previous) *previous = d->brush_org;
    d->brush_org = POINT{x, y};
    return true;
}
bool get_clip_box(HDC hdc, RECT* out) {
    HDC__* d = detail::dc(hdc);
    if (!d || !out) return false;
    const QImage* img = detail::image_of(d);
    if (!img) return false;
    *out = RECT{0, 0, img->width(), img->height()};
    return true;
}

int get_device_caps(HDC hdc, int index) {
    HDC__* d = detail::dc(hdc);
    if (!d) return 0;
    if (d->device) {
        const DEVICE_CAPS& c = d->caps;
        switch (index) {
            case TECHNOLOGY: return c.technology;
            case HORZRES: return c.horz_res;
            case VERTRES: return c.vert_res;
            // Millimetres from pixels and dots per inch: 4960 pixels at 600 dpi gives 4960 * 254 /
            // 6000 = 209 in integer division. A dpi of 0 gives 0.
            case HORZSIZE: return c.dpi_x > 0 ? int(c.horz_res * 254 / (c.dpi_x * 10)) : 0;
            case VERTSIZE: return c.dpi_y > 0 ? int(c.vert_res * 254 / (c.dpi_y * 10)) : 0;
            case BITSPIXEL: return 32;
            case PLANES: return 1;
            case LOGPIXELSX: return c.dpi_x;
            case LOGPIXELSY: return c.dpi_y;
            case PHYSICALWIDTH: return c.physical_width;
            case PHYSICALHEIGHT: return c.physical_height;
            case PHYSICALOFFSETX: return c.offset_x;
            case PHYSICALOFFSETY: return c.offset_y;
            default: return 0;
        }
    }
    // DCs that are not devices report a raster display at 96 dpi, sized by the current surface,
    // with 1 bit per pixel for a monochrome memory bitmap.
    const QImage* img = detail::image_of(d);
    switch (index) {
        case TECHNOLOGY: return DT_RASDISPLAY;
        case HORZRES: return img ? img->width() : 0;
        case VERTRES: return img ? img->height() : 0;
        case BITSPIXEL: return detail::target_mono(d) ? 1 : 32;
        case PLANES: return 1;
        case LOGPIXELSX:
        case LOGPIXELSY: return 96;
        default: return 0;
    }
}

}  // namespace plat::gdi
