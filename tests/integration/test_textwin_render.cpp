// The text window's screen as it is drawn: the real window of the text window program (its
// class, procedure and drawing) in this process, offscreen, with the start-up record the
// frame writes by default. Host bytes arrive through WM_COPYDATA 'C' as from the frame, the
// caret blinks on the frame's ticks, and the window's picture is saved as a PNG under
// build/test-artifacts for people to look at; a few pixel facts are checked on it. The
// demo's session (tools/demo/session.txt) is replayed the same way: every screen it shows
// is compared row by row with what a person should read, and its picture with the cells.
#include "textwin/kvtw.h"

#include "frame/kvt.h"
#include "common/messages.h"
#include "frame/tmpbuf.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "plat/image/image_qt.h"
#include "support/test_support.h"
#include "tools/testhost/script.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace win = plat::win;
using plat::text::sj;

namespace {

using namespace kvtw;

using qel_test::artifacts_dir;

QRgb rgb_of(uint32_t colorref) {  // COLORREF 0x00BBGGRR
    return qRgb(colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF);
}

class TextWinRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool ok = [] {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            static qel_test::TempDir rt;
            setenv("QEL_RUNTIME_DIR", (rt.path() / "rt").c_str(), 1);
            static int argc = 1;
            static char name[] = "integration_test_textwin_render";
            static char* argv[] = {name, nullptr};
            return win::init(argc, argv);
        }();
        ASSERT_TRUE(ok);
    }

    void SetUp() override {
        fs::create_directories(tree_.drive('C') / "qel" / "kvinf");
        k_ = std::make_unique<Kvtw>();
        Kvtw& k = *k_;
        k.st.base = "C:\\";
        // The record a frame with factory settings writes (colours, font, size 16).
        auto frame = std::make_unique<kvt::Kvt>();
        common::TmpbufBytes rec = common::encode_tmpbuf(kvt::make_tmpbuf(*frame, 0));
        take_record(k, rec.data(), rec.size());
        k.st.full_wno = 1;
        k.st.win_no = 1;
        k.st.title = "Z0001 :";
        hwnd_ = create_text_window(k, win::SW_SHOWNORMAL);
        ASSERT_NE(hwnd_, 0u);
        win::send_message(hwnd_, win::WM_ACTIVATE, win::WA_ACTIVE, 0);
    }
    void TearDown() override {
        if (hwnd_ && win::is_window(hwnd_)) win::destroy_window(hwnd_);
    }

    void host(std::string_view bytes) {
        win::COPYDATASTRUCT cd{};
        cd.dwData = common::CD_CRT_DATA;
        cd.cbData = static_cast<uint32_t>(bytes.size());
        cd.lpData = const_cast<char*>(bytes.data());
        win::send_message(hwnd_, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&cd));
    }

    // Frame ticks until the caret is drawn.
    bool caret_on() {
        for (int i = 0; i < 40; ++i) {
            win::send_message(hwnd_, common::WM__BLINK, 0, 0);
            if (k_->scr.caret_shown) return true;
        }
        return false;
    }

    qel_test::DriveTree tree_;
    std::unique_ptr<Kvtw> k_;
    win::HWND hwnd_ = 0;
};

// Counts pixels of colour c inside one cell.
int count_in_cell(const Kvtw& k, const QImage& img, int col, int row, int cells, QRgb c) {
    int n = 0;
    const int x0 = col_left(k, col), y0 = row_top(k, row);
    for (int y = y0; y < y0 + k.st.h; ++y)
        for (int x = x0; x < x0 + k.st.w * cells; ++x)
            if (x < img.width() && y < img.height() && (img.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF)) ++n;
    return n;
}

TEST_F(TextWinRender, WelcomeScreenSavedAsPng) {
    Kvtw& k = *k_;
    std::string screen = "\x1b[2J\x1b[H";
    screen += sj("　　　　ようこそ　ｑｅｌ　デモホストへ") + "\r\n\r\n";
    screen += sj("  財務メニュー") + "\r\n\r\n";
    screen += "\x1b[7m" + sj(" 1.仕訳入力 ") + "\x1b[0m  " + sj("2.元帳") + "  " + sj("3.試算表") + "\r\n\r\n";
    screen += sj("  番号を入力してください: ");
    screen += "\x1b[21;1H\x1b[7m" + std::string(80, ' ') + "\x1b[0m";
    screen += "\x1b[21;3H\x1b[7mF1" + sj("終了") + "  F5" + sj("再表示") + "\x1b[0m";
    screen += "\x1b[7;27H";  // the cursor after the prompt
    host(screen);
    ASSERT_TRUE(caret_on()) << "the caret is drawn on a frame tick";
    win::update_window(hwnd_);
    QImage img = plat::image::to_qimage(window_image(k));
    ASSERT_FALSE(img.isNull());

    fs::create_directories(artifacts_dir());
    const fs::path png = artifacts_dir() / "textwin_welcome.png";
    ASSERT_TRUE(img.save(QString::fromStdString(png.string()), "PNG")) << png;
    std::fprintf(stderr, "screen image: %s\n", png.c_str());

    const QRgb bg = rgb_of(k.dc.bg), fg = rgb_of(k.dc.fg);
    ASSERT_NE(bg & 0xFFFFFF, fg & 0xFFFFFF);
    const int cell = k.st.w * k.st.h;
    // A blank cell of the reverse bar (row 20, column 40) is all text colour; a blank
    // normal cell (row 10, column 40) all background.
    EXPECT_EQ(count_in_cell(k, img, 40, 20, 1, fg), cell) << "reverse-video cell";
    EXPECT_EQ(count_in_cell(k, img, 40, 10, 1, bg), cell) << "blank cell";
    // The reverse text "1.仕訳入力" (row 4, from column 1): text drawn in the background colour
    // on the text colour.
    const int rev_bg = count_in_cell(k, img, 4, 4, 2, bg), rev_fg = count_in_cell(k, img, 4, 4, 2, fg);
    EXPECT_GT(rev_bg, 10) << "strokes of 仕 in the background colour";
    EXPECT_GT(rev_fg, rev_bg) << "on a ground of the text colour";
    // The kanji cell of 財 (row 2, columns 2 and 3): strokes of the text colour on the
    // background, more than a few and far from a filled cell.
    const int kanji = count_in_cell(k, img, 2, 2, 2, fg);
    EXPECT_GT(kanji, 20);
    EXPECT_LT(kanji, cell);
    // The caret cell (row 6, column 26): the blank cell is inverted, so it is not the
    // background any more; its neighbours are.
    EXPECT_EQ(k.scr.row, 6);
    EXPECT_EQ(k.scr.col, 26);
    EXPECT_LT(count_in_cell(k, img, 26, 6, 1, bg), cell / 2) << "caret cell inverted";
    EXPECT_EQ(count_in_cell(k, img, 28, 6, 1, bg), cell) << "cell right of the caret";
}

// ---- the demo's screens ------------------------------------------------------------------------

// Pixels of one character (cells c .. c + n - 1 of row r) that are not the cell's ground.
int ink_in(const Kvtw& k, const QImage& img, int col, int row, int cells, QRgb ground) {
    int n = 0;
    const int x0 = col_left(k, col), y0 = row_top(k, row);
    for (int y = y0; y < y0 + k.st.h && y < img.height(); ++y)
        for (int x = x0; x < x0 + k.st.w * cells && x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) != (ground & 0xFFFFFF)) ++n;
    return n;
}

// The picture shows what the cells hold: every blank (single or full-width) is its ground
// alone, every other character leaves strokes on its ground. Returns the first cell that
// does not, as "row,col", or "".
std::string picture_disagrees(const Kvtw& k, const QImage& img) {
    const QRgb bg = rgb_of(k.dc.bg), fg = rgb_of(k.dc.fg);
    for (int r = 0; r < k.scr.rows; ++r) {
        for (int c = 0; c < k.scr.cols;) {
            const uint8_t ch = cell_ch(k.scr, r, c), at = cell_at(k.scr, r, c);
            const bool dbl = (at & ATTR_LEAD) && c + 1 < k.scr.cols;
            const int cells = dbl ? 2 : 1;
            const bool blank = dbl ? (ch == 0x81 && cell_ch(k.scr, r, c + 1) == 0x40) : ch == 0x20;
            const QRgb ground = (at & ATTR_REVERSE) ? fg : bg;
            const int ink = ink_in(k, img, c, r, cells, ground);
            if (blank ? ink != 0 : ink == 0) return std::to_string(r) + "," + std::to_string(c);
            c += cells;
        }
    }
    return "";
}

// A screen as a person reads it: row -> text (UTF-8), all other rows blank.
struct DemoScreen {
    const char* name;
    std::vector<std::pair<int, const char*>> rows;
    int cursor_row, cursor_col;
};

TEST_F(TextWinRender, DemoSessionScreensReadAsIntended) {
    Kvtw& k = *k_;
    install_crt_hooks(k);   // the window commands act as in the program (title, show)
    const std::vector<DemoScreen> want = {
        {"welcome",
         {{1, "        ようこそ ｑｅｌ デモホストへ"},
          {3, "  財務メニュー"},
          {5, " 1.仕訳入力   2.元帳  3.試算表"},
          {7, "  キーを押すとホストが返します。"},
          {9, "  番号を入力してください:"},
          {20, "  F1 終了"}},
         9, 26},
        {"titled",
         {{1, "        ようこそ ｑｅｌ デモホストへ"},
          {3, "  財務メニュー"},
          {5, " 1.仕訳入力   2.元帳  3.試算表"},
          {7, "  キーを押すとホストが返します。"},
          {9, "  番号を入力してください:"},
          {20, "  F1 終了"}},
         9, 26},
        // The print request changes nothing on the screen.
        {"printing",
         {{1, "        ようこそ ｑｅｌ デモホストへ"},
          {3, "  財務メニュー"},
          {5, " 1.仕訳入力   2.元帳  3.試算表"},
          {7, "  キーを押すとホストが返します。"},
          {9, "  番号を入力してください:"},
          {20, "  F1 終了"}},
         9, 26},
        {"typed",
         {{1, "        ようこそ ｑｅｌ デモホストへ"},
          {3, "  財務メニュー"},
          {5, " 1.仕訳入力   2.元帳  3.試算表"},
          {7, "  キーを押すとホストが返します。"},
          {9, "  番号を入力してください: 1"},
          {20, "  F1 終了"}},
         10, 0},
        {"goodbye",
         {{1, "        ようこそ ｑｅｌ デモホストへ"},
          {3, "  財務メニュー"},
          {5, " 1.仕訳入力   2.元帳  3.試算表"},
          {7, "  キーを押すとホストが返します。"},
          {9, "  番号を入力してください: 1"},
          {11, "  さようなら"},
          {20, "  F1 終了"}},
         12, 0},
    };

    std::vector<std::string> seen;   // the screens' names in the order the session shows them
    auto snapshot = [&](const char* why) {
        const size_t i = seen.size();
        ASSERT_LT(i, want.size()) << "a screen more than expected, at: " << why;
        const DemoScreen& w = want[i];
        seen.push_back(w.name);
        for (int r = 0; r < k.scr.rows; ++r) {
            std::string expect;
            for (const auto& [row, text] : w.rows)
                if (row == r) expect = sj(text);
            std::string got = row_text(k.scr, r, 0, k.scr.cols);
            while (!got.empty() && got.back() == ' ') got.pop_back();
            EXPECT_EQ(plat::text::cp932_to_utf8(got), plat::text::cp932_to_utf8(expect))
                << "screen " << w.name << ", row " << r;
        }
        EXPECT_EQ(k.scr.row, w.cursor_row) << w.name;
        EXPECT_EQ(k.scr.col, w.cursor_col) << w.name;
        // The frame's tick draws what is pending; the picture is then the window's.
        win::send_message(hwnd_, common::WM__REPAINT, 0, 0);
        win::update_window(hwnd_);
        QImage img = plat::image::to_qimage(window_image(k));
        ASSERT_FALSE(img.isNull());
        fs::create_directories(artifacts_dir());
        const fs::path png = artifacts_dir() / (std::string("textwin_demo_") + w.name + ".png");
        ASSERT_TRUE(img.save(QString::fromStdString(png.string()), "PNG")) << png;
        EXPECT_EQ(picture_disagrees(k, img), "") << "screen " << w.name << ": the picture differs from the cells at that row,col";
    };

    // The session's host data for window 01, in order; its notes mark what a person sees.
    std::ifstream session(fs::path(QEL_SOURCE_DIR) / "tools" / "demo" / "session.txt");
    ASSERT_TRUE(session.good());
    std::string line;
    bool fresh = false;   // host data since the last screen
    std::string key_bar;  // the key bar row as the welcome screen shows it
    int end_key = -1;     // the key byte that ends the host's echo of the keys
    while (std::getline(session, line)) {
        std::vector<std::string> tok;
        std::string err;
        ASSERT_TRUE(testhost::tokenize(line, &tok, &err)) << line;
        if (tok.empty()) continue;
        const std::string& cmd = tok[0];
        if ((cmd == "block" || cmd == "vblock") && tok.size() >= 3 && tok[1] == "01") {
            if (tok[2] == "E") {   // the host closes the window: what it shows last
                if (fresh) snapshot("window closed");
                fresh = false;
                continue;
            }
            if ((tok[2] == "L" || tok[2] == "W") && tok.size() >= 4) {
                testhost::Data d;
                ASSERT_TRUE(testhost::parse_data(tok[3], &d, &err)) << line;
                host(d.bytes);
                fresh = true;
            }
        } else if (cmd == "note" && fresh) {
            snapshot(line.c_str());
            if (key_bar.empty()) key_bar = plat::text::cp932_to_utf8(row_text(k.scr, 20, 0, k.scr.cols));
            fresh = false;
        } else if (cmd == "echo-keys" && tok.size() >= 2 && tok[1] == "01") {
            for (const std::string& t : tok)
                if (t.rfind("end=", 0) == 0 && t.size() == 6) end_key = std::stoi(t.substr(4), nullptr, 16);
            // A user answers the prompt with 1 and Enter; the host echoes each key.
            host("1");
            host("\r\n");
            snapshot("keys echoed");
            fresh = false;
        }
    }
    EXPECT_EQ(seen.size(), want.size());
    EXPECT_EQ(plat::text::cp932_to_utf8(win::get_window_text(hwnd_)).rfind("財務メニュー", 0), 0u)
        << "the host's title";
    // Every function key the key bar offers sends something the host was told; F1 (終了)
    // sends the byte that ends the host's echo, so the session ends on it.
    std::smatch m;
    int offered = 0;
    for (std::string rest = key_bar; std::regex_search(rest, m, std::regex("F([0-9]+) ")); rest = m.suffix()) {
        const int n = std::stoi(m[1].str());
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 10);
        ++offered;
        EXPECT_FALSE(key_text(k.keys, 111 + n).empty()) << "the key bar offers F" << n << " but the key sends nothing";
        if (n == 1) {
            ASSERT_EQ(key_text(k.keys, 112).size(), 1u);
            EXPECT_EQ(static_cast<uint8_t>(key_text(k.keys, 112)[0]), end_key) << "F1 does not end the session";
        }
    }
    EXPECT_GE(offered, 1) << "no key in the key bar: " << key_bar;
}

}  // namespace
