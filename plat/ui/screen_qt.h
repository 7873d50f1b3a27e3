// The screens' Qt side, for the code that may use Qt: the platform layer's own sources,
// the print program's screens and on-screen page (Qt Widgets code of their own), the
// tests and the benchmarks.
#pragma once

#include <QImage>
#include <QWidget>

#include "plat/ui/screen.h"

namespace plat::ui {

// The Qt widget of a control (for what Control does not cover).
QWidget* qt_widget(const Control& control);
// The picture of an image view (other kinds ignore it).
Control& set_qt_image(Control& control, const QImage& image);
QImage qt_image(const Control& control);
// The Qt widget the controls of a screen are placed on.
QWidget* qt_client(const Screen& screen);
// The screen's client area as shown now.
QImage grab_screen(const Screen& screen);

}  // namespace plat::ui
