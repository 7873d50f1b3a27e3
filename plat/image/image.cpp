// Image decode and JPEG encode (see image.h).
#include "plat/image/image_qt.h"

#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"

#include <QImage>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace plat::image {
namespace {

// Stores the text only when the caller passed somewhere to put it, and always returns false, so
// every failing path in this file can end in a single `return fail(...)`. A null error pointer
// just drops the message.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// Refuses sizes that are empty, too wide or too large before any allocation.
bool size_ok(uint64_t w, uint64_t h, const char* kind, std::string* error) {
    // Zero in either direction is refused first, so the product test below never sees an empty
    // image.
    if (w == 0 || h == 0) return fail(error, std::string(kind) + ": empty image");
    // Both sides fit in 16 bits by this point, so w * h stays near 2^32 at most and cannot
    // overflow the 64-bit product before it is compared. For example, 70000 x 1 is refused on
    // width alone.
    if (w > 65535 || h > 65535 || w * h > kMaxPixels)
        return fail(error, std::string(kind) + ": image too large (" + std::to_string(w) +
                               " x " + std::to_string(h) + ")");
    return true;
}

// Sets the flag from the pixels, not from the source format. A PNG with an alpha channel whose
// pixels are all opaque ends with has_alpha false, and so does an empty pixel list. The scan stops
// at the first pixel whose top byte is below 0xFF.
void finish_alpha(Bitmap* b) {
    b->has_alpha = false;
    for (uint32_t p : b->pixels)
        if ((p >> 24) != 0xFF) {
            b->has_alpha = true;
            break;
        }
}

// ---- JPEG ---------------------------------------------------------------------------------
struct JpegError {
    // Must stay the first member: the callbacks get only cinfo->err, a pointer to mgr, and cast it
    // back to the whole JpegError to reach jump and text.
    jpeg_error_mgr mgr;
    // Armed by setjmp in the decoder or encoder before any libjpeg call that can fail;
    // jpeg_error_exit jumps back here.
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX] = {};
};

// Replaces libjpeg's default error exit, which would end the process. It formats the message into
// text and unwinds to the caller's setjmp, which destroys the codec object and reports the text.
void jpeg_error_exit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->text);
    std::longjmp(e->jump, 1);
}

// Warnings (corrupt data that libjpeg would patch over) count as errors: a damaged file
// must not be printed as if it were whole.
void jpeg_warning(j_common_ptr cinfo, int level) {
    // libjpeg passes -1 for warnings and 0 or more for trace messages. Only warnings become a
    // fatal exit; trace output is dropped.
    if (level < 0) jpeg_error_exit(cinfo);
}

// denom selects libjpeg's decode-time downscale, so the output is the stored size divided by denom
// and rounded up. For example, 1000 x 600 at denom 4 gives 250 x 150. Every output pixel is opaque
// 0xFFRRGGBB, and has_alpha keeps the Bitmap default.
bool decode_jpeg(std::span<const uint8_t> data, Bitmap* out, std::string* error, int denom) {
    if (denom != 1 && denom != 2 && denom != 4 && denom != 8)
        return fail(error, "JPEG: scale must be 1, 2, 4 or 8");
    if (data.empty()) return fail(error, "JPEG: empty file");
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    // Error handling is wired up before jpeg_create_decompress, which can itself fail through err.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_exit;
    err.mgr.emit_message = jpeg_warning;
    // Silences libjpeg's printing of messages; the text reaches the caller only through error.
    err.mgr.output_message = [](j_common_ptr) {};
    // Everything that must be freed after a longjmp lives outside this frame's locals.
    std::vector<uint8_t> row;
    Bitmap result;
    // Every later libjpeg failure, warnings included, resumes here with setjmp returning 1.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return fail(error, std::string("JPEG: ") + err.text);
    }
    jpeg_create_decompress(&cinfo);
    // Reads straight from the caller's span, which outlives the decompress object because both end
    // within this call.
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Checks the stored, unscaled size, so the pixel buffer allocated below can never exceed the
    // limit.
    if (!size_ok(cinfo.image_width, cinfo.image_height, "JPEG", error)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(denom);
    // libjpeg converts YCCK to CMYK, so both arrive as four ink bytes per pixel. Every other
    // colour space is requested as BGRX: four bytes per pixel, with the fourth unused.
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    result.width = static_cast<int>(cinfo.output_width);
    result.height = static_cast<int>(cinfo.output_height);
    // density_unit 1 is dots per inch and 2 is dots per centimetre. Unit 0 carries only an aspect
    // ratio and leaves dpi untouched. For example, 28 dots/cm gives 28 * 2.54 + 0.5 = 71.62,
    // stored as 71.
    if (cinfo.density_unit == 1) {
        result.dpi_x = cinfo.X_density;
        result.dpi_y = cinfo.Y_density;
    } else if (cinfo.density_unit == 2) {
        result.dpi_x = static_cast<int>(cinfo.X_density * 2.54 + 0.5);
        result.dpi_y = static_cast<int>(cinfo.Y_density * 2.54 + 0.5);
    }
    // Sized from output_width and output_height, the scaled size, not from the header.
    result.pixels.resize(size_t(result.width) * size_t(result.height));
    row.resize(size_t(result.width) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        // Read before the call advances output_scanline, so y is the row about to be decoded.
        unsigned y = cinfo.output_scanline;
        // A short read stops the loop. The check after the loop turns it into a failure instead of
        // a partly black image.
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        uint32_t* dst = result.pixels.data() + size_t(y) * size_t(result.width);
        for (int x = 0; x < result.width; ++x) {
            const uint8_t* p = row.data() + size_t(x) * 4;
            uint32_t r, g, b;
            if (cmyk) {
                // Adobe writes inverted CMYK: each byte is already 255 - ink.
                uint32_t k = p[3];
                // With inverted bytes, multiplying by K gives the visible channel: C = 255 (no
                // cyan ink) and K = 128 give r = 128.
                r = p[0] * k / 255;
                g = p[1] * k / 255;
                b = p[2] * k / 255;
            } else {
                b = p[0];
                g = p[1];
                r = p[2];
            }
            // An opaque 0xAARRGGBB word, the layout every decoder in this file produces.
            dst[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    // Reached only after a short read. The object is destroyed without jpeg_finish_decompress,
    // since the data is incomplete.
    if (cinfo.output_scanline < cinfo.output_height) {
        jpeg_destroy_decompress(&cinfo);
        return fail(error, "JPEG: image data ends early");
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *out = std::move(result);
    return true;
}

// ---- PNG ----------------------------------------------------------------------------------
struct PngSource {
    // The whole file; pos is the next byte to hand libpng and never passes data.size().
    std::span<const uint8_t> data;
    size_t pos = 0;
    // Keeps libpng's last error message after png_error jumps away. Longer messages are cut to 255
    // characters.
    char text[256] = {};
};

// libpng calls this whenever it needs bytes. pos never passes the end, so the subtraction cannot
// wrap. A request past the end is raised as a libpng error, which jumps out, rather than returning
// short data.
void png_read_fn(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > s->data.size() - s->pos) png_error(png, "file ends early");
    std::memcpy(out, s->data.data() + s->pos, n);
    s->pos += n;
}
// The error function given to png_create_read_struct. It copies the message and jumps to the
// setjmp in decode_png, so it never returns to libpng.
void png_error_fn(png_structp png, png_const_charp msg) {
    auto* s = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(s->text, sizeof s->text, "%s", msg);
    png_longjmp(png, 1);
}
// Warnings are ignored here; unlike on the JPEG path, they do not fail the decode.
void png_warning_fn(png_structp, png_const_charp) {}

bool decode_png(std::span<const uint8_t> data, Bitmap* out, std::string* error) {
    // The first 8 bytes must be the PNG signature; shorter data is refused before any libpng
    // object exists.
    if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0)
        return fail(error, "PNG: not a PNG file (bad signature)");
    PngSource src{data, 0, {}};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, png_error_fn, png_warning_fn);
    if (!png) return fail(error, "PNG: out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail(error, "PNG: out of memory");
    }
    auto result = std::make_unique<Bitmap>();
    std::vector<png_bytep> rows;
    std::vector<uint8_t> buffer;
    // Every libpng error from here on, including png_error calls below, resumes at this branch.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(error, std::string("PNG: ") + src.text);
    }
    png_set_read_fn(png, &src, png_read_fn);
    // Caps each side at 65535 inside libpng, matching size_ok, and caps each chunk allocation at
    // 64 MiB (64 << 20 bytes). Oversized headers or chunks then fail as libpng errors.
    png_set_user_limits(png, 65535, 65535);
    png_set_chunk_malloc_max(png, 64u << 20);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (!size_ok(w, h, "PNG", error)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    int type = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    // These transforms turn every colour type and depth into 8-bit BGRA. 16-bit samples drop to 8
    // bits, palette and low-depth grey expand, tRNS becomes real alpha, and grey is copied to
    // three channels. Red and blue are swapped, and a 0xFF filler is added where no alpha exists.
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // BGRA bytes = 0xAARRGGBB little-endian
    png_set_interlace_handling(png);
    // Applies the transforms to info, so the row size checked next reflects them.
    png_read_update_info(png, info);
    // Each row pointer below covers exactly w 32-bit pixels, so any layout other than 4 bytes per
    // pixel is refused before libpng writes rows.
    if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "unexpected pixel layout");
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    // Only metre units give a physical resolution: 2835 px/m * 0.0254 + 0.5 = 72.5, stored as 72.
    if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER) {
        result->dpi_x = static_cast<int>(rx * 0.0254 + 0.5);
        result->dpi_y = static_cast<int>(ry * 0.0254 + 0.5);
    }
    result->width = static_cast<int>(w);
    result->height = static_cast<int>(h);
    result->pixels.resize(size_t(w) * size_t(h));
    // Row pointers aim straight into the result's pixel buffer, so libpng writes pixels in place.
    // Interlace handling lets png_read_image fill them over all passes.
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = reinterpret_cast<png_bytep>(result->pixels.data() + size_t(y) * w);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    for (uint32_t& p : result->pixels) {
        // Bytes B, G, R, A in memory: a little-endian word 0xAARRGGBB already.
        uint8_t b[4];
        std::memcpy(b, &p, 4);
        // Builds each word from its bytes, so the value is 0xAARRGGBB on any byte order.
        p = (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
    }
    finish_alpha(result.get());
    *out = std::move(*result);
    return true;
}

// ---- GIF ----------------------------------------------------------------------------------
struct GifSource {
    // The whole file; pos is the next unread byte.
    std::span<const uint8_t> data;
    size_t pos = 0;
};

// giflib's input function. It copies up to n bytes and returns how many it gave: fewer than asked
// near the end, and 0 once pos reaches the end. The short count is left for giflib to report.
int gif_read_fn(GifFileType* gif, GifByteType* out, int n) {
    auto* s = static_cast<GifSource*>(gif->UserData);
    if (n <= 0) return 0;
    size_t take = std::min(size_t(n), s->data.size() - s->pos);
    std::memcpy(out, s->data.data() + s->pos, take);
    s->pos += take;
    return static_cast<int>(take);
}

// Adds giflib's text for code when there is one; a null from GifErrorString becomes "unknown
// error".
std::string gif_error(const char* what, int code) {
    const char* text = GifErrorString(code);
    return std::string("GIF: ") + what + " (" + (text ? text : "unknown error") + ")";
}

// Always opaque; GIF colour tables carry no alpha.
uint32_t gif_colour(const GifColorType& c) {
    return 0xFF000000u | (uint32_t(c.Red) << 16) | (uint32_t(c.Green) << 8) | c.Blue;
}

// Only the first frame is read, row by row straight into the screen bitmap: later frames
// are never decoded and no frame raster is kept, so the memory taken is the screen plus
// one row. The screen and the frame are both bounded before anything is allocated, and
// any failure inside the frame's data (cut off, an early end code, a broken code stream)
// fails the whole decode: a half-decoded frame is never handed back.
bool decode_gif(std::span<const uint8_t> data, Bitmap* out, std::string* error) {
    GifSource src{data, 0};
    int code = 0;
    // Reads the screen descriptor; on failure, code holds giflib's reason.
    GifFileType* gif = DGifOpen(&src, gif_read_fn, &code);
    if (!gif) return fail(error, gif_error("not a readable GIF file", code));
    // Closes the giflib handle on every return after this point, on success and failure alike.
    struct Closer {
        GifFileType* gif;
        ~Closer() {
            int c = 0;
            DGifCloseFile(gif, &c);
        }
    } closer{gif};
    // SWidth and SHeight are ints; negative values become 0 and are refused as empty.
    if (!size_ok(uint64_t(std::max(gif->SWidth, 0)), uint64_t(std::max(gif->SHeight, 0)), "GIF",
                 error))
        return false;
    // Extensions up to the first image descriptor: the last graphic control block before
    // it gives the frame's transparent colour.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        // Only extension records are skipped. A terminator or any other record before the first
        // frame ends the decode.
        if (DGifGetRecordType(gif, &type) != GIF_OK)
            return fail(error, gif_error("the file ends or breaks before the first frame", gif->Error));
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type == TERMINATE_RECORD_TYPE) return fail(error, "GIF: no image in the file");
        if (type != EXTENSION_RECORD_TYPE) return fail(error, "GIF: unknown block before the first frame");
        int ext_code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif, &ext_code, &ext) != GIF_OK)
            return fail(error, gif_error("damaged extension block", gif->Error));
        // ext[0] is the block length and the bytes after it are the block body, the form
        // DGifExtensionToGCB takes. A later control block overrides an earlier one.
        if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext) {
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
                transparent = gcb.TransparentColor;
        }
        // All of an extension's sub-blocks must be consumed before the next record type can be
        // read. ext becomes null after the last one.
        while (ext) {
            if (DGifGetExtensionNext(gif, &ext) != GIF_OK)
                return fail(error, gif_error("damaged extension block", gif->Error));
        }
    }
    if (DGifGetImageDesc(gif) != GIF_OK)
        return fail(error, gif_error("damaged frame header", gif->Error));
    // Copied, so the loops below work from a fixed descriptor.
    const GifImageDesc d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0) return fail(error, "GIF: empty first frame");
    if (!size_ok(uint64_t(d.Width), uint64_t(d.Height), "GIF", error)) return false;
    // Screen and frame together: the pixels this decode works through.
    const uint64_t total = uint64_t(gif->SWidth) * uint64_t(gif->SHeight) +
                           uint64_t(d.Width) * uint64_t(d.Height);
    // The screen and the frame are summed, so a screen and a frame that each pass size_ok can
    // still be refused together.
    if (total > kMaxPixels)
        return fail(error, "GIF: image too large (screen " + std::to_string(gif->SWidth) + " x " +
                               std::to_string(gif->SHeight) + ", frame " +
                               std::to_string(d.Width) + " x " + std::to_string(d.Height) + ")");
    // A frame's local colour table takes precedence over the global one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return fail(error, "GIF: no colour table");
    Bitmap result;
    result.width = gif->SWidth;
    result.height = gif->SHeight;
    // The screen outside the first frame: its background colour, or clear when the frame
    // has a transparent colour.
    uint32_t background = 0xFFFFFFFFu;
    // With no transparent colour and no usable background index in the global table, the screen
    // stays opaque white.
    if (transparent >= 0)
        background = 0x00FFFFFFu;
    else if (gif->SColorMap && gif->SBackGroundColor >= 0 &&
             gif->SBackGroundColor < gif->SColorMap->ColorCount)
        background = gif_colour(gif->SColorMap->Colors[gif->SBackGroundColor]);
    // Filled before any row is decoded, so every screen pixel the frame does not cover keeps the
    // background.
    result.pixels.assign(size_t(result.width) * size_t(result.height), background);
    std::vector<GifPixelType> row(size_t(d.Width));
    // Places decoded frame row y on the screen, offset by the frame's Left and Top. Rows and
    // pixels outside the screen are skipped, so an oversized or offset frame is clipped instead of
    // written out of bounds.
    auto put_row = [&](int y) {
        const int ty = d.Top + y;
        if (ty < 0 || ty >= result.height) return;
        for (int x = 0; x < d.Width; ++x) {
            const int tx = d.Left + x;
            if (tx < 0 || tx >= result.width) continue;
            const int index = row[size_t(x)];
            uint32_t& p = result.pixels[size_t(ty) * size_t(result.width) + size_t(tx)];
            // The transparent index wins even when it is also a valid table entry.
            if (index == transparent)
                p = 0x00FFFFFFu;
            else if (index < map->ColorCount)
                p = gif_colour(map->Colors[index]);
            else
                p = 0xFF000000u;  // an index beyond the table: black, as decoders do
        }
    };
    // Interlaced frames come in four passes: every 8th row from 0, every 8th from 4,
    // every 4th from 2, every 2nd from 1.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    // Example: an interlaced frame 10 rows high. Pass 0 gives rows 0 and 8, pass 1 row 4, pass 2
    // rows 2 and 6, and pass 3 rows 1, 3, 5, 7 and 9. Each row is read once, in file order.
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
        for (int y = start; y < d.Height; y += step) {
            // row holds one frame row at a time. Rows arrive in pass order, which is why y, not a
            // running count, goes to put_row.
            if (DGifGetLine(gif, row.data(), d.Width) != GIF_OK)
                return fail(error, gif_error("the first frame's image data is cut off or damaged",
                                             gif->Error));
            put_row(y);
        }
    }
    finish_alpha(&result);
    *out = std::move(result);
    return true;
}

// ---- BMP ----------------------------------------------------------------------------------
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
// Little-endian 16-bit read of the two bytes at p.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Counts a mask's trailing zero bits; 0x03E0 gives 5. A zero mask returns before the loop, which
// would otherwise never end.
int mask_shift(uint32_t m) {
    int s = 0;
    if (!m) return 0;
    while (!(m & 1)) {
        m >>= 1;
        ++s;
    }
    return s;
}
// Scales a mask field to 0-255 with rounding. For 0x7C00: shift 10, max 31, so a field of 16 gives
// (16 * 255 + 15) / 31 = 132, and 31 gives 255. A zero mask gives 0.
uint32_t mask_value(uint32_t px, uint32_t mask) {
    if (!mask) return 0;
    // 64-bit arithmetic: a mask may be up to 32 bits wide.
    uint64_t v = (px & mask) >> mask_shift(mask);
    uint64_t max = mask >> mask_shift(mask);
    return max ? uint32_t((v * 255 + max / 2) / max) : 0;
}

// Reads the 14-byte file header and either a 12-byte core header or a 40- to 256-byte info header.
// It then decodes run-length or plain rows into a width x height buffer that starts opaque black.
bool decode_bmp(std::span<const uint8_t> d, Bitmap* out, std::string* error) {
    // 26 bytes covers the file header plus the 12-byte core header, the shortest form read.
    if (d.size() < 26 || d[0] != 'B' || d[1] != 'M') return fail(error, "BMP: not a BMP file");
    // offset is where the pixel data starts; hsize is the size of the info header that begins at
    // byte 14.
    uint32_t offset = le32(&d[10]);
    uint32_t hsize = le32(&d[14]);
    int64_t w, h;
    unsigned bpp, compression = 0, colors = 0;
    uint32_t rmask = 0, gmask = 0, bmask = 0, amask = 0;
    // The palette follows the info header directly, unless masks sit between them.
    size_t palette_at = 14 + hsize;
    int palette_entry = 4;
    // Core header: 16-bit width and height at bytes 18 and 20, the bit count at 24, and 3-byte
    // palette entries instead of 4-byte ones.
    if (hsize == 12) {
        // The 12-byte header's sizes are unsigned: its rows always run bottom up.
        w = le16(&d[18]);
        h = le16(&d[20]);
        bpp = le16(&d[24]);
        palette_entry = 3;
    } else if (hsize >= 40 && hsize <= 256) {
        if (d.size() < 14 + 40) return fail(error, "BMP: file ends early");
        // Signed 32-bit values; a negative height marks top-down rows.
        w = int32_t(le32(&d[18]));
        h = int32_t(le32(&d[22]));
        bpp = le16(&d[28]);
        // Handled values: 0 plain, 1 RLE8, 2 RLE4, 3 and 6 bit fields, where 6 adds an alpha mask.
        compression = le32(&d[30]);
        colors = le32(&d[46]);
        // Masks are always at byte 54: right after a 40-byte header, or inside a longer header
        // that holds them.
        if (compression == 3 || compression == 6) {
            size_t m = 14 + 40;
            if (hsize == 40) {
                // Masks follow the header (and the palette begins after them).
                if (d.size() < m + 12) return fail(error, "BMP: file ends early");
                palette_at += compression == 6 ? 16 : 12;
            } else if (d.size() < m + 16) {
                return fail(error, "BMP: file ends early");
            }
            rmask = le32(&d[m]);
            gmask = le32(&d[m + 4]);
            bmask = le32(&d[m + 8]);
            // When the file is too short for the alpha mask, amask stays 0 and every pixel is
            // opaque.
            if (compression == 6 || hsize >= 56) amask = d.size() >= m + 16 ? le32(&d[m + 12]) : 0;
        }
    } else {
        return fail(error, "BMP: unknown header size " + std::to_string(hsize));
    }
    // Positive heights store the bottom row first; put flips rows for these files.
    bool bottom_up = h > 0;
    if (h < 0) h = -h;
    // w <= 0 is reported as a bad width without calling size_ok; otherwise size_ok's own message
    // stands.
    if (w <= 0 || !size_ok(uint64_t(w), uint64_t(h), "BMP", error))
        return w <= 0 ? fail(error, "BMP: bad width") : false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return fail(error, "BMP: unsupported bit depth " + std::to_string(bpp));
    // Only these pairings are accepted: RLE8 with 8 bits, RLE4 with 4 bits, and bit fields with 16
    // or 32 bits.
    if (!(compression == 0 || (compression == 1 && bpp == 8) || (compression == 2 && bpp == 4) ||
          ((compression == 3 || compression == 6) && (bpp == 16 || bpp == 32))))
        return fail(error, "BMP: unsupported compression " + std::to_string(compression));
    // Plain 16-bit pixels are 5-5-5: red in bits 10-14, green in 5-9, blue in 0-4, with the top
    // bit unused.
    if (compression == 0 && bpp == 16) {
        rmask = 0x7C00, gmask = 0x03E0, bmask = 0x001F;
    }
    std::vector<uint32_t> palette;
    if (bpp <= 8) {
        // colors 0 means the full table for the depth: 2, 16 or 256 entries.
        size_t n = colors ? colors : (1u << bpp);
        if (n > 256) return fail(error, "BMP: bad colour count");
        // The whole palette must lie inside the file before any entry is read.
        if (palette_at + n * palette_entry > d.size()) return fail(error, "BMP: file ends early");
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = &d[palette_at + i * palette_entry];
            // Entries are stored blue, green, red, followed by an unused byte in 4-byte entries.
            palette.push_back(0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]);
        }
    }
    // The pixel data cannot start inside the headers (or their colour masks).
    if (offset < palette_at)
        return fail(error, "BMP: pixel data offset " + std::to_string(offset) +
                               " lies inside the header");
    // At least one byte of pixel data must follow offset.
    if (offset >= d.size()) return fail(error, "BMP: no pixel data");
    Bitmap r;
    r.width = int(w);
    r.height = int(h);
    if (hsize >= 40) {
        // The header gives pixels per metre: 3780 * 0.0254 + 0.5 = 96.5, stored as 96.
        r.dpi_x = int(int32_t(le32(&d[38])) * 0.0254 + 0.5);
        r.dpi_y = int(int32_t(le32(&d[42])) * 0.0254 + 0.5);
        if (r.dpi_x < 0) r.dpi_x = 0;
        if (r.dpi_y < 0) r.dpi_y = 0;
    }
    // Starts opaque black, so pixels the data never reaches stay black.
    r.pixels.assign(size_t(w) * size_t(h), 0xFF000000u);
    // Indices past the palette read as opaque black instead of indexing out of range.
    auto pal = [&](unsigned i) { return i < palette.size() ? palette[i] : 0xFF000000u; };
    // row counts in file order; in a bottom-up file, row 0 lands on y = h - 1. Writes outside the
    // image are dropped, which keeps deltas and long runs within bounds.
    auto put = [&](int64_t x, int64_t row, uint32_t px) {
        int64_t y = bottom_up ? h - 1 - row : row;
        if (x >= 0 && x < w && y >= 0 && y < h) r.pixels[size_t(y) * size_t(w) + size_t(x)] = px;
    };
    const uint8_t* data = d.data() + offset;
    size_t avail = d.size() - offset;
    if (compression == 1 || compression == 2) {
        // Run-length data: the picture starts at the bottom row; pixels the data never
        // reaches stay black.
        size_t i = 0;
        int64_t x = 0, row = 0;
        bool done = false;
        while (!done) {
            // Each record is two bytes: a count and a value, or 0 followed by an escape code.
            if (i + 2 > avail) return fail(error, "BMP: image data ends early");
            uint8_t n = data[i], v = data[i + 1];
            i += 2;
            // An encoded run: n pixels of colour v in RLE8. In RLE4 the two nibbles of v
            // alternate, high nibble first.
            if (n > 0) {
                // Only the pixels up to the row's end are drawn: a run past it costs nothing.
                const int64_t drawn = std::clamp<int64_t>(w - x, 0, n);
                for (int64_t k = 0; k < drawn; ++k)
                    put(x + k, row, pal(compression == 1 ? v : (k % 2 == 0 ? v >> 4 : v & 15)));
                // x moves by the full n even when fewer pixels were drawn, so the rest of that row
                // stays past the edge.
                x += n;
            } else if (v == 0) {
                // Escape 0 ends the line: back to column 0 of the next row.
                x = 0;
                ++row;
            } else if (v == 1) {
                // Escape 1 ends the bitmap.
                done = true;
            } else if (v == 2) {
                // Escape 2 is a delta: the next two bytes move x and row forward by unsigned
                // amounts.
                if (i + 2 > avail) return fail(error, "BMP: image data ends early");
                x += data[i];
                row += data[i + 1];
                i += 2;
            } else {
                // An absolute run of v literal pixels. RLE4 packs two per byte, so v = 5 needs (5
                // + 1) / 2 = 3 bytes.
                size_t bytes = compression == 1 ? v : (v + 1u) / 2;
                if (i + bytes > avail) return fail(error, "BMP: image data ends early");
                const int64_t drawn = std::clamp<int64_t>(w - x, 0, v);
                for (int64_t k = 0; k < drawn; ++k) {
                    uint8_t b = data[i + size_t(compression == 1 ? k : k / 2)];
                    put(x + k, row, pal(compression == 1 ? b : (k % 2 == 0 ? b >> 4 : b & 15)));
                }
                x += v;
                // Literal runs are padded to an even byte count: 3 bytes advance i by 4.
                i += (bytes + 1) & ~size_t(1);
            }
            // Decoding stops once the row count passes the height, even without an end-of-bitmap
            // code.
            if (row >= h) done = true;
        }
    } else {
        // Every row must be there; only the last row's padding may be missing, as some
        // writers leave it out.
        size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
        // Rows are padded to 4 bytes. For w = 3 at 24 bits, the stride is ((72 + 31) / 32) * 4 =
        // 12, while the last row needs only (72 + 7) / 8 = 9 bytes.
        size_t last_row = (size_t(w) * bpp + 7) / 8;
        // h is at least 1 here, so h - 1 cannot underflow. The check covers every byte the loops
        // below read.
        if (stride * size_t(h - 1) + last_row > avail)
            return fail(error, "BMP: image data ends early (" + std::to_string(avail) + " of " +
                                   std::to_string(stride * size_t(h)) + " bytes)");
        for (int64_t row = 0; row < h; ++row) {
            const uint8_t* s = data + size_t(row) * stride;
            for (int64_t x = 0; x < w; ++x) {
                uint32_t px;
                switch (bpp) {
                    // At 1 bit per pixel, the most significant bit is the leftmost pixel.
                    case 1: px = pal((s[x / 8] >> (7 - x % 8)) & 1); break;
                    case 4: px = pal(x % 2 == 0 ? s[x / 2] >> 4 : s[x / 2] & 15); break;
                    case 8: px = pal(s[x]); break;
                    case 24:
                        px = 0xFF000000u | (uint32_t(s[x * 3 + 2]) << 16) |
                             (uint32_t(s[x * 3 + 1]) << 8) | s[x * 3];
                        break;
                    default: {
                        // 16- and 32-bit pixels are little-endian words at x * 2 or x * 4.
                        uint32_t v = bpp == 16 ? le16(s + x * 2) : le32(s + x * 4);
                        if (compression == 0 && bpp == 32) {
                            // Plain 32-bit pixels: the low 24 bits are the colour and the top byte
                            // is ignored, so the pixel is opaque.
                            px = 0xFF000000u | (v & 0xFFFFFF);
                        } else {
                            // Bit-field pixels without an alpha mask are opaque.
                            uint32_t a = amask ? mask_value(v, amask) : 255;
                            px = (a << 24) | (mask_value(v, rmask) << 16) |
                                 (mask_value(v, gmask) << 8) | mask_value(v, bmask);
                        }
                    }
                }
                put(x, row, px);
            }
        }
    }
    finish_alpha(&r);
    *out = std::move(r);
    return true;
}

}  // namespace

// Dispatches on kind. scale_denom reaches only the JPEG decoder; the others always decode at full
// size. Each decoder assigns *out only at its end, so out is untouched on failure.
bool decode(std::span<const uint8_t> data, Kind kind, Bitmap* out, std::string* error,
            int scale_denom) {
    if (!out) return fail(error, "no output bitmap");
    switch (kind) {
        case Kind::Jpeg: return decode_jpeg(data, out, error, scale_denom);
        case Kind::Png: return decode_png(data, out, error);
        case Kind::Gif: return decode_gif(data, out, error);
        case Kind::Bmp: return decode_bmp(data, out, error);
    }
    // Reached only for a kind value outside the listed cases.
    return fail(error, "unknown image kind");
}

bool decode_file(const std::string& path, Kind kind, Bitmap* out, std::string* error,
                 int scale_denom) {
    bool more = false;
    // Reads at most 1 GiB (1 << 30 bytes). more reports that the file holds more than that, and
    // such a file is refused rather than decoded from a cut-off buffer.
    const auto bytes = plat::fs::read_regular_host_file(path, uint64_t(1) << 30, &more);
    if (!bytes) return fail(error, "cannot open " + path);
    if (more) return fail(error, "file too large: " + path);
    std::vector<uint8_t> data(bytes->begin(), bytes->end());
    return decode(data, kind, out, error, scale_denom);
}

// Alpha is dropped: the colour path sends a fixed 0xFF fourth byte, and the grayscale path sends
// luma only. *out is assigned only on success.
bool encode_jpeg(const Bitmap& bitmap, int quality, int dpi_x, int dpi_y,
                 std::vector<uint8_t>* out, std::string* error, bool grayscale) {
    if (!out) return fail(error, "no output buffer");
    // The pixel count must match width x height, so the row reads below stay inside the buffer.
    if (bitmap.empty() || bitmap.pixels.size() != size_t(bitmap.width) * size_t(bitmap.height))
        return fail(error, "JPEG: empty or inconsistent bitmap");
    if (bitmap.width > 65500 || bitmap.height > 65500) return fail(error, "JPEG: image too large");
    jpeg_compress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_exit;
    err.mgr.output_message = [](j_common_ptr) {};
    unsigned char* mem = nullptr;
    unsigned long mem_size = 0;
    // Declared before setjmp; the jump path frees mem, which libjpeg may have allocated by then.
    std::vector<uint8_t> row;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(mem);
        return fail(error, std::string("JPEG: ") + err.text);
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &mem_size);
    cinfo.image_width = static_cast<JDIMENSION>(bitmap.width);
    cinfo.image_height = static_cast<JDIMENSION>(bitmap.height);
    // Grayscale feeds one byte per pixel; colour feeds BGRX with the fourth byte ignored.
    cinfo.input_components = grayscale ? 1 : 4;
    cinfo.in_color_space = grayscale ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    // Quality is clamped, so 0 becomes 1 and 150 becomes 100.
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    cinfo.write_JFIF_header = TRUE;
    // Density is written in dots per inch only when both values fit the 16-bit fields; otherwise
    // jpeg_set_defaults' density stays.
    if (dpi_x > 0 && dpi_y > 0 && dpi_x <= 65535 && dpi_y <= 65535) {
        cinfo.density_unit = 1;
        cinfo.X_density = static_cast<UINT16>(dpi_x);
        cinfo.Y_density = static_cast<UINT16>(dpi_y);
    }
    jpeg_start_compress(&cinfo, TRUE);
    row.resize(size_t(bitmap.width) * (grayscale ? 1 : 4));
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint32_t* src = bitmap.pixels.data() + size_t(cinfo.next_scanline) * bitmap.width;
        for (int x = 0; x < bitmap.width; ++x) {
            uint32_t p = src[x];
            uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (grayscale) {
                // Luma weights in thousandths, rounded: pure red 255 gives (255 * 299 + 500) /
                // 1000 = 76.
                row[x] = static_cast<uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
            } else {
                row[x * 4] = uint8_t(b);
                row[x * 4 + 1] = uint8_t(g);
                row[x * 4 + 2] = uint8_t(r);
                row[x * 4 + 3] = 0xFF;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // mem and mem_size are final only after jpeg_finish_compress, so the copy comes after it.
    out->assign(mem, mem + mem_size);
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return true;
}

bool encode_jpeg_file(const Bitmap& bitmap, int quality, int dpi_x, int dpi_y,
                      const std::string& path, std::string* error, bool grayscale) {
    std::vector<uint8_t> data;
    // Encodes to memory first, so a failed encode touches no file.
    if (!encode_jpeg(bitmap, quality, dpi_x, dpi_y, &data, error, grayscale)) return false;
    // Written beside under a name of its own and renamed in: several processes writing the
    // same page name at once each land whole, and a failed write leaves no part behind.
    std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    if (!plat::fs::write_file_atomic(std::filesystem::path(path), bytes)) {
        // The system's reason (a full disk, a missing right, ...); the caller names the file
        // the way its user knows it.
        const auto why = plat::error::format_message_w(plat::error::last_error());
        // Falls back to a plain message naming path when the system gives no text for the error.
        std::string text = why ? plat::text::utf16_to_utf8(*why) : "cannot write " + path;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return fail(error, text);
    }
    return true;
}

// Bitmap words and Format_ARGB32 share the 0xAARRGGBB layout, so each row is copied whole through
// scanLine. An empty Bitmap gives a null QImage.
QImage to_qimage(const Bitmap& bitmap) {
    if (bitmap.empty()) return QImage();
    QImage img(bitmap.width, bitmap.height, QImage::Format_ARGB32);
    for (int y = 0; y < bitmap.height; ++y)
        std::memcpy(img.scanLine(y), bitmap.pixels.data() + size_t(y) * bitmap.width,
                    size_t(bitmap.width) * 4);
    // Converts dots per inch back to per metre: 72 / 0.0254 + 0.5 = 2835.
    if (bitmap.dpi_x > 0) img.setDotsPerMeterX(int(bitmap.dpi_x / 0.0254 + 0.5));
    if (bitmap.dpi_y > 0) img.setDotsPerMeterY(int(bitmap.dpi_y / 0.0254 + 0.5));
    return img;
}

// Any QImage format is converted to ARGB32 first, so the copied words are 0xAARRGGBB. A null image
// gives an empty Bitmap.
Bitmap from_qimage(const QImage& image) {
    Bitmap b;
    if (image.isNull()) return b;
    QImage img = image.convertToFormat(QImage::Format_ARGB32);
    b.width = img.width();
    b.height = img.height();
    b.pixels.resize(size_t(b.width) * size_t(b.height));
    for (int y = 0; y < b.height; ++y)
        std::memcpy(b.pixels.data() + size_t(y) * b.width, img.constScanLine(y),
                    size_t(b.width) * 4);
    finish_alpha(&b);
    return b;
}

}  // namespace plat::image
