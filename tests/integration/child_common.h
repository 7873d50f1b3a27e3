// The start of a child window program that the frame starts in place of a text window
// (the test child here, the key benchmark's child in bench/): its command line and start-up
// record, then its main window. Each program reports errors its own way (a log line, stderr)
// through the function it passes; the exit codes are the same for both.
#pragma once

#include "common/tmpbuf.h"
#include "plat/base/process/process.h"
#include "plat/win/win.h"

#include <cstdlib>
#include <string>

namespace child_common {

using ErrorFn = void (*)(const std::string& what);

// The value of an item "<flag><value>" that follows a blank in the command line.
inline bool item(const std::string& cl, const char* flag, std::string* value, size_t* at = nullptr) {
    std::string key = std::string(" ") + flag;
    size_t p = cl.find(key);
    if (p == std::string::npos) return false;
    p += key.size();
    size_t e = cl.find(' ', p);
    *value = cl.substr(p, e == std::string::npos ? std::string::npos : e - p);
    if (at) *at = p;
    return true;
}

// Reads the own command line into *cl, the window number ("w<n>") into *wno (before any
// error is reported, so the report can name the window) and the start-up record named by
// "-l<length> -t<path>" into *rec. Returns 0, or the exit code of the program: 3 without
// -l/-t, 4 when the record cannot be read.
inline int read_start(int* wno, std::string* cl, common::Tmpbuf* rec, ErrorFn error) {
    *cl = plat::process::command_line();
    std::string v;
    if (item(*cl, "w", &v)) *wno = std::atoi(v.c_str());
    // The record path: exactly -l bytes after "-t" (a path may hold blanks).
    std::string len_text, path;
    size_t at = 0;
    if (!item(*cl, "-l", &len_text) || !item(*cl, "-t", &path, &at)) {
        error("no -l/-t in " + *cl);
        return 3;
    }
    long len = std::atol(len_text.c_str());
    if (len > 0 && at + static_cast<size_t>(len) <= cl->size()) path = cl->substr(at, static_cast<size_t>(len));
    if (!common::read_tmpbuf(path, rec)) {
        error("cannot read the start-up record " + path);
        return 4;
    }
    return 0;
}

// Joins the window endpoints and creates the main window (class `class_name`, with `proc`)
// into *main. Returns 0, or the exit code of the program: 5 without an endpoint, 6 without
// a window.
inline int open_main_window(int argc, char** argv, const char* class_name, const std::string& title,
                            plat::win::WNDPROC proc, plat::win::HWND* main, ErrorFn error) {
    using namespace plat::win;
    if (!init(argc, argv)) {
        error("no window endpoint");
        return 5;
    }
    WNDCLASS wc;
    wc.class_name = class_name;
    wc.proc = proc;
    register_class(wc);
    *main = create_window(class_name, title, WS_OVERLAPPEDWINDOW, 40, 40, 656, 416);
    if (!*main) {
        error("no window");
        return 6;
    }
    return 0;
}

}  // namespace child_common
