#ifndef LOADBED_PROBE_CSVEXPORT_H
#define LOADBED_PROBE_CSVEXPORT_H

#include "atomicfile.h"
#include "compare.h"
#include "reportwriter.h"

#include <QString>
#include <QStringList>

namespace probe {

// A field as RFC 4180 has it: quoted, with its quotes doubled, where it holds
// a comma, a quote or a line break.
QString csvField(const QString &text);

// The table's figures for spreadsheets and notebooks: a header row, then one
// row per configuration and figure (exportrows.h), lines ending in CRLF.
QString formatCsv(const ReportFigures &figures);
// A header row and the rows, as formatCsv() writes them.
QString csvTable(const QStringList &columns, const QList<QStringList> &rows);

class CsvExportWriter : public ReportWriter
{
public:
    // path "-" is standard output.
    explicit CsvExportWriter(const QString &path, cli::Existing existing = cli::Existing::Replace);
    bool write(const ReportFigures &figures, QString *error) const override;

private:
    QString path;
    cli::Existing existing;
};

// A compare's figures, one row per configuration, measure and figure
// (comparisonRows() in comparerows.h).
class ComparisonCsvWriter : public ComparisonWriter
{
public:
    // path "-" is standard output.
    ComparisonCsvWriter(const QString &path, cli::Existing existing);
    bool write(const Comparison &comparison, QString *error) const override;

private:
    QString path;
    cli::Existing existing;
};

} // namespace probe

#endif // LOADBED_PROBE_CSVEXPORT_H
