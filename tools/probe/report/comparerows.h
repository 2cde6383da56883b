#ifndef LOADBED_PROBE_COMPAREROWS_H
#define LOADBED_PROBE_COMPAREROWS_H

#include "compare.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace probe {

// A compare's figures in long form, one row per configuration, measure and
// figure, for the CSV and Markdown exports: the configuration, the runs of
// each side, A, B, the change and its interval (empty where not known), the
// unit (ms, or share as a fraction), the p-value and the adjusted one, whether
// it is marked (yes, no, or empty where not judged) and why it is not judged.
QStringList comparisonColumns();
// The columns that hold numbers.
QStringList comparisonNumberColumns();
QList<QStringList> comparisonRows(const Comparison &comparison);

} // namespace probe

#endif // LOADBED_PROBE_COMPAREROWS_H
