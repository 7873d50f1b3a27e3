// The window-state table WindowInfo.txt: records, the transitions of parent and child
// forms, the file under its lock, WM__COM and the messages to the other windows.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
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
    ShowMessageSend(*kp, common::WM__COM, 1);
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
    std::atomic<pid_t> tid{0};
    std::thread tb([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        SetWindowInfo(*b, "Active");
        done = true;
    });
    // The sign that the change waits for the lock: its thread sits in the lock's wait (the
    // kernel names the call it waits in), where one that did not wait would have ended.
    auto in_lock_wait = [&] {
        const pid_t t = tid;
        if (t == 0) return false;
        const auto call = qel_test::read_file("/proc/self/task/" + std::to_string(t) + "/syscall");
        return call && std::atol(call->c_str()) == SYS_flock;
    };
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return done || in_lock_wait(); }))
        << "the change neither ended nor waited for the lock";
    EXPECT_FALSE(done) << "the change went on while another window held the table's lock";
    t[5] = rec(500, 1, 5, "Show");  // the other window's change, written under its lock
    write_table(t);
    held.release();
    tb.join();
    WStateTable now = read_table();
    EXPECT_EQ(now[4].hw, 400u);
    EXPECT_EQ(now[5].hw, 500u);
    EXPECT_EQ(now[3].hw, 300u);
}

// Two frames each open form window 1 (and 2) of the same family: each frame's windows keep
// their own records, and only their own are changed or cleared.
TEST_F(WinState, EachFrameKeepsItsOwnRecords) {
    // A table as an older version left it (no frame): kept as the first table.
    WStateTable old;
    old[2] = rec(9200, 1, 2, "Active");
    write_table(old);
    struct Window {
        std::unique_ptr<Kvgp2> k = std::make_unique<Kvgp2>();
        Recorder r;
    };
    Window a1, a2, b1;
    setup(*a1.k, a1.r, 1, 1, 1100);
    setup(*a2.k, a2.r, 2, 1001, 1200);  // a child form of window 1
    setup(*b1.k, b1.r, 1, 1, 2100);
    a1.k->st.f_hwnd = a2.k->st.f_hwnd = 7001;
    b1.k->st.f_hwnd = 8001;
    SetWindowInfo(*a1.k, "Active");
    SetWindowInfo(*a2.k, "Show");
    SetWindowInfo(*b1.k, "Active");  // B's parent form: changes nothing of A's
    const std::string bytes = qel_test::read_file(tree.root() / "C/qel/kvinf/JOB/WindowInfo.txt").value_or("");
    ASSERT_EQ(bytes.size(), 3 * WSTATE_BYTES);
    auto tables = wstate_tables(bytes);
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0].frame, 0u);
    EXPECT_EQ(tables[1].frame, 7001u);
    EXPECT_EQ(tables[2].frame, 8001u);
    WStateTable t0, ta, tb;
    decode_wstate(tables[0].bytes, &t0);
    decode_wstate(tables[1].bytes, &ta);
    decode_wstate(tables[2].bytes, &tb);
    EXPECT_EQ(t0[2].hw, 9200u);
    EXPECT_EQ(ta[1].hw, 1100u);
    EXPECT_EQ(ta[2].hw, 1200u);
    EXPECT_EQ(ta[2].Text, "Show");  // B becoming active left A's child alone
    EXPECT_EQ(tb[1].hw, 2100u);
    EXPECT_EQ(tb[2].hw, 0u);

    // Each window reads its own frame's table.
    ReadWindowInfo(*b1.k);
    EXPECT_EQ(b1.k->wstate[1].hw, 2100u);
    EXPECT_EQ(b1.k->wstate[2].hw, 0u);
    EXPECT_EQ(b1.k->wstate[0].hw, 0u);  // the frame's mark is no record
    ReadWindowInfo(*a1.k);
    EXPECT_EQ(a1.k->wstate[1].hw, 1100u);
    EXPECT_EQ(a1.k->wstate[2].hw, 1200u);

    // A's form 1 ends: only its own record is cleared; B's window 1 stays.
    DeleteWindowInfo(*a1.k);
    ReadWindowInfo(*b1.k);
    EXPECT_EQ(b1.k->wstate[1].hw, 2100u);
    EXPECT_EQ(b1.k->wstate[1].Text, "Active");
    ReadWindowInfo(*a2.k);
    EXPECT_EQ(a2.k->wstate[1].hw, 0u);
    EXPECT_EQ(a2.k->wstate[2].hw, 1200u);
    // A's last window ends: its table is gone, the others are as they were.
    DeleteWindowInfo(*a2.k);
    tables = wstate_tables(qel_test::read_file(tree.root() / "C/qel/kvinf/JOB/WindowInfo.txt").value_or(""));
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].bytes, encode_wstate(old));
    EXPECT_EQ(tables[1].frame, 8001u);
    // The window without a frame still reads the first table.
    auto z = std::make_unique<Kvgp2>();
    Recorder zr;
    setup(*z, zr, 3, 1, 3300);
    ReadWindowInfo(*z);
    EXPECT_EQ(z->wstate[2].hw, 9200u);
    EXPECT_EQ(z->wstate[1].hw, 0u);
}

// A frame killed by a signal leaves its table; the next write of the file by any window
// drops the tables of frames that no longer run: the frame's process is gone, or its id now
// belongs to another process (another start time). Tables that carry no mark are kept.
TEST_F(WinState, TablesOfFramesThatNoLongerRunAreDroppedOnTheNextWrite) {
    pid_t frame_pid = fork();
    ASSERT_GE(frame_pid, 0);
    if (frame_pid == 0) {
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    const uint32_t gone_frame = static_cast<uint32_t>(frame_pid) << 9 | 1;
    const uint32_t own_frame = static_cast<uint32_t>(getpid()) << 9 | 2;
    const uint32_t reused_frame = static_cast<uint32_t>(getpid()) << 9 | 3;
    const uint32_t unmarked_frame = static_cast<uint32_t>(getppid()) << 9 | 4;
    ASSERT_NE(frame_run_mark(gone_frame), "");
    ASSERT_NE(frame_run_mark(own_frame), frame_run_mark(gone_frame));
    // Older tables: one without a frame, one of a frame id reused by another process, one
    // of a frame without a mark.
    WStateTable old, reused, unmarked;
    old[2] = rec(9200, 1, 2, "Active");
    reused[1] = rec(9300, 1, 1, "Active");
    unmarked[1] = rec(9400, 1, 1, "Active");
    std::string bytes = encode_wstate(old);
    bytes = wstate_replace(bytes, reused_frame, reused, "1@an-earlier-boot");
    bytes = wstate_replace(bytes, unmarked_frame, unmarked);
    tree.write("C/qel/kvinf/JOB/WindowInfo.txt", bytes);

    struct Window {
        std::unique_ptr<Kvgp2> k = std::make_unique<Kvgp2>();
        Recorder r;
    };
    Window a, b;
    setup(*a.k, a.r, 1, 1, 1100);
    setup(*b.k, b.r, 1, 1, 2100);
    a.k->st.f_hwnd = static_cast<int32_t>(gone_frame);
    b.k->st.f_hwnd = static_cast<int32_t>(own_frame);
    auto frames_in_file = [&] {
        std::vector<uint32_t> out;
        for (const auto& t : wstate_tables(qel_test::read_file(tree.root() / "C/qel/kvinf/JOB/WindowInfo.txt").value_or("")))
            out.push_back(t.frame);
        return out;
    };
    SetWindowInfo(*a.k, "Active");
    // Its own table carries its frame's mark; the reused id's table went at this write.
    auto tables = wstate_tables(qel_test::read_file(tree.root() / "C/qel/kvinf/JOB/WindowInfo.txt").value_or(""));
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[2].frame, gone_frame);
    EXPECT_EQ(tables[2].mark, frame_run_mark(gone_frame));
    EXPECT_EQ(frames_in_file(), (std::vector<uint32_t>{0, unmarked_frame, gone_frame}));
    SetWindowInfo(*b.k, "Active");
    EXPECT_EQ(frames_in_file(), (std::vector<uint32_t>{0, unmarked_frame, gone_frame, own_frame}))
        << "a running frame's table stays";

    // The frame is killed: its window never clears its record. Until its parent waits for
    // it, the dead process stays in the process table (a zombie, with its start time): it
    // runs no more, so its table goes at the next write already.
    ASSERT_EQ(kill(frame_pid, SIGKILL), 0);
    auto state = [&] {
        std::string stat = qel_test::read_file("/proc/" + std::to_string(frame_pid) + "/stat").value_or("");
        const std::size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
    };
    for (int i = 0; i < 500 && state() != 'Z'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(state(), 'Z') << "the killed frame is not a zombie";
    EXPECT_EQ(frame_run_mark(gone_frame), "");
    SetWindowInfo(*b.k, "Show");
    EXPECT_EQ(frames_in_file(), (std::vector<uint32_t>{0, unmarked_frame, own_frame}));
    ASSERT_EQ(waitpid(frame_pid, nullptr, 0), frame_pid);
    EXPECT_EQ(frame_run_mark(gone_frame), "");
    ReadWindowInfo(*b.k);
    EXPECT_EQ(b.k->wstate[1].hw, 2100u);
    EXPECT_EQ(b.k->wstate[1].Text, "Show");
    auto z = std::make_unique<Kvgp2>();
    Recorder zr;
    setup(*z, zr, 3, 1, 3300);
    ReadWindowInfo(*z);
    EXPECT_EQ(z->wstate[2].hw, 9200u);
}

TEST_F(WinState, ReplacingOneFramesTableKeepsTheOthersWhole) {
    WStateTable a, b;
    a[1] = rec(11, 1, 1, "Active");
    b[1] = rec(21, 1, 1, "Show");
    // A short table (whole records only) is filled up, never read as another table.
    WStateTable older;
    older[2] = rec(92, 1, 2, "Active");
    std::string bytes = encode_wstate(older).substr(0, 5 * WSTATE_RECORD + 100);
    bytes = wstate_replace(bytes, 7001, a);
    ASSERT_EQ(bytes.size(), 2 * WSTATE_BYTES);
    bytes = wstate_replace(bytes, 8001, b);
    ASSERT_EQ(bytes.size(), 3 * WSTATE_BYTES);
    a[3] = rec(13, 2, 1, "Show");
    bytes = wstate_replace(bytes, 7001, a);
    auto tables = wstate_tables(bytes);
    ASSERT_EQ(tables.size(), 3u);
    WStateTable ra, rb;
    decode_wstate(tables[1].bytes, &ra);
    decode_wstate(tables[2].bytes, &rb);
    EXPECT_EQ(ra[3].hw, 13u);
    EXPECT_EQ(rb[1].hw, 21u);
    EXPECT_EQ(rb[1].Text, "Show");
    WStateTable ro;
    decode_wstate(tables[0].bytes, &ro);
    EXPECT_EQ(tables[0].frame, 0u);
    EXPECT_EQ(ro[2].hw, 92u);
    // An empty table of a frame is dropped; a frame that has none adds nothing.
    bytes = wstate_replace(bytes, 7001, WStateTable{});
    EXPECT_EQ(bytes.size(), 2 * WSTATE_BYTES);
    EXPECT_EQ(wstate_replace(bytes, 9001, WStateTable{}), bytes);
    // A window numbered 0 without a frame keeps its record 0.
    WStateTable z;
    z[0] = rec(5, 1, 0, "Active");
    bytes = wstate_replace(bytes, 0, z);
    tables = wstate_tables(bytes);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].frame, 0u);
    WStateTable rz;
    decode_wstate(tables[0].bytes, &rz);
    EXPECT_EQ(rz[0].hw, 5u);
}

}  // namespace
