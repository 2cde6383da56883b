/*
 * Starts the phases and marks of a sample as NaN, so that one nobody filled in cannot be taken for
 * a measured 0 ms.
 */
#include "samplephases.h"

#include <QtNumeric>

namespace probe {

WaylandPhases::WaylandPhases()
    : readMs(qQNaN()),
      dispatchMs(qQNaN()),
      commitMs(qQNaN()),
      flushMs(qQNaN()),
      toCommitMs(qQNaN()),
      toFlushMs(qQNaN()),
      toFrameMs(qQNaN())
{
}

Phases::Phases()
    : restOfBlockMs(qQNaN()),
      furtherSlotsMs(qQNaN()),
      handlingMs(qQNaN()),
      paintMs(qQNaN()),
      toDamageMs(qQNaN()),
      sentIntoSlotMs(qQNaN()),
      inputWakeAfterCheckMs(qQNaN()),
      xEventMs(qQNaN()),
      bridgeReplyMs(qQNaN()),
      handlingBeginMs(qQNaN()),
      handlingEndMs(qQNaN()),
      paintBeginMs(qQNaN()),
      paintEndMs(qQNaN()),
      flushEndMs(qQNaN()),
      damageMs(qQNaN())
{
}

double Phases::totalMs() const
{
    // NaN carries through the sum: one unknown phase makes the total NaN, not too small a number.
    return restOfBlockMs + furtherSlotsMs + handlingMs + paintMs + toDamageMs;
}

} // namespace probe
