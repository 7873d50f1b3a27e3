// The program keys of kvterm.txt (winjob .. winjob4): a key the file does not name keeps its
// start value resolved as a written one would be, so a settings file that names only the
// text window program (as the top README's does) still finds the form window program of
// the suite folder and turns form windows on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/kvt.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"
#include "support/ui_log.h"

using namespace kvt;

namespace fs = std::filesystem;

namespace {

// Boxes of the UI log whose caption is the given text.
int count_caption(const qel_test::UiCapture& ui, const std::string& caption) {
    int n = 0;
    for (const auto& l : ui.lines())
        if (l.find("|" + caption + "|") != std::string::npos) ++n;
    return n;
}

TEST(ProgramKeys, StartValuesAreResolvedAsWrittenOnes) {
    // A program carrying version 1.0.0.0 plays the form window program; the frame's own
    // version is set to that, so a found form program turns form windows on.
    const fs::path program = fs::path(QEL_BIN_DIR) / "kvhost";
    struct Case {
        const char* name;
        std::string settings;
        std::vector<const char*> files;  // below the drive tree, each a copy of the program
        const char* cwd;                 // the frame's current folder
        std::string winjob2;
        int gpx_flag;
        std::string winjob3;
    } cases[] = {
        // The README's two lines, the suite installed with the programs' Windows names.
        {"README settings, installed names", "$host = 192.0.2.10:2300\r\n$winjob = kvtw.exe\r\n",
         {"C/qel/kvtw.exe", "C/qel/kvgp2.exe", "C/qel/kvhost.exe"}, "C:\\", "C:\\qel\\kvgp2.exe", 1,
         "C:\\qel\\kvhost.exe"},
        // Programs as built here, without ".exe".
        {"programs without their ending", "$host = h\r\n", {"C/qel/kvgp2", "C/qel/kvhost"}, "C:\\",
         "C:\\qel\\kvgp2.exe", 1, "C:\\qel\\kvhost.exe"},
        // The drive root comes first, as for a written name.
        {"program in the drive root", "$host = h\r\n", {"C/kvgp2.exe"}, "C:\\", "C:\\kvgp2.exe", 1, "kvhost.exe"},
        // Another current folder holding a copy does not matter: the suite folder does.
        {"current folder elsewhere", "$host = h\r\n", {"C/qel/kvgp2.exe", "D/work/kvgp2.exe"}, "D:\\work",
         "C:\\qel\\kvgp2.exe", 1, "kvhost.exe"},
        // Nothing installed: the start values stay, quietly, and form windows stay off.
        {"nothing installed", "$host = h\r\n", {}, "C:\\", "kvgp2.exe", 0, "kvhost.exe"},
        // A written value goes its own way (the bang suffix after it), as before.
        {"written value with its bang", "$host = h\r\n$winjob2 = kvgp2.exe!x\r\n", {"C/qel/kvgp2.exe"}, "C:\\",
         "C:\\qel\\kvgp2.exe x", 0, "kvhost.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qel_test::DriveTree tree;
        fs::create_directories(tree.drive('C') / "qel");
        fs::create_directories(tree.drive('D') / "work");
        for (const char* f : c.files) {
            fs::create_directories((tree.root() / f).parent_path());
            fs::copy_file(program, tree.root() / f);
        }
        tree.write("C/qel/kvterm.txt", c.settings);
        ASSERT_TRUE(plat::path::set_current_directory(c.cwd));
        Kvt k;
        k.opt.SysDrv = "C:";
        k.opt.own_path = "C:\\qel\\kvt.exe";
        k.opt.edition = 100;
        qel_test::UiCapture ui;
        ASSERT_EQ(read_term_settings(k), 0);
        EXPECT_EQ(k.set.winjob2, c.winjob2);
        EXPECT_EQ(k.set.gpx_flag, c.gpx_flag);
        EXPECT_EQ(k.set.job2_version, c.gpx_flag ? 100 : (c.files.empty() ? -1 : k.set.job2_version));
        EXPECT_EQ(k.set.winjob3, c.winjob3);
        EXPECT_EQ(k.set.winjob4, "wrvx.exe") << "missing: the start value stays";
        // A start value that finds nothing is not reported: the user wrote nothing.
        EXPECT_EQ(count_caption(ui, "Winjob Check"), 0);
        // Read again (the frame does after the host-name setter): the same values.
        ASSERT_EQ(read_term_settings(k), 0);
        EXPECT_EQ(k.set.winjob2, c.winjob2);
    }
}

}  // namespace
