#ifndef LOADBED_PROBE_WAYLANDPHASETABLE_H
#define LOADBED_PROBE_WAYLANDPHASETABLE_H

#include "figures.h"

#include <QString>

namespace probe {

// Where the time after the paint went in the traced Wayland runs, and in
// which pass of the GUI thread's loop the connection carried the input in
// and the frame out; empty without such runs.
QString formatWaylandPhaseTable(const ReportFigures &figures);

} // namespace probe

#endif // LOADBED_PROBE_WAYLANDPHASETABLE_H
