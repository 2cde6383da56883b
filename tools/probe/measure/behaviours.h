#ifndef LOADBED_PROBE_BEHAVIOURS_H
#define LOADBED_PROBE_BEHAVIOURS_H

#include "desktopdriver.h"

#include <QPoint>
#include <QStringList>

namespace probe {

struct RunContext;

// The behaviour checks, by name, in the order a run takes them; those that
// can end the program come last.
QStringList behaviourNames();

// Takes each check that the run's options name, its trials one after the
// other, with the dialog open over window and holding the keyboard, the
// pointer at parking, off both windows, where each trial leaves it again.
// A trial starts from a known state, the list at its top with its first
// entry current, and its outcome is what the screen shows, as a user would
// judge it; one that cannot reach its start fails with the reason. Returns
// the dialog open at the end, which a toolkit may have shown in a new
// window.
// Only the checks that leave the program as they found it.
drive::WindowId checkBehaviours(RunContext &context, drive::WindowId window, drive::WindowId dialog,
                                QPoint parking);
// Those that may end the program or close its window, for a run that has
// taken its samples and goes on to close the dialog and the window, which
// then may have gone.
void checkClosingBehaviours(RunContext &context, drive::WindowId window, drive::WindowId dialog, QPoint parking);

} // namespace probe

#endif // LOADBED_PROBE_BEHAVIOURS_H
