// The notes of running puts in the window layer's runtime folder, made while another
// frame's start sweeps that folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "frame/leftovers.h"
#include "plat/win/win.h"
#include "support/sweep_race.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// A frame's start removes the put files of notes no running frame holds, and the notes;
// a put makes its note held from before its name can be seen, so a start sweeping at that
// moment never takes the note of a put that is still running (it took one now and then,
// while the lock was taken after the note was made: the put then went on without a note,
// and a frame killed in the middle left its put file for good).
TEST(FrameLeftovers, APutsNoteMadeWhileAStartSweepsIsNeverTaken) {
    qel_test::TempDir temp;
    // A put file of the frame's own kind of name; the notes name it.
    const fs::path put = temp.path() / "kvt1A2B.TMP";
    const fs::path runtime = plat::win::runtime_dir();
    ASSERT_FALSE(runtime.empty());
    const qel_test::SweepRace r = qel_test::race_sweeper(
        [&] {
            kvt::PutNote note = kvt::note_put_file(put);
            return std::pair<int, fs::path>(note.fd, note.path);
        },
        // (the temporary folder given is none: only the runtime folder's notes are swept)
        [&] { kvt::remove_frame_leftovers("", runtime); }, 20000, 5000);
    EXPECT_EQ(r.taken, 0) << "made " << r.made << ", sweeps " << r.sweeps;
    EXPECT_EQ(r.refused, 0) << "made " << r.made << ", sweeps " << r.sweeps << ", last refusal: "
                            << std::strerror(r.refused_errno);
    EXPECT_GE(r.sweeps, 5000);
}

}  // namespace
