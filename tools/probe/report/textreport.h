#ifndef LOADBED_PROBE_TEXTREPORT_H
#define LOADBED_PROBE_TEXTREPORT_H

#include "reportwriter.h"

#include <QString>

namespace probe {

// Fixed-width text for a terminal: a table of the run's steps and load, a
// table of the latencies beside their floors, the failures, the phases of
// the traced runs, the overhead.
QString formatReport(const ReportFigures &figures);

// The text on standard output.
class TextReportWriter : public ReportWriter
{
public:
    bool write(const ReportFigures &figures, QString *error) const override;
};

} // namespace probe

#endif // LOADBED_PROBE_TEXTREPORT_H
