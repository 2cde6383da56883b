/*
 * Counts the loop passes and load timer slots that begin in a load's window and stores them as
 * rates per second.
 */
#include "tracedload.h"

#include <algorithm>

namespace probe {

void countTracedLoad(const Trace &trace, LoadFigures *load)
{
    // An empty window leaves the figures untouched and would otherwise divide by zero.
    if (load->toNs <= load->fromNs)
        return;
    const auto within = [load](qint64 ns) { return ns >= load->fromNs && ns < load->toNs; };
    const QList<qint64> &passes = trace.passBeginsNs();
    const auto loadSlots = std::count_if(trace.spans.cbegin(), trace.spans.cend(),
                                     [&](const TraceSpan &span) { return isLoadSlot(span) && within(span.beginNs); });
    // 120 passes in 2000000000 ns give 60 per second.
    const double seconds = double(load->toNs - load->fromNs) / 1e9;
    load->tracedPassesPerSecond = double(std::count_if(passes.cbegin(), passes.cend(), within)) / seconds;
    load->timerSlotsPerSecond = double(loadSlots) / seconds;
}

} // namespace probe
