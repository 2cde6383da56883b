#include "compare.h"

#include "texttable.h"

#include <QStringList>
#include <QtNumeric>

namespace probe {

namespace {

QString signedNumber(double value, int decimals)
{
    if (qIsNaN(value))
        return QStringLiteral("-");
    const QString text = QString::number(value, 'f', decimals);
    return value > 0 && text != QString::number(0.0, 'f', decimals) ? QLatin1Char('+') + text : text;
}

// Shares as percent, times in ms.
QString formatFigure(Figure figure, double value, bool isChange)
{
    if (figure == Figure::LateShare) {
        const QString number = isChange ? signedNumber(value * 100, 0) : formatMs(value * 100, 0);
        return qIsNaN(value) ? number : number + (isChange ? QStringLiteral(" pt") : QStringLiteral(" %"));
    }
    return isChange ? signedNumber(value, 1) : formatMs(value, 1);
}

QString describeSide(const ComparedReport &side)
{
    QStringList builds;
    for (const RunResult *run : comparedRuns(side)) {
        const QString build = run->configuration.build
            + (run->qtVersion.isEmpty() ? QString() : QStringLiteral(" (Qt %1)").arg(run->qtVersion));
        if (!builds.contains(build))
            builds << build;
    }
    return QStringLiteral("%1: %2, %3 samples per measure")
        .arg(side.name, builds.join(QLatin1String(", ")))
        .arg(side.report.samplesPerMeasure);
}

// A configuration that is in one report only, or without samples on a
// side, is said so, not left out of the table unseen.
QString formatUncompared(const QList<UncomparedConfiguration> &uncompared)
{
    if (uncompared.isEmpty())
        return QString();
    TextTable table(2);
    for (const UncomparedConfiguration &configuration : uncompared)
        table.addRow({configuration.configuration, configuration.reason});
    return QStringLiteral("\nNot compared:\n") + table.text();
}

} // namespace

QString figureName(Figure figure)
{
    switch (figure) {
    case Figure::P50:
        return QStringLiteral("p50");
    case Figure::P98:
        return QStringLiteral("p98");
    case Figure::LateShare:
        return QStringLiteral("late share");
    case Figure::LateP50:
        return QStringLiteral("late p50");
    }
    return QString();
}

QString formatComparison(const ComparedReport &before, const ComparedReport &after,
                         const QList<ConfigurationChange> &changes)
{
    TextTable table(2);
    table.addRow({QStringLiteral("configuration"), QStringLiteral("figure"), QStringLiteral("A"), QStringLiteral("B"),
                  QStringLiteral("change"), QStringLiteral("95 % interval")});
    QString previous;
    for (const ConfigurationChange &change : changes) {
        for (const auto &[figure, value] : change.figures) {
            const QString interval = value.isKnown()
                ? formatFigure(figure, value.low, true) + QStringLiteral(" .. ") + formatFigure(figure, value.high, true)
                : QStringLiteral("-");
            table.addRow({change.configuration == previous ? QString() : change.configuration,
                          (change.measure == Measure::Key ? QStringLiteral("key ") : QStringLiteral("wheel "))
                              + figureName(figure),
                          formatFigure(figure, value.before, false), formatFigure(figure, value.after, false),
                          formatFigure(figure, value.change, true), interval,
                          value.isSignificant() ? QStringLiteral("*") : QString()});
            previous = change.configuration;
        }
    }
    return QStringLiteral("Input to next paint of the dialog, from A to B, ms\n"
                          "A  %1\nB  %2\n"
                          "late: the samples over %3 ms, which waited one more block; with the default\n"
                          "dispatcher their share and median are steadier than p50. 95 % percentile\n"
                          "bootstrap intervals of the change; * where the interval leaves out 0 (about one\n"
                          "unchanged figure in 20 gets one by chance).\n\n")
               .arg(describeSide(before), describeSide(after))
               .arg(oneMoreBlockMs, 0, 'f', 1)
        + table.text() + formatUncompared(uncomparedConfigurations(before, after));
}

} // namespace probe
