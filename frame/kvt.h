// The frame program's main object.
//
// Every routine of the frame takes a Kvt&. One struct per area of the program:
//   opt    command-line options and start-up values (startup.h)
//   set    the settings of kvterm.txt and the host table (settings.h)
//   link   the host link: socket, read buffer, cmd_buf, scrambling, flow control,
//          connection state (link.h)
//   kids   the child table copro, hwnd_all, tmpbuf (children.h)
//   wnd    values kept by the window procedure (wndproc.h)
//   flog   the debug log writer's run folder and current file (framelog.h)
//   menu   menus, popups and the virtual screen (menus.h)
//   col    colour and zoom dialogs, first-paint information (colours.h)
// Tests build fresh Kvt instances. The frame window carries its object in its user-data
// slot (create_frame_window), and the registered window procedure finds it there.
#pragma once

#include "frame/framelog.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "frame/wndproc.h"

#include "frame/children.h"
#include "frame/colours.h"
#include "frame/menus.h"
#include "frame/link.h"

namespace kvt {

struct Kvt {
    Options opt;
    Settings set;
    LinkState link;
    ChildTable kids;
    WndState wnd;
    FrameLog flog;
    MenuState menu;
    ColourState col;
};

}  // namespace kvt
