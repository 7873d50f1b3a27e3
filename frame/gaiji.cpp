#include "frame/gaiji.h"

#include "frame/kvt.h"

void save_gaiji(Kvt&) {}
