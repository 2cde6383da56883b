#ifndef LOADBED_PROBE_TEXTREPORT_H
#define LOADBED_PROBE_TEXTREPORT_H

#include "reportwriter.h"

#include <QString>

namespace probe {

// Fixed-width text for a terminal: a table of the run's steps and load, a
// table of the latencies beside their floors, the failures, the phases of
// the traced runs, the overhead.
QString formatReport(const ReportFigures &figures);

// A build's own Qt as far as its qt.info tells: "Qt 6.4.2, bookworm
// 6.4.2+dfsg-21, patches 0001-a.patch (5d41)".
QString describeOwnQt(const OwnQt &qt);

// What a floor is, with the mean wait of each of the report's loads as
// they say them: "mean wait for the block as measured (sleep:10: 5.0 ms) +
// twin p50".
QString describeFloor(const ReportFigures &figures);

// The text on standard output, or on standard error where an output of
// the report takes standard output.
class TextReportWriter : public ReportWriter
{
public:
    explicit TextReportWriter(bool onStandardError = false);
    bool write(const ReportFigures &figures, QString *error) const override;

private:
    bool onStandardError;
};

} // namespace probe

#endif // LOADBED_PROBE_TEXTREPORT_H
