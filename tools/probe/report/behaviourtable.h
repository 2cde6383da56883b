#ifndef LOADBED_PROBE_BEHAVIOURTABLE_H
#define LOADBED_PROBE_BEHAVIOURTABLE_H

#include "figures.h"

#include <QString>

namespace probe {

// The behaviour checks, one row per configuration and check, for the text
// report; empty when no run took one.
QString formatBehaviourTable(const ReportFigures &figures);

} // namespace probe

#endif // LOADBED_PROBE_BEHAVIOURTABLE_H
