#ifndef LOADBED_PROBE_COMPAREJSON_H
#define LOADBED_PROBE_COMPAREJSON_H

#include "atomicfile.h"
#include "compare.h"

#include <QJsonObject>
#include <QString>

namespace probe {

// A compare for a CI job to read: whether it marked a change, the
// false-discovery rate it held, its warnings, each side's reports, every
// figure (as comparerows.h lists them, numbers as numbers and null where
// not known), the pairs it was told of and what it could not compare.
QJsonObject comparisonToJson(const Comparison &comparison);

class ComparisonJsonWriter : public ComparisonWriter
{
public:
    // path "-" is standard output.
    ComparisonJsonWriter(const QString &path, cli::Existing existing);
    bool write(const Comparison &comparison, QString *error) const override;

private:
    QString path;
    cli::Existing existing;
};

} // namespace probe

#endif // LOADBED_PROBE_COMPAREJSON_H
