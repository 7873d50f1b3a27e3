// The controls' Qt side, for the code that may use Qt: the platform layer's own sources,
// the print program's screens, the tests and the benchmarks.
#pragma once

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "plat/ui/controls.h"

namespace plat::ui {

QWidget* control_widget(HWND control);  // the Qt widget inside; nullptr for no control

// WM_SETFONT carries a font handle of the drawing layer; the layer (or the program) tells
// this one how to turn a handle into a QFont. Without it, WM_SETFONT is only remembered.
using FontLookup = std::function<std::optional<QFont>(uintptr_t font_handle)>;
void set_font_lookup(FontLookup lookup);

}  // namespace plat::ui
