#ifndef LOADBED_PROBE_TRACEDLOADTABLE_H
#define LOADBED_PROBE_TRACEDLOADTABLE_H

#include "figures.h"

#include <QString>

namespace probe {

// The passes and load-timer slots per second of the runs whose program
// counts them itself (the traced program, the load variant), at rest and
// under the wheel stream; empty when no run has them.
QString formatTracedLoadTable(const ReportFigures &figures);

} // namespace probe

#endif // LOADBED_PROBE_TRACEDLOADTABLE_H
