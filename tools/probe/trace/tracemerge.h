#ifndef LOADBED_PROBE_TRACEMERGE_H
#define LOADBED_PROBE_TRACEMERGE_H

#include "result.h"
#include "trace.h"

#include <QByteArray>

namespace probe {

// Splits every key and wheel sample of the run by the traced program's
// records. A trace that cannot be read leaves the samples as they are, with
// no phases, and says why in run->traceError; returns whether it was read.
bool mergeTrace(const QByteArray &text, const TraceExpectation &expected, RunResult *run);

} // namespace probe

#endif // LOADBED_PROBE_TRACEMERGE_H
