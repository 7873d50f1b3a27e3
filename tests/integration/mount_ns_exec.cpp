// qel_mount_ns_exec <file> <over> <program> [arguments...]
//
// Runs the program with <file> in place of the system file <over> (for example a
// resolv.conf that names a name server of the test), in a mount namespace of its own, so
// nothing else on the machine sees the change. The program replaces this process (the same
// process id, signals and environment as given to this one); everything else (network
// namespace, descriptors, limits) is inherited as it is. Exit code 127 and the reason on
// the error stream when the namespace cannot be set up.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <file> <over> <program> [arguments...]\n", argv[0]);
        return 127;
    }
    auto fail = [](const char* step) {
        std::fprintf(stderr, "qel_mount_ns_exec: %s: %s\n", step, std::strerror(errno));
        return 127;
    };
    if (::unshare(CLONE_NEWNS) != 0) return fail("unshare");
    // Nothing mounted here travels back to the namespace this one was copied from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("mount private");
    if (::mount(argv[1], argv[2], nullptr, MS_BIND, nullptr) != 0) return fail("bind");
    ::execv(argv[3], argv + 3);
    return fail("exec");
}
