// Image records of the print engine: the image base folder rule, loading picture files of a
// stated kind (PNG, BMP, GIF, JPEG) and stretching them into a rectangle of the page, with
// or without a transparent colour, and the missing-file mark.
//
// The record drawing itself is TQuillmarkII::gprint_image and gprint_imageTest (engine.h);
// the routines here are what they call, callable on their own for tests and for the form
// window, which applies the same base folder rule to the pictures of host forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plat/gdi/gdi.h"

namespace quill {

struct TQuillmarkII;

namespace img {

// Picture kinds of image records (byte 1), and the internal mark of a missing file.
constexpr int kPng = 1, kBmp = 2, kGif = 3, kJpeg = 4, kMissing = -99;

// Limits. A picture path holds at most 9999 bytes, before and after the base folder rule.
constexpr std::size_t kMaxPath = 9999;
// Picture files larger than this are not read.
constexpr uint64_t kMaxFileBytes = 256ull << 20;
// Pictures are refused from their header, before any pixel memory is taken, when a side
// exceeds kMaxSide or the pixels the decoder would allocate exceed kMaxPixels (for a GIF
// the screen and every frame together). 50 million pixels hold an A4 page at 600 dpi.
constexpr int kMaxSide = 32768;
constexpr uint64_t kMaxPixels = 50'000'000;
// The missing-file mark is drawn into a bitmap of the picture area's size, shrunk by a
// whole factor when that would exceed these (the stretch brings it back to the area).
constexpr int kMaxMarkSide = 8192;
constexpr uint64_t kMaxMarkPixels = 16'000'000;

// Size a picture file declares in its header, and the pixels its decoding allocates.
struct PictureHeader {
    uint32_t width = 0, height = 0;
    uint64_t alloc_pixels = 0;  // screen plus every frame for a GIF, width x height otherwise
    uint32_t max_side = 0;      // the largest side of the picture and (GIF) of its frames
    // False when the file ends before the first picture's data is complete (GIF: the
    // first frame's data blocks are cut off, or there is no frame). The GIF decoder would
    // hand back such a frame part-filled.
    bool complete = true;
};
// Reads the declared size from the first bytes of a file of the stated kind, the way the
// kind's decoder finds it (PNG IHDR, GIF screen and image descriptors, BMP info header,
// JPEG start-of-frame marker). nullopt when the header cannot be found.
std::optional<PictureHeader> ReadPictureHeader(int kind, std::span<const uint8_t> bytes);

// The largest JPEG decode scale denominator (8, 4, 2 or 1) that still gives at least
// dest_w x dest_h pixels, so a large photograph is decoded no larger than it is drawn.
int JpegScaleFor(uint32_t width, uint32_t height, int dest_w, int dest_h);

// The image base folder rule on a path (CP932, rewritten in place), without touching the
// file system. base empty: 1, unchanged. base_kind 1 (drive form): the base replaces the
// path's first two bytes. base_kind 0 (folder form): base + the path's last folder + "\"
// + its file name. 0 when rewritten; -2 when the path has no last folder (folder form) or
// the result would exceed kMaxPath bytes, with *reason set and the path unchanged.
int RewriteImagePath(std::string_view base, uint8_t base_kind, std::string* path,
                     std::string* reason);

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
