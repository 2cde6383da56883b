/*
 * Calls dieWithParent() in the forked child before the program runs, through a modifier in Qt 6
 * and a virtual hook in Qt 5.
 */
#include "boundprocess.h"

#include "childprocess.h"

#include <unistd.h>

namespace drive {

BoundProcess::BoundProcess(QObject *parent)
    : QProcess(parent), starter(getpid())
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    setChildProcessModifier([starter = starter] { dieWithParent(starter); });
#endif
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
void BoundProcess::setupChildProcess()
{
    dieWithParent(starter);
}
#endif

} // namespace drive
