// Internal records of the drawing layer, shared by its source files.
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>

#include <memory>
#include <optional>
#include <vector>

#include "plat/gdi/gdi_qt.h"

namespace plat::gdi {

enum class ObjKind { Pen, Brush, Font, Bitmap };

struct GdiObject {
    explicit GdiObject(ObjKind k) : kind(k) {}
    virtual ~GdiObject() = default;
    ObjKind kind;
    bool stock = false;
    bool deleted = false;  // delete_object ran while still selected somewhere
    int selected = 0;      // number of DCs that hold it
    const void* key = nullptr;  // the handle value callers hold
};

}  // namespace plat::gdi

struct plat::gdi::HPEN__ : plat::gdi::GdiObject {
    HPEN__() : GdiObject(ObjKind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

struct plat::gdi::HBRUSH__ : plat::gdi::GdiObject {
    HBRUSH__() : GdiObject(ObjKind::Brush) {}
    enum Style { Solid, Null, Hatch, Pattern } style = Solid;
    COLORREF color = 0;
    int hatch = 0;
    QImage pattern;  // Format_RGB32; black/white only when mono
    bool mono = false;
};

namespace plat::gdi {
struct FontCache;
}

struct plat::gdi::HFONT__ : plat::gdi::GdiObject {
    HFONT__() : GdiObject(ObjKind::Font) {}
    LOGFONT lf;
    std::shared_ptr<FontCache> cache;  // resolved face and metrics, made on first use
};

struct plat::gdi::HBITMAP__ : plat::gdi::GdiObject {
    HBITMAP__() : GdiObject(ObjKind::Bitmap) {}
    QImage img;  // always Format_RGB32
    bool mono = false;
    // Every pixel is uniform_px: set by a fill of the whole bitmap, cleared whenever a DC
    // hands the bitmap out for drawing (detail::target). A fill with that pixel is a no-op.
    bool uniform = false;
    uint32_t uniform_px = 0;
};

struct plat::gdi::HDC__ {
    enum Kind { Memory, Window, Image } kind = Memory;
    HBITMAP bitmap = nullptr;  // memory DCs
    QImage* image = nullptr;   // image DCs (and device DCs: the current page)
    bool device = false;       // made by create_device_dc: caps answer get_device_caps
    DEVICE_CAPS caps;
    std::vector<TEXT_RUN>* text_log = nullptr;  // device DCs: texts drawn are recorded here
    HWND hwnd = 0;             // window DCs
    bool paint = false;        // made by begin_paint
    QImage* (*surface)(HWND) = nullptr;
    QRect dirty;  // drawn area of a window DC, handed to the window on release

    HPEN pen = nullptr;
    HBRUSH brush = nullptr;
    HFONT font = nullptr;
    COLORREF text_color = 0;
    COLORREF bk_color = 0xFFFFFF;
    int bk_mode = OPAQUE;
    int rop2 = R2_COPYPEN;
    unsigned align = TA_TOP | TA_LEFT;
    int stretch_mode = BLACKONWHITE;
    POINT brush_org;
    POINT cp;
};

namespace plat::gdi::detail {

// Validated access; nullptr for unknown or deleted handles.
HDC__* dc(HDC hdc);
GdiObject* object(HGDIOBJ h);

// The image a DC draws on (nullptr when its window is gone) and whether it is 1-bit.
// target is for drawing; image_of only reads it (blit sources, pixel and size queries).
QImage* target(HDC__* d);
const QImage* image_of(HDC__* d);
bool target_mono(HDC__* d);
void touch(HDC__* d, const QRect& r);

// COLORREF <-> 0xFFRRGGBB pixels.
inline uint32_t to_pixel(COLORREF c) {
    return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF from_pixel(uint32_t p) {
    return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
}
// Nearest of black and white.
inline uint32_t mono_pixel(uint32_t p) {
    unsigned sum = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    return sum > 382 ? 0xFFFFFFFFu : 0xFF000000u;
}
// The pixel value a colour takes on the DC's surface.
inline uint32_t surface_pixel(HDC__* d, COLORREF c) {
    uint32_t p = to_pixel(c);
    return target_mono(d) ? mono_pixel(p) : p;
}

HFONT stock_font(int which);

// A DC holds the objects selected into it: an object deleted while held goes when the last
// DC lets it go (gdi_objects.cpp).
void hold(GdiObject* o);
void release(GdiObject* o);
// The 1 x 1 monochrome stock bitmap every new memory DC starts with.
HBITMAP default_bitmap();

}  // namespace plat::gdi::detail
