// The print program seen from the frame: its version check and the starts of its printer
// choice screens.
#pragma once

struct Kvt;

void DoPellucid(Kvt& k);
void DoQuillmarkSetting(Kvt& k, int flag);
