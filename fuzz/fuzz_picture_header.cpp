// Fuzz target for the print engine's picture header check (ReadPictureHeader), the gate
// that bounds a picture file's size before the decoder takes memory for it. The first byte
// picks the kind (byte % 5: 0 an unknown kind, then PNG, BMP, GIF, JPEG); the rest is the
// file. Checks:
//  - an unknown kind has no header; a found header's sizes are consistent (the largest
//    side covers width and height, the counted pixels cover width x height, and only a
//    GIF counts more or can be incomplete);
//  - a header found in a prefix of the file is the same header in the whole file (for a
//    GIF: the same screen), so reading more never changes the size that was checked;
//  - for small pictures, the decoder agrees with the check: when both succeed the decoded
//    bitmap has the header's size, and a GIF whose first frame the check finds cut off
//    never decodes.
// fuzz-libs: qel_print_engine
// fuzz-max-len: 65536 (headers that claim any size, and GIF frames behind them)
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "plat/image/image.h"
#include "print/engine/image.h"

using namespace quill;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const int kinds[5] = {0, quill::img::kPng, quill::img::kBmp, quill::img::kGif,
                                 quill::img::kJpeg};
    const int kind = kinds[data[0] % 5];
    const std::span<const uint8_t> file(data + 1, size - 1);
    const auto h = quill::img::ReadPictureHeader(kind, file);
    if (kind == 0) {
        check(!h && !quill::img::ReadPictureHeader(quill::img::kMissing, file));
        return 0;
    }
    if (h) {
        check(h->max_side >= h->width && h->max_side >= h->height);
        check(h->alloc_pixels >= uint64_t(h->width) * h->height);
        if (kind != quill::img::kGif) {
            check(h->alloc_pixels == uint64_t(h->width) * h->height);
            check(h->max_side == std::max(h->width, h->height));
            check(h->complete);
        }
    }
    // Prefixes: half the file and all but its last byte.
    for (size_t n : {file.size() / 2, file.size() > 0 ? file.size() - 1 : 0}) {
        const auto p = quill::img::ReadPictureHeader(kind, file.first(n));
        if (!p) continue;
        check(h.has_value());
        check(p->width == h->width && p->height == h->height);
        if (kind != quill::img::kGif) check(p->alloc_pixels == h->alloc_pixels);
        else check(p->alloc_pixels <= h->alloc_pixels && !(p->complete && !h->complete));
    }
    // The decoder, for pictures small enough to decode quickly.
    if (h && h->alloc_pixels <= (1u << 20) && h->max_side <= 8192) {
        plat::image::Bitmap b;
        std::string err;
        const bool ok = plat::image::decode(file, static_cast<plat::image::Kind>(kind), &b, &err);
        if (ok) {
            check(uint32_t(b.width) == h->width && uint32_t(b.height) == h->height);
            check(h->complete);
        } else {
            check(!err.empty());
        }
    }
    return 0;
}
