#ifndef LOADBED_PROBE_PHASETABLE_H
#define LOADBED_PROBE_PHASETABLE_H

#include "figures.h"

#include <QString>

namespace probe {

// The phase table and the overhead check of the traced runs, for the text
// report; empty when no run was traced.
QString formatPhaseReport(const ReportFigures &figures);

} // namespace probe

#endif // LOADBED_PROBE_PHASETABLE_H
