// Images in forms: the image records of GG drawn at every whole repaint. The image base
// folder of the print program's settings file (quill_mark.inf, [IMAGE] $BASEFOLDER) is read
// afresh for each repaint and applied to every picture path by the rule the print engine
// applies to its print data (common/picture.h), so one setting moves both.
#pragma once

#include <cstdint>
#include <string>

#include "plat/gdi/gdi.h"

namespace kvgp2 {

struct Kvgp2;
struct ImageRecord;

// The base folder and its kind as the last whole repaint read them.
struct ImageBaseState {
    std::string folder;
    uint8_t kind = 1;  // 1 drive form, 0 folder form
};

// Reads the base folder (a refused value shows its box and is taken as empty). False when
// the settings file exists but cannot be read: its box is shown and nothing is painted.
bool read_image_base(Kvgp2& k, ImageBaseState* out);
// The rule on a picture path (rewritten in place): 1 no base, 0 rewritten, -1 the base does
// not exist, -2 not rewritable (a rebuilt path over 999 bytes included); negative: the
// picture is not drawn.
int32_t ApplyImageBaseFolder(Kvgp2& k, const ImageBaseState& base, std::string& path);
// The picture's rectangle in the drawing window's pixels at the current zoom and scroll;
// the unrounded size (xs, ys) and place (x1, y1) as computed.
plat::gdi::RECT image_rect(const Kvgp2& k, const ImageRecord& r, double* xs = nullptr, double* ys = nullptr,
                           double* x1 = nullptr, double* y1 = nullptr);
// Draws one image record onto the drawing window's paint device context.
void gprint_Image(Kvgp2& k, plat::gdi::HDC dc, const ImageBaseState& base, const ImageRecord& r);

}  // namespace kvgp2
