// The file copies of ESC [ 210 W (F24): single copies and copy lists in a temporary drive
// tree, with the deletions of the sources, and the refusals that keep every copy and
// deletion inside the tree.
#include <filesystem>
#include <vector>

#include "forms/copies.h"
#include "forms/requests.h"
#include "forms/wndproc.h"
#include "forms_fixture.h"
#include "support/test_support.h"

namespace {

using namespace forms_test;
namespace fs = std::filesystem;

struct Copies : FormsTest {
    qel_test::DriveTree tree;
    fs::path C(const std::string& rel) const { return tree.root() / "C" / rel; }
    fs::path D(const std::string& rel) const { return tree.root() / "D" / rel; }
    void file(const fs::path& p, const std::string& text = "data") const {
        fs::create_directories(p.parent_path());
        tree.write(fs::relative(p, tree.root()), text);
    }
    std::string read(const fs::path& p) const { return qel_test::read_file(p).value_or("<missing>"); }
    int32_t single(int status, const std::string& src, const std::string& dst) {
        k.rq.s210 = status;
        k.rq.src210 = src;
        k.rq.dst210 = dst;
        return run_copy_request(k);
    }
    int32_t list(int status, const std::string& lines) {
        file(C("lists/copy.lst"), lines);
        k.rq.s210 = status;
        k.rq.t210 = "C:\\lists\\copy.lst";
        return run_copy_request(k);
    }
    std::string boxes() const {
        std::string s;
        for (const auto& b : rec.boxes) s += plat::text::cp932_to_utf8(b.caption) + ": " + plat::text::cp932_to_utf8(b.text) + "\n";
        return s;
    }
};

TEST_F(Copies, SingleCopiesByStatus) {
    struct Case {
        int status;
        bool source_kept, folder_kept;
    } cases[] = {{0, true, true}, {1, false, true}, {2, false, false}, {3, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        file(C("out/job/a.txt"), "A" + std::to_string(c.status));
        file(C("out/job/other.txt"));
        fs::remove_all(D("in"));
        fs::create_directories(D("in"));
        // The destination folder is made one level below an existing one.
        EXPECT_EQ(single(c.status, "C:\\out\\job\\a.txt", "D:\\in\\new\\b.txt"), 0) << boxes();
        EXPECT_EQ(read(D("in/new/b.txt")), "A" + std::to_string(c.status));
        EXPECT_EQ(fs::exists(C("out/job/a.txt")), c.source_kept);
        EXPECT_EQ(fs::exists(C("out/job/other.txt")), c.folder_kept);
        EXPECT_EQ(k.rq.s210, R210_IDLE);
    }
    EXPECT_TRUE(rec.boxes.empty()) << boxes();
}

TEST_F(Copies, SingleCopyFailures) {
    file(C("out/a.txt"));
    EXPECT_EQ(single(1, "C:\\out\\missing.txt", "D:\\x.txt"), -1);
    EXPECT_EQ(plat::text::cp932_to_utf8(rec.boxes.back().caption), "Do210S実行エラー");
    EXPECT_EQ(single(1, "C:\\out\\a.txt", "D:\\no\\such\\x.txt"), -2);  // two levels missing
    // A copy that fails (the target is a folder) deletes nothing, also with status 2.
    fs::create_directories(D("dir/x.txt"));
    EXPECT_EQ(single(2, "C:\\out\\a.txt", "D:\\dir\\x.txt"), -3);
    EXPECT_TRUE(fs::exists(C("out/a.txt")));
    EXPECT_EQ(single(1, "C:\\out\\a.txt", "D:\\dir\\x.txt"), -3);
    EXPECT_TRUE(fs::exists(C("out/a.txt")));
    // A copy onto itself would delete the only copy.
    EXPECT_EQ(single(1, "C:\\out\\a.txt", "c:\\OUT\\a.txt"), -3);
    EXPECT_TRUE(fs::exists(C("out/a.txt")));
    EXPECT_EQ(rec.boxes.size(), 5u) << boxes();
}

// Paths that would leave the tree or go through a link are refused before anything is
// copied or deleted.
TEST_F(Copies, PathsOutsideTheTreeAreRefused) {
    qel_test::TempDir outside;
    tree.write("C/out/a.txt", "data");
    fs::create_directories(D("ok"));
    std::error_code ec;
    fs::create_directory_symlink(outside.path(), D("ext"), ec);
    ASSERT_FALSE(ec);
    fs::create_directory_symlink(D("ok"), D("alias"), ec);
    ASSERT_FALSE(ec);
    const std::string bad[] = {"D:\\ok\\..\\..\\x.txt", "D:\\ok\\...\\x.txt", "D:\\ext\\x.txt", "D:\\alias\\x.txt",
                               "\\\\server\\share\\x.txt", "  "};
    for (const std::string& dst : bad) {
        SCOPED_TRACE(dst);
        EXPECT_FALSE(refuse_path(dst).empty());
        rec.boxes.clear();
        EXPECT_EQ(single(1, "C:\\out\\a.txt", dst), -3);
        ASSERT_EQ(rec.boxes.size(), 1u);
        EXPECT_NE(rec.boxes[0].text.find(sj("エラーコード(5)")), std::string::npos);
        EXPECT_TRUE(fs::exists(C("out/a.txt")));
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_FALSE(fs::exists(D("ok/x.txt")));
    // A source reached through a link is refused too.
    tree.write("D/ok/s.txt", "s");
    EXPECT_EQ(single(1, "D:\\alias\\s.txt", "D:\\t.txt"), -3);
    EXPECT_TRUE(fs::exists(D("ok/s.txt")));
    EXPECT_TRUE(refuse_path("D:\\ok\\s.txt").empty());
}

// The folder deletion of status 2: never a drive root, the suite folder (or a folder holding
// it), a folder holding the copy just made, or a folder reached through a link.
TEST_F(Copies, FolderDeletionIsGuarded) {
    struct Case {
        const char* src_rel;  // below the drive tree
        const char* src;
        const char* dst;
        const char* kept;     // must still exist afterwards
    } cases[] = {
        {"C/a.txt", "C:\\a.txt", "D:\\r1.txt", "C"},
        {"C/qel/s.txt", "C:\\qel\\s.txt", "D:\\r2.txt", "C/qel"},
        {"C/keep/a.txt", "C:\\keep\\a.txt", "C:\\keep\\copy.txt", "C/keep/copy.txt"},
    };
    tree.write("C/qel/kvgp2term.txt", "debug=0\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        tree.write(c.src_rel, "x");
        EXPECT_EQ(single(2, c.src, c.dst), 0) << boxes();
        EXPECT_TRUE(fs::exists(tree.root() / c.kept));
    }
    EXPECT_TRUE(fs::exists(C("qel/kvgp2term.txt")));
    EXPECT_FALSE(refuse_tree("C:\\", "D:\\x").empty());
    EXPECT_FALSE(refuse_tree("C:\\qel", "D:\\x").empty());
    EXPECT_FALSE(refuse_tree("C:\\keep", "C:\\keep\\sub\\x").empty());
    EXPECT_TRUE(refuse_tree("C:\\keep", "D:\\x").empty());
}

// Copies whose deletion or replaced destination the suite's deletion rule refuses: moving
// a program, a library or a settings file out of the suite folder, copying over the form
// window's settings, and (statuses 2 and 6) deleting a folder of the suite folder that holds
// a program. A refused move or overwrite is refused whole (nothing copied, nothing deleted,
// the copy failure box with error code 5); a refused folder deletion leaves the folder and
// keeps the copy. Data files below the suite folder move as ever.
TEST_F(Copies, DeletesAndOverwritesTheDeletionRuleRefuses) {
    file(C("qel/Tolvane.exe"), "program");
    file(C("qel/Zumelk.dll"), "library");
    file(C("qel/quill_mark.inf"), "[IMAGE]");
    file(C("qel/kvgp2term.txt"), "debug=0");
    file(C("qel/DoExcel/TabWright.exe"), "program");
    file(C("qel/DoExcel/sheet.csv"), "a,b");
    file(C("data/new.txt"), "new");
    struct Case {
        int status;
        std::string request;  // single: "src*dst"; list: the list's text
        int32_t result;
        std::vector<fs::path> kept;
        fs::path not_made;
    } cases[] = {
        {1, "C:\\qel\\Tolvane.exe*D:\\got\\Tolvane.exe", -3, {C("qel/Tolvane.exe")}, D("got/Tolvane.exe")},
        {1, "c:\\QEL\\quill_mark.inf*D:\\got\\q.inf", -3, {C("qel/quill_mark.inf")}, D("got/q.inf")},
        {0, "C:\\data\\new.txt*C:\\qel\\kvgp2term.txt", -3, {C("qel/kvgp2term.txt")}, {}},
        {3, "C:\\data\\new.txt*C:\\qel\\DoExcel\\TabWright.exe", -3, {C("qel/DoExcel/TabWright.exe")}, {}},
        {5, "C:\\qel\\Zumelk.dll,D:\\got\\Zumelk.dll\r\n", -5, {C("qel/Zumelk.dll")}, D("got/Zumelk.dll")},
        {4, "C:\\data\\new.txt,C:\\qel\\Zumelk.dll\r\n", -5, {C("qel/Zumelk.dll")}, {}},
        {2, "C:\\qel\\DoExcel\\sheet.csv*D:\\got\\sheet.csv", 0, {C("qel/DoExcel/TabWright.exe"), C("qel/DoExcel/sheet.csv"), D("got/sheet.csv")}, {}},
        {6, "C:\\qel\\DoExcel\\sheet.csv,D:\\got\\sheet6.csv\r\n", 0, {C("qel/DoExcel/TabWright.exe"), C("qel/DoExcel/sheet.csv"), D("got/sheet6.csv")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        rec.boxes.clear();
        std::vector<std::string> before;
        for (const fs::path& p : c.kept) before.push_back(read(p));
        int32_t r;
        if (c.status <= 3) {
            const auto star = c.request.find('*');
            r = single(c.status, c.request.substr(0, star), c.request.substr(star + 1));
        } else {
            r = list(c.status, c.request);
        }
        EXPECT_EQ(r, c.result) << boxes();
        for (size_t i = 0; i < c.kept.size(); ++i) {
            if (c.kept[i].parent_path() == D("got")) {
                EXPECT_TRUE(fs::exists(c.kept[i])) << c.kept[i];
            } else {
                EXPECT_EQ(read(c.kept[i]), before[i]) << c.kept[i];
            }
        }
        if (!c.not_made.empty()) {
            EXPECT_FALSE(fs::exists(c.not_made));
        }
        if (c.result < 0) {
            ASSERT_EQ(rec.boxes.size(), 1u) << boxes();
            EXPECT_NE(rec.boxes[0].text.find(sj("エラーコード(5)")), std::string::npos) << boxes();
        } else {
            EXPECT_TRUE(rec.boxes.empty()) << boxes();
        }
    }
    EXPECT_EQ(read(C("data/new.txt")), "new");
    // A data file of a suite sub-folder moves; its folder (no program in it) goes with status 2.
    file(C("qel/krzaimu/job/p.dat"), "print data");
    EXPECT_EQ(single(1, "C:\\qel\\krzaimu\\job\\p.dat", "D:\\got\\p.dat"), 0) << boxes();
    EXPECT_FALSE(fs::exists(C("qel/krzaimu/job/p.dat")));
    file(C("qel/krzaimu/job/q.dat"), "print data");
    EXPECT_EQ(single(2, "C:\\qel\\krzaimu\\job\\q.dat", "D:\\got\\q.dat"), 0) << boxes();
    EXPECT_FALSE(fs::exists(C("qel/krzaimu/job")));
    EXPECT_EQ(read(D("got/q.dat")), "print data");
    EXPECT_TRUE(fs::is_directory(C("qel/krzaimu")));
    EXPECT_FALSE(refuse_tree("C:\\qel\\DoExcel", "D:\\x").empty());
    EXPECT_TRUE(refuse_tree("C:\\qel\\krzaimu", "D:\\x").empty());
}

TEST_F(Copies, CopyLists) {
    // Blanks around the comma; status 5 deletes each source after its copy.
    file(C("src/a.txt"), "a");
    file(C("src/b.txt"), "b");
    EXPECT_EQ(list(5, "C:\\src\\a.txt , D:\\dst\\a.txt\r\n\tC:\\src\\b.txt,D:\\dst\\b.txt \r\n"), 0) << boxes();
    EXPECT_EQ(read(D("dst/a.txt")), "a");
    EXPECT_EQ(read(D("dst/b.txt")), "b");
    EXPECT_FALSE(fs::exists(C("src/a.txt")));
    EXPECT_FALSE(fs::exists(C("src/b.txt")));
    EXPECT_TRUE(rec.boxes.empty());

    // A second line without a comma: the first is copied, the box for line two, -3.
    file(C("src/c.txt"), "c");
    EXPECT_EQ(list(4, "C:\\src\\c.txt,D:\\dst\\c.txt\nno comma here\n"), -3);
    EXPECT_EQ(read(D("dst/c.txt")), "c");
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_NE(rec.boxes[0].text.find("no comma here"), std::string::npos);
    rec.boxes.clear();
    EXPECT_EQ(list(4, "C:\\src\\c.txt, \n"), -4);
    // A line longer than a list line is refused whole, nothing copied.
    const std::string long_dst = "D:\\dst\\" + std::string(600, 'x') + ".txt";
    EXPECT_EQ(list(4, "C:\\src\\c.txt," + long_dst + "\n"), -3);
    EXPECT_EQ(list(4, "C:\\src\\missing.txt,D:\\dst\\m.txt\n"), -5);
    EXPECT_EQ(list(4, "C:\\src\\c.txt,D:\\..\\..\\m.txt\n"), -5);
    k.rq.s210 = 4;
    k.rq.t210 = "C:\\lists\\none.lst";
    EXPECT_EQ(run_copy_request(k), -1);

    // Status 6 deletes the last source's folder, unless it holds a destination; a failure
    // on the way deletes nothing.
    file(C("batch/one.txt"), "1");
    file(C("batch/two.txt"), "2");
    EXPECT_EQ(list(6, "C:\\batch\\one.txt,D:\\got\\one.txt\nC:\\batch\\two.txt,D:\\got\\two.txt"), 0) << boxes();
    EXPECT_EQ(read(D("got/two.txt")), "2");
    EXPECT_FALSE(fs::exists(C("batch")));
    file(C("batch/one.txt"), "1");
    EXPECT_EQ(list(6, "C:\\batch\\one.txt,D:\\got\\one.txt\nC:\\batch\\gone.txt,D:\\got\\gone.txt\n"), -5);
    EXPECT_TRUE(fs::exists(C("batch/one.txt")));
    EXPECT_EQ(list(6, "C:\\batch\\one.txt,C:\\batch\\sub\\one.txt\n"), 0);
    EXPECT_TRUE(fs::exists(C("batch/sub/one.txt")));
    EXPECT_EQ(list(6, ""), 0);  // an empty list names no folder
    EXPECT_TRUE(fs::exists(tree.root() / "C/lists"));
}

// F24 runs the stored request through the window's key step; a failed copy ends the window.
TEST_F(Copies, F24RunsTheRequestAndAFailureEndsTheWindow) {
    file(C("out/a.txt"), "a");
    esc210(k, 0, 1, "C:\\out\\a.txt*D:\\a.txt");
    ASSERT_EQ(k.rq.s210, 1);
    EXPECT_TRUE(special_key(k, kMain, 0x87));
    EXPECT_EQ(read(D("a.txt")), "a");
    EXPECT_FALSE(fs::exists(C("out/a.txt")));
    EXPECT_FALSE(k.st.ending);
    esc210(k, 0, 0, "C:\\out\\a.txt*D:\\b.txt");
    EXPECT_TRUE(special_key(k, kMain, 0x87));
    EXPECT_TRUE(k.st.ending);
    EXPECT_EQ(k.rq.s210, R210_IDLE);
    // The end of the window posted the quit: the message loop takes it, as the program's
    // does, so later tests of this program find no quit pending.
    plat::win::run_message_loop();
}

}  // namespace

namespace {

// In the developer's 210 test (test mode 2) the request's paths are shown before the copy:
// source and destination of a single copy, the list file of a list copy; outside it none.
TEST_F(Copies, TestModeTwoShowsTheRequestFirst) {
    file(C("out/a.txt"), "A");
    k.st.test_mode = 2;
    EXPECT_EQ(single(0, "C:\\out\\a.txt", "C:\\in\\b.txt"), 0) << boxes();
    EXPECT_EQ(read(C("in/b.txt")), "A");
    EXPECT_EQ(boxes(), "210コマンド(Single From): C:\\out\\a.txt\n210コマンド(Single To): C:\\in\\b.txt\n");
    rec.boxes.clear();
    EXPECT_EQ(list(4, "C:\\out\\a.txt,C:\\in\\c.txt\r\n"), 0) << boxes();
    EXPECT_EQ(read(C("in/c.txt")), "A");
    ASSERT_FALSE(rec.boxes.empty());
    EXPECT_EQ(boxes().rfind("210コマンド(List): C:\\lists\\copy.lst\n", 0), 0u) << boxes();
    rec.boxes.clear();
    k.st.test_mode = 3;
    EXPECT_EQ(single(0, "C:\\out\\a.txt", "C:\\in\\d.txt"), 0) << boxes();
    EXPECT_TRUE(rec.boxes.empty()) << boxes();
}

}  // namespace
