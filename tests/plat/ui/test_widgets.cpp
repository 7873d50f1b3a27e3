// The real widgets behind boxes, popup menus and dialogs, driven as a user would, while
// the loop keeps dispatching (QEL_UI_INTERACTIVE=1 shows them under offscreen).
#include "ui_test_env.h"

#include "plat/base/text/text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QInputDialog>
#include <QLabel>
#include <QRegularExpression>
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

// The texts a person sees on a dialog: its visible labels and buttons.
QStringList shown_texts(QWidget* dialog) {
    QStringList out;
    for (QLabel* l : dialog->findChildren<QLabel*>())
        if (l->isVisible() && !l->text().isEmpty()) out << l->text();
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->isVisible() && !b->text().isEmpty()) out << b->text();
    return out;
}

// The colour dialog and the host list speak the suite's language, as its boxes do: a
// Japanese caption, parts and buttons, no word of the toolkit's English left on what a
// person sees (HTML, the name of the colour field's notation, and OK, the boxes' own
// button, aside). Pictures: dialogs/colour.png, dialogs/list.png.
TEST_F(Interactive, ColourDialogAndHostListSpeakJapanese) {
    const auto folder = qel_test::artifacts_dir() / "dialogs";
    std::filesystem::create_directories(folder);
    const QRegularExpression english("[A-Za-z]{2,}");
    auto english_in = [&](const QStringList& texts) {
        QStringList out;
        for (const QString& t : texts) {
            QString rest = t;
            rest.remove(QStringLiteral("HTML")).remove(QStringLiteral("OK"));
            if (rest.contains(english)) out << t;
        }
        return out.join(QStringLiteral(" / ")).toStdString();
    };

    QString title;
    QStringList texts;
    when_shown<QColorDialog>([&](QColorDialog* d) {
        title = d->windowTitle();
        texts = shown_texts(d);
        d->grab().save(QString::fromStdString((folder / "colour.png").string()));
        d->reject();
    });
    COLORREF custom[16] = {};
    CHOOSECOLOR cc;
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    EXPECT_FALSE(choose_color(cc));
    EXPECT_EQ(title.toStdString(), "色の設定");
    for (const char* want : {"基本色(&B)", "作成した色(&C)", "作成した色に追加(&A)", "色相(&E):", "彩度(&S):", "明度(&V):",
                             "赤(&R):", "緑(&G):", "青(&U):", "OK", "キャンセル"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(want))) << want << " missing among " << texts.join(" / ").toStdString();
    EXPECT_EQ(english_in(texts), "") << "English left on the colour dialog";

    texts.clear();
    when_shown<QInputDialog>([&](QInputDialog* d) {
        texts = shown_texts(d);
        d->grab().save(QString::fromStdString((folder / "list.png").string()));
        d->reject();
    });
    EXPECT_EQ(list_choice_dialog(0, sj("端末選択"), sj("接続するホストを選んでください"), {"host-a", "host-b"}, 0), -1);
    EXPECT_TRUE(texts.contains(QStringLiteral("OK"))) << texts.join(" / ").toStdString();
    EXPECT_TRUE(texts.contains(QString::fromUtf8("キャンセル"))) << texts.join(" / ").toStdString();
    EXPECT_EQ(english_in(texts), "") << "English left on the host list";
}

}  // namespace
