// How a registered external character draws: the double-byte CP932 character on a white
// 16 x 16 image in a 16-dot Shift-JIS font, the dark dots counted in one column and
// everywhere else. The frame's and the text window's pattern tests check the patterns
// they registered through it.
#pragma once

#include <QImage>

#include <optional>
#include <string>

#include "plat/gdi/gdi_qt.h"

namespace textwin_test {

struct ColumnInk {
    int in_column = 0;
    int elsewhere = 0;
};

// nullopt when the character could not be drawn.
inline std::optional<ColumnInk> draw_16_dot_char(const std::string& sjis, int column) {
    namespace gdi = plat::gdi;
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::white);
    gdi::HDC dc = gdi::create_image_dc(&img);
    gdi::HFONT f = gdi::create_font(16, 8, 0, 0, 400, 0, 0, 0, gdi::SHIFTJIS_CHARSET, 0, 0, 0, gdi::FIXED_PITCH, "");
    gdi::select_object(dc, f);
    const bool drawn = gdi::text_out(dc, 0, 0, sjis);
    gdi::delete_dc(dc);
    gdi::delete_object(f);
    if (!drawn) return std::nullopt;
    ColumnInk ink;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (qGray(img.pixel(x, y)) < 128) (x == column ? ink.in_column : ink.elsewhere)++;
    return ink;
}

}  // namespace textwin_test
