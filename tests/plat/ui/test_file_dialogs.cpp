// The real file and folder dialog of path_dialog (QEL_UI_INTERACTIVE=1 under offscreen), in
// a drive tree of the test's own with links out of it: its captions are Japanese, its
// places are the drives as "C:\" and the folders of the current one, it shows no host path,
// and every name that reaches outside the tree (a link, a path of another machine, a
// drive not in the tree) is refused with a box over the dialog, which stays open.
// Typed names, "..", and the places box move inside the tree only. Pictures:
// file_dialogs/<kind>.png, file_dialogs/refused-<n>.png.
#include "ui_test_env.h"

#include "plat/base/text/text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace plat::ui;
using namespace plat::win;
using plat::text::sj;
namespace fs = std::filesystem;

namespace {

const fs::path kShots = qel_test::artifacts_dir() / "file_dialogs";

using ui_test::when_shown;

// Every text the dialog shows: its title, labels, buttons (and their tool tips), the items
// of its boxes and its list, its name field.
QStringList texts_of(QDialog* dlg) {
    QStringList out{dlg->windowTitle()};
    for (QWidget* w : dlg->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(dlg)) continue;
        if (!w->toolTip().isEmpty()) out << w->toolTip();
        if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) out << e->text();
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        if (auto* l = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    }
    return out;
}

QStringList items_of(QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

QStringList items_of(QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    return out;
}

// The dialog's parts, found by what they are.
struct Parts {
    QComboBox* places = nullptr;  // the first box: ファイルの場所
    QListWidget* list = nullptr;
    QLineEdit* name = nullptr;
    QPushButton* accept = nullptr;  // the default button
};
Parts parts_of(QDialog* dlg) {
    Parts p;
    const auto boxes = dlg->findChildren<QComboBox*>();
    if (!boxes.isEmpty()) p.places = boxes.front();
    p.list = dlg->findChild<QListWidget*>();
    p.name = dlg->findChild<QLineEdit*>();
    for (QPushButton* b : dlg->findChildren<QPushButton*>())
        if (b->isDefault()) p.accept = b;
    return p;
}

struct FileDialogs : ::testing::Test {
    qel_test::ScopedEnv force{"QEL_UI_INTERACTIVE", "1"};
    qel_test::ScopedEnv no_script{"QEL_UI_SCRIPT", std::nullopt};
    qel_test::DriveTree tree;
    qel_test::TempDir outside;  // a folder of the host outside the tree
    FileDialogs() {
        reset_script();
        tree.write("C/qel/bunsho/a.pdf", "%PDF-1.4\n");
        tree.write("C/qel/bunsho/b.csv", "x\n");
        fs::create_directories(tree.drive('C') / "qel" / "bunsho" / "sub");
        std::ofstream(outside.path() / "secret.pdf") << "%PDF-1.4\n";
        // Links out of the tree: a folder on C, a file beside the PDFs.
        fs::create_directory_symlink(outside.path(), tree.drive('C') / "外");
        fs::create_symlink(outside.path() / "secret.pdf", tree.drive('C') / "qel" / "bunsho" / "link.pdf");
        fs::create_directories(kShots);  // whichever case runs first
    }
};

TEST_F(FileDialogs, CaptionsAreJapaneseAndOnlyTheDrivesAreOffered) {
    struct Case {
        PathDialogKind kind;
        const char* png;
        const char* name;       // the name field's caption
        const char* accept;     // the default button's text
        bool types_shown;       // the row of file types
        QStringList list;       // the entries of C:\qel\bunsho shown
    } cases[] = {
        {PathDialogKind::open, "open", "ファイル名(&N):", "開く(&O)", true, {"sub", "a.pdf"}},
        {PathDialogKind::save, "save", "ファイル名(&N):", "保存(&S)", true, {"sub", "a.pdf"}},
        {PathDialogKind::folder, "folder", "フォルダー名(&N):", "OK", false, {"sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.png);
        QStringList texts, places, list;
        QString accept_text;
        bool types_visible = false;
        bool seen = false;
        auto timer = when_shown<QDialog>([&](QDialog* dlg) {
            seen = true;
            const Parts p = parts_of(dlg);
            texts = texts_of(dlg);
            places = items_of(p.places);
            list = items_of(p.list);
            accept_text = p.accept ? p.accept->text() : QString();
            for (QLabel* l : dlg->findChildren<QLabel*>())
                if (l->text().startsWith(QString::fromUtf8("ファイルの種類"))) types_visible = l->isVisibleTo(dlg);
            EXPECT_TRUE(dlg->grab().save(QString::fromStdString((kShots / (std::string(c.png) + ".png")).string())));
            dlg->reject();
        });
        const PathDialog d{c.kind, "PDFファイルの選択", sj("c:\\QEL\\bunsho"), "", "pdf|*.pdf|全て|*.*"};
        EXPECT_EQ(path_dialog(0, d), std::nullopt);
        delete timer.data();
        ASSERT_TRUE(seen) << "no dialog";
        const QString all = texts.join(u'\n');
        for (const char* want : {c.name, "キャンセル"})
            EXPECT_TRUE(all.contains(QString::fromUtf8(want))) << want << " missing in:\n" << all.toStdString();
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.kind == PathDialogKind::save ? "保存する場所" : "ファイルの場所")))
            << all.toStdString();
        EXPECT_EQ(accept_text, QString::fromUtf8(c.accept));
        EXPECT_EQ(types_visible, c.types_shown);
        // The places: each drive of the tree, the folders down to the current one (spelt
        // as they are on the drive), nothing else.
        EXPECT_EQ(places.join(u'|').toStdString(), "C:\\|C:\\qel|C:\\qel\\bunsho|D:\\");
        EXPECT_EQ(list, c.list) << "the PDF filter shows folders and PDFs; the link out of the tree is no entry";
        // No host path, no English of the toolkit's dialog.
        for (const QString& t : texts) {
            EXPECT_FALSE(t.contains(u'/')) << "a host path shown: " << t.toStdString();
            EXPECT_FALSE(t.contains(QString::fromStdString(tree.root().string()))) << t.toStdString();
            for (const char* english : {"Look in", "Computer", "File name", "Files of type", "Open", "Cancel", "Save"})
                EXPECT_FALSE(t.contains(QLatin1String(english))) << t.toStdString();
        }
    }
}

TEST_F(FileDialogs, ANameOutsideTheTreeIsRefusedWithABoxAndTheDialogStays) {
    const std::string host_secret = (outside.path() / "secret.pdf").string();
    struct Case {
        std::string typed;  // UTF-8
        const char* why;    // in the box's text
    } cases[] = {
        {"C:\\外\\secret.pdf", "ドライブの外"},             // through a link to a folder out of the tree
        {"..\\..\\外\\secret.pdf", "ドライブの外"},          // the same, relative
        {"link.pdf", "ドライブの外"},                        // a link to a file out of the tree
        {"\\\\server\\share\\secret.pdf", "ドライブの外"},  // another machine
        {"Q:\\secret.pdf", "ドライブの外"},                  // a drive not in the tree
        {"..\\..\\..\\..\\..\\secret.pdf", "見つかりません"},  // ".." stops at the drive's root
        {host_secret, "見つかりません"},                      // a host path is read as a path on C:
    };
    std::vector<QString> boxes;
    std::vector<bool> stayed, box_over_dialog;
    std::optional<std::string> got;
    int n = 0;
    bool seen = false;
    auto timer = when_shown<QDialog>([&](QDialog* dlg) {
        seen = true;
        const Parts p = parts_of(dlg);
        ASSERT_TRUE(p.name && p.accept);
        for (const Case& c : cases) {
            p.name->setText(QString::fromStdString(c.typed));
            QString text;
            bool over = false;
            auto box_timer = when_shown<QMessageBox>(
                [&](QMessageBox* box) {
                    text = box->text();
                    over = box->parentWidget() == dlg;
                    EXPECT_TRUE(box->grab().save(
                        QString::fromStdString((kShots / ("refused-" + std::to_string(++n) + ".png")).string())));
                    box->accept();
                },
                dlg);
            p.accept->click();
            delete box_timer.data();
            boxes.push_back(text);
            box_over_dialog.push_back(over);
            stayed.push_back(dlg->isVisible());
        }
        // A name inside the tree is taken.
        p.name->setText("a.pdf");
        p.accept->click();
    });
    const PathDialog d{PathDialogKind::open, "PDFファイルの選択", sj("C:\\qel\\bunsho"), "", "pdf|*.pdf|全て|*.*"};
    got = path_dialog(0, d);
    delete timer.data();
    ASSERT_TRUE(seen) << "no dialog";
    ASSERT_EQ(boxes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].typed);
        EXPECT_TRUE(boxes[i].contains(QString::fromUtf8(cases[i].why))) << "box: \"" << boxes[i].toStdString() << "\"";
        EXPECT_TRUE(box_over_dialog[i]) << "the box is not over the dialog";
        EXPECT_TRUE(stayed[i]) << "the dialog closed";
        EXPECT_FALSE(boxes[i].contains(QString::fromStdString(tree.root().string()))) << "the box shows a host path";
    }
    EXPECT_EQ(got, std::optional<std::string>("C:\\qel\\bunsho\\a.pdf"));
}

// Typed folder names, "..", and the places box move through the tree and never out of
// it: ".." at a drive's root stays there.
TEST_F(FileDialogs, NavigationStaysInTheTree) {
    struct Step {
        const char* typed;  // UTF-8; nullptr: choose the place `place` in the places box
        const char* place;
        const char* shown;  // the place shown after the step
    } steps[] = {
        {"sub", nullptr, "C:\\qel\\bunsho\\sub"},
        {"..\\..", nullptr, "C:\\qel"},
        {"..\\..\\..\\..", nullptr, "C:\\"},
        {nullptr, "D:\\", "D:\\"},
        {"..", nullptr, "D:\\"},
        {"C:\\QEL\\Bunsho", nullptr, "C:\\qel\\bunsho"},
    };
    std::vector<std::string> shown;
    bool seen = false;
    auto timer = when_shown<QDialog>([&](QDialog* dlg) {
        seen = true;
        const Parts p = parts_of(dlg);
        for (const Step& st : steps) {
            if (st.typed) {
                p.name->setText(QString::fromUtf8(st.typed));
                p.accept->click();
            } else {
                const int i = p.places->findText(QString::fromUtf8(st.place));
                ASSERT_GE(i, 0) << st.place;
                p.places->setCurrentIndex(i);
                emit p.places->activated(i);
            }
            shown.push_back(p.places->currentText().toStdString());
            EXPECT_TRUE(dlg->isVisible());
        }
        dlg->reject();
    });
    const PathDialog d{PathDialogKind::open, "PDFファイルの選択", sj("C:\\qel\\bunsho"), "", ""};
    EXPECT_EQ(path_dialog(0, d), std::nullopt);
    delete timer.data();
    ASSERT_TRUE(seen) << "no dialog";
    ASSERT_EQ(shown.size(), std::size(steps));
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], steps[i].shown) << "step " << i;
}

}  // namespace
