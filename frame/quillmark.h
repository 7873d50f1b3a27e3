// The frame's menu commands that start the print program's printer choice screens and the
// image base folder program (the routines are common/quillmark.h).
#pragma once

#include "common/quillmark.h"

namespace kvt {

struct Kvt;

// The frame's menu commands: owner the frame window, drive SysDrv.
void DoPellucid(Kvt& k);
void DoQuillmarkSetting(Kvt& k, int flag);

}  // namespace kvt
