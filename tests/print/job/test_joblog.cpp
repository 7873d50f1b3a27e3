// The job log of the print program on real files in a temporary drive tree: its name,
// encoding and first text, the append/empty rule of an older log of the same name, a log
// held by another run (the next free name), the critical log, the explanation block, the settings dump, the
// printed-list entries of the job control and texts longer than any fixed buffer.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/script.h"
#include "plat/win/win.h"
#include "print/engine/engine.h"
#include "print/job/job.h"
#include "support/test_support.h"
#include "job_test.h"

using namespace quill;
using namespace quill::job;
using plat::text::sj;
namespace fs = std::filesystem;

namespace {

// The program's own version, as the first line of a job log shows it.
class JobLogEnv : public job_test::WinEnv {
public:
    // WinEnv gets the name "print_job_test_joblog"; the version set in started() is what every
    // expected first line and printed-list start line in these tests quotes.
    JobLogEnv() : WinEnv("print_job_test_joblog") {}

protected:
    void started() override { SelfVersion.StringVersion = "1.5.3.2"; }
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new JobLogEnv);

// Formats t in local time as yyyymmdd_hhmmss, the 15-character form a job log name carries after
// "plog_", so tests can rebuild the name a run opens for a given second.
std::string stamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

// UTF-16LE file as UTF-8 text; nullopt when missing.
std::optional<std::string> utf16_file(const fs::path& p) {
    // An odd byte count is reported as a failure because UTF-16LE holds whole 2-byte units; the
    // bytes are still decoded so the later checks can show the text.
    auto bytes = qel_test::read_file(p);
    if (!bytes) return std::nullopt;
    EXPECT_EQ(bytes->size() % 2, 0u) << p;
    return plat::text::utf16_to_utf8(plat::text::decode_utf16le(*bytes));
}

std::string u16bytes(const std::string& utf8) {
    // Gives the exact bytes expected on disk, so tests compare the raw file byte for byte and any
    // added byte, such as a carriage return, fails them.
    return plat::text::encode_utf16le(plat::text::utf8_to_utf16(utf8), false);
}

// Every job log opens with this text: a line feed, then the banner with the version from
// started(); expected logs are built as kFirst plus the texts written after it.
const std::string kFirst =
    "\n■■■■■■■■■■【 QuillmarkII印刷処理メインループ開始(1.5.3.2) 】■■■■■■■■■■\n";

class JobLog : public ::testing::Test {
protected:
    void SetUp() override {
        // OpenLog is expected to find the plog folder already there;
        // UnopenableFolderSwitchesTheLogOffWithABox removes it to make opening fail.
        fs::create_directories(tree_.drive('C') / "qel" / "plog");
        SetupPaths(f_, "C:\\qel\\QuillmarkII.exe");
        // An empty script, reloaded by reset_script, is the default for every test;
        // RefusedRunWritesItsWholeStoryInOrder writes two IDOK answers and reloads it.
        std::ofstream(dir_.path() / "script.txt") << "";
        plat::ui::reset_script();
    }
    fs::path plog_dir() const { return tree_.drive('C') / "qel" / "plog"; }
    fs::path critical() const { return tree_.drive('C') / "qel" / "CriticalPLOG.txt"; }
    std::vector<fs::path> job_logs() const {
        std::vector<fs::path> v;
        for (auto& e : fs::directory_iterator(plog_dir()))
            if (e.path().filename().string().rfind("plog_", 0) == 0) v.push_back(e.path());
        return v;
    }
    // Empty when no box was shown and the log file was never made.
    std::string ui_log() const { return qel_test::read_file(dir_.path() / "ui.log").value_or(""); }

    qel_test::DriveTree tree_;
    // dir_ must stay declared before script_env_ and log_env_: members are built in declaration
    // order and both initializers call dir_.path().
    qel_test::TempDir dir_;
    qel_test::ScopedEnv script_env_{"QEL_UI_SCRIPT", (dir_.path() / "script.txt").string()};
    qel_test::ScopedEnv log_env_{"QEL_UI_LOG", (dir_.path() / "ui.log").string()};
    TForm1 f_;
};

// With plog 0, only kind-2 texts are kept, each appended to the critical log; the kind-0 text is
// dropped.
TEST_F(JobLog, OffWritesNoFileAndSendsCriticalLinesToTheCriticalLog) {
    f_.plog = 0;
    EXPECT_EQ(f_.OpenLog(), 0);
    f_.WriteLog(sj("ordinary line\n"), 0);
    f_.WriteLog(sj("重要な行\n"), 2);
    f_.WriteLog(sj("second\n"), 2);
    EXPECT_TRUE(job_logs().empty());
    auto text = utf16_file(critical());
    ASSERT_TRUE(text);
    // Marker + text + line feed per entry, appended; the ordinary line went nowhere.
    EXPECT_EQ(*text, "@@@@@@@ 例外発生 @@@@@@：重要な行\n\n@@@@@@@ 例外発生 @@@@@@：second\n\n");
    auto raw = qel_test::read_file(critical());
    // The critical log is UTF-16LE like the job log but starts straight with text, so its first
    // two bytes are not FF FE.
    EXPECT_NE(raw->substr(0, 2), std::string("\xFF\xFE"));  // no byte-order mark
}

TEST_F(JobLog, OnOpensANewFileOfThisSecondWithTheFirstText) {
    f_.plog = 1;
    // The name comes from the second of opening; before and after bracket the call, so either
    // stamp is accepted if the second turns during OpenLog.
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(f_.OpenLog(), 1);
    const std::time_t after = std::time(nullptr);
    auto logs = job_logs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string name = logs[0].filename().string();
    EXPECT_TRUE(name == "plog_" + stamp(before) + ".txt" || name == "plog_" + stamp(after) + ".txt") << name;
    // jobLogPath is the Windows form under C:\qel\plog, and printLogPath is set to the same text.
    EXPECT_EQ(f_.jobLogPath, "C:\\qel\\plog\\" + name);
    EXPECT_EQ(f_.printLogPath, f_.jobLogPath);
    // Texts are written exactly: no carriage return is added, a text without a line feed
    // joins the next one.
    f_.WriteLog(sj("【印刷実行指示】: 通常印刷)"), 0);
    f_.WriteLog(sj("【印刷ログ指定】\n"), 0);
    f_.WriteLog(sj("critical while the log is open\n"), 2);
    // Read raw rather than decoded, so the byte comparison proves there is no byte-order mark and
    // no carriage return.
    auto raw = qel_test::read_file(logs[0]);
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, u16bytes(kFirst + "【印刷実行指示】: 通常印刷)【印刷ログ指定】\n" +
                             "critical while the log is open\n"));
    // While the job log is open, a kind-2 text goes into it; no critical log is made.
    EXPECT_FALSE(fs::exists(critical()));  // the open job log holds the critical line
}

// size is the byte length of an older log already at the run's name; kept says whether it must
// remain in front of the new log.
struct SizeCase {
    size_t size;
    bool kept;
};

class OlderLog : public JobLog, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(OlderLog, BelowTheLimitIsAppendedOtherwiseEmptied) {
    // The log of a run in the same second: lay one for each of the next seconds, so the
    // name the run builds is certainly among them.
    const std::string old(GetParam().size, 'x');
    const std::time_t now = std::time(nullptr);
    // Four names, from now to now+3, cover the case where the second turns before OpenLog builds
    // its name.
    for (int d = 0; d < 4; ++d) tree_.write("C/qel/plog/plog_" + stamp(now + d) + ".txt", old);
    f_.plog = 1;
    ASSERT_EQ(f_.OpenLog(), 1);
    f_.WriteLog("x\n", 0);
    // Closing the stream flushes every write before the file is read.
    f_.jobLogStream.reset();
    // Only the part after the last backslash is taken from jobLogPath and joined to the real plog
    // folder of the drive tree.
    auto path = tree_.drive('C') / "qel" / "plog" / fs::path(f_.jobLogPath.substr(f_.jobLogPath.rfind('\\') + 1));
    auto raw = qel_test::read_file(path);
    ASSERT_TRUE(raw);
    const std::string mine = u16bytes(kFirst + "x\n");
    // A kept log is the old bytes followed by the new log; an emptied one holds only the new log.
    EXPECT_EQ(*raw, GetParam().kept ? old + mine : mine);
}

// The cases bracket the limit: 30998 bytes are still appended to, 31000 are emptied.
INSTANTIATE_TEST_SUITE_P(Sizes, OlderLog,
                         ::testing::Values(SizeCase{20000, true}, SizeCase{30998, true},
                                           SizeCase{31000, false}, SizeCase{40000, false}));

// flock with LOCK_EX | LOCK_NB takes the lock at once or fails, so ASSERT_EQ proves each of the
// eight files is held before OpenLog runs.
TEST_F(JobLog, ALogHeldByAnotherRunIsNeitherEmptiedNorSharedTheRunTakesTheNextName) {
    // Other runs of this second hold their logs (the name and its second form locked).
    const std::time_t now = std::time(nullptr);
    std::vector<std::FILE*> held;
    for (int d = 0; d < 4; ++d)
        for (const char* tail : {".txt", "_2.txt"}) {
            // 40000 bytes is above the size at which OlderLog's cases empty a log, so an unchanged
            // size shows that no held log was emptied.
            auto p = tree_.write("C/qel/plog/plog_" + stamp(now + d) + tail, std::string(40000, 'o'));
            std::FILE* h = std::fopen(p.c_str(), "ab");
            ASSERT_TRUE(h);
            ASSERT_EQ(flock(fileno(h), LOCK_EX | LOCK_NB), 0);
            held.push_back(h);
        }
    f_.plog = 1;
    ASSERT_EQ(f_.OpenLog(), 1);
    ASSERT_TRUE(f_.jobLogStream);
    // The first free name of the same second, without a box; the others' logs are intact.
    const std::string name = f_.jobLogPath.substr(f_.jobLogPath.rfind('\\') + 1);
    // Same length as the template and ending in "_3.txt": the plain and "_2" names were both held,
    // so the run moves on to the third form of the same second.
    EXPECT_EQ(name.size(), std::string("plog_yyyymmdd_hhnnss_3.txt").size()) << name;
    EXPECT_EQ(name.substr(name.size() - 6), "_3.txt") << name;
    // Taking the next name is not an error, so no "LogFile Open Error" box is shown.
    EXPECT_EQ(ui_log().find("LogFile Open Error"), std::string::npos) << ui_log();
    f_.WriteLog("mine\n", 0);
    f_.jobLogStream.reset();
    EXPECT_EQ(qel_test::read_file(plog_dir() / name).value_or(""), u16bytes(kFirst + "mine\n"));
    for (int d = 0; d < 4; ++d)
        for (const char* tail : {".txt", "_2.txt"})
            EXPECT_EQ(fs::file_size(plog_dir() / ("plog_" + stamp(now + d) + tail)), 40000u);
    // Closing the handles releases the locks; the handles stay open until here so the locks last
    // through every check above.
    for (auto* h : held) std::fclose(h);
}

TEST_F(JobLog, UnopenableFolderSwitchesTheLogOffWithABox) {
    fs::remove_all(plog_dir());
    // A file at the folder's path makes the log impossible to open.
    tree_.write("C/qel/plog", "a file where the folder should be");
    f_.plog = 1;
    EXPECT_EQ(f_.OpenLog(), 0);
    // OpenLog switches plog off itself, so later WriteLog calls behave as in the log-off case.
    EXPECT_EQ(f_.plog, 0);
    EXPECT_NE(ui_log().find("LogFile Open Error"), std::string::npos);
    f_.WriteLog("nowhere\n", 0);  // no crash, nothing written
    // The dropped text was kind 0, so nothing goes to the critical log either.
    EXPECT_FALSE(fs::exists(critical()));
}

TEST_F(JobLog, CriticalLogThatCannotBeOpenedShowsBothBoxesAndTheRunGoesOn) {
    // A folder at the critical log's path makes the file impossible to open.
    fs::create_directories(critical());  // a folder of that name
    f_.plog = 0;
    f_.WriteLog("lost\n", 2);
    const std::string ui = ui_log();
    EXPECT_NE(ui.find("CriticalLog Error: LogFile Open Errorの為、ログは残りません"), std::string::npos) << ui;
    size_t boxes = 0;
    // After each match, at moves one past its start so the same match is not counted twice; two
    // matches mean two boxes.
    for (size_t at = 0; (at = ui.find("CriticalLog Error", at)) != std::string::npos; ++at) ++boxes;
    EXPECT_EQ(boxes, 2u);  // the box, then the one with the system text
}

TEST_F(JobLog, CriticalLineBeforeTheLogIsOpenedIsNotLost) {
    // plog 1 here only means "log wanted"; until OpenLog runs, kind 2 goes to the critical log and
    // kind 0 is lost.
    f_.plog = 1;  // read from the settings, the log not yet opened
    f_.WriteLog("early ordinary\n", 0);
    f_.WriteLog("early critical\n", 2);
    EXPECT_EQ(utf16_file(critical()).value_or(""), "@@@@@@@ 例外発生 @@@@@@：early critical\n\n");
    ASSERT_EQ(f_.OpenLog(), 1);
    auto text = utf16_file(plog_dir() / fs::path(f_.jobLogPath.substr(f_.jobLogPath.rfind('\\') + 1)));
    // The log holds only kFirst: nothing written before the opening is carried into it.
    EXPECT_EQ(text.value_or(""), kFirst);  // the ordinary line before the opening is dropped
}

TEST_F(JobLog, ExplanationBlockIsFortyTextsInOrder) {
    std::vector<std::string> got;
    // The hook receives each text and its kind in place of a file; the texts are cp932 and are
    // converted to UTF-8 for comparison.
    f_.jobLogHook = [&](std::string_view t, int kind) {
        EXPECT_EQ(kind, 0);
        got.push_back(plat::text::cp932_to_utf8(t));
    };
    f_.WriteLogGuide();
    ASSERT_EQ(got.size(), 40u);
    struct Row {
        size_t n;
        const char* text;
    };
    const Row rows[] = {
        {1, "\n"},
        {2, "◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇\n"},
        {3, "  ■ログの流れについて(2023/09/22現在の説明)\n"},
        {9, "    1.【 QuillmarkII印刷処理メインループ開始(バージョン) 】\n"},
        {27, "   10.【印刷処理リスト解放処理終了】\n"},
        {32, "       pdatファイルの削除処理を開始。pdatの作成日時によって削除するが、デバッグモード時は削除されない\n"},
        {38, "       プログラムの終了処理\n"},
        {39, "◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇◇\n"},
        {40, "\n"},
    };
    // Row numbers start at 1, so row n is got[n - 1]; only these sample rows are checked word for
    // word.
    for (const Row& r : rows) EXPECT_EQ(got[r.n - 1], r.text) << "row " << r.n;
    // Every text is one line.
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].back(), '\n') << i;
        // The first line feed must be the last character, so each text is exactly one line.
        EXPECT_EQ(got[i].find('\n'), got[i].size() - 1) << i;
    }
}

// An engine filled with values unlike the form's, so each row shows where it reads from.
void fill(TQuillmarkII& e) {
    // run_mode "2" yields the ordinary-print text in row 2 of the dump; "0" yields the debug text.
    e.set.run_mode = "2";
    e.set.output_kind = 1;
    e.set.new_command = 1;
    e.set.width_flg = 2;
    e.set.pmap_flg = 5;
    e.set.printer_error_mode = 2;
    e.set.paper_check = 1;
    e.set.command_kind = 1;
    // Shown by the dump as "[0.95]": no padding zeros are added.
    e.set.scale_setting = 0.95;
    e.set.CompulsionPaper = 3;
    e.set.wait_ms = 5000;
    e.set.keep_data = 1;
    e.SetInfFileName("C:\\qel\\quill_mark.inf");
    e.SetCriticalLogFileName("C:\\qel\\CriticalPLOG.txt");
    e.SetFontSpecFileName("C:\\qel\\pfont.txt");
    e.SetOffsetFileName("C:\\qel\\pofset.txt");
    e.SetOcrFontFilePath("C:\\Windows\\FONTS\\ZOR_OCRB.TTF");
}

TEST_F(JobLog, SettingsDumpRowsInOrder) {
    std::vector<std::string> got;
    f_.jobLogHook = [&](std::string_view t, int) { got.push_back(plat::text::cp932_to_utf8(t)); };
    f_.callerWindow = 4711;
    f_.plog = 1;
    f_.dolog = 0;
    f_.alog = 0;
    // The form has pwidth 0 and pmap 1 while the engine has width_flg 2 and pmap_flg 5; rows 8 and
    // 9 expect 2 and 5, so those rows read the engine.
    f_.pwidth = 0;  // the form's own values differ from the engine's
    f_.pmap = 1;
    f_.pdatbkup = 1;
    f_.pdatbkupdir = "D:\\bk";
    // Row 24 expects this path, so the log-file row reads the form's printLogPath.
    f_.printLogPath = "C:\\qel\\plog\\p0001_20240131_093015.txt";
    // Only the half-width Mincho face is set on the form; rows 28 to 30 then show empty brackets,
    // and rows 25 and 26 show the standard faces.
    f_.pStringFontMin = sj("ＭＳ 明朝,ABC");
    TQuillmarkII e;
    fill(e);
    f_.LogJobSettings(e);
    ASSERT_EQ(got.size(), 30u);
    const char* want[30] = {
        "【メッセージ送信Windowハンドル】: [4711]\n",
        "【印刷実行指示】: 通常印刷)",
        "【印刷ログ指定】: log_flg:[1] (1:ログ出力、plogフォルダ)\n",
        "【実行ログ指定】: do_log_flg:[0] (1:ログ出力。plogフォルダ)\n",
        "【解析ログ指定】: alog:[0] (1:解析ログ出力 ※プリンターへ印刷はでない。aplogフォルダ)\n",
        "【PDF出力指定】 : [1] (0:PDF出力しない、1:PDF出力する)\n",
        "【帳票印刷方法】: [1] (0:１枚処理、1:複数一括処理)\n",
        "【線の太さ計算時の端数処理】: width_flg:[2]\n",
        "【塗り潰しパターン】: pmap_flg:[5]\n",
        "【エラー時の処理指定(QuillmarkIIでは未使用】: perr_flg:[2]\n",
        "【用紙サイズ判定処理指定】: ppaper_check (0:用紙定数判定(従来)、1:用紙サイズ判定(追加方式)):[1]\n",
        "【両面印刷指定】: Dup:[1] (0:片面)\n",
        "【縮尺指定】: pmag_flg:[0.95]\n",
        "【印刷用紙指定】: CompulsionPaper:[3]\n",
        "【印刷終了コマンド発行待ち時間】: wait_time:[5000]\n",
        "【印刷データバックアップ指定】: pdatbkup:[1] (0:OFF)\n",
        "【印刷データバックアップフォルダ指定】: pdatbkupdir:[D:\\bk] (NULL:qelpdatbackup)\n",
        "【印刷データ削除指定】: pdat_flg:[1]\n",
        "【quill_mark.infパス】: [C:\\qel\\quill_mark.inf]\n",
        "【例外エラー出力パス】 : [C:\\qel\\CriticalPLOG.txt]\n",
        "【外部OCRフォント指定ファイルパス】: [C:\\qel\\pfont.txt]\n",
        "【オフセット指定ファイルパス】: [C:\\qel\\pofset.txt]\n",
        "【基本OCRフォント名】: [C:\\Windows\\FONTS\\ZOR_OCRB.TTF]\n",
        "【印刷ログファイル名】: [C:\\qel\\plog\\p0001_20240131_093015.txt]\n",
        "【印刷明朝フォント名】: [標準明朝]\n",
        "【印刷ゴシックフォント名】: [標準ゴシック]\n",
        "【半角印刷特定文字明朝フォント名】: [ＭＳ 明朝,ABC]\n",
        "【半角印刷特定文字ゴシックフォント名】: []\n",
        "【全角印刷特定文字明朝フォント名】: []\n",
        "【全角印刷特定文字ゴシックフォント名】: []\n",
    };
    for (int i = 0; i < 30; ++i) EXPECT_EQ(got[i], want[i]) << "row " << i + 1;
}

TEST_F(JobLog, SettingsDumpOfADebugRunAndMagnifications) {
    struct Case {
        double mag;
        const char* shown;
    };
    // Whole values show without a decimal point (1.0 as "[1]", 0.0 as "[0]"), and a negative value
    // is shown as it is.
    for (Case c : {Case{0.0, "[0]"}, Case{1.0, "[1]"}, Case{1.25, "[1.25]"}, Case{-0.5, "[-0.5]"}}) {
        std::vector<std::string> got;
        f_.jobLogHook = [&](std::string_view t, int) { got.push_back(plat::text::cp932_to_utf8(t)); };
        TQuillmarkII e;
        fill(e);
        e.set.run_mode = "0";
        e.set.scale_setting = c.mag;
        f_.LogJobSettings(e);
        ASSERT_EQ(got.size(), 30u);
        // With run_mode "0", row 2 is the debug text and ends with a line feed.
        EXPECT_EQ(got[1], "【印刷実行指示】: デバッグモードから印刷\n");
        EXPECT_EQ(got[12], std::string("【縮尺指定】: pmag_flg:") + c.shown + "\n");
    }
}

// ---- printed-list entries ----------------------------------------------------------------

class PrintedList : public JobLog {
protected:
    // The printed list lives in the plog folder, beside the job logs.
    fs::path list() const { return plog_dir() / "printedList.log"; }
    std::string text() const { return utf16_file(list()).value_or(""); }
};

struct CommandCase {
    int mode;
    const char* kind;
    int set;
    const char* want;
};

// set 0 gives qk1 and set 1 gives qk2; any other set gives "命令不明" with no print-kind bracket. mode
// 0, 1 and 2 give debug, analysis and normal, and any other mode gives "指示不明". For kind, qk1 knows
// "1" and "2", while qk2 knows "0" to "2", where "2" means PDF; anything else shows
// "印刷指定不明(kind)".
TEST_F(PrintedList, PrintCommandEntries) {
    const CommandCase cases[] = {
        {2, "1", 0, "[qk1命令]【印刷開始(部数はPrinters初期値):通常印刷】[片面印刷指定(1)]"},
        {2, "2", 0, "[qk1命令]【印刷開始(部数はPrinters初期値):通常印刷】[両面印刷指定(2)]"},
        {2, "3", 0, "[qk1命令]【印刷開始(部数はPrinters初期値):通常印刷】[印刷指定不明(3)]"},
        {0, "0", 1, "[qk2命令]【印刷開始(部数はPrinters初期値):デバッグ】[片面印刷指定(0)]"},
        {1, "1", 1, "[qk2命令]【印刷開始(部数はPrinters初期値):印刷解析】[両面印刷指定(1)]"},
        {2, "2", 1, "[qk2命令]【印刷開始(部数はPrinters初期値):通常印刷】[PDF印刷指定(2)]"},
        {2, "4", 1, "[qk2命令]【印刷開始(部数はPrinters初期値):通常印刷】[印刷指定不明(4)]"},
        {7, "1", 1, "[qk2命令]【印刷開始(部数はPrinters初期値):指示不明】[両面印刷指定(1)]"},
        {2, "1", 5, "[命令不明]【印刷開始(部数はPrinters初期値):通常印刷】"},
    };
    for (const CommandCase& c : cases) {
        // Removing the list first makes each case read only its own entry.
        fs::remove(list());
        TQuillmarkII e;
        e.log.printed_list = 1;
        f_.LogPrintCommand(c.mode, e, c.kind, c.set, "C:\\data\\a.pdat");
        const std::string t = text();
        // "<yyyy/ m/d hh:mm:ss> " + text + ",[部数n],[file]\n"
        ASSERT_GE(t.size(), 1u) << c.want;
        // The time between '<' and "> " changes from run to run, so only its frame is checked.
        const size_t gt = t.find("> ");
        ASSERT_NE(gt, std::string::npos) << t;
        EXPECT_EQ(t[0], '<');
        const std::string body = t.substr(gt + 2);
        const std::string head = std::string(c.want) + ",[部数";
        const std::string tail = "],[C:\\data\\a.pdat]\n";
        EXPECT_EQ(body.substr(0, head.size()), head);
        ASSERT_GT(body.size(), head.size() + tail.size()) << body;
        EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
        // The copy count comes from the printer's defaults, so only its digits are checked; the
        // size check above ensures it is not empty.
        const std::string copies = body.substr(head.size(), body.size() - head.size() - tail.size());
        EXPECT_EQ(copies.find_first_not_of("0123456789"), std::string::npos) << body;
    }
}

TEST_F(PrintedList, StartAndEndEntriesAndTheSwitch) {
    TQuillmarkII e;
    // With printed_list 0, none of start, command or end creates the list.
    e.log.printed_list = 0;  // $dolog 0: nothing written
    f_.LogStart(e);
    f_.LogPrintCommand(2, e, "1", 0, "x");
    f_.LogEnd(e);
    EXPECT_FALSE(fs::exists(list()));

    e.log.printed_list = 1;
    f_.LogStart(e);
    f_.LogEnd(e);
    // The start entry quotes the process's whole command line, which is read as cp932 and
    // converted for comparison.
    const std::string cmd = plat::text::cp932_to_utf8(plat::process::command_line());
    ASSERT_FALSE(cmd.empty());
    // Start line with the version, the command-line entry, then the end line followed by a blank
    // line.
    EXPECT_EQ(text(), "■■■■■■ QuillmarkII起動(1.5.3.2) ■■■■■■\n"
                      "<-------------------> 〔印刷コマンド:" + cmd + "〕\n"
                      "□□□□□□ QuillmarkII終了 □□□□□□\n\n");
}

// ---- texts longer than any fixed buffer ---------------------------------------------------

TEST_F(PrintedList, OverLongTextsAreWrittenWhole) {
    // A face list of 60,000 double-byte characters, a 100,000-byte job log text and a
    // 20,000-byte file name reach their files whole, character for character.
    std::string faces_utf8;
    // 20000 repeats of three characters make 60000 double-byte characters.
    for (int i = 0; i < 20000; ++i) faces_utf8 += "明朝体";
    std::string long_line(100000, 'L');
    long_line += "\n";
    std::string long_name = "C:\\data\\";
    while (long_name.size() < 20000) long_name += sj("長い名前");
    long_name += ".pdat";

    f_.plog = 1;
    f_.pStringFontGot2 = sj(faces_utf8);
    ASSERT_EQ(f_.OpenLog(), 1);
    TQuillmarkII e;
    fill(e);
    e.log.printed_list = 1;
    f_.LogJobSettings(e);
    f_.WriteLog(long_line, 0);
    // The long name is also passed as the kind; with set 0 no kind but "1" and "2" is known, so it
    // shows whole inside "印刷指定不明(...)".
    f_.LogPrintCommand(2, e, long_name, 0, long_name);
    f_.jobLogStream.reset();

    auto log = utf16_file(plog_dir() / fs::path(f_.jobLogPath.substr(f_.jobLogPath.rfind('\\') + 1)));
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("【全角印刷特定文字ゴシックフォント名】: [" + faces_utf8 + "]\n"), std::string::npos);
    // The preceding "\n" shows that the long text starts right after the line feed of the previous
    // text.
    EXPECT_NE(log->find("\n" + long_line), std::string::npos);
    EXPECT_EQ(log->substr(log->size() - long_line.size()), long_line);
    const std::string name_utf8 = plat::text::cp932_to_utf8(long_name);
    EXPECT_NE(text().find("[印刷指定不明(" + name_utf8 + ")],[部数"), std::string::npos);
    // The entry ends with the name, "]" and a line feed; the 2 covers those last two characters.
    EXPECT_EQ(text().substr(text().size() - name_utf8.size() - 2), name_utf8 + "]\n");
}

// ---- the job log of a whole run -----------------------------------------------------------

TEST_F(JobLog, RefusedRunWritesItsWholeStoryInOrder) {
    // The settings file switches the job log on for this run.
    tree_.write("C/qel/quill_mark.inf", "[SETTING]\r\n$plog=1\r\n");
    // Two IDOK answers for the boxes the refused run shows.
    std::ofstream(dir_.path() / "script.txt") << "IDOK\nIDOK\n";
    plat::ui::reset_script();
    // "a,b,c" is rejected by the run, so no engine is made; the run still writes its closing
    // steps.
    FormCreate(f_, {"C:\\qel\\QuillmarkII.exe", "-p", "a,b,c"}, "C:\\qel\\QuillmarkII.exe");
    f_.jobLogStream.reset();
    auto logs = job_logs();
    ASSERT_EQ(logs.size(), 1u);
    auto text = utf16_file(logs[0]);
    ASSERT_TRUE(text);
    const char* order[] = {
        "■■■■■■■■■■【 QuillmarkII印刷処理メインループ開始(1.5.3.2) 】",
        "第 0 引数 : C:\\qel\\QuillmarkII.exe\n",
        "第 1 引数 : -p\n",
        "  ■ログの流れについて(2023/09/22現在の説明)\n",
        "   15.【FormCreate : finally処理】\n",
        "印刷ファイル設定に異常があります(a,b,c):Over\n",
        "FormCreate PrintMain 終了 : HANDLE : 0 が NULLなため WM__PRINTOUT を送れない\n",
        "【印刷終了時間】= ",
        "【pdat削除処理開始】\n",
        "【pdat削除処理終了】\n",
        "【PrintMain処理終了】\n",
        "【FormCreate : finally処理】\n",
    };
    size_t at = 0;
    for (const char* s : order) {
        size_t p = text->find(s, at);
        ASSERT_NE(p, std::string::npos) << "missing or out of order: " << s << "\n" << *text;
        // The search for each text starts one past the previous match, so the texts must appear in
        // this order.
        at = p + 1;
    }
    EXPECT_EQ(text->substr(0, kFirst.size()), kFirst);
    // No engine was made: no settings dump, no printed-list entries.
    EXPECT_EQ(text->find("【メッセージ送信Windowハンドル】"), std::string::npos);
    EXPECT_FALSE(fs::exists(plog_dir() / "printedList.log"));
}

TEST_F(JobLog, RunWithTheLogOffWritesOnlyCriticalLines) {
    tree_.write("C/qel/quill_mark.inf", "[SETTING]\r\n$plog=0\r\n");
    // "-h" without a value as the last item is a critical line.
    FormCreate(f_, {"C:\\qel\\QuillmarkII.exe", "-delprv", "x", "-h"}, "C:\\qel\\QuillmarkII.exe");
    FormCreate(f_, {"C:\\qel\\QuillmarkII.exe", "-h"}, "C:\\qel\\QuillmarkII.exe");
    EXPECT_TRUE(job_logs().empty());
    EXPECT_EQ(utf16_file(critical()).value_or(""), "@@@@@@@ 例外発生 @@@@@@：-h の値がありません（無視します）\n\n");
}

}  // namespace
