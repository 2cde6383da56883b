#include "markdownexport.h"

#include "atomicfile.h"
#include "exportrows.h"

#include <QStringList>

namespace probe {

namespace {

// A pipe or a line break inside a cell would end it or the row.
QString markdownCell(QString text)
{
    text.replace(QLatin1Char('|'), QStringLiteral("\\|"));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString markdownRow(const QStringList &cells)
{
    QStringList escaped;
    for (const QString &cell : cells)
        escaped << markdownCell(cell);
    return QStringLiteral("| ") + escaped.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
}

} // namespace

QString formatMarkdown(const ReportFigures &figures)
{
    const QStringList columns = exportColumns();
    const QStringList numericColumns{QStringLiteral("block_ms"), QStringLiteral("interval_ms"), QStringLiteral("value")};
    QStringList rule;
    for (const QString &column : columns)
        rule << (numericColumns.contains(column) ? QStringLiteral("---:") : QStringLiteral("---"));
    QString text = markdownRow(columns) + QStringLiteral("| ") + rule.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
    const QList<QStringList> rows = exportRows(figures);
    for (const QStringList &row : rows)
        text += markdownRow(row);
    return text;
}

MarkdownExportWriter::MarkdownExportWriter(const QString &path, cli::Existing existing)
    : path(path), existing(existing)
{
}

bool MarkdownExportWriter::write(const ReportFigures &figures, QString *error) const
{
    return cli::writeOutput(path, formatMarkdown(figures).toUtf8(), error, existing);
}

} // namespace probe
