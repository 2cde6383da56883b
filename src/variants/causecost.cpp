// What recording the loop's wake-ups and the GUI thread's X requests costs
// the traced program, record by record, on this machine: the figures the
// traced program writes at the end of each trace, printed.

#include "causerecorder.h"

#include <cstdio>

int main()
{
    causerecorder::costPerRecord();  // the first round loads the unwinder and warms the caches
    const causerecorder::Cost cost = causerecorder::costPerRecord();
    std::printf("recording one record, ns: wake-up (with its callers) %.1f, wake-up of Qt's own dispatcher (with "
                "its callers) %.1f, X event read %.1f, X request %.1f, wait for a reply (with its callers) %.1f\n",
                cost.wakeUpNs, cost.threadPipeWakeUpNs, cost.eventNs, cost.requestNs, cost.replyNs);
    return 0;
}
