#ifndef LOADBED_PROBE_COMPARE_H
#define LOADBED_PROBE_COMPARE_H

#include "comparison.h"

#include <QList>
#include <QString>

namespace probe {

QString figureName(Figure figure);

QString formatComparison(const ComparedReport &before, const ComparedReport &after,
                         const QList<ConfigurationChange> &changes);

} // namespace probe

#endif // LOADBED_PROBE_COMPARE_H
