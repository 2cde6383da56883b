#ifndef LOADBED_PROBE_REPORTWRITER_H
#define LOADBED_PROBE_REPORTWRITER_H

#include "figures.h"

#include <QString>

namespace probe {

// One output of a report, one class per format. They all read the figures
// computed once for the report; none computes a figure of its own.
class ReportWriter
{
public:
    ReportWriter() = default;
    virtual ~ReportWriter();
    ReportWriter(const ReportWriter &) = delete;
    ReportWriter &operator=(const ReportWriter &) = delete;

    // False, with the message to exit with, when it could not be written.
    virtual bool write(const ReportFigures &figures, QString *error) const = 0;
};

} // namespace probe

#endif // LOADBED_PROBE_REPORTWRITER_H
