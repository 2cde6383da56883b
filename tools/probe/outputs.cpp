/*
 * Decides which outputs a report has, checks their places and writes them. The functions share
 * OutputPaths, whose flags and paths select the outputs. Names have to be filled in first, with
 * nameByTime() and tracesBeside() for the defaults; checkOutputs() then comes before measuring and
 * writeOutputs() after it. The conditions in files() and writeOutputs() mirror each other, in the
 * same order, so an output added to one belongs in the other.
 */
#include "outputs.h"

#include "atomicfile.h"
#include "chart.h"
#include "commandline.h"
#include "csvexport.h"
#include "jsonreport.h"
#include "markdownexport.h"
#include "scanchart.h"
#include "textreport.h"
#include "timeline.h"
#include "traceevents.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <vector>

namespace probe {

QStringList OutputPaths::files() const
{
    QStringList files{json};
    if (tableAndChart)
        files << chart;
    if (tableAndChart && !scanChart.isEmpty())
        files << scanChart;
    if (hasTimeline())
        files << timeline;
    for (const QString &path : {csv, markdown, traceEvents}) {
        if (!path.isEmpty())
            files << path;
    }
    return files;
}

bool OutputPaths::onStandardOutput() const
{
    const QStringList all = files();
    return std::any_of(all.cbegin(), all.cend(), cli::isStandardOutput);
}

void nameByTime(OutputPaths *paths)
{
    // The clock is read once, so all names share one stem. scanChart is not set here.
    const QString stem = QStringLiteral("loadbed-probe-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    paths->json = stem + QStringLiteral(".json");
    paths->chart = stem + QStringLiteral(".png");
    paths->timeline = stem + QStringLiteral("-timeline.png");
    paths->traces = stem + QStringLiteral(".traces");
}

QString tracesBeside(const QString &json)
{
    const QString suffix = QStringLiteral(".json");
    // "out/run.JSON" gives "out/run.traces"; a name without the suffix, "run", gives "run.traces".
    const QString stem = json.endsWith(suffix, Qt::CaseInsensitive) ? json.chopped(suffix.size()) : json;
    return stem + QStringLiteral(".traces");
}

int checkOutputs(const OutputPaths &paths, QString *error)
{
    QStringList files = paths.files();
    // Standard output is no file to check or to create.
    files.removeAll(QStringLiteral("-"));
    for (const QString &path : std::as_const(files)) {
        if (!cli::isOutputPath(path, error))
            return cli::BadCommandLine;
        if (!paths.force && QFileInfo::exists(path)) {
            *error = QStringLiteral("%1 is there already; name another file, or replace it with --force").arg(path);
            return cli::BadCommandLine;
        }
    }
    const QFileInfo traces(paths.traces);
    const bool keeping = paths.traced && !paths.traces.isEmpty();
    // Comes before the test for --force, which does not help here: a file or a symbolic link in
    // the directory's place is refused either way.
    if (keeping && traces.exists() && (!traces.isDir() || traces.isSymLink())) {
        *error = QStringLiteral("%1 is there and is no directory to keep the traces in; name another report").arg(paths.traces);
        return cli::BadCommandLine;
    }
    if (keeping && traces.exists() && !paths.force) {
        *error = QStringLiteral("%1 is there already; name another report, or replace the traces in it with --force")
                     .arg(paths.traces);
        return cli::BadCommandLine;
    }
    // Where the directory can be made, so can the report beside it.
    if (keeping && !traces.exists())
        files << paths.traces;
    // A second pass, so that nothing is tried on the disk until every name has passed the checks
    // above.
    for (const QString &path : std::as_const(files)) {
        if (!cli::canWriteAtomically(path, error))
            return cli::SetupFailed;
    }
    return cli::Done;
}

int writeOutputs(const Report &report, const QStringList &left, const OutputPaths &paths)
{
    // Without --force the writers are told to keep as well, for a file that appeared since
    // checkOutputs().
    const cli::Existing existing = paths.force ? cli::Existing::Replace : cli::Existing::Keep;
    std::vector<std::unique_ptr<ReportWriter>> writers;
    if (paths.tableAndChart)
        writers.push_back(std::make_unique<TextReportWriter>(paths.onStandardOutput()));
    writers.push_back(std::make_unique<JsonReportWriter>(paths.json, existing));
    if (paths.tableAndChart)
        writers.push_back(std::make_unique<ChartWriter>(paths.chart, existing));
    if (paths.tableAndChart && !paths.scanChart.isEmpty())
        writers.push_back(std::make_unique<ScanChartWriter>(paths.scanChart, existing));
    if (paths.hasTimeline())
        writers.push_back(std::make_unique<TimelineWriter>(paths.timeline, existing));
    if (!paths.csv.isEmpty())
        writers.push_back(std::make_unique<CsvExportWriter>(paths.csv, existing));
    if (!paths.markdown.isEmpty())
        writers.push_back(std::make_unique<MarkdownExportWriter>(paths.markdown, existing));
    if (!paths.traceEvents.isEmpty())
        writers.push_back(std::make_unique<TraceEventsWriter>(paths.traceEvents, existing));

    const ReportFigures figures(report);
    QString error;
    for (const std::unique_ptr<ReportWriter> &writer : writers) {
        // The first failure ends the writing; outputs written before it stay.
        if (!writer->write(figures, &error))
            return cli::fail(cli::SetupFailed, error);
    }
    if (paths.tableAndChart) {
        QStringList files = paths.files();
        // The anchors limit this to a name that is just "-", leaving the hyphens in other names
        // alone.
        files.replaceInStrings(QRegularExpression(QStringLiteral("^-$")), QStringLiteral("standard output"));
        // The JSON and the chart are both listed here, so at least one name remains for the first
        // part.
        const QString last = files.takeLast();
        cli::warn(QStringLiteral("wrote %1 and %2").arg(files.join(QLatin1String(", ")), last));
    }
    // Anything in left makes the status StepFailed, even when every run succeeded.
    return report.allSucceeded() && left.isEmpty() ? cli::Done : cli::StepFailed;
}

} // namespace probe
