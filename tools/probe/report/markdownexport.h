#ifndef LOADBED_PROBE_MARKDOWNEXPORT_H
#define LOADBED_PROBE_MARKDOWNEXPORT_H

#include "atomicfile.h"
#include "compare.h"
#include "reportwriter.h"

#include <QString>
#include <QStringList>

namespace probe {

// The table's figures as a pipe table for a pull request's comment: the
// same rows as the CSV export (exportrows.h), numbers aligned right.
QString formatMarkdown(const ReportFigures &figures);
// A pipe table of the rows under the columns, those named in rightAligned
// (numbers) aligned right.
QString markdownTable(const QStringList &columns, const QList<QStringList> &rows, const QStringList &rightAligned);

class MarkdownExportWriter : public ReportWriter
{
public:
    // path "-" is standard output.
    explicit MarkdownExportWriter(const QString &path, cli::Existing existing = cli::Existing::Replace);
    bool write(const ReportFigures &figures, QString *error) const override;

private:
    QString path;
    cli::Existing existing;
};

// A compare's figures as a pipe table, the rows of the CSV export's
// (comparerows.h), for a pull request's comment.
class ComparisonMarkdownWriter : public ComparisonWriter
{
public:
    // path "-" is standard output.
    ComparisonMarkdownWriter(const QString &path, cli::Existing existing);
    bool write(const Comparison &comparison, QString *error) const override;

private:
    QString path;
    cli::Existing existing;
};

} // namespace probe

#endif // LOADBED_PROBE_MARKDOWNEXPORT_H
