/*
 * Stops the first timer found among the window's direct children, ignoring timers nested deeper.
 */
#include "testbedload.h"

#include "test.h"

#include <QTimer>

bool stopTestBedLoad(TestWindow *window)
{
    auto *loadTimer = window->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    if (!loadTimer)
        return false;
    loadTimer->stop();
    return true;
}
