#ifndef LOADBED_PROBE_TEXTTABLE_H
#define LOADBED_PROBE_TEXTTABLE_H

#include <QList>
#include <QString>
#include <QStringList>

namespace probe {

// Columns of text for a terminal: names on the left, left-aligned, and
// figures after them, right-aligned; no trailing blanks.
class TextTable
{
public:
    explicit TextTable(int leftAlignedColumns = 1);

    void addRow(const QStringList &cells);
    QString text() const;

private:
    int leftAlignedColumns;
    QList<QStringList> rows;
};

// "12.3", or "-" where nothing was measured.
QString formatMs(double value, int decimals = 1);
// A rate or a share, "12.3", or "-".
QString formatCount(double value);

} // namespace probe

#endif // LOADBED_PROBE_TEXTTABLE_H
