#include "print/engine/engine.h"

void TQuillmarkII::gprint_string(std::size_t) {}
