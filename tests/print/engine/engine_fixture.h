// Shared set-up of the print engine tests: the offscreen Qt application the drawing layer
// needs, a 32-bit memory bitmap page, an engine drawing onto such a page, an engine in a
// temporary drive tree, and the analysis log written into a file.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plat/base/text/text.h"
#include "plat/gdi/gdi_qt.h"
#include "print/engine/engine.h"
#include "support/test_support.h"

using namespace quill;

namespace engine_test {

namespace gdi = plat::gdi;

constexpr gdi::COLORREF kGrey = gdi::RGB(0xC0, 0xC0, 0xC0);  // what lay on the page before
constexpr gdi::COLORREF kRed = gdi::RGB(255, 0, 0);

// UTF-16LE bytes (no byte order mark) of a UTF-8 text, as the engine's logs hold them.
inline std::string utf16(std::string_view utf8) {
    return plat::text::encode_utf16le(plat::text::utf8_to_utf16(utf8), false);
}

// The Qt application of the test program (offscreen), made once.
inline void start_offscreen_app() {
    static int argc = 1;
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
}

// A w x h memory bitmap page (32-bit) in its own memory DC, filled with one colour.
struct MemoryPage {
    gdi::HDC dc = nullptr;
    gdi::HBITMAP bmp = nullptr, old = nullptr;
    int w, h;
    MemoryPage(int width, int height, gdi::COLORREF fill = gdi::RGB(255, 255, 255)) : w(width), h(height) {
        bmp = gdi::create_bitmap(w, h, 1, 32, nullptr);
        dc = gdi::create_compatible_dc(nullptr);
        old = gdi::select_object(dc, bmp);
        gdi::RECT all{0, 0, w, h};
        gdi::HBRUSH brush = gdi::create_solid_brush(fill);
        gdi::fill_rect(dc, &all, brush);
        gdi::delete_object(brush);
    }
    ~MemoryPage() {
        gdi::select_object(dc, old);
        gdi::delete_dc(dc);
        gdi::delete_object(bmp);
    }
    MemoryPage(const MemoryPage&) = delete;
    MemoryPage& operator=(const MemoryPage&) = delete;

    gdi::COLORREF px(int x, int y) const { return gdi::get_pixel(dc, x, y); }
    // Pixels of the whole page in colour c.
    int count(gdi::COLORREF c) const {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += px(x, y) == c;
        return n;
    }
    // Pixels of a rectangle that differ from colour c.
    int count_not(gdi::COLORREF c, int l, int t, int r, int b) const {
        int n = 0;
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) n += px(x, y) != c;
        return n;
    }
    QImage image() const { return gdi::bitmap_image(bmp); }
};

// An engine drawing onto a grey page at a scale (device pixels per 1/160 inch); palette
// entry 1 is red. The engine goes before the page.
struct EnginePage : MemoryPage {
    std::unique_ptr<TQuillmarkII> eng = std::make_unique<TQuillmarkII>();
    EnginePage(int width, int height, double scale) : MemoryPage(width, height, kGrey) {
        eng->out.drawTarget = dc;
        eng->out.scaleX = eng->out.scaleY = scale;
        eng->colorTable[1] = kRed;
    }
};

// Turns the engine's analysis log on, into a new file.
inline void open_analysis(TQuillmarkII& eng, const std::filesystem::path& file) {
    eng.log.analysis = 1;
    eng.log.analysis_stream = std::fopen(file.c_str(), "wb");
    ASSERT_NE(eng.log.analysis_stream, nullptr) << file;
}
// What the analysis log holds so far (CP932 bytes).
inline std::string analysis_text(TQuillmarkII& eng, const std::filesystem::path& file) {
    std::fflush(eng.log.analysis_stream);
    return qel_test::read_file(file).value_or("");
}

// A page of Page (constructed from width, height, scale) whose engine writes its analysis
// lines into a file of a temporary folder.
template <class Page>
struct WithAnalysis : Page {
    qel_test::TempDir dir;
    std::filesystem::path path = dir.path() / "a.txt";
    WithAnalysis(int width, int height, double scale) : Page(width, height, scale) {
        open_analysis(*this->eng, path);
    }
    std::string text() { return analysis_text(*this->eng, path); }
};

// A test with an engine in a private drive tree (C:\qel\plog laid out), the process end it
// asks for recorded in `ended`, and no box logging of the user's environment.
class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_offscreen_app(); }
    void SetUp() override {
        std::filesystem::create_directories(tree.drive('C') / "qel" / "plog");
        new_engine();
    }
    // A fresh engine in place of the last one.
    void new_engine() {
        eng = std::make_unique<TQuillmarkII>();
        eng->end_process = [this](int code) { ended = code; };
    }

    qel_test::DriveTree tree;
    qel_test::ScopedEnv ui_log{"QEL_UI_LOG", std::nullopt};
    std::unique_ptr<TQuillmarkII> eng;
    int ended = -1;
};

}  // namespace engine_test
