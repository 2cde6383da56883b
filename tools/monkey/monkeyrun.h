#ifndef LOADBED_MONKEY_MONKEYRUN_H
#define LOADBED_MONKEY_MONKEYRUN_H

#include "monkeyoptions.h"

namespace monkey {

// Prints the events of the session and plays none.
int dryRun(const Options &options);

// Plays the session on a private desktop, or the soak with its memory
// report; returns the exit status, the reason for a failure written.
int run(const Options &options);

} // namespace monkey

#endif // LOADBED_MONKEY_MONKEYRUN_H
