#ifndef LOADBED_LOADRUNNER_H
#define LOADBED_LOADRUNNER_H

#include "blockload.h"
#include "loadcountersformat.h"

#include <QObject>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

// Runs a load on the GUI thread the way the test bed runs its own: a timer
// of the load's interval, a child of the window like the test bed's, whose
// timeout reaches a slot that blocks the thread for the load's block, by a
// sleep of the thread as the test bed's slot sleeps or by a busy loop on the
// monotonic clock. A timer of the thread fires in each of its event loops,
// the dialog's nested one included. It counts the loop's passes and its own
// slots, so that a load that never gives up the CPU has a pass rate too.
class LoadRunner : public QObject
{
    Q_OBJECT

public:
    LoadRunner(const BlockLoad &load, loadcounters::Counters &counters, QWidget *window);

private:
    void block();

    BlockLoad load;
    loadcounters::Counters &counters;
};

#endif // LOADBED_LOADRUNNER_H
