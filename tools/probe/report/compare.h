#ifndef LOADBED_PROBE_COMPARE_H
#define LOADBED_PROBE_COMPARE_H

#include "comparison.h"

#include <QList>
#include <QString>

namespace probe {

QString figureName(Figure figure);

QString formatComparison(const ComparedSide &before, const ComparedSide &after,
                         const QList<ConfigurationChange> &changes, const QList<LoadPair> &loadPairs = {});

} // namespace probe

#endif // LOADBED_PROBE_COMPARE_H
