#ifndef LOADBED_PROBE_OPTIONLISTS_H
#define LOADBED_PROBE_OPTIONLISTS_H

// The probe's options that take lists, read and checked: names each of a
// known set and each once, the values of an axis of the matrix by name, and
// the loads of --block.

#include "blockload.h"
#include "configuration.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace probe {

// A comma-separated list of names, each one of known.
bool readList(const QCommandLineParser &parser, const QCommandLineOption &option, const QStringList &known,
              QStringList *values, QString *error);

// The list of an axis's values, each read by name.
template<typename Axis>
bool readAxis(const QCommandLineParser &parser, const QCommandLineOption &option, QList<Axis> *values,
              QString *error)
{
    QStringList names;
    if (!readList(parser, option, namesOf<Axis>(), &names, error))
        return false;
    values->clear();
    for (const QString &name : std::as_const(names)) {
        Axis value{};
        fromName(name, &value);
        *values << value;
    }
    return true;
}

// Each --block's loads at each interval of --block-interval.
bool readLoads(const QCommandLineParser &parser, const QCommandLineOption &blockOption,
               const QCommandLineOption &intervalOption, QList<BlockLoad> *loads, QString *error);

} // namespace probe

#endif // LOADBED_PROBE_OPTIONLISTS_H
