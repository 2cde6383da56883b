/*
 * Paints a report image through the subclass and writes it to its path atomically; a failure's
 * message gets the image's name put before it.
 */
#include "reportwriter.h"

#include "atomicfile.h"

#include <QImage>

namespace probe {

ReportWriter::~ReportWriter() = default;

ImageWriter::ImageWriter(const QString &what, const QString &path, cli::Existing existing)
    : what(what), path(path), existing(existing)
{
}

bool ImageWriter::write(const ReportFigures &figures, QString *error) const
{
    if (cli::writeAtomically(path, paint(figures), error, existing))
        return true;
    *error = QStringLiteral("the %1: %2").arg(what, *error);
    return false;
}

} // namespace probe
