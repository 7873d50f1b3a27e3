#include "frame/quillmark.h"

#include "frame/kvt.h"

void DoPellucid(Kvt&) {}
void DoQuillmarkSetting(Kvt&, int) {}
