/*
 * Turns a computed comparison into one JSON object and writes it out. comparisonToJson() flattens
 * the changes into one entry per figure and passes both sides through sideToJson(); write()
 * serialises the result and hands the bytes to cli::writeOutput(). A number that is not known
 * stays as a null under its key, while an empty build, start time or not-judged reason leaves its
 * key out, so a reader has to expect both.
 */
#include "comparejson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtNumeric>

namespace probe {

namespace {

QJsonValue number(double value)
{
    // JSON has no NaN. A default QJsonValue is null, which keeps the key present.
    return qIsNaN(value) ? QJsonValue() : QJsonValue(value);
}

// A side without reports still gets its reports key, holding an empty array.
QJsonObject sideToJson(const ComparedSide &side)
{
    QJsonArray reports;
    for (const ComparedReport &report : side.reports) {
        QJsonObject each{{QStringLiteral("name"), report.name},
                         {QStringLiteral("samplesPerMeasure"), report.samplesPerMeasure}};
        if (!report.build.isEmpty())
            each.insert(QStringLiteral("build"), report.build);
        if (!report.context.startedAt.isEmpty())
            each.insert(QStringLiteral("startedAt"), report.context.startedAt);
        // append() stores the object by value, so the optional keys have to be inserted before it.
        reports.append(each);
    }
    return {{QStringLiteral("name"), side.name}, {QStringLiteral("reports"), reports}};
}

} // namespace

QJsonObject comparisonToJson(const Comparison &comparison)
{
    QJsonArray figures;
    for (const ConfigurationChange &change : comparison.changes) {
        for (const auto &[figure, value] : change.figures) {
            // The keys ending in A, and a itself, come from the before side, B and b from the
            // after side. The late share is a fraction, hence its own unit.
            QJsonObject each{
                {QStringLiteral("configuration"), change.configuration},
                {QStringLiteral("measure"), change.measure == Measure::Key ? QStringLiteral("key") : QStringLiteral("wheel")},
                {QStringLiteral("figure"), figureName(figure)},
                {QStringLiteral("runsA"), change.beforeRuns},
                {QStringLiteral("runsB"), change.afterRuns},
                {QStringLiteral("unit"), figure == Figure::LateShare ? QStringLiteral("share") : QStringLiteral("ms")},
                {QStringLiteral("a"), number(value.before)},
                {QStringLiteral("b"), number(value.after)},
                {QStringLiteral("change"), number(value.change)},
                {QStringLiteral("low"), number(value.low)},
                {QStringLiteral("high"), number(value.high)},
                {QStringLiteral("p"), number(value.pValue)},
                {QStringLiteral("adjustedP"), number(value.adjustedP)},
                {QStringLiteral("judged"), value.isJudged()},
                {QStringLiteral("marked"), value.isSignificant()}};
            if (!value.notJudged.isEmpty())
                each.insert(QStringLiteral("notJudged"), value.notJudged);
            figures.append(each);
        }
    }
    QJsonArray uncompared;
    for (const UncomparedConfiguration &each : comparison.uncompared)
        uncompared.append(QJsonObject{{QStringLiteral("configuration"), each.configuration},
                                      {QStringLiteral("reason"), each.reason}});
    QJsonArray pairs;
    for (const AxisPair &pair : comparison.pairs)
        pairs.append(pair.text());
    QJsonArray warnings;
    // trimmed() strips white space at the ends only: a warning "x y\n" is stored as "x y".
    for (const QString &warning : comparison.warnings)
        warnings.append(warning.trimmed());
    // QJsonObject keeps its keys sorted, so the order written here does not show in the output.
    // changed follows from marked: 2 marked of 40 judged gives true, 0 marked gives false.
    return {{QStringLiteral("tool"), QStringLiteral("loadbed-probe")},
            {QStringLiteral("compare"), true},
            {QStringLiteral("changed"), comparison.hasChange()},
            {QStringLiteral("falseDiscoveryRate"), falseDiscoveryRate},
            {QStringLiteral("judged"), comparison.judged},
            {QStringLiteral("marked"), comparison.marked},
            {QStringLiteral("a"), sideToJson(comparison.before)},
            {QStringLiteral("b"), sideToJson(comparison.after)},
            {QStringLiteral("pairs"), pairs},
            {QStringLiteral("warnings"), warnings},
            {QStringLiteral("figures"), figures},
            {QStringLiteral("uncompared"), uncompared}};
}

ComparisonJsonWriter::ComparisonJsonWriter(const QString &path, cli::Existing existing)
    : path(path), existing(existing)
{
}

bool ComparisonJsonWriter::write(const Comparison &comparison, QString *error) const
{
    return cli::writeOutput(path, QJsonDocument(comparisonToJson(comparison)).toJson(), error, existing);
}

} // namespace probe
