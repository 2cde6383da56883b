#ifndef LOADBED_PROBE_TRACEDLOAD_H
#define LOADBED_PROBE_TRACEDLOAD_H

#include "result.h"
#include "trace.h"

namespace probe {

// The traced program's own count of its passes and its load timer's slots
// in the window of a load that the probe measured from outside.
void countTracedLoad(const Trace &trace, LoadFigures *load);

} // namespace probe

#endif // LOADBED_PROBE_TRACEDLOAD_H
