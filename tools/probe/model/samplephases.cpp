#include "samplephases.h"

#include <QtNumeric>

namespace probe {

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
    return restOfBlockMs + furtherSlotsMs + handlingMs + paintMs + toDamageMs;
}

} // namespace probe
