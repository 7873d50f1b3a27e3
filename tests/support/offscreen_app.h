// Including this header starts the test program's window layer (support/window_env.h:
// offscreen Qt application, private runtime folder) before its first test, for tests that
// draw, show menus or use the clipboard and take the start for granted.
#pragma once

#include "support/window_env.h"

namespace qel_test {

inline ::testing::Environment* const kWindowEnvironment =
    ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

}  // namespace qel_test
