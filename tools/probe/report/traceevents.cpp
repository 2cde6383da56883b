/*
 * Turns the traced samples of a report into trace-event JSON, with each traced run as a process of
 * two threads: slices on the GUI thread, instants on the probe's. toTraceEvents() gives a run its
 * own RunEvents, addSample() feeds it sample by sample, and appendSorted() adds the result to the
 * common array once the run is complete. Marks given in ms after a sample's input become absolute
 * ns, on which sorting and the search for duplicates rely; µs appear only in the JSON.
 */
#include "traceevents.h"

#include "atomicfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QtNumeric>

#include <algorithm>
#include <vector>

namespace probe {

namespace {

// Thread ids within a run's process. Events and thread names must use the same ones, or the names
// land on empty tracks.
const int guiThread = 1;
const int probeThread = 2;

// Keeps the whole ns beside the JSON, whose ts is in fractional µs, so that sorting compares
// integers.
struct Event
{
    qint64 tsNs;
    QJsonObject json;
};

// Whole ns, as the trace has them: a slice that ends where the next begins
// must not overlap it by a rounding error, or a viewer nests the next one
// inside it. The format's µs keep their fraction: a delivery is often shorter
// than one.
qint64 nanoseconds(qint64 sentNs, double msAfter)
{
    // An input sent at 1000000000 ns and a mark at 2.5 ms give 1002500000 ns, written as 1002500
    // µs.
    return sentNs + qRound64(msAfter * 1e6);
}

double microseconds(qint64 ns)
{
    return double(ns) / 1000.0;
}

// Events of phase M name tracks and have no time: process_name labels a pid, thread_name a tid
// within it.
QJsonObject metadata(const char *name, int pid, int tid, const QString &value)
{
    return QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
                       {QStringLiteral("ph"), QStringLiteral("M")},
                       {QStringLiteral("pid"), pid},
                       {QStringLiteral("tid"), tid},
                       {QStringLiteral("args"), QJsonObject{{QStringLiteral("name"), value}}}};
}

// One instance per run. Its sets span the run's key and wheel samples, so a slot recorded around
// both is entered once.
class RunEvents
{
public:
    explicit RunEvents(int pid) : pid(pid) {}

    // A slice of the GUI thread, ms after the input was sent at sentNs; none
    // where the trace has no such mark.
    void slice(const QString &name, const QString &category, qint64 sentNs, double beginMs, double endMs,
               const QJsonObject &args = QJsonObject())
    {
        // Equal ends pass: addSample() enters single marks such as the X event as slices of no
        // length.
        if (qIsNaN(beginMs) || qIsNaN(endMs) || endMs < beginMs)
            return;
        // The duration is the difference of two rounded ends, not a rounded difference. A paint's
        // end and its flush's begin come from the same ms and so meet exactly.
        const qint64 tsNs = nanoseconds(sentNs, beginMs);
        QJsonObject json{{QStringLiteral("name"), name},
                         {QStringLiteral("cat"), category},
                         {QStringLiteral("ph"), QStringLiteral("X")},
                         {QStringLiteral("ts"), microseconds(tsNs)},
                         {QStringLiteral("dur"), microseconds(nanoseconds(sentNs, endMs) - tsNs)},
                         {QStringLiteral("pid"), pid},
                         {QStringLiteral("tid"), guiThread}};
        if (!args.isEmpty())
            json.insert(QStringLiteral("args"), args);
        events.push_back({tsNs, json});
    }

    void instant(const QString &name, qint64 tsNs, const QJsonObject &args)
    {
        // Phase i is a point in time, and scope t keeps its mark to this thread's track.
        events.push_back({tsNs, QJsonObject{{QStringLiteral("name"), name},
                                            {QStringLiteral("cat"), QStringLiteral("probe")},
                                            {QStringLiteral("ph"), QStringLiteral("i")},
                                            {QStringLiteral("s"), QStringLiteral("t")},
                                            {QStringLiteral("ts"), microseconds(tsNs)},
                                            {QStringLiteral("pid"), pid},
                                            {QStringLiteral("tid"), probeThread},
                                            {QStringLiteral("args"), args}}});
    }

    // The windows around two close samples overlap: each slot once.
    void loadSlot(qint64 sentNs, const TimelineSpan &slot)
    {
        // The key is the absolute begin, as the ms differ from sample to sample: 25 ms after an
        // input at 1000 ms and 5 ms after one at 1020 ms are both 1025 ms.
        if (firstTime(&slotsSeen, nanoseconds(sentNs, slot.beginMs)))
            slice(QStringLiteral("load-timer slot"), QStringLiteral("load"), sentNs, slot.beginMs, slot.endMs);
    }

    // The loop's records around two close samples overlap too.
    void loopPoll(qint64 sentNs, const LoopPoll &poll)
    {
        if (firstTime(&pollsSeen, nanoseconds(sentNs, poll.beginMs)))
            slice(QStringLiteral("poll"), QStringLiteral("loop"), sentNs, poll.beginMs, poll.endMs,
                  QJsonObject{{QStringLiteral("ended"), poll.wake}});
    }
    void xcbReady(qint64 sentNs, double ms)
    {
        if (firstTime(&readySeen, nanoseconds(sentNs, ms)))
            slice(QStringLiteral("xcb source ready"), QStringLiteral("loop"), sentNs, ms, ms);
    }

    void loopDispatch(qint64 sentNs, const LoopDispatch &dispatch)
    {
        if (firstTime(&dispatchesSeen, nanoseconds(sentNs, dispatch.ms)))
            slice(dispatch.source + QStringLiteral(" source"), QStringLiteral("loop"), sentNs, dispatch.ms,
                  dispatch.ms);
    }

    void appendSorted(QJsonArray *array)
    {
        // Stable, so events of the same ns keep their order of entry: a sample's load slots go in
        // before its delivery and stay before it.
        std::stable_sort(events.begin(), events.end(),
                         [](const Event &a, const Event &b) { return a.tsNs < b.tsNs; });
        for (const Event &event : events)
            array->append(event.json);
    }

private:
    // Enters the key as it answers, so a second question about the same event gets false.
    static bool firstTime(QSet<qint64> *seen, qint64 key)
    {
        if (seen->contains(key))
            return false;
        seen->insert(key);
        return true;
    }

    int pid;
    std::vector<Event> events;
    // One set per kind, so that a poll beginning at the same ns as a slot does not suppress it.
    QSet<qint64> slotsSeen;
    QSet<qint64> pollsSeen;
    QSet<qint64> readySeen;
    QSet<qint64> dispatchesSeen;
};

void addSample(RunEvents &run, const Sample &sample, Measure measure, int index)
{
    const Phases &phases = sample.phases;
    const qint64 sentNs = sample.sentNs;
    const QString input = measure == Measure::Key ? QStringLiteral("key") : QStringLiteral("wheel");
    for (const TimelineSpan &slot : phases.loadSlots)
        run.loadSlot(sentNs, slot);
    run.slice(input + QStringLiteral(" delivery"), QStringLiteral("delivery"), sentNs, phases.handlingBeginMs,
              phases.handlingEndMs);
    run.slice(QStringLiteral("X event"), QStringLiteral("x11"), sentNs, phases.xEventMs, phases.xEventMs);
    run.slice(QStringLiteral("bridge's reply"), QStringLiteral("dbus"), sentNs, phases.bridgeReplyMs,
              phases.bridgeReplyMs);
    for (const LoopPoll &poll : phases.polls)
        run.loopPoll(sentNs, poll);
    for (double ready : phases.xcbReadyMs)
        run.xcbReady(sentNs, ready);
    for (const LoopDispatch &dispatch : phases.dispatches)
        run.loopDispatch(sentNs, dispatch);
    run.slice(QStringLiteral("paint"), QStringLiteral("paint"), sentNs, phases.paintBeginMs, phases.paintEndMs);
    run.slice(QStringLiteral("flush"), QStringLiteral("paint"), sentNs, phases.paintEndMs, phases.flushEndMs);
    const QJsonObject args{{QStringLiteral("sample"), index},
                           {QStringLiteral("latencyMs"), sample.latencyMs},
                           {QStringLiteral("problem"), phases.problem},
                           {QStringLiteral("waitCause"), phases.waitCause}};
    run.instant(input + QStringLiteral(" sent"), nanoseconds(sentNs, 0), args);
    // damageNs is absolute already, hence the offset of 0; at zero or below no instant is entered.
    if (sample.damageNs > 0)
        run.instant(QStringLiteral("damage seen"), nanoseconds(sample.damageNs, 0), args);
}

} // namespace

QJsonObject toTraceEvents(const ReportFigures &figures)
{
    QJsonArray events;
    int pid = 0;
    for (const RunFigures &measured : figures.runs) {
        // Counted before the filter, so a pid is the run's place in the report: if only the second
        // and fourth runs are traced, the pids are 2 and 4.
        ++pid;
        const RunResult &result = *measured.run;
        if (result.configuration.program != Program::Traced)
            continue;
        events.append(metadata("process_name", pid, guiThread, result.configuration.runLabel(figures.report.repeats)));
        events.append(metadata("thread_name", pid, guiThread, QStringLiteral("GUI thread")));
        events.append(metadata("thread_name", pid, probeThread, QStringLiteral("probe")));
        RunEvents run(pid);
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            const QList<Sample> &samples = samplesOf(result, measure);
            for (int i = 0; i < samples.size(); ++i) {
                // The index passed on counts within one measure, so key and wheel samples both
                // number from 0.
                if (samples.at(i).phases.traced && samples.at(i).sentNs > 0)
                    addSample(run, samples.at(i), measure, i);
            }
        }
        run.appendSorted(&events);
    }
    return QJsonObject{{QStringLiteral("traceEvents"), events},
                       {QStringLiteral("displayTimeUnit"), QStringLiteral("ms")}};
}

TraceEventsWriter::TraceEventsWriter(const QString &path, cli::Existing existing)
    : path(path), existing(existing)
{
}

bool TraceEventsWriter::write(const ReportFigures &figures, QString *error) const
{
    // The whole document is built in memory first; the result is that of cli::writeOutput(), which
    // also gets error and existing.
    return cli::writeOutput(path, QJsonDocument(toTraceEvents(figures)).toJson(QJsonDocument::Compact), error, existing);
}

} // namespace probe
