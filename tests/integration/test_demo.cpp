// The demo as a new user runs it (tools/demo/demo.sh with this build's programs) on an X
// server of the test's own with a window manager (Xvfb and openbox), at 1024 x 768 and at
// 1600 x 1000: the session runs to its end and the frame ends it without the lost-connection
// box; the text window and the form window, laid out from the screen size the frame tells
// the host, stand side by side inside the screen below the frame's title and menu bars
// (read from the window layer, this process joining the demo's runtime folder); the trial
// balance the host has printed adds up, read
// from the print data of the folder the host's print command names (each row's carried
// forward + debit - credit is its balance, the totals are the column sums, debits equal
// credits, distinct accounts, amounts with thousands separators, header and footer in
// Japanese); the printed PDF has a plain file name made from the folder's information file.
// Pictures: demo_desktop_<size>.png (the X screen while both windows are shown),
// demo_trial_balance.png (the page).
#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "print/engine/pdata.h"
#include "support/test_support.h"
#include "tools/testhost/script.h"
#include "window_process.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
namespace win = plat::win;
using plat::text::sj;

namespace {

std::string utf8(const std::string& cp932) { return plat::text::cp932_to_utf8(cp932); }

// What the host sends to have the text window print: the text of the session's ESC [ 900 W
// command (the print program's -p text).
std::optional<std::string> print_command_of_session() {
    std::ifstream session(fs::path(QEL_SOURCE_DIR) / "tools" / "demo" / "session.txt");
    std::string line;
    while (std::getline(session, line)) {
        std::vector<std::string> tok;
        std::string err;
        if (!testhost::tokenize(line, &tok, &err) || tok.size() < 4 || tok[0] != "block" || tok[1] != "01") continue;
        testhost::Data d;
        if (!testhost::parse_data(tok[3], &d, &err)) continue;
        const std::string& b = d.bytes;
        if (b.rfind("\x1b[900;", 0) != 0) continue;
        const size_t w = b.find('W');
        if (w == std::string::npos) return std::nullopt;
        return b.substr(w + 1);
    }
    return std::nullopt;
}

// A Windows path of the demo's drive tree as a host path.
fs::path host_path(const fs::path& drives, std::string win_path) {
    if (win_path.size() < 3 || win_path[1] != ':') return {};
    fs::path p = drives / std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(win_path[0]))));
    std::string rest = win_path.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return p / rest;
}

// One text of the page: where it stands and what it reads.
struct PageText {
    int x, y;
    std::string text;  // UTF-8
};

std::vector<PageText> page_texts(const fs::path& pdat) {
    std::vector<PageText> out;
    quill::PdatFile f;
    if (!f.LoadFile(pdat.string()) || !f.has_end()) return out;
    for (int i = 0; i < f.strcnt(); ++i) {
        if (f.opcode(static_cast<size_t>(i)) != quill::CMD_STRING) continue;
        const quill::StringRecord r = f.String(static_cast<size_t>(i));
        out.push_back({r.x, r.y, utf8(f.StringText(r))});
    }
    return out;
}

// An amount as printed: digits grouped by thousands with commas, maybe a minus sign.
std::optional<int64_t> amount_of(const std::string& text) {
    static const std::regex grouped("-?[0-9]{1,3}(,[0-9]{3})*");
    if (!std::regex_match(text, grouped) || text.size() > 20) return std::nullopt;
    std::string digits;
    for (char c : text)
        if (c != ',') digits += c;
    return std::stoll(digits);
}

bool has_ascii_letter(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}
bool has_japanese(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The trial balance read from its page: the rows between the heading and the total row.
struct Book {
    std::vector<std::string> problems;
    int rows = 0;
};

Book check_trial_balance(const std::vector<PageText>& texts) {
    Book b;
    auto fail = [&](const std::string& p) { b.problems.push_back(p); };
    // The heading row: the texts of the column heads, their x the columns' left edges.
    const std::vector<std::string> heads = {"番号", "勘定科目", "前月繰越", "借方", "貸方", "残高"};
    std::map<std::string, PageText> head;
    for (const PageText& t : texts)
        for (const std::string& h : heads)
            if (t.text == h && !head.count(h)) head[h] = t;
    if (head.size() != heads.size()) {
        fail("the column heads are not all on the page");
        return b;
    }
    const int head_y = head["借方"].y;
    std::vector<int> left;
    for (const std::string& h : heads) left.push_back(head[h].x);
    auto column = [&](int x) {
        int c = -1;
        for (size_t i = 0; i < left.size(); ++i)
            if (x >= left[i] && (c < 0 || left[i] >= left[static_cast<size_t>(c)])) c = static_cast<int>(i);
        return c;
    };
    std::map<int, std::map<int, std::string>> rows;  // y -> column -> text
    for (const PageText& t : texts)
        if (t.y > head_y) {
            const int c = column(t.x);
            if (c >= 0) rows[t.y][c] += t.text;
        }
    std::set<std::string> names;
    int64_t sum[4] = {0, 0, 0, 0};
    std::optional<int> total_y;
    for (const auto& [y, cells] : rows) {
        auto cell = [&](int c) { return cells.count(c) ? cells.at(c) : std::string(); };
        const std::string name = cell(1);
        if (name.empty()) continue;  // the foot of the page
        int64_t v[4];
        bool ok = true;
        for (int c = 0; c < 4; ++c) {
            auto a = amount_of(cell(c + 2));
            if (!a) {
                fail("row " + name + ": \"" + cell(c + 2) + "\" is no amount with thousands separators");
                ok = false;
                break;
            }
            v[c] = *a;
        }
        if (!ok) continue;
        if (name == "合計") {
            total_y = y;
            for (int c = 0; c < 4; ++c)
                if (v[c] != sum[c])
                    fail("the total of column " + heads[static_cast<size_t>(c + 2)] + " is " + std::to_string(v[c]) +
                         ", its rows add up to " + std::to_string(sum[c]));
            if (v[1] != v[2]) fail("debits " + std::to_string(v[1]) + " and credits " + std::to_string(v[2]) + " differ");
            continue;
        }
        if (total_y) {
            fail("a row below the total: " + name);
            continue;
        }
        ++b.rows;
        if (cell(0).empty()) fail("row " + name + " has no account number");
        if (!names.insert(name).second) fail("the account " + name + " appears twice");
        if (v[0] + v[1] - v[2] != v[3])
            fail("row " + name + ": " + std::to_string(v[0]) + " + " + std::to_string(v[1]) + " - " + std::to_string(v[2]) +
                 " is not its balance " + std::to_string(v[3]));
        for (int c = 0; c < 4; ++c) sum[c] += v[c];
    }
    if (!total_y) {
        fail("no total row");
        return b;
    }
    if (sum[1] == 0) fail("no debit at all");
    // Header and footer: every text above the column heads and below the total row.
    int above = 0, below = 0;
    for (const PageText& t : texts) {
        if (t.y >= head_y && t.y <= *total_y) continue;
        (t.y < head_y ? above : below)++;
        if (has_ascii_letter(t.text) || !has_japanese(t.text)) fail("header or footer text \"" + t.text + "\" is not Japanese");
    }
    if (above < 2 || below < 1) fail("the page has no header or no footer");
    return b;
}

// The document name the print program makes from a folder run's information file:
// nendo_username_program_name (section DATA).
std::string document_name(const fs::path& info) {
    std::map<std::string, std::string> v;
    std::istringstream in(qel_test::read_file(info).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos) v[line.substr(0, eq)] = utf8(line.substr(eq + 1));
    }
    return v["nendo"] + "_" + v["username"] + "_" + v["program_name"];
}

using xdisplay::rect_of;
using xdisplay::text_of;

class Demo : public ::testing::TestWithParam<QSize> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(textwin_it::init_window_process("demo_test")); }
    qel_test::TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Screens, Demo, ::testing::Values(QSize(1024, 768), QSize(1600, 1000)));

TEST_P(Demo, WindowsSideBySideAndTheTrialBalanceAddsUp) {
    const QRect screen(QPoint(0, 0), GetParam());
    const std::string size = std::to_string(screen.width()) + "x" + std::to_string(screen.height());
    xdisplay::XDisplay x(screen.width(), screen.height(), true);
    ASSERT_TRUE(x.has_server()) << "no Xvfb";
    ASSERT_TRUE(x.has_window_manager()) << "no openbox";
    const fs::path out = dir_.path() / "demo.out";
    fs::create_directories(dir_.path() / "tmp");
    // The print server's filters run as another user and must reach the demo folder below.
    for (const fs::path& p : {dir_.path(), dir_.path() / "tmp"})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string build = fs::path(QEL_BIN_DIR).parent_path().string();
    qel_test::ScopedEnv tmp("TMPDIR", (dir_.path() / "tmp").string());
    qel_test::ScopedEnv rt("QEL_DEMO_RUNTIME_DIR", textwin_it::runtime_dir().string());
    qel_test::ScopedEnv secs("QEL_DEMO_SECONDS", std::string("150"));
    qel_test::ScopedEnv display("DISPLAY", x.name());
    qel_test::ScopedEnv platform("QT_QPA_PLATFORM", std::string("xcb"));
    qel_test::ScopedEnv asan("ASAN_OPTIONS", xdisplay::asan_options_for_x());
    auto demo = plat::process::start_host(
        "/bin/bash", {"-c", "exec bash \"$0\" \"$1\" > \"$2\" 2>&1", std::string(QEL_SOURCE_DIR) + "/tools/demo/demo.sh",
                      build, out.string()});
    ASSERT_TRUE(demo);

    // While the session runs: the windows of the text window and the form window, by the
    // titles the host gives them, as long as both are shown, and the frame's window with the
    // strip of its title and menu bars (above its client area).
    const std::string text_title = sj("財務メニュー"), form_title = sj("振替伝票");
    QRect text_win, form_win, frame_bars;
    bool pictured = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    while (demo->wait(100) != plat::process::WAIT_OBJECT_0 && std::chrono::steady_clock::now() < until) {
        QRect t, f, bars;
        for (win::HWND h : textwin_it::runtime_windows()) {
            if (!win::is_window_visible(h)) continue;
            const std::string title = win::get_window_text(h);
            if (title.rfind(text_title, 0) == 0) t = rect_of(h);
            if (title.rfind(form_title, 0) == 0) f = rect_of(h);
            if (title.rfind("HOST :", 0) == 0 && win::get_parent(h) == 0) {
                const QRect whole = rect_of(h);
                win::POINT origin{0, 0};
                if (win::client_to_screen(h, &origin) && origin.y > whole.top())
                    bars = QRect(whole.left(), whole.top(), whole.width(), origin.y - whole.top());
            }
        }
        if (!t.isNull() && !f.isNull()) {
            // Once both have stood still for a moment: the picture of the screen.
            if (t == text_win && f == form_win && !pictured)
                pictured = x.save_png(qel_test::artifacts_dir() / ("demo_desktop_" + size + ".png"));
            text_win = t;
            form_win = f;
            frame_bars = bars;
        }
    }
    if (demo->wait(0) != plat::process::WAIT_OBJECT_0) {
        demo->terminate(99);
        FAIL() << "the demo did not end\n" << qel_test::read_file(out).value_or("");
    }
    const std::string report = qel_test::read_file(out).value_or("");
    ASSERT_EQ(demo->exit_code().value_or(255), 0u) << report;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex("demo: folder (\\S+), host on"))) << report;
    const fs::path folder = m[1].str();

    // Where the windows stand, and a picture of it.
    ASSERT_FALSE(text_win.isNull()) << "the text window was not seen\n" << report;
    ASSERT_FALSE(form_win.isNull()) << "the form window was not seen\n" << report;
    EXPECT_TRUE(screen.contains(text_win)) << "text window " << text_of(text_win);
    EXPECT_TRUE(screen.contains(form_win)) << "form window " << text_of(form_win);
    EXPECT_FALSE(text_win.intersects(form_win)) << "the windows overlap";
    // The voucher's window takes what the screen leaves right of the text window.
    EXPECT_GT(form_win.right(), screen.width() - 60) << "form window " << text_of(form_win);
    EXPECT_GT(form_win.bottom(), screen.height() - 100) << "form window " << text_of(form_win);
    ASSERT_FALSE(frame_bars.isNull()) << "the frame's window was not seen";
    EXPECT_GT(frame_bars.height(), 20) << "the frame's title and menu bars: " << text_of(frame_bars);
    EXPECT_FALSE(text_win.intersects(frame_bars)) << "the text window covers the frame's menu: " << text_of(text_win)
                                                  << " over " << text_of(frame_bars);
    EXPECT_FALSE(form_win.intersects(frame_bars)) << "the form window covers the frame's menu";
    EXPECT_TRUE(pictured) << "no picture of the screen";
    // The session's end: the frame closed the connection itself; no box was left open.
    const std::string boxes = qel_test::read_file(folder / "ui.log").value_or("");
    EXPECT_EQ(boxes.find("NET STATUS ERROR"), std::string::npos) << boxes;
    EXPECT_EQ(boxes.find("ネットが切断されました"), std::string::npos) << boxes;

    // The print data of the folder the host's print command names.
    const auto command = print_command_of_session();
    ASSERT_TRUE(command) << "the session prints nothing";
    const std::string target = command->substr(0, command->find(','));
    const fs::path print_folder = host_path(folder / "drives", target);
    ASSERT_TRUE(fs::is_directory(print_folder)) << target << " -> " << print_folder;
    std::vector<fs::path> pages;
    for (const auto& e : fs::directory_iterator(print_folder))
        if (e.path().extension() == ".pdat") pages.push_back(e.path());
    ASSERT_EQ(pages.size(), 1u) << "one page";
    const std::vector<PageText> texts = page_texts(pages[0]);
    ASSERT_FALSE(texts.empty()) << pages[0];
    const Book book = check_trial_balance(texts);
    std::string all;
    for (const std::string& p : book.problems) all += p + "\n";
    EXPECT_TRUE(book.problems.empty()) << book.problems.size() << " problems:\n" << all;
    EXPECT_GE(book.rows, 20) << "a chart of accounts";

    // The PDF the queue wrote: named after the document, a plain file name.
    const fs::path queue = folder / "cups" / "out" / "QEL_PDF";
    const std::string jobs = qel_test::read_file(queue / "jobs.log").value_or("");
    ASSERT_FALSE(jobs.empty()) << "no page reached the PDF queue\n" << report;
    const std::string first = jobs.substr(0, jobs.find('\n'));  // id TAB title TAB file
    const std::string file = first.substr(first.rfind('\t') + 1);
    const std::string info_name = "I" + pages[0].stem().string().substr(1) + ".txt";
    EXPECT_EQ(file, document_name(print_folder / info_name) + ".pdf") << jobs;
    EXPECT_EQ(file.find_first_of("\\:/"), std::string::npos) << file;
    const fs::path pdf = queue / file;
    for (int i = 0; i < 300 && qel_test::read_file(pdf).value_or("").find("%%EOF") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string bytes = qel_test::read_file(pdf).value_or("");
    ASSERT_EQ(bytes.rfind("%PDF", 0), 0u) << pdf << "\n" << report;
    ASSERT_NE(bytes.find("%%EOF"), std::string::npos) << pdf;
    const fs::path png = qel_test::artifacts_dir() / "demo_trial_balance";
    EXPECT_EQ(qel_test::run_program("/usr/bin/pdftoppm", {"-png", "-r", "60", "-singlefile", pdf.string(), png.string()}), 0);
    EXPECT_TRUE(fs::exists(png.string() + ".png"));
}

// ---- the demo ending early, and under a folder of Japanese names ------------------------------

// A folder `name` (tmp/) of the test's folder for the demo's TMPDIR, both reachable by the
// print server's filters (which run as another user).
fs::path demo_tmpdir(const qel_test::TempDir& dir, const fs::path& name = "tmp") {
    fs::create_directories(dir.path() / name);
    for (const fs::path& p : {dir.path(), dir.path() / name})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    return dir.path() / name;
}

// The demo started from a terminal without a desktop (no display, no platform chosen), its
// session held for 150 s.
struct DemoWithoutDesktop {
    qel_test::ScopedEnv display{"DISPLAY", std::nullopt};
    qel_test::ScopedEnv platform{"QT_QPA_PLATFORM", std::nullopt};
    qel_test::ScopedEnv secs{"QEL_DEMO_SECONDS", std::string("150")};
};

// Starts the demo script with this build's programs (its output and errors into `out`).
std::optional<plat::process::Process> start_demo(const fs::path& out) {
    const std::string build = fs::path(QEL_BIN_DIR).parent_path().string();
    return plat::process::start_host(
        "/bin/bash", {"-c", "exec bash \"$0\" \"$1\" > \"$2\" 2>&1", std::string(QEL_SOURCE_DIR) + "/tools/demo/demo.sh",
                      build, out.string()});
}

// Waits until the demo's output holds `text` (or it ended); the time it was seen.
std::optional<std::chrono::steady_clock::time_point> wait_output(plat::process::Process& demo, const fs::path& out,
                                                                 const std::string& text, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (qel_test::read_file(out).value_or("").find(text) != std::string::npos) return std::chrono::steady_clock::now();
        if (demo.wait(100) == plat::process::WAIT_OBJECT_0)
            return qel_test::read_file(out).value_or("").find(text) != std::string::npos
                       ? std::optional(std::chrono::steady_clock::now())
                       : std::nullopt;
    }
    return std::nullopt;
}

// A DISPLAY without a server: the frame cannot start and ends at once. The demo says so
// at once after starting the frame (not after the host's wait for a connection nor its
// own of QEL_DEMO_SECONDS), with what the frame said, and ends with exit code 1 (never
// "done"). At once: within the bound of a control, the frame started alone against the
// same display until it ends, and the demo's own wait for the host to end after the frame
// (tools/demo/demo.sh: 50 looks 0.1 s apart), run as the demo runs it.
TEST(DemoEarly, AFrameThatCannotStartIsToldAtOnce) {
    qel_test::TempDir dir;
    fs::create_directories(dir.path() / "tmp");
    for (const fs::path& p : {dir.path(), dir.path() / "tmp"})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    int number = 4711;  // a display number no X server of this machine has
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    qel_test::ScopedEnv tmp("TMPDIR", (dir.path() / "tmp").string());
    qel_test::ScopedEnv display("DISPLAY", ":" + std::to_string(number));
    qel_test::ScopedEnv platform("QT_QPA_PLATFORM", std::string("xcb"));
    qel_test::ScopedEnv secs("QEL_DEMO_SECONDS", std::string("150"));
    const fs::path out = dir.path() / "demo.out";
    // The control: the frame alone, in a drive tree of its own, until it ends,
    // and the demo's own wait for the host after the frame's end (50 looks 0.1 s apart),
    // run here and now as the demo runs it.
    const qel_test::ControlBound at_once{qel_test::time_of([] {
        qel_test::DriveTree control_tree;
        EXPECT_NE(qel_test::run_program(std::string(QEL_BIN_DIR) + "/kvt", {}), 0);
        EXPECT_EQ(qel_test::run_program("/bin/bash", {"-c", "for _ in $(seq 50); do kill -0 $$ || break; sleep 0.1; done"}), 0);
    })};
    auto demo = start_demo(out);
    ASSERT_TRUE(demo);
    // The frame starts right after this line.
    const auto started = wait_output(*demo, out, "host on 127.0.0.1:", qel_test::kReadyMs / 1000);
    ASSERT_TRUE(started) << qel_test::read_file(out).value_or("");
    // The demo's own wait for a connection is 150 s here: one that did not see the frame end
    // would take all of it. Measured when the demo says so (what follows, the print
    // server's stop, is no part of it).
    const auto told = wait_output(*demo, out, "demo: the frame ended (exit code", qel_test::kReadyMs / 1000);
    const bool ended = demo->wait(qel_test::kReadyMs) == plat::process::WAIT_OBJECT_0;
    if (!ended) demo->terminate(9);
    ASSERT_TRUE(ended) << "the demo waited on\n" << qel_test::read_file(out).value_or("");
    ASSERT_TRUE(told) << qel_test::read_file(out).value_or("");
    EXPECT_LE(*told - *started, at_once.bound()) << "the frame alone took " << at_once.control.count() << " ms";
    EXPECT_EQ(demo->exit_code().value_or(0), 1u);
    const std::string report = qel_test::read_file(out).value_or("");
    EXPECT_NE(report.find("demo: the frame ended (exit code"), std::string::npos) << report;
    EXPECT_EQ(report.find("demo: done"), std::string::npos) << report;
    // What the frame said is in the demo's report.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex("demo: folder (\\S+), host on"))) << report;
    std::string said = qel_test::read_file(fs::path(m[1].str()) / "kvt.out").value_or("");
    while (!said.empty() && said.back() == '\n') said.pop_back();
    ASSERT_FALSE(said.empty()) << "the frame said nothing";
    EXPECT_NE(report.find(said.substr(said.rfind('\n') + 1)), std::string::npos) << report;
}

// /proc/<pid>/stat of a process; empty once it is gone (also while it is being read).
std::string stat_of(pid_t pid) {
    try {
        return qel_test::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
    } catch (const std::exception&) {
        return "";
    }
}

// The processes below `top` (its children, theirs, ...) that still run, with their names.
std::map<pid_t, std::string> running_below(pid_t top) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string entry = e.path().filename().string();
        if (entry.find_first_not_of("0123456789") != std::string::npos) continue;  // no process
        const std::string stat = stat_of(std::atoi(entry.c_str()));
        const std::size_t open = stat.find(" ("), close = stat.rfind(") ");
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        if (stat[close + 2] == 'Z') continue;  // ended, not yet reaped
        const pid_t pid = std::atoi(stat.c_str());
        parent[pid] = std::atoi(stat.c_str() + close + 4);
        name[pid] = stat.substr(open + 2, close - open - 2);
    }
    std::map<pid_t, std::string> out;
    for (const auto& [pid, up] : parent) {
        pid_t p = up;
        while (p > 1 && p != top && parent.count(p)) p = parent[p];
        if (p == top) out[pid] = name[pid];
    }
    return out;
}

// The demo ended by SIGTERM while its session runs (the host, the frame, the text window
// and the form window up): it ends them all, as Ctrl+C in its terminal does, says so and
// ends with 128 + 15; no process it started is left running.
TEST(DemoEarly, ASigtermEndsTheHostTheFrameAndBothWindows) {
    qel_test::TempDir dir;
    qel_test::ScopedEnv tmp("TMPDIR", demo_tmpdir(dir).string());
    DemoWithoutDesktop headless;
    const fs::path out = dir.path() / "demo.out";
    auto demo = start_demo(out);
    ASSERT_TRUE(demo);
    // Ready: the session runs with both windows (it echoes keys for 20 s once the form
    // window is drawn).
    const std::set<std::string> wanted = {"qel_testhost", "kvt.exe", "kvtw.exe", "kvgp2.exe"};
    std::map<pid_t, std::string> session;
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        session = running_below(demo->pid());
        std::set<std::string> names;
        for (const auto& [pid, n] : session) names.insert(n);
        return std::includes(names.begin(), names.end(), wanted.begin(), wanted.end()) ||
               demo->wait(0) == plat::process::WAIT_OBJECT_0;
    }));
    ASSERT_NE(demo->wait(0), plat::process::WAIT_OBJECT_0) << qel_test::read_file(out).value_or("");
    std::smatch m;
    const std::string started = qel_test::read_file(out).value_or("");
    ASSERT_TRUE(std::regex_search(started, m, std::regex("demo: folder (\\S+), host on"))) << started;
    const std::string cupsd = qel_test::read_file(fs::path(m[1].str()) / "cups" / "cupsd.pid").value_or("");
    ASSERT_FALSE(cupsd.empty()) << "the print server is not running";
    ASSERT_EQ(::kill(demo->pid(), SIGTERM), 0);
    const bool ended = demo->wait(qel_test::kReadyMs) == plat::process::WAIT_OBJECT_0;
    if (!ended) demo->terminate(9);
    ASSERT_TRUE(ended) << qel_test::read_file(out).value_or("");
    const std::string report = qel_test::read_file(out).value_or("");
    EXPECT_EQ(demo->exit_code().value_or(0), 128u + SIGTERM) << report;
    EXPECT_NE(report.find("demo: stopped by SIGTERM; the host, the frame and its windows were ended"), std::string::npos)
        << report;
    // Nothing the demo started runs on (the ones it started, wherever they are now).
    for (const auto& [pid, n] : session) {
        const std::string stat = stat_of(pid);
        const std::size_t close = stat.rfind(") ");
        const bool runs = close != std::string::npos && stat.substr(close + 2, 1) != "Z" &&
                          stat.find("(" + n + ")") != std::string::npos;
        EXPECT_FALSE(runs) << n << " (" << pid << ") runs on after the demo ended";
    }
    // The print server stopped too.
    EXPECT_NE(::kill(std::atoi(cupsd.c_str()), 0), 0) << "the print server runs on";
}

// The private print server cannot start (its administration program is not on the PATH):
// the demo says so at once with the server's reason and ends with exit code 1, before it
// starts the session.
TEST(DemoEarly, APrintServerThatCannotStartIsTold) {
    qel_test::TempDir dir;
    qel_test::ScopedEnv tmp("TMPDIR", demo_tmpdir(dir).string());
    qel_test::ScopedEnv path("PATH", std::string("/usr/bin:/bin"));
    qel_test::ScopedEnv display("DISPLAY", std::nullopt);
    const fs::path out = dir.path() / "demo.out";
    auto demo = start_demo(out);
    ASSERT_TRUE(demo);
    const bool ended = demo->wait(240000) == plat::process::WAIT_OBJECT_0;
    if (!ended) demo->terminate(9);
    ASSERT_TRUE(ended);
    const std::string report = qel_test::read_file(out).value_or("");
    EXPECT_EQ(demo->exit_code().value_or(0), 1u) << report;
    EXPECT_NE(report.find("demo: the private print server did not start"), std::string::npos) << report;
    EXPECT_NE(report.find("lpadmin not found"), std::string::npos) << report;
    EXPECT_EQ(report.find("host on 127.0.0.1"), std::string::npos) << "the session was started\n" << report;
    EXPECT_EQ(report.find("demo: done"), std::string::npos) << report;
}

// Under a TMPDIR whose path holds Japanese characters and a blank, offscreen: the frame
// starts (the toolkit is handed a screen configuration it can read), the session runs to
// its end, the page is printed (the print server's folder lies where its queues can be
// named) and the demo ends "done" with exit code 0.
TEST(DemoEarly, RunsToItsEndUnderAFolderOfJapaneseNames) {
    qel_test::TempDir dir;
    const fs::path tmpdir = demo_tmpdir(dir, "一時 フォルダ");
    qel_test::ScopedEnv tmp("TMPDIR", tmpdir.string());
    DemoWithoutDesktop headless;
    const fs::path out = dir.path() / "demo.out";
    auto demo = start_demo(out);
    ASSERT_TRUE(demo);
    const bool ended = demo->wait(300000) == plat::process::WAIT_OBJECT_0;
    if (!ended) demo->terminate(9);
    const std::string report = qel_test::read_file(out).value_or("");
    ASSERT_TRUE(ended) << report;
    EXPECT_EQ(demo->exit_code().value_or(255), 0u) << report;
    EXPECT_NE(report.find("demo: done"), std::string::npos) << report;
    EXPECT_NE(report.find("printed to"), std::string::npos) << report;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex("demo: folder (.+), host on"))) << report;
    const std::string said = qel_test::read_file(fs::path(m[1].str()) / "kvt.out").value_or("");
    EXPECT_EQ(said.find("Could not find platform config file"), std::string::npos) << said;
}


// The trial balance check itself finds what it is for: a row whose balance does not follow,
// a total that is not the sum, debits and credits apart, an account twice, an amount
// without separators, an English footer.
TEST(DemoCheck, FindsRowsAndTotalsThatDoNotAddUp) {
    auto page = [](std::vector<std::vector<std::string>> rows, const std::string& foot) {
        std::vector<PageText> t = {{60, 40, "合計残高試算表"}, {60, 110, "株式会社サンプル"}};
        const int xs[] = {60, 160, 520, 700, 880, 1060};
        const char* heads[] = {"番号", "勘定科目", "前月繰越", "借方", "貸方", "残高"};
        for (int c = 0; c < 6; ++c) t.push_back({xs[c] + 8, 160, heads[c]});
        int y = 200;
        for (const auto& r : rows) {
            for (int c = 0; c < 6; ++c)
                if (!r[static_cast<size_t>(c)].empty()) t.push_back({xs[c] + 30, y, r[static_cast<size_t>(c)]});
            y += 32;
        }
        t.push_back({60, y + 40, foot});
        return t;
    };
    const auto good = check_trial_balance(page({{"111", "現金", "1,000", "500", "200", "1,300"},
                                                {"311", "買掛金", "-1,000", "200", "500", "-1,300"},
                                                {"", "合計", "0", "700", "700", "0"}},
                                               "作成日"));
    EXPECT_TRUE(good.problems.empty()) << good.problems.front();
    EXPECT_EQ(good.rows, 2);
    const struct {
        std::vector<std::vector<std::string>> rows;
        std::string foot, want;
    } bad[] = {
        {{{"111", "現金", "1,000", "500", "200", "1,200"}, {"", "合計", "1,000", "500", "200", "1,200"}}, "作成日", "is not its balance"},
        {{{"111", "現金", "1,000", "500", "500", "1,000"}, {"", "合計", "1,000", "500", "500", "123,456,789"}}, "作成日", "the total of column"},
        {{{"111", "現金", "0", "500", "200", "300"}, {"", "合計", "0", "500", "200", "300"}}, "作成日", "differ"},
        {{{"111", "現金", "0", "100", "100", "0"}, {"112", "現金", "0", "100", "100", "0"}, {"", "合計", "0", "200", "200", "0"}}, "作成日", "appears twice"},
        {{{"111", "現金", "1000", "0", "0", "1000"}, {"", "合計", "1000", "0", "0", "1000"}}, "作成日", "thousands separators"},
        {{{"111", "現金", "0", "100", "100", "0"}, {"", "合計", "0", "100", "100", "0"}}, "Printed by QuillmarkII", "is not Japanese"},
    };
    for (const auto& c : bad) {
        const auto b = check_trial_balance(page(c.rows, c.foot));
        std::string all;
        for (const auto& p : b.problems) all += p + "\n";
        EXPECT_NE(all.find(c.want), std::string::npos) << c.want << " not found in:\n" << all;
    }
}

}  // namespace
