// The hidden form of the print program: its window (the wait timer's target), the boxes,
// the job log hook and the reply to the caller window.
#include <cstdio>
#include <string>

#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "common/core/strfmt.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/ui/msgbox.h"
#include "plat/ui/ui.h"
#include "plat/win/win.h"
#include "plat/win/window_object.h"
#include "print/job/job.h"
#include "print/job/periphery.h"

namespace quill::job {

namespace {

using namespace plat::win;

constexpr UINT kCancelButtonId = 1001;

// The progress form: sky-blue ground, the file being printed (Label1, white) and the bar of
// files printed out of files listed (ProgressBar1).
void DrawProgress(TForm1& f, HWND hwnd, plat::gdi::HDC dc) {
    namespace gdi = plat::gdi;
    RECT client{};
    get_client_rect(hwnd, &client);
    gdi::HBRUSH sky = gdi::create_solid_brush(gdi::RGB(166, 202, 240));
    gdi::fill_rect(dc, &client, sky);
    gdi::delete_object(sky);
    gdi::HFONT font = gdi::create_font(-13, 0, 0, 0, gdi::FW_NORMAL, 0, 0, 0, gdi::DEFAULT_CHARSET, 0, 0, 0, 0,
                                       "Tahoma");
    gdi::HFONT old_font = gdi::select_object(dc, font);
    gdi::set_text_color(dc, gdi::RGB(255, 255, 255));
    gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    gdi::RECT label{16, 24, 16 + 417, 24 + 17};
    gdi::ext_text_out(dc, 16, 24, gdi::ETO_CLIPPED, &label, f.progressLabel);
    gdi::select_object(dc, old_font);
    gdi::delete_object(font);
    // The bar: a white track with a frame, filled in blue by the share of files printed.
    gdi::RECT bar{16, 56, 16 + 417, 56 + 17};
    gdi::HBRUSH track = gdi::create_solid_brush(gdi::RGB(255, 255, 255));
    gdi::fill_rect(dc, &bar, track);
    gdi::delete_object(track);
    if (f.progressMax > 0 && f.progressPos > 0) {
        const int pos = f.progressPos < f.progressMax ? f.progressPos : f.progressMax;
        gdi::RECT done{bar.left + 1, bar.top + 1, bar.left + 1 + (bar.right - bar.left - 2) * pos / f.progressMax,
                       bar.bottom - 1};
        gdi::HBRUSH fill = gdi::create_solid_brush(gdi::RGB(6, 176, 37));
        gdi::fill_rect(dc, &done, fill);
        gdi::delete_object(fill);
    }
    gdi::HBRUSH frame = gdi::create_solid_brush(gdi::RGB(128, 128, 128));
    const gdi::RECT edges[] = {{bar.left, bar.top, bar.right, bar.top + 1},
                               {bar.left, bar.bottom - 1, bar.right, bar.bottom},
                               {bar.left, bar.top, bar.left + 1, bar.bottom},
                               {bar.right - 1, bar.top, bar.right, bar.bottom}};
    for (const gdi::RECT& e : edges) gdi::fill_rect(dc, &e, frame);
    gdi::delete_object(frame);
}

void PaintProgress(TForm1& f, HWND hwnd) {
    plat::gdi::PAINTSTRUCT ps;
    if (plat::gdi::HDC dc = plat::gdi::begin_paint(hwnd, &ps)) {
        DrawProgress(f, hwnd, dc);
        plat::gdi::end_paint(hwnd, &ps);
    }
}

LRESULT form_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    TForm1* form = window_object<TForm1>(hwnd, msg, lParam);  // the form whose window this is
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
    case WM_PAINT:
        if (form) {
            PaintProgress(*form, hwnd);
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

TForm1::TForm1() {
    ApplyInitialSettings(*this);
    InstallPeriphery(*this);
}

TForm1::~TForm1() {
    if (hwnd) {
        set_window_long_ptr(hwnd, GWLP_USERDATA, 0);  // no message of its end reaches the form
        destroy_window(hwnd);
    }
}

bool CreateFormWindow(TForm1& form) {
    WNDCLASS wc;
    wc.class_name = kFormClass;
    wc.proc = form_proc;
    register_class(wc);  // a second form in one process reuses the class
    // Client area 450 x 146, centred, hidden until a folder run shows its progress.
    int w = 450, h = 146;
    int x = (get_system_metrics(SM_CXSCREEN) - w) / 2, y = (get_system_metrics(SM_CYSCREEN) - h) / 2;
    // The window carries the form: its procedure reaches the form through the window alone.
    form.hwnd = create_window(kFormClass, plat::text::sj("QuillmarkII 印刷進捗状況"),
                              WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, x < 0 ? 0 : x,
                              y < 0 ? 0 : y, w, h, 0, &form);
    if (!form.hwnd) return false;
    plat::ui::create_control("BUTTON", plat::text::sj("キャンセル"), WS_CHILD | WS_VISIBLE, 176,
                             103, 105, 25, form.hwnd, kCancelButtonId);
    return true;
}

void TForm1::ShowBox(std::string_view text) {
    // Ended by a signal (a logout, Ctrl+C, a kill): the run ends as a cancel and nobody
    // may be there to answer a box; the text goes to the job log instead.
    if (plat::process::end_signal() != 0) {
        WriteLog(std::string(text) + "\n", 2);
        return;
    }
    plat::ui::message_box(0, text, "QuillmarkII", plat::ui::MB_OK);
}

void TForm1::ShowProgress(std::string_view file, int printed, int listed) {
    progressLabel = std::string(file);
    progressPos = printed;
    progressMax = listed;
    if (!hwnd) return;
    if (!is_window_visible(hwnd)) show_window(hwnd, SW_SHOWNORMAL);
    // Drawn now, not on idle: the job does not wait for the loop.
    if (plat::gdi::HDC dc = plat::gdi::get_dc(hwnd)) {
        DrawProgress(*this, hwnd, dc);
        plat::gdi::release_dc(hwnd, dc);
    }
    invalidate_rect(hwnd, nullptr, false);
    update_window(hwnd);
}

void TForm1::ShowException(std::string_view text) {
    plat::ui::message_box(0, text, "QuillmarkII", plat::ui::MB_OK | plat::ui::MB_ICONERROR);
}

void TForm1::ShowAndLog(std::string_view text, int kind) {
    ShowBox(text);
    WriteLog(text, kind);
}

bool TForm1::SendPrintOut() {
    if (callerWindow == 0) return false;
    send_message(static_cast<HWND>(callerWindow), common::WM__PRINTOUT, 0, 0);
    return true;
}

void TForm1::WMGetTimer() {
    WriteLog("********** Time out Exit **********\n", 0);
    if (callerWindow != 0) {
        SendPrintOut();
        WriteLog(common::fmt_sj("WMGetTimer TimeOut : HANDLE : %d に WM__PRINTOUT を送った\n", callerWindow), 0);
    }
}

}  // namespace quill::job
