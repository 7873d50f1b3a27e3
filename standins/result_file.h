// The result file of a stand-in that answers in a file (the e-filing programs and
// libraries, the journal conversion): a result file never outlives the run that should
// have replaced it, never reports a success the run did not have, and belongs to one run
// at a time.
//
// - hold_end_signals: the first thing a program does. From then on an ending signal
//   (every signal whose default action ends the process but SIGKILL; through
//   plat::process::catch_every_end_signal) no longer ends the process at once: it is held
//   until the run has its first answer, and then answered (below). The suite's starter
//   starts the programs with these signals blocked (their version note says they hold
//   them), so one sent while the program loads waits for this step. A program that
//   refuses to start before its first answer ends without an answer, as it would without
//   the signal.
// - begin_result: once the program knows that its result path names none of its inputs,
//   and before any further work, the run takes the exclusive lock of its result path's
//   Windows name (plat::fs::FileLock::try_acquire_name: one lock whatever the spelling, the
//   case, the file's existence or the login's environment; held until the process ends,
//   after its last answer), then the
//   file at the result path is replaced by the run's failure answer, so a run that is
//   killed (SIGKILL, a power cut) or breaks off leaves a failure, never an earlier run's
//   success. Another run that holds the lock makes the run refuse to start without
//   writing anything (*busy): two runs never take each other's answers. A lock that
//   cannot be made refuses the run the same way, with the reason in *lock_error. When the
//   failure answer cannot be written there (a read-only or immutable file, a folder that
//   takes no new file), the run must not start either: it could not report what it did.
// - From begin_result on, an ending signal (also one held since hold_end_signals)
//   writes the run's cancel answer over the result and ends the process with exit
//   status 2; it never interrupts the writing of the final answer, nor the part of a step
//   that writes (run_step), and it does not wait for the part that only reads and
//   computes (abandonable): the run ends within the time a step's writing takes, however
//   long the file in progress would take to finish. The thread that answers the signal
//   says so before it waits for the run's lock, and from then on the work takes the lock
//   no more (the lock is not fair: a loop that gives it up and takes it again at once
//   would otherwise keep the answer waiting for seconds).
// - end_result writes the final answer, only at the end of the work; a run that an ending
//   signal reached before it gives the cancel answer instead.
// A library inside its caller's process (no signals of its own) uses replace_result alone.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"

namespace standin {

namespace detail {

struct ResultRun {
    std::mutex lock;
    std::atomic<bool> ending{false};  // an ending signal is being answered: the lock is for its answer
    std::string path, cancel;  // the result path (Windows, CP932) and the cancel answer
    plat::fs::FileLock claim;  // the result path's lock, kept until the process ends
    bool final_written = false;
};

inline ResultRun& result_run() {
    static ResultRun r;
    return r;
}

// The run's lock for work an ending signal must not cut (a step's writing, the final
// answer). Once the signal is being answered the work never takes it again: it waits for
// the process to end with the cancel answer.
inline std::unique_lock<std::mutex> hold_run() {
    ResultRun& r = result_run();
    if (!r.ending.load()) {
        std::unique_lock hold(r.lock);
        if (!r.ending.load()) return hold;
    }
    for (;;) ::pause();  // the thread that answers the signal ends the process
}

// The lock the step running on this thread holds (run_step), for abandonable.
inline thread_local std::unique_lock<std::mutex>* step_hold = nullptr;

// Waits for an ending signal, then answers with the cancel answer and ends the process.
inline void watch_end_signals() {
    const int fd = plat::process::end_signal_fd();
    while (plat::process::end_signal() == 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
    }
    ResultRun& r = result_run();
    r.ending = true;               // the work gives the lock up at its next chance and keeps off it
    std::lock_guard hold(r.lock);  // held to the end: no final answer after this one
    if (!r.final_written) plat::fs::write_file(r.path, r.cancel);
    ::_exit(2);
}

}  // namespace detail

// Replaces the file at the result path by `failure`; false when it cannot be written.
inline bool replace_result(std::string_view win_path, std::string_view failure) {
    return !win_path.empty() && plat::fs::write_file(win_path, failure);
}

// Catches the ending signals and holds them until the run's first answer (see above);
// false when they cannot be caught. The first call of a program's main.
inline bool hold_end_signals() { return plat::process::catch_every_end_signal(); }

// The start of a program's run (see above); false: the run must not start, and nothing
// was written (*busy, when given, tells whether another run holds the result path).
// Called once.
inline bool begin_result(std::string_view win_path, std::string_view failure, std::string_view cancel,
                         bool* busy = nullptr, std::string* lock_error = nullptr) {
    detail::ResultRun& r = detail::result_run();
    if (busy) *busy = false;
    if (lock_error) lock_error->clear();
    {
        std::lock_guard hold(r.lock);
        r.path = std::string(win_path);
        r.cancel = std::string(cancel);
    }
    if (!hold_end_signals()) return false;
    if (win_path.empty() || !plat::path::to_host(win_path)) return false;
    bool taken = false;
    std::string why;
    r.claim = plat::fs::FileLock::try_acquire_name(win_path, &taken, &why);
    if (!r.claim) {
        if (busy) *busy = taken;
        if (lock_error && !taken) *lock_error = why;
        return false;
    }
    if (!replace_result(win_path, failure)) return false;
    std::thread(detail::watch_end_signals).detach();
    return true;
}

// Runs one step of the run's work, step() giving the lines (CR LF ends) that report it,
// and adds them at the end of the cancel answer. An ending signal during the step is
// answered once the step is over, so the cancel answer reports every step whose work is
// done (a file it wrote), and never one that is not; but not the step's abandonable work
// (below), during which the signal is answered at once and the step never goes on.
template <class Step>
void run_step(Step&& step) {
    detail::ResultRun& r = detail::result_run();
    auto hold = detail::hold_run();
    struct Mark {
        explicit Mark(std::unique_lock<std::mutex>* h) { detail::step_hold = h; }
        ~Mark() { detail::step_hold = nullptr; }
    } mark(&hold);
    r.cancel += step();
}

// Work of a step that leaves nothing behind (it reads and computes; what it makes, the
// step writes after it): an ending signal meanwhile is answered at once, without this
// step, and the step never goes on. Outside a step (a library in its caller's process)
// it is just work().
template <class Work>
auto abandonable(Work&& work) {
    std::unique_lock<std::mutex>* held = detail::step_hold;
    if (!held || !held->owns_lock()) return work();
    held->unlock();
    struct Retake {
        std::unique_lock<std::mutex>* held;
        ~Retake() { *held = detail::hold_run(); }
    } retake{held};
    return work();
}

// The final answer of the run; false when it cannot be written.
inline bool end_result(std::string_view answer) {
    detail::ResultRun& r = detail::result_run();
    auto hold = detail::hold_run();
    const bool written = plat::fs::write_file(r.path, plat::process::end_signal() ? std::string_view(r.cancel) : answer);
    r.final_written = true;
    return written;
}

}  // namespace standin
