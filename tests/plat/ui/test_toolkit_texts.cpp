// What the toolkit draws by itself in the suite's windows: the right-click menus of every
// kind of edit the suite makes (a window's edit control, a screen's edit and memo) and of
// a screen's scroll bars, opened as a person opens them (the context-menu key), and the
// toolkit's standard button texts. Each entry must be one of the Japanese desktop's own
// and no entry may hold an English word. Also the face the controls draw a path in: every
// character of a Japanese path from one face, so its separators look alike. Pictures:
// toolkit_texts/<menu>.png.
#include "ui_test_env.h"

#include "plat/base/text/text.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QGlyphRun>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace plat::ui;
using namespace plat::win;
using plat::text::sj;
namespace fs = std::filesystem;

namespace {

const fs::path kShots = qel_test::artifacts_dir() / "toolkit_texts";

// Every entry a Japanese desktop shows in these menus and on these buttons.
const std::set<QString>& japanese_entries() {
    static const std::set<QString> entries = [] {
        std::set<QString> s;
        for (const char* t :
             {"元に戻す(&U)", "やり直し(&R)", "切り取り(&T)", "コピー(&C)", "貼り付け(&P)", "削除(&D)",
              "すべて選択(&A)", "ここにスクロール(&H)", "上端(&T)", "下端(&B)", "左端(&L)", "右端(&R)",
              "1 ページ上へ(&P)", "1 ページ下へ(&N)", "1 ページ左へ(&P)", "1 ページ右へ(&N)",
              "上へスクロール(&U)", "下へスクロール(&D)", "左へスクロール(&E)", "右へスクロール(&I)", "OK",
              "キャンセル", "はい(&Y)", "いいえ(&N)", "中止(&A)", "再試行(&R)", "無視(&I)", "閉じる"})
            s.insert(QString::fromUtf8(t));
        return s;
    }();
    return entries;
}

// A word of the toolkit's English: two Latin letters in a row ("OK" is the one entry a
// Japanese desktop writes in Latin letters too).
bool has_english_word(const QString& text) {
    static const QRegularExpression word("[A-Za-z]{2,}");
    return text != "OK" && word.match(text).hasMatch();
}

// The entries of the menu the widget opens for the context-menu key, its picture saved
// under name; the menu is closed again. Fails the test when no menu opens.
QStringList context_menu_of(QWidget* w, const std::string& name) {
    QStringList entries;
    bool seen = false;
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(top);
            if (!menu || !menu->isVisible()) continue;
            timer->stop();
            seen = true;
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) entries << a->text();
            menu->grab().save(QString::fromStdString((kShots / (name + ".png")).string()));
            menu->close();
            return;
        }
    });
    timer->start(20);
    // The key a person presses for the menu; the widget asks the toolkit for its menu as on a
    // right click, and waits in the menu's loop until the menu closes.
    const QPoint at(4, 4);
    QContextMenuEvent ev(QContextMenuEvent::Keyboard, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &ev);
    // Some widgets open the menu and return at once: the loop runs until it has been seen.
    run_modal_loop([&] { return seen; }, 10000);
    timer->stop();
    delete timer;
    EXPECT_TRUE(seen) << name << ": no menu opened";
    return entries;
}

void expect_japanese(const QStringList& entries, const std::string& where) {
    EXPECT_FALSE(entries.isEmpty()) << where;
    for (const QString& e : entries) {
        EXPECT_FALSE(has_english_word(e)) << where << ": \"" << e.toStdString() << "\"";
        EXPECT_TRUE(japanese_entries().count(e)) << where << ": \"" << e.toStdString() << "\" is no entry of the desktop's";
        // The desktop's edit menus name no keys beside their entries.
        EXPECT_FALSE(e.contains('\t')) << where << ": \"" << e.toStdString() << "\"";
    }
}

struct ToolkitTexts : ::testing::Test {
    ToolkitTexts() {
        reset_script();
        fs::create_directories(kShots);
    }
};

TEST_F(ToolkitTexts, EveryEditsMenuIsTheJapaneseDesktops) {
    // A window's edit control (the file dialog's name field and the programs' own edits).
    HWND parent = ui_test::make_window();
    HWND edit = create_control("EDIT", "abc", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 120, 22, parent, 9);
    ASSERT_NE(control_widget(edit), nullptr);
    show_window(parent, SW_SHOWNORMAL);
    const QStringList control_menu = context_menu_of(control_widget(edit), "edit-control");
    expect_japanese(control_menu, "edit control");
    // The Windows entries, in the desktop's order (the toolkit adds its redo after undo).
    EXPECT_EQ(control_menu, (QStringList{QString::fromUtf8("元に戻す(&U)"), QString::fromUtf8("やり直し(&R)"),
                                         QString::fromUtf8("切り取り(&T)"), QString::fromUtf8("コピー(&C)"),
                                         QString::fromUtf8("貼り付け(&P)"), QString::fromUtf8("削除(&D)"),
                                         QString::fromUtf8("すべて選択(&A)")}));

    // A screen's edit and memo, and the scroll bars of a screen too large for its view.
    Screen s("TTexts", "文字の確認", 300, 200);
    s.add(ControlKind::edit, "Edit1", {8, 8, 160, 22}, "パターン01");
    s.add(ControlKind::memo, "Memo1", {8, 40, 200, 60}, "メモ");
    expect_japanese(context_menu_of(qt_widget(s.at("Edit1")), "screen-edit"), "screen edit");
    expect_japanese(context_menu_of(qt_widget(s.at("Memo1")), "screen-memo"), "screen memo");
    destroy_window(parent);
}

TEST_F(ToolkitTexts, ScrollBarMenusAreTheJapaneseDesktops) {
    for (Qt::Orientation o : {Qt::Vertical, Qt::Horizontal}) {
        QScrollBar bar(o);
        bar.setRange(0, 100);
        bar.resize(o == Qt::Vertical ? QSize(16, 200) : QSize(200, 16));
        bar.show();
        const std::string name = o == Qt::Vertical ? "scroll-vertical" : "scroll-horizontal";
        const QStringList entries = context_menu_of(&bar, name);
        EXPECT_EQ(entries.size(), 7) << name;
        expect_japanese(entries, name);
    }
}

TEST_F(ToolkitTexts, StandardButtonsAreJapanese) {
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No | QDialogButtonBox::Abort | QDialogButtonBox::Retry |
                         QDialogButtonBox::Ignore | QDialogButtonBox::Close);
    QStringList texts;
    for (QAbstractButton* b : box.buttons()) texts << b->text();
    EXPECT_EQ(texts.size(), 8);
    expect_japanese(texts, "standard buttons");
    box.grab().save(QString::fromStdString((kShots / "standard-buttons.png").string()));
}

// A Japanese path in the controls' face: each separator from the same face as the others.
// With a Latin face first the toolkit drew the Latin run from it and the Japanese run
// (the separator between two Japanese names with it) from a fallback, whose separator has
// another shape.
TEST_F(ToolkitTexts, APathsSeparatorsAreDrawnFromOneFace) {
    const QString path = QString::fromUtf8("C:\\qel\\work\\請求書フォルダ\\見積書.pdf");
    QLineEdit edit(path);
    edit.resize(360, 24);
    edit.grab().save(QString::fromStdString((kShots / "path.png").string()));
    QTextLayout layout(path, edit.font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::set<QString> separator_faces;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QList<quint32> separator = run.rawFont().glyphIndexesForString(QStringLiteral("\\"));
        if (separator.size() == 1 && separator[0] != 0 && run.glyphIndexes().contains(separator[0]))
            separator_faces.insert(run.rawFont().familyName());
    }
    EXPECT_EQ(separator_faces.size(), 1u) << "the separators are drawn from " << separator_faces.size() << " faces";
    // The face is the Japanese desktop's (its stand-in on this machine).
    ASSERT_FALSE(separator_faces.empty());
    EXPECT_EQ(separator_faces.begin()->toStdString(), "IPAPGothic");
}

}  // namespace
