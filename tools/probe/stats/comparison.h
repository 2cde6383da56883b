#ifndef LOADBED_PROBE_COMPARISON_H
#define LOADBED_PROBE_COMPARISON_H

#include "axispair.h"
#include "blockload.h"
#include "comparedreport.h"
#include "falsediscovery.h"
#include "figurechange.h"
#include "report.h"

#include <QList>
#include <QString>

#include <utility>

namespace probe {

// The load of one side of a compared configuration: as its reports say it,
// and as its runs measured it (the mean of their blocks), and the mean of
// their late cuts.
struct ComparedLoad
{
    BlockLoad load;
    BlockLoad measured;
    double lateCutMs;

    ComparedLoad();
};

struct ConfigurationChange
{
    QString configuration;   // "default loadbed", or with the build where both reports hold several
    QString beforeQt;
    QString afterQt;
    Measure measure = Measure::Key;
    int beforeRuns = 0;
    int afterRuns = 0;
    ComparedLoad beforeLoad;
    ComparedLoad afterLoad;
    QList<std::pair<Figure, Change>> figures;
};

// One side of a comparison: one report or several of the same programs,
// whose runs of a configuration (repeats and reports alike) are taken
// together.
struct ComparedSide
{
    QString name;
    QList<ComparedReport> reports;
};

// The runs of a side that took every step, of its build where it names one.
QList<const ComparedRun *> comparedRuns(const ComparedSide &side);

// Pairs the runs of the two sides that took every step by equality of
// their configurations across reports (Configuration::acrossReports: build
// too unless each side is one build, chosen or the only one in its
// reports), the load among them; a run of B whose axis value a pair names
// is paired at A's value of it. Every run of a configuration on a side
// counts, its repeats and those of other reports. Each side is judged
// against its own load: its late samples are those over its own runs'
// cuts. The figures come out marked (markChanges()). False, with a message,
// when they have none in common, or when a pair would pool B's runs of two
// values of an axis.
bool compareReports(const ComparedSide &before, const ComparedSide &after, QList<ConfigurationChange> *changes,
                    QString *error, const QList<AxisPair> &pairs = {});

// A configuration of either report that compareReports() cannot pair, and
// why: "not in b.json", "no samples in a.json (start-to-map failed)",
// "its load is sleep:10 in a.json, sleep:12 in b.json".
struct UncomparedConfiguration
{
    QString configuration;
    QString reason;
    // Both sides have it, each of another load: refused, not missing.
    bool loadsDiffer = false;
};

// In the order of the reports, A's first.
QList<UncomparedConfiguration> uncomparedConfigurations(const ComparedSide &before, const ComparedSide &after,
                                                        const QList<AxisPair> &pairs = {});

} // namespace probe

#endif // LOADBED_PROBE_COMPARISON_H
