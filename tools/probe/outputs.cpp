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

int checkOutputs(const OutputPaths &paths, QString *error)
{
    const QStringList files = paths.files();
    for (const QString &path : files) {
        if (!cli::isOutputPath(path, error))
            return cli::BadCommandLine;
    }
    for (const QString &path : files) {
        if (!cli::canWriteAtomically(path, error))
            return cli::SetupFailed;
    }
    return cli::Done;
}

int writeOutputs(const Report &report, const QStringList &left, const OutputPaths &paths)
{
    std::vector<std::unique_ptr<ReportWriter>> writers;
    if (paths.tableAndChart)
        writers.push_back(std::make_unique<TextReportWriter>());
    writers.push_back(std::make_unique<JsonReportWriter>(paths.json));
    if (paths.tableAndChart)
        writers.push_back(std::make_unique<ChartWriter>(paths.chart));
    if (paths.tableAndChart && !paths.scanChart.isEmpty())
        writers.push_back(std::make_unique<ScanChartWriter>(paths.scanChart));
    if (paths.hasTimeline())
        writers.push_back(std::make_unique<TimelineWriter>(paths.timeline));
    if (!paths.csv.isEmpty())
        writers.push_back(std::make_unique<CsvExportWriter>(paths.csv));
    if (!paths.markdown.isEmpty())
        writers.push_back(std::make_unique<MarkdownExportWriter>(paths.markdown));
    if (!paths.traceEvents.isEmpty())
        writers.push_back(std::make_unique<TraceEventsWriter>(paths.traceEvents));

    const ReportFigures figures(report);
    QString error;
    for (const std::unique_ptr<ReportWriter> &writer : writers) {
        if (!writer->write(figures, &error))
            return cli::fail(cli::SetupFailed, error);
    }
    if (paths.tableAndChart) {
        QStringList files = paths.files();
        const QString last = files.takeLast();
        cli::warn(QStringLiteral("wrote %1 and %2").arg(files.join(QLatin1String(", ")), last));
    }
    return report.allSucceeded() && left.isEmpty() ? cli::Done : cli::StepFailed;
}

} // namespace probe
