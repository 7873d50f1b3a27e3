// Image files: JPEG, PNG, GIF and BMP decode; JPEG encode.
//
// Files are decoded by the kind the caller states, never by sniffing: a PNG file handed in
// as JPEG fails with the decoder's error, as the callers' picture classes do. Every decode
// gives a plain 32-bit bitmap (0xAARRGGBB, rows top to bottom, no padding). Corrupt,
// truncated or absurdly large files fail with a clear error text; they never crash, and no
// decoder reads outside its input.
//
// Libraries: libjpeg-turbo (with scaled decoding 1/2, 1/4, 1/8), libpng, giflib; BMP is
// read by our own reader (uncompressed 1, 4, 8, 16, 24, 32 bits and RLE4/RLE8).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace plat::image {

// Same numbers as the picture kinds of print data records.
enum class Kind { Png = 1, Bmp = 2, Gif = 3, Jpeg = 4 };

struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // width * height, 0xAARRGGBB, top row first
    bool has_alpha = false;        // some pixel is not fully opaque
    int dpi_x = 0, dpi_y = 0;      // resolution stored in the file (0 when it has none)

    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool empty() const { return width <= 0 || height <= 0; }
};

// Images larger than this many pixels (or 65535 per side) are refused before any memory
// is taken for them.
constexpr uint64_t kMaxPixels = 200'000'000;

// Decodes data of the stated kind. scale_denom 1, 2, 4 or 8 decodes a JPEG at that
// fraction of its size (libjpeg scaling: ceil(size / denom)); other kinds ignore it.
// GIF: the first frame, its transparent colour as alpha 0. PNG: alpha kept, 16-bit
// channels reduced to 8. False with *error set ("JPEG: ..." and the like) on failure.
bool decode(std::span<const uint8_t> data, Kind kind, Bitmap* out, std::string* error,
            int scale_denom = 1);
// The same for a file (a native path); an unreadable file is an error too.
bool decode_file(const std::string& path, Kind kind, Bitmap* out, std::string* error,
                 int scale_denom = 1);

// Encodes a JPEG (baseline, 4:2:0 unless grayscale) with quality 1..100 and a JFIF
// density of dpi_x x dpi_y dots per inch (0: none recorded). grayscale writes one
// channel from the luminance. Alpha is ignored (pixels are taken as opaque).
bool encode_jpeg(const Bitmap& bitmap, int quality, int dpi_x, int dpi_y,
                 std::vector<uint8_t>* out, std::string* error, bool grayscale = false);
// Writes the JPEG to a file (native path), replacing it. A write that fails gives the
// system's reason for it as the error text (UTF-8, "ディスクに十分な空き領域がありません。").
bool encode_jpeg_file(const Bitmap& bitmap, int quality, int dpi_x, int dpi_y,
                      const std::string& path, std::string* error, bool grayscale = false);

}  // namespace plat::image
