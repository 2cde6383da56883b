#include "phases.h"

#include <QEvent>
#include <QtNumeric>

#include <algorithm>

namespace probe {

namespace {

const qint64 timelineBeforeNs = 50000000;
const qint64 timelineAfterNs = 60000000;

// XInput 2's button press, as the pointer's events come on a display that
// has the extension; the core event where it has not.
const int genericEvent = 35;
const quint32 xiButtonPress = 4;
const int coreKeyPress = 2;
const int coreButtonPress = 4;

// The first delivery that begins at or after ns.
int firstSpanFrom(const Trace &trace, qint64 ns)
{
    const auto found = std::lower_bound(trace.spans.cbegin(), trace.spans.cend(), ns,
                                        [](const TraceSpan &span, qint64 at) { return span.beginNs < at; });
    return int(found - trace.spans.cbegin());
}

bool isTheInput(const TraceXEvent &event, const OutsideTimes &outside)
{
    if (outside.kind == InputKind::Key) {
        return event.responseType == coreKeyPress
            && (outside.serverTime < 0 || event.serverTime == quint32(outside.serverTime));
    }
    return (event.responseType == genericEvent && event.detail == xiButtonPress)
        || event.responseType == coreButtonPress;
}

} // namespace

Phases splitPhases(const Trace &trace, const OutsideTimes &outside)
{
    Phases phases;
    phases.traced = true;
    const qint64 sent = outside.sentNs;
    const auto ms = [sent](qint64 ns) { return double(ns - sent) / 1e6; };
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
        if (begin >= sent - timelineBeforeNs && begin < sent + timelineAfterNs)
            phases.passBeginsMs.append(ms(begin));
    }
    const auto passOfInput = std::upper_bound(passes.cbegin(), passes.cend(), sent);
    if (passOfInput - passes.cbegin() >= 2) {
        const qint64 from = *(passOfInput - 2);
        const qint64 to = *(passOfInput - 1);
        phases.xEventsInPassBefore = int(std::count_if(trace.xEvents.cbegin(), trace.xEvents.cend(),
                                                       [&](const TraceXEvent &event) {
                                                           return event.ns >= from && event.ns < to;
                                                       }));
    }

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
    phases.xEventMs = ms(xEvent->ns);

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

    const QEvent::Type inputType = outside.kind == InputKind::Key ? QEvent::KeyPress : QEvent::Wheel;
    int handling = -1;
    for (int i = firstSpanFrom(trace, xEvent->ns);
         i < trace.spans.size() && trace.spans.at(i).beginNs < outside.damageNs; ++i) {
        if (trace.spans.at(i).eventType == inputType) {
            handling = i;
            break;
        }
    }
    phases.restOfBlockMs = ms(blockEnd);
    if (handling < 0) {
        phases.problem = QStringLiteral("no %1 event was delivered before the damage report")
                             .arg(outside.kind == InputKind::Key ? QStringLiteral("key") : QStringLiteral("wheel"));
        return phases;
    }
    const TraceSpan &input = trace.spans.at(handling);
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
    phases.handlingMs = double(input.endNs - lastSlotEnd) / 1e6;

    int paint = -1;
    for (int i = handling + 1; i < trace.spans.size() && trace.spans.at(i).beginNs < outside.damageNs; ++i) {
        const TraceSpan &span = trace.spans.at(i);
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
    phases.paintMs = double(trace.spans.at(paint).endNs - input.endNs) / 1e6;
    phases.toDamageMs = double(outside.damageNs - trace.spans.at(paint).endNs) / 1e6;
    return phases;
}

} // namespace probe
