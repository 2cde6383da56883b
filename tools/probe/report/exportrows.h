#ifndef LOADBED_PROBE_EXPORTROWS_H
#define LOADBED_PROBE_EXPORTROWS_H

#include "figures.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace probe {

// The table's figures in long form, one row per configuration and figure,
// as spreadsheets and notebooks pivot them: the configuration's axes (its
// load as the kind and, in numbers, the block and the interval in ms, empty
// for none), the figure's name, its value (empty where it was not measured)
// and its unit.
QStringList exportColumns();
QList<QStringList> exportRows(const ReportFigures &figures);

} // namespace probe

#endif // LOADBED_PROBE_EXPORTROWS_H
