// Backup and clean-up on real folders of a temporary drive tree: what each mode deletes,
// what it must leave alone, and the paths every deletion refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "print/job/cleanup.h"
#include "print/job/job.h"
#include "print/job/periphery.h"
#include "support/test_support.h"

using namespace quill::job;
using plat::text::sj;
namespace fs = std::filesystem;

namespace {

void age(const fs::path& p, int seconds) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// Every entry below a folder, as relative generic paths.
std::set<std::string> tree_of(const fs::path& root) {
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).generic_string();
        if (rel != "qel/CriticalPLOG.txt" && rel != "CriticalPLOG.txt") out.insert(rel);
        if (it->is_symlink()) it.disable_recursion_pending();
    }
    return out;
}

class CleanUp : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(c_ / "qel");
        SetupPaths(f_, "C:\\qel\\QuillmarkII.exe");
        f_.jobLogHook = [this](std::string_view text, int kind) {
            if (kind == 2) critical_.emplace_back(text);
        };
    }
    fs::path file(const std::string& rel, int age_seconds, const std::string& bytes = "x") {
        fs::path p = tree_.write("C/" + rel, bytes);
        age(p, age_seconds);
        return p;
    }
    void setting(const char* key, const std::string& value) {
        plat::profile::write_string(plat::profile::File(f_.settingsPath), "QK2", key, value);
    }
    qel_test::DriveTree tree_;
    qel_test::TempDir logs_;
    qel_test::ScopedEnv log_{"QEL_UI_LOG", (logs_.path() / "ui.log").string()};
    qel_test::ScopedEnv script_{"QEL_UI_SCRIPT", std::nullopt};
    fs::path c_ = tree_.drive('C');
    TForm1 f_;
    std::vector<std::string> critical_;
};

TEST_F(CleanUp, SingleRunDeletesOnlyOldPrintDataOfTheSuiteFolder) {
    file("qel/fresh.pdat", 1790);
    file("qel/old.pdat", 1810);
    file("qel/old.txt", 5000);
    fs::create_directories(c_ / "qel" / "dir.pdat");
    age(c_ / "qel" / "dir.pdat", 5000);
    file("qel/sub/deep.pdat", 5000);
    f_.pdat = 1;
    CleanUpAfterRun(f_, 0);
    EXPECT_TRUE(fs::exists(c_ / "qel" / "old.pdat"));  // $pdat 1 keeps everything
    f_.pdat = 0;
    CleanUpAfterRun(f_, 0);
    EXPECT_EQ(tree_of(c_ / "qel"), (std::set<std::string>{"fresh.pdat", "old.txt", "dir.pdat", "sub",
                                                          "sub/deep.pdat"}));
}

struct ModeCase {
    int mode;
    std::set<std::string> left;
};

TEST_F(CleanUp, FolderRunModes) {
    const std::set<std::string> all = {"new.pdat", "old.pdat", "old.txt", "old.csv", "job1", "job1/a.pdat",
                                       "old_dir.pdat", "new_dir.pdat", "link"};
    const ModeCase cases[] = {
        {0, all},
        {1, all},
        {10, all},
        {3, {}},
        // A link to a folder counts as a folder (and is removed as a link).
        {4, {"job1", "job1/a.pdat", "old_dir.pdat", "new_dir.pdat", "link"}},
        {5, {"new.pdat", "old.pdat", "old.txt", "old.csv"}},
        {6, {"new.pdat", "old.csv", "job1", "job1/a.pdat", "new_dir.pdat", "link"}},
        {7, {"new.pdat", "old.csv", "job1", "job1/a.pdat", "old_dir.pdat", "new_dir.pdat", "link"}},
        {8, {"new.pdat", "old.pdat", "old.txt", "old.csv", "job1", "job1/a.pdat", "new_dir.pdat", "link"}},
    };
    file("outside/keep.pdat", 9000);
    for (const auto& c : cases) {
        fs::remove_all(c_ / "qel" / "bunsho");
        file("qel/bunsho/new.pdat", 10);
        file("qel/bunsho/old.pdat", 4000);
        file("qel/bunsho/old.txt", 4000);
        file("qel/bunsho/old.csv", 4000);
        file("qel/bunsho/job1/a.pdat", 4000);
        age(c_ / "qel" / "bunsho" / "job1", 4000);
        fs::create_directories(c_ / "qel" / "bunsho" / "old_dir.pdat");
        age(c_ / "qel" / "bunsho" / "old_dir.pdat", 4000);
        fs::create_directories(c_ / "qel" / "bunsho" / "new_dir.pdat");
        // A link to a folder outside: removed as a link at most, never followed.
        fs::create_directory_symlink(c_ / "outside", c_ / "qel" / "bunsho" / "link");
        deleteOldPdat2(f_, "\\qel\\bunsho", 1800, c.mode, "\"*.pdat\",\"*.txt\",");
        EXPECT_EQ(tree_of(c_ / "qel" / "bunsho"), c.left) << "mode " << c.mode;
        EXPECT_TRUE(fs::exists(c_ / "outside" / "keep.pdat")) << "mode " << c.mode;
        EXPECT_TRUE(fs::exists(c_ / "qel" / "bunsho")) << "mode " << c.mode;
    }
    EXPECT_TRUE(critical_.empty());
}

TEST_F(CleanUp, DangerousFoldersAreRefusedAndLogged) {
    file("root.pdat", 9000);
    file("qel/suite.pdat", 9000);
    file("qel/bunsho/x.pdat", 9000);
    file("other/job/y.pdat", 9000);
    fs::create_directory_symlink(c_, c_ / "qel" / "toroot");
    fs::create_directory_symlink(c_ / "other", c_ / "qel" / "bunsho" / "toother");
    fs::create_directory_symlink(c_ / "qel" / "bunsho", c_ / "qel" / "tobunsho");
    struct Refused {
        std::string folder;
        int mode;
    };
    const Refused cases[] = {
        {"", 3},                      // base folder + "" is the drive root
        {"\\", 4},
        {"\\qel", 3},                 // the suite folder
        {"\\qel\\bunsho\\..\\..", 3}, // leaves its root through ..
        {"\\qel\\toroot", 3},         // a link to the drive root
        {"C:\\", 2},
        {"", 2},
        {"C:\\qel", 2},
        {"C:\\qel\\bunsho\\..", 2},
        {"C:\\other\\job", 9},               // not inside a print data root
        {"C:\\qel\\bunsho\\toother\\job", 9}, // inside only through a link
        {"C:\\qel", 9},
        // The configured print data folder itself, however spelt.
        {"C:\\qel\\bunsho", 9},
        {"C:\\qel\\bunsho\\.", 9},
        {"c:\\QEL\\Bunsho\\", 9},
        {"C:/qel/bunsho//", 9},
        {"\\qel\\bunsho", 9},
        {"C:\\qel\\other\\..\\bunsho", 9},
        {"C:\\qel\\tobunsho", 9},  // a link to it
    };
    setting("$pdat2_Folder", "C:\\qel\\bunsho");
    auto before = tree_of(c_);
    for (const auto& c : cases) {
        critical_.clear();
        deleteOldPdat2(f_, c.folder, 0, c.mode, "\"*.*\"");
        EXPECT_EQ(tree_of(c_), before) << c.folder << " mode " << c.mode;
        ASSERT_EQ(critical_.size(), 1u) << c.folder << " mode " << c.mode;
        EXPECT_NE(critical_[0].find(c.folder), std::string::npos) << critical_[0];
    }
    // A mask may not lead out of the folder either.
    critical_.clear();
    deleteOldPdat2(f_, "\\qel\\bunsho", 0, 6, "\"..\\*.pdat\"");
    EXPECT_EQ(tree_of(c_), before);
    EXPECT_EQ(critical_.size(), 1u);
}

TEST_F(CleanUp, ModeTwoDeletesItsFolderWholeModeNineOnlyWhatTheRunPrinted) {
    setting("$pdat2_Folder", "C:\\qel\\bunsho");
    std::vector<std::string> lines;
    f_.jobLogHook = [&](std::string_view text, int kind) {
        lines.emplace_back(text);
        if (kind == 2) critical_.emplace_back(text);
    };
    // A job of which the run printed everything: its data, information, JPEG pages and
    // print order file go, and so does the folder.
    for (const char* rel : {"job7/P001.pdat", "job7/P002.pdat", "job7/I001.txt", "job7/I002.txt", "job7/P001.jpg",
                            "job7/plist.inf"})
        file(std::string("qel/bunsho/") + rel, 0);
    // A job of which it printed one file: what was written meanwhile, a file the print
    // order file did not name and a sub-folder stay, and so does the folder.
    for (const char* rel : {"job8/P001.pdat", "job8/I001.txt", "job8/P500.pdat", "job8/A000.pdat", "job8/P003.pdat",
                            "job8/sub/P009.pdat", "job8/plist.inf"})
        file(std::string("qel/bunsho/") + rel, 0);
    struct Case {
        const char* folder;
        std::vector<std::string> printed, pages;
        std::set<std::string> left;  // below C:\qel\bunsho afterwards
    } cases[] = {
        {"C:\\qel\\bunsho\\job7",
         {"C:\\qel\\bunsho\\job7\\P001.pdat", "c:\\QEL\\bunsho\\JOB7\\p002.PDAT"},
         {"C:\\qel\\bunsho\\job7\\P001.jpg"},
         {"job8", "job8/P001.pdat", "job8/I001.txt", "job8/P500.pdat", "job8/A000.pdat", "job8/P003.pdat", "job8/sub",
          "job8/sub/P009.pdat", "job8/plist.inf"}},
        {"C:\\qel\\bunsho\\job8", {"C:\\qel\\bunsho\\job8\\P001.pdat"}, {},
         {"job8", "job8/P500.pdat", "job8/A000.pdat", "job8/P003.pdat", "job8/sub", "job8/sub/P009.pdat"}},
    };
    for (const auto& c : cases) {
        f_.printedFiles = c.printed;
        f_.outputFiles = c.pages;
        f_.plistPath = std::string(c.folder) + "\\plist.inf";
        lines.clear();
        deleteOldPdat2(f_, c.folder, 1800, 9, "");
        EXPECT_EQ(tree_of(c_ / "qel" / "bunsho"), c.left) << c.folder;
    }
    // Each file and folder left in the printed folder is named in the job log.
    for (const char* name : {"A000.pdat", "P003.pdat", "P500.pdat", "sub"}) {
        const std::string want = sj("【pdat削除処理】：今回印刷していないため削除しません[C:\\qel\\bunsho\\job8\\") + name + "]\n";
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << name;
    }
    deleteOldPdat2(f_, "C:\\qel\\bunsho", 1800, 2, "");
    EXPECT_FALSE(fs::exists(c_ / "qel" / "bunsho"));
    EXPECT_TRUE(fs::exists(c_ / "qel"));
    EXPECT_TRUE(critical_.empty());
}

// A file of the printed folder whose name CP932 cannot spell (a wave dash U+301C, é) or a
// link that leads out of the tree is reached by no Windows name: the folder stays for it,
// and the job log names it, as it names every other thing left.
TEST_F(CleanUp, ModeNineNamesWhatNoWindowsNameReaches) {
    setting("$pdat2_Folder", "C:\\qel\\bunsho");
    std::vector<std::string> lines;
    f_.jobLogHook = [&](std::string_view text, int) { lines.emplace_back(text); };
    file("qel/bunsho/job9/P001.pdat", 0);
    file("qel/bunsho/job9/a\xE3\x80\x9C.pdat", 0);
    file("qel/bunsho/job9/caf\xC3\xA9.pdat", 0);
    fs::create_symlink("/dev/null", c_ / "qel" / "bunsho" / "job9" / "out.pdat");
    f_.printedFiles = {"C:\\qel\\bunsho\\job9\\P001.pdat"};
    deleteOldPdat2(f_, "C:\\qel\\bunsho\\job9", 1800, 9, "");
    EXPECT_EQ(tree_of(c_ / "qel" / "bunsho"),
              (std::set<std::string>{"job9", "job9/a\xE3\x80\x9C.pdat", "job9/caf\xC3\xA9.pdat", "job9/out.pdat"}));
    const std::string unspellable = sj("【pdat削除処理】：名前をWindowsの文字で表せないため削除しません[C:\\qel\\bunsho\\job9\\");
    for (const std::string& want : {unspellable + "a<E3 80 9C>.pdat]\n", unspellable + "caf<C3 A9>.pdat]\n",
                                    sj("【pdat削除処理】：今回印刷していないため削除しません[C:\\qel\\bunsho\\job9\\out.pdat]\n")})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << plat::text::cp932_to_utf8(want);
}

TEST_F(CleanUp, AFailedOrCancelledFolderRunDeletesNothing) {
    file("qel/bunsho/job7/a.pdat", 0);
    f_.pdat2 = 9;
    f_.pdat2_Folder = "C:\\qel\\bunsho\\job7";
    f_.printedFiles = {"C:\\qel\\bunsho\\job7\\a.pdat"};
    f_.printIncomplete = 1;
    CleanUpAfterRun(f_, 1);
    EXPECT_TRUE(fs::exists(c_ / "qel" / "bunsho" / "job7" / "a.pdat"));
    EXPECT_EQ(critical_.size(), 1u);
    f_.printIncomplete = 0;
    CleanUpAfterRun(f_, 1);
    EXPECT_FALSE(fs::exists(c_ / "qel" / "bunsho" / "job7"));
}

// What a running print holds (its data files and folders, and the folders above them) is
// skipped by every clean-up and taken once it is let go.
TEST_F(CleanUp, WhatAnotherRunPrintsIsSkipped) {
    setting("$pdat2_Folder", "C:\\qel\\bunsho");
    f_.printedFiles = {"C:\\qel\\bunsho\\job7\\a.pdat"};  // what mode 9 printed
    struct Case {
        int mode;
        const char* folder;
        const char* held;   // printed by the other run
        const char* kept;   // must stay while held
    } cases[] = {
        {2, "C:\\qel\\bunsho", "C:\\qel\\bunsho\\job7", "qel/bunsho/job7/a.pdat"},
        {9, "C:\\qel\\bunsho\\job7", "C:\\qel\\bunsho\\job7", "qel/bunsho/job7/a.pdat"},
        {3, "\\qel\\bunsho", "C:\\qel\\bunsho\\job7\\a.pdat", "qel/bunsho/job7/a.pdat"},
        {4, "\\qel\\bunsho", "C:\\qel\\bunsho\\loose.pdat", "qel/bunsho/loose.pdat"},
        {6, "\\qel\\bunsho", "C:\\qel\\bunsho\\job7", "qel/bunsho/job7/a.pdat"},
    };
    for (const auto& c : cases) {
        file("qel/bunsho/job7/a.pdat", 9000);
        file("qel/bunsho/loose.pdat", 9000);
        age(c_ / "qel" / "bunsho" / "job7", 9000);
        TForm1 other;
        HoldForPrint(other, c.held);
        deleteOldPdat2(f_, c.folder, 0, c.mode, "\"*.pdat\",\"job*\"");
        EXPECT_TRUE(fs::exists(c_ / c.kept)) << "mode " << c.mode;
        ReleasePrintHolds(other);
        deleteOldPdat2(f_, c.folder, 0, c.mode, "\"*.pdat\",\"job*\"");
        EXPECT_FALSE(fs::exists(c_ / c.kept)) << "mode " << c.mode;
    }
    // The single-run clean-up of the suite folder too.
    file("qel/old.pdat", 9000);
    TForm1 other;
    HoldForPrint(other, "C:\\qel\\old.pdat");
    CleanUpAfterRun(f_, 0);
    EXPECT_TRUE(fs::exists(c_ / "qel" / "old.pdat"));
    ReleasePrintHolds(other);
    CleanUpAfterRun(f_, 0);
    EXPECT_FALSE(fs::exists(c_ / "qel" / "old.pdat"));
}

// Nothing is deleted after a run that did not print everything it listed; a complete run
// cleans up and says so in the job log.
TEST_F(CleanUp, OnlyACompleteRunCleansUpAndLogsIt) {
    std::vector<std::string> lines;
    f_.jobLogHook = [&](std::string_view text, int) { lines.emplace_back(text); };
    file("qel/old.pdat", 9000);
    file("qel/bunsho/job7/a.pdat", 9000);
    f_.pdat2 = 9;
    f_.pdat2_Folder = "C:\\qel\\bunsho\\job7";
    f_.printedFiles = {"C:\\qel\\bunsho\\job7\\a.pdat"};
    setting("$pdat2_Folder", "C:\\qel\\bunsho");
    struct Case {
        int incomplete, pathKind;
    } refused[] = {{kNotPrinted, 0}, {kNotPrinted, 1}, {kNotPrinted, -2}, {kPrintFailed, 0},
                   {kPrintFailed, 1}, {0, -1}, {0, -2}};
    for (const auto& c : refused) {
        f_.printIncomplete = c.incomplete;
        CleanUpAfterRun(f_, c.pathKind);
        EXPECT_TRUE(fs::exists(c_ / "qel" / "old.pdat")) << c.incomplete << " " << c.pathKind;
        EXPECT_TRUE(fs::exists(c_ / "qel" / "bunsho" / "job7")) << c.incomplete << " " << c.pathKind;
    }
    f_.printIncomplete = 0;
    lines.clear();
    CleanUpAfterRun(f_, 1);
    EXPECT_FALSE(fs::exists(c_ / "qel" / "bunsho" / "job7"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), sj("【pdat削除処理(複数データ指定時)】：deleteOldPdat2(C:\\qel\\bunsho\\job7,1800,\"*.pdat\",\"*.txt\",9)\n"));
    lines.clear();
    CleanUpAfterRun(f_, 0);
    EXPECT_FALSE(fs::exists(c_ / "qel" / "old.pdat"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), sj("【pdat削除処理(単数起動印刷時)】：deleteOldPdat(C:\\,qel\\,*.pdat,1800)\n"));
}

TEST_F(CleanUp, PreviewFilesOlderThanTheLimit) {
    plat::profile::File map(f_.winPrinterSetPath);
    plat::profile::write_string(map, "PreviewPrinter", "Drive", "C:\\");
    plat::profile::write_string(map, "PreviewPrinter", "Folder", "vpdf\\");
    plat::profile::write_string(map, "PreviewPrinter", "DeleteTime", "600");
    file("vpdf/Prev_old.pdf", 700);
    file("vpdf/Prev_new.pdf", 500);
    file("vpdf/other.pdf", 9000);
    file("vpdf/Prev_old.txt", 9000);
    file("qel/Prev_x.pdf", 9000);
    ParseOptions(f_, {"prog", "-delprv"});
    EXPECT_EQ(tree_of(c_ / "vpdf"), (std::set<std::string>{"Prev_new.pdf", "other.pdf", "Prev_old.txt"}));
    EXPECT_TRUE(fs::exists(c_ / "qel" / "Prev_x.pdf"));
    // Limit 0 (the default): everything before the current second.
    plat::profile::delete_key(map, "PreviewPrinter", "DeleteTime");
    file("vpdf/Prev_a.pdf", 2);
    DeletePreviewFiles(f_);
    EXPECT_EQ(tree_of(c_ / "vpdf"), (std::set<std::string>{"other.pdf", "Prev_old.txt"}));
    // A preview folder that is the drive root is refused.
    plat::profile::write_string(map, "PreviewPrinter", "Folder", "");
    plat::profile::write_string(map, "PreviewPrinter", "TitleHeader", "");
    plat::profile::write_string(map, "PreviewPrinter", "File", "*.*");
    critical_.clear();
    DeletePreviewFiles(f_);
    EXPECT_TRUE(fs::exists(c_ / "vpdf" / "other.pdf"));
    EXPECT_EQ(critical_.size(), 1u);
}

// A preview folder the mapping screen accepts but that names the suite folder: only what the
// platform's rule for named paths lets go (old print data, old logs), never a program or a
// settings file of the suite.
TEST_F(CleanUp, PreviewCleanUpInTheSuiteFolderKeepsItsProgramsAndSettings) {
    plat::profile::File map(f_.winPrinterSetPath);
    plat::profile::write_string(map, "PreviewPrinter", "Drive", "C:\\");
    plat::profile::write_string(map, "PreviewPrinter", "Folder", "qel\\");
    plat::profile::write_string(map, "PreviewPrinter", "TitleHeader", "");
    plat::profile::write_string(map, "PreviewPrinter", "File", "*.*");
    const std::set<std::string> kept = {"kvt.exe", "QuillmarkII.exe", "Zumelk.dll", "quill_mark.inf",
                                        "WinPrinterSet.inf", "kvterm.txt", "pofset.txt", "DoExcel",
                                        "DoExcel/TabWright.exe"};
    for (const auto& k : kept)
        if (k != "DoExcel" && k != "WinPrinterSet.inf") file("qel/" + k, 9000);
    age(c_ / "qel" / "WinPrinterSet.inf", 9000);
    file("qel/P0001.pdat", 9000);
    file("qel/old.log", 9000);
    critical_.clear();
    DeletePreviewFiles(f_);
    EXPECT_EQ(tree_of(c_ / "qel"), kept);
    // Each refused file (three programs, four settings files) is logged with the reason.
    EXPECT_EQ(critical_.size(), 7u);
    for (const auto& line : critical_)
        EXPECT_TRUE(line.find("suite program") != std::string::npos ||
                    line.find("suite settings file") != std::string::npos)
            << line;
}

TEST_F(CleanUp, BackupOfSingleAndFolderRuns) {
    f_.pdatbkupdir = "C:\\bk";
    auto a = file("qel/P0001.pdat", 0, "first");
    EXPECT_EQ(BackupPdat(f_, "C:\\qel\\P0001.pdat", "C:\\bk"), -1);  // switched off
    f_.pdatbkup = 1;
    BackupStep(f_, 0, {"C:\\qel\\P0001.pdat"});
    EXPECT_EQ(qel_test::read_file(c_ / "bk" / "P0001.pdat"), "first");
    tree_.write("C/qel/P0001.pdat", "second");
    EXPECT_EQ(BackupPdat(f_, "C:\\qel\\P0001.pdat", "C:\\bk"), -2);
    EXPECT_EQ(qel_test::read_file(c_ / "bk" / "P0001.pdat"), "first");
    // Folder run: the folder's name becomes the backup's sub-folder.
    file("data/job9/P1.pdat", 0, "1");
    file("data/job9/I1.txt", 0, "i");
    BackupStep(f_, 1, {"C:\\data\\job9\\I1.txt", "C:\\data\\job9\\P1.pdat"});
    EXPECT_EQ(tree_of(c_ / "bk" / "job9"), (std::set<std::string>{"I1.txt", "P1.pdat"}));
    // The same folder run from the debug screen: into the backup folder itself.
    f_.runMode = 0;
    BackupStep(f_, 1, {"C:\\data\\job9\\I1.txt", "C:\\data\\job9\\P1.pdat"});
    EXPECT_EQ(qel_test::read_file(c_ / "bk" / "P1.pdat"), "1");
    EXPECT_EQ(qel_test::read_file(c_ / "bk" / "I1.txt"), "i");
    f_.runMode = 2;
    // No file listed: nothing copied, a critical line.
    critical_.clear();
    BackupStep(f_, 1, {});
    EXPECT_EQ(critical_.size(), 1u);
    // A print folder's name of 101 bytes backs up nothing: never into the backup of the
    // folder its first 100 bytes name, which already holds a print.
    const std::string name100(100, 'n');
    file("bk/" + name100 + "/P1.pdat", 0, "earlier print");
    file("data/" + name100 + "x/P1.pdat", 0, "this print");
    critical_.clear();
    BackupStep(f_, 1, {"C:\\data\\" + name100 + "x\\P1.pdat"});
    EXPECT_EQ(critical_.size(), 1u);
    EXPECT_EQ(qel_test::read_file(c_ / "bk" / name100 / "P1.pdat"), "earlier print");
    EXPECT_FALSE(fs::exists(c_ / "bk" / (name100 + "x")));
    // 100 bytes are a name used whole.
    file("data/" + name100 + "/P2.pdat", 0, "2");
    BackupStep(f_, 1, {"C:\\data\\" + name100 + "\\P2.pdat"});
    EXPECT_EQ(qel_test::read_file(c_ / "bk" / name100 / "P2.pdat"), "2");
    // A backup folder that cannot be made.
    critical_.clear();
    f_.pdatbkupdir = "C:\\qel\\P0001.pdat\\sub";
    BackupStep(f_, 0, {"C:\\qel\\P0001.pdat"});
    EXPECT_EQ(critical_.size(), 1u);
}

TEST_F(CleanUp, HelpFileOfTheQuestionMarkOption) {
    EXPECT_EQ(ParseOptions(f_, {"prog", "-?"}), RunKind::none);
    auto text = qel_test::read_file(c_ / "qel" / "quill_mark_help.txt");
    ASSERT_TRUE(text);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text->size()) {
        size_t e = text->find("\r\n", pos);
        ASSERT_NE(e, std::string::npos) << "every line ends with CR LF";
        lines.push_back(text->substr(pos, e - pos));
        pos = e + 2;
    }
    ASSERT_EQ(lines.size(), 76u);
    EXPECT_EQ(lines[0], sj("通常の使用方法"));
    EXPECT_EQ(lines[1], "quill_mark -p <output file path>");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[40], sj("      -?                      :   ヘルプファイル出力"));
    EXPECT_EQ(lines[41], "");
    EXPECT_EQ(lines[42], sj("  印刷オフセットの指定"));
    EXPECT_EQ(lines[52], sj("  ＯＣＲフォント指定"));
    EXPECT_EQ(lines[67], sj("  デバッグ使用方法(他のオプションと併用する場合は、デバッグオプションは最後に書く)"));
}

}  // namespace
