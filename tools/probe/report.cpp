/*
 * Turns a Report into terminal text and into JSON, and builds a Report from such JSON again. Both
 * outputs work out their summaries, floors and overhead from the raw samples when asked, so these
 * need no storing in the Report. A NaN double stands for a figure that was not measured: it passes
 * through the arithmetic unchanged and comes out as "-" in text and as null in JSON. Reading maps
 * null back to NaN. The floor of one run depends on its twin, another run in the same list, so the
 * helpers that need it take the whole list or report.
 */
#include "report.h"

#include "texttable.h"
#include "phasereport.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QVariant>
#include <QStringList>
#include <QtNumeric>

#include <algorithm>

namespace probe {

namespace {

// JSON has no NaN; a figure that was not measured is null.
QJsonValue jsonNumber(double value)
{
    return qIsNaN(value) ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// The count goes in as it is, since 0 samples is a real answer, while the percentiles pass through
// jsonNumber() and can become null.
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

// Needs the whole report beside the run, because physicalFloorMs() looks for the twin among the
// other runs.
QJsonObject measureJson(const Report &report, const RunResult &run, Measure measure)
{
    const QList<Sample> &samples = measure == Measure::Key ? run.keySamples : run.wheelSamples;
    QJsonArray sampleArray;
    for (const Sample &sample : samples) {
        // The wait and the latency are taken as present in each sample. The echo and the server's
        // latency may be NaN, so those two go through jsonNumber().
        QJsonObject sampleObject{
            {QStringLiteral("waitMs"), sample.waitMs},
            {QStringLiteral("latencyMs"), sample.latencyMs},
            {QStringLiteral("echoMs"), jsonNumber(sample.echoMs)},
            {QStringLiteral("serverLatencyMs"), jsonNumber(sample.serverLatencyMs)},
        };
        // A missing "phases" key tells a reader that this sample was not traced, which figures of
        // zero would not.
        if (sample.phases.traced)
            sampleObject.insert(QStringLiteral("phases"), phasesJson(sample.phases));
        sampleArray.append(sampleObject);
    }
    QJsonObject measureObject{
        {QStringLiteral("summary"), summaryJson(summarize(latencies(samples)))},
        {QStringLiteral("floorMs"), jsonNumber(physicalFloorMs(report.runs, run, measure))},
        {QStringLiteral("samples"), sampleArray},
    };
    // Decided by the program and not by the samples, so a traced run carries the summary key even
    // if none of its samples has phases.
    if (run.configuration.program == QLatin1String("traced"))
        measureObject.insert(QStringLiteral("phases"), phaseSummaryJson(summarizePhases(samples)));
    return measureObject;
}

QJsonObject loadJson(const LoadFigures &load)
{
    return QJsonObject{
        {QStringLiteral("passesPerSecond"), jsonNumber(load.passesPerSecond)},
        {QStringLiteral("cpuPercent"), jsonNumber(load.cpuPercent)},
    };
}

QString formatCount(double value)
{
    return qIsNaN(value) ? QStringLiteral("-") : QString::number(value, 'f', 1);
}

// A negative size marks one that was not measured, and 0 is still printed as "0.0". For example
// 153600 KiB gives "150.0".
QString formatKiBAsMiB(long long kib)
{
    return kib < 0 ? QStringLiteral("-") : QString::number(double(kib) / 1024.0, 'f', 1);
}

QString qtVersionCell(const RunResult &run)
{
    return run.qtVersion.isEmpty() ? QStringLiteral("-") : run.qtVersion;
}

// Finds the unloaded run to compare with: the first "twin" that agrees in build, dispatcher,
// accessibility and platform. The result points into the list passed in, so it is valid only while
// that list lives unchanged, and it is null when nothing matches.
const RunResult *twinOf(const QList<RunResult> &runs, const RunResult &run)
{
    for (const RunResult &other : runs) {
        if (other.configuration.program == QLatin1String("twin")
            && other.configuration.build == run.configuration.build
            && other.configuration.dispatcher == run.configuration.dispatcher
            && other.configuration.accessibility == run.configuration.accessibility
            && other.configuration.platform == run.configuration.platform)
            return &other;
    }
    return nullptr;
}

} // namespace

// True for a report without runs as well, as std::all_of is on an empty range.
bool Report::allSucceeded() const
{
    return std::all_of(runs.cbegin(), runs.cend(),
                       [](const RunResult &run) { return run.succeeded(); });
}

double physicalFloorMs(const QList<RunResult> &runs, const RunResult &run, Measure measure)
{
    // A twin would otherwise find itself, or another twin of the same settings, and get a floor
    // above its own median.
    if (run.configuration.program == QLatin1String("twin"))
        return qQNaN();
    const RunResult *twin = twinOf(runs, run);
    if (!twin)
        return qQNaN();
    // Keys are held against the twin's keys and wheel steps against its wheel steps. With a twin
    // key p50 of 3.2 ms the floor is 5.0 + 3.2 = 8.2 ms.
    const LatencySummary twinSummary =
        measure == Measure::Key ? twin->keySummary() : twin->wheelSummary();
    return halfBlockMs + twinSummary.p50;  // NaN stays NaN
}

// The figures start as NaN, so one that estimateOverhead() has no samples for reads as not
// measured and not as an overhead of 0 ms. The two counts start at 0 in the class.
Overhead::Overhead()
    : roundTripP50Ms(qQNaN()), echoP50Ms(qQNaN()), probeMinusServerMeanMs(qQNaN()),
      waylandRoundTripP50Ms(qQNaN()), probeMinusCompositorMeanMs(qQNaN())
{
}

// Goes over the key samples of the runs once, gathering echoes for a median and clock differences
// for means. Wheel samples play no part.
Overhead estimateOverhead(const Report &report)
{
    Overhead overhead;
    overhead.roundTripP50Ms = summarize(report.roundTripMs).p50;
    overhead.waylandRoundTripP50Ms = summarize(report.waylandRoundTripMs).p50;
    QList<double> echoes;
    double differenceSum = 0;
    double compositorDifferenceSum = 0;
    for (const RunResult &run : report.runs) {
        // Wayland samples have their own sum and count, and the continue below keeps them out of
        // the X11 figures, so differences against two unlike clocks are not averaged together.
        if (run.configuration.platform == QLatin1String("wayland")) {
            for (const Sample &sample : run.keySamples) {
                compositorDifferenceSum += sample.latencyMs - sample.serverLatencyMs;
                ++overhead.waylandKeySamples;
            }
            continue;
        }
        for (const Sample &sample : run.keySamples) {
            if (!qIsNaN(sample.echoMs))
                echoes << sample.echoMs;
            // Tested apart from the echo, because a sample may have one without the other;
            // keySamples therefore counts the samples with a server time. Latencies of 12.4 and
            // 9.1 ms against server times of 12 and 9 ms add 0.4 and 0.1, for a mean of 0.25 ms.
            if (!qIsNaN(sample.serverLatencyMs)) {
                differenceSum += sample.latencyMs - sample.serverLatencyMs;
                ++overhead.keySamples;
            }
        }
    }
    overhead.echoP50Ms = summarize(echoes).p50;
    // Without samples the NaN set by the constructor stays.
    if (overhead.keySamples > 0)
        overhead.probeMinusServerMeanMs = differenceSum / overhead.keySamples;
    if (overhead.waylandKeySamples > 0)
        overhead.probeMinusCompositorMeanMs = compositorDifferenceSum / overhead.waylandKeySamples;
    return overhead;
}

// The decimals fit the size of the figure: paint times use the default of one, while the overhead
// lines ask for two or three, as a round trip of 0.04 ms would show as "0.0".
QString formatMs(double value, int decimals)
{
    return qIsNaN(value) ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

QString formatReport(const Report &report)
{
    // The header and the rows below list the same twelve cells in the same order. A column added
    // to one has to be added to the other at the same place, or the figures end up under the wrong
    // titles.
    TextTable steps;
    steps.addRow({QStringLiteral("configuration"), QStringLiteral("Qt"), QStringLiteral("start>map"),
                  QStringLiteral("idle pass/s"), QStringLiteral("idle cpu%"),
                  QStringLiteral("dialog pass/s"), QStringLiteral("dialog cpu%"),
                  QStringLiteral("peak MiB"), QStringLiteral("release>map"),
                  QStringLiteral("esc>unmap"), QStringLiteral("close>exit"),
                  QStringLiteral("status")});
    for (const RunResult &run : report.runs) {
        steps.addRow({run.configuration.label(), qtVersionCell(run), formatMs(run.startToMapMs),
                      formatCount(run.idle.passesPerSecond), formatCount(run.idle.cpuPercent),
                      formatCount(run.dialog.passesPerSecond),
                      formatCount(run.dialog.cpuPercent), formatKiBAsMiB(run.peakResidentKiB),
                      formatMs(run.releaseToDialogMapMs), formatMs(run.escapeToUnmapMs),
                      formatMs(run.closeToExitMs),
                      run.exitStatus < 0 ? QStringLiteral("-") : QString::number(run.exitStatus)});
    }

    // Two leading cells, then five per measure: p50, p75, p98, max and floor. The loop below must
    // take Key before Wheel to match this header.
    TextTable latency;
    latency.addRow({QStringLiteral("configuration"), QStringLiteral("Qt"), QStringLiteral("key p50"),
                    QStringLiteral("p75"), QStringLiteral("p98"), QStringLiteral("max"),
                    QStringLiteral("floor"), QStringLiteral("wheel p50"), QStringLiteral("p75"),
                    QStringLiteral("p98"), QStringLiteral("max"), QStringLiteral("floor")});
    for (const RunResult &run : report.runs) {
        QStringList row{run.configuration.label(), qtVersionCell(run)};
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            const LatencySummary summary =
                measure == Measure::Key ? run.keySummary() : run.wheelSummary();
            row << formatMs(summary.p50) << formatMs(summary.p75) << formatMs(summary.p98)
                << formatMs(summary.max) << formatMs(physicalFloorMs(report.runs, run, measure));
        }
        latency.addRow(row);
    }

    // The arg() calls bind to the heading literal alone and not to the joined string, so a percent
    // sign in the text of a table is not taken for a place marker.
    QString out = QStringLiteral("Steps and load (times in ms)\n") + steps.text()
        + QStringLiteral("\nInput to next paint of the dialog, ms (%1 samples each; floor = %2 ms + twin p50)\n")
              .arg(report.samplesPerMeasure)
              .arg(halfBlockMs, 0, 'f', 0)
        + latency.text();

    for (const RunResult &run : report.runs) {
        // Failed runs keep their rows in the tables, with "-" for what is missing, and the reason
        // follows here.
        if (!run.succeeded()) {
            // The form of arg() with several strings replaces the markers in one pass, so a "%2"
            // within an error message stays as it is.
            out += QStringLiteral("\nFAILED %1 at step %2: %3\n")
                       .arg(run.configuration.label(), run.failedStep, run.error);
        }
    }

    out += formatPhaseReport(report);

    const Overhead overhead = estimateOverhead(report);
    // The first arg() fills %1 to %3 with formatted numbers, which hold no percent sign, so the
    // second finds %4 as the one marker left.
    out += QStringLiteral("\nProbe overhead: X11 round trip p50 %1 ms, key echo p50 %2 ms, "
                          "probe minus server clock %3 ms (mean of %4 keys)\n")
               .arg(formatMs(overhead.roundTripP50Ms, 3), formatMs(overhead.echoP50Ms, 3),
                    formatMs(overhead.probeMinusServerMeanMs, 2))
               .arg(overhead.keySamples);
    // Left out when no Wayland round trip was timed, so that an X11 report does not end in a line
    // of dashes.
    if (!report.waylandRoundTripMs.isEmpty())
        out += QStringLiteral("Probe overhead on Wayland: round trip (wl_display.sync) p50 %1 ms, key frame seen "
                              "minus compositor's commit stamp %2 ms (mean of %3 keys)\n")
                   .arg(formatMs(overhead.waylandRoundTripP50Ms, 3), formatMs(overhead.probeMinusCompositorMeanMs, 3))
                   .arg(overhead.waylandKeySamples);
    return out;
}

// The key names are what fromJson() and other tools look up, so a change in the layout calls for a
// new reportFormatVersion. QJsonObject sorts its keys, which means the order of the entries here
// does not show in the output.
QJsonObject toJson(const Report &report)
{
    QJsonArray runs;
    for (const RunResult &run : report.runs) {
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
            {QStringLiteral("keyToPaint"), measureJson(report, run, Measure::Key)},
            {QStringLiteral("wheelToPaint"), measureJson(report, run, Measure::Wheel)},
        };
        // Runs of other programs go without these keys, so their absence does not read as a trace
        // that failed.
        if (run.configuration.program == QLatin1String("traced")) {
            runObject.insert(QStringLiteral("traceError"), run.traceError);
            runObject.insert(QStringLiteral("traceCostPerDeliveryNs"), jsonNumber(run.traceCostPerDeliveryNs));
        }
        runs.append(runObject);
    }
    const Overhead overhead = estimateOverhead(report);
    QJsonArray traceOverheadJson;
    // Each entry must point at its traced run, since the label is read through that pointer.
    for (const TraceOverhead &traced : traceOverheads(report)) {
        traceOverheadJson.append(QJsonObject{
            {QStringLiteral("configuration"), traced.traced->configuration.label()},
            {QStringLiteral("keyP50DifferenceMs"), jsonNumber(traced.p50DifferenceMs)},
            {QStringLiteral("keyP98DifferenceMs"), jsonNumber(traced.p98DifferenceMs)},
            {QStringLiteral("keyPairedMedianDifferenceMs"), jsonNumber(traced.pairedMedianDifferenceMs)},
            {QStringLiteral("keyPairs"), traced.pairs},
            {QStringLiteral("recordingPerKeyMs"), jsonNumber(traced.recordingPerKeyMs)},
        });
    }
    // The single round trips are written beside their median, so that a reader can compute the
    // median again.
    QJsonArray roundTrips;
    for (double value : report.roundTripMs)
        roundTrips.append(value);
    QJsonArray waylandRoundTrips;
    for (double value : report.waylandRoundTripMs)
        waylandRoundTrips.append(value);
    // The seed is widened to qint64 because QJsonValue has no unsigned constructor, and a seed
    // such as 4000000000 would not fit an int.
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

// An absent measure or "samples" key yields an empty list, because toObject() and toArray() return
// empty values for anything of another type.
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

// An empty object, as from a run without that load, leaves both figures NaN.
LoadFigures loadFrom(const QJsonObject &object)
{
    LoadFigures load;
    load.passesPerSecond = numberFrom(object.value(QLatin1String("passesPerSecond")));
    load.cpuPercent = numberFrom(object.value(QLatin1String("cpuPercent")));
    return load;
}

} // namespace

// Needs both pointers to be valid. The report is left untouched when the tool, the runs or the
// version is refused, but a bad run further down returns false with the report partly filled, so a
// caller must not use it then. The error is written on failure only.
bool fromJson(const QJsonObject &json, Report *report, QString *error)
{
    if (json.value(QLatin1String("tool")).toString() != QLatin1String("loadbed-probe")
        || !json.value(QLatin1String("runs")).isArray()) {
        *error = QStringLiteral("not a report of loadbed-probe");
        return false;
    }
    // Written before the field existed: version 1.
    const int version = json.value(QLatin1String("formatVersion")).toInt(1);
    // The match is exact, so newer layouts are refused as well as older ones. A report without the
    // field counts as version 1, and 1 is not 2.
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
    // Read as a double, since toInt() gives its default of 0 for a number beyond the range of int,
    // such as 4000000000.
    report->seed = quint32(json.value(QLatin1String("seed")).toDouble());
    // The medians and means beside this list are not read, because estimateOverhead() works them
    // out again from the raw values.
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
        // The array becomes a list of variants and then one of strings, which undoes the loop over
        // the steps in toJson().
        run.stepsReached = object.value(QLatin1String("stepsReached")).toVariant().toStringList();
        run.startToMapMs = numberFrom(object.value(QLatin1String("startToMapMs")));
        run.releaseToDialogMapMs = numberFrom(object.value(QLatin1String("releaseToDialogMapMs")));
        run.escapeToUnmapMs = numberFrom(object.value(QLatin1String("escapeToUnmapMs")));
        run.closeToExitMs = numberFrom(object.value(QLatin1String("closeToExitMs")));
        run.idle = loadFrom(object.value(QLatin1String("idle")).toObject());
        run.dialog = loadFrom(object.value(QLatin1String("dialog")).toObject());
        // The default of -1 keeps an absent size apart from 0, and formatKiBAsMiB() prints it as
        // "-".
        run.peakResidentKiB = static_cast<long long>(object.value(QLatin1String("peakResidentKiB")).toDouble(-1));
        // Here too -1 means there is no status to show, while 0 is a real exit status.
        run.exitStatus = object.value(QLatin1String("exitStatus")).toInt(-1);
        run.keySamples = samplesFrom(object.value(QLatin1String("keyToPaint")).toObject());
        run.wheelSamples = samplesFrom(object.value(QLatin1String("wheelToPaint")).toObject());
        // The three names make up the label and the match with a twin, so a run lacking one cannot
        // be placed. Runs accepted so far are already in the list, so with two of them stored the
        // message speaks of run 3.
        if (run.configuration.build.isEmpty() || run.configuration.dispatcher.isEmpty()
            || run.configuration.program.isEmpty()) {
            *error = QStringLiteral("run %1 names no build, dispatcher or program").arg(report->runs.size() + 1);
            return false;
        }
        report->runs << run;
    }
    return true;
}

} // namespace probe
