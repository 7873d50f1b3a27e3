// The drawing layer's calls on Qt images, for the code that may use Qt: the platform
// layer's own sources (printer pages, menu items), the print program's screens, the tests
// and the benchmarks. Everything else draws through the Qt-free calls of gdi.h.
#pragma once

#include <QImage>

#include "plat/gdi/gdi.h"

namespace plat::gdi {

// A colour bitmap holding a copy of the image (converted to 32-bit RGB).
HBITMAP create_bitmap_from_image(const QImage& image);
// A copy of the bitmap's pixels as a 32-bit RGB image (monochrome: black and white).
QImage bitmap_image(HBITMAP bitmap);
// A DC drawing on a caller's image, which must outlive the DC (printer pages, menu items).
// Images that are not 32-bit RGB are converted in place on creation.
HDC create_image_dc(QImage* image);
// Sets the image a device or image DC draws on (nullptr: none); the image must outlive
// its use. Selected objects, colours and modes stay. False for other DCs.
bool set_dc_image(HDC hdc, QImage* image);

}  // namespace plat::gdi
