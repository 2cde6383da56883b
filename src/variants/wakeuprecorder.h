#ifndef LOADBED_PROBE_WAKEUPRECORDER_H
#define LOADBED_PROBE_WAKEUPRECORDER_H

#include "causerecords.h"

// What wakes the GUI thread's event loop (causerecorder.h): the program
// defines GLib's g_main_context_wakeup(), which Qt's wakeUp() calls under
// GLib's dispatcher, glibc's eventfd() and eventfd_write(), with which Qt's
// own dispatcher makes and writes its thread pipe, and
// QCoreApplication::postEvent(), so that a wake-up names the event posted.
namespace wakeuprecorder {

// Takes the calling thread's dispatcher for the GUI thread's: its default
// GLib context, or the thread pipe of Qt's own.
void watchThisThread();

// The record of a wake-up from the calling thread, with its callers.
causerecords::Record wakeUpRecord();

// Whether fd is the thread pipe taken, and, for a measure only, another
// fd taken instead; it returns the one before.
bool isGuiThreadPipe(int fd);
int takeThreadPipe(int fd);

// What recording a wake-up of Qt's own dispatcher costs, by nsPerRecord:
// the same record, behind the test of the fd that every eventfd_write()
// makes.
template<typename PerRecord>
double threadPipeCost(PerRecord nsPerRecord)
{
    // Measured on an fd number no process reaches, once recording has
    // stopped.
    const int noFd = 1 << 30;
    const int before = takeThreadPipe(noFd);
    const double ns = nsPerRecord([] { return isGuiThreadPipe(noFd) ? wakeUpRecord() : causerecords::Record{}; });
    takeThreadPipe(before);
    return ns;
}

} // namespace wakeuprecorder

#endif // LOADBED_PROBE_WAKEUPRECORDER_H
