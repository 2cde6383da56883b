#ifndef LOADBED_PROBE_MATRIX_H
#define LOADBED_PROBE_MATRIX_H

#include "result.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace probe {

struct Build
{
    QString name;
    QString program;
    QString twin;    // empty: no twin to measure
    QString traced;  // empty: no traced program
    QString load;    // empty: no load variant
    QString root;    // the root of another release that holds them, if any
    OwnQt qt = OwnQt();  // the Qt they run on, where not the one they were linked with
};

// What the runs of a matrix vary besides the build.
struct MatrixAxes
{
    QList<Dispatcher> dispatchers{Dispatcher::Default};
    QList<bool> accessibility{false};
    QList<Platform> platforms{Platform::Xcb};
    QList<Keys> keys{Keys::Arrows};
    // The loads each build's load variant runs, one configuration each;
    // none: the matrix has no load variant.
    QList<BlockLoad> loads;
    bool traced = false;        // each build's traced program as well
    int repeats = 1;            // measurements of each configuration
};

struct Matrix
{
    QList<Configuration> x11;
    QList<Configuration> wayland;
};

// The builds that --build names (NAME=BUILD_DIRECTORY or
// NAME=PROGRAM[,TWIN[,TRACED[,LOAD]]]), or without any those that came with this
// probe. Returns Done, or the exit code for a malformed option, a missing
// program or a build of a root without the helper that enters it.
int findBuilds(const QStringList &arguments, const QString &enterRoot, QList<Build> *builds, QString *error);

// Puts each --qt ([NAME=]QT_DIRECTORY) under a build: the build NAME of
// --build where there is one, else a build NAME (by default the directory's
// name) of the default programs of the Qt's major version. Refuses a Qt that
// lacks the platform plugin of one of platforms or whose version is not the
// one the programs were linked with. Returns Done, or the exit code.
int attachOwnQts(const QStringList &arguments, const QList<Platform> &platforms, QList<Build> *builds,
                 QString *error);

// False, with a message, when a build has no traced program.
bool haveTracedPrograms(const QList<Build> &builds, QString *error);
// False, with a message, when a build has no load variant.
bool haveLoadPrograms(const QList<Build> &builds, QString *error);

// Builds x dispatchers x accessibility x keys x programs (and the load
// variant once per load), on each platform, each configuration repeats
// times: all of them once, then all once more, so that a slow minute of the
// machine falls on every configuration alike.
Matrix matrixOf(const QList<Build> &builds, const MatrixAxes &axes);

// The matrix of one run, which a probe of --jobs hands to a probe of its own.
Matrix matrixOf(const Configuration &configuration);

} // namespace probe

#endif // LOADBED_PROBE_MATRIX_H
