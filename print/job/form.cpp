// The hidden form of the print program: its window (the wait timer's target), the boxes,
// the job log hook and the reply to the caller window.
#include <cstdio>
#include <string>

#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "plat/ui/ui.h"
#include "plat/win/win.h"
#include "print/job/job.h"
#include "print/job/periphery.h"

namespace qel::job {

namespace {

using namespace plat::win;

constexpr UINT kCancelButtonId = 1001;

TForm1* g_form_of_window = nullptr;  // the one form whose window exists in this process

LRESULT form_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    TForm1* form = g_form_of_window;
    switch (msg) {
    case WM_SPOOLERSTATUS:
        return 0;  // spooler broadcasts never reach the default handling
    case WM_TIMER:
        if (form) form->WMGetTimer();
        return 0;
    case WM_COMMAND:
        if (form && LOWORD(wParam) == kCancelButtonId) {
            form->cancelRequested = 1;  // the cancel button of the progress form
            return 0;
        }
        break;
    case WM_CLOSE:
        // Closing the progress form asks for a cancel like its button; the window stays.
        if (form) form->cancelRequested = 1;
        return 0;
    default:
        break;
    }
    return def_window_proc(hwnd, msg, wParam, lParam);
}

}  // namespace

TForm1::TForm1()
    : pFontMin(plat::text::sj("標準明朝")), pFontGot(plat::text::sj("標準ゴシック")) {
    InstallPeriphery(*this);
}

TForm1::~TForm1() {
    if (hwnd) {
        if (g_form_of_window == this) g_form_of_window = nullptr;
        destroy_window(hwnd);
    }
}

bool CreateFormWindow(TForm1& form) {
    static bool registered = false;
    if (!registered) {
        WNDCLASS wc;
        wc.class_name = kFormClass;
        wc.proc = form_proc;
        registered = register_class(wc);
        if (!registered) return false;
    }
    // Client area 450 x 146, centred, hidden until a folder run shows its progress.
    int w = 450, h = 146;
    int x = (get_system_metrics(SM_CXSCREEN) - w) / 2, y = (get_system_metrics(SM_CYSCREEN) - h) / 2;
    g_form_of_window = &form;
    form.hwnd = create_window(kFormClass, plat::text::sj("QuillmarkII 印刷進捗状況"),
                              WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, x < 0 ? 0 : x,
                              y < 0 ? 0 : y, w, h);
    if (!form.hwnd) {
        g_form_of_window = nullptr;
        return false;
    }
    plat::ui::create_control("BUTTON", plat::text::sj("キャンセル"), WS_CHILD | WS_VISIBLE, 176,
                             103, 105, 25, form.hwnd, kCancelButtonId);
    return true;
}

void TForm1::ShowBox(std::string_view text) {
    plat::ui::message_box(0, text, "QuillmarkII", plat::ui::MB_OK);
}

void TForm1::ShowAndLog(std::string_view text, int kind) {
    ShowBox(text);
    WriteLog(text, kind);
}

bool TForm1::SendPrintOut() {
    if (callerWindow == 0) return false;
    send_message(static_cast<HWND>(callerWindow), WM__PRINTOUT, 0, 0);
    return true;
}

void TForm1::WMGetTimer() {
    WriteLog("********** Time out Exit **********\n", 0);
    if (callerWindow != 0) {
        SendPrintOut();
        WriteLog(Format("WMGetTimer TimeOut : HANDLE : %d に WM__PRINTOUT を送った\n", callerWindow), 0);
    }
}

}  // namespace qel::job
