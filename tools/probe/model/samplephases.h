#ifndef LOADBED_PROBE_SAMPLEPHASES_H
#define LOADBED_PROBE_SAMPLEPHASES_H

#include <QList>
#include <QString>

namespace probe {

// A stretch of the GUI thread's time line, in ms after the input was sent.
struct TimelineSpan
{
    double beginMs;
    double endMs;
};

// Where the milliseconds of one sample went, from the input's sending to the
// report of its paint, in five phases that follow each other:
//   restOfBlock    the rest of the load-timer slot running when it was sent
//   furtherSlots   the whole slots that ran after that, before its handling
//   handling       up to the end of the key or wheel event's delivery
//   paint          up to the end of the paint event of the list's viewport
//   toDamage       the flush to the window, up to the DAMAGE report the
//                  probe received
// The marks and the load-timer slots around the input are kept for the
// timeline. A sample that cannot be split has a problem and no phases from
// the point where the trace fails it on; nothing is guessed.
struct Phases
{
    bool traced = false;
    QString problem;

    double restOfBlockMs;
    double furtherSlotsMs;
    double handlingMs;
    double paintMs;
    double toDamageMs;
    int wholeSlotsBeforeHandling = 0;
    int slotsBetweenHandlingAndPaint = 0;
    // Event deliveries recorded from the sending to the damage report: what
    // the recording added to the sample is this many times its cost.
    int deliveries = 0;
    // X events the GUI thread took in the event-loop pass before the one in
    // which the input was sent; -1 where the trace has no passes.
    int xEventsInPassBefore = -1;
    // How far into the running slot the input was sent; NaN between slots.
    double sentIntoSlotMs;

    double xEventMs;         // the GUI thread takes the X event
    double handlingBeginMs;
    double handlingEndMs;
    double paintBeginMs;     // the viewport's paint event
    double paintEndMs;
    double flushEndMs;       // the end of the delivery that painted and flushed
    double damageMs;
    QList<TimelineSpan> loadSlots;  // from 50 ms before the input to 60 ms after
    QList<double> passBeginsMs;     // the same for the beginnings of the event loop's passes

    Phases();
    bool isSplit() const { return traced && problem.isEmpty(); }
    double totalMs() const;
};

} // namespace probe

#endif // LOADBED_PROBE_SAMPLEPHASES_H
