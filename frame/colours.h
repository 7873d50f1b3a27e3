// Colours, zoom and the information boxes of the frame: the colour table and its dialog,
// the zoom table and dialog, the first-paint information and the environment box.
#pragma once

#include <array>
#include <cstdint>

#include "plat/win/win.h"

struct Kvt;

// State of the colour and zoom dialogs and the first-paint information.
struct ColourState {};

// Colour table defaults: kind 1 at start (dark text on white), kind 0 (light on black).
// Entries 26 to 29 are not part of a reset (0 in a fresh table).
std::array<uint32_t, 36> default_colour_table(int kind);
void set_default_colours(Kvt& k, int kind);
// First paint: starts the 100 ms timer and the 20-tick countdown, once per process.
void first_display_info(Kvt& k, plat::win::HWND hwnd);
void choose_colour(Kvt& k, int id);
void choose_zoom_ratio(Kvt& k, int id);
void run_zoom_dialog(Kvt& k);
void show_environment(Kvt& k);
