#ifndef LOADBED_PROBE_TRACEDLOADTABLE_H
#define LOADBED_PROBE_TRACEDLOADTABLE_H

#include "figures.h"

#include <QString>

namespace probe {

// The traced runs' passes and load-timer slots per second, as each program
// counted them, at rest and under the wheel stream; empty when no run was
// traced.
QString formatTracedLoadTable(const ReportFigures &figures);

} // namespace probe

#endif // LOADBED_PROBE_TRACEDLOADTABLE_H
