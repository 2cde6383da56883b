#ifndef LOADBED_PROBE_REPORTWRITER_H
#define LOADBED_PROBE_REPORTWRITER_H

#include "atomicfile.h"
#include "figures.h"

#include <QImage>
#include <QString>

namespace probe {

// One output of a report, one class per format. They all read the figures
// computed once for the report; none computes a figure of its own.
class ReportWriter
{
public:
    ReportWriter() = default;
    virtual ~ReportWriter();
    ReportWriter(const ReportWriter &) = delete;
    ReportWriter &operator=(const ReportWriter &) = delete;

    // False, with the message to exit with, when it could not be written.
    virtual bool write(const ReportFigures &figures, QString *error) const = 0;
};

// A PNG of the report, painted offscreen by the subclass.
class ImageWriter : public ReportWriter
{
public:
    bool write(const ReportFigures &figures, QString *error) const override;

protected:
    // what names the image in the message when it cannot be written.
    ImageWriter(const QString &what, const QString &path, cli::Existing existing);
    virtual QImage paint(const ReportFigures &figures) const = 0;

private:
    QString what;
    QString path;
    cli::Existing existing;
};

} // namespace probe

#endif // LOADBED_PROBE_REPORTWRITER_H
