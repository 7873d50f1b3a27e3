// Engine logs in their encodings, INI helpers, offsets and fill patterns against real files
// in a temporary drive tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "plat/base/text/text.h"
#include "print/engine/engine.h"
#include "print/engine/engine_fixture.h"
#include "support/test_support.h"

using namespace quill;

namespace {

using plat::text::sj;
namespace fs = std::filesystem;

using engine_test::utf16;

class EngineLogs : public engine_test::EngineTest {
protected:
    std::string read(const std::string& rel) {
        return qel_test::read_file(tree.drive('C') / rel).value_or("<missing>");
    }
};

// With the print log off, kind 0 entries are dropped before any file is opened, so the critical
// log does not exist yet. Kind 2 entries are appended in UTF-16, each behind the same exception
// banner, whether or not the text ends in a newline.
TEST_F(EngineLogs, CriticalEntryReachesCriticalLogInUtf16WhenPrintLogIsOff) {
    eng->SetCriticalLogFileName("C:\\qel\\CriticalPLOG.txt");
    eng->WriteCriticalLog(sj("トレース\n"), 0);  // kind 0 with the print log off: dropped
    EXPECT_EQ(read("qel/CriticalPLOG.txt"), "<missing>");
    eng->WriteCriticalLog(sj("失敗"), 2);
    eng->WriteCriticalLog("two", 2);
    EXPECT_EQ(read("qel/CriticalPLOG.txt"),
              utf16("@@@@@@@ 例外発生 @@@@@@：失敗\n@@@@@@@ 例外発生 @@@@@@：two\n"));
}

// The two sizes sit on either side of the 31000-byte limit. The 30999-byte file keeps its content
// and gets the start banner appended; the 31000-byte file is emptied before the banner is written.
TEST_F(EngineLogs, PrintLogIsUtf16AndRestartsAt31000Bytes) {
    struct Case {
        std::size_t size;
        bool kept;
    } cases[] = {{30999, true}, {31000, false}};
    for (const auto& c : cases) {
        tree.write("C/qel/plog/p.log", std::string(c.size, 'x'));
        // A new engine for each case, so OpenPrintLog sees the file that was just written.
        TQuillmarkII e;
        e.SetLogFileName("C:\\qel\\plog\\p.log");
        ASSERT_EQ(e.OpenPrintLog(), 0);
        e.WriteCriticalLog(sj("行\n"), 2);  // with the print log on, every kind goes there
        // The stream stays open, so it is flushed before read() looks at the file on disk.
        std::fflush(e.log.print_stream);
        const std::string got = read("qel/plog/p.log");
        const std::string tail = utf16("\n【■■■■■■■■■■ QuillmarkII 印刷処理スタート() ■■■■■■■■■■】\n行\n");
        EXPECT_EQ(got, (c.kept ? std::string(c.size, 'x') : std::string()) + tail) << c.size;
    }
}

// A log path in a folder that does not exist makes OpenPrintLog return -2, set print_log to 0 and
// leave an error message.
TEST_F(EngineLogs, PrintLogOpenFailureSwitchesItOff) {
    TQuillmarkII e;
    e.SetLogFileName("C:\\missing\\folder\\p.log");
    EXPECT_EQ(e.OpenPrintLog(), -2);
    EXPECT_EQ(e.log.print_log, 0);
    EXPECT_NE(e.GetErrorMessage().find("LogFile Open Error"), std::string::npos);
}

// With analysis set, a kind 0 trace line is copied to the analysis log in Shift-JIS. The expected
// text shows the trace line followed by an empty line, and the analysis text ending in a newline.
TEST_F(EngineLogs, AnalysisLogIsShiftJisCopyOfTraceLines) {
    tree.write("C/qel/palog/a.txt", "");
    eng->log.analysis = 1;
    eng->log.analysis_stream = std::fopen((tree.drive('C') / "qel/palog/a.txt").c_str(), "ab");
    eng->WriteCriticalLog(sj("【解析】\n"), 0);
    eng->WriteAnalysisLog(sj("行"));
    std::fflush(eng->log.analysis_stream);
    EXPECT_EQ(read("qel/palog/a.txt"), sj("【解析】\n\n行\n"));
}

// The cases pair day_of_week 2 with Tue, 3 with Wed and 0 with Sun, and month 3 with Mar. A
// single-digit day is padded with a blank (" 5"), and every text is 25 characters long, newline
// included.
TEST(EngineHelpers, CTimeTextIsTheCLibrarysForm) {
    struct { int y, mo, dow, d, h, mi, se; const char* text; } cases[] = {
        {2024, 3, 2, 5, 9, 4, 7, "Tue Mar  5 09:04:07 2024\n"},
        {2024, 1, 3, 31, 9, 30, 15, "Wed Jan 31 09:30:15 2024\n"},
        {2026, 12, 0, 13, 23, 0, 59, "Sun Dec 13 23:00:59 2026\n"},
    };
    for (auto& c : cases) {
        plat::clock::SystemTime t{};
        t.year = c.y;
        t.month = c.mo;
        t.day_of_week = c.dow;
        t.day = c.d;
        t.hour = c.h;
        t.minute = c.mi;
        t.second = c.se;
        EXPECT_EQ(CTimeText(t), c.text);
        EXPECT_EQ(CTimeText(t).size(), 25u);
    }
}

// The print log is UTF-16LE, so it is decoded to UTF-8 before the heading is searched for. The 25
// characters after the heading are checked at fixed positions, and the next heading must follow
// straight after the newline.
TEST_F(EngineLogs, SettingsDumpClockLineIsTheCTimeText) {
    tree.write("C/qel/plog/p.log", "");
    eng->SetLogFileName("C:\\qel\\plog\\p.log");
    ASSERT_EQ(eng->OpenPrintLog(), 0);
    eng->LogSettings();
    std::fflush(eng->log.print_stream);
    const std::string log = plat::text::utf16_to_utf8(plat::text::decode_utf16le(read("qel/plog/p.log")));
    const std::string head = "【実行時間】= ";
    const auto at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at + head.size(), 25);
    // "Www Mmm dd hh:mm:ss yyyy\n" with the day padded by a blank, never a zero.
    ASSERT_EQ(line.size(), 25u);
    EXPECT_EQ(line[3], ' ');
    EXPECT_EQ(line[7], ' ');
    EXPECT_NE(line[8], '0') << line;
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line[24], '\n');
    EXPECT_EQ(log.substr(at + head.size() + 25, std::string("【終了待ち時間】").size()), "【終了待ち時間】");
}

// A value found in a comma- or space-separated list gives -1, and quotes and a minus sign are
// accepted. An empty or non-matching list gives 0. In "1,x" with 5, the 1 does not match and the
// entry x does not parse, which gives -99.
TEST_F(EngineLogs, AnalysisFilter) {
    EXPECT_EQ(TQuillmarkII::AnalysisLogFilter("1,5", 5), -1);
    EXPECT_EQ(TQuillmarkII::AnalysisLogFilter("1 5", 1), -1);
    EXPECT_EQ(TQuillmarkII::AnalysisLogFilter("1,x", 5), -99);
    EXPECT_EQ(TQuillmarkII::AnalysisLogFilter("1,5", 7), 0);
    EXPECT_EQ(TQuillmarkII::AnalysisLogFilter("", 7), 0);
    EXPECT_EQ(TQuillmarkII::AnalysisLogFilter("\"3\",-2", -2), -1);
}

// Kind 0 writes the text with no stamp or newline. Kind 3 puts the dashed marker before its text.
// Kind 1 adds a time stamp, the copies, the orientation (2 prints as 横方向), the first argument in
// brackets and a newline.
TEST_F(EngineLogs, PrintedListKindsAndSizeLimit) {
    eng->log.printed_list = 1;
    eng->prn.devmode.dmCopies = 2;
    eng->prn.devmode.dmOrientation = 2;
    eng->WritePrintedList("", "plain", 0);
    eng->WritePrintedList("", "dash", 3);
    const std::string got = read("qel/plog/printedList.log");
    EXPECT_EQ(got, utf16("plain<-------------------> dash"));

    eng->WritePrintedList("X", "t", 1);
    std::u16string text = plat::text::decode_utf16le(read("qel/plog/printedList.log"));
    std::string u8 = plat::text::utf16_to_utf8(text);
    EXPECT_NE(u8.find("t,[部数2],[横方向],[X]\n"), std::string::npos) << u8;
    // "plain" (5) plus the 21-character marker plus " dash" (5) is 31 characters, so the stamp
    // begins at 31.
    EXPECT_EQ(u8.find('<', 6), 31u);  // the stamp follows the two unstamped lines

    // Exactly 1000000 bytes: appended; one byte more: started afresh.
    for (std::size_t size : {std::size_t(1000000), std::size_t(1000001)}) {
        // "n" is 2 bytes in UTF-16. A 1000000-byte file grows to 1000002, while a 1000001-byte
        // file is replaced by just those 2 bytes.
        tree.write("C/qel/plog/printedList.log", std::string(size, 'y'));
        eng->WritePrintedList("", "n", 0);
        const std::string now = read("qel/plog/printedList.log");
        EXPECT_EQ(now.size(), size == 1000000 ? size + 2 : 2u) << size;
    }
}

// Month, hour, minute and second are padded with blanks to two places, and the day is not padded.
// With no argument the current time is used, and the sscanf check confirms the same layout.
TEST_F(EngineLogs, TimeStampIsBlankPadded) {
    struct { int y, mo, d, h, mi, se; const char* stamp; } cases[] = {
        {2024, 3, 5, 9, 4, 7, "<2024/ 3/5  9: 4: 7> "},
        {2025, 12, 31, 23, 59, 58, "<2025/12/31 23:59:58> "},
        {2026, 1, 10, 0, 0, 0, "<2026/ 1/10  0: 0: 0> "},
    };
    for (auto& c : cases) {
        plat::clock::SystemTime t{};
        t.year = c.y;
        t.month = c.mo;
        t.day = c.d;
        t.hour = c.h;
        t.minute = c.mi;
        t.second = c.se;
        EXPECT_EQ(TQuillmarkII::TimeStamp(t), c.stamp);
    }
    // Now: the same form.
    const std::string s = TQuillmarkII::TimeStamp();
    int y, mo, d, h, mi, se;
    EXPECT_EQ(std::sscanf(s.c_str(), "<%4d/%2d/%d %2d:%2d:%2d> ", &y, &mo, &d, &h, &mi, &se), 6) << s;
}

// A missing file returns the default and is not created by the read. Writes create the file and
// its sections with CRLF endings. Section and key are matched without regard to case, and
// surrounding quotes are stripped when a value is read.
TEST_F(EngineLogs, IniHelpersAgainstRealFiles) {
    const std::string inf = "C:\\qel\\quill_mark.inf";
    EXPECT_EQ(TQuillmarkII::ReadIniString(inf, "SETTING", "$pmap", "def"), "def");  // no file
    EXPECT_FALSE(fs::exists(tree.drive('C') / "qel/quill_mark.inf"));
    TQuillmarkII::WriteIniString(inf, "SETTING", "$pmap", "3");
    TQuillmarkII::WriteIniString(inf, "IMAGE", "$BASEFOLDER", "\"D:\\img\"");
    EXPECT_EQ(read("qel/quill_mark.inf"), "[SETTING]\r\n$pmap=3\r\n[IMAGE]\r\n$BASEFOLDER=\"D:\\img\"\r\n");
    EXPECT_EQ(TQuillmarkII::ReadIniString(inf, "setting", "$PMAP", "d"), "3");
    EXPECT_EQ(TQuillmarkII::ReadIniString(inf, "IMAGE", "$BASEFOLDER", "d"), "D:\\img");
    EXPECT_EQ(TQuillmarkII::ReadIniString(inf, "IMAGE", "$none", "d"), "d");
}

TEST_F(EngineLogs, BaseDriveIsTheProgramsDrive) {
    EXPECT_EQ(eng->GetBaseDrive(), "C:\\");
    // ended keeps -1, so the end hook was not called.
    EXPECT_EQ(ended, -1);
}

// Removing drive C from the tree leaves no usable base drive. The exit code tells the two outcomes
// apart: 1 means GetBaseDrive ended the process, while 5 means it returned. The threadsafe
// death-test style runs the body in a fresh child process.
TEST_F(EngineLogs, UnusableBaseDriveEndsTheProcessWithCodeOne) {
    // The shipped program sets no end hook: the box, then the process ends with code 1.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fs::remove_all(tree.root() / "C");
            eng->end_process = nullptr;
            eng->GetBaseDrive();
            std::_Exit(5);  // GetBaseDrive returned: the wrong end
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(EngineLogs, RasterOpCodes) {
    EXPECT_EQ(TQuillmarkII::RasterOpCode(1), 0x00CC0020u);
    EXPECT_EQ(TQuillmarkII::RasterOpCode(2), 0x008800C6u);
    EXPECT_EQ(TQuillmarkII::RasterOpCode(14), 0x00FB0A09u);
    // Codes outside the table, such as 15 and -1, fall back to the same value as code 1.
    EXPECT_EQ(TQuillmarkII::RasterOpCode(15), 0x00CC0020u);
    EXPECT_EQ(TQuillmarkII::RasterOpCode(-1), 0x00CC0020u);
}

// Patterns are hexadecimal 64-bit values, and a pattern the file does not list stays 0.
TEST_F(EngineLogs, MaskPatternsFromSettingsAndPrinterFile) {
    eng->set.inf_path = "C:\\qel\\quill_mark.inf";
    tree.write("C/qel/quill_mark.inf", "[SETTING]\r\n$pMaskPat1=FF00FF00FF00FF00\r\n$pMaskPat2=1\r\n");
    ASSERT_EQ(eng->ReadMaskPatterns(), 0);
    EXPECT_EQ(eng->ofs.patterns[1], 0xFF00FF00FF00FF00ull);
    EXPECT_EQ(eng->ofs.patterns[2], 1u);
    EXPECT_EQ(eng->ofs.patterns[3], 0u);

    tree.write("C/qel/quill_mark.inf", "[SETTING]\r\n$pMaskPat1=AB\r\n$pMaskPat2=zz\r\n$pMaskPat3=7\r\n");
    // Reading stops at the bad hex value: pattern 1 is already set, pattern 3 is never reached and
    // keeps 0, and the call returns -2.
    EXPECT_EQ(eng->ReadMaskPatterns(), -2);
    EXPECT_EQ(eng->ofs.patterns[1], 0xABu);  // read before the bad one
    EXPECT_EQ(eng->ofs.patterns[3], 0u);     // kept
    tree.write("C/qel/quill_mark.inf", "[SETTING]\r\n$pMaskPat1=11112222333344445\r\n");
    EXPECT_EQ(eng->ReadMaskPatterns(), -1);  // 17 digits do not fit 64 bits
}

// The file is read only after LogFiles sets offset_file to 1. The values are converted from
// millimetres, so 2.5 mm × 6.299212598 gives 15.748031495 units and -1 gives -6.299212598.
TEST_F(EngineLogs, OffsetsNeedTheFlagAndTwoNumbers) {
    // The printer's line of the offset file, in millimetres: 6.299212598 units a millimetre.
    eng->ofs.offset_path = "C:\\qel\\pofset.txt";
    const std::string printer = "Office Laser";
    tree.write("C/qel/pofset.txt", "[OFSET]\r\nOther=9,9\r\n" + printer + "=2.5,-1\r\n");
    eng->ReadOffsetFile(printer);  // flag 0: nothing read
    EXPECT_EQ(eng->ofs.offsetX, 0);
    eng->LogFiles();
    EXPECT_EQ(eng->ofs.offset_file, 1);
    eng->ReadOffsetFile(printer);
    EXPECT_NEAR(eng->ofs.offsetX, 15.748031495, 1e-9);
    EXPECT_NEAR(eng->ofs.offsetY, -6.299212598, 1e-9);
    eng->ReadOffsetFile("Unknown");  // no line for the printer: 0,0
    EXPECT_EQ(eng->ofs.offsetX, 0);
    EXPECT_EQ(eng->ofs.offsetY, 0);
    // A line with one number or a value that does not parse resets both offsets to 0, overwriting
    // the 99s.
    for (const char* bad : {"2.5", "2.5,x", "a,b"}) {
        tree.write("C/qel/pofset.txt", "[OFSET]\r\n" + printer + "=" + bad + "\r\n");
        eng->ofs.offsetX = eng->ofs.offsetY = 99;
        eng->ReadOffsetFile(printer);
        EXPECT_EQ(eng->ofs.offsetX, 0) << bad;
        EXPECT_EQ(eng->ofs.offsetY, 0) << bad;
    }
}

// ExtractFilePath keeps the trailing backslash. ChangeFileExt looks for a dot only after the last
// separator, so "da.ta" is left alone. In Shift-JIS, 0x95 followed by 0x5C is a single character.
TEST(EngineHelpers, FileNameParts) {
    EXPECT_EQ(ExtractFilePath("C:\\data\\p001.pdat"), "C:\\data\\");
    EXPECT_EQ(ExtractFileName("C:\\data\\p001.pdat"), "p001.pdat");
    EXPECT_EQ(ChangeFileExt("C:\\data\\p001.pdat", ".jpg"), "C:\\data\\p001.jpg");
    EXPECT_EQ(ChangeFileExt("C:\\da.ta\\p001", ".jpg"), "C:\\da.ta\\p001.jpg");
    EXPECT_EQ(ChangeFileExt("C:\\qel\\palog\\alog_20250101_093000.txt", ".jpg"),
              "C:\\qel\\palog\\alog_20250101_093000.jpg");
    // A trail byte 0x5C is no separator.
    EXPECT_EQ(ExtractFileName("C:\\\x95\\.pdat"), "\x95\\.pdat");
    // MmToDots rounds to the nearest dot: 210 / 25.4 × 350 = 2893.7 gives 2894, and 297 / 25.4 ×
    // 350 = 4092.5 gives 4093.
    EXPECT_EQ(TQuillmarkII::MmToDots(350, 210), 2894);
    EXPECT_EQ(TQuillmarkII::MmToDots(350, 297), 4093);
}

}  // namespace
