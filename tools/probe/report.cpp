#include "report.h"

#include <QJsonArray>
#include <QJsonValue>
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

QJsonObject measureJson(const Report &report, const RunResult &run, Measure measure)
{
    const QList<Sample> &samples = measure == Measure::Key ? run.keySamples : run.wheelSamples;
    QJsonArray sampleArray;
    for (const Sample &sample : samples) {
        sampleArray.append(QJsonObject{
            {QStringLiteral("waitMs"), sample.waitMs},
            {QStringLiteral("latencyMs"), sample.latencyMs},
            {QStringLiteral("echoMs"), jsonNumber(sample.echoMs)},
            {QStringLiteral("serverLatencyMs"), jsonNumber(sample.serverLatencyMs)},
        });
    }
    return QJsonObject{
        {QStringLiteral("summary"), summaryJson(summarize(latencies(samples)))},
        {QStringLiteral("floorMs"), jsonNumber(physicalFloorMs(report.runs, run, measure))},
        {QStringLiteral("samples"), sampleArray},
    };
}

QJsonObject loadJson(const LoadFigures &load)
{
    return QJsonObject{
        {QStringLiteral("passesPerSecond"), jsonNumber(load.passesPerSecond)},
        {QStringLiteral("cpuPercent"), jsonNumber(load.cpuPercent)},
    };
}

// Columns of text, the first left-aligned, the others right-aligned.
class TextTable
{
public:
    void addRow(const QStringList &cells) { rows << cells; }

    QString text() const
    {
        QList<int> widths;
        for (const QStringList &row : rows) {
            for (int i = 0; i < row.size(); ++i) {
                if (i == widths.size())
                    widths << 0;
                widths[i] = std::max(widths[i], int(row.at(i).size()));
            }
        }
        QString out;
        for (const QStringList &row : rows) {
            QString line;
            for (int i = 0; i < row.size(); ++i) {
                if (i == 0)
                    line += row.at(i).leftJustified(widths.at(i));
                else
                    line += QStringLiteral("  ") + row.at(i).rightJustified(widths.at(i));
            }
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
            out += line + QLatin1Char('\n');
        }
        return out;
    }

private:
    QList<QStringList> rows;
};

QString formatCount(double value)
{
    return qIsNaN(value) ? QStringLiteral("-") : QString::number(value, 'f', 1);
}

QString formatKiBAsMiB(long long kib)
{
    return kib < 0 ? QStringLiteral("-") : QString::number(double(kib) / 1024.0, 'f', 1);
}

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

bool Report::allSucceeded() const
{
    return std::all_of(runs.cbegin(), runs.cend(),
                       [](const RunResult &run) { return run.succeeded(); });
}

double physicalFloorMs(const QList<RunResult> &runs, const RunResult &run, Measure measure)
{
    if (run.configuration.program == QLatin1String("twin"))
        return qQNaN();
    const RunResult *twin = twinOf(runs, run);
    if (!twin)
        return qQNaN();
    const LatencySummary twinSummary =
        measure == Measure::Key ? twin->keySummary() : twin->wheelSummary();
    return halfBlockMs + twinSummary.p50;  // NaN stays NaN
}

Overhead::Overhead()
    : roundTripP50Ms(qQNaN()), echoP50Ms(qQNaN()), probeMinusServerMeanMs(qQNaN()),
      waylandRoundTripP50Ms(qQNaN()), probeMinusCompositorMeanMs(qQNaN())
{
}

Overhead estimateOverhead(const Report &report)
{
    Overhead overhead;
    overhead.roundTripP50Ms = summarize(report.roundTripMs).p50;
    overhead.waylandRoundTripP50Ms = summarize(report.waylandRoundTripMs).p50;
    QList<double> echoes;
    double differenceSum = 0;
    double compositorDifferenceSum = 0;
    for (const RunResult &run : report.runs) {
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
            if (!qIsNaN(sample.serverLatencyMs)) {
                differenceSum += sample.latencyMs - sample.serverLatencyMs;
                ++overhead.keySamples;
            }
        }
    }
    overhead.echoP50Ms = summarize(echoes).p50;
    if (overhead.keySamples > 0)
        overhead.probeMinusServerMeanMs = differenceSum / overhead.keySamples;
    if (overhead.waylandKeySamples > 0)
        overhead.probeMinusCompositorMeanMs = compositorDifferenceSum / overhead.waylandKeySamples;
    return overhead;
}

QString formatMs(double value, int decimals)
{
    return qIsNaN(value) ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

QString formatReport(const Report &report)
{
    TextTable steps;
    steps.addRow({QStringLiteral("configuration"), QStringLiteral("start>map"),
                  QStringLiteral("idle pass/s"), QStringLiteral("idle cpu%"),
                  QStringLiteral("dialog pass/s"), QStringLiteral("dialog cpu%"),
                  QStringLiteral("peak MiB"), QStringLiteral("release>map"),
                  QStringLiteral("esc>unmap"), QStringLiteral("close>exit"),
                  QStringLiteral("status")});
    for (const RunResult &run : report.runs) {
        steps.addRow({run.configuration.label(), formatMs(run.startToMapMs),
                      formatCount(run.idle.passesPerSecond), formatCount(run.idle.cpuPercent),
                      formatCount(run.dialog.passesPerSecond),
                      formatCount(run.dialog.cpuPercent), formatKiBAsMiB(run.peakResidentKiB),
                      formatMs(run.releaseToDialogMapMs), formatMs(run.escapeToUnmapMs),
                      formatMs(run.closeToExitMs),
                      run.exitStatus < 0 ? QStringLiteral("-") : QString::number(run.exitStatus)});
    }

    TextTable latency;
    latency.addRow({QStringLiteral("configuration"), QStringLiteral("key p50"),
                    QStringLiteral("p75"), QStringLiteral("p98"), QStringLiteral("max"),
                    QStringLiteral("floor"), QStringLiteral("wheel p50"), QStringLiteral("p75"),
                    QStringLiteral("p98"), QStringLiteral("max"), QStringLiteral("floor")});
    for (const RunResult &run : report.runs) {
        QStringList row{run.configuration.label()};
        for (Measure measure : {Measure::Key, Measure::Wheel}) {
            const LatencySummary summary =
                measure == Measure::Key ? run.keySummary() : run.wheelSummary();
            row << formatMs(summary.p50) << formatMs(summary.p75) << formatMs(summary.p98)
                << formatMs(summary.max) << formatMs(physicalFloorMs(report.runs, run, measure));
        }
        latency.addRow(row);
    }

    QString out = QStringLiteral("Steps and load (times in ms)\n") + steps.text()
        + QStringLiteral("\nInput to next paint of the dialog, ms (%1 samples each; floor = %2 ms + twin p50)\n")
              .arg(report.samplesPerMeasure)
              .arg(halfBlockMs, 0, 'f', 0)
        + latency.text();

    for (const RunResult &run : report.runs) {
        if (!run.succeeded()) {
            out += QStringLiteral("\nFAILED %1 at step %2: %3\n")
                       .arg(run.configuration.label(), run.failedStep, run.error);
        }
    }

    const Overhead overhead = estimateOverhead(report);
    out += QStringLiteral("\nProbe overhead: X11 round trip p50 %1 ms, key echo p50 %2 ms, "
                          "probe minus server clock %3 ms (mean of %4 keys)\n")
               .arg(formatMs(overhead.roundTripP50Ms, 3), formatMs(overhead.echoP50Ms, 3),
                    formatMs(overhead.probeMinusServerMeanMs, 2))
               .arg(overhead.keySamples);
    if (!report.waylandRoundTripMs.isEmpty())
        out += QStringLiteral("Probe overhead on Wayland: round trip (wl_display.sync) p50 %1 ms, key frame seen "
                              "minus compositor's commit stamp %2 ms (mean of %3 keys)\n")
                   .arg(formatMs(overhead.waylandRoundTripP50Ms, 3), formatMs(overhead.probeMinusCompositorMeanMs, 3))
                   .arg(overhead.waylandKeySamples);
    return out;
}

QJsonObject toJson(const Report &report)
{
    QJsonArray runs;
    for (const RunResult &run : report.runs) {
        QJsonArray reached;
        for (const QString &step : run.stepsReached)
            reached.append(step);
        runs.append(QJsonObject{
            {QStringLiteral("build"), run.configuration.build},
            {QStringLiteral("dispatcher"), run.configuration.dispatcher},
            {QStringLiteral("program"), run.configuration.program},
            {QStringLiteral("accessibility"), run.configuration.accessibility},
            {QStringLiteral("platform"), run.configuration.platform},
            {QStringLiteral("executable"), run.configuration.executable},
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
        });
    }
    const Overhead overhead = estimateOverhead(report);
    QJsonArray roundTrips;
    for (double value : report.roundTripMs)
        roundTrips.append(value);
    QJsonArray waylandRoundTrips;
    for (double value : report.waylandRoundTripMs)
        waylandRoundTrips.append(value);
    return QJsonObject{
        {QStringLiteral("tool"), QStringLiteral("loadbed-probe")},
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
    };
}

} // namespace probe
