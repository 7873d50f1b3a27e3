// The real print program's run end on a temporary drive tree: every early exit and refusal
// of a print run leaves every print data file and folder where it was, whatever clean-up
// mode the settings name, and ends with exit code 1; mode 9 never deletes the configured
// print data folder itself; a print order file naming a missing file says so and cleans
// nothing up; clean-up masks with blanks around their separators; a stray program keeps
// only its own folder; the preview clean-up keeps the suite's programs and settings;
// several runs at once on one drive tree keep each other's data, outputs and logs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/image/image.h"
#include "job_test.h"
#include "program_fixture.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using plat::text::sj;

namespace {

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new job_test::ProgramEnv("print_job_test_runs"));

using job_test::have_cups;

#define NEED_CUPS()                                                                            \
    if (!have_cups())                                                                          \
    GTEST_SKIP() << "CUPS_SERVER is not set: these runs need the private CUPS server that "    \
                    "./run test starts (tools/cups/qel-cups start DIR)"

std::string page(int16_t paper) {
    PdatBuilder b;
    b.paper(0, paper, paper, 1).line(1, 160, 160, 800, 160, 0xFFFF).end();
    return b.bytes();
}

void age(const fs::path& p, int seconds) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// Every entry below a folder (relative generic paths, with the size of each file).
std::map<std::string, uintmax_t> snapshot(const fs::path& root) {
    std::map<std::string, uintmax_t> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).generic_string();
        out[rel] = it->is_regular_file() ? it->file_size() : 0;
    }
    return out;
}

class Runs : public job_test::ProgramFixture {
protected:
    fs::path c() const { return tree_.drive('C'); }
    // The texts of the boxes the run showed (UTF-8, line ends as "\n").
    std::vector<std::string> boxes() {
        std::vector<std::string> out;
        for (const auto& line : log())
            if (line.rfind("box|", 0) == 0) out.push_back(line);
        return out;
    }
    bool box_with(const std::string& utf8) {
        for (const auto& b : boxes())
            if (b.find(utf8) != std::string::npos) return true;
        return false;
    }
    // The job logs (UTF-16LE files) as UTF-8 texts.
    std::vector<std::string> job_logs(const char* prefix) {
        std::vector<std::string> out;
        if (!fs::exists(qel_ / "plog")) return out;
        for (auto& e : fs::directory_iterator(qel_ / "plog")) {
            if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
            out.push_back(plat::text::utf16_to_utf8(
                plat::text::decode_utf16le(qel_test::read_file(e.path()).value_or(""))));
        }
        return out;
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }
    // Every job log of the runs so far, as one UTF-8 text.
    std::string job_log_text() {
        std::string all;
        for (const auto& l : job_logs("plog_")) all += l;
        return all;
    }
};

// ---- every early exit with every clean-up mode -----------------------------------------

struct EarlyExit {
    const char* name;
    std::string entries;  // the -p value
    const char* box;      // a text of the box that shows the run stopped there (UTF-8)
    bool folder = true;       // the run ends with a path kind other than 0 (the folder clean-up)
    std::string before = {};  // an item before -p
    bool value = true;        // false: -p is the last item, without its value
};

// A print order file of a 100-byte name (the longest a "-plist=" item takes, 107 bytes in
// all) whose KeyMax is 0.
const std::string kLongPlist = "C:\\qel\\bunsho\\" + std::string(82, 'L') + ".inf";

class EarlyExits : public Runs, public ::testing::WithParamInterface<EarlyExit> {
protected:
    // The print data of the office: two jobs and a loose file in the clean-up folder, odd
    // folders for the refusals, old print data in the suite folder. All of it is old
    // enough for every mode and for the single-run clean-up.
    void lay_data() {
        fs::remove_all(c() / "qel" / "bunsho");
        for (const char* f : {"qel/bunsho/jobA/P001.pdat", "qel/bunsho/jobB/P001.pdat", "qel/bunsho/jobB/I001.txt",
                              "qel/bunsho/loose.pdat", "qel/bunsho/plist0/P001.pdat",
                              "qel/bunsho/plistgone/P001.pdat", "qel/old.pdat"})
            tree_.write(std::string("C/") + f, page(140));
        tree_.write("C/qel/bunsho/plist0/plist.inf", "[PrintData]\r\nKeyMax=0\r\n1=P001.pdat\r\n");
        tree_.write("C/qel/bunsho/" + kLongPlist.substr(14), "[PrintData]\r\nKeyMax=0\r\n1=P001.pdat\r\n");
        tree_.write("C/qel/bunsho/plistgone/plist.inf", "[PrintData]\r\nKeyMax=2\r\n1=none1.pdat\r\n2=none2.pdat\r\n");
        fs::create_directories(c() / "qel" / "bunsho" / "empty");
        for (auto it = fs::recursive_directory_iterator(c() / "qel" / "bunsho");
             it != fs::recursive_directory_iterator(); ++it)
            age(it->path(), 7200);
        age(c() / "qel" / "bunsho", 7200);
        age(c() / "qel" / "old.pdat", 7200);
    }
};

TEST_P(EarlyExits, LeaveEveryPrintDataInEveryCleanUpMode) {
    const EarlyExit& e = GetParam();
    // C:\vpdf blocked by a file: the PDF folder cannot be made.
    tree_.write("C/vpdf", "not a folder");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    // The clean-up mode decides only the folder clean-up: a run that ends with path kind 0
    // would take the single-run clean-up in every mode, so two modes that delete folders
    // stand for the rest there.
    std::vector<int> modes{2, 9};
    if (e.folder) modes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int mode : modes) {
        settings("[SETTING]\r\n$pbar=0\r\n$plog=1\r\n[QK2]\r\n$pdat2=" + std::to_string(mode) +
                 "\r\n$pdat2_time=0\r\n$pdat2_ext=*.pdat\r\n$pdat2_Folder=\\qel\\bunsho\r\n");
        lay_data();
        const auto before = snapshot(c() / "qel" / "bunsho");
        tree_.write("ui.txt", "");
        fs::remove(tree_.root() / "ui.log");
        std::vector<std::string> items{"-h", "0", "-p", e.entries};
        if (!e.value) items.pop_back();
        if (!e.before.empty()) items.insert(items.begin(), e.before);
        ASSERT_TRUE(run(items)) << e.name << " mode " << mode;
        EXPECT_TRUE(box_with(e.box)) << e.name << " mode " << mode << ": the run did not stop where meant";
        // Nothing asked for was printed: the caller learns it from the exit code.
        EXPECT_EQ(exit_code_, 1u) << e.name << " mode " << mode;
        EXPECT_EQ(snapshot(c() / "qel" / "bunsho"), before) << e.name << " mode " << mode;
        EXPECT_TRUE(fs::exists(c() / "qel" / "old.pdat")) << e.name << " mode " << mode;
        EXPECT_TRUE(fs::exists(c() / "vpdf")) << e.name << " mode " << mode;
    }
    // The job log says why nothing was deleted.
    bool said = false;
    for (auto& l : fs::directory_iterator(c() / "qel" / "plog")) {
        auto text = qel_test::read_file(l.path());
        std::string why = plat::text::encode_utf16le(plat::text::utf8_to_utf16("印刷を行わなかったため印刷データを削除しません"), false);
        if (text && text->find(why) != std::string::npos) said = true;
    }
    EXPECT_TRUE(said);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, EarlyExits,
    ::testing::Values(
        EarlyExit{"empty", "", "Under", false},
        EarlyExit{"missing", "", "Under", false, {}, false},
        EarlyExit{"three", "a.pdat,b.pdat,c.pdat", "Over", false},
        EarlyExit{"back", "C:\\qel\\bunsho\\jobA\\P001.pdat,C:\\qel\\none.pdat", "裏面印刷ファイル設定に異常", false},
        // An unknown code (as ",7") is refused with the entries, as a back file that is missing.
        EarlyExit{"backcode", "C:\\qel\\bunsho\\jobB,7", "裏面印刷ファイル設定に異常", false},
        EarlyExit{"front", "C:\\qel\\none.pdat", "表面印刷ファイル設定に異常", false},
        EarlyExit{"plist", "C:\\qel\\bunsho\\jobB,0", "が存在していません", false, "-plist=C:\\qel\\none.inf"},
        // 107 bytes: the whole name is the order file (its KeyMax stops the run); 150 bytes,
        // whose first 100 name that file: refused whole.
        EarlyExit{"plist107", "C:\\qel\\bunsho\\jobB,0", "KeyMaxが0以下", true, "-plist=" + kLongPlist},
        EarlyExit{"plist150", "C:\\qel\\bunsho\\jobB,0", "]は長すぎます (100 バイトまで)", false,
                  "-plist=" + kLongPlist + std::string(43, 'x')},
        EarlyExit{"kind", "C:\\qel\\none.pdat,C:\\qel\\bunsho\\jobA\\P001.pdat", "印刷ファイル指定に異常があります"},
        EarlyExit{"pdf", "C:\\qel\\bunsho\\jobB,2", "フォルダの作成に失敗しました"},
        EarlyExit{"code", "C:\\qel\\bunsho\\jobB,C:\\qel\\bunsho\\jobB\\P001.pdat", "引数が異常です"},
        EarlyExit{"keymax", "C:\\qel\\bunsho\\plist0,0", "KeyMaxが0以下"},
        EarlyExit{"nofile", "C:\\qel\\bunsho\\plistgone,0", "データファイルが存在しない"},
        EarlyExit{"nodata", "C:\\qel\\bunsho\\empty,0", "通常印刷処理を実行しますが"}));

// ---- mode 9 against the configured print data folder ------------------------------------

// The print data folder of the office holds a page of its own and two jobs waiting; mode 9
// deletes a printed folder inside it, never the folder itself however the run spells it.
struct ModeNineCase {
    const char* name;
    const char* configured;  // $pdat2_Folder; empty: the key left out (\qel\bunsho)
    const char* printed;     // the folder the -p entry names
    const char* gone;        // the one folder the clean-up may take (drive-relative), or ""
};

class ModeNine : public Runs, public ::testing::WithParamInterface<ModeNineCase> {};

TEST_P(ModeNine, NeverDeletesTheConfiguredFolderItself) {
    NEED_CUPS();
    const ModeNineCase& k = GetParam();
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    std::string qk2 = "[QK2]\r\n$pdat2=9\r\n$pdat2_time=0\r\n";
    if (*k.configured) qk2 += std::string("$pdat2_Folder=") + k.configured + "\r\n";
    settings("[SETTING]\r\n$pbar=0\r\n$plog=1\r\n" + qk2);
    // The same office inside the suite folder and outside it, each reachable by a link
    // from inside the suite folder.
    for (const char* root : {"C/qel/bunsho/", "C/data/bunsho/"})
        for (const char* f : {"P000.pdat", "jobA/P001.pdat", "jobB/P001.pdat", "jobB/I001.txt"})
            tree_.write(std::string(root) + f, page(140));
    fs::create_directory_symlink(c() / "qel" / "bunsho", c() / "qel" / "tobunsho");
    fs::create_directory_symlink(c() / "data" / "bunsho", c() / "qel" / "todata");
    std::map<std::string, std::map<std::string, uintmax_t>> want;
    for (const char* root : {"qel/bunsho", "data/bunsho"}) {
        auto snap = snapshot(c() / root);
        if (*k.gone && std::string(k.gone).rfind(root, 0) == 0) {
            const std::string job = std::string(k.gone).substr(std::string(root).size() + 1);
            std::erase_if(snap, [&](const auto& e) { return e.first == job || e.first.rfind(job + "/", 0) == 0; });
        }
        want[root] = snap;
    }
    ASSERT_TRUE(run({"-h", "0", "-p", std::string(k.printed) + ",0"}));
    EXPECT_EQ(exit_code_, 0u) << run_story();  // everything listed was printed
    for (const auto& [root, snap] : want) EXPECT_EQ(snapshot(c() / root), snap) << root;
    const std::string log = job_log_text();
    // The run was complete, so the clean-up was made; it refused the folder or took the job.
    EXPECT_NE(log.find("【pdat削除処理(複数データ指定時)】"), std::string::npos);
    EXPECT_EQ(log.find("削除しません(9)") != std::string::npos, *k.gone == '\0') << log;
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, ModeNine,
    ::testing::Values(
        ModeNineCase{"plain", "", "C:\\qel\\bunsho", ""},
        ModeNineCase{"dot", "", "C:\\qel\\bunsho\\.", ""},
        ModeNineCase{"case_and_separator", "", "c:\\QEL\\Bunsho\\", ""},
        ModeNineCase{"slashes", "", "C:/qel/bunsho//", ""},
        ModeNineCase{"dotdot", "", "C:\\qel\\bunsho\\jobA\\..", ""},
        ModeNineCase{"link", "", "C:\\qel\\tobunsho", ""},
        ModeNineCase{"setting_with_dotdot", "\\qel\\none\\..\\bunsho", "C:\\qel\\bunsho", ""},
        ModeNineCase{"setting_with_drive_and_case", "C:\\QEL\\BUNSHO\\", "C:\\qel\\bunsho", ""},
        ModeNineCase{"holds_the_setting", "C:\\qel\\bunsho\\jobB", "C:\\qel\\bunsho", ""},
        ModeNineCase{"outside_plain", "C:\\data\\bunsho", "C:\\data\\bunsho", ""},
        ModeNineCase{"outside_case_and_dot", "C:\\data\\bunsho", "C:\\DATA\\BUNSHO\\.", ""},
        ModeNineCase{"outside_through_a_link_in_the_suite", "C:\\data\\bunsho", "C:\\qel\\todata", ""},
        // The printed job itself still goes, inside and outside the suite folder.
        ModeNineCase{"printed_job", "", "C:\\qel\\bunsho\\jobA", "qel/bunsho/jobA"},
        ModeNineCase{"printed_job_outside", "C:\\data\\bunsho", "C:\\data\\bunsho\\jobA", "data/bunsho/jobA"}),
    [](const ::testing::TestParamInfo<ModeNineCase>& i) { return std::string(i.param.name); });

// ---- names that end in the byte 0x5C -------------------------------------------------------

// Folder names whose last character's second byte is 0x5C, the byte of "\" (表 95 5C,
// ソ 83 5C, 予 97 5C): mode 9 finds the configured folder where it is however either side
// is spelt, and never deletes it (nor a folder that holds it) with the jobs waiting in it.
// (A name cut at that byte led nowhere, and "cannot place it" counted as "does not hold it".)
struct TrailFolderCase {
    const char* name;
    const char* configured;  // $pdat2_Folder (UTF-8)
    const char* printed;     // the folder the -p entry names (UTF-8)
    const char* office;      // the folder that holds the waiting jobs, below C: (UTF-8)
};

class TrailFolders : public Runs, public ::testing::WithParamInterface<TrailFolderCase> {};

TEST_P(TrailFolders, ModeNineNeverDeletesTheConfiguredFolder) {
    NEED_CUPS();
    const TrailFolderCase& k = GetParam();
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    settings(sj(std::string("[SETTING]\r\n$pbar=0\r\n$plog=1\r\n[QK2]\r\n$pdat2=9\r\n$pdat2_time=0\r\n"
                            "$pdat2_Folder=") + k.configured + "\r\n"));
    // The office's folder: a page of its own and two jobs waiting.
    for (const char* f : {"P000.pdat", "jobA/P001.pdat", "jobB/P001.pdat", "jobB/I001.txt"})
        tree_.write(std::string("C/") + k.office + "/" + f, page(140));
    const auto want = snapshot(c() / k.office);
    // (arguments travel as UTF-8; the program reads its command line as CP932)
    ASSERT_TRUE(run({"-h", "0", "-p", std::string(k.printed) + ",0"}));
    EXPECT_EQ(exit_code_, 0u) << run_story();  // everything listed was printed
    EXPECT_EQ(snapshot(c() / k.office), want);
    // Nothing beside it was made (a name cut at its last byte names another folder).
    for (auto& e : fs::directory_iterator(c() / "qel")) {
        const std::string t = e.path().filename().string();
        const bool ascii = std::all_of(t.begin(), t.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
        EXPECT_TRUE(ascii || "qel/" + t == k.office) << t;
    }
    // The run was complete, so the clean-up was made, and it refused the folder.
    const std::string log = job_log_text();
    EXPECT_NE(log.find("【pdat削除処理(複数データ指定時)】"), std::string::npos) << log;
    EXPECT_NE(log.find("削除しません(9)"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, TrailFolders,
    ::testing::Values(
        TrailFolderCase{"dot", "\\qel\\帳表", "C:\\qel\\帳表\\.", "qel/帳表"},
        TrailFolderCase{"case", "\\qel\\帳表", "c:\\QEL\\帳表\\.", "qel/帳表"},
        TrailFolderCase{"slashes", "\\qel\\帳表", "C:/qel/帳表/.", "qel/帳表"},
        TrailFolderCase{"setting_with_separator", "\\qel\\帳表\\", "C:\\qel\\帳表\\.", "qel/帳表"},
        TrailFolderCase{"so", "\\qel\\ソ", "C:\\qel\\ソ\\.", "qel/ソ"},
        TrailFolderCase{"yo_with_drive", "C:\\qel\\予", "C:\\qel\\予\\.", "qel/予"},
        TrailFolderCase{"holds_the_setting", "\\qel\\帳表\\jobB", "C:\\qel\\帳表", "qel/帳表"}),
    [](const ::testing::TestParamInfo<TrailFolderCase>& i) { return std::string(i.param.name); });

// The backup of printed data into folders whose names end in the byte 0x5C: each copy
// lands inside its folder (it used to land beside it, "...表P001.pdat").
struct TrailBackupCase {
    const char* name;
    const char* backup;   // $pdatbkupdir (UTF-8)
    const char* printed;  // below this test's data folder: a folder (run of a folder) or a file
    const char* copy;     // where the copy of P001.pdat must be, below C: (UTF-8; a single
                          // file's run reads its entry lower-cased)
};

class TrailBackups : public Runs, public ::testing::WithParamInterface<TrailBackupCase> {};

TEST_P(TrailBackups, CopiesLandInsideTheFolder) {
    NEED_CUPS();
    const TrailBackupCase& k = GetParam();
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    settings(sj(std::string("[SETTING]\r\n$pbar=0\r\n$plog=1\r\n$pdatbkup=1\r\n$pdatbkupdir=") + k.backup +
                "\r\n[QK2]\r\n$pdat2=0\r\n"));
    tree_.write(data("帳表/P001.pdat"), page(140));
    tree_.write(data("job/P001.pdat"), page(140));
    std::string entry = win(k.printed);
    if (std::string(k.printed).find(".pdat") == std::string::npos) entry += ",0";
    ASSERT_TRUE(run({"-h", "0", "-p", entry}));
    EXPECT_EQ(exit_code_, 0u) << run_story();
    EXPECT_TRUE(fs::is_regular_file(c() / k.copy)) << k.copy;
    // Exactly one copy was made, the one asked for.
    int copies = 0;
    for (auto it = fs::recursive_directory_iterator(c()); it != fs::recursive_directory_iterator(); ++it) {
        std::string n = it->path().filename().string();  // UTF-8: ASCII letters folded alone
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (it->is_regular_file() && n.find("p001.pdat") != std::string::npos &&
            it->path().string().find(tag_) == std::string::npos)
            ++copies;
    }
    EXPECT_EQ(copies, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, TrailBackups,
    ::testing::Values(TrailBackupCase{"printed_folder_ends_in_5c", "C:\\bk", "帳表", "bk/帳表/P001.pdat"},
                      TrailBackupCase{"backup_folder_ends_in_5c", "C:\\予", "job", "予/job/P001.pdat"},
                      TrailBackupCase{"backup_folder_with_separator", "C:\\bk\\ソ\\", "job", "bk/ソ/job/P001.pdat"},
                      TrailBackupCase{"single_file", "C:\\予", "帳表\\P001.pdat", "予/p001.pdat"}),
    [](const ::testing::TestParamInfo<TrailBackupCase>& i) { return std::string(i.param.name); });

// ---- pages written as files ---------------------------------------------------------------

// A data file of the longest names a folder takes still gets its JPEG page beside it.
TEST_F(Runs, JpegPagesOfTheLongestNamesAreWritten) {
    NEED_CUPS();
    settings("[SETTING]\r\n$pbar=0\r\n$plog=0\r\n$jpeg=1\r\n$jdpi=30\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    for (size_t len : {253u, 254u, 255u}) {
        const std::string stem = "P" + std::string(len - 6, 'x');  // with ".pdat": len bytes
        tree_.write(data(stem + ".pdat"), page(140));
        ASSERT_TRUE(run({"-h", "0", "-p", win(stem + ".pdat")})) << len;
        EXPECT_EQ(exit_code_, 0u) << len << "\n" << run_story();
        // (the page is named after the entry, which the option loop lower-cases)
        EXPECT_TRUE(fs::is_regular_file(c() / tag_ / ("p" + stem.substr(1) + ".jpg"))) << len;
    }
    EXPECT_FALSE(box_with("JPEG保存エラー"));
    // The data and the pages, and no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(c() / tag_), fs::directory_iterator()), 6);
}

// A page that cannot be written for want of room says so with the name the user knows and
// the system's reason, never with a path of this machine.
TEST_F(Runs, AFullDiskIsReportedWithTheWindowsNameAndTheReason) {
    NEED_CUPS();
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    const struct Case {
        const char* name;
        const char* setting;
        std::string box;
    } cases[] = {
        {"jpeg", "$jpeg=1\r\n$jdpi=150\r\n",
         "■JPEG保存エラー(c:\\" + tag_ + "\\jpeg.jpg) : ディスクに十分な空き領域がありません。"},
        // (the page fits the writer's buffer: the write fails when the document ends)
        {"print", "", "EndDoc関数 Error = [EndDoc: ディスクに十分な空き領域がありません。]"},
    };
    for (const Case& k : cases) {
        settings(std::string("[SETTING]\r\n$pbar=0\r\n$plog=0\r\n") + k.setting);
        tree_.write(data(std::string(k.name) + ".pdat"), page(140));
        fs::remove(tree_.root() / "ui.log");
        {
            // Room for the program's small files, not for a page.
            qel_test::FileSizeLimit full(4096);
            ASSERT_TRUE(full.ok());
            ASSERT_TRUE(run({"-h", "0", "-p", win(std::string(k.name) + ".pdat")})) << k.name;
        }
        EXPECT_EQ(exit_code_, 1u) << k.name;
        EXPECT_TRUE(box_with(k.box)) << k.name;
        for (const auto& b : boxes()) {
            EXPECT_EQ(b.find(tree_.root().string()), std::string::npos) << b;
            EXPECT_EQ(b.find("qel-print-"), std::string::npos) << b;
        }
    }
}

// A page whose name is a link that leads out of the drive tree is refused by the path
// mapper: the box and the critical log give the reason Windows gives for a path it cannot
// find, never an empty one, and the file the link leads to stays as it was.
TEST_F(Runs, AJpegTargetOutOfTheTreeIsReportedWithItsReason) {
    NEED_CUPS();
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    settings("[SETTING]\r\n$pbar=0\r\n$plog=0\r\n$jpeg=1\r\n$jdpi=30\r\n");
    qel_test::TempDir outside;
    const fs::path kept = outside.path() / "kept.jpg";
    {
        std::ofstream(kept, std::ios::binary) << "not a page";
    }
    tree_.write(data("out.pdat"), page(140));
    fs::create_symlink(kept, c() / tag_ / "out.jpg");
    ASSERT_TRUE(run({"-h", "0", "-p", win("out.pdat")}));
    EXPECT_EQ(exit_code_, 1u);
    const std::string reason = "指定されたパスが見つかりません。";
    EXPECT_TRUE(box_with("■JPEG保存エラー(c:\\" + tag_ + "\\out.jpg) : " + reason)) << ::testing::PrintToString(boxes());
    // The critical log (UTF-16LE) holds the same reason.
    std::string utf16;
    for (char16_t ch : std::u16string(u"JPEG保存エラー")) utf16 += {static_cast<char>(ch & 0xFF), static_cast<char>(ch >> 8)};
    std::string reason16;
    for (char16_t ch : std::u16string(u"指定されたパスが見つかりません。")) reason16 += {static_cast<char>(ch & 0xFF), static_cast<char>(ch >> 8)};
    const std::string critical = qel_test::read_file(qel_ / "CriticalPLOG.txt").value_or("");
    const std::size_t at = critical.find(utf16);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(critical.find(reason16, at), std::string::npos);
    EXPECT_EQ(qel_test::read_file(kept), "not a page");
}

// ---- a print order file that names a missing file ---------------------------------------

TEST_F(Runs, AListedFileThatIsMissingIsReportedAndNothingIsCleanedUp) {
    NEED_CUPS();
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    for (int mode : {3, 9}) {
        settings("[SETTING]\r\n$pbar=0\r\n$plog=1\r\n[QK2]\r\n$pdat2=" + std::to_string(mode) +
                 "\r\n$pdat2_time=0\r\n$pdat2_Folder=\\" + tag_ + "\r\n");
        fs::remove_all(c() / tag_);
        fs::remove_all(qel_ / "plog");
        tree_.write(data("job/P001.pdat"), page(140));
        tree_.write(data("job/P002.pdat"), page(140));
        tree_.write(data("job/plist.inf"), "[PrintData]\r\nKeyMax=3\r\n1=P001.pdat\r\n2=P404.pdat\r\n3=P002.pdat\r\n");
        tree_.write(data("other/P009.pdat"), page(140));
        for (auto it = fs::recursive_directory_iterator(c() / tag_); it != fs::recursive_directory_iterator(); ++it)
            age(it->path(), 7200);
        const auto before = snapshot(c() / tag_);
        const auto jobs_before = job_ids();
        tree_.write("ui.txt", "");
        fs::remove(tree_.root() / "ui.log");
        ASSERT_TRUE(run({"-h", "0", "-p", win("job,0")})) << "mode " << mode;
        EXPECT_EQ(exit_code_, 1u) << "mode " << mode;
        // The two files that are there still print, as one document.
        auto jobs = new_jobs(jobs_before);
        ASSERT_EQ(jobs.size(), 1u) << "mode " << mode;
        EXPECT_EQ(pdf_pages(pdf_of(jobs[0])), 2) << "mode " << mode;
        // (the run reads its -p entry lower-cased)
        const std::string missing = "印刷データオープンまたは読み込みで例外発生(c:\\" + tag_ + "\\job\\P404.pdat)";
        EXPECT_TRUE(box_with(missing)) << "mode " << mode;
        const std::string log = job_log_text();
        EXPECT_NE(log.find(missing), std::string::npos) << "mode " << mode;
        EXPECT_NE(log.find("印刷が中止又は失敗したため印刷データを削除しません"), std::string::npos) << "mode " << mode;
        EXPECT_EQ(snapshot(c() / tag_), before) << "mode " << mode;
    }
}

// ---- clean-up masks with blanks around the separators -----------------------------------

struct MaskCase {
    const char* name;
    const char* value;    // $pdat2_ext as written in the settings file
    bool txt_goes;        // old.txt is deleted (old.pdat always is, old.csv never)
    const char* refused;  // the mask that gets a log line, or ""
};

class Masks : public Runs, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(Masks, BlanksAroundSeparatorsAreDroppedAndAnUnusableMaskIsLogged) {
    NEED_CUPS();
    const MaskCase& k = GetParam();
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    settings("[SETTING]\r\n$pbar=0\r\n$plog=1\r\n[QK2]\r\n$pdat2=7\r\n$pdat2_time=0\r\n$pdat2_Folder=\\" + tag_ +
             "\\clean\r\n$pdat2_ext=" + k.value + "\r\n");
    tree_.write(data("job/P001.pdat"), page(140));
    for (const char* f : {"clean/old.pdat", "clean/old.txt", "clean/old.csv"}) age(tree_.write(data(f), "x"), 7200);
    ASSERT_TRUE(run({"-h", "0", "-p", win("job,0")}));
    EXPECT_EQ(exit_code_, 0u) << run_story();
    std::map<std::string, uintmax_t> want{{"old.csv", 1}};
    if (!k.txt_goes) want["old.txt"] = 1;
    EXPECT_EQ(snapshot(c() / tag_ / "clean"), want);
    const std::string log = job_log_text();
    const std::string line = std::string("ファイルマスクに使えない文字があるため使用しません[") + k.refused + "]";
    if (*k.refused)
        EXPECT_NE(log.find(line), std::string::npos) << log;
    else
        EXPECT_EQ(log.find("ファイルマスクに使えない文字"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Values, Masks,
    ::testing::Values(MaskCase{"blank_after_comma", "\"*.pdat\", \"*.txt\"", true, ""},
                      MaskCase{"blanks_around_comma", "\"*.pdat\" ,  \"*.txt\"", true, ""},
                      MaskCase{"bare_masks_with_blanks", "*.pdat , *.txt", true, ""},
                      MaskCase{"as_written", "\"*.pdat\",\"*.txt\"", true, ""},
                      MaskCase{"quote_inside_a_mask", "\"*.pdat\",\"*.t\"xt\"", false, "*.t\"xt"}),
    [](const ::testing::TestParamInfo<MaskCase>& i) { return std::string(i.param.name); });

// ---- a stray program below the clean-up folder -------------------------------------------

struct StrayCase {
    const char* name;
    int mode;
    const char* program;         // where the program lies, below C:\qel\bunsho
    std::set<std::string> left;  // the entries of C:\qel\bunsho after the clean-up
    const char* refused;         // the path the refusal line names
};

class StrayProgram : public Runs, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayProgram, OnlyTheFolderHoldingItIsKept) {
    NEED_CUPS();
    const StrayCase& k = GetParam();
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_OFFICE\r\n");
    settings("[SETTING]\r\n$pbar=0\r\n$plog=1\r\n[QK2]\r\n$pdat2=" + std::to_string(k.mode) +
             "\r\n$pdat2_time=0\r\n$pdat2_ext=\"*.pdat\",\"job*\"\r\n$pdat2_Folder=\\qel\\bunsho\r\n");
    tree_.write(data("job/P001.pdat"), page(140));
    for (const char* f : {"jobA/P001.pdat", "jobB/P001.pdat", "loose.pdat"})
        tree_.write(std::string("C/qel/bunsho/") + f, page(140));
    tree_.write(std::string("C/qel/bunsho/") + k.program, "MZ");
    for (auto it = fs::recursive_directory_iterator(c() / "qel" / "bunsho"); it != fs::recursive_directory_iterator(); ++it)
        age(it->path(), 7200);
    ASSERT_TRUE(run({"-h", "0", "-p", win("job,0")}));
    EXPECT_EQ(exit_code_, 0u) << run_story();
    std::set<std::string> left;
    for (const auto& e : snapshot(c() / "qel" / "bunsho")) left.insert(e.first);
    EXPECT_EQ(left, k.left);
    const std::string log = job_log_text();
    EXPECT_NE(log.find(std::string("(suite program)[") + k.refused + "]"), std::string::npos) << log;
}

const std::set<std::string> kStrayKept = {"jobC", "jobC/sub", "jobC/sub/sub2", "jobC/sub/sub2/KVT.EXE"};

INSTANTIATE_TEST_SUITE_P(
    Modes, StrayProgram,
    ::testing::Values(
        StrayCase{"files_and_folders", 3, "jobC/sub/sub2/KVT.EXE", kStrayKept, "C:\\qel\\bunsho\\jobC"},
        StrayCase{"folders", 5, "jobC/sub/sub2/KVT.EXE",
                  [] { auto s = kStrayKept; s.insert("loose.pdat"); return s; }(), "C:\\qel\\bunsho\\jobC"},
        StrayCase{"old_by_mask", 6, "jobC/sub/sub2/KVT.EXE", kStrayKept, "C:\\qel\\bunsho\\jobC"},
        // A program in the clean-up folder itself: that is a program's folder, kept whole.
        StrayCase{"in_the_folder_itself", 3, "KVT.EXE",
                  {"KVT.EXE", "jobA", "jobA/P001.pdat", "jobB", "jobB/P001.pdat", "loose.pdat"}, "C:\\qel\\bunsho"}),
    [](const ::testing::TestParamInfo<StrayCase>& i) { return std::string(i.param.name); });

// ---- the preview clean-up the frame starts ------------------------------------------------

TEST_F(Runs, PreviewCleanUpInTheSuiteFolderKeepsProgramsAndSettings) {
    // Values the mapping screen's preview tab accepts: the preview folder is the suite folder.
    mapping("[DefaultPrinter]\r\nSelectPrinter=\r\n[PreviewPrinter]\r\nDrive=C:\\\r\nFolder=qel\\\r\n"
            "TitleHeader=\r\nFile=*.*\r\nDeleteTime=0\r\n");
    settings("[SETTING]\r\n$pbar=0\r\n");
    for (const char* f : {"kvt.exe", "kvtw.exe", "Zumelk.dll", "kvterm.txt", "kvtwterm.txt", "pofset.txt",
                          "DoExcel/TabWright.exe", "old.pdat", "Prev_1.pdf"})
        tree_.write(std::string("C/qel/") + f, "x");
    for (auto& e : fs::recursive_directory_iterator(qel_)) age(e.path(), 7200);
    ASSERT_TRUE(run({"-delprv"}));
    for (const char* kept : {"QuillmarkII.exe", "kvt.exe", "kvtw.exe", "Zumelk.dll", "quill_mark.inf",
                             "WinPrinterSet.inf", "kvterm.txt", "kvtwterm.txt", "pofset.txt",
                             "DoExcel/TabWright.exe"})
        EXPECT_TRUE(fs::exists(qel_ / kept)) << kept;
    // What the preview clean-up is there for still goes.
    EXPECT_FALSE(fs::exists(qel_ / "Prev_1.pdf"));
    EXPECT_FALSE(fs::exists(qel_ / "old.pdat"));
}

// ---- several runs at once on one drive tree ---------------------------------------------

class Parallel : public Runs {
protected:
    // Starts the program without waiting.
    std::optional<plat::process::Process> start(const std::vector<std::string>& args) {
        std::vector<std::string> items{"C:\\qel\\QuillmarkII.exe"};
        items.insert(items.end(), args.begin(), args.end());
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        return plat::process::start_host(qel_ / "QuillmarkII.exe", args, opt, plat::process::join_command_line(items));
    }
    // A JPEG file that is whole: start and end markers, and it decodes.
    static bool whole_jpeg(const fs::path& p) {
        auto bytes = qel_test::read_file(p);
        if (!bytes || bytes->size() < 4 || bytes->substr(0, 2) != "\xFF\xD8" ||
            bytes->substr(bytes->size() - 2) != "\xFF\xD9")
            return false;
        plat::image::Bitmap bmp;
        std::string error;
        return plat::image::decode_file(p.string(), plat::image::Kind::Jpeg, &bmp, &error) && !bmp.empty();
    }
    void jpeg_settings(int mode, const std::string& folder) {
        settings("[SETTING]\r\n$pbar=0\r\n$plog=1\r\n$jpeg=1\r\n$jdpi=30\r\n$jpath=C:\\jpg\\\r\n[QK2]\r\n$pdat2=" +
                 std::to_string(mode) + "\r\n$pdat2_time=0\r\n$pdat2_Folder=" + folder + "\r\n");
        mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
        fs::create_directories(c() / "jpg");
    }
};

// Runs of the same folder at once, each cleaning up the printed folder (mode 9): every run
// either prints the whole folder or finds it already printed and gone; none loses a page
// to another's clean-up, every job log is its own, every JPEG is whole.
class SameData : public Parallel, public ::testing::WithParamInterface<int> {};

TEST_P(SameData, EveryRunWholeEveryLogKept) {
    NEED_CUPS();
    const int runs = GetParam();
    jpeg_settings(9, "\\qel\\bunsho");
    const int pages = 5;
    for (int i = 1; i <= pages; ++i) tree_.write("C/qel/bunsho/jobS/P00" + std::to_string(i) + ".pdat", page(140));
    tree_.write("C/qel/bunsho/other/P001.pdat", page(140));
    std::vector<plat::process::Process> procs;
    for (int i = 0; i < runs; ++i) {
        auto p = start({"-h", "0", "-p", "C:\\qel\\bunsho\\jobS,0"});
        ASSERT_TRUE(p);
        procs.push_back(std::move(*p));
    }
    int succeeded = 0;
    for (auto& p : procs) {
        ASSERT_EQ(p.wait(180000), plat::process::WAIT_OBJECT_0) << "a run did not end in time";
        // 0 for a run that printed the folder, 1 for one that found it printed and gone.
        const auto code = p.exit_code();
        ASSERT_TRUE(code == 0u || code == 1u) << code.value_or(255);
        succeeded += code == 0u;
    }
    // One job log per run, none shared: each holds one start line and one end line.
    auto logs = job_logs("plog_");
    ASSERT_EQ(logs.size(), size_t(runs));
    int complete = 0;
    for (const auto& l : logs) {
        // (the explanation block names both lines too, indented)
        EXPECT_EQ(count(l, "■【 QuillmarkII印刷処理メインループ開始"), 1) << l;
        EXPECT_EQ(count(l, "\n【pdat削除処理終了】"), 1) << l;
        EXPECT_EQ(count(l, "印刷が中止又は失敗したため"), 0) << l;  // no run lost data mid-way
        complete += count(l, "【pdat削除処理(複数データ指定時)】");
    }
    EXPECT_GE(complete, 1);
    EXPECT_EQ(succeeded, complete);  // every run that printed all of it, and only those, ended with 0
    // Each run that printed kept a print log of its own.
    EXPECT_EQ(job_logs("jobs_").size(), size_t(complete));
    for (const auto& b : boxes()) {
        EXPECT_EQ(b.find("JPEG保存エラー"), std::string::npos) << b;
        EXPECT_EQ(b.find("LogFile Open Error"), std::string::npos) << b;
        EXPECT_EQ(b.find("例外"), std::string::npos) << b;
    }
    for (int i = 1; i <= pages; ++i)
        EXPECT_TRUE(whole_jpeg(c() / "jpg" / ("P00" + std::to_string(i) + ".jpg"))) << i;
    // No temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(c() / "jpg"), fs::directory_iterator()), pages);
    // The printed folder went once nobody printed it any more; the other job stays.
    EXPECT_FALSE(fs::exists(c() / "qel" / "bunsho" / "jobS"));
    EXPECT_TRUE(fs::exists(c() / "qel" / "bunsho" / "other" / "P001.pdat"));
}

INSTANTIATE_TEST_SUITE_P(Runs, SameData, ::testing::Values(2, 8));

// ---- mode 9 takes only what the run printed ---------------------------------------------

// A job folder in the print data folder: print data (with the information files of the
// first pages), and whatever else lies there or comes while the run prints.
struct KeepCase {
    const char* name;
    int pages;                        // P001.pdat ... printed
    std::vector<std::string> extra;   // in the folder from the start (relative)
    const char* plist;                // the folder's print order file, or ""
    std::vector<std::string> during;  // written while the run prints
    std::set<std::string> kept;       // what the folder holds afterwards
};

class ModeNineKeeps : public Parallel, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(ModeNineKeeps, WhatTheRunDidNotPrint) {
    NEED_CUPS();
    const KeepCase& k = GetParam();
    settings("[SETTING]\r\n$pbar=0\r\n$plog=1\r\n$jpeg=1\r\n$jdpi=150\r\n[QK2]\r\n$pdat2=9\r\n$pdat2_time=0\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    const fs::path job = c() / "qel" / "bunsho" / "jobA";
    for (int i = 1; i <= k.pages; ++i) {
        const std::string n = std::to_string(1000 + i).substr(1);
        tree_.write("C/qel/bunsho/jobA/P" + n + ".pdat", page(140));
        if (i <= 2) tree_.write("C/qel/bunsho/jobA/I" + n + ".txt", "[DATA]\r\nusername=u\r\n");
    }
    for (const auto& e : k.extra) tree_.write("C/qel/bunsho/jobA/" + e, page(140));
    if (*k.plist) tree_.write("C/qel/bunsho/jobA/plist.inf", k.plist);
    tree_.write("C/qel/bunsho/jobB/P001.pdat", page(140));  // another job waiting
    auto p = start({"-h", "0", "-p", "C:\\qel\\bunsho\\jobA,0"});
    ASSERT_TRUE(p);
    if (!k.during.empty()) {
        // Once the first page is out, more data arrives in the folder.
        for (int i = 0; i < 2400 && !fs::exists(job / "P001.jpg"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(fs::exists(job / "P001.jpg"));
        for (const auto& e : k.during) tree_.write("C/qel/bunsho/jobA/" + e, page(140));
        ASSERT_NE(p->wait(0), plat::process::WAIT_OBJECT_0) << "the run ended before the data came";
    }
    ASSERT_EQ(p->wait(180000), plat::process::WAIT_OBJECT_0);
    EXPECT_EQ(p->exit_code(), 0u);  // everything listed was printed
    std::set<std::string> left;
    for (const auto& [rel, size] : snapshot(job)) left.insert(rel);
    EXPECT_EQ(left, k.kept);
    EXPECT_EQ(fs::exists(job), !k.kept.empty());  // the folder goes only when emptied
    EXPECT_TRUE(fs::exists(c() / "qel" / "bunsho" / "jobB" / "P001.pdat"));
    // Each entry that stayed is named in the job log (the folder as the entry names it,
    // lower-cased by the option loop).
    const std::string log = job_log_text();
    for (const auto& e : k.kept)
        if (e.find('/') == std::string::npos) {
            EXPECT_NE(log.find("今回印刷していないため削除しません[c:\\qel\\bunsho\\joba\\" + e + "]"), std::string::npos)
                << e << "\n" << log;
        }
    // The runtime folder keeps no lock of the run's files.
    int locks = 0;
    for (const auto& e : fs::directory_iterator(qel_test::window_runtime_dir()))
        locks += e.path().filename().string().rfind("lock-", 0) == 0;
    EXPECT_EQ(locks, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeNineKeeps,
    ::testing::Values(
        // Data that came while the run printed 40 pages.
        KeepCase{"written_while_printing", 40, {}, "", {"P500.pdat", "A000.pdat"}, {"A000.pdat", "P500.pdat"}},
        // A folder run prints the top level only.
        KeepCase{"sub_folder", 3, {"sub/P009.pdat"}, "", {}, {"sub", "sub/P009.pdat"}},
        // A file the print order file does not name.
        KeepCase{"not_in_the_list", 4, {}, "[PrintData]\r\nKeyMax=3\r\n1=P001.pdat\r\n2=P002.pdat\r\n3=P004.pdat\r\n", {},
                 {"P003.pdat"}},
        // Everything was printed: the folder goes.
        KeepCase{"all_printed", 3, {}, "", {}, {}}),
    [](const ::testing::TestParamInfo<KeepCase>& i) { return std::string(i.param.name); });

// A long folder run and a short one in the same clean-up folder (mode 2, the whole folder):
// the short run's clean-up never takes the long run's data while it prints.
TEST_F(Parallel, ACleanUpSkipsWhatAnotherRunPrints) {
    NEED_CUPS();
    jpeg_settings(2, "C:\\qel\\bunsho");
    const int pages = 40;
    for (int i = 1; i <= pages; ++i) {
        std::string n = std::to_string(100 + i).substr(1);
        tree_.write("C/qel/bunsho/jobA/A0" + n + ".pdat", page(140));
    }
    tree_.write("C/qel/bunsho/jobB/B001.pdat", page(140));
    auto a = start({"-h", "0", "-p", "C:\\qel\\bunsho\\jobA,0"});
    ASSERT_TRUE(a);
    // The second run starts once the first prints.
    bool printing = false;
    for (int i = 0; i < 1200 && !printing && a->wait(0) != plat::process::WAIT_OBJECT_0; ++i) {
        for (const auto& l : job_logs("plog_"))
            printing = printing || l.find("新コマンド複数枚印刷処理開始") != std::string::npos;
        if (!printing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto b = start({"-h", "0", "-p", "C:\\qel\\bunsho\\jobB,0"});
    ASSERT_TRUE(b);
    ASSERT_EQ(b->wait(180000), plat::process::WAIT_OBJECT_0);
    ASSERT_EQ(a->wait(180000), plat::process::WAIT_OBJECT_0);
    // Both printed everything.
    for (int i = 1; i <= pages; ++i) {
        std::string n = std::to_string(100 + i).substr(1);
        EXPECT_TRUE(whole_jpeg(c() / "jpg" / ("A0" + n + ".jpg"))) << n;
    }
    EXPECT_TRUE(whole_jpeg(c() / "jpg" / "B001.jpg"));
    auto logs = job_logs("plog_");
    ASSERT_EQ(logs.size(), 2u);
    for (const auto& l : logs) EXPECT_EQ(count(l, "印刷が中止又は失敗したため"), 0) << l;
    // The clean-up folder went once neither run printed in it.
    EXPECT_FALSE(fs::exists(c() / "qel" / "bunsho"));
}

}  // namespace
