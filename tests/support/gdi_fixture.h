// Shared set-up of the drawing tests: a QGuiApplication on the offscreen platform (fonts
// and text need one) and small helpers over memory bitmaps.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <memory>

#include "plat/gdi/gdi_qt.h"

namespace gdi_test {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance()) return;
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "gdi_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QGuiApplication> app_;
};

inline ::testing::Environment* const kQtEnv =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A memory DC with a fresh colour (or 1-bit) bitmap selected, filled white; cleans up.
struct Surface {
    plat::gdi::HDC dc = nullptr;
    plat::gdi::HBITMAP bmp = nullptr;
    plat::gdi::HBITMAP old = nullptr;
    int w, h;
    Surface(int width, int height, bool mono = false) : w(width), h(height) {
        using namespace plat::gdi;
        dc = create_compatible_dc(nullptr);
        bmp = mono ? create_bitmap(w, h, 1, 1, nullptr) : create_compatible_bitmap(nullptr, w, h);
        old = select_object(dc, bmp);
        pat_blt(dc, 0, 0, w, h, WHITENESS);
    }
    ~Surface() {
        using namespace plat::gdi;
        select_object(dc, old);
        delete_object(bmp);
        delete_dc(dc);
    }
    plat::gdi::COLORREF at(int x, int y) const { return plat::gdi::get_pixel(dc, x, y); }
    void fill(plat::gdi::COLORREF c) const {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) plat::gdi::set_pixel(dc, x, y, c);
    }
    // Pixels that differ from c.
    int count_not(plat::gdi::COLORREF c) const {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += at(x, y) != c;
        return n;
    }
};

}  // namespace gdi_test
