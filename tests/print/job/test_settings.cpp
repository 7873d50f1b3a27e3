// The print settings file quill_mark.inf: a first file from the legacy options, reading,
// and files that exist but cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "print/job/cleanup.h"
#include "print/job/job.h"
#include "support/test_support.h"

using namespace quill;
using namespace quill::job;
namespace pf = plat::profile;

namespace {

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.drive('C');
        std::filesystem::create_directories(tree_.drive('C') / "qel");
        SetupPaths(f_, "C:\\qel\\QuillmarkII.exe");
        inf_ = tree_.drive('C') / "qel" / "quill_mark.inf";
    }
    qel_test::DriveTree tree_;
    qel_test::TempDir logs_;
    qel_test::ScopedEnv log_{"QEL_UI_LOG", (logs_.path() / "ui.log").string()};
    qel_test::ScopedEnv script_{"QEL_UI_SCRIPT", std::nullopt};
    TForm1 f_;
    std::filesystem::path inf_;
};

TEST_F(Settings, PathsFollowTheProgramFilesDrive) {
    TForm1 g;
    SetupPaths(g, "D:\\Tools\\QuillmarkII.exe");
    EXPECT_EQ(g.baseDrive, "D:\\");
    EXPECT_EQ(g.settingsPath, "D:\\qel\\quill_mark.inf");
    EXPECT_EQ(g.winPrinterSetPath, "D:\\qel\\WinPrinterSet.inf");
    EXPECT_EQ(g.pdfFolder, "D:\\vpdf\\");
}

TEST_F(Settings, MissingFileIsWrittenFromTheLegacyOptions) {
    bool missing = false;
    EXPECT_EQ(ReadInf(f_, f_.settingsPath, &missing), 0);
    EXPECT_TRUE(missing);
    ParseLegacyOptions(f_, {"prog", "-a", "9", "-t", "5000", "-x", "0.95", "-G", "-e2", "-l", "2"});
    ASSERT_TRUE(std::filesystem::exists(inf_));
    pf::File file(inf_);
    EXPECT_EQ(pf::get_int(file, "SETTING", "$pmap", -1), 1);  // 9 is out of range
    EXPECT_EQ(pf::get_int(file, "SETTING", "$pwait", -1), 5000);
    EXPECT_EQ(pf::get_string(file, "SETTING", "$pmag", ""), "0.95");
    EXPECT_EQ(pf::get_int(file, "SETTING", "$pdat", -1), 1);
    EXPECT_EQ(pf::get_int(file, "SETTING", "$perr", -1), 2);
    EXPECT_EQ(pf::get_int(file, "SETTING", "$pwidth", -1), 2);
    EXPECT_EQ(pf::get_int(file, "SETTING", "$pPCheck", -1), 0);
    EXPECT_EQ(pf::get_int(file, "SETTING", "$jdpi", -1), 350);
    EXPECT_EQ(pf::get_string(file, "PDF", "$path", "x"), "");
    EXPECT_EQ(pf::get_int(file, "QK2", "$pdat2_time", -1), 1800);
    // Sections in the order of a new file.
    EXPECT_EQ(pf::section_names(file), (std::vector<std::string>{"SETTING", "PDF", "SPECIAL", "QK2"}));
    // The next run reads what was written: $pPCheck 0 from the file.
    TForm1 next;
    SetupPaths(next, "C:\\qel\\QuillmarkII.exe");
    EXPECT_EQ(ReadInf(next, next.settingsPath), 1);
    EXPECT_EQ(next.pwait, 5000);
    EXPECT_EQ(next.pPCheck, 0);
    EXPECT_DOUBLE_EQ(next.pmag, 0.95);
}

TEST_F(Settings, ValueOfALegacyOptionIsAlsoReadAsAnOption) {
    // "-t" takes "-g" as its value (no digits: 0), and "-g" counts as an option in its turn;
    // "-a" as the last item has no value and changes nothing.
    ParseLegacyOptions(f_, {"prog", "-t", "-g", "-a"});
    EXPECT_EQ(f_.pwait, 0);
    EXPECT_EQ(f_.pdat, 1);
    EXPECT_EQ(f_.pmap, 1);
    // "-l" takes "-e2" as its value (0) and "-e2" sets the error mode.
    TForm1 g;
    SetupPaths(g, "C:\\qel\\QuillmarkII.exe");
    ParseLegacyOptions(g, {"prog", "-l", "-e2", "-x", "1.5", "-a", "3"});
    EXPECT_EQ(g.pwidth, 0);
    EXPECT_EQ(g.perr, 2);
    EXPECT_DOUBLE_EQ(g.pmag, 1.5);
    EXPECT_EQ(g.pmap, 3);
}

TEST_F(Settings, NewFileHoldsTheWritersKeysInItsOrder) {
    ParseLegacyOptions(f_, {"prog"});
    EXPECT_EQ(qel_test::read_file(inf_),
              std::optional<std::string>(
                  "[SETTING]\r\n$PrinterSelect=0\r\n$pMaskOption=0\r\n$pmag=0\r\n$perr=0\r\n$pPCheck=0\r\n"
                  "$pcPaper=0\r\n$pmap=1\r\n$pdat=0\r\n$plog=0\r\n$alog=0\r\n$pwidth=0\r\n$pwait=0\r\n"
                  "$pbar=1\r\n$jpeg=0\r\n$jpath=\r\n$jdpi=350\r\n$dolog=0\r\n$pAutoFontWidth=0\r\n"
                  "[PDF]\r\n$path=\r\n$pdf_fn_string=\r\n$pdf_fn_check=0\r\n$pdf_fn_length=0\r\n$pdfbk=1\r\n"
                  "$pdfspecial=0\r\n$OutLinerPath=c:\\Program Files\\Antenna\\Outliner\\OutlinerCmd.exe\r\n"
                  "$BookMarkPdfPath=c:\\vpdf\r\n[SPECIAL]\r\n$pfline=0\r\n[QK2]\r\n$pdat2=0\r\n"
                  "$pdat2_time=1800\r\n$pdat2_ext=\"*.pdat\",\"*.txt\"\r\n$pdat2_Folder=\\qel\\bunsho\r\n"));
}

TEST_F(Settings, StartValuesAndValuesOfMissingKeys) {
    // The form's start values.
    TForm1 g;
    EXPECT_EQ(g.pmap, 1);
    EXPECT_EQ(g.pbar, 1);
    EXPECT_EQ(g.pdfbk, 1);
    EXPECT_EQ(g.jdpi, 350);
    EXPECT_EQ(g.pPCheck, 0);
    EXPECT_EQ(g.pdat2_time, 1800);
    EXPECT_EQ(g.pFontMin, plat::text::sj("標準明朝"));
    EXPECT_EQ(g.pFontGot, plat::text::sj("標準ゴシック"));
    EXPECT_EQ(g.plogTimeLimit, "0");
    EXPECT_EQ(g.pdatbkupdir, "\\qel\\pdatbackup");
    EXPECT_EQ(g.BookMarkPdfPath, "c:\\vpdf");
    EXPECT_EQ(g.baseFolderKind, 1);
    // A file without keys: the values of missing keys, some relative to the base folder;
    // the PDF naming text keeps what the form held.
    tree_.write("C/qel/quill_mark.inf", "[SETTING]\r\n");
    f_.pdf_fn_string = "held";
    f_.pmap = 5;
    ASSERT_EQ(ReadInf(f_, f_.settingsPath), 1);
    EXPECT_EQ(f_.pPCheck, 1);
    EXPECT_EQ(f_.pmap, 1);
    EXPECT_EQ(f_.pdat2_ext, "\"*.pdat\",\"*.txt\"");
    EXPECT_EQ(f_.pdatbkupdir, "C:\\qel\\pdatbackup");
    EXPECT_EQ(f_.OutLinerPath, "C:\\Program Files\\Antenna\\Outliner\\OutlinerCmd.exe");
    EXPECT_EQ(f_.BookMarkPdfPath, "C:\\vpdf");
    EXPECT_EQ(f_.pdf_fn_string, "held");
    // Every key of the table names a field, except the PDF device that is only written.
    for (const SettingKey& k : SettingsKeys()) {
        const bool has_field = k.integer || k.decimal || k.text;
        EXPECT_EQ(has_field, std::string(k.name) != "$path") << k.name;
    }
}

// Every key a new file holds is read back as written: each written key of the table gets a
// value of its own, other than its start value; the new file, read into a fresh form, gives
// those values back (a key written as 0 or empty gives that).
TEST_F(Settings, EveryWrittenKeyRoundTrips) {
    TForm1 start;
    int n = 0, written = 0;
    for (const SettingKey& k : SettingsKeys()) {
        if (k.write_order == 0) continue;
        ++written;
        ++n;
        if (k.integer) f_.*k.integer = 100 + n;
        if (k.decimal) f_.*k.decimal = 0.5 + n;
        if (k.text) f_.*k.text = "v" + std::to_string(n);
        if (k.integer || k.decimal || k.text) {
            EXPECT_NE(SettingText(f_, k), SettingText(start, k)) << k.name;
        }
    }
    ASSERT_GE(written, 30);
    ASSERT_TRUE(WriteDefaultInf(f_, f_.settingsPath));

    TForm1 back;
    SetupPaths(back, "C:\\qel\\QuillmarkII.exe");
    ASSERT_EQ(ReadInf(back, back.settingsPath), 1);
    for (const SettingKey& k : SettingsKeys()) {
        if (k.write_order == 0 || !(k.integer || k.decimal || k.text)) continue;
        SCOPED_TRACE(k.name);
        switch (k.write_as) {
        case common::settings::Write::zero: EXPECT_EQ(SettingText(back, k), "0"); break;
        case common::settings::Write::empty: EXPECT_EQ(SettingText(back, k), ""); break;
        default: EXPECT_EQ(SettingText(back, k), SettingText(f_, k)); break;
        }
    }
}

TEST_F(Settings, PresentFileIsReadWithDefaultsForMissingKeys) {
    tree_.write("C/qel/quill_mark.inf",
                "[SETTING]\r\n$pwait=300\r\n$PrinterSelect=1\r\n$pFontMin=\r\n$plog=1\r\n"
                "$plogTimeLimit=2001/01/01 10:00:00\r\n$dolog=1\r\n$dologTimeLimit=0\r\n"
                "$pSleepSelect=0\r\n$pSleepTime=500\r\n[IMAGE]\r\n$BASEFOLDER=D:\r\n[QK2]\r\n$pdat2=9\r\n");
    ASSERT_EQ(ReadInf(f_, f_.settingsPath), 1);
    EXPECT_EQ(f_.pwait, 300);
    EXPECT_EQ(f_.PrinterSelect, 1);
    EXPECT_EQ(f_.pPCheck, 1);  // missing key
    EXPECT_EQ(f_.pmap, 1);
    EXPECT_EQ(f_.pFontMin, "");  // present but empty; the run fills the face later
    EXPECT_EQ(f_.plog, 0);       // limit in the past
    EXPECT_EQ(f_.dolog, 1);      // no limit
    EXPECT_EQ(f_.pSleepTime, 0);
    EXPECT_EQ(f_.BASEFOLDER, "D:");
    EXPECT_EQ(f_.baseFolderKind, 1);
    EXPECT_EQ(f_.pdat2, 9);
    EXPECT_EQ(f_.pdat2_time, 1800);
}

TEST_F(Settings, BaseFolderRules) {
    struct { const char* value; const char* kept; int kind; } cases[] = {
        {"D:", "D:", 1}, {"D:\\", "", 0}, {"D:\\images", "D:\\images", 0}, {"", "", 1}};
    for (auto& c : cases) {
        tree_.write("C/qel/quill_mark.inf", std::string("[IMAGE]\r\n$BASEFOLDER=") + c.value +
                                                "\r\n[QK2]\r\n$pdat2_time=60\r\n");
        TForm1 g;
        SetupPaths(g, "C:\\qel\\QuillmarkII.exe");
        ASSERT_EQ(ReadInf(g, g.settingsPath), 1) << c.value;
        EXPECT_EQ(g.BASEFOLDER, c.kept) << c.value;
        EXPECT_EQ(g.baseFolderKind, c.kind) << c.value;
        EXPECT_EQ(g.pdat2_time, 60) << c.value;  // reading goes on after the base folder
    }
}

TEST_F(Settings, TimeLimitThatIsNoDateStopsTheReading) {
    tree_.write("C/qel/quill_mark.inf",
                "[SETTING]\r\n$plog=1\r\n$plogTimeLimit=tomorrow\r\n$pwait=700\r\n");
    EXPECT_EQ(ReadInf(f_, f_.settingsPath), 0);
    EXPECT_EQ(f_.plog, 1);
    EXPECT_EQ(f_.pwait, 0);  // read after the limit: keeps what it held
    auto log = qel_test::read_file(logs_.path() / "ui.log");
    ASSERT_TRUE(log);
    EXPECT_NE(log->find(plat::text::cp932_to_utf8(plat::text::sj("infが読めませんでした"))), std::string::npos);
}

TEST_F(Settings, UnreadableFileIsNeverOverwritten) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    tree_.write("C/qel/quill_mark.inf", "[PDF]\r\n$path=My PDF\r\n[SETTING]\r\n$pwait=42\r\n");
    auto before = qel_test::read_file(inf_);
    ::chmod(inf_.c_str(), 0);
    bool missing = true;
    EXPECT_EQ(ReadInf(f_, f_.settingsPath, &missing), 0);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(WriteDefaultInf(f_, f_.settingsPath));
    // PrintMain's rule: only a missing file is written from the legacy options.
    ::chmod(inf_.c_str(), 0600);
    EXPECT_EQ(qel_test::read_file(inf_), before);
}

TEST_F(Settings, SettingsPathThatIsAFolderIsNeverReplaced) {
    // A path that exists but cannot be read as a file (also for root).
    std::filesystem::create_directories(inf_);
    tree_.write("C/qel/quill_mark.inf/keep.txt", "x");
    bool missing = true;
    EXPECT_EQ(ReadInf(f_, f_.settingsPath, &missing), 0);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(WriteDefaultInf(f_, f_.settingsPath));
    EXPECT_TRUE(std::filesystem::is_directory(inf_));
    EXPECT_EQ(qel_test::read_file(inf_ / "keep.txt"), std::optional<std::string>("x"));
}

TEST_F(Settings, WriterKeepsKeysItDoesNotWrite) {
    tree_.write("C/qel/quill_mark.inf",
                "[SETTING]\r\n$pFontMin=MyFace\r\n$pwait=1\r\n[IMAGE]\r\n$BASEFOLDER=D:\\img\r\n");
    ASSERT_EQ(ReadInf(f_, f_.settingsPath), 1);
    f_.pwait = 250;
    ASSERT_TRUE(WriteDefaultInf(f_, f_.settingsPath));
    pf::File file(inf_);
    EXPECT_EQ(pf::get_string(file, "SETTING", "$pFontMin", ""), "MyFace");
    EXPECT_EQ(pf::get_string(file, "IMAGE", "$BASEFOLDER", ""), "D:\\img");
    EXPECT_EQ(pf::get_int(file, "SETTING", "$pwait", 0), 250);
}

}  // namespace

namespace {

// The clean-up masks of a new file read back as the masks they were written as, so the
// clean-up modes that go by masks (6 to 8) find the print data of a default file.
TEST_F(Settings, CleanUpMasksOfANewFileReadBackAsWritten) {
    ASSERT_TRUE(WriteDefaultInf(f_, f_.settingsPath));
    EXPECT_EQ(pf::get_string(pf::File(inf_), "QK2", "$pdat2_ext", ""), "*.pdat\",\"*.txt")
        << "the profile layer drops the enclosing quotes";
    TForm1 g;
    SetupPaths(g, "C:\\qel\\QuillmarkII.exe");
    g.pdat2_ext.clear();
    ASSERT_EQ(ReadInf(g, g.settingsPath), 1);
    EXPECT_EQ(g.pdat2_ext, "\"*.pdat\",\"*.txt\"");
    // Read, written by the settings screens' writer and read again: the same value.
    ASSERT_TRUE(WriteDefaultInf(g, g.settingsPath));
    ASSERT_EQ(ReadInf(g, g.settingsPath), 1);
    EXPECT_EQ(g.pdat2_ext, "\"*.pdat\",\"*.txt\"");

    // Values as stored, and what the form holds after reading.
    struct Case {
        const char* stored;
        const char* read;
    };
    const Case cases[] = {
        {"\"*.pdat\",\"*.txt\"", "\"*.pdat\",\"*.txt\""},
        {"\"*.pdat\",\"*.txt\",\"*.csv\"", "\"*.pdat\",\"*.txt\",\"*.csv\""},
        {"\"*.pdat\"", "*.pdat"},
        {"*.pdat,*.txt", "*.pdat,*.txt"},
        {"\"*.pdat\",\"*.txt\",", "\"*.pdat\",\"*.txt\","},
        {"*.pdat,\"*.txt\",*.csv", "*.pdat,\"*.txt\",*.csv"},
        {"'*.pdat','*.txt'", "*.pdat','*.txt"},
        {"", ""},
    };
    for (const Case& c : cases) {
        pf::write_string(pf::File(inf_), "QK2", "$pdat2_ext", c.stored);
        ASSERT_EQ(ReadInf(g, g.settingsPath), 1) << c.stored;
        EXPECT_EQ(g.pdat2_ext, c.read) << c.stored;
    }
}

// A default file's clean-up in the modes that go by masks deletes old *.pdat and *.txt
// (files in 6 and 7, folders too in 6 and 8) and leaves everything else.
TEST_F(Settings, MaskModesOfADefaultFileCleanUpPrintData) {
    ASSERT_TRUE(WriteDefaultInf(f_, f_.settingsPath));
    ASSERT_EQ(ReadInf(f_, f_.settingsPath), 1);
    const std::filesystem::path bunsho = tree_.drive('C') / "qel" / "bunsho";
    auto old = [](const std::filesystem::path& p) {
        std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    };
    struct Case {
        int mode;
        std::set<std::string> left;
    };
    const Case cases[] = {
        {6, {"new.pdat", "old.csv"}},
        {7, {"new.pdat", "old.csv", "olddir.pdat"}},
        {8, {"new.pdat", "old.csv", "old.pdat", "old.txt"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(bunsho);
        for (const char* name : {"new.pdat", "old.pdat", "old.txt", "old.csv"}) tree_.write(bunsho / name, "x");
        std::filesystem::create_directories(bunsho / "olddir.pdat");
        for (const char* name : {"old.pdat", "old.txt", "old.csv", "olddir.pdat"}) old(bunsho / name);
        f_.pdat2 = c.mode;
        deleteOldPdat2(f_, f_.pdat2_Folder, f_.pdat2_time, f_.pdat2, f_.pdat2_ext);
        std::set<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(bunsho)) left.insert(e.path().filename().string());
        EXPECT_EQ(left, c.left) << "mode " << c.mode;
    }
}

}  // namespace
