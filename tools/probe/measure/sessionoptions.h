#ifndef LOADBED_PROBE_SESSIONOPTIONS_H
#define LOADBED_PROBE_SESSIONOPTIONS_H

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace probe {

struct SessionOptions
{
    int samples = 60;
    quint32 seed = 1;
    std::chrono::milliseconds stepTimeout{10000};
    std::chrono::milliseconds paintTimeout{2000};
    std::chrono::milliseconds loadWindow{1000};
    // The behaviour checks to take in each run of the test bed, by name.
    QStringList behaviours;
    int behaviourTrials = 8;
    // What the user gives every program under measurement, the same in
    // every run: arguments after the probe's own (-style fusion), and
    // NAME=VALUE settings of its environment (QT_SCALE_FACTOR=2).
    QStringList programArguments;
    QStringList programEnvironment;
    // tools/roots/enter-root.sh as the build installs it beside the probe: how
    // a program of a root is started.
    QString enterRoot;
    // Where the traced program's traces are kept, each named after its run;
    // empty: not kept.
    QString traceDirectory;
};

// Told what a run is doing, for the progress line.
using Progress = std::function<void(const QString &)>;

} // namespace probe

#endif // LOADBED_PROBE_SESSIONOPTIONS_H
