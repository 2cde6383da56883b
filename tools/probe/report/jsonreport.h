#ifndef LOADBED_PROBE_JSONREPORT_H
#define LOADBED_PROBE_JSONREPORT_H

#include "reportwriter.h"

#include <QJsonObject>
#include <QString>

namespace probe {

// The version of the JSON layout, written into every report. 2 added the Qt
// each run loaded and the root it ran in; a report without the field is
// of version 1.
constexpr int reportFormatVersion = 2;

// Every figure and every sample, for other tools.
QJsonObject toJson(const ReportFigures &figures);

// A report as toJson() wrote it. False, with a message, for JSON that is no
// report of this tool or one of another format version.
bool fromJson(const QJsonObject &json, Report *report, QString *error);

class JsonReportWriter : public ReportWriter
{
public:
    explicit JsonReportWriter(const QString &path);
    bool write(const ReportFigures &figures, QString *error) const override;

private:
    QString path;
};

} // namespace probe

#endif // LOADBED_PROBE_JSONREPORT_H
