// How the file dialog reads a typed name (judge_typed_name), through a script's answer and
// through the real dialog (QEL_UI_INTERACTIVE=1 under offscreen), in a drive tree of the
// test's own:
// - the name goes to the path mapper as typed: full-width blanks (U+3000) anywhere and ASCII
//   blanks at its start are kept; only Windows' own rules (trailing dots and ASCII spaces)
//   shorten it;
// - a save over an existing file asks "上書きしますか" first (No is the default answer):
//   No leaves the file and the dialog open, Yes takes it;
// - a save over the suite's programs, settings files or certificate store is refused with a
//   box, the dialog staying;
// - the up button at a drive's root stays there.
// Pictures: file_dialogs/typed-*.png.
#include "ui_test_env.h"

#include "plat/base/text/text.h"
#include "plat/ui/path_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace plat::ui;
using plat::text::sj;
using ui_test::Scripted;
namespace fs = std::filesystem;

namespace {

const fs::path kShots = qel_test::artifacts_dir() / "file_dialogs";

// A tree with the suite's files and a work folder with one file.
struct TypedNames : ::testing::Test {
    qel_test::DriveTree tree;
    TypedNames() {
        tree.write("C/qel/QuillmarkII.exe", "\x7f" "ELF program");
        tree.write("C/qel/kvterm.txt", "[HOST]\r\n");
        tree.write("C/qel/quill_mark.inf", "[SETTING]\r\n");
        tree.write("C/qel/ulex/bin/cert/sign.p12", std::string("\x30\x82\x01\x00", 4));
        tree.write("C/w/a.txt", "kept");
        tree.write("C/w/key.dat", "-----BEGIN PRIVATE KEY-----\nMII\n-----END PRIVATE KEY-----\n");
        fs::create_directories(tree.drive('C') / "w" / "sub");
        fs::create_directories(kShots);
    }
    std::string content(const char* rel) { return qel_test::read_file(tree.root() / rel).value_or("<none>"); }
};

TEST_F(TypedNames, BlanksAreKeptAndOnlyWindowsRulesShortenTheName) {
    const std::string ideo = "\x81\x40";  // U+3000 in CP932
    struct Case {
        const char* typed;  // UTF-8, as typed
        std::string want;   // CP932 path taken
    } cases[] = {
        {"　a.txt", "C:\\w\\" + ideo + "a.txt"},
        {"b.txt　", "C:\\w\\b.txt" + ideo},
        {"　", "C:\\w\\" + ideo},
        {" c.txt", "C:\\w\\ c.txt"},
        {"  d.txt", "C:\\w\\  d.txt"},
        {"\\w\\ e.txt", "C:\\w\\ e.txt"},
        {"f.txt  ", "C:\\w\\f.txt"},    // trailing ASCII spaces: Windows drops them
        {"g.txt. .", "C:\\w\\g.txt"},   // and trailing dots
        {"h.txt　 ", "C:\\w\\h.txt" + ideo},  // the ASCII space goes, the full-width one stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const TypedName t = judge_typed_name(PathDialogKind::save, "C:\\w", c.typed);
        EXPECT_EQ(t.verdict, NameVerdict::take) << t.reason;
        EXPECT_EQ(t.path, c.want);
        // A script's answer is read the same way.
        Scripted s({c.typed});
        EXPECT_EQ(path_dialog(0, PathDialog{PathDialogKind::save, "保存", sj("C:\\w"), "", ""}), c.want);
    }
}

TEST_F(TypedNames, ASaveOverAFileAsksFirstAndNoKeepsTheDialogOpen) {
    const PathDialog d{PathDialogKind::save, "名前を付けて保存", "C:\\w", "", "txt|*.txt"};
    EXPECT_EQ(judge_typed_name(d.kind, "C:\\w", "a.txt").verdict, NameVerdict::replace);
    EXPECT_EQ(judge_typed_name(d.kind, "C:\\w", "A.TXT").verdict, NameVerdict::replace) << "names match ignoring case";
    EXPECT_EQ(judge_typed_name(d.kind, "C:\\w", "new.txt").verdict, NameVerdict::take);
    // No: the dialog stays and takes the next line; Yes: the file is taken.
    Scripted s({"a.txt", "IDNO", "new.txt", "C:\\w\\a.txt", "IDYES", "a.txt", "", "IDCANCEL"});
    EXPECT_EQ(path_dialog(0, d), std::optional<std::string>("C:\\w\\new.txt"));
    EXPECT_EQ(path_dialog(0, d), std::optional<std::string>("C:\\w\\a.txt"));
    EXPECT_EQ(path_dialog(0, d), std::nullopt) << "an empty line answers the question with its default, No";
    const std::string q = "box|名前を付けて保存の確認|C:\\w\\a.txt は既に存在します。\\n上書きしますか?|0x134|";
    EXPECT_EQ(s.log_lines(), (std::vector<std::string>{
                                 q + "IDNO",
                                 "dialog|名前を付けて保存|C:\\w||0x1|C:\\w\\new.txt",
                                 q + "IDYES",
                                 "dialog|名前を付けて保存|C:\\w||0x1|C:\\w\\a.txt",
                                 q + "IDNO",
                                 "dialog|名前を付けて保存|C:\\w||0x1|IDCANCEL",
                             }));
    EXPECT_EQ(content("C/w/a.txt"), "kept");
}

TEST_F(TypedNames, ASaveOverTheSuitesFilesIsRefused) {
    struct Case {
        const char* typed;
        const char* why;  // in the box
    } cases[] = {
        {"C:\\qel\\QuillmarkII.exe", "プログラム"},
        {"C:\\QEL\\quillmarkii.EXE", "プログラム"},
        {"C:\\qel\\new.exe", "プログラム"},  // a program's name in the suite folder, new or not
        {"C:\\qel\\kvterm.txt", "設定ファイル"},
        {"C:\\qel\\quill_mark.inf", "設定ファイル"},
        {"C:\\qel\\ulex\\bin\\cert\\sign.p12", "証明書"},
        {"C:\\w\\key.dat", "証明書"},  // a private key under another name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const TypedName t = judge_typed_name(PathDialogKind::save, "C:\\w", c.typed);
        EXPECT_EQ(t.verdict, NameVerdict::refuse);
        EXPECT_NE(t.reason.find(c.why), std::string::npos) << t.reason;
        // Scripted: the box, then the dialog is still open for the next line.
        Scripted s({c.typed, "", "IDCANCEL"});
        EXPECT_EQ(path_dialog(0, PathDialog{PathDialogKind::save, "保存", "C:\\w", "", ""}), std::nullopt);
        const auto log = s.log_lines();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].rfind("box|保存|", 0), 0u) << log[0];
        EXPECT_NE(log[0].find(c.why), std::string::npos) << log[0];
        EXPECT_EQ(log[1], "dialog|保存|C:\\w||0x1|IDCANCEL");
    }
    // An open of them is no replace: allowed.
    EXPECT_EQ(judge_typed_name(PathDialogKind::open, "C:\\w", "C:\\qel\\kvterm.txt").verdict, NameVerdict::take);
}

using ui_test::when_shown;

struct RealDialog : TypedNames {
    qel_test::ScopedEnv force{"QEL_UI_INTERACTIVE", "1"};
    qel_test::ScopedEnv no_script{"QEL_UI_SCRIPT", std::nullopt};
    RealDialog() { reset_script(); }
    static QPushButton* accept_of(QDialog* dlg) {
        for (QPushButton* b : dlg->findChildren<QPushButton*>())
            if (b->isDefault()) return b;
        return nullptr;
    }
    // Types `name` into the dialog and presses its default button; the box that came (its
    // text; answered by its button whose label starts with `answer`), or "" when none.
    static QString type_and_accept(QDialog* dlg, const QString& name, const char* answer, const std::string& png) {
        dlg->findChild<QLineEdit*>()->setText(name);
        QString text;
        auto box_timer = when_shown<QMessageBox>(
            [&](QMessageBox* box) {
                text = box->text();
                EXPECT_TRUE(box->grab().save(QString::fromStdString((kShots / (png + ".png")).string())));
                // The box's buttons are the suite's own, labelled in Japanese.
                QAbstractButton* chosen = nullptr;
                for (QAbstractButton* b : box->buttons())
                    if (b->text().startsWith(QString::fromUtf8(answer))) chosen = b;
                ASSERT_TRUE(chosen) << "no button " << answer;
                chosen->click();
            },
            dlg);
        accept_of(dlg)->click();
        delete box_timer.data();
        return text;
    }
};

TEST_F(RealDialog, TheDialogReadsTheNameAsTypedAsksBeforeReplacingAndRefusesTheSuitesFiles) {
    std::vector<QString> boxes;
    std::vector<bool> stayed;
    auto timer = when_shown<QDialog>([&](QDialog* dlg) {
        EXPECT_TRUE(dlg->grab().save(QString::fromStdString((kShots / "typed-save.png").string())));
        auto step = [&](const char* name, const char* answer, const char* png) {
            boxes.push_back(type_and_accept(dlg, QString::fromUtf8(name), answer, png));
            stayed.push_back(dlg->isVisible());
        };
        step("a.txt", "いいえ", "typed-replace-question");
        step("C:\\qel\\QuillmarkII.exe", "OK", "typed-refused-program");
        step("C:\\qel\\kvterm.txt", "OK", "typed-refused-settings");
        step("C:\\qel\\ulex\\bin\\cert\\sign.p12", "OK", "typed-refused-key-store");
        step("　x.txt　", "OK", "typed-fullwidth");  // taken: no box, the dialog ends
    });
    const auto got = path_dialog(0, PathDialog{PathDialogKind::save, "名前を付けて保存", "C:\\w", "", "txt|*.txt"});
    delete timer.data();
    ASSERT_EQ(boxes.size(), 5u) << "no dialog";
    EXPECT_TRUE(boxes[0].contains(QString::fromUtf8("C:\\w\\a.txt は既に存在します。\n上書きしますか?"))) << boxes[0].toStdString();
    for (int i : {1, 2, 3}) EXPECT_TRUE(boxes[size_t(i)].contains(QString::fromUtf8("保存できません"))) << boxes[size_t(i)].toStdString();
    EXPECT_EQ(boxes[4], QString()) << "a box for a full-width blank";
    for (int i : {0, 1, 2, 3}) EXPECT_TRUE(stayed[size_t(i)]) << "the dialog closed at step " << i;
    EXPECT_EQ(got, std::optional<std::string>("C:\\w\\\x81\x40x.txt\x81\x40"));
    EXPECT_EQ(content("C/w/a.txt"), "kept");
}

TEST_F(RealDialog, YesToTheQuestionTakesTheFile) {
    auto timer = when_shown<QDialog>([&](QDialog* dlg) {
        EXPECT_FALSE(type_and_accept(dlg, "a.txt", "はい", "typed-replace-yes").isEmpty());
    });
    const auto got = path_dialog(0, PathDialog{PathDialogKind::save, "名前を付けて保存", "C:\\w", "", ""});
    delete timer.data();
    EXPECT_EQ(got, std::optional<std::string>("C:\\w\\a.txt"));
}

// The up button goes to the folder above, and at a drive's root stays there (no box, the
// dialog open, the root's entries listed).
TEST_F(RealDialog, TheUpButtonAtADriveRootStaysThere) {
    std::vector<std::string> places;
    QStringList root_list;
    bool box = false, seen = false;
    auto timer = when_shown<QDialog>([&](QDialog* dlg) {
        seen = true;
        auto* up = dlg->findChild<QToolButton*>();
        auto* where = dlg->findChildren<QComboBox*>().value(0);
        ASSERT_TRUE(up && where);
        auto box_timer = when_shown<QMessageBox>(
            [&](QMessageBox* b) {
                box = true;
                b->reject();
            },
            dlg);
        places.push_back(where->currentText().toStdString());
        for (int i = 0; i < 3; ++i) {
            up->click();
            places.push_back(where->currentText().toStdString());
            EXPECT_TRUE(dlg->isVisible());
        }
        // A box the button opened would have been answered (box_timer) before its click
        // returned: the box waits in a loop of its own.
        delete box_timer.data();
        auto* list = dlg->findChild<QListWidget*>();
        for (int i = 0; i < list->count(); ++i) root_list << list->item(i)->text();
        EXPECT_TRUE(dlg->grab().save(QString::fromStdString((kShots / "typed-up-at-root.png").string())));
        dlg->reject();
    });
    EXPECT_EQ(path_dialog(0, PathDialog{PathDialogKind::open, "開く", "C:\\w\\sub", "", ""}), std::nullopt);
    delete timer.data();
    ASSERT_TRUE(seen) << "no dialog";
    EXPECT_EQ(places, (std::vector<std::string>{"C:\\w\\sub", "C:\\w", "C:\\", "C:\\"}));
    EXPECT_FALSE(box) << "the up button at the root opened a box";
    EXPECT_TRUE(root_list.contains("qel") && root_list.contains("w")) << root_list.join(u',').toStdString();
}

}  // namespace
