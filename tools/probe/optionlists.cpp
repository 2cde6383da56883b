/*
 * Turns the text of list options into checked values; each function stops at the first fault, with
 * a message in *error and false as its result. readList keeps names as strings, which readAxis in
 * the header turns into axis values, while readLoads crosses the block lists with the intervals.
 * Outputs can be partly filled after a failure, so use them only after true.
 */
#include "optionlists.h"

namespace probe {

bool readList(const QCommandLineParser &parser, const QCommandLineOption &option, const QStringList &known,
              QStringList *values, QString *error)
{
    *values = parser.value(option).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int i = 0; i < values->size(); ++i) {
        const QString &value = values->at(i);
        if (!known.contains(value)) {
            *error = QStringLiteral("--%1: unknown \"%2\" (%3)")
                         .arg(option.names().constFirst(), value, known.join(QLatin1String(", ")));
            return false;
        }
        // Each would measure the same configuration again.
        if (values->indexOf(value) < i) {
            *error = QStringLiteral("--%1 names %2 twice").arg(option.names().constFirst(), value);
            return false;
        }
    }
    // Empty parts were dropped by the split, so "," arrives here with no name and fails, while
    // "a,,b" passes as two names.
    if (values->isEmpty())
        *error = QStringLiteral("--%1 names none").arg(option.names().constFirst());
    return !values->isEmpty();
}

bool readLoads(const QCommandLineParser &parser, const QCommandLineOption &blockOption,
               const QCommandLineOption &intervalOption, QList<BlockLoad> *loads, QString *error)
{
    if (parser.isSet(intervalOption) && !parser.isSet(blockOption)) {
        *error = QStringLiteral("--block-interval needs --block: the interval is of the load variant's timer");
        return false;
    }
    QList<int> intervals;
    const QStringList texts = parser.value(intervalOption).split(QLatin1Char(','));
    // Empty parts are kept here, unlike in readList: "0,,5" fails at its middle text, which is no
    // number.
    for (const QString &text : texts) {
        bool ok = false;
        const int interval = text.toInt(&ok);
        if (!ok || interval < 0 || interval > BlockLoad::longestIntervalMs) {
            *error = QStringLiteral("--block-interval: interval \"%1\": whole milliseconds from 0 to %2")
                         .arg(text)
                         .arg(BlockLoad::longestIntervalMs);
            return false;
        }
        // Compared as numbers, so "5,05" counts as a repeat.
        if (intervals.contains(interval)) {
            *error = QStringLiteral("--block-interval names %1 twice").arg(interval);
            return false;
        }
        intervals << interval;
    }
    const QStringList blocks = parser.values(blockOption);
    for (const QString &block : blocks) {
        for (int interval : std::as_const(intervals)) {
            if (!BlockLoad::parseList(block, interval, loads, error)) {
                *error = QStringLiteral("--block: %1").arg(*error);
                return false;
            }
        }
    }
    return true;
}

} // namespace probe
