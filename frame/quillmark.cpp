// The frame's menu commands for the print program and the image base folder program.
#include "frame/quillmark.h"

#include "frame/kvt.h"

namespace kvt {

void DoPellucid(Kvt& k) { ::DoPellucid(k.opt.hwnd, k.opt.SysDrv); }
void DoQuillmarkSetting(Kvt& k, int flag) { ::DoQuillmarkSetting(k.opt.hwnd, k.opt.SysDrv, flag); }

}  // namespace kvt
