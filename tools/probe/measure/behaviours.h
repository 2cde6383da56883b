#ifndef LOADBED_PROBE_BEHAVIOURS_H
#define LOADBED_PROBE_BEHAVIOURS_H

#include "desktopdriver.h"

#include <QPoint>
#include <QStringList>

namespace probe {

struct RunContext;

// The behaviour checks, by name, in the order a run takes them.
QStringList behaviourNames();

// Takes each check that the run's options name, its trials one after the
// other, in the open dialog, which has the keyboard, with the pointer at
// parking, off both windows, where each trial leaves it again. A trial's
// outcome is what the screen shows, as a user would judge it.
void checkBehaviours(RunContext &context, drive::WindowId dialog, QPoint parking);

} // namespace probe

#endif // LOADBED_PROBE_BEHAVIOURS_H
