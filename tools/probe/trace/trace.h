#ifndef LOADBED_PROBE_TRACE_H
#define LOADBED_PROBE_TRACE_H

#include "causes.h"
#include "result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include "waylandtrace.h"

namespace probe {

// One event delivery of the traced program, begin to end, in nanoseconds of
// CLOCK_MONOTONIC.
struct TraceSpan
{
    qint64 beginNs = 0;
    qint64 endNs = 0;
    int depth = 0;
    int eventType = 0;  // QEvent::Type
    QString role;       // "load-timer", "viewport", "list", "dialog", "window" or "-"
    QString className;
    QString objectName;
};

// One X event as the GUI thread took it from the toolkit.
struct TraceXEvent
{
    qint64 ns = 0;
    int responseType = 0;
    quint32 detail = 0;
    quint32 serverTime = 0;
};

// One poll of GLib's iteration on the GUI thread: how long it was allowed
// to wait, how many fds were ready when it returned, and whether the
// context's wake-up fd (g_main_context_wakeup(), which Qt's wakeUp() calls)
// was one of them.
struct TracePoll
{
    qint64 beginNs = 0;
    qint64 endNs = 0;
    int timeoutMs = -1;
    int ready = 0;
    bool wakeUp = false;
};

// What the xcb source's prepare or check step told GLib.
struct TraceReadiness
{
    qint64 ns = 0;
    bool check = false;  // false: prepare
    bool ready = false;
};

// GLib begins the dispatch of one of Qt's sources: "posted", "sockets",
// "timers", "idle-timers", "xcb" or "window-system".
struct TraceDispatch
{
    qint64 ns = 0;
    QString source;
};

struct Trace
{
    QString runId;
    QString dispatcher;  // the event dispatcher's class
    // The dispatcher's aboutToBlock() and awake(), in ns.
    QList<qint64> aboutToBlockNs;
    QList<qint64> awakeNs;

    // Where the event loop's passes begin, by the dispatcher (looppass.h).
    const QList<qint64> &passBeginsNs() const;
    QList<TraceSpan> spans;  // in the order the deliveries began
    QList<TraceXEvent> xEvents;
    // Under the GLib dispatcher only; empty in older traces.
    QList<TracePoll> polls;
    QList<TraceReadiness> xcbReadiness;
    QList<TraceDispatch> dispatches;
    bool hasLoopRecords() const { return !polls.isEmpty(); }
    // On Wayland only.
    TraceWayland wayland;
    bool hasWaylandRecords() const { return !wayland.isEmpty(); }
    double costPerDeliveryNs = 0;
    // What woke the loop and what the GUI thread waited for (causes.h);
    // empty in older traces.
    TraceCauses causes;
};

// A slot of the test bed's load timer: its block.
bool isLoadSlot(const TraceSpan &span);

// Reads the text loadbed-traced writes (traceformat.h). Refuses, with a
// message that says why, a trace that is truncated or malformed, of another
// run, or of another clock (by its name, or by times outside the run), and
// leaves trace empty then. The message names the line and the byte it
// begins at ("line 12 (byte 345) of the trace: ..."), or the byte where a
// trace without its end stops.
bool readTrace(const QByteArray &text, const TraceExpectation &expected, Trace *trace, QString *error);

} // namespace probe

#endif // LOADBED_PROBE_TRACE_H
