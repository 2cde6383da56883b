#ifndef LOADBED_PROBE_CAUSERECORDER_H
#define LOADBED_PROBE_CAUSERECORDER_H

#include <QByteArray>

#include <cstdint>
#include <vector>

// What wakes the GUI thread's event loop and what the GUI thread waits for
// on the X connection, recorded by interposing the public entry points that
// every such call goes through: GLib's g_main_context_wakeup(), which Qt's
// wakeUp() calls under GLib's dispatcher, glibc's eventfd_write(), with
// which Qt's own dispatcher wakes itself, QCoreApplication::postEvent(), and
// libxcb's functions that read events, send requests and wait for replies.
// The program defines them (wakeuprecorder.h, xcbtrafficrecorder.h), the
// dynamic linker binds the libraries' calls to them, and each passes the
// call on to the library's own. Until start() they only pass it on.
//
// Calls come from any thread (the X reader thread, the D-Bus thread), so the
// records go to one buffer under a lock (causerecords.h), not to the GUI
// thread's recorder.
namespace causerecorder {

// From now on, records the wake-ups of the calling thread's dispatcher (of
// its default GLib context, or of the thread pipe of Qt's own), the X events
// the other threads read, and the calling thread's X requests and waits for
// replies.
void start();
// Records no more; what was recorded stays for takeLines().
void stop();

// A record as a line of the trace (traceformat.h), without its newline, and
// the time it is ordered by.
struct TimedLine
{
    int64_t ns;
    QByteArray text;
};
// The records as lines in the order of their times; the buffer is emptied.
std::vector<TimedLine> takeLines();

// Nanoseconds that recording one wake-up (with its call chain), one X event
// read, one request or one wait takes, measured on a scratch buffer; a
// wake-up of Qt's own dispatcher apart, with the test of its fd.
struct Cost
{
    double wakeUpNs;
    double threadPipeWakeUpNs;
    double eventNs;
    double requestNs;
    double replyNs;
};
Cost costPerRecord();

} // namespace causerecorder

#endif // LOADBED_PROBE_CAUSERECORDER_H
