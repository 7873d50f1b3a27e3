// Image records: the image base folder rule, picture files stretched into their rectangle
// (with or without a transparent colour), the missing-file mark and the picture test page.
#include "print/engine/image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"
#include "plat/image/image.h"
#include "print/engine/engine.h"
#include "print/engine/engine_internal.h"

namespace quill {

using plat::text::sj;
using namespace detail;
namespace gdi = plat::gdi;

namespace img {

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

namespace {

// Index just past the last "\" of s (Shift-JIS aware: a trail byte 0x5C is no separator),
// npos when there is none.
std::size_t last_backslash(std::string_view s) {
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (plat::text::is_lead_byte(c) && i + 1 < s.size()) {
            ++i;
            continue;
        }
        if (c == '\\') at = i;
    }
    return at;
}

}  // namespace

int RewriteImagePath(std::string_view base, uint8_t base_kind, std::string* path,
                     std::string* reason) {
    if (base.empty()) return 1;
    std::string result;
    if (base_kind == 1) {
        // Drive form: the base takes the place of the drive and colon (the first two bytes,
        // whatever they are).
        result = std::string(base) + (path->size() > 2 ? path->substr(2) : std::string());
    } else {
        // Folder form: only the path's last folder stays below the base.
        const std::string folder = ExtractFilePath(*path);
        const std::string d = folder.empty() ? std::string() : folder.substr(0, folder.size() - 1);
        const std::size_t cut = last_backslash(d);
        if (cut == std::string::npos) {
            if (reason) *reason = sj("画像パスにフォルダがないため、ベースフォルダ(フォルダ指定)を適用できません");
            return -2;
        }
        result = std::string(base) + d.substr(cut) + "\\" + ExtractFileName(*path);
    }
    if (result.size() > kMaxPath) {
        if (reason)
            *reason = fmt_sj("作成した画像パスが長すぎます(%zu byte, 上限 %zu byte)", result.size(), kMaxPath);
        return -2;
    }
    *path = std::move(result);
    return 0;
}

}  // namespace img

using namespace img;

namespace {

int trunc_to_int(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;  // also NaN
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int>(v);
}

const char* kind_name(int kind) {
    switch (kind) {
        case kPng: return "PNG";
        case kBmp: return "BMP";
        case kGif: return "GIF";
        case kJpeg: return "JPEG";
        default: return "?";
    }
}

std::string picture_error_text() { return sj("画像出力で例外が発生しました。\nベルモラへ連絡して下さい。"); }

// A file that exists and is not a folder (FileExists).
bool file_exists(const std::string& path) {
    return !path.empty() && plat::fs::exists(path) && !plat::fs::is_directory(path);
}

// Reads and decodes a picture file. Returns the reason of a failure, empty on success.
std::string load_picture(int kind, const std::string& path, int dest_w, int dest_h,
                         plat::image::Bitmap* out) {
    const std::string name = kind_name(kind);
    auto host = host_of(path);
    if (!host) return name + ": the path lies outside the drive tree";
    std::FILE* f = plat::fs::open_host_file(*host, "rb");
    if (!f) return name + ": the file cannot be opened";
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    bool too_large = false, read_error = false;
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        if (n == 0) {
            read_error = std::ferror(f) != 0;
            break;
        }
        if (bytes.size() + n > kMaxFileBytes) {
            too_large = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(f);
    if (too_large) return name + ": the file is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    if (read_error) return name + ": the file cannot be read";
    const auto header = ReadPictureHeader(kind, bytes);
    if (!header) return name + ": no " + name + " header (a damaged file, or one of another kind)";
    if (header->width == 0 || header->height == 0) return name + ": the image is empty";
    if (header->max_side > uint32_t(kMaxSide) || header->alloc_pixels > kMaxPixels)
        return name + ": the image is too large (" + std::to_string(header->width) + " x " +
               std::to_string(header->height) + " pixels; at most " + std::to_string(kMaxSide) +
               " a side and " + std::to_string(kMaxPixels) + " pixels)";
    if (!header->complete) return name + ": the file ends inside the picture's data";
    const int denom = kind == kJpeg ? JpegScaleFor(header->width, header->height, dest_w, dest_h) : 1;
    std::string error;
    if (!plat::image::decode(bytes, static_cast<plat::image::Kind>(kind), out, &error, denom))
        return error.empty() ? name + ": the image cannot be decoded" : error;
    if (out->empty()) return name + ": the image is empty";
    return {};
}

// An 0xAARRGGBB pixel blended over white, opaque.
uint32_t over_white(uint32_t p) {
    const uint32_t a = p >> 24;
    if (a == 0xFF) return p;
    auto ch = [a](uint32_t c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    return 0xFF000000u | (ch((p >> 16) & 0xFF) << 16) | (ch((p >> 8) & 0xFF) << 8) | ch(p & 0xFF);
}

// Stretches a bitmap made from pixels (32-bit, or 1-bit rows) into rect with a raster op.
bool stretch_bits(gdi::HDC dest, const gdi::RECT& rect, int w, int h, unsigned bits,
                  const void* data, gdi::DWORD rop) {
    gdi::HBITMAP bmp = gdi::create_bitmap(w, h, 1, bits, data);
    if (!bmp) return false;
    gdi::HDC mem = gdi::create_compatible_dc(nullptr);
    gdi::HBITMAP old = mem ? gdi::select_object(mem, bmp) : nullptr;
    bool ok = old && gdi::stretch_blt(dest, rect.left, rect.top, rect.right - rect.left,
                                      rect.bottom - rect.top, mem, 0, 0, w, h, rop);
    if (old) gdi::select_object(mem, old);
    if (mem) gdi::delete_dc(mem);
    gdi::delete_object(bmp);
    return ok;
}

// Draws decoded pixels into rect. keyed: pixels for which is_clear holds leave the page as
// it was (a mask ANDed in, then the picture with those pixels black ORed over it).
template <class Clear>
bool draw_pixels(gdi::HDC dest, const gdi::RECT& rect, plat::image::Bitmap& bmp, bool keyed,
                 Clear is_clear) {
    if (rect.right <= rect.left || rect.bottom <= rect.top) return true;
    const int w = bmp.width, h = bmp.height;
    if (!keyed) return stretch_bits(dest, rect, w, h, 32, bmp.pixels.data(), gdi::SRCCOPY);
    // 1-bit mask, rows padded to an even number of bytes, leftmost pixel in the top bit,
    // 1 (white) where the page shows through.
    const std::size_t row = std::size_t((w + 15) / 16) * 2;
    std::vector<uint8_t> mask(row * std::size_t(h), 0);
    std::size_t clear = 0;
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
    if (clear == 0) return stretch_bits(dest, rect, w, h, 32, bmp.pixels.data(), gdi::SRCCOPY);
    if (clear == std::size_t(w) * std::size_t(h)) return true;
    // A 1-bit source takes the destination's text colour for black and its background colour
    // for white: black and white make the mask keep the page under the clear pixels.
    const gdi::COLORREF text = gdi::set_text_color(dest, gdi::RGB(0, 0, 0));
    const gdi::COLORREF back = gdi::set_bk_color(dest, gdi::RGB(255, 255, 255));
    bool ok = stretch_bits(dest, rect, w, h, 1, mask.data(), gdi::SRCAND);
    if (text != gdi::CLR_INVALID) gdi::set_text_color(dest, text);
    if (back != gdi::CLR_INVALID) gdi::set_bk_color(dest, back);
    return ok && stretch_bits(dest, rect, w, h, 32, bmp.pixels.data(), gdi::SRCPAINT);
}

std::string draw_picture(TQuillmarkII& eng, int kind, const std::string& path,
                         const gdi::RECT& rect, bool transparent) {
    if (kind < kPng || kind > kJpeg) return {};
    try {
        plat::image::Bitmap bmp;
        const std::string reason =
            load_picture(kind, path, rect.right - rect.left, rect.bottom - rect.top, &bmp);
        bool ok = reason.empty();
        if (ok) {
            if (transparent && kind == kPng) {
                // Blended over white; the colour then at the bottom left is left out.
                for (auto& p : bmp.pixels) p = over_white(p);
                const uint32_t key = bmp.at(0, bmp.height - 1) & 0xFFFFFF;
                ok = draw_pixels(eng.out.drawTarget, rect, bmp, true,
                                 [key](uint32_t p) { return (p & 0xFFFFFF) == key; });
            } else if (transparent && kind == kBmp) {
                const uint32_t key = bmp.at(0, bmp.height - 1) & 0xFFFFFF;
                ok = draw_pixels(eng.out.drawTarget, rect, bmp, true,
                                 [key](uint32_t p) { return (p & 0xFFFFFF) == key; });
            } else if (transparent && kind == kGif) {
                ok = draw_pixels(eng.out.drawTarget, rect, bmp, bmp.has_alpha,
                                 [](uint32_t p) { return (p >> 24) == 0; });
            } else {
                // Pictures with alpha are drawn onto a white bitmap first; BMP and JPEG
                // pixels count as opaque.
                if (bmp.has_alpha && (kind == kPng || kind == kGif))
                    for (auto& p : bmp.pixels) p = over_white(p);
                ok = draw_pixels(eng.out.drawTarget, rect, bmp, false, [](uint32_t) { return false; });
            }
            if (!ok) eng.WriteCriticalLog(sj("【image処理】画像の描画に失敗しました\n"), 0);
        } else {
            eng.WriteCriticalLog(fmt_sj("【image処理】画像ファイルを読み込めません : [%s]\n", reason.c_str()), 0);
        }
        return ok ? std::string() : picture_error_text();
    } catch (const std::exception& e) {
        eng.WriteCriticalLog(fmt_sj("【image処理】画像の読み込みで例外が発生しました : [%s]\n", e.what()), 0);
        return picture_error_text();
    }
}

}  // namespace

std::string DrawPicture(TQuillmarkII& eng, int kind, const std::string& path, const gdi::RECT& rect) {
    return draw_picture(eng, kind, path, rect, false);
}

std::string DrawPictureTransparent(TQuillmarkII& eng, int kind, const std::string& path,
                                   const gdi::RECT& rect) {
    return draw_picture(eng, kind, path, rect, kind != kJpeg);
}

void DrawMissingMark(TQuillmarkII& eng, int mark_w, int mark_h, const gdi::RECT& rect) {
    if (mark_w <= 0 || mark_h <= 0 || !eng.out.drawTarget) return;
    // Very large areas get a bitmap shrunk by a whole factor; the stretch fills the area.
    uint64_t k = 1;
    k = std::max<uint64_t>(k, (uint64_t(mark_w) + kMaxMarkSide - 1) / kMaxMarkSide);
    k = std::max<uint64_t>(k, (uint64_t(mark_h) + kMaxMarkSide - 1) / kMaxMarkSide);
    while ((uint64_t(mark_w) / k) * (uint64_t(mark_h) / k) > kMaxMarkPixels) ++k;
    const int w = std::max(1, int(uint64_t(mark_w) / k)), h = std::max(1, int(uint64_t(mark_h) / k));
    gdi::HBITMAP bmp = gdi::create_compatible_bitmap(nullptr, w, h);
    if (!bmp) return;
    gdi::HDC mem = gdi::create_compatible_dc(nullptr);
    gdi::HBITMAP old = mem ? gdi::select_object(mem, bmp) : nullptr;
    if (old) {
        gdi::pat_blt(mem, 0, 0, w, h, gdi::WHITENESS);
        gdi::HPEN pen = gdi::create_pen(gdi::PS_SOLID, 2, gdi::RGB(255, 0, 0));
        gdi::HPEN old_pen = gdi::select_object(mem, pen);
        // The diagonals corner to corner, and the frame. A 2-pixel pen here covers its line
        // and the pixels right of and below it, so the right and bottom edges run along the
        // bitmap's last column and row to stay visible, as they are on the printed mark.
        const gdi::POINT lines[6][2] = {{{0, 0}, {w, h}},         {{w, 0}, {0, h}},
                                        {{0, 0}, {w, 0}},         {{0, 0}, {0, h}},
                                        {{w - 1, 0}, {w - 1, h}}, {{0, h - 1}, {w, h - 1}}};
        for (const auto& l : lines) {
            gdi::move_to_ex(mem, l[0].x, l[0].y, nullptr);
            gdi::line_to(mem, l[1].x, l[1].y);
        }
        gdi::select_object(mem, old_pen);
        gdi::delete_object(pen);
        if (rect.right > rect.left && rect.bottom > rect.top)
            gdi::stretch_blt(eng.out.drawTarget, rect.left, rect.top, rect.right - rect.left,
                             rect.bottom - rect.top, mem, 0, 0, w, h, gdi::SRCCOPY);
        gdi::select_object(mem, old);
    }
    if (mem) gdi::delete_dc(mem);
    gdi::delete_object(bmp);
}

// ---- the base folder rule with its print-log lines ---------------------------------------------

int ApplyImageBaseFolder(TQuillmarkII& eng, std::string& path) {
    auto w = [&eng](const std::string& t) { eng.WriteCriticalLog(t, 0); };
    const std::string& base = eng.set.image_base;
    w(sj("《image処理》Pellucid処理開始 : イメージ画像ベースフォルダ設定値を処理します\n"));
    w(fmt_sj("             コマンドで送られて来た画像パス[%s]\n", path.c_str()));
    if (base.empty()) {
        w(sj("             イメージ画像ベースフォルダ設定がないので、ベースフォルダ処理は行いません\n"));
        w(sj("             コマンドから送られて来た画像パスで描画処理を行います\n"));
        return 1;
    }
    // A drive form such as "D:" names the drive's root.
    const bool exists = plat::fs::is_directory(base) ||
                        (base.size() == 2 && base[1] == ':' && plat::fs::is_directory(base + "\\"));
    if (!exists) {
        w(sj("             イメージ画像ベースフォルダ設定値のドライブ又はフォルダは存在しません\n"));
        w(sj("             イメージ画像は表示されません\n"));
        w(sj("             取得イメージ画像ベースフォルダ設定 : [") + base + "]\n");
        return -1;
    }
    std::string reason;
    std::string rewritten = path;
    const int r = RewriteImagePath(base, eng.set.base_kind, &rewritten, &reason);
    if (r == 0) {
        w(sj(eng.set.base_kind == 1 ? "             ドライブ指定時処理\n" : "             フォルダ指定時処理\n"));
        w(fmt_sj("               設定値[%s]\n", base.c_str()));
        w(fmt_sj("               作成した画像ファイルパス[%s]\n", rewritten.c_str()));
        path = std::move(rewritten);
        w(sj("             イメージ画像ベースフォルダ設定処理は正常に終了しました。\n"));
        return 0;
    }
    w(sj("             イメージ画像ベースフォルダ設定処理で例外が発生しました\n"));
    w(sj("               例外 : [") + reason + "]\n");
    return -2;
}

// ---- the records ---------------------------------------------------------------------------------

namespace {

void log_missing(TQuillmarkII& eng, const std::string& path) {
    eng.WriteCriticalLog(fmt_sj("【image描画】画像が存在していません。取得画像パス[%s]\n", path.c_str()), 0);
    eng.WriteCriticalLog(sj("             [転送元・転送先]ファイル名、ファイルパス、フォルダアクセス権などを確認して下さい\n"), 0);
}

void draw_missing_text(TQuillmarkII& eng) {
    gdi::HDC dc = eng.out.drawTarget;
    if (!dc) return;
    // 20 points at the canvas's resolution (the picture of image output is a 96-dpi canvas).
    const int dpi = eng.set.image_output == 1 ? 96 : (eng.out.dpiY > 0 ? eng.out.dpiY : 96);
    gdi::HFONT f = gdi::create_font(-(20 * dpi + 36) / 72, 0, 0, 0, gdi::FW_BOLD, 0, 0, 0,
                                    gdi::DEFAULT_CHARSET, 0, 0, gdi::NONANTIALIASED_QUALITY, 0, "Tahoma");
    gdi::HFONT old = gdi::select_object(dc, f);
    const gdi::COLORREF text = gdi::set_text_color(dc, gdi::RGB(255, 0, 0));
    const gdi::COLORREF back = gdi::set_bk_color(dc, gdi::RGB(255, 255, 255));
    const int mode = gdi::set_bk_mode(dc, gdi::OPAQUE);
    gdi::text_out(dc, 20, 60,
                  sj("IMAGE FILE ERROR : 描画指定されている画像が存在していないため、画像の描画はできませんでした"));
    if (mode) gdi::set_bk_mode(dc, mode);
    if (back != gdi::CLR_INVALID) gdi::set_bk_color(dc, back);
    if (text != gdi::CLR_INVALID) gdi::set_text_color(dc, text);
    if (old) gdi::select_object(dc, old);
    gdi::delete_object(f);
}

}  // namespace

void TQuillmarkII::gprint_image(std::size_t index) {
    const ImageRecord rec = data.Image(index);
    // 1. The path; one longer than a path may be is never used, not even cut (a cut path
    // names another file): the record is handled as a missing picture.
    std::string path;
    const std::string_view raw = GetDataText(rec.path, 0);
    const bool too_long = raw.size() > kMaxPath;
    if (too_long) {
        WriteCriticalLog(fmt_sj("【image描画】画像パスが長すぎるため使用しません(%zu byte, 上限 %zu byte)\n",
                                raw.size(), kMaxPath), 0);
    } else {
        path.assign(raw);
        // 2. The base folder rule.
        if (ApplyImageBaseFolder(*this, path) < 0) return;
    }
    // 3. The rectangle: both sizes by the horizontal scale.
    const double x = (rec.x + ofs.offsetX) * out.scaleX;
    const double y = (rec.y + ofs.offsetY) * out.scaleY;
    const double w = rec.width * out.scaleX;
    double h = rec.height * out.scaleX;
    if (h == 0) h = w;
    const gdi::RECT rect{trunc_to_int(x), trunc_to_int(y), trunc_to_int(x + w), trunc_to_int(y + h)};
    int kind = rec.kind;
    // 4.
    WriteCriticalLog(sj("【image描画】情報解析完了：描画処理開始\n"), 0);
    // 5. A missing file.
    if (too_long || !file_exists(path)) {
        log_missing(*this, path);
        kind = kMissing;
        switch (set.is_image) {
            case 0:
                WriteCriticalLog(fmt_sj("【image処理】指定画像が存在していません。デフォルト処理又は指定オプションにより"
                                        "画像描画領域に×を描画します[%d]\n", set.is_image), 0);
                DrawMissingMark(*this, trunc_to_int(w), trunc_to_int(h), rect);
                break;
            case 2:
                WriteCriticalLog(fmt_sj("【image処理】指定画像が存在していません。指定オプションによりエラーメッセージを"
                                        "描画します[%d]\n", set.is_image), 0);
                draw_missing_text(*this);
                break;
            case 3:
                WriteCriticalLog(fmt_sj("【image処理】指定画像が存在していません。指定オプションにより描画しません[%d]\n",
                                        set.is_image), 0);
                return;
            case 4:
                WriteCriticalLog(fmt_sj("【image処理】指定画像が存在していません。指定オプションにより印刷状況ウィンドウを"
                                        "表示します[%d]\n", set.is_image), 0);
                return;
            default: break;
        }
    }
    // 6., 7.
    WriteCriticalLog(fmt_sj("【image処理】取得画像パス[%s]を描画します\n", path.c_str()), 0);
    WriteCriticalLog(fmt_sj("【image処理】画像形式 : [%d](1:PNG, 2:BITMAP, 3:GIF, 4:JPEG)\n", kind), 0);
    std::string error;
    try {
        if (set.img_transparent == 1) {
            WriteCriticalLog(fmt_sj("【image処理】透過処理[img_transparent=%d]で画像を描画します\n", set.img_transparent), 0);
            error = DrawPictureTransparent(*this, kind, path, rect);
        } else {
            WriteCriticalLog(fmt_sj("【image処理】非透過処理[img_transparent=%d]で画像を描画します\n", set.img_transparent), 0);
            error = DrawPicture(*this, kind, path, rect);
        }
    } catch (const std::exception& e) {
        // 8.
        const std::string text = sj("画像出力で例外が発生しました。\nベルモラへ連絡して下さい。\n") + e.what();
        WriteCriticalLog(text, 0);
        ShowMessage(text);
        return;
    }
    // 9. Analysis lines.
    if (log.analysis != 1) return;
    const int filter = AnalysisLogFilter(log.filters[5], 1);
    if (filter == -99) {
        WriteAnalysisLog(sj("解析ログ処理中にgprint_imageで例外が発生し正しいログは出力されませんでした。"));
        return;
    }
    if (filter != 0) return;
    WriteAnalysisLog(fmt_sj("\n【画像印刷】：画像形式(%d) : 1:PNG, 2:BMP, 3:GIF, 4:JPEG", kind));
    WriteAnalysisLog(sj("  ※画像形式が-99の場合は、画像パスのファイルが存在しない場合で、代わりに×が描画されています"));
    WriteAnalysisLog(fmt_sj("範囲（計算前）：x1(%.0f), y1(%.0f), x_size(%.0f), y_size(%.0f)",
                            rec.x + ofs.offsetX, rec.y + ofs.offsetY, w, h));
    WriteAnalysisLog(fmt_sj("範囲（計算後）：x1(%.0f), y1(%.0f), x_size(%.0f), y_size(%.0f)", x, y, w, h));
    WriteAnalysisLog(sj("画像パス(") + path + ")");
    if (!error.empty()) {
        WriteAnalysisLog(error);
        WriteAnalysisLog(sj(" JPEG エラー #53の場合は、コマンドで指定した画像形式と画像が違っている場合に起きます。"));
        WriteAnalysisLog(sj("  拡張子が合っていても、画像がその通りの形式とは限りません。"));
        WriteAnalysisLog(sj("  確認するには、fileコマンド/unixか、識別してくれるサイトなどを利用してください。"));
    }
    WriteAnalysisLog("");
}

void TQuillmarkII::gprint_imageTest(int position) {
    struct TestPicture {
        int kind;
        const char* file;
        int left, top;
    };
    static const TestPicture pictures[4] = {
        {kPng, "C:\\qel\\ImageTEST\\TEST_QRコード画像.png", 300, 700},
        {kBmp, "C:\\qel\\ImageTEST\\TEST_透過あり.bmp", 1160, 700},
        {kGif, "C:\\qel\\ImageTEST\\TEST_透過あり.gif", 300, 1560},
        {kJpeg, "C:\\qel\\ImageTEST\\TEST_透過ない.jpg", 1160, 1560},
    };
    for (const TestPicture& p : pictures) {
        const int left = p.left + (position == 1 ? 2020 : 0);
        std::string path = sj(p.file);
        int kind = p.kind;
        if (ApplyImageBaseFolder(*this, path) < 0) kind = kMissing;
        const gdi::RECT rect{left, p.top, left + 850, p.top + 850};
        if (!file_exists(path)) {
            log_missing(*this, path);
            DrawMissingMark(*this, 850, 850, rect);
            kind = kMissing;
        }
        if (set.img_transparent == 1)
            DrawPictureTransparent(*this, kind, path, rect);
        else
            DrawPicture(*this, kind, path, rect);
    }
    if (log.analysis != 1) return;
    const int filter = AnalysisLogFilter(log.filters[5], 1);
    if (filter == -99) {
        WriteAnalysisLog(sj("解析ログ処理中にgprint_imageTestで例外が発生し正しいログは出力されませんでした。"));
        return;
    }
    if (filter != 0) return;
    WriteAnalysisLog(sj("\n【テスト画像印刷】：画像形式 全て : 1:PNG, 2:BMP, 3:GIF, 4:JPEG"));
    WriteAnalysisLog(sj("  ※左上:png画像、右上:bmp画像、左下:gif画像、右下:jpg画像"));
    WriteAnalysisLog(sj("  画像サイズ：テスト印刷では、画像のサイズまま"));
    WriteAnalysisLog(sj("  イメージ画像印刷テスト用ファイル名: qelqk_imageTest.各画像拡張子(png,bmp,gif,jpg)"));
    WriteAnalysisLog("");
}

}  // namespace quill
