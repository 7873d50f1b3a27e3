// Fuzz target for the print engine's three drawing passes over arbitrary print data: paper
// and palette, the fills, then lines, circles, texts and pictures, drawn onto a memory page
// (a picture the size of an A4 page at 72 dots an inch, made once). Picture records go
// through the image base folder rule to a scratch drive tree that holds one small PNG and
// one BMP; the rest of their paths name missing files (the crossed box).
//
// An input may begin with a settings line, "S:<dpi> <pmag> <offsets> <pmap> <flags>\n",
// items separated by blanks: the resolution (as $jdpi; one that image output refuses ends
// the input), the scale setting $pmag (through the engine's magnification rule), the
// value of the printer's line in pofset.txt (read by the engine's own offset reader),
// the fill method $pmap, and flags: bit 0 the mask option 1, bits 1-2 $pwidth, bit 3
// pdfSpecial, bit 4 $ImageTransparent, bits 5-6 $IsImage 0, 2, 3 or 4. Without it the page
// is drawn at 72 dpi, scale 1, no offsets and fill method 1. The print data follows.
//
// After the passes the page is still the drawing target and the run counters add up to at
// most the records visited.
// fuzz-libs: qel_print_engine
// fuzz-max-len: 65536 (print data of some thousand records on a page)
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "plat/gdi/gdi.h"
#include "plat/win/win.h"
#include "print/engine/engine.h"
#include "print/engine/pdata.h"
#include "print/engine/printer.h"
#include "fuzz_support.h"

namespace {

namespace gdi = plat::gdi;

// A 1 x 1 red PNG and a 2 x 2 24-bit BMP.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53,
    0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00,
    0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E,
    0x44, 0xAE, 0x42, 0x60, 0x82};

std::string bmp_2x2() {
    std::string b = "BM";
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto le16 = [&](uint16_t v) {
        b.push_back(static_cast<char>(v));
        b.push_back(static_cast<char>(v >> 8));
    };
    le32(70); le32(0); le32(54);
    le32(40); le32(2); le32(2); le16(1); le16(24); le32(0); le32(16); le32(2835); le32(2835); le32(0); le32(0);
    for (int row = 0; row < 2; ++row) {
        b.append("\x00\x00\xFF\x00\xFF\x00", 6);
        b.append(2, '\0');
    }
    return b;
}

struct Page {
    gdi::HDC dc = nullptr;
    std::filesystem::path offsets;  // pofset.txt of the scratch tree
};

// The settings of one input.
struct Settings {
    int dpi = 72;
    double pmag = 1;
    std::string offsets = "0,0";
    int pmap = 1;
    unsigned flags = 0;
};

// Reads the settings line at the start of the bytes (when there is one) and drops it.
Settings read_settings(std::string_view& bytes) {
    Settings s;
    if (bytes.substr(0, 2) != "S:") return s;
    const std::size_t end = bytes.find('\n');
    std::string line(bytes.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    std::string items[5];
    std::size_t n = 0, at = 0;
    while (n < 5 && at < line.size()) {
        const std::size_t blank = line.find(' ', at);
        items[n++] = line.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        at = blank == std::string::npos ? line.size() : blank + 1;
    }
    // Integers as the settings reader takes them: out-of-range values saturate.
    auto integer = [](const std::string& t, long long lo, long long hi, long long def) {
        errno = 0;
        char* e = nullptr;
        const long long v = std::strtoll(t.c_str(), &e, 10);
        if (e == t.c_str()) return def;
        return v < lo ? lo : v > hi ? hi : v;
    };
    s.dpi = static_cast<int>(integer(items[0], INT_MIN, INT_MAX, 72));
    char* e = nullptr;
    const double pmag = std::strtod(items[1].c_str(), &e);
    s.pmag = e != items[1].c_str() && std::isfinite(pmag) ? pmag : 0;
    s.offsets = items[2];
    s.pmap = static_cast<int>(integer(items[3], INT_MIN, INT_MAX, 1));
    s.flags = static_cast<unsigned>(integer(items[4], 0, UINT_MAX, 0));
    return s;
}

const Page& init_once() {
    static Page page;
    if (page.dc) return page;
    if (!fuzz_support::window_layer("passes")) std::abort();
    namespace fs = std::filesystem;
    const fs::path img = fuzz_support::drive("passes", 'C') / "img";
    fs::create_directories(img);
    std::ofstream(img / "a.png", std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    std::ofstream(img / "b.bmp", std::ios::binary) << bmp_2x2();
    page.offsets = fuzz_support::drive("passes", 'C') / "pofset.txt";
    page.dc = gdi::create_compatible_dc(nullptr);
    gdi::select_object(page.dc, gdi::create_bitmap(595, 842, 1, 32, nullptr));
    return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Page& page = init_once();
    static auto e = std::make_unique<quill::TQuillmarkII>();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Settings st = read_settings(bytes);
    // A resolution whose A3 page image output would refuse never reaches the drawing.
    if (!quill::TQuillmarkII::PageFits(st.dpi, 297, 420)) return 0;

    // Without an end record every pass visits all 600,000 records, and those past the
    // loaded bytes are zero records that draw nothing: such an input gets an end record
    // after its last whole record, so the passes visit what it holds at a useful speed.
    e->data.Load(bytes);
    std::string ended;
    if (!e->data.has_end()) {
        const std::size_t n = bytes.size();
        ended.assign(bytes.substr(0, n - n % quill::PdatFile::record_size));
        ended.append(1, static_cast<char>(quill::CMD_END));
        ended.append(quill::PdatFile::record_size - 1, '\0');
        ended.append(bytes.substr(n - n % quill::PdatFile::record_size));
        e->data.Load(ended);
    }
    for (uint32_t& c : e->colorTable) c = 0;
    e->count = {};
    e->pen = {};
    e->out.pageCount = 0;
    e->out.drawTarget = page.dc;
    e->out.dpiX = e->out.dpiY = st.dpi;
    e->out.Magnification = quill::PaperMagnification(140, 140, st.pmag);
    e->out.scaleX = e->out.scaleY = st.dpi * 0.00625 * e->out.Magnification;
    CHECK(std::isfinite(e->out.scaleX));
    // The offsets through the engine's reader of pofset.txt.
    const std::string ofs = "[OFSET]\r\nFUZZ=" + st.offsets + "\r\n";
    if (!fuzz_support::put_file(page.offsets, ofs.data(), ofs.size())) std::abort();
    e->SetOffsetFileName("C:\\pofset.txt");
    e->ofs.offset_file = 1;
    e->ReadOffsetFile(std::string("FUZZ"));
    CHECK(std::isfinite(e->ofs.offsetX) && std::isfinite(e->ofs.offsetY));
    e->set.pmap_flg = st.pmap;
    e->set.mask_option = st.flags & 1;
    e->set.width_flg = static_cast<int>((st.flags >> 1) & 3);
    e->set.pdfSpecial = static_cast<int>((st.flags >> 3) & 1);
    e->set.img_transparent = static_cast<int>((st.flags >> 4) & 1);
    static const int is_image[4] = {0, 2, 3, 4};
    e->set.is_image = is_image[(st.flags >> 5) & 3];
    e->set.image_base = "C:\\img\\";
    e->set.base_kind = 1;
    gdi::RECT all{0, 0, 595, 842};
    gdi::fill_rect(page.dc, &all, static_cast<gdi::HBRUSH>(gdi::get_stock_object(gdi::WHITE_BRUSH)));

    e->PaperAndPalettePass();
    (void)e->FillPass();
    e->DrawPass();

    CHECK(e->out.drawTarget == page.dc);
    const quill::RunCounters& n = e->count;
    const long drawn = long(n.pallet) + n.paint + n.line + n.circle + n.string + n.image + n.unknown;
    CHECK(drawn <= static_cast<long>(e->data.visit_count()));
    CHECK(e->pen.width >= 0);
    return 0;
}
