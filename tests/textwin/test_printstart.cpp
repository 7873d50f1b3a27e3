// The print program's and the file get/put program's starts: the command lines as the
// started programs split them, and real starts of fixtures and stand-ins laid into a
// temporary drive tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/ui/clipboard.h"
#include "support/offscreen_app.h"
#include "support/fixture_report.h"
#include "common/messages.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"
#include "textwin/kvtw.h"
#include "textwin/printstart.h"
#include "textwin/wcmd.h"

namespace {

using namespace kvtw;

namespace fs = std::filesystem;
using plat::process::split_command_line;
using V = std::vector<std::string>;

const fs::path kFixtures = fs::path(QEL_TEST_BIN_DIR) / "fixtures";
const fs::path kBin = QEL_BIN_DIR;

std::unique_ptr<Kvtw> fresh() {
    auto k = std::make_unique<Kvtw>();
    k->st.base = "C:\\";
    k->st.hwnd = 1234;
    return k;
}

// Console programs are idle at once: their report may come a moment after the start returned.
std::string wait_text(const fs::path& p, const std::string& want_end = "\n", int ms = 10000) {
    for (int i = 0; i < ms / 20; ++i) {
        auto t = qel_test::read_file(p);
        if (t && !t->empty() && t->size() >= want_end.size() &&
            t->compare(t->size() - want_end.size(), want_end.size(), want_end) == 0)
            return *t;
        qel_test::pump(20);
    }
    return qel_test::read_file(p).value_or("");
}
V args_of(const fs::path& p) {
    wait_text(p);
    V a;
    for (auto& [key, v] : fixture_report::read(p))
        if (key == "arg") a.push_back(v);
    return a;
}

TEST(PrintCommand, ExactLineWithTheStartOptions) {
    auto k = fresh();
    const std::string prog = "C:\\qel\\QuillmarkII.exe";
    EXPECT_EQ(print_command_line(*k, prog, 900, "PRT0001.dat"),
              prog + " -h 1234 -t 60000 -l 0 -a 2  -x 0.000000  -p PRT0001.dat");
    EXPECT_EQ(print_command_line(*k, prog, 960, "a.dat,b.dat"),
              prog + " -h 1234 -t 60000 -l 0 -a 2  -x 0.000000  -p a.dat,b.dat -prv ");
    k->st.plog = k->st.pdat = k->st.perr = true;
    k->st.pwait = 5;
    k->st.linewidth = 3;
    k->st.pmap = 1;
    k->st.pmagi = 1.25;
    EXPECT_EQ(print_command_line(*k, prog, 901, "D:\\dir"),
              prog + " -h 1234 -t 5 -l 3 -a 1  -x 1.250000  -f  -g  -e  -p D:\\dir");
}

TEST(PrintCommand, TheHostTextIsExactlyOneItem) {
    auto k = fresh();
    const std::string prog = "C:\\qel\\QuillmarkII.exe";
    const std::string sjtext = plat::text::sj("C:\\印刷\\ソ.dat");  // a trail byte 0x5C
    const std::string texts[] = {
        "C:\\print dir\\data 1.dat",  "a\"b.dat",        "x.dat\" -prv -e \"y", "C:\\dir\\",
        "C:\\dir\\\\\" -h 1",         "\"",              "",                    "-delprv",
        "a\tb",                       sjtext,            sjtext + " x",
    };
    for (const auto& t : texts) {
        for (int code : {900, 960}) {
            V items = split_command_line(print_command_line(*k, prog, code, t));
            V want = {prog, "-h", "1234", "-t", "60000", "-l", "0", "-a", "2", "-x", "0.000000", "-p", t};
            if (code == 960) want.push_back("-prv");
            EXPECT_EQ(items, want) << t;
        }
    }
}

// The print file text is used whole or not at all: up to its field's 499 bytes it names the
// files; one byte more, or a NUL anywhere (which would end a shorter name), and it is refused.
TEST(PrintCommand, ThePrintTextIsWholeOrRefused) {
    EXPECT_EQ(whole_text(std::string(PRINT_TEXT_MAX, 'q'), PRINT_TEXT_MAX), std::string(PRINT_TEXT_MAX, 'q'));
    EXPECT_EQ(whole_text(std::string(PRINT_TEXT_MAX + 1, 'q'), PRINT_TEXT_MAX), std::nullopt);
    EXPECT_EQ(whole_text(std::string("ab\0 -e", 6), PRINT_TEXT_MAX), std::nullopt);
    EXPECT_EQ(whole_text("", PRINT_TEXT_MAX), std::string());
    auto k = fresh();
    const std::string longest = "C:\\" + std::string(PRINT_TEXT_MAX - 3, 'q');
    V items = split_command_line(print_command_line(*k, "C:\\qel\\QuillmarkII.exe", 900, longest));
    EXPECT_EQ(items.back(), longest);
}

TEST(TransferCommand, HostNameIsOneItemAndTheTextKeepsItsItems) {
    struct Case {
        std::string host, text;
        V want;
    } cases[] = {
        {"hostA", "get /u/a.txt C:\\w\\a.txt", {"hostA", "get", "/u/a.txt", "C:\\w\\a.txt"}},
        {"h\"x", "put \"C:\\My Files\\b.txt\" /u/b", {"h\"x", "put", "C:\\My Files\\b.txt", "/u/b"}},
        {"h\\", "get a b", {"h\\", "get", "a", "b"}},
        {"h", "", {"h"}},
    };
    for (const auto& c : cases) {
        V items = split_command_line(transfer_command_line("C:\\qel\\kvt_readwrite.exe", c.host, c.text));
        V want = c.want;
        want.insert(want.begin(), "C:\\qel\\kvt_readwrite.exe");
        EXPECT_EQ(items, want) << c.host << " | " << c.text;
    }
    // The text whole: transfer_start refuses one that does not fit its field.
    EXPECT_EQ(transfer_command_line("C:\\qel\\kvt_readwrite.exe", "h", std::string(TRANSFER_TEXT_MAX, 'z')),
              "C:\\qel\\kvt_readwrite.exe h " + std::string(TRANSFER_TEXT_MAX, 'z'));
}

// Real starts in a drive tree, with a window of this process as the text window.
std::vector<plat::win::UINT> g_got;
plat::win::LRESULT rec_proc(plat::win::HWND h, plat::win::UINT m, plat::win::WPARAM w, plat::win::LPARAM l) {
    if (m >= plat::win::WM_USER) g_got.push_back(m);
    return plat::win::def_window_proc(h, m, w, l);
}

class Starts : public ::testing::Test {
protected:
    void SetUp() override {
        qel = tree.drive('C') / "qel";
        fs::create_directories(qel / "kvinf");
        k = fresh();
        ui_log = tree.root() / "ui.log";
        env.push_back(std::make_unique<qel_test::ScopedEnv>("QEL_UI_LOG", ui_log.string()));
        env.push_back(std::make_unique<qel_test::ScopedEnv>("QEL_UI_SCRIPT", (tree.root() / "none").string()));
        env.push_back(std::make_unique<qel_test::ScopedEnv>("QEL_STANDIN_LOG", (tree.root() / "standin.log").string()));
        env.push_back(std::make_unique<qel_test::ScopedEnv>("QEL_FIXTURE_OUT", (tree.root() / "echo.txt").string()));
        env.push_back(std::make_unique<qel_test::ScopedEnv>("QEL_PRINT_FIXTURE_OUT", (tree.root() / "print.txt").string()));
    }
    std::string ui_utf8() { return qel_test::read_file(ui_log).value_or(""); }
    // How many lines of the user interface's log are `line`.
    int count_lines(const fs::path&, const std::string& line) {
        const std::string text = "\n" + ui_utf8();
        int n = 0;
        for (size_t at = text.find("\n" + line + "\n"); at != std::string::npos; at = text.find("\n" + line + "\n", at + 1)) ++n;
        return n;
    }
    qel_test::DriveTree tree;
    fs::path qel, ui_log;
    std::unique_ptr<Kvtw> k;
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env;
};

TEST_F(Starts, PrintProgramGetsTheLineAndTheWindowAnswersDuringTheWait) {
    static bool registered = false;
    if (!registered) {
        plat::win::WNDCLASS wc;
        wc.class_name = "tw1_print_rec";
        wc.proc = rec_proc;
        registered = plat::win::register_class(wc);
    }
    plat::win::HWND w = plat::win::create_window("tw1_print_rec", "rec", 0, 0, 0, 100, 100);
    ASSERT_NE(w, 0u);
    k->st.hwnd = w;
    g_got.clear();
    qel_test::ScopedEnv sends("QEL_PRINT_FIXTURE_SENDS", "3");
    fs::copy_file(kFixtures / "fixture_print", qel / "QuillmarkII.exe");
    const std::string text = "C:\\spool dir\\P 1.dat,C:\\x\"y.dat";
    print_start(*k, 960, text);
    // The fixture sent its three messages before it could be idle: the wait handled them.
    EXPECT_EQ(g_got, (std::vector<plat::win::UINT>{common::WM__PRINTOUT, common::WM__PRINTOUT, common::WM__PRINTOUT}));
    auto r = fixture_report::read(tree.root() / "print.txt");
    V a = args_of(tree.root() / "print.txt");
    ASSERT_GE(a.size(), 4u);
    EXPECT_EQ(a[0], "-h");
    EXPECT_EQ(a[1], std::to_string(w));
    EXPECT_EQ(a[a.size() - 3], "-p");
    EXPECT_EQ(a[a.size() - 2], text);
    EXPECT_EQ(a.back(), "-prv");
    EXPECT_EQ(r.front().second, print_command_line(*k, "C:\\qel\\QuillmarkII.exe", 960, text));
    EXPECT_EQ(r.back(), (std::pair<std::string, std::string>{"sent", "3"}));
    EXPECT_EQ(k->wnd.print_text, text);
    plat::win::destroy_window(w);
}

TEST_F(Starts, OlderPrintProgramAndFailures) {
    // Without QuillmarkII.exe the older program is started.
    fs::copy_file(kFixtures / "fixture_args_echo", qel / "quill_mark.exe");
    EXPECT_EQ(print_program_path(*k), "C:\\qel\\quill_mark.exe");
    print_start(*k, 900, "a b.dat");
    V a = args_of(tree.root() / "echo.txt");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back(), "a b.dat");
    // Neither program: the start fails with the error box, nothing else.
    fs::remove(qel / "quill_mark.exe");
    print_start(*k, 900, "x.dat");
    EXPECT_NE(ui_utf8().find("box|EXECUTE ERROR(message from kvtw)|Quill_Mark Execute Error No=2|"), std::string::npos)
        << ui_utf8();
    // The folder print shows its command line first.
    fs::copy_file(kFixtures / "fixture_args_echo", qel / "QuillmarkII.exe");
    print_start(*k, 901, "D:\\F");
    const std::string line = print_command_line(*k, "C:\\qel\\QuillmarkII.exe", 901, "D:\\F");
    EXPECT_NE(ui_utf8().find("box|" + line + "|" + line + "|"), std::string::npos) << ui_utf8();
}

TEST_F(Starts, DebugForkStartsNothing) {
    fs::copy_file(kFixtures / "fixture_args_echo", qel / "QuillmarkII.exe");
    k->st.winpr_f = 1;
    print_start(*k, 900, "x.dat");
    EXPECT_FALSE(fs::exists(tree.root() / "echo.txt"));
    EXPECT_NE(ui_utf8().find("|Windows Printer Debug Fork|"), std::string::npos);
}

// Texts that do not fit their fields whole, or hold a NUL, start nothing: the print text
// gets the start failure's box (a name too long) and the print-end key; the transfer text
// its error box. The debug fork puts the whole command line on the clipboard.
TEST_F(Starts, TextsThatDoNotFitWholeStartNothing) {
    fs::copy_file(kFixtures / "fixture_args_echo", qel / "QuillmarkII.exe");
    fs::copy_file(kBin / "kvt_readwrite", qel / "kvt_readwrite.exe");
    k->st.host = "hostA";
    print_start(*k, 900, "C:\\" + std::string(PRINT_TEXT_MAX - 2, 'q'));
    print_start(*k, 901, std::string("C:\\f\0,0", 7));
    EXPECT_EQ(count_lines(ui_log, "box|EXECUTE ERROR(message from kvtw)|Quill_Mark Execute Error No=206|0x0|IDOK"), 2);
    transfer_start(*k, std::string("get /u/a C:\\w\\a.txt\0.bak", 25));
    transfer_start(*k, "get /u/a C:\\w\\" + std::string(TRANSFER_TEXT_MAX, 'b'));
    EXPECT_EQ(count_lines(ui_log, "box|ESC[920実行エラー|ESC[920の指定に異常があるため、kvt_readwrite.exeは実行できませんでした。|0x1010|IDOK"), 2)
        << ui_utf8();
    qel_test::pump(200);
    EXPECT_FALSE(fs::exists(tree.root() / "echo.txt"));
    EXPECT_FALSE(fs::exists(tree.root() / "standin.log"));
    // The debug fork: a line of more than 299 bytes on the clipboard whole.
    k->st.winpr_f = 1;
    const std::string text = "C:\\" + std::string(PRINT_TEXT_MAX - 3, 'q');
    print_start(*k, 900, text);
    ASSERT_TRUE(plat::ui::open_clipboard(k->st.f_hwnd));
    auto clip = plat::ui::get_clipboard_text_data();
    plat::ui::close_clipboard();
    ASSERT_TRUE(clip);
    EXPECT_EQ(*clip, print_command_line(*k, print_program_path(*k), 900, text));
}

TEST_F(Starts, TransferProgram) {
    k->st.host = "hostA";
    // Missing program: a box, nothing started.
    transfer_start(*k, "get /u/a C:\\a");
    EXPECT_NE(ui_utf8().find("ESC[920実行エラー"), std::string::npos);
    fs::copy_file(kBin / "kvt_readwrite", qel / "kvt_readwrite.exe");
    transfer_start(*k, "put \"C:\\My Files\\b.txt\" /u/b");
    auto log = wait_text(tree.root() / "standin.log");
    EXPECT_EQ(log, "kvt_readwrite hostA put \"C:\\My Files\\b.txt\" /u/b\n");
    // No host name: refused with its box.
    k->st.host.clear();
    transfer_start(*k, "get a b");
    EXPECT_NE(ui_utf8().find("引数で必要なhostnameが存在しません"), std::string::npos);
    // Trace of the Windows side with kvt_readwrite=4: four items, a get of a missing file.
    qel_test::pump(200);
    EXPECT_EQ(qel_test::read_file(tree.root() / "standin.log").value_or(""), log);
    k->st.host = "h";
    k->set.kvt_readwrite = 4;
    transfer_start(*k, "get /u/x C:\\new.txt more");
    auto trace = plat::text::cp932_to_utf8(
        qel_test::read_file(tree.drive('C') / "qel/kvtw_kvt_readwrite.log").value_or(""));
    EXPECT_NE(trace.find("第3引数[C:\\new.txt]は存在していません(新規）"), std::string::npos) << trace;
    EXPECT_NE(trace.find("WaitForInputIdleが正常に終了しました"), std::string::npos) << trace;
}

TEST_F(Starts, PrinterChoiceChecksTheVersion) {
    // No program.
    quillmark_printer_choice(*k);
    EXPECT_NE(ui_utf8().find("qel下にQuillmarkII.exeが存在していません"), std::string::npos);
    // Version 1.0.0.0: refused, not started.
    fs::copy_file(kFixtures / "fixture_args_echo", qel / "QuillmarkII.exe");
    quillmark_printer_choice(*k);
    EXPECT_NE(ui_utf8().find("FileVersion(1.0.0.0)が(1.1.1.0)以前なため"), std::string::npos) << ui_utf8();
    EXPECT_FALSE(fs::exists(tree.root() / "echo.txt"));
    // Version 1.5.3.2: started with -winprt alone, awaited to its end.
    fs::remove(qel / "QuillmarkII.exe");
    fs::copy_file(kFixtures / "fixture_print", qel / "QuillmarkII.exe");
    quillmark_printer_choice(*k);
    EXPECT_EQ(args_of(tree.root() / "print.txt"), V{"-winprt"});
    EXPECT_EQ(fixture_report::read(tree.root() / "print.txt").back().second, "0");  // ended: "sent=0" written
}

TEST_F(Starts, SpreadsheetTextsStayOneItem) {
    // ESC [ 250 W through the window procedure's Excel start: the CSV file name with a blank
    // reaches the spreadsheet program as one -c= item.
    fs::create_directories(qel / "DoExcel");
    fs::copy_file(kBin / "Tabwright", qel / "DoExcel" / "TabWright.exe");
    k->wnd.file_name = "C:\\data dir\\SALES2024.csv";
    k->wnd.excel_val = {0, 0, 0, 1};  // word from the name, no template file, no inf, no question
    start_excel_output(*k);
    EXPECT_EQ(wait_text(tree.root() / "standin.log"),
              "Tabwright \"-c=C:\\data dir\\SALES2024.csv\" -tk=SALES\n");
}

// Host names that hold a NUL (which would end a shorter name) open and start nothing: the
// spreadsheet program never runs on C:\data\SALES.csv, the name before the NUL.
TEST_F(Starts, SpreadsheetAndOpenNamesWithANulStartNothing) {
    fs::create_directories(qel / "DoExcel");
    fs::copy_file(kBin / "Tabwright", qel / "DoExcel" / "TabWright.exe");
    tree.write("C/data/SALES.csv", "a,b\r\n");
    const std::string box =
        "box|EXECUTE ERROR(message from kvtw)|ホストから指定されたファイル名に異常があるため(NULを含むか長すぎます)、実行できませんでした。|0x10|IDOK";
    k->wnd.excel_val = {0, 0, 0, 1};
    k->wnd.file_name = std::string("C:\\data\\SALES.csv\0.old", 21);
    start_excel_output(*k);
    k->wnd.file_name = "C:\\data\\SALES.csv";
    k->wnd.excel_text2 = std::string("C:\\data\\a.inf\0x", 16);
    start_excel_output(*k);
    EXPECT_FALSE(names_whole(*k, {std::string("C:\\data\\SALES.csv\0", 18)}));
    EXPECT_TRUE(names_whole(*k, {"C:\\data\\SALES.csv", std::string(WCMD_TEXT_MAX, 'n')}));
    EXPECT_FALSE(names_whole(*k, {std::string(WCMD_TEXT_MAX + 1, 'n')}));
    EXPECT_EQ(count_lines(ui_log, box), 4) << ui_utf8();
    qel_test::pump(200);
    EXPECT_FALSE(fs::exists(tree.root() / "standin.log"));
}

}  // namespace
