#ifndef LOADBED_PROBE_GLIBLOOPOBSERVER_H
#define LOADBED_PROBE_GLIBLOOPOBSERVER_H

#include "tracerecorder.h"

// What the GLib dispatcher's iterations on the GUI thread do, seen from
// outside Qt: the poll of the thread's main context (how long it would wait,
// what woke it) and the sources Qt attached to it (which were dispatched, and
// whether the xcb source declared itself ready). It wraps the context's poll
// function and the sources' function tables and changes nothing they return.
//
// GLib is reached through the process's own copy of it, which Qt loaded, so
// that the traced program needs no GLib headers to build; the few
// declarations it uses are GLib's stable ABI (gmain.h, gpoll.h).
class GlibLoopObserver
{
public:
    explicit GlibLoopObserver(TraceRecorder &recorder);
    ~GlibLoopObserver();

    // Installs the wrappers on the calling thread's default main context,
    // which Qt's GLib dispatcher iterates on the GUI thread. Returns false,
    // and installs nothing, where GLib is not in the process.
    bool install();

    GlibLoopObserver(const GlibLoopObserver &) = delete;
    GlibLoopObserver &operator=(const GlibLoopObserver &) = delete;
};

#endif // LOADBED_PROBE_GLIBLOOPOBSERVER_H
