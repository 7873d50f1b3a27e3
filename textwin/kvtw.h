// The text window program's main object.
//
// Every routine of the text window takes a Kvtw&. One struct per area of the program:
//   st    command line, start-up record fields, geometry, base, window handles (startup.h)
//   set   the settings of kvtwterm.txt and the WriteErrorKVTW state (settings.h)
//   scr   the screen model: cells, cursor, region, line geometry, pending run, caret
//         (screen.h)
//   crt   the byte interpreter: sequence buffer, pending lead byte, saved cursor (crt.h)
//   dc    drawing objects: colours, brushes, pens, ruled-line masks, graphics planes
//         (tzdc.h)
//   keys  the key table and key forwarding state (keys.h)
//   wnd   values kept by the window procedure: client size, scroll positions, hwnd_all,
//         and the window options the private window commands set (wndproc.h)
// Tests build fresh Kvtw instances. The text window carries its object in its user-data
// slot (create_text_window), and the registered window procedure finds it there.
//
// Everything of the text window lives in the namespace kvtw (the frame's in kvt), so a
// program or test may link both libraries without two routines of one name.
#pragma once

#include "textwin/keys.h"
#include "textwin/settings.h"
#include "textwin/startup.h"
#include "textwin/tzdc.h"
#include "textwin/wndproc.h"

#if __has_include("textwin/screen.h")
#include "textwin/screen.h"
#define KVTW_HAVE_SCREEN 1
#endif
#if __has_include("textwin/crt.h")
#include "textwin/crt.h"
#define KVTW_HAVE_CRT 1
#endif

namespace kvtw {

struct Kvtw {
    KvtwStart st;
    KvtwSettings set;
#ifdef KVTW_HAVE_SCREEN
    Screen scr;
#endif
#ifdef KVTW_HAVE_CRT
    Crt crt;
#endif
    Tzdc dc;
    Keys keys;
    TwWnd wnd;
};

}  // namespace kvtw
