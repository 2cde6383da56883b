#include "phases.h"

#include "causes.h"
#include "waylandphases.h"

#include <QEvent>
#include <QString>
#include <QtNumeric>

#include <algorithm>
#include <limits>

namespace probe {

namespace {

const qint64 timelineBeforeNs = 50000000;
const qint64 timelineAfterNs = 60000000;

// XInput 2's button press and motion, as the pointer's events come on a
// display that has the extension; the core events where it has not.
const int genericEvent = 35;
const quint32 xiButtonPress = 4;
const quint32 xiMotion = 6;
const int coreKeyPress = 2;
const int coreButtonPress = 4;
const int coreMotionNotify = 6;

// The event the program delivers for the input, and how a message names it.
QEvent::Type eventTypeOf(InputKind kind)
{
    switch (kind) {
    case InputKind::Key:
        return QEvent::KeyPress;
    case InputKind::Wheel:
        return QEvent::Wheel;
    case InputKind::Click:
        return QEvent::MouseButtonPress;
    case InputKind::Motion:
        return QEvent::MouseMove;
    }
    return QEvent::None;
}

QString inputName(InputKind kind)
{
    switch (kind) {
    case InputKind::Key:
        return QStringLiteral("key");
    case InputKind::Wheel:
        return QStringLiteral("wheel");
    case InputKind::Click:
        return QStringLiteral("mouse press");
    case InputKind::Motion:
        return QStringLiteral("mouse move");
    }
    return QString();
}

// The first delivery that begins at or after ns.
int firstSpanFrom(const Trace &trace, qint64 ns)
{
    const auto found = std::lower_bound(trace.spans.cbegin(), trace.spans.cend(), ns,
                                        [](const TraceSpan &span, qint64 at) { return span.beginNs < at; });
    return int(found - trace.spans.cbegin());
}

bool isTheInput(const TraceXEvent &event, const OutsideTimes &outside)
{
    switch (outside.kind) {
    case InputKind::Key:
        return event.responseType == coreKeyPress
            && (outside.serverTime < 0 || event.serverTime == quint32(outside.serverTime));
    case InputKind::Wheel:
    case InputKind::Click:
        return (event.responseType == genericEvent && event.detail == xiButtonPress)
            || event.responseType == coreButtonPress;
    case InputKind::Motion:
        return (event.responseType == genericEvent && event.detail == xiMotion)
            || event.responseType == coreMotionNotify;
    }
    return false;
}

bool isBridge(const TraceSpan &span)
{
    // The AT-SPI bridge's application adaptor (qspiapplicationadaptor.cpp),
    // which the bus's replies reach as queued calls of its slots.
    return span.className == QLatin1String("QSpiApplicationAdaptor");
}

// Whether the xcb source told GLib it was ready in the pass that began at
// passBegin and ended at until; an input sent before the pass's check step
// can make it ready itself.
bool xcbReadyBetween(const Trace &trace, qint64 passBegin, qint64 until)
{
    return std::any_of(trace.xcbReadiness.cbegin(), trace.xcbReadiness.cend(), [&](const TraceReadiness &step) {
        return step.ns >= passBegin && step.ns < until && step.ready;
    });
}

QString wakeOf(const TracePoll &poll)
{
    // A source that was ready before the poll (a due zero timer) makes
    // GLib poll without waiting; the wake-up fd may be ready all the same.
    if (poll.timeoutMs == 0)
        return poll.wakeUp ? QString(wake::wakeUpPending) : QString(wake::noWait);
    if (poll.wakeUp)
        return wake::wakeUp;
    return poll.ready == 0 ? QString(wake::timerDue) : QString(wake::otherFd);
}

QString wakeBefore(const Trace &trace, qint64 before)
{
    const auto next = std::lower_bound(trace.polls.cbegin(), trace.polls.cend(), before,
                                       [](const TracePoll &poll, qint64 at) { return poll.endNs < at; });
    return next == trace.polls.cbegin() ? QString() : wakeOf(*(next - 1));
}

} // namespace

Phases splitPhases(const Trace &trace, const OutsideTimes &outside)
{
    Phases phases;
    phases.traced = true;
    const qint64 sent = outside.sentNs;
    const auto ms = [sent](qint64 ns) { return double(ns - sent) / 1e6; };
    const auto onTimeline = [sent](qint64 ns) { return ns >= sent - timelineBeforeNs && ns < sent + timelineAfterNs; };
    phases.damageMs = ms(outside.damageNs);

    for (int i = firstSpanFrom(trace, sent - timelineBeforeNs);
         i < trace.spans.size() && trace.spans.at(i).beginNs < sent + timelineAfterNs; ++i) {
        if (isLoadSlot(trace.spans.at(i)))
            phases.loadSlots.append(TimelineSpan{ms(trace.spans.at(i).beginNs), ms(trace.spans.at(i).endNs)});
    }

    for (int i = firstSpanFrom(trace, sent); i < trace.spans.size() && trace.spans.at(i).beginNs < outside.damageNs;
         ++i)
        ++phases.deliveries;

    const QList<qint64> &passes = trace.passBeginsNs();
    for (qint64 begin : passes) {
        if (onTimeline(begin))
            phases.passBeginsMs.append(ms(begin));
    }
    for (const TracePoll &poll : trace.polls) {
        if (onTimeline(poll.beginNs))
            phases.polls.append(LoopPoll{ms(poll.beginNs), ms(poll.endNs), wakeOf(poll)});
    }
    for (const TraceDispatch &dispatch : trace.dispatches) {
        if (onTimeline(dispatch.ns))
            phases.dispatches.append(LoopDispatch{ms(dispatch.ns), dispatch.source});
    }
    for (const TraceReadiness &step : trace.xcbReadiness) {
        if (step.ready && onTimeline(step.ns))
            phases.xcbReadyMs.append(ms(step.ns));
    }
    // On Wayland the handling tells which dispatch of the connection's
    // events brought the input; it is looked for from the sending on.
    const bool onWayland = trace.hasWaylandRecords();
    const auto passOfInput = std::upper_bound(passes.cbegin(), passes.cend(), sent);
    if (!onWayland && passOfInput - passes.cbegin() >= 2) {
        const qint64 from = *(passOfInput - 2);
        const qint64 to = *(passOfInput - 1);
        phases.xEventsInPassBefore = int(std::count_if(trace.xEvents.cbegin(), trace.xEvents.cend(),
                                                       [&](const TraceXEvent &event) {
                                                           return event.ns >= from && event.ns < to;
                                                       }));
    }

    qint64 takenNs = sent;
    if (!onWayland) {
        const auto xEvent = std::find_if(trace.xEvents.cbegin(), trace.xEvents.cend(), [&](const TraceXEvent &event) {
            return event.ns >= sent && event.ns <= outside.damageNs && isTheInput(event, outside);
        });
        if (xEvent == trace.xEvents.cend()) {
            phases.problem = outside.serverTime >= 0
                ? QStringLiteral("the GUI thread took no key press of server time %1 before the damage report")
                      .arg(outside.serverTime)
                : QStringLiteral("the GUI thread took no input event before the damage report");
            return phases;
        }
        takenNs = xEvent->ns;
        phases.xEventMs = ms(takenNs);
    }

    // The slot that was running when the input was sent.
    qint64 blockEnd = sent;
    for (int i = firstSpanFrom(trace, sent - timelineBeforeNs); i < trace.spans.size(); ++i) {
        const TraceSpan &span = trace.spans.at(i);
        if (span.beginNs > sent)
            break;
        if (isLoadSlot(span) && span.endNs > sent) {
            blockEnd = span.endNs;
            phases.sentIntoSlotMs = double(sent - span.beginNs) / 1e6;
        }
    }

    const QEvent::Type inputType = eventTypeOf(outside.kind);
    int handling = -1;
    for (int i = firstSpanFrom(trace, takenNs);
         i < trace.spans.size() && trace.spans.at(i).beginNs < outside.damageNs; ++i) {
        if (trace.spans.at(i).eventType == inputType) {
            handling = i;
            break;
        }
    }
    phases.restOfBlockMs = ms(blockEnd);
    if (handling < 0) {
        phases.problem = QStringLiteral("no %1 event was delivered before the damage report").arg(inputName(outside.kind));
        return phases;
    }
    // The bridge's filter returns true for a spontaneous key, asks the bus
    // whether a listener takes it, and posts a copy once the reply says no:
    // the key's handling is the copy's delivery to the same receiver.
    if (outside.kind == InputKind::Key) {
        const QString &receiver = trace.spans.at(handling).className;
        int reply = -1;
        for (int i = handling + 1; i < trace.spans.size() && trace.spans.at(i).beginNs < outside.damageNs; ++i) {
            const TraceSpan &span = trace.spans.at(i);
            if (reply < 0 && isBridge(span)) {
                reply = i;
            } else if (reply >= 0 && span.eventType == QEvent::KeyPress && span.className == receiver) {
                phases.keyResentByBridge = true;
                phases.bridgeReplyMs = ms(trace.spans.at(reply).beginNs);
                handling = i;
                break;
            }
        }
    }
    const TraceSpan &input = trace.spans.at(handling);
    qint64 waylandDispatchNs = -1;
    if (onWayland) {
        waylandDispatchNs = markWaylandInput(trace, sent, input.beginNs, &phases);
        if (waylandDispatchNs < 0) {
            phases.problem = QStringLiteral("the GUI thread dispatched no Wayland events between the input and "
                                            "its handling");
            return phases;
        }
        phases.xEventMs = ms(waylandDispatchNs);
    }
    phases.handlingBeginMs = ms(input.beginNs);
    phases.handlingEndMs = ms(input.endNs);

    qint64 lastSlotEnd = blockEnd;
    for (int i = firstSpanFrom(trace, blockEnd); i < handling; ++i) {
        const TraceSpan &span = trace.spans.at(i);
        if (isLoadSlot(span) && span.endNs <= input.beginNs) {
            ++phases.wholeSlotsBeforeHandling;
            lastSlotEnd = span.endNs;
        }
    }
    phases.furtherSlotsMs = double(lastSlotEnd - blockEnd) / 1e6;
    if (trace.hasLoopRecords()) {
        phases.handlingWake = wakeBefore(trace, input.beginNs);
        // A Qt that names its sources otherwise leaves the xcb source's
        // answers out of the trace, and the polls in.
        if (passOfInput != passes.cbegin() && !trace.xcbReadiness.isEmpty())
            phases.xcbReadyInPass = xcbReadyBetween(trace, *(passOfInput - 1),
                                                    passOfInput == passes.cend() ? std::numeric_limits<qint64>::max()
                                                                                 : *passOfInput)
                ? 1
                : 0;
    }
    if (passOfInput != passes.cbegin())
        nameCauses(trace, sent, *(passOfInput - 1),
                   passOfInput == passes.cend() ? std::numeric_limits<qint64>::max() : *passOfInput, takenNs,
                   input.endNs, &phases);
    if (phases.wholeSlotsBeforeHandling > 0) {
        if (phases.keyResentByBridge)
            phases.waitCause = cause::bridgeReply;
        else if (onWayland && waylandDispatchNs < lastSlotEnd)
            phases.waitCause = cause::windowSystemAfterTimers;
        else if (phases.xcbReadyInPass == 0)
            phases.waitCause = cause::xcbNotReady;
        else if (phases.xcbReadyInPass == 1)
            phases.waitCause = cause::xcbTurnPassed;
        else if (!trace.hasLoopRecords() && !trace.dispatcher.contains(QLatin1String("Glib")))
            phases.waitCause = cause::timerFirst;
    }
    phases.handlingMs = double(input.endNs - lastSlotEnd) / 1e6;

    // A scroll bar repaints its pressed arrow at once (QScrollBar's
    // mousePressEvent calls repaint()), inside the press's delivery: that
    // paint answers a click.
    const bool paintsWhileHandled = outside.kind == InputKind::Click;
    int paint = -1;
    for (int i = handling + 1; i < trace.spans.size() && trace.spans.at(i).beginNs < outside.damageNs; ++i) {
        const TraceSpan &span = trace.spans.at(i);
        if (paintsWhileHandled && span.beginNs < input.endNs && span.eventType == QEvent::Paint
            && span.className == QLatin1String("QScrollBar")) {
            paint = i;
            break;
        }
        if (span.beginNs < input.endNs)
            continue;
        if (span.role == QLatin1String("viewport") && span.eventType == QEvent::Paint) {
            paint = i;
            break;
        }
        if (isLoadSlot(span))
            ++phases.slotsBetweenHandlingAndPaint;
    }
    if (paint < 0) {
        phases.slotsBetweenHandlingAndPaint = 0;
        phases.problem = QStringLiteral("no paint of the list's viewport between the input's handling and the "
                                        "damage report");
        return phases;
    }
    phases.paintBeginMs = ms(trace.spans.at(paint).beginNs);
    // The paint is flushed to the window by the delivery that encloses it at
    // the level of the event loop, the one the input was delivered at.
    qint64 flushEnd = trace.spans.at(paint).endNs;
    for (int i = paint; i > handling; --i) {
        const TraceSpan &span = trace.spans.at(i);
        if (span.depth == input.depth && span.endNs >= trace.spans.at(paint).endNs) {
            flushEnd = span.endNs;
            break;
        }
    }
    phases.paintEndMs = ms(trace.spans.at(paint).endNs);
    phases.flushEndMs = ms(flushEnd);
    // The flush sends the image before its delivery returns, and the server
    // can report the damage before that: the phases end at the paint, so
    // that they follow each other.
    // A paint inside the handling takes none of its own time from it.
    const qint64 paintEnd = std::max(trace.spans.at(paint).endNs, input.endNs);
    phases.paintMs = double(paintEnd - input.endNs) / 1e6;
    phases.toDamageMs = double(outside.damageNs - paintEnd) / 1e6;
    if (onWayland)
        splitWaylandFrame(trace, sent, paintEnd, outside.damageNs, &phases);
    return phases;
}

} // namespace probe
