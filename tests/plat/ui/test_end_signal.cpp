// An ending signal caught through the window layer's signal route ends every modal element
// as its cancel, so that the program's own close can run: an open box answers as closed by
// its close button (never a yes), and every element after it answers so without being shown.
// The real widgets (QEL_UI_INTERACTIVE=1 under offscreen); the signal is this process's own
// SIGTERM, with the default disposition until the route catches it.
#include "ui_test_env.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

using namespace plat::ui;
using namespace plat::win;

namespace {

constexpr UINT kClose = WM_USER + 77;

TEST(EndSignal, EveryModalElementEndsAsItsCancel) {
    qel_test::ScopedEnv force{"QEL_UI_INTERACTIVE", "1"};
    qel_test::ScopedEnv no_script{"QEL_UI_SCRIPT", std::nullopt};
    reset_script();
    HWND w = ui_test::make_window();
    ui_test::pump();
    ui_test::received().clear();
    route_end_signals(w, kClose);

    // A yes/no box whose default is Yes, open when the signal comes.
    bool shown = false;
    QTimer::singleShot(200, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            shown = shown || (qobject_cast<QMessageBox*>(top) && top->isVisible());
        ::kill(::getpid(), SIGTERM);
    });
    EXPECT_EQ(message_box(w, "t", "c", MB_YESNO | MB_DEFBUTTON1), IDNO);
    EXPECT_TRUE(shown) << "the box was not open when the signal came";
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox*>(top) && top->isVisible()) << "a box stays open";

    // Every later element answers at once, as closed.
    const struct {
        UINT style;
        int answer;
    } boxes[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON1, IDNO},
        {MB_YESNOCANCEL, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDABORT},
        {MB_RETRYCANCEL, IDCANCEL},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON2, IDCANCEL},
    };
    for (const auto& b : boxes) EXPECT_EQ(message_box(w, "t", "c", b.style), b.answer) << std::hex << b.style;
    HMENU m = create_popup_menu();
    append_menu(m, MF_STRING, 700, "a");
    EXPECT_EQ(track_popup_menu(m, TPM_RETURNCMD, 10, 10, w), 0);
    destroy_menu(m);
    EXPECT_FALSE(input_text_dialog(w, "c", "p", "x"));
    EXPECT_FALSE(run_modal_loop([] { return false; }));
    // A wait with a bound still runs to it.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_modal_loop([] { return false; }, 200));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));

    // The program's close, once, with the signal.
    ui_test::pump();
    int closes = 0;
    for (const auto& msg : ui_test::received())
        if (msg.hwnd == w && msg.msg == kClose) {
            ++closes;
            EXPECT_EQ(msg.wp, static_cast<WPARAM>(SIGTERM));
        }
    EXPECT_EQ(closes, 1);
    destroy_window(w);
}

}  // namespace
