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
