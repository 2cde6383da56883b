#include "causes.h"

#include "looppass.h"
#include "samplephases.h"
#include "trace.h"

#include <QEvent>
#include <QHash>
#include <QMetaEnum>

#include <algorithm>

namespace probe {

namespace {

// The records of a time window, by their times.
template<typename Record>
auto fromTime(const QList<Record> &records, qint64 ns)
{
    return std::lower_bound(records.cbegin(), records.cend(), ns,
                            [](const Record &record, qint64 at) { return record.ns < at; });
}

QString eventTypeName(int type)
{
    const char *name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return name ? QString::fromLatin1(name) : QString::number(type);
}

// The X events the reader thread read for the batch its wake-up at
// wakeUp ends: those after its wake-up before. Qt's own dispatcher records
// no wake-up for a batch read while its pipe was written already: of those
// events, the ones read before the GUI thread last took an X event are
// not counted.
QStringList batchOf(const Trace &trace, const TraceWakeUp &wakeUp)
{
    const QList<TraceWakeUp> &wakeUps = trace.causes.wakeUps;
    qint64 from = 0;
    for (auto it = fromTime(wakeUps, wakeUp.ns); it != wakeUps.cbegin();) {
        --it;
        if (it->thread == wakeUp.thread && it->ns < wakeUp.ns) {
            from = it->ns;
            break;
        }
    }
    if (!looppass::beginsAtAboutToBlock(trace.dispatcher)) {
        const auto taken = fromTime(trace.xEvents, wakeUp.ns);
        if (taken != trace.xEvents.cbegin())
            from = std::max(from, (taken - 1)->ns);
    }
    QStringList events;
    for (auto it = fromTime(trace.causes.xReads, from); it != trace.causes.xReads.cend() && it->ns <= wakeUp.ns;
         ++it) {
        if (it->ns > from)
            events << xEventName(it->responseType);
    }
    events.removeDuplicates();
    return events;
}

// How the report names what a wake-up was for: the X reader thread's by the
// batch it read, a posting by its event and receiver, another by the
// function that called wakeUp().
QString causeOf(const Trace &trace, const TraceWakeUp &woke)
{
    if (woke.thread == QLatin1String("QXcbEventQueue"))
        return QStringLiteral("X reader: %1").arg(batchOf(trace, woke).join(QLatin1Char('+')));
    if (woke.postedType >= 0)
        return QStringLiteral("%1 posted %2 to %3")
            .arg(woke.thread, eventTypeName(woke.postedType), woke.receiverClass);
    return QStringLiteral("%1: %2").arg(woke.thread,
                                        woke.callers.isEmpty() ? QStringLiteral("?") : woke.callers.constFirst());
}

// How long after checkNs the reader thread woke the loop for the input: its
// first wake-up from the sending on, whose batch holds the input's X event.
// Under Qt's own dispatcher it writes nothing where the pipe was written
// and not yet drained: the input then has no wake-up of its own.
void setInputWake(const Trace &trace, qint64 sentNs, qint64 xEventNs, qint64 checkNs, Phases *phases)
{
    const QList<TraceWakeUp> &wakeUps = trace.causes.wakeUps;
    const auto inputWake = std::find_if(fromTime(wakeUps, sentNs), wakeUps.cend(), [](const TraceWakeUp &wakeUp) {
        return wakeUp.thread == QLatin1String("QXcbEventQueue");
    });
    if (inputWake != wakeUps.cend() && inputWake->ns <= xEventNs)
        phases->inputWakeAfterCheckMs = double(inputWake->ns - checkNs) / 1e6;
}

// Under GLib's dispatcher: the xcb source is ready when the posted-event
// source's serial number moved since that source's last dispatch
// (postEventSourcePrepare()), so what made it ready is the first wake-up
// after that dispatch up to the source's answer in the input's pass.
void nameGlibCause(const Trace &trace, qint64 passBeginNs, qint64 passEndNs, qint64 sentNs, qint64 xEventNs,
                   Phases *phases)
{
    const TraceCauses &causes = trace.causes;
    const auto lastPosted = std::find_if(trace.dispatches.crbegin(), trace.dispatches.crend(),
                                         [&](const TraceDispatch &dispatch) {
                                             return dispatch.ns < passBeginNs && dispatch.source == QLatin1String("posted");
                                         });
    // The answer that counts is the pass's first "ready", else its last;
    // the input's own wake-up counts where it came before that.
    qint64 firstReady = -1;
    qint64 lastAnswer = -1;
    for (const TraceReadiness &step : trace.xcbReadiness) {
        if (step.ns < passBeginNs || step.ns >= passEndNs)
            continue;
        lastAnswer = step.ns;
        if (step.ready && firstReady < 0)
            firstReady = step.ns;
    }
    const qint64 answer = firstReady >= 0 ? firstReady : lastAnswer;
    if (lastPosted != trace.dispatches.crend() && answer >= 0) {
        const auto woke = fromTime(causes.wakeUps, lastPosted->ns);
        if (woke == causes.wakeUps.cend() || woke->ns > answer) {
            phases->readyCause = cause::nothingWoke;
        } else {
            phases->readyCause = causeOf(trace, *woke);
            phases->readyCallers = woke->callers.join(QLatin1String(" < "));
        }
    }

    if (lastAnswer >= 0)
        setInputWake(trace, sentNs, xEventNs, lastAnswer, phases);
}

// Under Qt's own dispatcher a pass sends the posted events, polls its
// thread pipe and the sockets, runs the due timers, then takes the X events
// whatever woke it. The traced program records a wake-up only where
// QThreadPipe::wakeUp() writes the pipe, the first wakeUp() since the poll
// last found it ready: what the input's pass's poll found is the last one
// between the pass before's poll and its own. (One written in the few
// microseconds between the pass before's aboutToBlock() and its poll would
// be taken for this pass's.)
void nameQtCause(const Trace &trace, qint64 passBeginNs, qint64 passEndNs, qint64 sentNs, qint64 xEventNs,
                 Phases *phases)
{
    const QList<qint64> &passes = trace.passBeginsNs();
    // A pass polls right after its aboutToBlock(); where it could not block
    // it emits none, and polls before its first slot.
    const auto pollOf = [&trace](qint64 begin, qint64 end) {
        const auto blocks = std::lower_bound(trace.aboutToBlockNs.cbegin(), trace.aboutToBlockNs.cend(), begin);
        if (blocks != trace.aboutToBlockNs.cend() && *blocks < end)
            return *blocks;
        const auto from = std::lower_bound(trace.spans.cbegin(), trace.spans.cend(), begin,
                                           [](const TraceSpan &span, qint64 at) { return span.beginNs < at; });
        const auto slot = std::find_if(from, trace.spans.cend(), [](const TraceSpan &span) { return isLoadSlot(span); });
        return slot != trace.spans.cend() && slot->beginNs < end ? slot->beginNs : begin;
    };
    const auto pass = std::lower_bound(passes.cbegin(), passes.cend(), passBeginNs);
    if (pass == passes.cbegin())
        return;
    const qint64 pollBefore = pollOf(*(pass - 1), passBeginNs);
    const qint64 poll = pollOf(passBeginNs, passEndNs);
    const QList<TraceWakeUp> &wakeUps = trace.causes.wakeUps;
    const auto after = fromTime(wakeUps, poll + 1);
    if (after == wakeUps.cbegin() || (after - 1)->ns <= pollBefore) {
        phases->readyCause = cause::nothingWoke;
    } else {
        phases->readyCause = causeOf(trace, *(after - 1));
        phases->readyCallers = (after - 1)->callers.join(QLatin1String(" < "));
    }
    // The poll's QThreadPipe::check() drains the pipe.
    setInputWake(trace, sentNs, xEventNs, poll, phases);
}

} // namespace

QString requestName(const QString &extension, int opcode)
{
    // The core requests a Qt client makes, by the protocol's opcodes.
    static const QHash<int, QString> core{
        {1, QStringLiteral("CreateWindow")},   {2, QStringLiteral("ChangeWindowAttributes")},
        {3, QStringLiteral("GetWindowAttributes")}, {4, QStringLiteral("DestroyWindow")},
        {8, QStringLiteral("MapWindow")},      {10, QStringLiteral("UnmapWindow")},
        {12, QStringLiteral("ConfigureWindow")}, {14, QStringLiteral("GetGeometry")},
        {15, QStringLiteral("QueryTree")},     {16, QStringLiteral("InternAtom")},
        {17, QStringLiteral("GetAtomName")},   {18, QStringLiteral("ChangeProperty")},
        {19, QStringLiteral("DeleteProperty")}, {20, QStringLiteral("GetProperty")},
        {22, QStringLiteral("SetSelectionOwner")}, {23, QStringLiteral("GetSelectionOwner")},
        {25, QStringLiteral("SendEvent")},     {38, QStringLiteral("QueryPointer")},
        {40, QStringLiteral("TranslateCoordinates")}, {42, QStringLiteral("SetInputFocus")},
        {43, QStringLiteral("GetInputFocus")}, {53, QStringLiteral("CreatePixmap")},
        {54, QStringLiteral("FreePixmap")},    {55, QStringLiteral("CreateGC")},
        {56, QStringLiteral("ChangeGC")},      {59, QStringLiteral("SetClipRectangles")},
        {60, QStringLiteral("FreeGC")},        {62, QStringLiteral("CopyArea")},
        {72, QStringLiteral("PutImage")},      {98, QStringLiteral("QueryExtension")},
    };
    if (extension.isEmpty())
        return core.value(opcode, QStringLiteral("core %1").arg(opcode));
    return QStringLiteral("%1 %2").arg(extension).arg(opcode);
}

QString xEventName(int responseType)
{
    static const QHash<int, QString> names{
        {0, QStringLiteral("Error")},          {1, QStringLiteral("Reply")},
        {2, QStringLiteral("KeyPress")},       {3, QStringLiteral("KeyRelease")},
        {4, QStringLiteral("ButtonPress")},    {5, QStringLiteral("ButtonRelease")},
        {6, QStringLiteral("MotionNotify")},   {7, QStringLiteral("EnterNotify")},
        {8, QStringLiteral("LeaveNotify")},    {9, QStringLiteral("FocusIn")},
        {10, QStringLiteral("FocusOut")},      {12, QStringLiteral("Expose")},
        {18, QStringLiteral("UnmapNotify")},   {19, QStringLiteral("MapNotify")},
        {22, QStringLiteral("ConfigureNotify")}, {28, QStringLiteral("PropertyNotify")},
        {33, QStringLiteral("ClientMessage")}, {35, QStringLiteral("GenericEvent")},
    };
    return names.value(responseType, QStringLiteral("event %1").arg(responseType));
}

void nameCauses(const Trace &trace, qint64 sentNs, qint64 passBeginNs, qint64 passEndNs, qint64 xEventNs,
                qint64 handlingEndNs, Phases *phases)
{
    const TraceCauses &causes = trace.causes;
    if (!causes.hasWakeUps())
        return;
    if (looppass::beginsAtAboutToBlock(trace.dispatcher))
        nameGlibCause(trace, passBeginNs, passEndNs, sentNs, xEventNs, phases);
    else
        nameQtCause(trace, passBeginNs, passEndNs, sentNs, xEventNs, phases);

    QHash<quint64, const TraceRequest *> bySequence;
    for (auto it = fromTime(causes.requests, xEventNs); it != causes.requests.cend() && it->ns <= handlingEndNs;
         ++it) {
        ++phases->requests;
        bySequence.insert(it->sequence, &*it);
    }
    QStringList waits;
    for (auto it = fromTime(causes.replyWaits, xEventNs); it != causes.replyWaits.cend() && it->ns <= handlingEndNs;
         ++it) {
        ++phases->roundTrips;
        phases->roundTripWaitMs += double(it->waitedNs) / 1e6;
        // A reply's sequence number is the low 32 bits of the request's.
        const TraceRequest *request = nullptr;
        for (auto found = bySequence.cbegin(); found != bySequence.cend() && !request; ++found) {
            if (quint32(found.key()) == quint32(it->sequence))
                request = found.value();
        }
        waits << QStringLiteral("%1 %2 (%3)")
                     .arg(request ? requestName(request->extension, request->opcode) : QStringLiteral("earlier request"))
                     .arg(double(it->waitedNs) / 1e6, 0, 'f', 3)
                     .arg(it->callers.isEmpty() ? QStringLiteral("?") : it->callers.join(QLatin1String(" < ")));
    }
    phases->roundTripRequests = waits.join(QLatin1String(", "));
}

} // namespace probe
