#ifndef LOADBED_PROBE_POOLEDBEHAVIOURS_H
#define LOADBED_PROBE_POOLEDBEHAVIOURS_H

#include "repeats.h"

#include <QList>
#include <QString>

namespace probe {

// One behaviour check of one configuration over all its repeats: how many
// of all their trials held.
struct PooledBehaviour
{
    QString name;
    Configuration configuration;  // as its first repeat has it
    QString qtVersion;
    int runs = 0;
    int trials = 0;
    int held = 0;
};

// Each configuration's checks in the order of poolRepeats(), each check in
// the order its runs took them.
QList<PooledBehaviour> poolBehaviours(const QList<PooledConfiguration> &pooled);

} // namespace probe

#endif // LOADBED_PROBE_POOLEDBEHAVIOURS_H
