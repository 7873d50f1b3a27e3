// Files made while a remover of unheld leftovers sweeps their folder without pause, as a
// program's start sweeps while other runs of it are making their files.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

namespace qel_test {

struct SweepRace {
    int made = 0;     // files made and checked
    int taken = 0;    // made, but the name no longer led to the maker's file
    int refused = 0;  // could not be made at all
    int refused_errno = 0;  // the error of the last refusal
    long sweeps = 0;  // sweeps the remover finished meanwhile
};

// `make` makes one file and returns its descriptor and name (descriptor -1: none made);
// each file is checked while its maker still holds it, then removed and let go as its maker
// does. Makes at least `rounds` files and goes on until the sweeper has also swept
// `min_sweeps` times (a busy machine may starve one of the two), at most 50 times `rounds`.
inline SweepRace race_sweeper(const std::function<std::pair<int, std::filesystem::path>()>& make,
                              const std::function<void()>& sweep, int rounds, long min_sweeps) {
    SweepRace r;
    std::atomic<bool> stop{false};
    std::atomic<long> sweeps{0};
    std::thread sweeper([&] {
        while (!stop.load()) {
            sweep();
            sweeps.fetch_add(1);
        }
    });
    for (int i = 0; i < rounds * 50 && (i < rounds || sweeps.load() < min_sweeps); ++i) {
        auto [fd, name] = make();
        if (fd < 0) {
            r.refused_errno = errno;
            ++r.refused;
            continue;
        }
        ++r.made;
        struct stat mine {}, named {};
        if (::fstat(fd, &mine) != 0 || ::lstat(name.c_str(), &named) != 0 || mine.st_ino != named.st_ino ||
            mine.st_dev != named.st_dev)
            ++r.taken;
        else
            ::unlink(name.c_str());
        ::close(fd);
    }
    stop = true;
    sweeper.join();
    r.sweeps = sweeps.load();
    return r;
}

}  // namespace qel_test
