#include "outputs.h"

#include "chart.h"
#include "commandline.h"
#include "jsonreport.h"
#include "textreport.h"
#include "timeline.h"

#include <QFileInfo>

#include <memory>
#include <vector>

namespace probe {

namespace {

bool isWritable(const QString &path, QString *error)
{
    const QFileInfo file(path);
    const QFileInfo directory(file.absolutePath());
    if (file.exists() ? file.isFile() && file.isWritable() : directory.isDir() && directory.isWritable())
        return true;
    *error = QStringLiteral("cannot write %1").arg(path);
    return false;
}

} // namespace

bool checkOutputs(const OutputPaths &paths, QString *error)
{
    return isWritable(paths.json, error) && (!paths.tableAndChart || isWritable(paths.chart, error))
        && (!paths.traced || isWritable(paths.timeline, error));
}

int writeOutputs(const Report &report, const QStringList &left, const OutputPaths &paths)
{
    std::vector<std::unique_ptr<ReportWriter>> writers;
    if (paths.tableAndChart)
        writers.push_back(std::make_unique<TextReportWriter>());
    writers.push_back(std::make_unique<JsonReportWriter>(paths.json));
    if (paths.tableAndChart)
        writers.push_back(std::make_unique<ChartWriter>(paths.chart));
    if (paths.hasTimeline())
        writers.push_back(std::make_unique<TimelineWriter>(paths.timeline));

    const ReportFigures figures(report);
    QString error;
    for (const std::unique_ptr<ReportWriter> &writer : writers) {
        if (!writer->write(figures, &error))
            return cli::fail(cli::SetupFailed, error);
    }
    if (paths.tableAndChart) {
        cli::warn(paths.hasTimeline()
                      ? QStringLiteral("wrote %1, %2 and %3").arg(paths.json, paths.chart, paths.timeline)
                      : QStringLiteral("wrote %1 and %2").arg(paths.json, paths.chart));
    }
    return report.allSucceeded() && left.isEmpty() ? cli::Done : cli::StepFailed;
}

} // namespace probe
