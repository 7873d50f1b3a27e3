// Fuzz target for the image decoders: the first byte picks the kind (PNG, BMP, GIF, JPEG)
// and, for JPEG, the scale; the rest is the file. Checks that a decode either fails with an
// error text or gives a bitmap whose pixel count matches its size, and that a decoded
// bitmap encodes to a JPEG that decodes again at the same size.
// fuzz-libs: qel_plat_image
// fuzz-max-len: 65536 (picture files whose headers claim any size (the decoders bound the rest))
#include "plat/image/image.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace im = plat::image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const im::Kind kinds[4] = {im::Kind::Png, im::Kind::Bmp, im::Kind::Gif, im::Kind::Jpeg};
    im::Kind kind = kinds[data[0] & 3];
    int denom = 1 << ((data[0] >> 2) & 3);
    std::span<const uint8_t> file(data + 1, size - 1);
    im::Bitmap b;
    std::string err;
    if (!im::decode(file, kind, &b, &err, denom)) {
        if (err.empty()) std::abort();
        return 0;
    }
    if (b.width <= 0 || b.height <= 0 ||
        b.pixels.size() != size_t(b.width) * size_t(b.height))
        std::abort();
    if (size_t(b.width) * size_t(b.height) <= 4096) {
        std::vector<uint8_t> jpg;
        if (!im::encode_jpeg(b, 50, 96, 96, &jpg, &err)) std::abort();
        im::Bitmap back;
        if (!im::decode(jpg, im::Kind::Jpeg, &back, &err) || back.width != b.width ||
            back.height != b.height)
            std::abort();
    }
    return 0;
}
