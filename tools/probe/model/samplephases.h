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

// One poll of the GUI thread's GLib iteration, in ms after the input was
// sent, and what ended it (the names in namespace wake below).
struct LoopPoll
{
    double beginMs;
    double endMs;
    QString wake;
};

// GLib begins the dispatch of one of Qt's sources ("posted", "sockets",
// "timers", "idle-timers", "xcb"), in ms after the input was sent.
struct LoopDispatch
{
    double ms;
    QString source;
};

// On Wayland, what the connection to the compositor did for one sample, in
// ms after the input was sent: the read of the socket that took the input's
// events and their dispatch to Qt's listeners, then, after the paint, the
// queueing of the surface's commit and the flush that sent it. Each comes
// in a pass of the GUI thread's event loop, counted from the one the input
// was sent in (0); -1 and NaN where the trace has no such record.
struct WaylandPhases
{
    double readMs;
    double dispatchMs;
    double commitMs;
    double flushMs;  // the end of the flush
    int readPass = -1;
    int dispatchPass = -1;
    int commitPass = -1;
    int flushPass = -1;
    bool flushedByGuiThread = false;
    // toDamage of Phases in three: up to the commit, up to the end of the
    // flush, and from there to the frame the probe saw.
    double toCommitMs;
    double toFlushMs;
    double toFrameMs;

    WaylandPhases();
    bool isSplit() const { return flushPass >= 0; }
};

// Where the milliseconds of one sample went, from the input's sending to the
// report of its paint, in five phases that follow each other:
//   restOfBlock    the rest of the load-timer slot running when it was sent
//   furtherSlots   the whole slots that ran after that, before its handling
//   handling       up to the end of the key or wheel event's delivery
//   paint          up to the end of the paint event of the list's viewport
//   toDamage       the flush to the window, up to the DAMAGE report the
//                  probe received (on Wayland, up to the frame the probe
//                  took from the compositor, split in WaylandPhases)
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
    // Under the GLib dispatcher, whether the xcb source told GLib it was
    // ready (prepare or check) in the pass in which the input was sent, the
    // one whose dispatch the input waited for; -1 where the trace has no
    // records of the loop's iterations.
    int xcbReadyInPass = -1;
    // What ended the poll of the pass in which the input was handled, and
    // why the whole slots before its handling ran, by the names below; empty
    // where the trace does not tell, or no whole slot ran.
    QString handlingWake;
    QString waitCause;
    // Under a screen reader: the bridge's filter took the key's first
    // delivery, and its reply from the bus sent the key again.
    bool keyResentByBridge = false;
    // Where the trace records the wake-ups of the GUI thread's loop: what
    // woke it after the posted events of the pass before the input's, which
    // made the xcb source ready in the input's pass (under Qt's own
    // dispatcher: the wake-up that the input's pass's poll found;
    // cause::nothingWoke where nothing did), and the Qt functions that called
    // wakeUp() for it, innermost first; empty where the trace does not tell.
    QString readyCause;
    QString readyCallers;
    // How long after the xcb source's last answer in the input's pass (under
    // Qt's own dispatcher: after that pass's poll) the X reader thread woke
    // the loop for the input; negative when before it.
    double inputWakeAfterCheckMs;
    // The GUI thread's waits for X replies, and the X requests it queued,
    // from taking the input's X event to the end of the input's handling.
    int roundTrips = 0;
    double roundTripWaitMs = 0;
    QString roundTripRequests;  // "GetInputFocus 0.05, ...", in ms each
    int requests = 0;

    double xEventMs;         // the GUI thread takes the X event
    double bridgeReplyMs;    // the bridge's reply is delivered
    double handlingBeginMs;
    double handlingEndMs;
    double paintBeginMs;     // the viewport's paint event
    double paintEndMs;
    double flushEndMs;       // the end of the delivery that painted and flushed
    double damageMs;
    QList<TimelineSpan> loadSlots;  // from 50 ms before the input to 60 ms after
    QList<double> passBeginsMs;     // the same for the beginnings of the event loop's passes
    QList<LoopPoll> polls;          // the same for GLib's polls
    QList<double> xcbReadyMs;       // the same for the xcb source's answers "ready"
    QList<LoopDispatch> dispatches; // the same for the dispatches of Qt's sources
    WaylandPhases wayland;

    Phases();
    bool isSplit() const { return traced && problem.isEmpty(); }
    double totalMs() const;
};

// The names the trace gives to what woke a pass and why slots ran before an
// input's handling, in the order the report lists them.
namespace wake {
const QLatin1String wakeUp("woken by wake-up");
const QLatin1String timerDue("timer due");
const QLatin1String wakeUpPending("no wait (wake-up pending)");
const QLatin1String noWait("no wait");
const QLatin1String otherFd("woken by another fd");
} // namespace wake
namespace cause {
const QLatin1String bridgeReply("waiting for the bridge's reply");
const QLatin1String xcbNotReady("X source not ready");
const QLatin1String xcbTurnPassed("X source's turn before the input");
const QLatin1String timerFirst("timers before X events");
// Nothing woke the loop between the pass before's posted events and the
// input's pass: the xcb source was not ready.
const QLatin1String nothingWoke("nothing");
// On Wayland: the input's events were dispatched before the slot, and what
// they queued for the window system was sent after it.
const QLatin1String windowSystemAfterTimers("window-system events after the timers");
} // namespace cause

} // namespace probe

#endif // LOADBED_PROBE_SAMPLEPHASES_H
