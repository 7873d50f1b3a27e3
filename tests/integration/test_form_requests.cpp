// Host requests that make the form window act on the workstation, through real processes:
// the frame kvt opens the form window kvgp2 on the test host's 'N' and passes the host's
// ESC [ 250..254 / 259 W program requests and ESC [ 210 W copy requests to it. The program
// started is the journal conversion program's stand-in (SiwakeConv), which logs the items
// it got and writes the result file the host reads; the copies run on files of the test's
// drive tree, with Shift-JIS names.
#include "form_window_fixture.h"

#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

using namespace testhost;
using namespace textwin_it;
using namespace form_it;

namespace {

using plat::text::sj;

// A host text command: ESC [ code ; length of text ; params W text.
std::string wcmd(int code, const std::string& text_cp932, const std::vector<int>& params = {}) {
    std::string s = "\x1b[" + std::to_string(code) + ";" + std::to_string(text_cp932.size());
    for (int p : params) s += ";" + std::to_string(p);
    return s + "W" + text_cp932;
}

// A Windows path of drive C (written in UTF-8 here) as a path of the drive tree, relative
// to its root ("C:\\a\\b.txt" -> "C/a/b.txt").
fs::path tree_rel(const std::string& win_utf8) {
    std::string rel = win_utf8.substr(0, 1) + "/" + win_utf8.substr(3);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return rel;
}

class FormRequests : public FormWindowTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_test_form_requests")); }

    std::vector<std::string> extra_logs() const override { return {"C/qel/kvinf/ErrorLog.txt", "standin.log"}; }

    void SetUp() override {
        FormWindowTest::SetUp();
        fs::copy_file(QEL_SIWAKECONV, qel_ / "SiwakeConv.exe");
        set_env("QEL_STANDIN_LOG", (tree_.root() / "standin.log").string());
    }

    fs::path at(const std::string& win_utf8) const { return tree_.root() / tree_rel(win_utf8); }
    void put(const std::string& win_utf8, const std::string& bytes) const { tree_.write(tree_rel(win_utf8), bytes); }

    std::string standin_log() const { return qel_test::read_file(tree_.root() / "standin.log").value_or(""); }

    // The file's content once it reads `want` (within 10 s); else what it held last.
    std::string file_becomes(const fs::path& f, const std::string& want) {
        std::string last;
        for (int i = 0; i < 200; ++i) {
            last = qel_test::read_file(f).value_or("");
            if (last == want) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return last;
    }

    // The standin log once it has `lines` lines (within 10 s).
    std::string log_with_lines(std::size_t lines) {
        std::string log;
        for (int i = 0; i < 200; ++i) {
            log = standin_log();
            if (static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) >= lines) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return log;
    }

    // Connects the frame to the host and opens one form window: its main window in main_,
    // the frame's number for it in wno_.
    void open_one() {
        ASSERT_NO_FATAL_FAILURE(connect());
        main_ = open_form(&wno_);
        ASSERT_NE(main_, 0u) << "no form window";
    }
    int wno_ = 0;
    win::HWND main_ = 0;

    // The UI log (boxes the form window showed).
    std::string ui_log() const { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }

    // The sign that a request the window took (a sync after it) started nothing: the window
    // starts a program within the request, and every program it started has ended, so the
    // stand-in's log line, a result or a witness it would make is there.
    void started_programs_ended(win::HWND main) {
        EXPECT_TRUE(qel_test::started_programs_ended(win::window_process(main)))
            << "a program the form window started still runs";
    }
};

const std::string kOk = "[STATUS]\r\nOK\r\n";
const std::string kAbnormal = sj("[STATUS]\r\nABNORMAL\r\n[NOTE]\r\n実行時エラー\r\n");

// The journal conversion (run mode 2): the host's text is the program's whole command line;
// its quoted items, with blanks, Japanese text and a double-byte character whose second
// byte is a backslash (表), reach the program as one argument each. The old result file is
// gone before the program runs, and the program's own result is what the host finds: OK
// for a journal it could read, ABNORMAL for one that is missing.
TEST_F(FormRequests, JournalConversionGetsItsItemsAndWritesTheResult) {
    const std::string folder = "C:\\仕訳 データ";
    const std::string journal = folder + "\\４月 仕訳表.csv", missing = folder + "\\無い 仕訳.csv",
                      result = folder + "\\結果 ファイル.ret";
    put(journal, sj("日付,科目,金額\r\n0401,現金,1000\r\n"));
    put(result, "left from the last run");
    ASSERT_NO_FATAL_FAILURE(open_one());
    const int wno = wno_;
    const win::HWND main = main_;

    struct Case {
        std::string journal, want_result;
    };
    const Case cases[] = {{journal, kOk}, {missing, kAbnormal}};
    std::size_t lines = 0;
    for (const Case& c : cases) {
        const std::string line = "C:\\qel\\SiwakeConv.exe \"" + c.journal + "\" \"" + result + "\"";
        const std::string request = wcmd(253, sj(line), {2}) + wcmd(251, sj(result), {0}) + wcmd(250, sj(c.journal), {0, 0});
        ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, request));
        EXPECT_EQ(file_becomes(at(result), c.want_result), c.want_result) << c.journal;
        const std::string log = log_with_lines(++lines);
        const std::string want = "SiwakeConv \"" + c.journal + "\" \"" + result + "\"\n";
        EXPECT_TRUE(log.size() >= want.size() && log.compare(log.size() - want.size(), want.size(), want) == 0) << log;
    }
    EXPECT_EQ(ui_log(), "") << "a box was shown";
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

// A request that names the title of a window that is open (ESC [ 254 W) is refused while
// that window exists: the refusal is shown, nothing starts, and the host finds an ABNORMAL
// result (never the OK of an earlier run). The window named here is the frame's main window, a window of another process.
TEST_F(FormRequests, JournalConversionIsRefusedWhileTheNamedWindowIsOpen) {
    const std::string journal = "C:\\仕訳\\四月.csv", result = "C:\\仕訳\\結果.ret";
    put(journal, "0401,1000\r\n");
    ASSERT_NO_FATAL_FAILURE(open_one());
    const int wno = wno_;
    const win::HWND main = main_;
    const win::HWND frame_window = win::get_parent(main);
    ASSERT_NE(frame_window, 0u);
    const std::string title = win::get_window_text(frame_window);
    ASSERT_FALSE(title.empty());
    put(result, kOk);  // an earlier run's answer, which must not answer for this one
    const std::string line = "C:\\qel\\SiwakeConv.exe " + journal + " " + result;
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main,
                                          wcmd(253, sj(line), {2}) + wcmd(251, sj(result), {0}) + wcmd(254, title) +
                                              wcmd(250, sj(journal), {0, 0})));
    EXPECT_EQ(file_becomes(at(result), kAbnormal), kAbnormal);
    started_programs_ended(main);
    EXPECT_EQ(standin_log(), "") << "started although refused";
    EXPECT_NE(ui_log().find("box||[" + plat::text::cp932_to_utf8(title) + "]は既に実行されています。"), std::string::npos)
        << ui_log();
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

// An earlier run's OK that cannot be removed never answers for the next run. In a folder
// that allows no change of its entries (immutable), the old file is overwritten in place
// with the ABNORMAL result and nothing starts, whether the program would have started or
// not; an immutable file itself cannot change: nothing starts and the box says the old
// result stays. Each box names the file.
TEST_F(FormRequests, AnOldResultThatCannotBeRemovedNeverAnswersForTheNextRun) {
    const std::string journal = "C:\\固定\\j.csv", result = "C:\\固定\\結果.ret";
    put(journal, "0401,1000\r\n");
    put(result, kOk);
    // chattr needs a file system with the flag; undone before the tree goes.
    struct Immutable {
        std::vector<fs::path> paths;
        bool set(const fs::path& p) {
            if (qel_test::run_program("/usr/bin/chattr", {"+i", p.string()}) != 0) return false;
            paths.push_back(p);
            return true;
        }
        ~Immutable() {
            for (const auto& p : paths) qel_test::run_program("/usr/bin/chattr", {"-i", p.string()});
        }
    } immutable;
    if (!immutable.set(at("C:\\固定"))) GTEST_SKIP() << "chattr +i is not available here";
    std::error_code ec;
    ASSERT_FALSE(fs::remove(at(result), ec)) << "the old result could be removed";
    ASSERT_NO_FATAL_FAILURE(open_one());
    const int wno = wno_;
    const win::HWND main = main_;
    auto request = [&](const std::string& line) {
        return wcmd(253, sj(line), {2}) + wcmd(251, sj(result), {0}) + wcmd(250, sj(journal), {0, 0});
    };
    const std::string says = "box|DoSiwakeConv Before EXECUTE ERROR|前回のRETファイル[" + result + "]を";
    for (const std::string& line : {"C:\\qel\\SiwakeConv.exe " + journal + " " + result, std::string("C:\\qel\\none.exe")}) {
        SCOPED_TRACE(line);
        { std::ofstream(at(result), std::ios::binary | std::ios::trunc) << kOk; }  // in place
        ASSERT_EQ(qel_test::read_file(at(result)), kOk);
        const std::string before = ui_log();
        const auto boxes = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, request(line)));
        EXPECT_EQ(file_becomes(at(result), kAbnormal), kAbnormal);
        const std::string ui = ui_log();
        EXPECT_EQ(static_cast<std::size_t>(std::count(ui.begin(), ui.end(), '\n')), boxes + 1) << ui;
        EXPECT_NE(ui.find(says + "削除できないので実行できません"), std::string::npos) << ui;
    }
    // The file itself immutable: it keeps the earlier OK, and the box says so.
    { std::ofstream(at(result), std::ios::binary | std::ios::trunc) << kOk; }
    ASSERT_TRUE(immutable.set(at(result)));
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, request("C:\\qel\\SiwakeConv.exe " + journal + " " + result)));
    std::string ui;
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        return (ui = ui_log()).find("前回の結果が残っています") != std::string::npos;
    })) << ui;
    EXPECT_NE(ui.find(says + "削除も上書きもできないので実行できません"), std::string::npos) << ui;
    started_programs_ended(main);
    EXPECT_EQ(standin_log(), "") << "started although the old result stays";
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

// A general program (run mode 1) gets the host's three texts as one argument each (an
// empty third gives no argument). ESC [ 259 W between the parts of a request skips that
// one request: nothing starts, and the next request runs again.
TEST_F(FormRequests, GeneralProgramGetsEachHostTextAsOneArgumentAndTheSkipSkipsOnce) {
    const std::string journal = "C:\\会計\\月次 明細\\売上 表.csv", result = "C:\\会計\\結果 表.ret";
    put(journal, "0401,1000\r\n");
    ASSERT_NO_FATAL_FAILURE(open_one());
    const int wno = wno_;
    const win::HWND main = main_;
    const std::string start = wcmd(253, "C:\\qel\\SiwakeConv.exe", {1}) + wcmd(251, sj(result), {0});
    const std::string run = wcmd(250, sj(journal), {0, 0});

    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, start + "\x1b[259W" + run));
    started_programs_ended(main);
    EXPECT_EQ(standin_log(), "") << "started although the request was skipped";
    EXPECT_FALSE(fs::exists(at(result)));

    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, start + run));
    EXPECT_EQ(file_becomes(at(result), kOk), kOk);
    EXPECT_EQ(log_with_lines(1), "SiwakeConv \"" + journal + "\" \"" + result + "\"\n");
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

// Program names that would reach the machine underneath the drive tree: the host names a
// shell or a tool by its bare name (found on PATH before), by a Linux path, past the drive
// root with "..", or through a link in the suite folder that leads out of the tree, as a
// general program (mode 1: the program and its three texts) and as the journal
// conversion's whole command line (mode 2). Nothing starts (the witness file outside the
// tree never appears); each request shows the Part's box for a program that cannot be
// started with the Windows error (2 no such file, 3 no such path), and the journal
// conversion leaves its ABNORMAL result. The suite's own program by its bare name still
// starts (the suite folder is searched).
TEST_F(FormRequests, ProgramNamesThatWouldLeaveTheDriveTreeStartNothing) {
    const fs::path witness = tree_.root() / "escaped";
    const std::string w = witness.string();
    const std::string result = "C:\\結果\\r.ret", journal = "C:\\結果\\j.csv";
    put(journal, "0401,1000\r\n");
    fs::create_symlink("/bin/sh", qel_ / "sh.exe");
    ASSERT_NO_FATAL_FAILURE(open_one());
    const int wno = wno_;
    const win::HWND main = main_;
    struct Case {
        int mode;
        std::string program, arg1, arg2;  // mode 2: program is the whole command line
        std::string says;                 // the box line's caption and text
    };
    const Case cases[] = {
        {1, "sh", "-c", "touch " + w, "box|EXECUTE ERROR|sh Execute Error No=2|"},
        {1, "touch", w, "", "box|EXECUTE ERROR|touch Execute Error No=2|"},
        {1, "/usr/bin/touch", w, "", "box|EXECUTE ERROR|/usr/bin/touch Execute Error No=3|"},
        {1, "..\\..\\..\\..\\..\\..\\..\\usr\\bin\\touch", w, "",
         "box|EXECUTE ERROR|..\\..\\..\\..\\..\\..\\..\\usr\\bin\\touch Execute Error No=3|"},
        {1, "C:\\qel\\sh.exe", "-c", "touch " + w, "box|EXECUTE ERROR|C:\\qel\\sh.exe Execute Error No=3|"},
        {2, "sh -c \"touch " + w + "\"", "", "", "box||Execute Error[sh -c \"touch " + w + "\"], No=2|"},
        {2, "/bin/sh -c \"touch " + w + "\"", "", "", "box||Execute Error[/bin/sh -c \"touch " + w + "\"], No=3|"},
        {2, "C:\\..\\..\\..\\bin\\sh -c \"touch " + w + "\"", "", "",
         "box||Execute Error[C:\\..\\..\\..\\bin\\sh -c \"touch " + w + "\"], No=3|"},
        {2, "sh.exe -c \"touch " + w + "\"", "", "", "box||Execute Error[sh.exe -c \"touch " + w + "\"], No=2|"},
    };
    std::size_t boxes = 0;
    for (const Case& c : cases) {
        std::string request;
        if (c.mode == 1)
            request = wcmd(253, sj(c.program), {1}) + wcmd(251, sj(c.arg2), {0}) + wcmd(250, sj(c.arg1), {0, 0});
        else
            request = wcmd(253, sj(c.program), {2}) + wcmd(251, sj(result), {0}) + wcmd(250, sj(journal), {0, 0});
        ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, request));
        const std::string ui = ui_log();
        EXPECT_EQ(static_cast<std::size_t>(std::count(ui.begin(), ui.end(), '\n')), ++boxes) << c.program << "\n" << ui;
        EXPECT_NE(ui.find(c.says), std::string::npos) << c.program << "\n" << ui;
        if (c.mode == 2) {
            EXPECT_EQ(file_becomes(at(result), kAbnormal), kAbnormal) << c.program;
            fs::remove(at(result));
        }
        started_programs_ended(main);
        EXPECT_FALSE(fs::exists(witness)) << c.program << " started";
    }
    // The suite's own program, named bare, is found in the suite folder.
    const std::string line = "SiwakeConv " + journal + " " + result;
    ASSERT_NO_FATAL_FAILURE(
        send_and_sync(wno, main, wcmd(253, sj(line), {2}) + wcmd(251, sj(result), {0}) + wcmd(250, sj(journal), {0, 0})));
    EXPECT_EQ(file_becomes(at(result), kOk), kOk);
    EXPECT_EQ(log_with_lines(1), "SiwakeConv " + journal + " " + result + "\n");
    started_programs_ended(main);
    EXPECT_FALSE(fs::exists(witness));
    EXPECT_TRUE(win::is_window(main));
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

// A copy list (ESC [ 210 W, modes 5 and 6) copies a whole tree inside the drive tree, one
// file a line, the destination folders made one level at a time as the lines come (blanks
// around the comma are no part of the paths). Mode 5 then deletes each copied source file
// (the folders stay); mode 6 deletes the folder of the last line's source with everything
// in it. The list and the files beside the deleted folder stay, and so does the window.
TEST_F(FormRequests, CopyListCopiesATreeAndDeletesItsSources) {
    const std::vector<std::string> files = {"a.txt", "表\\b.txt", "表\\月次 ソ\\c.txt", "z 最後.txt"};
    fs::create_directories(at("C:\\控え"));
    put("C:\\作業\\残す.txt", "stays");
    ASSERT_NO_FATAL_FAILURE(open_one());
    const int wno = wno_;
    const win::HWND main = main_;
    for (int mode : {5, 6}) {
        const std::string src = "C:\\作業\\元帳", dst = "C:\\控え\\元帳" + std::to_string(mode);
        std::string list;
        for (const std::string& f : files) {
            put(src + "\\" + f, sj("内容 " + f + " " + std::to_string(mode)));
            list += sj(src + "\\" + f + (f == files[1] ? " ,  " : ",") + dst + "\\" + f + "\r\n");
        }
        put("C:\\作業\\一覧.txt", list);
        ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, wcmd(210, sj("C:\\作業\\一覧.txt"), {mode})));
        for (const std::string& f : files)
            EXPECT_EQ(qel_test::read_file(at(dst + "\\" + f)).value_or("(none)"), sj("内容 " + f + " " + std::to_string(mode)))
                << "mode " << mode << ": " << f;
        if (mode == 5) {
            for (const std::string& f : files) EXPECT_FALSE(fs::exists(at(src + "\\" + f))) << f;
            EXPECT_TRUE(fs::is_directory(at(src + "\\表\\月次 ソ")));
        } else {
            EXPECT_FALSE(fs::exists(at(src))) << "the source folder stayed";
        }
        EXPECT_EQ(qel_test::read_file(at("C:\\作業\\残す.txt")).value_or(""), "stays");
        EXPECT_EQ(qel_test::read_file(at("C:\\作業\\一覧.txt")).value_or(""), list);
        EXPECT_TRUE(win::is_window(main));
    }
    EXPECT_EQ(ui_log(), "") << "a box was shown";
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

// Copies that would leave the drive tree are refused whole: a list line whose source is
// reached through a link that points out of the tree, destinations above the drive
// (C:\..\), and sources the form window's file layer does not even see (through the link,
// above the drive) for a single copy.
// Every request asks for its sources to be deleted (the file, its folder, each file, the
// last line's folder); nothing is copied and nothing deleted. The failure is shown in a box
// (a refused copy as "access denied", 5) and the form window ends, as after every failed
// copy.
TEST_F(FormRequests, CopiesLeavingTheDriveTreeCopyAndDeleteNothing) {
    const fs::path outside = tree_.root() / "outside";
    tree_.write("outside/secret.txt", "secret");
    put("C:\\作業\\元帳\\a.txt", "a");
    fs::create_directories(at("C:\\控え"));
    fs::create_directory_symlink(outside, at("C:\\作業\\外"));
    put("C:\\作業\\リンク一覧.txt", sj("C:\\作業\\外\\secret.txt , C:\\控え\\secret.txt\r\n"));
    put("C:\\作業\\上一覧.txt", sj("C:\\作業\\元帳\\a.txt,C:\\..\\stolen.txt\r\n"));
    struct Case {
        int mode;
        std::string text, caption, says;
    };
    const std::string refused = "\\nエラーコード(5)|";
    const Case cases[] = {
        {1, "C:\\作業\\外\\secret.txt*C:\\控え\\secret.txt", "Do210S実行エラー",
         "コピー元ファイルが存在していません(C:\\作業\\外\\secret.txt)|"},
        {2, "C:\\作業\\元帳\\a.txt*C:\\..\\stolen.txt", "Do210S実行エラー(dos_ftp長文回避用コマンド)",
         "コピーに失敗しました(C:\\作業\\元帳\\a.txt->C:\\..\\stolen.txt)" + refused},
        {6, "C:\\作業\\リンク一覧.txt", "Do210L実行エラー",
         "コピーに失敗しました(C:\\作業\\外\\secret.txt->C:\\控え\\secret.txt)" + refused},
        {5, "C:\\作業\\上一覧.txt", "Do210L実行エラー",
         "コピーに失敗しました(C:\\作業\\元帳\\a.txt->C:\\..\\stolen.txt)" + refused},
        {1, "C:\\..\\outside\\secret.txt*C:\\控え\\secret.txt", "Do210S実行エラー",
         "コピー元ファイルが存在していません(C:\\..\\outside\\secret.txt)|"},
    };
    ASSERT_NO_FATAL_FAILURE(connect());
    std::size_t boxes = 0;
    for (const Case& c : cases) {
        int wno = 0;
        win::HWND main = open_form(&wno);
        ASSERT_NE(main, 0u) << "no form window";
        ASSERT_TRUE(host_.send_block(wno, 'L', wcmd(210, sj(c.text), {c.mode})));
        EXPECT_TRUE(gone_within(main, 10000)) << c.text << ": the window stayed";
        EXPECT_EQ(qel_test::read_file(outside / "secret.txt").value_or(""), "secret") << c.text;
        EXPECT_EQ(qel_test::read_file(at("C:\\作業\\元帳\\a.txt")).value_or(""), "a") << c.text;
        EXPECT_FALSE(fs::exists(at("C:\\控え\\secret.txt"))) << c.text;
        EXPECT_FALSE(fs::exists(tree_.root() / "stolen.txt")) << c.text;
        EXPECT_TRUE(fs::is_symlink(at("C:\\作業\\外"))) << c.text;
        const std::string ui = ui_log();
        EXPECT_EQ(static_cast<std::size_t>(std::count(ui.begin(), ui.end(), '\n')), ++boxes) << ui;
        EXPECT_NE(ui.find("box|" + c.caption + "|" + c.says), std::string::npos) << ui;
    }
}

// Host-named deletes and overwrites that the suite's deletion rule refuses, through the real
// form window: a move of a suite program out of the suite folder (refused whole: the copy
// failure box, the window ends, the program stays and is not copied), a status-2 copy out of
// a suite folder that holds a program (the copy is made, the folder stays, the window goes
// on), and a journal conversion whose result file is the form window's settings file (the
// box, nothing starts, the settings stay).
TEST_F(FormRequests, DeletesTheDeletionRuleRefusesLeaveTheSuiteAlone) {
    fs::create_directories(qel_ / "DoExcel");
    fs::copy_file(QEL_SIWAKECONV, qel_ / "Tolvane.exe");
    fs::copy_file(QEL_SIWAKECONV, qel_ / "DoExcel" / "TabWright.exe");
    put("C:\\qel\\DoExcel\\売上.csv", "a,b\r\n");
    const std::string settings = qel_test::read_file(qel_ / "kvgp2term.txt").value_or("");
    ASSERT_FALSE(settings.empty());
    ASSERT_NO_FATAL_FAILURE(connect());

    int wno = 0;
    win::HWND main = open_form(&wno);
    ASSERT_NE(main, 0u) << "no form window";
    ASSERT_TRUE(host_.send_block(wno, 'L', wcmd(210, "C:\\qel\\Tolvane.exe*D:\\got\\Tolvane.exe", {1})));
    EXPECT_TRUE(gone_within(main, 10000)) << "the window stayed";
    EXPECT_TRUE(fs::exists(qel_ / "Tolvane.exe"));
    EXPECT_FALSE(fs::exists(at("D:\\got\\Tolvane.exe")));
    EXPECT_NE(ui_log().find("box|Do210S実行エラー(dos_ftp長文回避用コマンド)|コピーに失敗しました(C:\\qel\\Tolvane.exe->D:\\got\\Tolvane.exe)\\nエラーコード(5)|"),
              std::string::npos)
        << ui_log();

    main = open_form(&wno);
    ASSERT_NE(main, 0u) << "no form window";
    ASSERT_NO_FATAL_FAILURE(send_and_sync(wno, main, wcmd(210, sj("C:\\qel\\DoExcel\\売上.csv*D:\\got\\売上.csv"), {2})));
    EXPECT_EQ(qel_test::read_file(at("D:\\got\\売上.csv")).value_or(""), "a,b\r\n");
    EXPECT_TRUE(fs::exists(qel_ / "DoExcel" / "TabWright.exe"));
    EXPECT_TRUE(fs::exists(at("C:\\qel\\DoExcel\\売上.csv")));
    EXPECT_TRUE(win::is_window(main));

    const std::string ret = "C:\\qel\\kvgp2term.txt";
    ASSERT_NO_FATAL_FAILURE(send_and_sync(
        wno, main, wcmd(253, "C:\\qel\\SiwakeConv.exe x " + ret, {2}) + wcmd(251, ret, {0}) + wcmd(250, "x", {0, 0})));
    EXPECT_NE(ui_log().find("box|DoSiwakeConv Before EXECUTE ERROR|RETファイル[C:\\qel\\kvgp2term.txt]は削除も上書きもできないので実行できません|"),
              std::string::npos)
        << ui_log();
    started_programs_ended(main);
    EXPECT_EQ(standin_log(), "") << "started although refused";
    EXPECT_EQ(qel_test::read_file(qel_ / "kvgp2term.txt").value_or(""), settings);
    ASSERT_NO_FATAL_FAILURE(end_window(wno, main));
}

}  // namespace
