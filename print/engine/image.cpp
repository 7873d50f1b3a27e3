#include "print/engine/engine.h"

void TQuillmarkII::gprint_image(std::size_t) {}
void TQuillmarkII::gprint_imageTest(int) {}
