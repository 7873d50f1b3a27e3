// The window layer's Qt side, for the code that may use Qt: the platform layer's own
// sources (drawing, user interface), the print program's screens, the tests and the
// benchmarks. Everything else reaches windows through the Qt-free calls of win.h.
#pragma once

#include <QImage>
#include <QWidget>

#include "plat/win/win.h"

namespace plat::win {

// The backing image (Format_RGB32, the size of the client area, content kept where it
// fits on resize) that a window's device context draws on; nullptr for a handle that is
// not a window of this process. Painting the window shows this image.
QImage* window_surface(HWND hwnd);
// The Qt widget of a window of this process (for the user-interface layer); nullptr else.
QWidget* window_widget(HWND hwnd);

}  // namespace plat::win
