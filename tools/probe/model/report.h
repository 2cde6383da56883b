#ifndef LOADBED_PROBE_REPORT_H
#define LOADBED_PROBE_REPORT_H

#include "result.h"

#include <QList>
#include <QString>

namespace probe {

enum class Measure { Key, Wheel };

const QList<Sample> &samplesOf(const RunResult &run, Measure measure);

// Everything one invocation of the probe measured.
struct Report
{
    QString display;
    int samplesPerMeasure = 0;
    quint32 seed = 0;
    // Round trips to the X server from the probe's timing connection: what
    // sending an input and hearing of the paint can add at most to a sample.
    QList<double> roundTripMs;
    // The same to the Wayland compositor (wl_display.sync), when measured.
    QList<double> waylandRoundTripMs;
    QList<RunResult> runs;
    // How many times each configuration was measured (--repeats).
    int repeats = 1;
    // A signal ended the matrix: runs holds those finished before it.
    bool interrupted = false;

    bool allSucceeded() const;
};

} // namespace probe

#endif // LOADBED_PROBE_REPORT_H
