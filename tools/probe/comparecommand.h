#ifndef LOADBED_PROBE_COMPARECOMMAND_H
#define LOADBED_PROBE_COMPARECOMMAND_H

#include <QString>
#include <QStringList>

namespace probe {

// What --compare was given: the two sides, each optionally :BUILD, each one
// report or several (A1.json,A2.json); the axes paired though they differ
// (--pair AXIS=A:B, and --pair-loads A=B, the same as --pair load=A:B); and
// the exports asked for (empty: none; "-": standard output, the table then
// on standard error), which replace a file already there only with force.
struct CompareOptions
{
    QStringList sides;
    QStringList pairs;
    QStringList loadPairs;
    QString json;
    QString csv;
    QString markdown;
    bool force = false;
};

// The status of a compare, for a CI job to gate on: Done (0) where no
// figure is marked, changeMarked where one is, BadCommandLine (2) for a
// wrong command line or what is no report, SetupFailed (3) where a report
// cannot be read or an export cannot be written.
constexpr int changeMarked = 1;

// The change of key and wheel to paint per configuration in both sides, on
// stdout, and in each export asked for. Returns the status to exit with.
int compareCommand(const CompareOptions &options);

} // namespace probe

#endif // LOADBED_PROBE_COMPARECOMMAND_H
