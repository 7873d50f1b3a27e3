// Pictures of image records, shared by the print engine (the images of its print data) and
// the form window (the images of host forms): the image base folder rule that moves every
// picture path by one setting ($BASEFOLDER of quill_mark.inf), the picture file check and
// decoding through plat::image, drawing decoded pixels stretched into a rectangle, and the
// missing-file mark (a red crossed box).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>
#include <span>
#include <string>
#include <string_view>

#include "plat/gdi/gdi.h"
#include "plat/image/image.h"

namespace common::picture {

// Picture kinds of image records, and the internal mark of a missing file.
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

// ---- the image base folder ------------------------------------------------------------------

// A $BASEFOLDER value classified: kind 1 (drive form) when it holds no "\" (empty, or a
// drive such as "D:"), else 0 (folder form); a value with "\" of 3 characters or fewer (a
// drive root) is refused: folder empty, refused true.
struct ImageBase {
    std::string folder;
    uint8_t kind = 1;
    bool refused = false;
};
ImageBase ClassifyImageBase(std::string_view value);

// Whether the base names an existing folder (links followed); a drive form such as "D:"
// names the drive's root.
bool ImageBaseExists(std::string_view base);

// The base folder rule on a path (CP932, rewritten in place), without touching the file
// system. base empty: 1, unchanged. base_kind 1 (drive form): the base replaces the path's
// first two bytes. base_kind 0 (folder form): base + the path's last folder + "\" + its
// file name. 0 when rewritten; -2 when the path has no last folder (folder form) or the
// result would exceed max_path bytes, with *reason set and the path unchanged.
int RewriteImagePath(std::string_view base, uint8_t base_kind, std::string* path, std::string* reason,
                     std::size_t max_path = kMaxPath);

// The whole rule as both programs apply it: 1 no base (path unchanged), -1 the base does
// not exist, 0 rewritten, -2 not rewritable (*reason). The callers write their own logs.
int ApplyImageBase(std::string_view base, uint8_t base_kind, std::string* path, std::string* reason,
                   std::size_t max_path = kMaxPath);

// ---- picture files ------------------------------------------------------------------------------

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

// "PNG", "BMP", "GIF", "JPEG" ("?" for any other kind).
const char* KindName(int kind);

// Reads and decodes a picture file (Windows path) of the stated kind, refused unread when it
// is no regular file (a FIFO, a device) and from its header when too large; a JPEG is decoded at the scale that still fills dest_w x dest_h.
// Returns the reason of a failure, empty on success.
// header (when given) receives the header read, denom (when given) the decode scale used.
std::string LoadPicture(int kind, const std::string& path, int dest_w, int dest_h, plat::image::Bitmap* out,
                        PictureHeader* header = nullptr, int* denom = nullptr);

// ---- drawing --------------------------------------------------------------------------------------

// An 0xAARRGGBB pixel blended over white, opaque.
uint32_t OverWhite(uint32_t p);

// Stretches a bitmap made from pixels (32-bit, or 1-bit rows) into rect with a raster op;
// false when the bitmap cannot be made or rect's width or height does not fit int.
bool StretchBits(plat::gdi::HDC dest, const plat::gdi::RECT& rect, int w, int h, unsigned bits, const void* data,
                 plat::gdi::DWORD rop);

// Decoded pixels made ready to draw, as often as wanted: the picture as a bitmap, and for
// a keyed drawing a 1-bit mask, white where the page shows through. Owns its bitmaps.
class PreparedPicture {
public:
    PreparedPicture() = default;
    ~PreparedPicture();
    PreparedPicture(PreparedPicture&& other) noexcept;
    PreparedPicture& operator=(PreparedPicture&& other) noexcept;
    PreparedPicture(const PreparedPicture&) = delete;
    PreparedPicture& operator=(const PreparedPicture&) = delete;

    int width = 0, height = 0;
    plat::gdi::HBITMAP pixels = nullptr;  // none when every pixel is clear
    plat::gdi::HBITMAP mask = nullptr;    // none when no pixel is clear
    bool all_clear = false;
    bool ok = false;                      // false when a bitmap could not be made
    // Memory the bitmaps hold (32 bits a pixel each).
    std::size_t bytes() const;
};

// Makes decoded pixels ready to draw. keyed: pixels for which is_clear holds leave the page
// as it was (they are made black in bmp, and the mask marks them).
template <class Clear>
PreparedPicture PreparePixels(plat::image::Bitmap& bmp, bool keyed, Clear is_clear) {
    PreparedPicture p;
    const int w = bmp.width, h = bmp.height;
    p.width = w;
    p.height = h;
    std::vector<uint8_t> mask;
    std::size_t clear = 0;
    if (keyed) {
        // 1-bit mask, rows padded to an even number of bytes, leftmost pixel in the top bit.
        const std::size_t row = std::size_t((w + 15) / 16) * 2;
        mask.assign(row * std::size_t(h), 0);
        for (int y = 0; y < h; ++y) {
            uint32_t* line = bmp.pixels.data() + std::size_t(y) * std::size_t(w);
            for (int x = 0; x < w; ++x) {
                if (is_clear(line[x])) {
                    mask[std::size_t(y) * row + std::size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
                    line[x] = 0;
                    ++clear;
                }
            }
        }
    }
    if (clear == std::size_t(w) * std::size_t(h) && clear != 0) {
        p.all_clear = true;
        p.ok = true;
        return p;
    }
    p.pixels = plat::gdi::create_bitmap(w, h, 1, 32, bmp.pixels.data());
    if (clear != 0) p.mask = plat::gdi::create_bitmap(w, h, 1, 1, mask.data());
    p.ok = p.pixels && (clear == 0 || p.mask);
    return p;
}

// Stretches a prepared picture into rect: SRCCOPY, or with a mask the page is ANDed with
// the mask and the picture (clear pixels black) ORed over it. True when drawn (or nothing
// was to draw); false for a rectangle whose width or height does not fit int.
bool DrawPrepared(plat::gdi::HDC dest, const plat::gdi::RECT& rect, const PreparedPicture& picture);

// Draws decoded pixels into rect once (PreparePixels, then DrawPrepared).
template <class Clear>
bool DrawPixels(plat::gdi::HDC dest, const plat::gdi::RECT& rect, plat::image::Bitmap& bmp, bool keyed,
                Clear is_clear) {
    if (rect.right <= rect.left || rect.bottom <= rect.top) return true;
    const PreparedPicture p = PreparePixels(bmp, keyed, is_clear);
    return p.ok && DrawPrepared(dest, rect, p);
}

// The missing-file mark: a white bitmap of mark_w x mark_h pixels with a red frame and red
// diagonals (pen 2 pixels wide), stretched into rect. Nothing for an empty size.
void DrawMissingMark(plat::gdi::HDC dest, int mark_w, int mark_h, const plat::gdi::RECT& rect);

}  // namespace common::picture
