#include "falsediscovery.h"

#include "comparison.h"

#include <QtNumeric>

#include <algorithm>

namespace probe {

int markChanges(QList<ConfigurationChange> *changes)
{
    QList<Change *> judged;
    for (ConfigurationChange &change : *changes) {
        for (auto &[figure, value] : change.figures) {
            value.adjustedP = qQNaN();
            if (value.isJudged())
                judged << &value;
        }
    }
    std::stable_sort(judged.begin(), judged.end(),
                     [](const Change *one, const Change *other) { return one->pValue < other->pValue; });
    // The step-up: from the largest p down, each adjusted p is the least of
    // m p(k) / k over its own rank and every rank above it.
    const auto m = double(judged.size());
    double least = 1;
    for (qsizetype rank = judged.size(); rank >= 1; --rank) {
        Change *value = judged.at(rank - 1);
        least = std::min(least, value->pValue * m / double(rank));
        value->adjustedP = least;
    }
    return int(judged.size());
}

} // namespace probe
