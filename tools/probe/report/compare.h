#ifndef LOADBED_PROBE_COMPARE_H
#define LOADBED_PROBE_COMPARE_H

#include "comparison.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace probe {

// Everything a compare found, computed once for every output of it. It
// refers to the sides, which must outlive it.
struct Comparison
{
    Comparison(const ComparedSide &before, const ComparedSide &after, const QList<ConfigurationChange> &changes,
               const QList<AxisPair> &pairs = {});

    const ComparedSide &before;
    const ComparedSide &after;
    QList<ConfigurationChange> changes;
    QList<AxisPair> pairs;
    QList<UncomparedConfiguration> uncompared;
    int judged = 0;
    int marked = 0;
    // What the reports' contexts say that may move the figures without any
    // change of the programs: a busy machine on a side, or the two sides
    // taken on different hosts, Qts, servers or --jobs; and runs that lie
    // far apart on any figure judged.
    QStringList warnings;

    bool hasChange() const { return marked > 0; }
};

QString figureName(Figure figure);
// "key p50", "wheel late share".
QString figureLabel(Measure measure, Figure figure);

// The table of changes, its legend and what could not be compared, as
// printed.
QString formatComparison(const Comparison &comparison);

// One output of a compare, one class per format, as ReportWriter is for a
// report: each reads the comparison as computed, none computes a figure.
class ComparisonWriter
{
public:
    ComparisonWriter() = default;
    virtual ~ComparisonWriter();
    ComparisonWriter(const ComparisonWriter &) = delete;
    ComparisonWriter &operator=(const ComparisonWriter &) = delete;

    // False, with the message to exit with, when it could not be written.
    virtual bool write(const Comparison &comparison, QString *error) const = 0;
};

// The table on standard output, or on standard error where an export has
// standard output.
class ComparisonTextWriter : public ComparisonWriter
{
public:
    explicit ComparisonTextWriter(bool onStandardError = false);
    bool write(const Comparison &comparison, QString *error) const override;

private:
    bool onStandardError;
};

} // namespace probe

#endif // LOADBED_PROBE_COMPARE_H
