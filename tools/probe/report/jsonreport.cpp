/*
 * Turns the figures of a report into its JSON object and writes that out as text. write() works
 * out the directory the kept traces are named from, toJson() builds the top-level object run by
 * run, and the helpers in the unnamed namespace turn one struct at a time into a piece of it. The
 * helpers share no state, only conventions: an unmeasured figure or an unknown range is null, and
 * a traced run's clock times count from that run's origin. fromJson() relies on the key names, the
 * positions inside arrays and the places where null may stand, so a change to these must be made
 * on both sides.
 */
#include "jsonreport.h"

#include "atomicfile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>
#include <QVariant>
#include <QtNumeric>

namespace probe {

namespace {

// JSON has no NaN; a figure that was not measured is null.
QJsonValue jsonNumber(double value)
{
    // The test must be qIsNaN(), since NaN compares unequal to itself. The reader turns null in an
    // optional field back into NaN, so an unmeasured figure survives a write and a read.
    return qIsNaN(value) ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// Serves both a run's measure and a point of the scan. count goes in bare as a plain count, while
// the percentiles may be NaN, and so null, where there was nothing to take them from. The reader
// does not look at a summary: it takes the samples instead.
QJsonObject summaryJson(const LatencySummary &summary)
{
    return QJsonObject{
        {QStringLiteral("count"), summary.count},
        {QStringLiteral("p50"), jsonNumber(summary.p50)},
        {QStringLiteral("p75"), jsonNumber(summary.p75)},
        {QStringLiteral("p98"), jsonNumber(summary.p98)},
        {QStringLiteral("max"), jsonNumber(summary.max)},
    };
}

// The times may be null one by one, as a step that was not seen has none. The pass numbers go in
// bare and have no null: the reader takes whole numbers from -1 up for them.
QJsonObject waylandPhasesJson(const WaylandPhases &wayland)
{
    return QJsonObject{
        {QStringLiteral("readMs"), jsonNumber(wayland.readMs)},
        {QStringLiteral("dispatchMs"), jsonNumber(wayland.dispatchMs)},
        {QStringLiteral("commitMs"), jsonNumber(wayland.commitMs)},
        {QStringLiteral("flushMs"), jsonNumber(wayland.flushMs)},
        {QStringLiteral("readPass"), wayland.readPass},
        {QStringLiteral("dispatchPass"), wayland.dispatchPass},
        {QStringLiteral("commitPass"), wayland.commitPass},
        {QStringLiteral("flushPass"), wayland.flushPass},
        {QStringLiteral("flushedByGuiThread"), wayland.flushedByGuiThread},
        {QStringLiteral("toCommitMs"), jsonNumber(wayland.toCommitMs)},
        {QStringLiteral("toFlushMs"), jsonNumber(wayland.toFlushMs)},
        {QStringLiteral("toFrameMs"), jsonNumber(wayland.toFrameMs)},
    };
}

// One sample's phases, without the Wayland part, which measureJson() adds for runs on that
// platform. "split" is computed by isSplit() and is not read back; the reader takes the figures it
// is written beside.
QJsonObject phasesJson(const Phases &phases)
{
    // The entries of the five arrays go in without jsonNumber(): loopRecords() demands a number in
    // each place, so a null among them would make the whole report unreadable.
    QJsonArray passBegins;
    for (double begin : phases.passBeginsMs)
        passBegins.append(begin);
    // A slot is a pair of begin and end, told apart by position alone: a slot from 2.5 to 7.5 ms
    // becomes [2.5, 7.5].
    QJsonArray loadSlots;
    for (const TimelineSpan &slot : phases.loadSlots)
        loadSlots.append(QJsonArray{slot.beginMs, slot.endMs});
    // A poll is begin, end and the name of what woke it, in this order. The reader insists on
    // exactly three entries, so a fourth would need a new format version.
    QJsonArray polls;
    for (const LoopPoll &poll : phases.polls)
        polls.append(QJsonArray{poll.beginMs, poll.endMs, poll.wake});
    QJsonArray xcbReady;
    for (double ready : phases.xcbReadyMs)
        xcbReady.append(ready);
    // The time comes first and the source second. The reader checks a number at 0 and a string at
    // 1, so swapping them fails the read.
    QJsonArray dispatches;
    for (const LoopDispatch &dispatch : phases.dispatches)
        dispatches.append(QJsonArray{dispatch.ms, dispatch.source});
    // The counts, names and roundTripWaitMs go in bare, the figures that may be missing through
    // jsonNumber(). roundTripWaitMs must be a number wherever the key is present, because the
    // reader lets it be absent but not null.
    return QJsonObject{
        {QStringLiteral("split"), phases.isSplit()},
        {QStringLiteral("problem"), phases.problem},
        {QStringLiteral("restOfBlockMs"), jsonNumber(phases.restOfBlockMs)},
        {QStringLiteral("furtherSlotsMs"), jsonNumber(phases.furtherSlotsMs)},
        {QStringLiteral("handlingMs"), jsonNumber(phases.handlingMs)},
        {QStringLiteral("paintMs"), jsonNumber(phases.paintMs)},
        {QStringLiteral("toDamageMs"), jsonNumber(phases.toDamageMs)},
        {QStringLiteral("wholeSlotsBeforeHandling"), phases.wholeSlotsBeforeHandling},
        {QStringLiteral("slotsBetweenHandlingAndPaint"), phases.slotsBetweenHandlingAndPaint},
        {QStringLiteral("sentIntoSlotMs"), jsonNumber(phases.sentIntoSlotMs)},
        {QStringLiteral("deliveries"), phases.deliveries},
        {QStringLiteral("xEventsInPassBefore"), phases.xEventsInPassBefore},
        {QStringLiteral("xcbReadyInPass"), phases.xcbReadyInPass},
        {QStringLiteral("handlingWake"), phases.handlingWake},
        {QStringLiteral("waitCause"), phases.waitCause},
        {QStringLiteral("keyResentByBridge"), phases.keyResentByBridge},
        {QStringLiteral("readyCause"), phases.readyCause},
        {QStringLiteral("readyCallers"), phases.readyCallers},
        {QStringLiteral("inputWakeAfterCheckMs"), jsonNumber(phases.inputWakeAfterCheckMs)},
        {QStringLiteral("roundTrips"), phases.roundTrips},
        {QStringLiteral("roundTripWaitMs"), phases.roundTripWaitMs},
        {QStringLiteral("roundTripRequests"), phases.roundTripRequests},
        {QStringLiteral("requests"), phases.requests},
        {QStringLiteral("passBeginsMs"), passBegins},
        // Marks on the sample's own axis: ms after the input was sent.
        {QStringLiteral("marks"),
         QJsonObject{
             {QStringLiteral("xEventMs"), jsonNumber(phases.xEventMs)},
             {QStringLiteral("bridgeReplyMs"), jsonNumber(phases.bridgeReplyMs)},
             {QStringLiteral("handlingBeginMs"), jsonNumber(phases.handlingBeginMs)},
             {QStringLiteral("handlingEndMs"), jsonNumber(phases.handlingEndMs)},
             {QStringLiteral("paintBeginMs"), jsonNumber(phases.paintBeginMs)},
             {QStringLiteral("paintEndMs"), jsonNumber(phases.paintEndMs)},
             {QStringLiteral("flushEndMs"), jsonNumber(phases.flushEndMs)},
             {QStringLiteral("damageMs"), jsonNumber(phases.damageMs)},
         }},
        {QStringLiteral("loadSlotsMs"), loadSlots},
        {QStringLiteral("pollsMs"), polls},
        {QStringLiteral("xcbReadyMs"), xcbReady},
        {QStringLiteral("dispatchesMs"), dispatches},
    };
}

// A time of the probe's clock in a traced run, after the run's origin: ns
// since boot outgrow the integers a JSON number holds exactly.
qint64 sinceOrigin(qint64 ns, const RunResult &run)
{
    // A double holds whole numbers exactly up to 2^53, which in nanoseconds is about 104 days of
    // uptime. With an origin of 5000000000, a time of 5000250000 is written as 250000; a time
    // before the origin comes out negative, which the reader accepts. clockTime() adds the origin
    // again.
    return ns - run.traceExpectation.notBeforeNs;
}

// The medians and shares over a measure's samples, null where there was nothing to take them from;
// the counts they rest on go in bare beside them. Being computed from the samples' phases, none of
// this is read back.
QJsonObject phaseSummaryJson(const PhaseSummary &summary)
{
    return QJsonObject{
        {QStringLiteral("samples"), summary.samples},
        {QStringLiteral("split"), summary.split},
        {QStringLiteral("restOfBlockP50"), jsonNumber(summary.restOfBlockP50)},
        {QStringLiteral("furtherSlotsP50"), jsonNumber(summary.furtherSlotsP50)},
        {QStringLiteral("handlingP50"), jsonNumber(summary.handlingP50)},
        {QStringLiteral("paintP50"), jsonNumber(summary.paintP50)},
        {QStringLiteral("toDamageP50"), jsonNumber(summary.toDamageP50)},
        {QStringLiteral("wholeSlotShare"), jsonNumber(summary.wholeSlotShare)},
        {QStringLiteral("slotBeforePaintShare"), jsonNumber(summary.slotBeforePaintShare)},
        {QStringLiteral("afterXEvents"), summary.afterXEvents},
        {QStringLiteral("afterXEventsWithSlot"), summary.afterXEventsWithSlot},
        {QStringLiteral("afterNone"), summary.afterNone},
        {QStringLiteral("afterNoneWithSlot"), summary.afterNoneWithSlot},
    };
}

// One measure of one run, key or wheel: its summary, its cuts and its samples in the order they
// were taken into the list. run.run must point to the run the figures were computed from, as the
// samples come from there and the summary from the figures.
QJsonObject measureJson(const RunFigures &run, Measure measure)
{
    // Bound by reference, so a run's samples are not copied on the way into the JSON array. The
    // run has to outlive this call.
    const QList<Sample> &samples = samplesOf(*run.run, measure);
    const MeasureFigures &figures = run.of(measure);
    // Two different tests follow: this one is about the run's program and decides on the clock
    // times, while sample.phases.traced is about the single sample and decides on its phases. A
    // traced run may thus hold samples without phases.
    const bool traced = run.run->configuration.program == Program::Traced;
    QJsonArray sampleArray;
    for (const Sample &sample : samples) {
        QJsonObject sampleObject{
            {QStringLiteral("waitMs"), sample.waitMs},
            {QStringLiteral("latencyMs"), sample.latencyMs},
            {QStringLiteral("echoMs"), jsonNumber(sample.echoMs)},
            {QStringLiteral("serverLatencyMs"), jsonNumber(sample.serverLatencyMs)},
        };
        // What an analysis of the kept trace matches the sample by.
        if (traced) {
            // The times count from the run's origin, which traceJson() writes as a string. A
            // reader has to know that origin before it can turn them back into times of the clock.
            sampleObject.insert(QStringLiteral("sentNs"), sinceOrigin(sample.sentNs, *run.run));
            sampleObject.insert(QStringLiteral("damageNs"), sinceOrigin(sample.damageNs, *run.run));
            sampleObject.insert(QStringLiteral("serverTime"), sample.serverTime);
        }
        // The presence of "phases" is itself the mark that the sample was traced: no flag is
        // written, and the reader sets traced when it finds the object. Writing an object for an
        // untraced sample would turn it into a traced one on reading.
        if (sample.phases.traced) {
            QJsonObject phases = phasesJson(sample.phases);
            if (run.run->configuration.platform == Platform::Wayland)
                phases.insert(QStringLiteral("wayland"), waylandPhasesJson(sample.phases.wayland));
            // Inserted last because insert() stores a copy of the object: anything added to phases
            // after this line would not reach the report.
            sampleObject.insert(QStringLiteral("phases"), phases);
        }
        sampleArray.append(sampleObject);
    }
    // floorMs and lateCutMs are null where they could not be computed. The reader takes only
    // "samples" from this object, which is why an edit to the summary in a report changes nothing
    // on reading.
    QJsonObject measureObject{
        {QStringLiteral("summary"), summaryJson(figures.latency)},
        {QStringLiteral("floorMs"), jsonNumber(figures.floorMs)},
        {QStringLiteral("lateCutMs"), jsonNumber(figures.lateCutMs)},
        {QStringLiteral("samples"), sampleArray},
    };
    if (run.run->configuration.program == Program::Traced)
        measureObject.insert(QStringLiteral("phases"), phaseSummaryJson(figures.phases));
    return measureObject;
}

// The figures of one stretch of a run: idle, with the dialog or during the wheel stream. run is
// needed beside load for the program and for the origin that the window's times count from.
QJsonObject loadJson(const LoadFigures &load, const RunResult &run)
{
    QJsonObject object{
        {QStringLiteral("passesPerSecond"), jsonNumber(load.passesPerSecond)},
        {QStringLiteral("cpuPercent"), jsonNumber(load.cpuPercent)},
        {QStringLiteral("tracedPassesPerSecond"), jsonNumber(load.tracedPassesPerSecond)},
        {QStringLiteral("timerSlotsPerSecond"), jsonNumber(load.timerSlotsPerSecond)},
    };
    // The window an analysis of the kept trace counts in.
    if (run.configuration.program == Program::Traced) {
        // Left out entirely for an untraced run, not written as null: clockTime() takes an absent
        // key as nothing to read, and there is no origin to count from.
        object.insert(QStringLiteral("fromNs"), sinceOrigin(load.fromNs, run));
        object.insert(QStringLiteral("toNs"), sinceOrigin(load.toNs, run));
    }
    return object;
}

// The kept trace, named from the report's directory, and what it must
// match; the origin that the run's other times count from, as a string.
QJsonObject traceJson(const RunResult &run, const QDir &reportDirectory)
{
    // originNs is text because the full count of nanoseconds may be more than a JSON number holds
    // exactly, and an origin rounded here would shift every time that counts from it. The file is
    // null where no trace was kept, and otherwise relative, so that a report and its traces can be
    // moved together.
    const TraceExpectation &expected = run.traceExpectation;
    return QJsonObject{
        {QStringLiteral("file"), run.keptTrace.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                         : QJsonValue(reportDirectory.relativeFilePath(run.keptTrace))},
        {QStringLiteral("runId"), QString::fromLatin1(expected.runId)},
        {QStringLiteral("originNs"), QString::number(expected.notBeforeNs)},
        {QStringLiteral("readNs"), sinceOrigin(expected.notAfterNs, run)},
    };
}

QJsonValue loadAverageJson(const LoadAverage &load)
{
    // Null for the whole, not three nulls: the reader takes null or exactly three numbers, and
    // refuses an array with a null in it.
    if (!load.isKnown())
        return QJsonValue(QJsonValue::Null);
    return QJsonArray{load.oneMinute, load.fiveMinutes, load.fifteenMinutes};
}

QJsonValue optionalString(const QString &text)
{
    // The reader turns null into an empty string again, so an unknown version stays unknown
    // through a write and a read.
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// What a build's own Qt is, null for a build on the Qt it was linked with;
// the fields of its qt.info empty where it has none.
QJsonArray runBehavioursJson(const QList<BehaviourOutcome> &outcomes)
{
    // One object per behaviour, in the run's order. held must lie between 0 and trials, as in 18
    // of 20: the reader takes trials as the upper bound of held and refuses the report otherwise.
    QJsonArray array;
    for (const BehaviourOutcome &outcome : outcomes) {
        array.append(QJsonObject{
            {QStringLiteral("name"), outcome.name},
            {QStringLiteral("trials"), outcome.trials},
            {QStringLiteral("held"), outcome.held},
            {QStringLiteral("notes"), QJsonArray::fromStringList(outcome.notes)},
        });
    }
    return array;
}

// The behaviours pooled over runs, each with the parts of the configuration it was pooled for.
// This top-level list is not read back; the reader takes the outcomes written under each run.
QJsonArray behavioursJson(const QList<PooledBehaviour> &behaviours)
{
    QJsonArray array;
    for (const PooledBehaviour &behaviour : behaviours) {
        const Configuration &configuration = behaviour.configuration;
        array.append(QJsonObject{
            {QStringLiteral("name"), behaviour.name},
            {QStringLiteral("platform"), nameOf(configuration.platform)},
            {QStringLiteral("qtVersion"), behaviour.qtVersion},
            {QStringLiteral("trials"), behaviour.trials},
            {QStringLiteral("held"), behaviour.held},
            {QStringLiteral("build"), configuration.build},
            {QStringLiteral("dispatcher"), nameOf(configuration.dispatcher)},
            {QStringLiteral("accessibility"), configuration.accessibility},
            {QStringLiteral("configuration"), configuration.label()},
            {QStringLiteral("runs"), behaviour.runs},
        });
    }
    return array;
}

// A line through a scan's points. The interval of the slope is written as [low, high] or as null
// for the whole where it is not known, so a consumer has one test to make and not one per bound.
QJsonObject lineFitJson(const LineFit &fit)
{
    return QJsonObject{
        {QStringLiteral("points"), fit.points},
        {QStringLiteral("slope"), jsonNumber(fit.slope)},
        {QStringLiteral("intercept"), jsonNumber(fit.intercept)},
        {QStringLiteral("slopeInterval"),
         fit.slopeInterval.isKnown() ? QJsonValue(QJsonArray{fit.slopeInterval.low, fit.slopeInterval.high})
                                     : QJsonValue(QJsonValue::Null)},
    };
}

QJsonValue rangeJson(const Interval &range)
{
    // [low, high] in this order, as for the slope's interval above.
    return range.isKnown() ? QJsonValue(QJsonArray{range.low, range.high}) : QJsonValue(QJsonValue::Null);
}

QJsonObject scanMeasureJson(const ScanMeasure &scan)
{
    // "p50" and "p98" stand for numbers inside a point's summary, but for whole line fits at the
    // level of the scan. A consumer must go by the level it is at.
    QJsonArray points;
    for (const ScanPoint &point : scan.points) {
        // point.pooled is followed without a test, so a point needs its pooled configuration set,
        // and that must live as long as the figures do.
        points.append(QJsonObject{
            {QStringLiteral("blockMs"), point.blockMs},
            {QStringLiteral("configuration"), point.pooled->configuration.label()},
            {QStringLiteral("summary"), summaryJson(point.latency)},
            {QStringLiteral("p50Range"), rangeJson(point.p50Range)},
            {QStringLiteral("p98Range"), rangeJson(point.p98Range)},
            {QStringLiteral("lateShare"), jsonNumber(point.lateShare)},
            {QStringLiteral("predictedP50Ms"), jsonNumber(point.predictedP50Ms)},
        });
    }
    return QJsonObject{
        {QStringLiteral("points"), points},
        {QStringLiteral("p50"), lineFitJson(scan.p50)},
        {QStringLiteral("p98"), lineFitJson(scan.p98)},
        {QStringLiteral("predictedP50"), lineFitJson(scan.predictedP50)},
    };
}

QJsonArray scanJson(const QList<ScanLine> &lines)
{
    QJsonArray array;
    for (const ScanLine &line : lines) {
        const Configuration &configuration = line.configuration;
        // The line's own keys are those that hold for all its points. The block time is what
        // varies along the line, so it stands in each point as blockMs and not here.
        array.append(QJsonObject{
            {QStringLiteral("line"), line.name},
            {QStringLiteral("build"), configuration.build},
            {QStringLiteral("program"), nameOf(configuration.program)},
            {QStringLiteral("dispatcher"), nameOf(configuration.dispatcher)},
            {QStringLiteral("platform"), nameOf(configuration.platform)},
            {QStringLiteral("accessibility"), configuration.accessibility},
            {QStringLiteral("keys"), nameOf(configuration.keys)},
            {QStringLiteral("loadKind"), BlockLoad::kindName(configuration.load.kind())},
            {QStringLiteral("intervalMs"), configuration.load.intervalMs()},
            {QStringLiteral("keyToPaint"), scanMeasureJson(line.key)},
            {QStringLiteral("wheelToPaint"), scanMeasureJson(line.wheel)},
        });
    }
    return array;
}

// Called only for a context that is known. The three version strings go through optionalString(),
// the host's names as they are, empty where unknown; the reader accepts both forms.
QJsonObject contextJson(const ReportContext &context)
{
    return QJsonObject{
        {QStringLiteral("toolVersion"), context.toolVersion},
        {QStringLiteral("commandLine"), QJsonArray::fromStringList(context.commandLine)},
        {QStringLiteral("startedAt"), context.startedAt},
        {QStringLiteral("jobs"), context.jobs},
        {QStringLiteral("host"),
         QJsonObject{
             {QStringLiteral("kernel"), context.kernel},
             {QStringLiteral("cpuModel"), context.cpuModel},
             {QStringLiteral("cores"), context.cores},
             {QStringLiteral("memoryKiB"), context.memoryKiB},
         }},
        {QStringLiteral("loadAverage"),
         QJsonObject{
             {QStringLiteral("before"), loadAverageJson(context.loadBefore)},
             {QStringLiteral("after"), loadAverageJson(context.loadAfter)},
         }},
        {QStringLiteral("xServerVersion"), optionalString(context.xServerVersion)},
        {QStringLiteral("windowManagerVersion"), optionalString(context.windowManagerVersion)},
        {QStringLiteral("compositorVersion"), optionalString(context.compositorVersion)},
        {QStringLiteral("warnings"), QJsonArray::fromStringList(context.warnings)},
        {QStringLiteral("programArguments"), QJsonArray::fromStringList(context.programArguments)},
        {QStringLiteral("programEnvironment"), QJsonArray::fromStringList(context.programEnvironment)},
    };
}

} // namespace

QJsonObject toJson(const ReportFigures &figures, const QString &reportDirectory)
{
    // A run's results come first, then what was computed across the runs. The pointers inside
    // figures lead into the report and its runs, so figures must not outlive them.
    const Report &report = figures.report;
    QJsonArray runs;
    for (const RunFigures &measured : figures.runs) {
        const RunResult &run = *measured.run;
        QJsonArray reached;
        for (const QString &step : run.stepsReached)
            reached.append(step);
        // "succeeded" is computed and not read back: failedStep and error are. The three load
        // windows take the run a second time as the holder of the origin.
        QJsonObject runObject{
            {QStringLiteral("qtVersion"), run.qtVersion},
            {QStringLiteral("succeeded"), run.succeeded()},
            {QStringLiteral("failedStep"), run.failedStep},
            {QStringLiteral("error"), run.error},
            {QStringLiteral("stepsReached"), reached},
            {QStringLiteral("startToMapMs"), jsonNumber(run.startToMapMs)},
            {QStringLiteral("releaseToDialogMapMs"), jsonNumber(run.releaseToDialogMapMs)},
            {QStringLiteral("escapeToUnmapMs"), jsonNumber(run.escapeToUnmapMs)},
            {QStringLiteral("closeToExitMs"), jsonNumber(run.closeToExitMs)},
            {QStringLiteral("idle"), loadJson(run.idle, run)},
            {QStringLiteral("dialog"), loadJson(run.dialog, run)},
            {QStringLiteral("wheelStream"), loadJson(run.wheelStream, run)},
            {QStringLiteral("peakResidentKiB"), run.peakResidentKiB},
            {QStringLiteral("exitStatus"), run.exitStatus},
            {QStringLiteral("keyToPaint"), measureJson(measured, Measure::Key)},
            {QStringLiteral("wheelToPaint"), measureJson(measured, Measure::Wheel)},
            {QStringLiteral("behaviours"), runBehavioursJson(run.behaviours)},
        };
        // The configuration's own keys, in the one form it is handed on in.
        const QJsonObject configuration = run.configuration.toJson();
        // The configuration lies flat among the run's keys, not in an object of its own, and the
        // reader hands the whole run object to Configuration::fromJson(). insert() replaces an
        // existing key, so a configuration key named like one above would silently take its place.
        for (auto field = configuration.begin(); field != configuration.end(); ++field)
            runObject.insert(field.key(), field.value());
        // traceError is written for a traced run even where its trace could not be used.
        if (run.configuration.program == Program::Traced) {
            runObject.insert(QStringLiteral("traceError"), run.traceError);
            runObject.insert(QStringLiteral("traceCostPerDeliveryNs"), jsonNumber(run.traceCostPerDeliveryNs));
            runObject.insert(QStringLiteral("trace"), traceJson(run, QDir(reportDirectory)));
        }
        runs.append(runObject);
    }
    const Overhead &overhead = figures.overhead;
    QJsonArray traceOverheadJson;
    // The comparison of a traced configuration with its untraced counterpart. traced.traced must
    // be set, since its label names the entry.
    for (const TraceOverhead &traced : figures.traceOverheads) {
        traceOverheadJson.append(QJsonObject{
            {QStringLiteral("configuration"), traced.traced->configuration.label()},
            {QStringLiteral("keyP50DifferenceMs"), jsonNumber(traced.p50DifferenceMs)},
            {QStringLiteral("keyP98DifferenceMs"), jsonNumber(traced.p98DifferenceMs)},
            {QStringLiteral("keyPairedMedianDifferenceMs"), jsonNumber(traced.pairedMedianDifferenceMs)},
            {QStringLiteral("keyPairs"), traced.pairs},
            {QStringLiteral("recordingPerKeyMs"), jsonNumber(traced.recordingPerKeyMs)},
        });
    }
    // Bare numbers, as the reader demands one from 0 up in each place of both lists.
    QJsonArray roundTrips;
    for (double value : report.roundTripMs)
        roundTrips.append(value);
    QJsonArray waylandRoundTrips;
    for (double value : report.waylandRoundTripMs)
        waylandRoundTrips.append(value);
    // QJsonObject keeps its keys sorted, so the order in this list does not show in the text and a
    // new key may go anywhere. The seed is widened to a signed 64-bit number because it may use
    // all 32 bits: 4000000000 would not fit an int.
    QJsonObject json{
        {QStringLiteral("tool"), QStringLiteral("loadbed-probe")},
        {QStringLiteral("formatVersion"), reportFormatVersion},
        {QStringLiteral("display"), report.display},
        {QStringLiteral("samplesPerMeasure"), report.samplesPerMeasure},
        {QStringLiteral("repeats"), report.repeats},
        {QStringLiteral("seed"), qint64(report.seed)},
        {QStringLiteral("succeeded"), report.allSucceeded()},
        {QStringLiteral("interrupted"), report.interrupted},
        {QStringLiteral("overhead"),
         QJsonObject{
             {QStringLiteral("roundTripP50Ms"), jsonNumber(overhead.roundTripP50Ms)},
             {QStringLiteral("keyEchoP50Ms"), jsonNumber(overhead.echoP50Ms)},
             {QStringLiteral("probeMinusServerMeanMs"), jsonNumber(overhead.probeMinusServerMeanMs)},
             {QStringLiteral("keySamplesWithServerTime"), overhead.keySamples},
             {QStringLiteral("roundTripsMs"), roundTrips},
             {QStringLiteral("waylandRoundTripP50Ms"), jsonNumber(overhead.waylandRoundTripP50Ms)},
             {QStringLiteral("probeMinusCompositorMeanMs"), jsonNumber(overhead.probeMinusCompositorMeanMs)},
             {QStringLiteral("waylandKeySamples"), overhead.waylandKeySamples},
             {QStringLiteral("waylandRoundTripsMs"), waylandRoundTrips},
         }},
        {QStringLiteral("runs"), runs},
        {QStringLiteral("traceOverhead"), traceOverheadJson},
        {QStringLiteral("behaviours"), behavioursJson(figures.behaviours)},
        {QStringLiteral("scan"), scanJson(figures.scan)},
    };
    // Absent, not empty, where nothing is known of the context: once the object has fields, the
    // reader requires its toolVersion.
    if (report.context.isKnown())
        json.insert(QStringLiteral("context"), contextJson(report.context));
    // Each run names its keys; a reader of the time before them takes these.
    if (const std::optional<Keys> keys = report.commonKeys())
        json.insert(QStringLiteral("keys"), nameOf(*keys));
    return json;
}

JsonReportWriter::JsonReportWriter(const QString &path, cli::Existing existing)
    : path(path), existing(existing)
{
}

// Builds the whole text in memory and hands it to writeOutput(), which decides by existing what
// becomes of a file already there. The result and the message are passed on as they come.
bool JsonReportWriter::write(const ReportFigures &figures, QString *error) const
{
    // A report on standard output has no directory of its own, so its traces are named from the
    // current directory, which is what an empty QDir stands for. For "out/report.json" they are
    // named from "out", made absolute first.
    const QString directory = cli::isStandardOutput(path) ? QString() : QFileInfo(path).absolutePath();
    return cli::writeOutput(path, QJsonDocument(toJson(figures, directory)).toJson(), error, existing);
}

} // namespace probe
