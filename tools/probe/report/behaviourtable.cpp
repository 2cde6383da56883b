/*
 * Sets the pooled behaviour checks of a report beside the same checks of the unloaded twin, in one
 * text table. The list of pooled checks is walked once for the rows and searched again for each
 * row's twin. A check without a twin keeps its row and shows dashes in the twin's columns.
 */
#include "behaviourtable.h"

#include "texttable.h"

#include <algorithm>

namespace probe {

namespace {

// The same check of the configuration's twin, on the same Qt; null where
// the report has none.
const PooledBehaviour *twinOf(const PooledBehaviour &behaviour, const QList<PooledBehaviour> &behaviours)
{
    if (behaviour.configuration.program == Program::Twin)
        return nullptr;
    // The Qt version has to match too, so a twin run on another Qt is not taken. The pointer
    // returned points into the list and holds only while that list is unchanged.
    const Configuration twin = behaviour.configuration.twin();
    const auto found = std::find_if(behaviours.cbegin(), behaviours.cend(), [&](const PooledBehaviour &other) {
        return other.name == behaviour.name && other.qtVersion == behaviour.qtVersion && other.configuration == twin;
    });
    return found == behaviours.cend() ? nullptr : &*found;
}

} // namespace

QString formatBehaviourTable(const ReportFigures &figures)
{
    if (figures.behaviours.isEmpty())
        return QString();
    TextTable table(3);
    table.addRow({QStringLiteral("configuration"), QStringLiteral("Qt"), QStringLiteral("check"),
                  QStringLiteral("held"), QStringLiteral("trials"), QStringLiteral("twin held"),
                  QStringLiteral("trials"), QStringLiteral("as twin")});
    for (const PooledBehaviour &behaviour : figures.behaviours) {
        // The shares are compared by cross products, without division or rounding: 3 of 4 against
        // 6 of 8 gives 3 * 8 == 6 * 4, a yes. qint64 keeps the products from overflowing an int.
        const PooledBehaviour *twin = twinOf(behaviour, figures.behaviours);
        // As the twin: held in the same share of trials.
        const bool same = twin && qint64(behaviour.held) * twin->trials == qint64(twin->held) * behaviour.trials;
        const QString none = QStringLiteral("-");
        table.addRow({behaviour.configuration.label(), behaviour.qtVersion.isEmpty() ? none : behaviour.qtVersion,
                      behaviour.name, QString::number(behaviour.held), QString::number(behaviour.trials),
                      twin ? QString::number(twin->held) : none, twin ? QString::number(twin->trials) : none,
                      twin ? (same ? QStringLiteral("yes") : QStringLiteral("no")) : none});
    }
    return QStringLiteral("\nBehaviours: trials that held, each from the list at its top, and the same check of the "
                          "unloaded twin on the\nsame Qt, whose answer is what the test bed should give "
                          "(docs/behaviours.md says what each asks)\n")
        + table.text();
}

} // namespace probe
