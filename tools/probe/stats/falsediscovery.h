#ifndef LOADBED_PROBE_FALSEDISCOVERY_H
#define LOADBED_PROBE_FALSEDISCOVERY_H

#include <QList>

namespace probe {

struct ConfigurationChange;

// The false-discovery rate a compare holds: of the figures it marks, this
// share at most are expected to be unchanged (Benjamini and Hochberg, JRSS B
// 57, 1995); where nothing changed at all, the chance of any mark.
constexpr double falseDiscoveryRate = 0.05;

// The Benjamini-Hochberg step-up over every judged figure of the changes:
// each figure's adjusted p-value (the least false-discovery rate at which
// it would be marked) and the mark where it is below falseDiscoveryRate.
// Returns the number of figures judged.
int markChanges(QList<ConfigurationChange> *changes);

} // namespace probe

#endif // LOADBED_PROBE_FALSEDISCOVERY_H
