/*
 * Flattens a comparison into rows of text, with the column names to go with them. Only position
 * ties a field to its header, so comparisonRows() and comparisonColumns() have to change together.
 * comparisonNumberColumns() repeats names from the same list, and a renamed column has to be
 * renamed there too.
 */
#include "comparerows.h"

#include <QLocale>
#include <QtNumeric>

namespace probe {

namespace {

// Round-trip precision, the C locale's point: what a notebook reads back.
QString number(double value)
{
    // Without the check a NaN would be written out as the text nan.
    return qIsNaN(value) ? QString() : QLocale::c().toString(value, 'g', 10);
}

} // namespace

QStringList comparisonColumns()
{
    return {QStringLiteral("configuration"), QStringLiteral("measure"), QStringLiteral("figure"),
            QStringLiteral("runs_a"), QStringLiteral("runs_b"), QStringLiteral("a"), QStringLiteral("b"),
            QStringLiteral("change"), QStringLiteral("low"), QStringLiteral("high"), QStringLiteral("unit"),
            QStringLiteral("p"), QStringLiteral("adjusted_p"), QStringLiteral("marked"),
            QStringLiteral("not_judged")};
}

QStringList comparisonNumberColumns()
{
    // marked is left out because it holds yes or no.
    return {QStringLiteral("runs_a"), QStringLiteral("runs_b"), QStringLiteral("a"), QStringLiteral("b"),
            QStringLiteral("change"), QStringLiteral("low"), QStringLiteral("high"), QStringLiteral("p"),
            QStringLiteral("adjusted_p")};
}

QList<QStringList> comparisonRows(const Comparison &comparison)
{
    QList<QStringList> rows;
    for (const ConfigurationChange &change : comparison.changes) {
        for (const auto &[figure, value] : change.figures) {
            // isJudged() is asked first: a no for a figure that was not judged would read as
            // tested and found unchanged.
            const QString marked = value.isJudged() ? (value.isSignificant() ? QStringLiteral("yes") : QStringLiteral("no"))
                                                    : QString();
            rows.append({change.configuration, change.measure == Measure::Key ? QStringLiteral("key") : QStringLiteral("wheel"),
                         figureName(figure), QString::number(change.beforeRuns), QString::number(change.afterRuns),
                         number(value.before), number(value.after), number(value.change), number(value.low),
                         number(value.high), figure == Figure::LateShare ? QStringLiteral("share") : QStringLiteral("ms"),
                         number(value.pValue), number(value.adjustedP), marked, value.notJudged});
        }
    }
    return rows;
}

} // namespace probe
