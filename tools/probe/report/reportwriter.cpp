#include "reportwriter.h"

namespace probe {

ReportWriter::~ReportWriter() = default;

ImageWriter::ImageWriter(const QString &what, const QString &path)
    : what(what), path(path)
{
}

bool ImageWriter::write(const ReportFigures &figures, QString *error) const
{
    if (paint(figures).save(path, "PNG"))
        return true;
    *error = QStringLiteral("cannot write the %1 to %2").arg(what, path);
    return false;
}

} // namespace probe
