#ifndef LOADBED_PROBE_SCANTABLE_H
#define LOADBED_PROBE_SCANTABLE_H

#include "figures.h"

#include <QString>

namespace probe {

// The lines fitted through a scan of block lengths beside the line the
// mechanism predicts, one row per scan line and input, for the text report;
// empty when no scan was measured.
QString formatScanTable(const ReportFigures &figures);

} // namespace probe

#endif // LOADBED_PROBE_SCANTABLE_H
