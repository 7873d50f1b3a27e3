// The real print program's run end on a temporary drive tree: every early exit and refusal
// of a print run leaves every print data file and folder where it was, whatever clean-up
// mode the settings name; the preview clean-up keeps the suite's programs and settings;
// several runs at once on one drive tree keep each other's data, outputs and logs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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
};

// ---- every early exit with every clean-up mode -----------------------------------------

struct EarlyExit {
    const char* name;
    std::string entries;  // the -p value
    const char* box;      // a text of the box that shows the run stopped there (UTF-8)
    bool folder = true;       // the run ends with a path kind other than 0 (the folder clean-up)
    std::string before = {};  // an item before -p
};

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
        if (!e.before.empty()) items.insert(items.begin(), e.before);
        ASSERT_TRUE(run(items)) << e.name << " mode " << mode;
        EXPECT_TRUE(box_with(e.box)) << e.name << " mode " << mode << ": the run did not stop where meant";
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
        EarlyExit{"three", "a.pdat,b.pdat,c.pdat", "Over", false},
        EarlyExit{"back", "C:\\qel\\bunsho\\jobA\\P001.pdat,C:\\qel\\none.pdat", "裏面印刷ファイル設定に異常", false},
        EarlyExit{"backcode", "C:\\qel\\bunsho\\jobB,5", "裏面印刷ファイル設定に異常", false},
        EarlyExit{"front", "C:\\qel\\none.pdat", "表面印刷ファイル設定に異常", false},
        EarlyExit{"plist", "C:\\qel\\bunsho\\jobB,0", "が存在していません", false, "-plist=C:\\qel\\none.inf"},
        EarlyExit{"kind", "C:\\qel\\none.pdat,C:\\qel\\bunsho\\jobA\\P001.pdat", "印刷ファイル指定に異常があります"},
        EarlyExit{"pdf", "C:\\qel\\bunsho\\jobB,2", "フォルダの作成に失敗しました"},
        EarlyExit{"code", "C:\\qel\\bunsho\\jobB,C:\\qel\\bunsho\\jobB\\P001.pdat", "引数が異常です"},
        EarlyExit{"keymax", "C:\\qel\\bunsho\\plist0,0", "KeyMaxが0以下"},
        EarlyExit{"nofile", "C:\\qel\\bunsho\\plistgone,0", "データファイルが存在しない"},
        EarlyExit{"nodata", "C:\\qel\\bunsho\\empty,0", "通常印刷処理を実行しますが"}));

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
    // The job logs (UTF-16LE files) as UTF-8 texts.
    std::vector<std::string> job_logs(const char* prefix) {
        std::vector<std::string> out;
        if (!fs::exists(qel_ / "plog")) return out;
        for (auto& e : fs::directory_iterator(qel_ / "plog")) {
            if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
            auto bytes = qel_test::read_file(e.path()).value_or("");
            std::u16string u(bytes.size() / 2, u'\0');
            for (size_t i = 0; i < u.size(); ++i)
                u[i] = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
            out.push_back(plat::text::utf16_to_utf8(u));
        }
        return out;
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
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
    for (auto& p : procs) {
        ASSERT_EQ(p.wait(180000), plat::process::WAIT_OBJECT_0) << "a run did not end in time";
        EXPECT_EQ(p.exit_code(), 0u);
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
