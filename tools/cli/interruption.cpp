#include "interruption.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace cli {

namespace {

volatile std::sig_atomic_t receivedSignal = 0;
std::atomic<pid_t> programPid{-1};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads the pid");

extern "C" void onInterruption(int signalNumber)
{
    receivedSignal = signalNumber;
    const pid_t pid = programPid.load();
    if (pid > 0)
        kill(pid, SIGKILL);
}

} // namespace

void installInterruptionHandler()
{
    struct sigaction action = {};
    action.sa_handler = onInterruption;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait should return early and look at the flag.
    action.sa_flags = 0;
    sigset_t signals;
    sigemptyset(&signals);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signalNumber, &action, nullptr);
        sigaddset(&signals, signalNumber);
    }
    // A parent may hand down these signals blocked (a test runner does);
    // then they would wait until the end of the run instead of ending it.
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    // A tool whose reader has gone, as a run's probe whose parent was
    // killed, must still stop its desktop: a write to the closed pipe then
    // fails instead of ending the process before it has cleaned up.
    signal(SIGPIPE, SIG_IGN);
}

int interruptionSignal()
{
    return receivedSignal;
}

void setProgramUnderTest(pid_t pid)
{
    programPid.store(pid);
}

} // namespace cli
