// Fuzz target for the print engine's three drawing passes over arbitrary print data: paper
// and palette, the fills, then lines, circles, texts and pictures, drawn onto a memory page
// (a picture the size of an A4 page at 72 dots an inch, made once). Picture records go
// through the image base folder rule to a scratch drive tree that holds one small PNG and
// one BMP; the rest of their paths name missing files (the crossed box). After the passes
// the page is still the drawing target and the run counters add up to at most the records
// visited.
// fuzz-libs: qel_print_engine
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "plat/gdi/gdi.h"
#include "plat/win/win.h"
#include "print/engine/engine.h"
#include "print/engine/pdata.h"

#define CHECK(cond)                    \
    do {                               \
        if (!(cond)) __builtin_trap(); \
    } while (0)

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
};

const Page& init_once() {
    static Page page;
    if (page.dc) return page;
    static char dir[] = "/tmp/qel-fuzz-passes-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(dir) / "C" / "img");
    std::ofstream(fs::path(dir) / "C" / "img" / "a.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    std::ofstream(fs::path(dir) / "C" / "img" / "b.bmp", std::ios::binary) << bmp_2x2();
    setenv("QEL_DRIVES", dir, 1);
    setenv("QEL_RUNTIME_DIR", dir, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (chdir(dir) != 0) std::abort();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    static int argc = 1;
    static char name[] = "fuzz_print_passes";
    static char* argv[] = {name, nullptr};
    plat::win::init(argc, argv);
    page.dc = gdi::create_compatible_dc(nullptr);
    gdi::select_object(page.dc, gdi::create_bitmap(595, 842, 1, 32, nullptr));
    return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Page& page = init_once();
    static auto e = std::make_unique<quill::TQuillmarkII>();
    // Without an end record every pass visits all 600,000 records, and those past the
    // loaded bytes are zero records that draw nothing: such an input gets an end record
    // after its last whole record, so the passes visit what it holds at a useful speed.
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    e->data.Load(bytes);
    std::string ended;
    if (!e->data.has_end()) {
        ended.assign(bytes.substr(0, size - size % quill::PdatFile::record_size));
        ended.append(1, static_cast<char>(quill::CMD_END));
        ended.append(quill::PdatFile::record_size - 1, '\0');
        ended.append(bytes.substr(size - size % quill::PdatFile::record_size));
        e->data.Load(ended);
    }
    for (uint32_t& c : e->colorTable) c = 0;
    e->count = {};
    e->pen = {};
    e->out.pageCount = 0;
    e->out.Magnification = 1.0;
    e->out.drawTarget = page.dc;
    e->out.dpiX = e->out.dpiY = 72;
    e->out.scaleX = e->out.scaleY = 72 * 0.00625;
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
