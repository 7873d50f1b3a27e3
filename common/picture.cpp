// Pictures of image records: header checks, the base folder rule, loading and drawing.
#include "common/picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/core/strfmt.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"

namespace common::picture {

using plat::text::sj;
namespace gdi = plat::gdi;

namespace {

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::optional<PictureHeader> png_header(std::span<const uint8_t> d) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (d.size() < 24 || !std::equal(sig, sig + 8, d.begin())) return std::nullopt;
    if (d[12] != 'I' || d[13] != 'H' || d[14] != 'D' || d[15] != 'R') return std::nullopt;
    PictureHeader h;
    h.width = be32(&d[16]);
    h.height = be32(&d[20]);
    h.alloc_pixels = uint64_t(h.width) * h.height;
    h.max_side = std::max(h.width, h.height);
    return h;
}

// Skips GIF data sub-blocks from pos; false when the data ends first.
bool gif_skip_blocks(std::span<const uint8_t> d, std::size_t& pos) {
    while (pos < d.size()) {
        const std::size_t n = d[pos++];
        if (n == 0) return true;
        pos += n;
    }
    return false;
}

std::optional<PictureHeader> gif_header(std::span<const uint8_t> d) {
    if (d.size() < 13 || d[0] != 'G' || d[1] != 'I' || d[2] != 'F' || d[3] != '8' ||
        (d[4] != '7' && d[4] != '9') || d[5] != 'a')
        return std::nullopt;
    PictureHeader h;
    h.width = le16(&d[6]);
    h.height = le16(&d[8]);
    h.alloc_pixels = uint64_t(h.width) * h.height;
    h.max_side = std::max(h.width, h.height);
    h.complete = false;
    bool first = true;
    std::size_t pos = 13;
    if (d[10] & 0x80) pos += std::size_t(3) << ((d[10] & 7) + 1);
    // The decoder keeps every frame in memory: count each image descriptor's area. The walk
    // ends where the decoder's reading would end (trailer, unknown block, end of data).
    while (pos < d.size()) {
        const uint8_t b = d[pos++];
        if (b == 0x21) {
            ++pos;  // extension label
            if (!gif_skip_blocks(d, pos)) break;
        } else if (b == 0x2C) {
            if (pos + 9 > d.size()) break;
            const uint32_t fw = le16(&d[pos + 4]), fh = le16(&d[pos + 6]);
            h.alloc_pixels += uint64_t(fw) * fh;
            h.max_side = std::max({h.max_side, fw, fh});
            const uint8_t flags = d[pos + 8];
            pos += 9;
            if (flags & 0x80) pos += std::size_t(3) << ((flags & 7) + 1);
            ++pos;  // LZW minimum code size
            if (!gif_skip_blocks(d, pos)) break;
            if (first) h.complete = true;
            first = false;
        } else {
            break;  // trailer or a block the decoder does not read
        }
    }
    return h;
}

std::optional<PictureHeader> bmp_header(std::span<const uint8_t> d) {
    if (d.size() < 26 || d[0] != 'B' || d[1] != 'M') return std::nullopt;
    const uint32_t info = le32(&d[14]);
    PictureHeader h;
    if (info == 12) {
        h.width = le16(&d[18]);
        h.height = le16(&d[20]);
    } else if (info >= 16) {
        const int32_t w = static_cast<int32_t>(le32(&d[18]));
        const int32_t ht = static_cast<int32_t>(le32(&d[22]));
        if (w < 0 || ht == INT32_MIN) return std::nullopt;
        h.width = uint32_t(w);
        h.height = uint32_t(ht < 0 ? -ht : ht);  // negative: rows top to bottom
    } else {
        return std::nullopt;
    }
    h.alloc_pixels = uint64_t(h.width) * h.height;
    h.max_side = std::max(h.width, h.height);
    return h;
}

std::optional<PictureHeader> jpeg_header(std::span<const uint8_t> d) {
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    for (;;) {
        if (pos >= d.size() || d[pos] != 0xFF) return std::nullopt;
        while (pos < d.size() && d[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= d.size()) return std::nullopt;
        const uint8_t m = d[pos++];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;  // markers without a length
        if (m == 0xD9 || m == 0xDA) return std::nullopt;     // no frame before the scan
        if (pos + 2 > d.size()) return std::nullopt;
        const std::size_t len = be16(&d[pos]);
        if (len < 2) return std::nullopt;
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            if (pos + 7 > d.size()) return std::nullopt;
            PictureHeader h;
            h.height = be16(&d[pos + 3]);
            h.width = be16(&d[pos + 5]);
            // Progressive and multi-scan files keep coefficients of the whole image, at
            // full size whatever the decode scale: count the full size.
            h.alloc_pixels = uint64_t(h.width) * h.height;
            h.max_side = std::max(h.width, h.height);
            return h;
        }
        pos += len;
    }
}


// Index just past the last "\" of s (Shift-JIS aware: a trail byte 0x5C is no separator),
// npos when there is none.
std::size_t last_backslash(std::string_view s) { return plat::text::rfind_char_cp932(s, '\\'); }


// The folder part with its closing "\\" (ExtractFilePath) and the name after it.
std::string file_path(std::string_view path) {
    const std::size_t at = last_backslash(path);
    return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at + 1));
}
std::string file_name(std::string_view path) { return std::string(path.substr(file_path(path).size())); }

}  // namespace

std::optional<PictureHeader> ReadPictureHeader(int kind, std::span<const uint8_t> bytes) {
    switch (kind) {
        case kPng: return png_header(bytes);
        case kBmp: return bmp_header(bytes);
        case kGif: return gif_header(bytes);
        case kJpeg: return jpeg_header(bytes);
        default: return std::nullopt;
    }
}

int JpegScaleFor(uint32_t width, uint32_t height, int dest_w, int dest_h) {
    const uint64_t need_w = uint64_t(std::max(dest_w, 1)), need_h = uint64_t(std::max(dest_h, 1));
    for (int d : {8, 4, 2}) {
        const uint64_t w = (uint64_t(width) + d - 1) / d, h = (uint64_t(height) + d - 1) / d;
        if (w >= need_w && h >= need_h) return d;
    }
    return 1;
}

ImageBase ClassifyImageBase(std::string_view value) {
    ImageBase b;
    b.folder = std::string(value);
    b.kind = 0;
    if (plat::text::find_char_cp932(value, '\\') == std::string::npos) {
        b.kind = 1;
    } else if (value.size() <= 3) {
        b.folder.clear();
        b.refused = true;
    }
    return b;
}

bool ImageBaseExists(std::string_view base) {
    const std::string b(base);
    return plat::fs::is_directory(b) || (b.size() == 2 && b[1] == ':' && plat::fs::is_directory(b + "\\"));
}

int RewriteImagePath(std::string_view base, uint8_t base_kind, std::string* path, std::string* reason,
                     std::size_t max_path) {
    if (base.empty()) return 1;
    std::string result;
    if (base_kind == 1) {
        // Drive form: the base takes the place of the drive and colon (the first two bytes,
        // whatever they are).
        result = std::string(base) + (path->size() > 2 ? path->substr(2) : std::string());
    } else {
        // Folder form: only the path's last folder stays below the base.
        const std::string folder = file_path(*path);
        const std::string d = folder.empty() ? std::string() : folder.substr(0, folder.size() - 1);
        const std::size_t cut = last_backslash(d);
        if (cut == std::string::npos) {
            if (reason) *reason = sj("画像パスにフォルダがないため、ベースフォルダ(フォルダ指定)を適用できません");
            return -2;
        }
        result = std::string(base) + d.substr(cut) + "\\" + file_name(*path);
    }
    if (result.size() > max_path) {
        if (reason)
            *reason = fmt_sj("作成した画像パスが長すぎます(%zu byte, 上限 %zu byte)", result.size(), max_path);
        return -2;
    }
    *path = std::move(result);
    return 0;
}

int ApplyImageBase(std::string_view base, uint8_t base_kind, std::string* path, std::string* reason,
                   std::size_t max_path) {
    if (base.empty()) return 1;
    if (!ImageBaseExists(base)) return -1;
    return RewriteImagePath(base, base_kind, path, reason, max_path);
}

const char* KindName(int kind) {
    switch (kind) {
        case kPng: return "PNG";
        case kBmp: return "BMP";
        case kGif: return "GIF";
        case kJpeg: return "JPEG";
        default: return "?";
    }
}

std::string LoadPicture(int kind, const std::string& path, int dest_w, int dest_h, plat::image::Bitmap* out,
                        PictureHeader* header_out, int* denom_out) {
    const std::string name = KindName(kind);
    auto host = path.empty() ? std::nullopt : plat::path::to_host(path);
    if (!host) return name + ": the path lies outside the drive tree";
    // Only a regular file is read: a FIFO would block the run, a device would be read to
    // the size limit, every time the picture is drawn.
    bool too_large = false, not_regular = false;
    const auto data = plat::fs::read_regular_host_file(*host, kMaxFileBytes, &too_large, &not_regular);
    if (not_regular) return name + ": not a regular file (a FIFO, a device or a folder)";
    if (!data) return name + ": the file cannot be read";
    if (too_large) return name + ": the file is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data->data()), data->size());
    const auto header = ReadPictureHeader(kind, bytes);
    if (!header) return name + ": no " + name + " header (a damaged file, or one of another kind)";
    if (header->width == 0 || header->height == 0) return name + ": the image is empty";
    if (header->max_side > uint32_t(kMaxSide) || header->alloc_pixels > kMaxPixels)
        return name + ": the image is too large (" + std::to_string(header->width) + " x " +
               std::to_string(header->height) + " pixels; at most " + std::to_string(kMaxSide) +
               " a side and " + std::to_string(kMaxPixels) + " pixels)";
    if (header_out) *header_out = *header;
    if (!header->complete) return name + ": the file ends inside the picture's data";
    const int denom = kind == kJpeg ? JpegScaleFor(header->width, header->height, dest_w, dest_h) : 1;
    if (denom_out) *denom_out = denom;
    std::string error;
    if (!plat::image::decode(bytes, static_cast<plat::image::Kind>(kind), out, &error, denom))
        return error.empty() ? name + ": the image cannot be decoded" : error;
    if (out->empty()) return name + ": the image is empty";
    return {};
}

uint32_t OverWhite(uint32_t p) {
    const uint32_t a = p >> 24;
    if (a == 0xFF) return p;
    auto ch = [a](uint32_t c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    return 0xFF000000u | (ch((p >> 16) & 0xFF) << 16) | (ch((p >> 8) & 0xFF) << 8) | ch(p & 0xFF);
}

namespace {

// Width and height of a rectangle, when both fit int (the corners may lie anywhere in int).
bool rect_extent(const gdi::RECT& rect, int* w, int* h) {
    const int64_t dw = int64_t(rect.right) - rect.left, dh = int64_t(rect.bottom) - rect.top;
    if (dw > INT32_MAX || dh > INT32_MAX || dw < INT32_MIN || dh < INT32_MIN) return false;
    *w = int(dw);
    *h = int(dh);
    return true;
}

// Stretches a w x h bitmap into rect with a raster op.
bool stretch_bitmap(gdi::HDC dest, const gdi::RECT& rect, gdi::HBITMAP bmp, int w, int h, gdi::DWORD rop) {
    int dw = 0, dh = 0;
    if (!bmp || !rect_extent(rect, &dw, &dh)) return false;
    gdi::HDC mem = gdi::create_compatible_dc(nullptr);
    gdi::HBITMAP old = mem ? gdi::select_object(mem, bmp) : nullptr;
    bool ok = old && gdi::stretch_blt(dest, rect.left, rect.top, dw, dh, mem, 0, 0, w, h, rop);
    if (old) gdi::select_object(mem, old);
    if (mem) gdi::delete_dc(mem);
    return ok;
}

}  // namespace

bool StretchBits(gdi::HDC dest, const gdi::RECT& rect, int w, int h, unsigned bits,
                  const void* data, gdi::DWORD rop) {
    int dw = 0, dh = 0;
    if (!rect_extent(rect, &dw, &dh)) return false;
    gdi::HBITMAP bmp = gdi::create_bitmap(w, h, 1, bits, data);
    if (!bmp) return false;
    const bool ok = stretch_bitmap(dest, rect, bmp, w, h, rop);
    gdi::delete_object(bmp);
    return ok;
}

PreparedPicture::~PreparedPicture() {
    if (pixels) gdi::delete_object(pixels);
    if (mask) gdi::delete_object(mask);
}

PreparedPicture::PreparedPicture(PreparedPicture&& o) noexcept { *this = std::move(o); }

PreparedPicture& PreparedPicture::operator=(PreparedPicture&& o) noexcept {
    if (this == &o) return *this;
    if (pixels) gdi::delete_object(pixels);
    if (mask) gdi::delete_object(mask);
    width = o.width;
    height = o.height;
    pixels = o.pixels;
    mask = o.mask;
    all_clear = o.all_clear;
    ok = o.ok;
    o.pixels = o.mask = nullptr;
    o.ok = false;
    return *this;
}

std::size_t PreparedPicture::bytes() const {
    const std::size_t one = std::size_t(width) * std::size_t(height) * 4;
    return (pixels ? one : 0) + (mask ? one : 0);
}

bool DrawPrepared(gdi::HDC dest, const gdi::RECT& rect, const PreparedPicture& p) {
    if (rect.right <= rect.left || rect.bottom <= rect.top) return true;
    if (!p.ok) return false;
    if (p.all_clear) return true;
    if (!p.mask) return stretch_bitmap(dest, rect, p.pixels, p.width, p.height, gdi::SRCCOPY);
    // A 1-bit source takes the destination's text colour for black and its background colour
    // for white: black and white make the mask keep the page under the clear pixels.
    const gdi::COLORREF text = gdi::set_text_color(dest, gdi::RGB(0, 0, 0));
    const gdi::COLORREF back = gdi::set_bk_color(dest, gdi::RGB(255, 255, 255));
    bool ok = stretch_bitmap(dest, rect, p.mask, p.width, p.height, gdi::SRCAND);
    if (text != gdi::CLR_INVALID) gdi::set_text_color(dest, text);
    if (back != gdi::CLR_INVALID) gdi::set_bk_color(dest, back);
    return ok && stretch_bitmap(dest, rect, p.pixels, p.width, p.height, gdi::SRCPAINT);
}


void DrawMissingMark(gdi::HDC dest, int mark_w, int mark_h, const gdi::RECT& rect) {
    if (mark_w <= 0 || mark_h <= 0 || !dest) return;
    // Very large areas get a mark shrunk by a whole factor; the stretch fills the area.
    uint64_t k = 1;
    k = std::max<uint64_t>(k, (uint64_t(mark_w) + kMaxMarkSide - 1) / kMaxMarkSide);
    k = std::max<uint64_t>(k, (uint64_t(mark_h) + kMaxMarkSide - 1) / kMaxMarkSide);
    while ((uint64_t(mark_w) / k) * (uint64_t(mark_h) / k) > kMaxMarkPixels) ++k;
    const int w = std::max(1, int(uint64_t(mark_w) / k)), h = std::max(1, int(uint64_t(mark_h) / k));
    if (rect.right <= rect.left || rect.bottom <= rect.top) return;
    int dest_w = 0, dest_h = 0;
    if (!rect_extent(rect, &dest_w, &dest_h)) return;
    // Only the part of the mark the stretch takes for the pixels that show is drawn: the
    // mark is w x h, and the bitmap holds its columns u0..u1 and rows v0..v1 (destination
    // pixel x takes column (x - left) * w / width, as the stretch maps it).
    gdi::RECT clip;
    if (!gdi::get_clip_box(dest, &clip)) return;
    const int64_t x0 = std::max<int64_t>(rect.left, clip.left), x1 = std::min<int64_t>(rect.right, clip.right) - 1;
    const int64_t y0 = std::max<int64_t>(rect.top, clip.top), y1 = std::min<int64_t>(rect.bottom, clip.bottom) - 1;
    if (x0 > x1 || y0 > y1) return;
    const int u0 = int((x0 - rect.left) * w / dest_w), u1 = int((x1 - rect.left) * w / dest_w);
    const int v0 = int((y0 - rect.top) * h / dest_h), v1 = int((y1 - rect.top) * h / dest_h);
    const int bw = u1 - u0 + 1, bh = v1 - v0 + 1;
    gdi::HBITMAP bmp = gdi::create_compatible_bitmap(nullptr, bw, bh);
    if (!bmp) return;
    gdi::HDC mem = gdi::create_compatible_dc(nullptr);
    gdi::HBITMAP old = mem ? gdi::select_object(mem, bmp) : nullptr;
    if (old) {
        gdi::pat_blt(mem, 0, 0, bw, bh, gdi::WHITENESS);
        gdi::HPEN pen = gdi::create_pen(gdi::PS_SOLID, 2, gdi::RGB(255, 0, 0));
        gdi::HPEN old_pen = gdi::select_object(mem, pen);
        // The diagonals corner to corner, and the frame. A 2-pixel pen here covers its line
        // and the pixels right of and below it, so the right and bottom edges run along the
        // mark's last column and row to stay visible, as they are on the printed mark.
        const gdi::POINT lines[6][2] = {{{0, 0}, {w, h}},         {{w, 0}, {0, h}},
                                        {{0, 0}, {w, 0}},         {{0, 0}, {0, h}},
                                        {{w - 1, 0}, {w - 1, h}}, {{0, h - 1}, {w, h - 1}}};
        for (const auto& l : lines) {
            gdi::move_to_ex(mem, l[0].x - u0, l[0].y - v0, nullptr);
            gdi::line_to(mem, l[1].x - u0, l[1].y - v0);
        }
        gdi::select_object(mem, old_pen);
        gdi::delete_object(pen);
        // The source origin at (-u0, -v0) keeps the mapping of the whole mark.
        gdi::stretch_blt(dest, rect.left, rect.top, dest_w, dest_h, mem, -u0, -v0, w, h, gdi::SRCCOPY);
        gdi::select_object(mem, old);
    }
    if (mem) gdi::delete_dc(mem);
    gdi::delete_object(bmp);
}

// ---- the base folder rule with its print-log lines ---------------------------------------------

}  // namespace common::picture
