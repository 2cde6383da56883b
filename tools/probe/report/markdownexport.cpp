/*
 * Renders report figures and comparisons as Markdown pipe tables and hands the text to
 * cli::writeOutput. Both writers go through markdownTable, which joins header, alignment rule and
 * body rows into one string, so the whole table is in memory before output starts.
 */
#include "markdownexport.h"

#include "atomicfile.h"
#include "comparerows.h"
#include "exportrows.h"

#include <QStringList>

namespace probe {

namespace {

// A pipe or a line break inside a cell would end it or the row.
QString markdownCell(QString text)
{
    text.replace(QLatin1Char('|'), QStringLiteral("\\|"));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // An empty cell is shown as a dash; "a|b" comes out as "a\|b".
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

QString markdownTable(const QStringList &columns, const QList<QStringList> &rows, const QStringList &rightAligned)
{
    QStringList rule;
    // Columns are matched by their exact name. A column renamed in exportColumns() but not in the
    // list formatMarkdown passes loses its right alignment without an error, and a listed name
    // that matches no column has no effect.
    for (const QString &column : columns)
        rule << (rightAligned.contains(column) ? QStringLiteral("---:") : QStringLiteral("---"));
    QString text = markdownRow(columns) + QStringLiteral("| ") + rule.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
    for (const QStringList &row : rows)
        text += markdownRow(row);
    return text;
}

QString formatMarkdown(const ReportFigures &figures)
{
    return markdownTable(exportColumns(), exportRows(figures),
                         {QStringLiteral("block_ms"), QStringLiteral("interval_ms"), QStringLiteral("value")});
}

MarkdownExportWriter::MarkdownExportWriter(const QString &path, cli::Existing existing)
    : path(path), existing(existing)
{
}

bool MarkdownExportWriter::write(const ReportFigures &figures, QString *error) const
{
    // The outcome is writeOutput's, passed on unchanged.
    return cli::writeOutput(path, formatMarkdown(figures).toUtf8(), error, existing);
}

ComparisonMarkdownWriter::ComparisonMarkdownWriter(const QString &path, cli::Existing existing)
    : path(path), existing(existing)
{
}

bool ComparisonMarkdownWriter::write(const Comparison &comparison, QString *error) const
{
    return cli::writeOutput(
        path, markdownTable(comparisonColumns(), comparisonRows(comparison), comparisonNumberColumns()).toUtf8(),
        error, existing);
}

} // namespace probe
