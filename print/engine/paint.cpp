#include "print/engine/engine.h"

void TQuillmarkII::gprint_paint(std::size_t) {}
