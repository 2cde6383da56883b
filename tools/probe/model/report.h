#ifndef LOADBED_PROBE_REPORT_H
#define LOADBED_PROBE_REPORT_H

#include "result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace probe {

enum class Measure { Key, Wheel };

const QList<Sample> &samplesOf(const RunResult &run, Measure measure);

// The load average over 1, 5 and 15 minutes, as /proc/loadavg has it.
struct LoadAverage
{
    double oneMinute;
    double fiveMinutes;
    double fifteenMinutes;

    LoadAverage();
    bool isKnown() const;
};

// What the runs were taken with and on, so that two reports can be told
// apart by more than their figures. Empty in a report written before it.
struct ReportContext
{
    QString toolVersion;
    QStringList commandLine;
    QString startedAt;  // UTC, ISO 8601
    QString kernel;     // uname: "Linux 6.1.0-27-amd64"
    QString cpuModel;
    int cores = 0;
    qint64 memoryKiB = -1;
    LoadAverage loadBefore;
    LoadAverage loadAfter;
    // Runs measured at a time (--jobs): at several the tails grow a little.
    int jobs = 0;
    QString xServerVersion;        // the X server's vendor and release
    QString windowManagerVersion;  // empty without one
    QString compositorVersion;     // the Wayland compositor's, where one ran
    // What the probe saw before measuring that may skew the figures.
    QStringList warnings;
    // What every program measured was given beside its configuration
    // (--program-args, --program-env): one value for the whole matrix.
    QStringList programArguments;
    QStringList programEnvironment;

    bool isKnown() const { return !toolVersion.isEmpty(); }
};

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
    ReportContext context;

    bool allSucceeded() const;
    // The key samples' pair where every run took the same; none otherwise.
    std::optional<Keys> commonKeys() const;
};

} // namespace probe

#endif // LOADBED_PROBE_REPORT_H
