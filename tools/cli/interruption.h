#ifndef LOADBED_CLI_INTERRUPTION_H
#define LOADBED_CLI_INTERRUPTION_H

#include <sys/types.h>

namespace cli {

// SIGINT and SIGTERM must not kill a tool outright: that would leave the
// program under test and the private X server behind. The handler only
// records the signal and kills the program under test, so that every wait
// returns soon; the tool then unwinds and cleans up as after a failed step.
void installInterruptionHandler();
int interruptionSignal();   // 0 while none arrived
void setProgramUnderTest(pid_t pid);  // -1 when none runs

} // namespace cli

#endif // LOADBED_CLI_INTERRUPTION_H
