/*
 * Reads an axis pair from its command line text and applies it to configurations. What is known of
 * the axes sits in a name table and two switches: readAxisValue() turns text into a
 * configuration's field and axisValue() turns the field back into text. The two must stay inverse
 * to each other, since mappedToA() passes A's value through both, and values are compared by their
 * text. The parsers may have written to the pair before they fail, so its content counts only
 * after they return true.
 */
#include "axispair.h"

#include <QStringList>

#include <algorithm>
#include <iterator>

namespace probe {

namespace {

struct AxisName
{
    AxisPair::Axis axis;
    const char *name;
};
// The order here is the order in which parse() lists the axes in its message. A new axis needs an
// entry here and a case in both switches below.
constexpr AxisName axisNames[] = {{AxisPair::Axis::Build, "build"},
                                  {AxisPair::Axis::Dispatcher, "dispatcher"},
                                  {AxisPair::Axis::Platform, "platform"},
                                  {AxisPair::Axis::Accessibility, "accessibility"},
                                  {AxisPair::Axis::Keys, "keys"},
                                  {AxisPair::Axis::Load, "load"}};

QString nameOfAxis(AxisPair::Axis axis)
{
    for (const AxisName &each : axisNames) {
        if (each.axis == axis)
            return QLatin1String(each.name);
    }
    return QString();
}

// The value of one axis read into configuration; false for no value of it.
bool readAxisValue(AxisPair::Axis axis, const QString &text, Configuration *configuration, QString *why)
{
    // Writes no field but the axis's own, which mappedToA() relies on to keep the rest of a
    // configuration. Only the load case passes why on, so the other axes fail without a reason.
    switch (axis) {
    case AxisPair::Axis::Build:
        configuration->build = text;
        return !text.isEmpty();
    case AxisPair::Axis::Dispatcher:
        return fromName(text, &configuration->dispatcher);
    case AxisPair::Axis::Platform:
        return fromName(text, &configuration->platform);
    case AxisPair::Axis::Accessibility:
        // The field is set before the text is checked: "yes" leaves false in it and returns false,
        // so a caller must drop the configuration on failure.
        configuration->accessibility = text == QLatin1String("on");
        return text == QLatin1String("on") || text == QLatin1String("off");
    case AxisPair::Axis::Keys:
        return fromName(text, &configuration->keys);
    case AxisPair::Axis::Load:
        return BlockLoad::parse(text, &configuration->load, why);
    }
    return false;
}

QString axisValue(AxisPair::Axis axis, const Configuration &configuration)
{
    switch (axis) {
    case AxisPair::Axis::Build:
        return configuration.build;
    case AxisPair::Axis::Dispatcher:
        return nameOf(configuration.dispatcher);
    case AxisPair::Axis::Platform:
        return nameOf(configuration.platform);
    case AxisPair::Axis::Accessibility:
        return configuration.accessibility ? QStringLiteral("on") : QStringLiteral("off");
    case AxisPair::Axis::Keys:
        return nameOf(configuration.keys);
    case AxisPair::Axis::Load:
        return configuration.load.text();
    }
    return QString();
}

} // namespace

bool AxisPair::parse(const QString &text, AxisPair *pair, QString *error)
{
    // Without a "=" the index is -1 and both parts become the whole text; the check of equals
    // below refuses that before either is used.
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    const QString givenAxis = text.left(equals);
    const QString values = text.mid(equals + 1);
    QStringList names;
    for (const AxisName &each : axisNames)
        names << QLatin1String(each.name);
    const auto known = std::find_if(std::cbegin(axisNames), std::cend(axisNames),
                                    [&givenAxis](const AxisName &each) { return givenAxis == QLatin1String(each.name); });
    if (equals < 0 || known == std::cend(axisNames)) {
        *error = QStringLiteral("--pair \"%1\": AXIS=A:B, the axis one of %2 (accessibility=off:on, "
                                "load=sleep:10:sleep:12)")
                     .arg(text, names.join(QLatin1String(", ")));
        return false;
    }
    pair->axis = known->axis;
    // A value may hold a colon itself (a load's kind:ms): the one split
    // where both halves are values of the axis.
    int splits = 0;
    QString why;
    // Tries every colon. "sleep:10:sleep:12" can be cut into "sleep" and "10:sleep:12", "sleep:10"
    // and "sleep:12", or "sleep:10:sleep" and "12"; the middle cut is the one with a kind and a
    // time on both sides.
    for (qsizetype colon = values.indexOf(QLatin1Char(':')); colon >= 0;
         colon = values.indexOf(QLatin1Char(':'), colon + 1)) {
        // Fresh for each cut, so that a half read at a cut that failed does not leak into the
        // next.
        Configuration a;
        Configuration b;
        if (readAxisValue(pair->axis, values.left(colon), &a, &why)
            && readAxisValue(pair->axis, values.mid(colon + 1), &b, &why)) {
            pair->a = a;
            pair->b = b;
            ++splits;
        }
    }
    // None means that no cut gave two values, more than one that the text is ambiguous:
    // build=x:y:z reads as x and y:z but also as x:y and z, and is refused rather than guessed.
    if (splits != 1) {
        *error = QStringLiteral("--pair \"%1\": two values of %2, A's and B's, as A:B%3")
                     .arg(text, givenAxis, why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
        return false;
    }
    if (axisValue(pair->axis, pair->a) == axisValue(pair->axis, pair->b)) {
        *error = QStringLiteral("--pair \"%1\": the same value twice pairs what is paired anyway").arg(text);
        return false;
    }
    return true;
}

bool AxisPair::parseLoads(const QString &text, AxisPair *pair, QString *error)
{
    // The "=" between the loads leaves their own colons alone, so no search for the right cut is
    // needed as in parse().
    const QStringList loads = text.split(QLatin1Char('='));
    if (loads.size() != 2) {
        *error = QStringLiteral("--pair-loads \"%1\": A=B, two loads, for example sleep:10=sleep:12").arg(text);
        return false;
    }
    pair->axis = Axis::Load;
    QString why;
    // B's load is read only once A's was accepted, so the message is about the first bad one.
    if (!BlockLoad::parse(loads.at(0), &pair->a.load, &why) || !BlockLoad::parse(loads.at(1), &pair->b.load, &why)) {
        *error = QStringLiteral("--pair-loads \"%1\": %2").arg(text, why);
        return false;
    }
    return true;
}

QString AxisPair::text() const
{
    return QStringLiteral("%1=%2:%3").arg(axisName(), axisValue(axis, a), axisValue(axis, b));
}

QString AxisPair::axisName() const
{
    return nameOfAxis(axis);
}

QString AxisPair::valueOf(const Configuration &configuration) const
{
    return axisValue(axis, configuration);
}

bool AxisPair::matchesB(const Configuration &configuration) const
{
    // Compares this axis alone; whatever the other fields of b hold has no say.
    return axisValue(axis, configuration) == axisValue(axis, b);
}

Configuration AxisPair::mappedToA(Configuration configuration) const
{
    // With load=sleep:10:sleep:12, a configuration of sleep:12 comes back with sleep:10 and is
    // otherwise unchanged. It works on a copy, so the caller's configuration keeps its own value.
    QString unused;
    readAxisValue(axis, axisValue(axis, a), &configuration, &unused);
    return configuration;
}

} // namespace probe
