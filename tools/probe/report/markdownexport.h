#ifndef LOADBED_PROBE_MARKDOWNEXPORT_H
#define LOADBED_PROBE_MARKDOWNEXPORT_H

#include "atomicfile.h"
#include "reportwriter.h"

#include <QString>

namespace probe {

// The table's figures as a pipe table for a pull request's comment: the
// same rows as the CSV export (exportrows.h), numbers aligned right.
QString formatMarkdown(const ReportFigures &figures);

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

} // namespace probe

#endif // LOADBED_PROBE_MARKDOWNEXPORT_H
