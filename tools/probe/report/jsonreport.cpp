#include "jsonreport.h"

#include "atomicfile.h"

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
    return qIsNaN(value) ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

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

QJsonObject phasesJson(const Phases &phases)
{
    QJsonArray passBegins;
    for (double begin : phases.passBeginsMs)
        passBegins.append(begin);
    QJsonArray loadSlots;
    for (const TimelineSpan &slot : phases.loadSlots)
        loadSlots.append(QJsonArray{slot.beginMs, slot.endMs});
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
        {QStringLiteral("passBeginsMs"), passBegins},
        // Marks on the sample's own axis: ms after the input was sent.
        {QStringLiteral("marks"),
         QJsonObject{
             {QStringLiteral("xEventMs"), jsonNumber(phases.xEventMs)},
             {QStringLiteral("handlingBeginMs"), jsonNumber(phases.handlingBeginMs)},
             {QStringLiteral("handlingEndMs"), jsonNumber(phases.handlingEndMs)},
             {QStringLiteral("paintBeginMs"), jsonNumber(phases.paintBeginMs)},
             {QStringLiteral("paintEndMs"), jsonNumber(phases.paintEndMs)},
             {QStringLiteral("flushEndMs"), jsonNumber(phases.flushEndMs)},
             {QStringLiteral("damageMs"), jsonNumber(phases.damageMs)},
         }},
        {QStringLiteral("loadSlotsMs"), loadSlots},
    };
}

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

QJsonObject measureJson(const RunFigures &run, Measure measure)
{
    const QList<Sample> &samples = samplesOf(*run.run, measure);
    const MeasureFigures &figures = run.of(measure);
    QJsonArray sampleArray;
    for (const Sample &sample : samples) {
        QJsonObject sampleObject{
            {QStringLiteral("waitMs"), sample.waitMs},
            {QStringLiteral("latencyMs"), sample.latencyMs},
            {QStringLiteral("echoMs"), jsonNumber(sample.echoMs)},
            {QStringLiteral("serverLatencyMs"), jsonNumber(sample.serverLatencyMs)},
        };
        if (sample.phases.traced)
            sampleObject.insert(QStringLiteral("phases"), phasesJson(sample.phases));
        sampleArray.append(sampleObject);
    }
    QJsonObject measureObject{
        {QStringLiteral("summary"), summaryJson(figures.latency)},
        {QStringLiteral("floorMs"), jsonNumber(figures.floorMs)},
        {QStringLiteral("samples"), sampleArray},
    };
    if (run.run->configuration.program == QLatin1String("traced"))
        measureObject.insert(QStringLiteral("phases"), phaseSummaryJson(figures.phases));
    return measureObject;
}

QJsonObject loadJson(const LoadFigures &load)
{
    return QJsonObject{
        {QStringLiteral("passesPerSecond"), jsonNumber(load.passesPerSecond)},
        {QStringLiteral("cpuPercent"), jsonNumber(load.cpuPercent)},
    };
}

} // namespace

QJsonObject toJson(const ReportFigures &figures)
{
    const Report &report = figures.report;
    QJsonArray runs;
    for (const RunFigures &measured : figures.runs) {
        const RunResult &run = *measured.run;
        QJsonArray reached;
        for (const QString &step : run.stepsReached)
            reached.append(step);
        QJsonObject runObject{
            {QStringLiteral("build"), run.configuration.build},
            {QStringLiteral("dispatcher"), run.configuration.dispatcher},
            {QStringLiteral("program"), run.configuration.program},
            {QStringLiteral("accessibility"), run.configuration.accessibility},
            {QStringLiteral("platform"), run.configuration.platform},
            {QStringLiteral("executable"), run.configuration.executable},
            {QStringLiteral("root"), run.configuration.root},
            {QStringLiteral("qtVersion"), run.qtVersion},
            {QStringLiteral("succeeded"), run.succeeded()},
            {QStringLiteral("failedStep"), run.failedStep},
            {QStringLiteral("error"), run.error},
            {QStringLiteral("stepsReached"), reached},
            {QStringLiteral("startToMapMs"), jsonNumber(run.startToMapMs)},
            {QStringLiteral("releaseToDialogMapMs"), jsonNumber(run.releaseToDialogMapMs)},
            {QStringLiteral("escapeToUnmapMs"), jsonNumber(run.escapeToUnmapMs)},
            {QStringLiteral("closeToExitMs"), jsonNumber(run.closeToExitMs)},
            {QStringLiteral("idle"), loadJson(run.idle)},
            {QStringLiteral("dialog"), loadJson(run.dialog)},
            {QStringLiteral("peakResidentKiB"), run.peakResidentKiB},
            {QStringLiteral("exitStatus"), run.exitStatus},
            {QStringLiteral("keyToPaint"), measureJson(measured, Measure::Key)},
            {QStringLiteral("wheelToPaint"), measureJson(measured, Measure::Wheel)},
        };
        if (run.configuration.program == QLatin1String("traced")) {
            runObject.insert(QStringLiteral("traceError"), run.traceError);
            runObject.insert(QStringLiteral("traceCostPerDeliveryNs"), jsonNumber(run.traceCostPerDeliveryNs));
        }
        runs.append(runObject);
    }
    const Overhead &overhead = figures.overhead;
    QJsonArray traceOverheadJson;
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
    QJsonArray roundTrips;
    for (double value : report.roundTripMs)
        roundTrips.append(value);
    QJsonArray waylandRoundTrips;
    for (double value : report.waylandRoundTripMs)
        waylandRoundTrips.append(value);
    return QJsonObject{
        {QStringLiteral("tool"), QStringLiteral("loadbed-probe")},
        {QStringLiteral("formatVersion"), reportFormatVersion},
        {QStringLiteral("display"), report.display},
        {QStringLiteral("samplesPerMeasure"), report.samplesPerMeasure},
        {QStringLiteral("seed"), qint64(report.seed)},
        {QStringLiteral("succeeded"), report.allSucceeded()},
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
    };
}

namespace {

double numberFrom(const QJsonValue &value)
{
    return value.isDouble() ? value.toDouble() : qQNaN();
}

QList<Sample> samplesFrom(const QJsonObject &measure)
{
    QList<Sample> samples;
    const QJsonArray array = measure.value(QLatin1String("samples")).toArray();
    for (const auto &value : array) {
        const QJsonObject object = value.toObject();
        Sample sample;
        sample.waitMs = object.value(QLatin1String("waitMs")).toDouble();
        sample.latencyMs = object.value(QLatin1String("latencyMs")).toDouble();
        sample.echoMs = numberFrom(object.value(QLatin1String("echoMs")));
        sample.serverLatencyMs = numberFrom(object.value(QLatin1String("serverLatencyMs")));
        samples << sample;
    }
    return samples;
}

LoadFigures loadFrom(const QJsonObject &object)
{
    LoadFigures load;
    load.passesPerSecond = numberFrom(object.value(QLatin1String("passesPerSecond")));
    load.cpuPercent = numberFrom(object.value(QLatin1String("cpuPercent")));
    return load;
}

} // namespace

bool fromJson(const QJsonObject &json, Report *report, QString *error)
{
    if (json.value(QLatin1String("tool")).toString() != QLatin1String("loadbed-probe")
        || !json.value(QLatin1String("runs")).isArray()) {
        *error = QStringLiteral("not a report of loadbed-probe");
        return false;
    }
    // Written before the field existed: version 1.
    const int version = json.value(QLatin1String("formatVersion")).toInt(1);
    if (version != reportFormatVersion) {
        *error = QStringLiteral("a report of format version %1, and this probe reads version %2 only; "
                                "measure again with this probe")
                     .arg(version)
                     .arg(reportFormatVersion);
        return false;
    }
    *report = Report();
    report->display = json.value(QLatin1String("display")).toString();
    report->samplesPerMeasure = json.value(QLatin1String("samplesPerMeasure")).toInt();
    report->seed = quint32(json.value(QLatin1String("seed")).toDouble());
    const QJsonArray roundTrips =
        json.value(QLatin1String("overhead")).toObject().value(QLatin1String("roundTripsMs")).toArray();
    for (const auto &value : roundTrips)
        report->roundTripMs << value.toDouble();
    const QJsonArray runs = json.value(QLatin1String("runs")).toArray();
    for (const auto &value : runs) {
        const QJsonObject object = value.toObject();
        RunResult run;
        run.configuration.build = object.value(QLatin1String("build")).toString();
        run.configuration.dispatcher = object.value(QLatin1String("dispatcher")).toString();
        run.configuration.program = object.value(QLatin1String("program")).toString();
        run.configuration.executable = object.value(QLatin1String("executable")).toString();
        run.configuration.accessibility = object.value(QLatin1String("accessibility")).toBool();
        run.configuration.root = object.value(QLatin1String("root")).toString();
        run.qtVersion = object.value(QLatin1String("qtVersion")).toString();
        run.failedStep = object.value(QLatin1String("failedStep")).toString();
        run.error = object.value(QLatin1String("error")).toString();
        run.stepsReached = object.value(QLatin1String("stepsReached")).toVariant().toStringList();
        run.startToMapMs = numberFrom(object.value(QLatin1String("startToMapMs")));
        run.releaseToDialogMapMs = numberFrom(object.value(QLatin1String("releaseToDialogMapMs")));
        run.escapeToUnmapMs = numberFrom(object.value(QLatin1String("escapeToUnmapMs")));
        run.closeToExitMs = numberFrom(object.value(QLatin1String("closeToExitMs")));
        run.idle = loadFrom(object.value(QLatin1String("idle")).toObject());
        run.dialog = loadFrom(object.value(QLatin1String("dialog")).toObject());
        run.peakResidentKiB = static_cast<long long>(object.value(QLatin1String("peakResidentKiB")).toDouble(-1));
        run.exitStatus = object.value(QLatin1String("exitStatus")).toInt(-1);
        run.keySamples = samplesFrom(object.value(QLatin1String("keyToPaint")).toObject());
        run.wheelSamples = samplesFrom(object.value(QLatin1String("wheelToPaint")).toObject());
        if (run.configuration.build.isEmpty() || run.configuration.dispatcher.isEmpty()
            || run.configuration.program.isEmpty()) {
            *error = QStringLiteral("run %1 names no build, dispatcher or program").arg(report->runs.size() + 1);
            return false;
        }
        report->runs << run;
    }
    return true;
}

JsonReportWriter::JsonReportWriter(const QString &path)
    : path(path)
{
}

bool JsonReportWriter::write(const ReportFigures &figures, QString *error) const
{
    return cli::writeAtomically(path, QJsonDocument(toJson(figures)).toJson(), error);
}

} // namespace probe
