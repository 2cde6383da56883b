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
    static const QRegularExpression needsQuotes(QStringLiteral("[,\"\r\n]"));
    if (!text.contains(needsQuotes))
        return text;
    QString doubled = text;
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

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

CsvExportWriter::CsvExportWriter(const QString &path)
    : path(path)
{
}

bool CsvExportWriter::write(const ReportFigures &figures, QString *error) const
{
    return cli::writeAtomically(path, formatCsv(figures).toUtf8(), error);
}

ComparisonCsvWriter::ComparisonCsvWriter(const QString &path)
    : path(path)
{
}

bool ComparisonCsvWriter::write(const Comparison &comparison, QString *error) const
{
    return cli::writeAtomically(path, csvTable(comparisonColumns(), comparisonRows(comparison)).toUtf8(), error);
}

} // namespace probe
