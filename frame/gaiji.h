// Saving the external-character patterns of the input method's user dictionary to the
// pattern files the windows read at start.
#pragma once

struct Kvt;

void save_gaiji(Kvt& k);
