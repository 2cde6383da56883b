#ifndef LOADBED_PROBE_TRACE_CAUSES_H
#define LOADBED_PROBE_TRACE_CAUSES_H

#include <QList>
#include <QString>
#include <QStringList>

namespace probe {

struct Phases;
struct Trace;

// A wake-up of the GUI thread's event dispatcher (of its GLib context, or a
// write of the thread pipe of Qt's own): from which thread, for which posted
// event (-1 where the posting did not pass the interposed
// QCoreApplication::postEvent()), and the functions that called wakeUp().
struct TraceWakeUp
{
    qint64 ns = 0;
    QString thread;  // "gui", or the thread's name ("QXcbEventQueue", ...)
    int postedType = -1;
    QString receiverClass;
    QStringList callers;  // innermost first
};

// An X event a thread other than the GUI thread read from the connection.
struct TraceXRead
{
    qint64 ns = 0;
    int responseType = 0;
    quint32 detail = 0;
};

// An X request the GUI thread queued.
struct TraceRequest
{
    qint64 ns = 0;
    quint64 sequence = 0;
    QString extension;  // empty for the core protocol
    int opcode = 0;
};

// The end of a wait of the GUI thread for a reply.
struct TraceReplyWait
{
    qint64 ns = 0;
    quint64 sequence = 0;
    qint64 waitedNs = 0;
    QStringList callers;  // innermost first
};

struct TraceCauses
{
    QList<TraceWakeUp> wakeUps;
    QList<TraceXRead> xReads;
    QList<TraceRequest> requests;
    QList<TraceReplyWait> replyWaits;
    // What recording one wake-up, event read, request and wait costs, ns;
    // 0 in traces without them.
    double wakeUpCostNs = 0;
    double xReadCostNs = 0;
    double requestCostNs = 0;
    double replyWaitCostNs = 0;
    bool hasWakeUps() const { return wakeUpCostNs > 0; }
};

// The names of X requests and events as the protocol gives them.
QString requestName(const QString &extension, int opcode);
QString xEventName(int responseType);

// What made the xcb source ready or not in the pass in which the input was
// sent (passBeginNs, before the input), or under Qt's own dispatcher what
// woke that pass's poll, which Qt code woke the loop, when the
// reader thread's wake-up for the input came, and the X round trips and
// requests of the GUI thread from the input's X event to the end of its
// paint. Leaves phases as they are where the trace has no wake-ups.
void nameCauses(const Trace &trace, qint64 sentNs, qint64 passBeginNs, qint64 passEndNs, qint64 xEventNs,
                qint64 handlingEndNs, Phases *phases);

} // namespace probe

#endif // LOADBED_PROBE_TRACE_CAUSES_H
