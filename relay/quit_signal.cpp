/*
 * Replaces SIGQUIT's action with a handler that raises SIGTERM under SIGTERM's default action, so
 * the process ends as SIGTERM would end it.
 */
#include "relay/quit_signal.h"

#include <signal.h>
#include <unistd.h>

namespace relay {

namespace {

void on_quit(int) {
    // Only async-signal-safe calls: SIGTERM back to its default action, unblocked, and sent.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGTERM, &dfl, nullptr);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    ::kill(::getpid(), SIGTERM);
}

}  // namespace

void quit_ends_as_term() {
    struct sigaction old {};
    if (::sigaction(SIGQUIT, nullptr, &old) != 0) return;
    // An ignored SIGQUIT is left alone; the SA_SIGINFO test keeps sa_handler from being read when
    // the old action uses sa_sigaction.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = on_quit;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGQUIT, &sa, nullptr);
}

}  // namespace relay
