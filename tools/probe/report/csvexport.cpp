/*
 * Builds CSV text and writes it, for a single report or for a comparison. Both writers go through
 * csvTable(), so quoting and line ends are the same in both, and they differ only in where the
 * columns and rows come from.
 */
#include "csvexport.h"

#include "atomicfile.h"
#include "comparerows.h"
#include "exportrows.h"

#include <QRegularExpression>

namespace probe {

namespace {

QString csvLine(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &field : fields)
        quoted << csvField(field);
    return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

} // namespace

QString csvField(const QString &text)
{
    // Static, so that the pattern is built once and not for each field.
    static const QRegularExpression needsQuotes(QStringLiteral("[,\"\r\n]"));
    if (!text.contains(needsQuotes))
        return text;
    QString doubled = text;
    // The inner quotes are doubled before the outer pair goes on, or that pair would be doubled
    // too: 5" wide becomes "5"" wide".
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

// Row lengths are not checked against the columns; without rows the header line stands alone.
QString csvTable(const QStringList &columns, const QList<QStringList> &rows)
{
    QString text = csvLine(columns);
    for (const QStringList &row : rows)
        text += csvLine(row);
    return text;
}

QString formatCsv(const ReportFigures &figures)
{
    return csvTable(exportColumns(), exportRows(figures));
}

CsvExportWriter::CsvExportWriter(const QString &path, cli::Existing existing)
    : path(path), existing(existing)
{
}

bool CsvExportWriter::write(const ReportFigures &figures, QString *error) const
{
    return cli::writeOutput(path, formatCsv(figures).toUtf8(), error, existing);
}

ComparisonCsvWriter::ComparisonCsvWriter(const QString &path, cli::Existing existing)
    : path(path), existing(existing)
{
}

bool ComparisonCsvWriter::write(const Comparison &comparison, QString *error) const
{
    return cli::writeOutput(path, csvTable(comparisonColumns(), comparisonRows(comparison)).toUtf8(), error, existing);
}

} // namespace probe
