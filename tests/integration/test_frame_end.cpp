// How a real frame kvt ends and what it leaves: SIGTERM, SIGHUP, SIGINT and SIGQUIT end it
// as its close does (its text window kvtw closed, its temporary files and a running put's
// file removed), and a frame's start removes what a killed frame left (files nobody holds)
// while it keeps what other running frames hold. A text window ends as the frame's close
// ends it on the same signals, and one that ends without its close (also killed) is closed
// for it by the frame: the host is told.
#include "test_textwin_fixture.h"

#include "plat/base/process/process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace testhost;
using namespace textwin_it;

namespace {

using qel_test::within;


std::string signal_name(const ::testing::TestParamInfo<int>& i) { return sigabbrev_np(i.param); }

class FrameEnd : public TextWinProcessTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_test_frame_end")); }

    // Names in a folder of the drive tree (none when it is missing).
    std::set<std::string> names(const std::string& rel) {
        std::set<std::string> out;
        std::error_code ec;
        for (auto it = fs::directory_iterator(tree_.root() / rel, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            out.insert(it->path().filename().string());
        return out;
    }
    // The put notes in the runtime folder.
    std::set<std::string> notes() {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(runtime_dir()))
            if (e.path().filename().string().rfind("kvtput.", 0) == 0) out.insert(e.path().filename().string());
        return out;
    }
    // Starts a put of 20,000 bytes to C:\qel\krzaimu\part.dat and sends its first 100: the
    // frame then writes a put file there and holds it. Returns its name.
    std::string start_put() {
        fs::create_directories(qel_ / "krzaimu");
        EXPECT_TRUE(host_.send_block(99, 'F', "20000 C:\\qel\\krzaimu\\part.dat"));
        EXPECT_TRUE(host_.send_raw(std::string(100, 'p')));
        std::string put;
        within(10000, [&] {
            for (const auto& n : names("C/qel/krzaimu"))
                if (n.rfind("kvt", 0) == 0) put = n;
            return !put.empty();
        });
        return put;
    }
    // The frame's start-up record files in C:\temp.
    std::set<std::string> frame_temp_files() {
        std::set<std::string> out;
        for (const auto& n : names("C/temp"))
            if (n.rfind("kvt", 0) == 0 || n.rfind("kv2", 0) == 0) out.insert(n);
        return out;
    }
};

// SIGTERM and SIGHUP: the frame closes its text window, removes its temporary files and the
// file of the put it was receiving, and ends; the host sees the link closed.
class FrameEndSignal : public FrameEnd, public ::testing::WithParamInterface<int> {};

TEST_P(FrameEndSignal, EndsAsItsCloseDoes) {
    const int sig = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h = open_text_window();
    ASSERT_NE(h, 0u);
    const pid_t tw = win::window_process(h);
    ASSERT_GT(tw, 0);
    EXPECT_EQ(frame_temp_files().size(), 2u) << "the start-up record files";
    const std::string put = start_put();
    ASSERT_FALSE(put.empty()) << "no put file";
    EXPECT_EQ(notes().size(), 1u);

    // Started as from a terminal: the signal is not ignored, and both programs catch it.
    for (pid_t p : {kvt_->pid(), tw}) {
        EXPECT_FALSE(qel_test::signal_in_mask(p, "SigIgn", sig)) << p;
        EXPECT_TRUE(qel_test::signal_in_mask(p, "SigCgt", sig)) << p;
    }
    ASSERT_EQ(kill(kvt_->pid(), sig), 0);
    EXPECT_EQ(kvt_->wait(10000), plat::process::WAIT_OBJECT_0) << "the frame did not end";
    EXPECT_EQ(kvt_->exit_code(), 0u) << "the frame died by the signal";
    EXPECT_TRUE(within(10000, [&] { return !process_alive(tw); })) << "the text window still runs";
    EXPECT_TRUE(host_.expect_closed(10000));
    EXPECT_EQ(frame_temp_files(), std::set<std::string>{});
    EXPECT_EQ(names("C/qel/krzaimu"), std::set<std::string>{}) << "the put's file was left";
    EXPECT_EQ(notes(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, FrameEndSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT),
                         signal_name);

// A text window that gets an ending signal of its own ends as the frame's close ends it (its
// window leaves the runtime folder); one killed outright cannot. Either way the frame closes
// it for the host ('E' for its window) and runs on.
class TextWindowEndSignal : public FrameEnd, public ::testing::WithParamInterface<int> {};

TEST_P(TextWindowEndSignal, TheFrameClosesTheWindowForTheHost) {
    const int sig = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h = open_text_window();
    ASSERT_NE(h, 0u);
    const pid_t tw = win::window_process(h);
    ASSERT_GT(tw, 0);
    const fs::path window_file = runtime_dir() / ("w" + std::to_string(h));
    ASSERT_TRUE(fs::exists(window_file));
    ASSERT_EQ(kill(tw, sig), 0);
    EXPECT_TRUE(within(10000, [&] { return !process_alive(tw); })) << "the text window still runs";
    auto e = host_.expect(frame(1, 'E'), 10000);
    EXPECT_TRUE(e) << "the host was not told that window 1 closed";
    if (sig != SIGKILL) {
        EXPECT_FALSE(fs::exists(window_file)) << "the window did not end through its close";
    }
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT) << "the frame ended";
}

INSTANTIATE_TEST_SUITE_P(Signals, TextWindowEndSignal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGKILL), signal_name);

// A frame killed outright (SIGKILL) leaves its files; the next frame's start removes them,
// and keeps every file of the same kinds that another running frame holds (here this test
// process holds them, as a frame does) and every file that is not of those kinds.
TEST_F(FrameEnd, AStartRemovesWhatNobodyHoldsAndKeepsWhatIsHeld) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const std::string put = start_put();
    ASSERT_FALSE(put.empty());
    const std::set<std::string> killed_temp = frame_temp_files();
    ASSERT_EQ(killed_temp.size(), 2u);
    ASSERT_EQ(kill(kvt_->pid(), SIGKILL), 0);
    ASSERT_EQ(kvt_->wait(10000), plat::process::WAIT_OBJECT_0);
    // Left behind: the record files, the put's file and its note.
    EXPECT_EQ(frame_temp_files(), killed_temp);
    EXPECT_EQ(names("C/qel/krzaimu"), std::set<std::string>{put});
    ASSERT_EQ(notes().size(), 1u);

    // More leftovers of the same kinds, nobody holding them, and ones held by a running
    // process; files of other names.
    tree_.write("C/temp/KVT1A2B.TMP", "left");
    tree_.write("C/temp/sl2ab12CD/sl21.TMP", "A:4000\r\n");
    tree_.write("C/temp/kvt12345.TMP", "not a frame's name");
    tree_.write("C/temp/other.TMP", "other");
    tree_.write("C/temp/held/.keep", "");
    tree_.write("C/temp/kv2F0.TMP", "held");
    tree_.write("C/temp/sl2held01/sl2F.TMP", "held");
    tree_.write("D/data/kvtB.TMP", "a put file without a note");
    std::vector<int> held;
    for (const char* rel : {"C/temp/kv2F0.TMP", "C/temp/sl2held01"}) {
        int fd = ::open((tree_.root() / rel).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << rel;
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << rel;
        held.push_back(fd);
    }
    // A running put of another frame in D:\data: its file and its note, both held.
    tree_.write("D/data/kvtC.TMP", "held put");
    const fs::path held_note = runtime_dir() / "kvtput.1.1";
    {
        std::ofstream(held_note) << (tree_.root() / "D/data/kvtC.TMP").string();
    }
    for (const fs::path& p : {tree_.root() / "D/data/kvtC.TMP", held_note}) {
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        held.push_back(fd);
    }

    // The next frame.
    ASSERT_NO_FATAL_FAILURE(connect());
    const std::set<std::string> now = names("C/temp");
    for (const auto& n : killed_temp) EXPECT_EQ(now.count(n), 0u) << n << " of the killed frame stays";
    for (const char* gone : {"KVT1A2B.TMP", "sl2ab12CD"}) EXPECT_EQ(now.count(gone), 0u) << gone;
    for (const char* kept : {"kvt12345.TMP", "other.TMP", "held", "kv2F0.TMP", "sl2held01"})
        EXPECT_EQ(now.count(kept), 1u) << kept;
    EXPECT_EQ(qel_test::read_file(tree_.root() / "C/temp/sl2held01/sl2F.TMP").value_or(""), "held");
    // The new frame's own two record files beside the held one and the one of another name.
    std::set<std::string> own = frame_temp_files();
    own.erase("kv2F0.TMP");
    own.erase("kvt12345.TMP");
    EXPECT_EQ(own.size(), 2u);
    for (const auto& n : own) EXPECT_EQ(killed_temp.count(n), 0u) << n;
    EXPECT_EQ(names("C/qel/krzaimu"), std::set<std::string>{}) << "the killed frame's put file stays";
    EXPECT_EQ(names("D/data"), (std::set<std::string>{"kvtB.TMP", "kvtC.TMP"}));
    EXPECT_EQ(notes(), std::set<std::string>{"kvtput.1.1"});
    for (int fd : held) ::close(fd);
    fs::remove(held_note);
    // The frame and the host still work together.
    ASSERT_TRUE(host_.send_block(99, 'I', "HOST"));
    EXPECT_TRUE(host_.expect(frame(99, 'I'), 10000));
}

}  // namespace
