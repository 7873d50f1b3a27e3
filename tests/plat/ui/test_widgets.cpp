// The real widgets behind boxes, popup menus and dialogs, driven as a user would, while
// the loop keeps dispatching (QEL_UI_INTERACTIVE=1 shows them under offscreen).
#include "ui_test_env.h"

#include "plat/base/text/text.h"

#include <QApplication>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace plat::ui;
using namespace plat::win;
using plat::text::sj;

namespace {

// Runs act on the first visible top-level widget of type T once one appears.
template <class T>
void when_shown(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) {
                timer->stop();
                timer->deleteLater();
                act(t);
                return;
            }
    });
    timer->start(20);
}

struct Interactive : ::testing::Test {
    qel_test::ScopedEnv force{"QEL_UI_INTERACTIVE", "1"};
    qel_test::ScopedEnv no_script{"QEL_UI_SCRIPT", std::nullopt};
    Interactive() { reset_script(); }
};

TEST_F(Interactive, MessageBoxButtonsAndTimersKeepRunning) {
    HWND w = ui_test::make_window();
    ui_test::pump();
    ui_test::received().clear();
    set_timer(w, 3, 20);
    QString seen_text;
    int buttons = 0;
    when_shown<QMessageBox>([&](QMessageBox* box) {
        seen_text = box->text();
        buttons = static_cast<int>(box->buttons().size());
        // Wait a little so that timer ticks arrive while the box is open.
        QTimer::singleShot(150, box, [box] {
            for (QAbstractButton* b : box->buttons())
                if (b->text().startsWith(QString::fromUtf8("いいえ"))) b->click();
        });
    });
    int answer = message_box(w, sj("続けますか？"), sj("確認"), MB_YESNOCANCEL | MB_ICONQUESTION);
    kill_timer(w, 3);
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(seen_text, QString::fromUtf8("続けますか？"));
    EXPECT_EQ(buttons, 3);
    int ticks = 0;
    for (const auto& m : ui_test::received()) ticks += m.hwnd == w && m.msg == WM_TIMER;
    EXPECT_GE(ticks, 2);
    destroy_window(w);
}

TEST_F(Interactive, EscapeGivesCancelOnlyWhereABoxHasIt) {
    when_shown<QMessageBox>([](QMessageBox* box) { box->reject(); });
    EXPECT_EQ(message_box(0, "t", "c", MB_OKCANCEL), IDCANCEL);
    when_shown<QMessageBox>([](QMessageBox* box) { box->reject(); });
    EXPECT_EQ(message_box(0, "t", "c", MB_OK), IDOK);
}

TEST_F(Interactive, PopupMenuChoicePostsCommand) {
    HWND w = ui_test::make_window();
    HMENU m = create_popup_menu();
    append_menu(m, MF_STRING, 700, "a");
    append_menu(m, MF_STRING | MF_CHECKED, 799, sj("（削除）"));
    when_shown<QMenu>([](QMenu* qm) {
        ASSERT_EQ(qm->actions().size(), 2);
        EXPECT_TRUE(qm->actions()[1]->isChecked());
        qm->actions()[1]->trigger();
        qm->close();
    });
    ui_test::pump();
    ui_test::received().clear();
    EXPECT_NE(track_popup_menu(m, TPM_RIGHTBUTTON, 10, 10, w), 0);
    ui_test::pump();
    int got = 0;
    for (const auto& msg : ui_test::received())
        if (msg.hwnd == w && msg.msg == WM_COMMAND) {
            EXPECT_EQ(msg.wp, 799u);
            ++got;
        }
    EXPECT_EQ(got, 1);
    // Closed without a choice: nothing arrives.
    when_shown<QMenu>([](QMenu* qm) { qm->close(); });
    ui_test::received().clear();
    EXPECT_EQ(track_popup_menu(m, TPM_RETURNCMD, 10, 10, w), 0);
    destroy_menu(m);
    destroy_window(w);
}

TEST_F(Interactive, TextDialogAnswer) {
    when_shown<QInputDialog>([](QInputDialog* d) {
        d->setTextValue(QString::fromUtf8("入力値"));
        d->accept();
    });
    auto a = input_text_dialog(0, "c", "p");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, sj("入力値"));
    when_shown<QInputDialog>([](QInputDialog* d) { d->reject(); });
    EXPECT_FALSE(input_text_dialog(0, "c", "p").has_value());
}

}  // namespace
