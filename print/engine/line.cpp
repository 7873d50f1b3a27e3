#include "print/engine/engine.h"

void TQuillmarkII::gprint_line(std::size_t) {}
void TQuillmarkII::gprint_circle(std::size_t) {}
