/*
 * Lays out the pooled behaviour checks as a text table under a heading that explains them, with
 * held trials beside the trials made.
 */
#include "behaviourtable.h"

#include "texttable.h"

namespace probe {

QString formatBehaviourTable(const ReportFigures &figures)
{
    // No heading without rows, so the result can be joined to other text unconditionally.
    if (figures.behaviours.isEmpty())
        return QString();
    TextTable table(3);
    table.addRow({QStringLiteral("configuration"), QStringLiteral("Qt"), QStringLiteral("check"),
                  QStringLiteral("held"), QStringLiteral("trials")});
    for (const PooledBehaviour &behaviour : figures.behaviours) {
        // The cells follow the order of the header row above.
        table.addRow({behaviour.configuration.label(),
                      behaviour.qtVersion.isEmpty() ? QStringLiteral("-") : behaviour.qtVersion, behaviour.name,
                      QString::number(behaviour.held), QString::number(behaviour.trials)});
    }
    return QStringLiteral("\nBehaviours: trials that held, each from the top of the list (wheel-then-leave: "
                          "a wheel step as the pointer\npasses through the list and out of the window, "
                          "within one block; held: the list moved on the screen)\n")
        + table.text();
}

} // namespace probe
