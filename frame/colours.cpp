#include "frame/colours.h"

#include "frame/kvt.h"

std::array<uint32_t, 36> default_colour_table(int kind) {
    std::array<uint32_t, 36> c{};
    c[0] = 8421520;
    c[1] = 4608030;
    if (kind == 0) {
        c[2] = 0;
        c[3] = 16777215;
        c[4] = 16777215;
        c[5] = 16776960;
        c[10] = 16776960;
        c[11] = 65535;
    } else {
        c[2] = 16777215;
        c[3] = 0;
        c[4] = 0;
        c[5] = 8388608;
        c[10] = 8421376;
        c[11] = 32896;
    }
    c[6] = 16711680;
    c[7] = 255;
    c[8] = 16711935;
    c[9] = 65280;
    c[12] = 14155775;
    c[13] = 0;
    c[14] = 16711680;
    c[15] = 255;
    c[16] = 16711935;
    c[17] = 65280;
    c[18] = 128;
    c[19] = 32896;
    c[20] = 16777215;
    c[21] = 12632256;
    c[22] = 8388608;
    c[23] = 8421376;
    c[24] = 16777088;
    c[25] = 65535;
    c[30] = 14935007;
    c[31] = 13041606;
    c[32] = 16777158;
    c[33] = 16762623;
    c[34] = 11261695;
    c[35] = 0;
    return c;
}

void set_default_colours(Kvt& k, int kind) {
    auto d = default_colour_table(kind);
    for (size_t i = 0; i < d.size(); ++i)
        if (i < 26 || i > 29) k.set.WColor[i] = d[i];
}

void first_display_info(Kvt& k, plat::win::HWND hwnd) {
    if (k.opt.first_display_done) return;
    k.opt.first_display_done = true;
    // The 100 ms timer. Id 0 is not accepted by the window layer; the frame has one
    // timer, so it takes id 1.
    k.opt.timer_id = plat::win::set_timer(hwnd, 1, 100);
    k.opt.flag_1st_disp = 20;
}

void choose_colour(Kvt&, int) {}
void choose_zoom_ratio(Kvt&, int) {}
void run_zoom_dialog(Kvt&) {}
void show_environment(Kvt&) {}
