#ifndef LOADBED_PROBE_COMPARECOMMAND_H
#define LOADBED_PROBE_COMPARECOMMAND_H

#include <QStringList>

namespace probe {

// --compare A.json B.json, each optionally :BUILD, each side one report or
// several (A1.json,A2.json): the change of key and wheel to paint per
// configuration in both, on stdout; with loadPairs (--pair-loads A=B) the
// runs of those loads too. Returns the status to exit with.
int compareCommand(const QStringList &arguments, const QStringList &loadPairs = {});

} // namespace probe

#endif // LOADBED_PROBE_COMPARECOMMAND_H
