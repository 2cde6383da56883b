#ifndef LOADBED_PROBE_JSONREPORT_H
#define LOADBED_PROBE_JSONREPORT_H

#include "atomicfile.h"
#include "reportwriter.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <utility>

namespace probe {

// The version of the JSON layout, written into every report. 2 added the Qt
// each run loaded and the root it ran in, 3 whether a signal cut the matrix
// short, 4 the repeats and the context the runs were taken in, 5 the
// behaviour checks, 6 what an analysis of a traced run's kept trace needs (the
// trace, the samples' and loads' times on the probe's clock, the phases'
// loop records); a report without the field is of version 1. Its fields are
// described in loadbed-probe-report.schema.json beside this file. Every field
// but the figures computed from the others reads back, and a report read
// writes the same text again.
constexpr int reportFormatVersion = 6;
// The oldest version this probe still reads.
constexpr int oldestReadableFormatVersion = 2;

// Every figure and every sample, for other tools; the kept traces named
// from reportDirectory (empty: the current directory).
QJsonObject toJson(const ReportFigures &figures, const QString &reportDirectory = QString());

// A report as toJson() wrote it. False, with a message, for JSON that is no
// report of this tool or one of a version it does not read, or one whose
// fields are not of their types or out of any plausible range; the message
// names the field ("runs[3].keyToPaint.samples[12].latencyMs: not a number").
// The kept traces are named from reportDirectory, the report's.
bool fromJson(const QJsonObject &json, Report *report, QString *error, const QString &reportDirectory = QString());
// The same, checked alike, but each run's samples kept as their latencies
// only, key and wheel, one pair per run in the order of report->runs, the
// runs' sample lists left empty: what a compare needs, in a twentieth of
// the memory.
using RunLatencies = std::pair<QList<double>, QList<double>>;
bool fromJson(const QJsonObject &json, Report *report, QList<RunLatencies> *latencies, QString *error);

// The largest report file read: half a million samples as the probe writes
// them (116 MB), thousands of times what a matrix of the default 60 samples
// holds. Anything larger is no report of this probe, and would take
// gigabytes to parse.
constexpr qint64 maximumReportBytes = qint64(128) * 1024 * 1024;

class JsonReportWriter : public ReportWriter
{
public:
    // path "-" is standard output.
    explicit JsonReportWriter(const QString &path, cli::Existing existing = cli::Existing::Replace);
    bool write(const ReportFigures &figures, QString *error) const override;

private:
    QString path;
    cli::Existing existing;
};

} // namespace probe

#endif // LOADBED_PROBE_JSONREPORT_H
