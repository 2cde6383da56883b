/*
 * Adds up the outcomes of each behaviour over the runs of a configuration, giving one entry per
 * behaviour name and configuration, in the order first met.
 */
#include "pooledbehaviours.h"

#include <algorithm>

namespace probe {

QList<PooledBehaviour> poolBehaviours(const QList<PooledConfiguration> &pooled)
{
    QList<PooledBehaviour> behaviours;
    for (const PooledConfiguration &configuration : pooled) {
        // The search starts here, so a behaviour of the same name in an earlier configuration is
        // not merged.
        const qsizetype first = behaviours.size();
        for (const RunResult *run : configuration.runs) {
            for (const BehaviourOutcome &outcome : run->behaviours) {
                auto same = std::find_if(behaviours.begin() + first, behaviours.end(),
                                         [&](const PooledBehaviour &each) { return each.name == outcome.name; });
                if (same == behaviours.end()) {
                    behaviours << PooledBehaviour{outcome.name, configuration.configuration, configuration.qtVersion};
                    // Appending may move the list's storage, so the iterator is taken anew.
                    same = behaviours.end() - 1;
                }
                ++same->runs;
                same->trials += outcome.trials;
                same->held += outcome.held;
            }
        }
    }
    return behaviours;
}

} // namespace probe
