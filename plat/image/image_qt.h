// Bitmaps to and from Qt images, for the code that may use Qt: the platform layer's own
// sources, the print program's screens and on-screen page, the tests and the benchmarks.
#pragma once

#include <QImage>

#include "plat/image/image.h"

namespace plat::image {

// Conversions to and from Qt images (ARGB32).
QImage to_qimage(const Bitmap& bitmap);
Bitmap from_qimage(const QImage& image);

}  // namespace plat::image
