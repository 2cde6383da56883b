#ifndef LOADBED_PROBE_AXISPAIR_H
#define LOADBED_PROBE_AXISPAIR_H

#include "configuration.h"

#include <QString>

namespace probe {

// An axis on which the two sides differ on purpose, A's value first
// (--pair accessibility=off:on, --pair load=sleep:10:sleep:12): B's runs of
// its value are paired with A's runs of A's value that are otherwise alike.
// The one rule of the pairing: B's configuration takes A's value on that
// axis before the configurations are compared.
struct AxisPair
{
    enum class Axis { Build, Dispatcher, Platform, Accessibility, Keys, Load };
    Axis axis = Axis::Load;
    // Only the field of the axis counts in each.
    Configuration a;
    Configuration b;

    // AXIS=A:B, as --pair takes it; false with a message.
    static bool parse(const QString &text, AxisPair *pair, QString *error);
    // The load pair of --pair-loads, A=B: the same as load=A:B.
    static bool parseLoads(const QString &text, AxisPair *pair, QString *error);
    // "accessibility=off:on", and its axis alone, "accessibility".
    QString text() const;
    QString axisName() const;
    // configuration's value on the axis, as text() spells it.
    QString valueOf(const Configuration &configuration) const;
    // Whether configuration has B's value on the axis.
    bool matchesB(const Configuration &configuration) const;
    // configuration with A's value on the axis.
    Configuration mappedToA(Configuration configuration) const;
};

} // namespace probe

#endif // LOADBED_PROBE_AXISPAIR_H
