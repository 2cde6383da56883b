#ifndef LOADBED_PROBE_BEHAVIOURS_H
#define LOADBED_PROBE_BEHAVIOURS_H

#include "desktopdriver.h"

#include <QPoint>
#include <QStringList>

namespace probe {

struct RunContext;

// The behaviour checks, by name, in the order a run takes them; one that
// can end the program comes last.
QStringList behaviourNames();

// Takes each check that the run's options name, its trials one after the
// other, with the dialog open over window and holding the keyboard, the
// pointer at parking, off both windows, where each trial leaves it again.
// A trial starts from a known state, the list at its top with its first
// entry current, and its outcome is what the screen shows, as a user would
// judge it; one that cannot reach its start fails with the reason. Returns
// the dialog open at the end, which a toolkit may have shown in a new
// window.
drive::WindowId checkBehaviours(RunContext &context, drive::WindowId window, drive::WindowId dialog,
                                QPoint parking);

} // namespace probe

#endif // LOADBED_PROBE_BEHAVIOURS_H
