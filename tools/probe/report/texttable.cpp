/*
 * Collects rows of cells and lays them out as padded text once all are known, since a column's
 * width depends on its longest cell. The number formatters turn NaN into "-".
 */
#include "texttable.h"

#include <QtNumeric>

#include <algorithm>

namespace probe {

TextTable::TextTable(int leftAlignedColumns)
    : leftAlignedColumns(leftAlignedColumns)
{
}

void TextTable::addRow(const QStringList &cells)
{
    rows << cells;
}

QString TextTable::text() const
{
    QList<int> widths;
    for (const QStringList &row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            // Rows may differ in length; a longer one adds columns, each starting at width 0.
            if (i == widths.size())
                widths << 0;
            widths[i] = std::max(widths[i], int(row.at(i).size()));
        }
    }
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i) {
            if (i > 0)
                line += QStringLiteral("  ");
            line += i < leftAlignedColumns ? row.at(i).leftJustified(widths.at(i))
                                           : row.at(i).rightJustified(widths.at(i));
        }
        // Only left-aligned or empty last cells leave blanks here.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out;
}

QString formatMs(double value, int decimals)
{
    // NaN is the mark for "not measured"; zero is a real figure, "0.0".
    return qIsNaN(value) ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

QString formatCount(double value)
{
    return formatMs(value, 1);
}

} // namespace probe
