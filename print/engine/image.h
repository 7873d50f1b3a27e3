// Image records of the print engine: the image base folder rule, loading picture files of a
// stated kind (PNG, BMP, GIF, JPEG) and stretching them into a rectangle of the page, with
// or without a transparent colour, and the missing-file mark.
//
// The record drawing itself is TQuillmarkII::gprint_image and gprint_imageTest (engine.h);
// the routines here are what they call, callable on their own for tests and for the form
// window, which applies the same base folder rule to the pictures of host forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/picture.h"
#include "plat/gdi/gdi.h"

namespace quill {

struct TQuillmarkII;

namespace img {

// The picture kinds, limits, header check and JPEG scale are common::picture's (shared with
// the form window's images).
using common::picture::kBmp;
using common::picture::kGif;
using common::picture::kJpeg;
using common::picture::kMaxFileBytes;
using common::picture::kMaxMarkPixels;
using common::picture::kMaxMarkSide;
using common::picture::kMaxPath;
using common::picture::kMaxPixels;
using common::picture::kMaxSide;
using common::picture::kMissing;
using common::picture::kPng;
using common::picture::JpegScaleFor;
using common::picture::PictureHeader;
using common::picture::ReadPictureHeader;

// The image base folder rule on a path (CP932, rewritten in place), without touching the
// file system: common::picture::RewriteImagePath with the engine's path limit.
int RewriteImagePath(std::string_view base, uint8_t base_kind, std::string* path,
                     std::string* reason);

// The pictures of a job, each decoded once and kept ready to draw: a page that places one
// picture many times (a stamp, a logo on every row) reads and decodes its file once.
// Entries are keyed by the picture's resolved file (its host path, whatever spelling of the
// Windows path named it), its kind, the drawing (with or without a transparent colour)
// and, for a JPEG, the decode scale. A file that changed (size or time) since it was
// decoded is decoded again; a file that cannot be read or decoded keeps its reason until
// it changes. At most kBudget bytes of pictures are kept (another budget for tests); the
// least recently drawn go first, and a picture larger than the budget is drawn without
// being kept.
class PictureStore {
public:
    static constexpr std::size_t kBudget = 2 * 4 * std::size_t(kMaxPixels);  // 400 MB

    explicit PictureStore(std::size_t budget = kBudget);
    ~PictureStore();
    PictureStore(const PictureStore&) = delete;
    PictureStore& operator=(const PictureStore&) = delete;

    // The picture file (Windows path) of a kind, ready to stretch into a dest_w x dest_h
    // area: transparent selects the keyed drawing of the kind (PNG over white keyed by its
    // bottom left colour, BMP keyed by its bottom left colour, GIF keyed by its transparent
    // pixels; JPEG never). nullptr with *reason set when the file cannot be used. The
    // result is valid until the next call.
    const common::picture::PreparedPicture* Get(int kind, const std::string& path, int dest_w, int dest_h,
                                                bool transparent, std::string* reason);
    // Forgets every picture.
    void Clear();
    // Bytes of the pictures kept, and the decodes made so far.
    std::size_t bytes() const;
    std::size_t decodes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace img

// The engine's steps of an image record. They belong to TQuillmarkII and take it as their
// first argument; each writes its print-log lines through the engine.
//
// 1 no base folder (path unchanged), 0 path rewritten, -1 the base folder does not exist,
// -2 the path cannot be rewritten.
int ApplyImageBaseFolder(TQuillmarkII& eng, std::string& path);
// Draws the picture file (Windows path) of the stated kind stretched into rect on the
// engine's drawTarget, without transparency. Returns the error text, empty on success; on
// failure nothing is drawn. Unknown kinds (and -99) draw nothing and succeed.
std::string DrawPicture(TQuillmarkII& eng, int kind, const std::string& path,
                        const plat::gdi::RECT& rect);
// The same leaving one colour out: for PNG the colour of the bottom left pixel after the
// picture was blended over white, for BMP the colour of its bottom left pixel, for GIF its
// own transparent colour; JPEG draws as DrawPicture.
std::string DrawPictureTransparent(TQuillmarkII& eng, int kind, const std::string& path,
                                   const plat::gdi::RECT& rect);
// The missing-file mark: a white bitmap of mark_w x mark_h pixels with a red frame and red
// diagonals (pen 2 pixels wide), stretched into rect. Nothing for an empty size.
void DrawMissingMark(TQuillmarkII& eng, int mark_w, int mark_h, const plat::gdi::RECT& rect);

}  // namespace quill
