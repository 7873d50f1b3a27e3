#include "frame/kvt.h"

Kvt* g_kvt = nullptr;
