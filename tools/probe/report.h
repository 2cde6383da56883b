#ifndef LOADBED_PROBE_REPORT_H
#define LOADBED_PROBE_REPORT_H

#include "result.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace probe {

enum class Measure { Key, Wheel };

// The version of the JSON layout, written into every report. 2 added the Qt
// each run loaded and the root it ran in; a report without the field is
// of version 1.
constexpr int reportFormatVersion = 2;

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

    bool allSucceeded() const;
};

// Waiting out half a 10 ms block on average.
constexpr double halfBlockMs = 5.0;

// The least a loaded run can show: half a block plus the unloaded twin's own
// paint time (its p50) in the same build and dispatcher. NaN for the twin
// itself and where no twin was measured.
double physicalFloorMs(const QList<RunResult> &runs, const RunResult &run, Measure measure);

// What the probe adds to a key sample, estimated two ways: the p50 of the
// echo (input sent to input reported back) and the mean of the probe's
// latency minus the server's, whose whole-millisecond clock averages out over
// many samples. NaN when no key was timed. On Wayland, the mean of the time
// the probe saw each key's frame after the compositor's own stamp of its
// commit, on the same monotonic clock.
struct Overhead
{
    double roundTripP50Ms;
    double echoP50Ms;
    double probeMinusServerMeanMs;
    int keySamples = 0;
    double waylandRoundTripP50Ms;
    double probeMinusCompositorMeanMs;
    int waylandKeySamples = 0;

    Overhead();
};
Overhead estimateOverhead(const Report &report);

// Fixed-width text for a terminal: a table of the run's steps and load, a
// table of the latencies beside their floors, the failures, the overhead.
QString formatReport(const Report &report);

// Every figure and every sample, for other tools.
QJsonObject toJson(const Report &report);

// A report as toJson() wrote it. False, with a message, for JSON that is no
// report of this tool or one of another format version.
bool fromJson(const QJsonObject &json, Report *report, QString *error);

// "12.3", or "-" where nothing was measured.
QString formatMs(double value, int decimals = 1);

} // namespace probe

#endif // LOADBED_PROBE_REPORT_H
