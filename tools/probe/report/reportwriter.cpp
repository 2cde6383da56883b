#include "reportwriter.h"

#include "atomicfile.h"

#include <QIODevice>

namespace probe {

ReportWriter::~ReportWriter() = default;

ImageWriter::ImageWriter(const QString &what, const QString &path)
    : what(what), path(path)
{
}

bool ImageWriter::write(const ReportFigures &figures, QString *error) const
{
    const QImage image = paint(figures);
    if (cli::writeAtomically(path, [&image](QIODevice *device) { return image.save(device, "PNG"); }, error))
        return true;
    *error = QStringLiteral("the %1: %2").arg(what, *error);
    return false;
}

} // namespace probe
