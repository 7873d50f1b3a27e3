// The screens' own rules in the test process: the history file and its screen, the
// exclusion texts of the analysis run, the log viewer's search, scaled JPEG decoding, the
// plug-in runner against its stand-ins and the spooler's words for a paused queue.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <chrono>
#include <ctime>

#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"
#include "plat/print/print.h"
#include "plat/ui/ui.h"
#include "print/job/job.h"
#include "print/screens/history.h"
#include "print/screens/idisp.h"
#include "print/screens/pdatutil.h"
#include "print/screens/raku2.h"
#include "print/screens/spooler.h"
#include "print/engine/select_dialog.h"
#include "print/screens/setting_screens.h"
#include "print/screens/sysmenu.h"
#include <QTimer>
#include "support/odd_files.h"
#include "support/offscreen_app.h"
#include "support/test_support.h"
#include "support/window_env.h"
#include "support/ui_log.h"
#include "program_fixture.h"

using namespace quill::screens;
using plat::text::sj;
namespace fs = std::filesystem;

namespace {

std::string history_text(const qel_test::DriveTree& t) {
    auto b = qel_test::read_file(t.drive('C') / "qel" / "print_history_pdat.txt");
    return b ? plat::text::cp932_to_utf8(*b) : std::string("<missing>");
}

TEST(History, AddsOncePerExactPathAndCountsKeysForTheNext) {
    qel_test::DriveTree tree;
    const std::string file = "C:\\qel\\print_history_pdat.txt";
    tree.write("C/qel/print_history_pdat.txt", "[HISTORY]\r\n1=  C:\\d\\a.pdat  \r\n2=C:\\d\\b.pdat\r\n5=C:\\d\\e.pdat\r\n");
    struct Case {
        const char* path;
        const char* added_key;  // nullptr: nothing written
    } cases[] = {
        {"C:\\d\\a.pdat", nullptr},  // blanks around the stored value do not count
        {"C:\\d\\B.pdat", "4"},      // another letter case is another entry; three keys -> 4
        {"C:\\d\\B.pdat", nullptr},
        {"C:\\d\\フォルダ", "6"},     // four keys, but key 5 is taken: the next free one
    };
    for (const auto& c : cases) {
        const std::string before = history_text(tree);
        ASSERT_TRUE(AddHistory(file, sj(c.path))) << c.path;
        const std::string after = history_text(tree);
        if (!c.added_key) {
            EXPECT_EQ(after, before) << c.path;
        } else {
            EXPECT_NE(after.find(std::string(c.added_key) + "=" + c.path), std::string::npos) << after;
        }
    }
    // A missing file starts with key 1.
    ASSERT_TRUE(AddHistory("C:\\qel\\new_history.txt", sj("C:\\x.pdat")));
    auto b = qel_test::read_file(tree.drive('C') / "qel" / "new_history.txt");
    ASSERT_TRUE(b);
    EXPECT_NE(b->find("[HISTORY]"), std::string::npos);
    EXPECT_NE(b->find("1=C:\\x.pdat"), std::string::npos);
}

TEST(History, ScreenListsKeysInOrderChoosesAndTidies) {
    qel_test::DriveTree tree;
    tree.write("C/d/a.pdat", "x");
    tree.write("C/d/b.pdat", "x");
    tree.write("C/qel/print_history_pdat.txt",
               "[HISTORY]\r\n1=C:\\d\\a.pdat\r\n2=C:\\d\\gone.pdat\r\n3=C:\\D\\A.PDAT\r\n4=C:\\d\\b.pdat\r\n"
               "6=C:\\d\\b.pdat\r\n");
    qel_test::UiCapture ui({
        "shot history-list",
        "dblclick ListBox1 1",  // a file that is gone: refused
        "IDOK",
    });
    THistoryPdatForm form(0);
    form.phdinf = "C:\\qel\\print_history_pdat.txt";
    form.ShowModal();
    EXPECT_EQ(form.SelectPdat, "");
    EXPECT_EQ(form.screen().at("ListBox1").items(),
              (std::vector<std::string>{"C:\\d\\a.pdat", "C:\\d\\gone.pdat", "C:\\D\\A.PDAT", "C:\\d\\b.pdat", ""}));
    auto lines = ui.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1].rfind("screen|デバッグモード pdat利用履歴リスト|shot history-list|0x0|ok", 0), 0u);
    EXPECT_EQ(lines[2], "box|QuillmarkII|選択したpdatファイルは存在していません。|0x0|IDOK");

    // Tidy: gone and repeated entries (letter case ignored) go; the new file is whole.
    qel_test::UiCapture ui2({"click SpeedButton2", "IDYES", "IDOK", "dblclick ListBox1 1"});
    THistoryPdatForm again(0);
    again.phdinf = form.phdinf;
    again.ShowModal();
    EXPECT_EQ(again.SelectPdat, "C:\\d\\b.pdat");
    EXPECT_EQ(history_text(tree), "[HISTORY]\r\n1=C:\\d\\a.pdat\r\n2=C:\\d\\b.pdat\r\n");
    auto l2 = ui2.lines();
    ASSERT_GE(l2.size(), 4u);
    EXPECT_EQ(l2[1], "box|QuillmarkII|存在しないpdatファイルをリストから削除しますか？|0x144|IDYES");
    EXPECT_EQ(l2[2], "box|QuillmarkII|pdat利用履歴リスト整理処理が正常に終了しました。|0x0|IDOK");
}

TEST(History, TidyingAListOfGoneFilesDeletesTheFileAndClosesTheScreen) {
    qel_test::DriveTree tree;
    tree.write("C/qel/print_history_pdat.txt", "[HISTORY]\r\n1=C:\\d\\gone.pdat\r\n");
    qel_test::UiCapture ui({"click SpeedButton2", "IDYES", "IDOK", "click SpeedButton1"});
    THistoryPdatForm form(0);
    form.phdinf = "C:\\qel\\print_history_pdat.txt";
    EXPECT_EQ(form.ShowModal(), plat::ui::kScreenCancel);
    EXPECT_FALSE(fs::exists(tree.drive('C') / "qel" / "print_history_pdat.txt"));
    auto lines = ui.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], "box|QuillmarkII|整理後に存在するpdatファイルは１つもありませんでした。\\n選択画面を終了します。|0x0|IDOK");
    EXPECT_EQ(lines[3], "screen|デバッグモード pdat利用履歴リスト|closed THistoryPdatForm|0x0|2");
    EXPECT_EQ(plat::ui::script_position(), 3u);  // the last line was left for nobody
}

// The tidy works on the file as it stands when F2 is pressed, under its lock: an entry a
// print run added after the screen read its list stays, and a history file that cannot
// be read (past the profile bound) is not replaced.
TEST(History, TidyKeepsWhatARunAddedSinceTheScreenReadItsList) {
    qel_test::DriveTree tree;
    tree.write("C/d/a.pdat", "x");
    tree.write("C/d/new.pdat", "x");
    const std::string file = "C:\\qel\\print_history_pdat.txt";
    tree.write("C/qel/print_history_pdat.txt", "[HISTORY]\r\n1=C:\\d\\a.pdat\r\n2=C:\\d\\gone.pdat\r\n");
    THistoryPdatForm form(0);
    form.phdinf = file;
    {
        qel_test::UiCapture ui;
        ASSERT_EQ(form.ReadHistoryFile(), 0);  // the screen's list, as it opens
    }
    ASSERT_TRUE(AddHistory(file, "C:\\d\\new.pdat"));  // a print run meanwhile
    {
        qel_test::UiCapture ui({"IDYES", "IDOK"});
        form.RebuildPdatList();
        EXPECT_EQ(ui.box_texts().back(), "pdat利用履歴リスト整理処理が正常に終了しました。");
    }
    EXPECT_EQ(history_text(tree), "[HISTORY]\r\n1=C:\\d\\a.pdat\r\n2=C:\\d\\new.pdat\r\n");
    EXPECT_EQ(form.screen().at("ListBox1").items(), (std::vector<std::string>{"C:\\d\\a.pdat", "C:\\d\\new.pdat"}));

    // Grown past its bound since the screen opened: told, and left as it stands.
    const fs::path host = tree.drive('C') / "qel" / "print_history_pdat.txt";
    fs::remove(host);
    ASSERT_TRUE(qel_test::lay_odd(host, qel_test::Odd::oversized, plat::fs::kSettingsFileMax + 1));
    const std::string before = qel_test::stand_of(host);
    {
        qel_test::UiCapture ui({"IDYES", "IDOK"});
        form.RebuildPdatList();
        EXPECT_EQ(ui.box_texts().back(), "履歴ファイルの整理に失敗しました。");
    }
    EXPECT_EQ(qel_test::stand_of(host), before);
}

struct Menu : ::testing::Test {
    qel_test::DriveTree tree;
    quill::job::TForm1 form;
    std::unique_ptr<TSysMenu1> menu;
    void SetUp() override {
        form.baseDrive = "C:\\";
        form.settingsPath = "C:\\qel\\quill_mark.inf";
        form.historyPath = "C:\\qel\\print_history_pdat.txt";
        menu = std::make_unique<TSysMenu1>(form, true);
    }
};

TEST_F(Menu, ExclusionTextsListCheckedNumbersAscendingIgnoringNameCase) {
    EXPECT_EQ(menu->CheckedNumbers("patcheck", 15), "");
    for (const char* n : {"patcheck15", "patcheck2", "patcheck10"}) menu->screen().at(n).set_checked(true);
    EXPECT_EQ(menu->CheckedNumbers("patcheck", 15), "2,10,15");
    menu->screen().at("LinePat1").set_checked(true);
    EXPECT_EQ(menu->CheckedNumbers("linepat", 5), "1");
    menu->CheckAll("strsize", 5, true);
    EXPECT_EQ(menu->CheckedNumbers("strsize", 5), "1,2,3,4,5");
    menu->CheckAll("strsize", 5, false);
    EXPECT_EQ(menu->CheckedNumbers("strsize", 5), "");
}

TEST_F(Menu, SmallMenuHidesEverythingRightOfTheColumn) {
    TSysMenu1 small(form, false);
    auto& s = small.screen();
    EXPECT_EQ(s.width(), 464);
    EXPECT_EQ(s.height(), 308);
    for (const char* n : {"Button12", "Button1", "ComboBox2", "Panel1"}) EXPECT_FALSE(s.at(n).visible()) << n;
    for (const char* n : {"Button3", "Button38", "Button35"}) EXPECT_TRUE(s.at(n).visible()) << n;
    // Settings screens that are not part of the build are offered disabled.
    EXPECT_FALSE(s.at("Button35").enabled());
    EXPECT_TRUE(s.at("Button38").enabled());
}

TEST_F(Menu, PdfDeviceChoiceSaysWhenTheSettingsFileCannotBeReadOrWritten) {
    if (!std::getenv("CUPS_SERVER") || plat::print::printer_names().empty())
        GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    const std::string failed = "box|QuillmarkII|PDFドライバ選択画面処理中に例外が発生しました。\\nquill_mark.infを開いていないか確認して下さい。|0x0|IDOK";
    struct Case {
        const char* what;
        const char* settings;                // the settings file's Windows path
        std::vector<std::string> script;     // after the click
        std::vector<std::string> want;       // the boxes' and dialogs' log lines, in order
    } cases[] = {
        // A folder where the file should be: it cannot be read, so no choice is offered.
        {"unreadable", "C:\\qel\\folder.inf", {"IDOK"}, {failed}},
        // A drive that does not exist: nothing to read (an empty device), the choice is
        // made, then writing it fails.
        {"unwritable", "Q:\\qel\\quill_mark.inf", {"IDCANCEL", "IDYES", "IDOK"}, {"dialog", "box", failed}},
    };
    fs::create_directories(tree.drive('C') / "qel" / "folder.inf");
    for (const Case& c : cases) {
        form.settingsPath = c.settings;
        std::vector<std::string> lines = c.script;
        qel_test::UiCapture ui(lines);
        EXPECT_EQ(menu->screen().run_script_line("click Button1"), "ok") << c.what;
        std::vector<std::string> got;
        for (const auto& l : ui.lines()) {
            if (l == failed) got.push_back(l);
            else if (l.rfind("dialog|", 0) == 0) got.push_back("dialog");
            else if (l.rfind("box|", 0) == 0) got.push_back("box");
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
    EXPECT_TRUE(fs::is_directory(tree.drive('C') / "qel" / "folder.inf"));
}

TEST_F(Menu, FolderPresetDecidesEveryDialogsStartFolder) {
    EXPECT_EQ(menu->SetDialogFolder("AnalyzeFOpen1"), "c:\\qel\\palog");
    EXPECT_EQ(menu->SetDialogFolder("OpenDialog4"), "C:\\Program Files");
    menu->screen().at("ComboBox2").set_index(6);
    EXPECT_EQ(menu->SetDialogFolder("OpenDialog1"), "C:\\qel\\palog");
    menu->screen().at("ComboBox2").set_index(0);  // the empty item
    EXPECT_EQ(menu->SetDialogFolder("OpenDialog1"), "c:\\qel");
}

TEST_F(Menu, LogSearchFindsAtTheStartIgnoresCaseAndWrapsOnce) {
    auto& view = menu->screen().at("RichEdit1");
    view.set_text("ERROR at start\nsecond line error\nthird");
    auto* e = static_cast<QPlainTextEdit*>(qt_widget(view));
    menu->screen().at("Edit1").set_text("error");
    qel_test::UiCapture ui({"IDOK"});
    ASSERT_TRUE(menu->SearchLog());  // a match at position 0 is a match
    EXPECT_EQ(e->textCursor().selectionStart(), 0);
    ASSERT_TRUE(menu->SearchLog());
    EXPECT_EQ(e->textCursor().selectionStart(), 27);
    ASSERT_TRUE(menu->SearchLog());  // nothing further down: round from the start
    EXPECT_EQ(e->textCursor().selectionStart(), 0);
    menu->screen().at("Edit1").set_text("missing");
    EXPECT_FALSE(menu->SearchLog());
    EXPECT_EQ(ui.lines(), (std::vector<std::string>{"box|QuillmarkII|検索文字列：[missing] は見つかりませんでした。|0x0|IDOK"}));
}

TEST(ImageViewer, JpegDecodesAtEachScaleAndTheAreaIsTwiceThePicture) {
    qel_test::DriveTree tree;
    QImage img(1000, 800, QImage::Format_RGB32);
    img.fill(QColor(200, 30, 30));
    fs::create_directories(tree.drive('C') / "qel" / "palog");
    ASSERT_TRUE(img.save(QString::fromStdString((tree.drive('C') / "qel" / "palog" / "p.jpg").string()), "JPEG", 90));
    const std::pair<int, int> want[] = {{1000, 800}, {500, 400}, {250, 200}, {125, 100}};
    for (int i = 0; i < 4; ++i) {
        auto d = DecodeJpegScaled("C:\\qel\\palog\\p.jpg", i);
        ASSERT_TRUE(d) << i;
        EXPECT_EQ(d->width(), want[i].first) << i;
        EXPECT_EQ(d->height(), want[i].second) << i;
        EXPECT_EQ(d->format(), QImage::Format_RGB888);
    }
    EXPECT_FALSE(DecodeJpegScaled("C:\\qel\\palog\\none.jpg", 0));

    qel_test::UiCapture ui({"select FileListBox1 p.jpg", "click SpeedButton4", "click SpeedButton2", "click SpeedButton2",
                            "click SpeedButton2", "click SpeedButton3", "click SpeedButton1"});
    TIDisp viewer(0, "C:\\qel\\palog");
    viewer.ShowModal();
    // 1/2 first (the radio group's start), then smaller to 1/8, which stays, then 1/4.
    EXPECT_EQ(viewer.size_index(), 2);
    const QImage area = plat::ui::qt_image(viewer.screen().at("Image1"));
    EXPECT_EQ(area.size(), QSize(500, 400));
    EXPECT_EQ(area.pixelColor(10, 10).red() > 150, true);
    EXPECT_EQ(area.pixelColor(400, 300), QColor(0, 0, 0));
    EXPECT_EQ(viewer.screen().at("Panel2").text(), "イメージ:C:\\qel\\palog\\p.jpg");
}

// The folder list goes down and up from the folder it lists (not from the folder of the
// picture shown last), the drive list leads it, and pictures are decoded by the image
// layer: a damaged file or one whose header claims a picture beyond the layer's limits is
// refused with its reason and the picture shown stays.
TEST(ImageViewer, FolderListReachesEveryLevelAndDriveListLeadsIt) {
    qel_test::DriveTree tree;
    const fs::path palog = tree.drive('C') / "qel" / "palog";
    fs::create_directories(palog / "sub1" / "sub2");
    fs::create_directories(tree.drive('D') / "pages");
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(QColor(20, 200, 20));
    auto save = [&](const fs::path& p) { ASSERT_TRUE(img.save(QString::fromStdString(p.string()), "JPEG", 90)); };
    save(palog / "top.jpg");
    save(palog / "sub1" / "sub2" / "deep.jpg");
    // A JPEG whose frame header claims 30000 x 30000 pixels, and one cut short.
    std::string jpeg = *qel_test::read_file(palog / "top.jpg");
    const size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpeg[sof + 5] = char(30000 >> 8), jpeg[sof + 6] = char(30000 & 255);
    jpeg[sof + 7] = char(30000 >> 8), jpeg[sof + 8] = char(30000 & 255);
    tree.write(palog / "sub1" / "sub2" / "huge.jpg", jpeg);
    tree.write(palog / "sub1" / "sub2" / "cut.jpg", qel_test::read_file(palog / "top.jpg")->substr(0, 300));

    qel_test::UiCapture ui({"select FileListBox1 top.jpg", "click SpeedButton4",
                            // Down two levels from the listed folder, then show a picture there.
                            "dblclick DirectoryListBox1 sub1", "dblclick DirectoryListBox1 sub2",
                            "select FileListBox1 deep.jpg", "click SpeedButton4",
                            "select FileListBox1 huge.jpg", "click SpeedButton4", "IDOK",
                            "select FileListBox1 cut.jpg", "click SpeedButton4", "IDOK",
                            // Up one level and back down: the listed folder decides.
                            "dblclick DirectoryListBox1 ..", "dblclick DirectoryListBox1 sub2",
                            "select DriveComboBox1 d:", "dblclick DirectoryListBox1 pages",
                            "shot image-viewer-folders", "click SpeedButton1"});
    TIDisp viewer(0, "C:\\qel\\palog");
    EXPECT_EQ(viewer.screen().at("DriveComboBox1").text(), "c:");
    EXPECT_EQ(viewer.screen().at("DriveComboBox1").items(), (std::vector<std::string>{"c:", "d:"}));
    viewer.ShowModal();
    for (const auto& l : ui.lines()) {
        if (l.rfind("screen|", 0) == 0 && l.find("|open ") == std::string::npos && l.find("|closed ") == std::string::npos) {
            EXPECT_NE(l.find("|0x0|ok"), std::string::npos) << l;
        }
    }
    EXPECT_EQ(viewer.path(), "C:\\qel\\palog\\sub1\\sub2\\cut.jpg");
    EXPECT_EQ(viewer.screen().at("Panel2").text(), "イメージ:C:\\qel\\palog\\sub1\\sub2\\cut.jpg");
    // The picture shown stays deep.jpg's: at 1/2 (32 x 24), on an area twice its size.
    const QImage shown = plat::ui::qt_image(viewer.screen().at("Image1"));
    EXPECT_EQ(shown.size(), QSize(64, 48));
    EXPECT_GT(shown.pixelColor(10, 10).green(), 150);
    EXPECT_EQ(viewer.listed_folder(), "D:\\pages");
    EXPECT_EQ(viewer.screen().at("DriveComboBox1").text(), "d:");
    auto boxes = ui.box_texts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].rfind("JPEG画像を読み込めません: C:\\qel\\palog\\sub1\\sub2\\huge.jpg\\nJPEG", 0), 0u) << boxes[0];
    EXPECT_EQ(boxes[1].rfind("JPEG画像を読み込めません: C:\\qel\\palog\\sub1\\sub2\\cut.jpg\\nJPEG", 0), 0u) << boxes[1];
}

// The plug-in stand-ins in the product's fixed folder of the drive tree.
struct PlugIns : ::testing::Test {
    qel_test::DriveTree tree;
    fs::path plugin = tree.drive('C') / "Program Files" / "PFU" / "Raku2" / "plugin";
    fs::path bunsho = tree.drive('C') / "qel" / "bunsho";
    void install() {
        fs::create_directories(plugin);
        for (const char* p : {"RkFileCnv", "RkViewCtl", "RkBindEdt", "RkBindOpe", "RkLinkFolderInfo", "RkBindFind"})
            fs::copy_file(fs::path(QEL_RAKU2_DIR) / p, plugin / (std::string(p) + ".exe"));
    }
    void ini(const char* name, const std::string& body) { tree.write(fs::path("C/qel/bunsho") / name, body); }
};

TEST_F(PlugIns, MissingProgramIsAnErrorEvenWithAStaleResultInItsFile) {
    // An earlier run left Result=0: a program that never starts must not read as success.
    ini("raku2_op.ini", "[RkBindOpe_Output]\r\nResult=0\r\n");
    qel_test::UiCapture ui({"IDOK"});
    EXPECT_EQ(Raku2TestBindOpe(0), -2);
    EXPECT_EQ(ui.lines(), (std::vector<std::string>{"box|QuillmarkII|楽々バインダ操作実行時エラーが発生しました。\\nResult[-10000]|0x0|IDOK"}));
}

TEST_F(PlugIns, ResultsAndLinkFoldersFromTheProgramsAnswers) {
    install();
    ini("raku2_mk.ini", "[Input]\r\nResult=0\r\n");
    ini("raku2_ed.ini", "[Input]\r\nResult=7\r\n");
    ini("raku2_lk.ini", "[Input]\r\nFolderNum=2\r\nCurrentFolder=C:\\b\r\nLinkFolder1=C:\\b\\1\r\n");
    ini("raku2_bs.ini", "[Input]\r\nResult=3\r\n");
    qel_test::UiCapture ui({"IDOK", "IDOK", "IDOK"});
    EXPECT_EQ(Raku2TestFileCnv(0), 0);
    EXPECT_EQ(Raku2TestBindEdt(0), -2);
    EXPECT_EQ(Raku2TestLinkFolder(0), -5);
    EXPECT_EQ(Raku2TestBindFind(0), -2);
    EXPECT_EQ(ui.lines(), (std::vector<std::string>{
                              "box|QuillmarkII|楽々バインダ編集実行時エラーが発生しました。\\nResult[7]|0x0|IDOK",
                              "box|QuillmarkII|楽々リンクフォルダパス取得時にエラーが発生しました。\\nLinkFolder2[]|0x0|IDOK",
                              "box|QuillmarkII|楽々バインダ操作実行時エラーが発生しました。\\nResult[3]|0x0|IDOK",
                          }));
    // The file creation program got its arguments as separate items.
    auto out = qel_test::read_file(bunsho / "raku2_mk.ini");
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("[RkPdfCnv_Output]"), std::string::npos);
}

TEST_F(PlugIns, FlowStopsAfterAFailedBinderOperationAndElseEditsTheCreatedBinder) {
    install();
    ini("raku2_op.ini", "[Input]\r\nResult=1\r\n");
    ini("raku2_ed.ini", "[Input]\r\nResult=0\r\n");
    qel_test::UiCapture ui({"IDOK"});
    EXPECT_EQ(Raku2TestFlow(0), -1);
    auto ed = qel_test::read_file(bunsho / "raku2_ed.ini");
    EXPECT_EQ(ed->find("RkBindEdt_Output"), std::string::npos);  // not started
    ini("raku2_op.ini", "[Input]\r\nResult=0\r\nCreateFilePath=C:\\b\\new.pdf\r\n");
    EXPECT_EQ(Raku2TestFlow(0), 0);
    ed = qel_test::read_file(bunsho / "raku2_ed.ini");
    EXPECT_NE(ed->find("[RkBindEdt_Output]"), std::string::npos);
}

TEST(BookmarkTool, NameMustBeExactAndTheToolMustExist) {
    qel_test::DriveTree tree;
    tree.write("C/tools/outlinercmd.exe", "x");
    qel_test::UiCapture ui({"IDOK", "IDOK"});
    EXPECT_EQ(RunBookmarkTool(0, "C:\\tools\\outlinercmd.exe", "C:\\a.pdf", "C:\\a.csv"), -1);
    EXPECT_EQ(RunBookmarkTool(0, "C:\\tools2\\OutlinerCmd.exe", "C:\\a.pdf", "C:\\a.csv"), -1);
    EXPECT_EQ(ui.lines(), (std::vector<std::string>{
                              "box|QuillmarkII|指定したOutlinerCmdパスは有効なプログラムではありません。|0x0|IDOK",
                              "box|QuillmarkII|指定されたパスにOutlinerCmd.exeが存在していません。|0x0|IDOK",
                          }));
}

// The spooler's conditions in words, in the spooler's order: a printer error stops there,
// else the conditions of each printing job follow (jobs that are not printing add nothing).
TEST(Spooler, ConditionsInWordsAndTheirResult) {
    namespace pr = plat::print;
    struct Case {
        pr::DWORD printer;
        std::vector<pr::DWORD> jobs;
        int result;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {0, {}, 0, {}},
        {pr::PRINTER_STATUS_PAUSED | pr::PRINTER_STATUS_OFFLINE, {pr::JOB_STATUS_PRINTING | pr::JOB_STATUS_ERROR}, 2,
         {"プリンターがオフライン状態です(PRINTER_STATUS_OFFLINE)", "一時停止状態です(PRINTER_STATUS_PAUSED)"}},
        {pr::PRINTER_STATUS_PRINTING | pr::PRINTER_STATUS_BUSY, {pr::JOB_STATUS_PRINTING}, 0,
         {"プリンターがビジー状態です(PRINTER_STATUS_BUSY)", "印刷中です(PRINTER_STATUS_PRINTING)"}},
        // A job stopped while printing: the hardware-error words.
        {pr::PRINTER_STATUS_PAUSED,
         {pr::JOB_STATUS_PRINTING | pr::JOB_STATUS_BLOCKED_DEVQ | pr::JOB_STATUS_OFFLINE}, 1,
         {"一時停止状態です(PRINTER_STATUS_PAUSED)", "このジョブはオフライン中です(JOB_STATUS_OFFLINE)",
          "このジョブはハードのエラーにより停止中です(JOB_STATUS_BLOCKED_DEVQ)"}},
        {0, {pr::JOB_STATUS_ERROR | pr::JOB_STATUS_PAPEROUT, pr::JOB_STATUS_PRINTING | pr::JOB_STATUS_PAPEROUT}, 1,
         {"このジョブは紙切れ中です(JOB_STATUS_PAPEROUT)"}},
        {pr::PRINTER_STATUS_ERROR | pr::PRINTER_STATUS_PAPER_JAM | pr::PRINTER_STATUS_TONER_LOW, {}, 2,
         {"プリンタは障害状態中です(PRINTER_STATUS_ERROR)", "プリンター紙詰まりが発生しています(PRINTER_STATUS_PAPER_JAM)",
          "トナーが少なくなっています(PRINTER_STATUS_TONER_LOW)"}},
        {pr::PRINTER_STATUS_PAGE_PUNT, {}, 2, {"現ページの印刷はできません(PRINTER_STATUS_PAGE_PUNT)"}},
        {pr::PRINTER_STATUS_USER_INTERVENTION | pr::PRINTER_STATUS_WAITING, {}, 0,
         {"ユーザーの要求に対してエラーが発生しています(PRINTER_STATUS_USER_INTERVENTION)",
          "プリンターは印刷待ちになっています(PRINTER_STATUS_WAITING)"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        EXPECT_EQ(CollectConditions(c.printer, c.jobs, texts), c.result) << std::hex << c.printer;
        EXPECT_EQ(texts, c.texts) << std::hex << c.printer;
    }
}

// A queue of this test's own on the private CUPS server, paused, with a held job.
TEST(Spooler, PausedQueueInWordsAndAMissingPrinterFails) {
    if (!std::getenv("CUPS_SERVER") || plat::print::printer_names().empty())
        GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    const std::string server = std::getenv("CUPS_SERVER");
    const char* dir = std::getenv("QEL_CUPS_DIR");
    ASSERT_TRUE(dir);
    const std::string q = "QEL_SPOOL_" + std::to_string(getpid());
    qel_test::TempDir tmp;
    auto sh = [&](const std::vector<std::string>& argv) {
        return job_test::capture(argv, tmp.path() / "out.txt") ? 0 : 1;
    };
    ASSERT_EQ(sh({"lpadmin", "-h", server, "-p", q, "-E", "-v", std::string("qelpdf:") + dir + "/out/" + q, "-P",
                  std::string(dir) + "/qel-office.ppd"}),
              0);
    struct Drop {
        std::function<void()> f;
        ~Drop() { f(); }
    } drop{[&] { sh({"lpadmin", "-h", server, "-x", q}); }};
    std::vector<std::string> normal;
    ASSERT_EQ(CollectPrinterStatus(q, normal), 0);
    EXPECT_EQ(SpoolerReport(q).back(), ">[プリンターは正常動作中です]");
    ASSERT_EQ(sh({"cupsdisable", "-h", server, q}), 0);
    std::ofstream(tmp.path() / "j.txt") << "held job\n";
    ASSERT_EQ(sh({"lp", "-h", server, "-d", q, "-H", "hold", (tmp.path() / "j.txt").string()}), 0);
    const std::vector<std::string> want = {
        "この情報は、プリンター側で設定していないと取得できないものです。",
        "また以下の情報は、エラーなどが検出出来なかった場合は正常となります。",
        "従って、正常の情報が表示されていても検出出来ていないだけの可能性があります。",
        ">[一時停止状態です(PRINTER_STATUS_PAUSED)]",
        "",
    };
    EXPECT_EQ(SpoolerReport(q), want);
    std::vector<std::string> texts;
    EXPECT_EQ(CollectPrinterStatus(q, texts), 0);  // paused is no error; the held job is not printing
    EXPECT_EQ(SpoolerReport("QEL_NO_SUCH_QUEUE"), std::vector<std::string>{"プリンター情報取得でエラーが発生しました"});
}

}  // namespace

namespace {

struct PdatUtility : ::testing::Test {
    qel_test::DriveTree tree;
    qel_test::TempDir bin;
    fs::path opened = bin.path() / "opened.txt";
    std::unique_ptr<qel_test::ScopedEnv> path_env;
    void SetUp() override {
        // The desktop's opener: writes down what it was handed.
        std::ofstream(bin.path() / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
        fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
        path_env = std::make_unique<qel_test::ScopedEnv>("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    }
    // A print data file with a local modification time.
    void file(const std::string& name, const char* date, const char* time) {
        auto p = tree.write(fs::path("C/data") / name, "x");
        auto t = ToUnixTime(date, time);
        ASSERT_TRUE(t);
        fs::last_write_time(p, fs::file_time_type::clock::now() +
                                   std::chrono::seconds(*t - std::chrono::duration_cast<std::chrono::seconds>(
                                                                 std::chrono::system_clock::now().time_since_epoch())
                                                                 .count()));
    }
    std::vector<std::string> names(const fs::path& dir) {
        std::vector<std::string> out;
        if (!fs::exists(dir)) return out;
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(PdatUtilityTime, LocalDateAndTimeToSecondsAndBadTexts) {
    qel_test::ScopedEnv tz("TZ", "JST-9");
    tzset();
    EXPECT_EQ(ToUnixTime("1970/01/01", "09:00:00"), std::optional<int64_t>(0));
    EXPECT_EQ(ToUnixTime("2026/12/14", "23:59:59"), std::optional<int64_t>(1797260399));
    for (auto [d, t] : std::vector<std::pair<const char*, const char*>>{
             {"2026/02/31", "00:00:00"}, {"2026/12/14", "24:00:00"}, {"", "00:00:00"}, {"2026/12/14", ""},
             {"2026/12/14", "12:00:00 x"}})
        EXPECT_EQ(ToUnixTime(d, t), std::nullopt) << d << " " << t;
    tzset();
}

TEST_F(PdatUtility, SortsByDayCopiesWithoutOverwritingAndSearchesByNameAndTime) {
    file("a.pdat", "2026/12/01", "10:00:00");
    file("b.pdat", "2026/12/02", "23:59:59");
    file("c.pdat", "2026/12/01", "00:00:00");
    file("notes.txt", "2026/12/01", "10:00:00");
    qel_test::UiCapture ui({
        "click SpeedButton2",  // disabled until a folder is chosen
        "click SpeedButton1", "C:\\data",
        "click SpeedButton2",
        "click SpeedButton2", "IDOK",  // again: the first copy would overwrite
        "check CheckBox2 1", "set DateTimePicker1 2026/12/02", "check CheckBox1 1", "set DateTimePicker3 2026/12/02",
        "click SpeedButton3",
        "set Edit1 A.pdat", "check CheckBox2 0", "click SpeedButton3",  // letter case counts: nothing more
        "set Edit1 c.pdat", "click SpeedButton3",
        "click SpeedButton5", "shot pdatutility", "click SpeedButton4",
    });
    TPDatUtility util(0, "C:\\");
    util.ShowModal();
    EXPECT_EQ(names(tree.drive('C') / "data" / "DATE"),
              (std::vector<std::string>{"20261201/a.pdat", "20261201/c.pdat", "20261202/b.pdat"}));
    EXPECT_EQ(names(tree.drive('C') / "data" / "HIT"), (std::vector<std::string>{"b.pdat", "c.pdat"}));
    auto lines = ui.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "screen|PDatUtility|click SpeedButton2|0x0|disabled"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "box|QuillmarkII|仕分日付毎のファイルコピーに作成に失敗しました。\\n処理を中断します。|0x0|IDOK"),
              lines.end());
    // The opener got the HIT folder as one argument (its host path).
    for (int i = 0; i < 100 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto got = qel_test::read_file(opened);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (tree.drive('C') / "data" / "HIT").string() + "\n");
}

}  // namespace

namespace {

TEST(ImageViewerWheel, OneLinePerTurnTowardsTheUserScrollsDown) {
    qel_test::DriveTree tree;
    QImage img(800, 2000, QImage::Format_RGB32);
    img.fill(QColor(10, 10, 10));
    fs::create_directories(tree.drive('C') / "qel" / "palog");
    ASSERT_TRUE(img.save(QString::fromStdString((tree.drive('C') / "qel" / "palog" / "tall.jpg").string()), "JPEG"));
    TIDisp viewer(0, "C:\\qel\\palog");
    viewer.ShowImage(0, "C:\\qel\\palog\\tall.jpg");
    plat::win::show_window(viewer.screen().hwnd(), plat::win::SW_SHOW);
    qel_test::pump(50);
    auto* area = static_cast<QScrollArea*>(plat::ui::qt_widget(viewer.screen().at("Image1")));
    auto* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const int step = bar->singleStep();
    auto wheel = [&](int delta) {
        QWheelEvent ev(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(area->viewport(), &ev);
    };
    wheel(-120);
    EXPECT_EQ(bar->value(), step);
    wheel(-120);
    EXPECT_EQ(bar->value(), 2 * step);
    wheel(120);
    EXPECT_EQ(bar->value(), step);
}

// The printer choice form: on top of other windows unless its caller changed the style, and
// Enter on the list confirms the selected entry (nothing without one).
TEST(PrinterChoice, StaysOnTopAsAskedAndEnterConfirmsTheSelectedEntry) {
    InstallPrinterChoiceForm();
    for (bool on_top : {true, false}) {
        qel_test::UiCapture ui({"key ListBox1 Enter", "key ListBox1 Down@60", "key ListBox1 Down", "key ListBox1 Enter",
                                "IDYES"});
        quill::TSelPrn1 dlg;
        for (const char* d : {"P1", "P2", "P3"}) dlg.AddDevice(d);
        dlg.SetStayOnTop(on_top);
        int seen = -1;
        // Looked at while the form is up (the @60 keeps the loop running).
        QTimer::singleShot(20, [&] {
            auto open = plat::ui::open_screens();
            if (!open.empty()) seen = open.back()->stays_on_top() ? 1 : 0;
        });
        dlg.ShowModal();
        EXPECT_EQ(seen, on_top ? 1 : 0);
        EXPECT_EQ(dlg.GetDevice(), "P2");
        // One confirmation only: Enter without a selected entry asked nothing.
        const std::string style = on_top ? "0x40044" : "0x44";
        EXPECT_EQ(ui.box_texts(), (std::vector<std::string>{"P2を選択しました。\\nよろしいですか？"}));
        bool box = false;
        for (const auto& l : ui.lines()) box |= l == "box|PDF出力デバイス選択画面|P2を選択しました。\\nよろしいですか？|" + style + "|IDYES";
        EXPECT_TRUE(box) << on_top;
        EXPECT_EQ(ui.lines().back(), "screen|PDF出力デバイス選択画面|key ListBox1 Enter|0x0|ok");
    }
    quill::SetPrinterChoiceForm({});
}

}  // namespace
