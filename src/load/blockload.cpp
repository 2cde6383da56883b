/*
 * Reads and writes a load in its text form and gives loads their order. The small readers below
 * each check one part of the text, store a value only when it passes and otherwise set the error
 * message. parse() and parseList() cut the text at its separators and hand the pieces to these
 * readers, so both accept the same kinds and lengths. text() writes the form that parse() reads.
 */
#include "blockload.h"

#include <QLocale>
#include <QStringList>

#include <tuple>

namespace {

bool readBlockMs(const QString &text, double *blockMs, QString *error)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    // Written as a negated range so that a NaN, which fails both comparisons, is refused along
    // with lengths out of range.
    if (!ok || !(value >= BlockLoad::shortestBlockMs && value <= BlockLoad::longestBlockMs)) {
        *error = QStringLiteral("block \"%1\": a length of %2 to %3 ms")
                     .arg(text)
                     .arg(BlockLoad::shortestBlockMs)
                     .arg(BlockLoad::longestBlockMs);
        return false;
    }
    *blockMs = value;
    return true;
}

bool readKind(const QString &text, BlockLoad::Kind *kind, QString *error)
{
    // None is not tried, so "none:5" is an unknown kind; parse() takes "none" only as the whole
    // text.
    for (BlockLoad::Kind each : {BlockLoad::Kind::Sleep, BlockLoad::Kind::Spin}) {
        if (text == BlockLoad::kindName(each)) {
            *kind = each;
            return true;
        }
    }
    *error = QStringLiteral("unknown block kind \"%1\" (%2)")
                 .arg(text, BlockLoad::kindNames().join(QLatin1String(", ")));
    return false;
}

bool readIntervalMs(const QString &text, int *intervalMs, QString *error)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0 || value > BlockLoad::longestIntervalMs) {
        *error = QStringLiteral("interval \"%1\": whole milliseconds from 0 to %2")
                     .arg(text)
                     .arg(BlockLoad::longestIntervalMs);
        return false;
    }
    *intervalMs = value;
    return true;
}

} // namespace

// A load of kind None drops its lengths, so that all such loads compare equal. The ranges are not
// checked here, only by the readers above.
BlockLoad::BlockLoad(Kind kind, double blockMs, int intervalMs)
    : loadKind(kind), loadBlockMs(kind == Kind::None ? 0 : blockMs), loadIntervalMs(kind == Kind::None ? 0 : intervalMs)
{
}

QString BlockLoad::kindName(Kind kind)
{
    switch (kind) {
    case Kind::None:
        return QStringLiteral("none");
    case Kind::Sleep:
        return QStringLiteral("sleep");
    case Kind::Spin:
        return QStringLiteral("spin");
    }
    return QString();
}

QStringList BlockLoad::kindNames()
{
    return {kindName(Kind::Sleep), kindName(Kind::Spin)};
}

QString BlockLoad::text() const
{
    if (isNone())
        return kindName(Kind::None);
    QString text = kindName(loadKind) + QLatin1Char(':') + QLocale::c().toString(loadBlockMs, 'g', 6);
    // An interval of 0 is left out, and parse() reads a missing interval as 0.
    if (loadIntervalMs != 0)
        text += QLatin1Char('@') + QString::number(loadIntervalMs);
    return text;
}

bool BlockLoad::parse(const QString &text, BlockLoad *load, QString *error)
{
    if (text == kindName(Kind::None)) {
        *load = none();
        return true;
    }
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        *error = QStringLiteral("block \"%1\": KIND:MS[@INTERVAL], for example sleep:10").arg(text);
        return false;
    }
    const int at = text.indexOf(QLatin1Char('@'), colon);
    Kind parsedKind = Kind::None;
    double parsedBlockMs = 0;
    int parsedIntervalMs = 0;
    // For "sleep:10@16" colon is 5 and at is 8: the kind is the first 5 characters, the length the
    // 8 - 5 - 1 = 2 after the colon, the interval the rest from 9. Without an "@" the count of -1
    // takes everything after the colon. The first part that fails leaves its message, and *load
    // stays as it was.
    if (!readKind(text.left(colon), &parsedKind, error)
        || !readBlockMs(text.mid(colon + 1, at < 0 ? -1 : at - colon - 1), &parsedBlockMs, error)
        || (at >= 0 && !readIntervalMs(text.mid(at + 1), &parsedIntervalMs, error)))
        return false;
    *load = BlockLoad(parsedKind, parsedBlockMs, parsedIntervalMs);
    return true;
}

bool BlockLoad::parseList(const QString &text, int intervalMs, QList<BlockLoad> *loads, QString *error)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        *error = QStringLiteral("block \"%1\": KIND:MS[,MS...], for example sleep:1,2,5,10").arg(text);
        return false;
    }
    Kind parsedKind = Kind::None;
    if (!readKind(text.left(colon), &parsedKind, error))
        return false;
    // Empty pieces are kept, so "sleep:1,,2" fails on the empty length instead of passing over it.
    // An "@16" fails too, as part of a length.
    const QStringList lengths = text.mid(colon + 1).split(QLatin1Char(','));
    for (const QString &length : lengths) {
        double parsedBlockMs = 0;
        if (!readBlockMs(length, &parsedBlockMs, error))
            return false;
        // Compared by value, not by spelling: "sleep:1,1.0" names one load twice. Loads the caller
        // already had in the list count as well.
        const BlockLoad load(parsedKind, parsedBlockMs, intervalMs);
        // Each would measure the same configuration again.
        if (loads->contains(load)) {
            *error = QStringLiteral("block \"%1\" names %2 twice").arg(text, load.text());
            return false;
        }
        *loads << load;
    }
    return true;
}

bool operator<(const BlockLoad &one, const BlockLoad &other)
{
    // Kinds rank as they are declared, so sleep:100 comes before spin:1.
    return std::tie(one.loadKind, one.loadBlockMs, one.loadIntervalMs)
        < std::tie(other.loadKind, other.loadBlockMs, other.loadIntervalMs);
}
