// The window-state table WindowInfo.txt: records, the transitions of parent and child
// forms, the file under its lock, WM__COM and the messages to the other windows.
#include <atomic>
#include <chrono>
#include <thread>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"

#include "forms/winstate.h"
#include "forms_fixture.h"
#include "support/test_support.h"

namespace {

using namespace forms_test;
using namespace plat::win;

struct WinState : ::testing::Test {
    qel_test::DriveTree tree;
    qel_test::TempDir rt;
    std::unique_ptr<qel_test::ScopedEnv> env;
    void SetUp() override {
        env = std::make_unique<qel_test::ScopedEnv>("QEL_RUNTIME_DIR", (rt.path() / "rt").string());
        tree.write("C/qel/kvinf/JOB/.keep", "");
    }
    // A form window of the family: window number n, form number file_no.
    void setup(Kvgp2& k, Recorder& r, int n, int file_no, HWND h) {
        r.k = &k;
        k.ops = &r;
        k.st.base = "C:\\";
        k.st.win_no = n;
        k.st.sitahwnd = h;
        k.ft.FileNo = file_no;
        k.ft.SaveDir = "C:\\qel\\kvinf\\JOB\\";
    }
    static WState rec(uint32_t hw, int level, int pw, const char* text) {
        WState w;
        w.hw = hw;
        w.level = level;
        w.pwNo = pw;
        w.Text = text;
        return w;
    }
    void write_table(const WStateTable& t) { tree.write("C/qel/kvinf/JOB/WindowInfo.txt", encode_wstate(t)); }
    WStateTable read_table() {
        WStateTable t;
        decode_wstate(qel_test::read_file(tree.root() / "C/qel/kvinf/JOB/WindowInfo.txt").value_or(""), &t);
        return t;
    }
};

TEST_F(WinState, AParentBecomingActiveHidesOtherParentsChildren) {
    WStateTable t;
    t[3] = rec(300, 1, 3, "Active");
    t[4] = rec(400, 2, 3, "Show");
    t[6] = rec(600, 2, 5, "Hide");
    t[7] = rec(700, 2, 3, "AHide");
    t[1] = rec(100, 2, 9, "Show");  // window 1 is never changed
    write_table(t);
    auto kp = std::make_unique<Kvgp2>();
    Recorder r;
    setup(*kp, r, 5, 5, 500);
    SetWindowInfo(*kp, "Active");
    WStateTable now = read_table();
    EXPECT_EQ(now[5].Text, "Active");
    EXPECT_EQ(now[5].hw, 500u);
    EXPECT_EQ(now[5].level, 1);
    EXPECT_EQ(now[5].pwNo, 5);
    EXPECT_EQ(now[3].Text, "NActive");  // the other parent stays visible
    EXPECT_EQ(now[4].Text, "Hide");     // its child goes
    EXPECT_EQ(now[6].Text, "Show");     // the own child comes
    EXPECT_EQ(now[7].Text, "AHide");
    EXPECT_EQ(now[1].Text, "Show");
}

TEST_F(WinState, AChildShowsItsBrothersAndLeavesParents) {
    WStateTable t;
    t[3] = rec(300, 1, 3, "NActive");
    t[4] = rec(400, 2, 3, "Hide");
    t[8] = rec(800, 2, 3, "Active");
    t[9] = rec(900, 2, 5, "Hide");
    write_table(t);
    auto kp = std::make_unique<Kvgp2>();
    Recorder r;
    setup(*kp, r, 6, 3006, 600);  // child form of window 3 (FileNo / 1000 % 100)
    SetWindowInfo(*kp, "Active");
    WStateTable now = read_table();
    EXPECT_EQ(now[6].level, 2);
    EXPECT_EQ(now[6].pwNo, 3);
    EXPECT_EQ(now[6].Text, "NActive");  // itself included
    EXPECT_EQ(now[4].Text, "Show");
    EXPECT_EQ(now[8].Text, "NActive");
    EXPECT_EQ(now[9].Text, "Hide");
    EXPECT_EQ(now[3].Text, "NActive");
}

TEST_F(WinState, NoFormNoPart) {
    auto kp = std::make_unique<Kvgp2>();
    Recorder r;
    setup(*kp, r, 5, 0, 500);
    SetWindowInfo(*kp, "Active");
    EXPECT_FALSE(std::filesystem::exists(tree.root() / "C/qel/kvinf/JOB/WindowInfo.txt"));
}

TEST_F(WinState, RecordsRoundTripAndShortFilesGiveWholeRecordsOnly) {
    WStateTable t;
    t[0] = rec(1, 1, 1, "Show");
    t[99] = rec(0xFFFFFFFF, -5, 99, "Hide");
    t[99].title = std::string(300, 'x');
    std::string bytes = encode_wstate(t);
    ASSERT_EQ(bytes.size(), WSTATE_BYTES);
    WStateTable back;
    decode_wstate(bytes, &back);
    EXPECT_EQ(back[99].hw, 0xFFFFFFFFu);
    EXPECT_EQ(back[99].level, -5);
    EXPECT_EQ(back[99].title.size(), 199u);
    EXPECT_EQ(back[0].Text, "Show");
    // A field without its NUL ends at the field.
    std::string raw(WSTATE_RECORD * 2 + 100, 'A');
    WStateTable part;
    part[2] = rec(7, 1, 1, "Keep");
    decode_wstate(raw, &part);
    EXPECT_EQ(part[0].Text.size(), 19u);
    EXPECT_EQ(part[1].title.size(), 199u);
    EXPECT_EQ(part[2].Text, "Keep");  // the cut third record is not taken
}

TEST_F(WinState, WmComShowsOrHidesByTheOwnWord) {
    auto kp = std::make_unique<Kvgp2>();
    Recorder r;
    setup(*kp, r, 4, 3004, 400);
    WStateTable t;
    for (const char* word : {"Show", "Hide", "AHide", "NActive", "Odd"}) {
        t[4] = rec(400, 2, 3, word);
        write_table(t);
        r.shows.clear();
        on_wm_com(*kp);
        SCOPED_TRACE(word);
        if (std::string(word) == "Show") {
            ASSERT_EQ(r.shows.size(), 1u);
            EXPECT_EQ(r.shows[0].second, SW_SHOWNA);
        } else if (std::string(word) == "Hide" || std::string(word) == "AHide") {
            ASSERT_EQ(r.shows.size(), 1u);
            EXPECT_EQ(r.shows[0].second, SW_HIDE);
        } else {
            EXPECT_TRUE(r.shows.empty());
        }
    }
}

TEST_F(WinState, MessagesGoToEveryOtherWindowOfTheTable) {
    auto kp = std::make_unique<Kvgp2>();
    Recorder r;
    setup(*kp, r, 4, 3004, 400);
    kp->bp.hwnd_all[1] = 100;
    kp->bp.hwnd_all[4] = 400;
    kp->bp.hwnd_all[30] = 3000;
    ShowMessageSend(*kp, WM__COM, 1);
    ASSERT_EQ(r.sent.size(), 2u);
    EXPECT_EQ(r.sent[0].to, 100u);
    EXPECT_EQ(r.sent[0].l, 4);
    EXPECT_EQ(r.sent[1].to, 3000u);
    EXPECT_TRUE(known_window(*kp, 3000));
    EXPECT_FALSE(known_window(*kp, 3001));
}

TEST_F(WinState, DeleteClearsTheOwnRecord) {
    WStateTable t;
    t[4] = rec(400, 2, 3, "Active");
    t[4].title = "title";
    t[5] = rec(500, 1, 5, "Active");
    write_table(t);
    auto kp = std::make_unique<Kvgp2>();
    Recorder r;
    setup(*kp, r, 4, 3004, 400);
    DeleteWindowInfo(*kp);
    WStateTable now = read_table();
    EXPECT_EQ(now[4].hw, 0u);
    EXPECT_EQ(now[4].Text, "");
    EXPECT_EQ(now[4].title, "");
    EXPECT_EQ(now[5].hw, 500u);
}

TEST_F(WinState, ChangesWaitForTheFilesLock) {
    // Another window holds the table's lock (it is reading, changing and writing): this
    // window's change waits for it, then goes on the table as that window left it.
    WStateTable t;
    t[3] = rec(300, 1, 3, "Active");
    write_table(t);
    auto host = plat::path::to_host("C:\\qel\\kvinf\\JOB\\WindowInfo.txt");
    ASSERT_TRUE(host);
    auto held = plat::fs::FileLock::acquire(*host, true);
    ASSERT_TRUE(static_cast<bool>(held));
    auto b = std::make_unique<Kvgp2>();
    Recorder rb;
    setup(*b, rb, 4, 3004, 400);
    std::atomic<bool> done{false};
    std::thread tb([&] {
        SetWindowInfo(*b, "Active");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    t[5] = rec(500, 1, 5, "Show");  // the other window's change, written under its lock
    write_table(t);
    held.release();
    tb.join();
    WStateTable now = read_table();
    EXPECT_EQ(now[4].hw, 400u);
    EXPECT_EQ(now[5].hw, 500u);
    EXPECT_EQ(now[3].hw, 300u);
}

}  // namespace
