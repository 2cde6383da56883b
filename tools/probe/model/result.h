#ifndef LOADBED_PROBE_RESULT_H
#define LOADBED_PROBE_RESULT_H

#include "configuration.h"
#include "samplephases.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace probe {

// The steps of one run, in the order a run takes them. Their names appear in
// error messages, the JSON file and the tests, so they are part of the output.
enum class Step {
    StartToMap,
    IdleLoad,
    ReleaseToDialogMap,
    DialogLoad,
    KeyToPaint,
    WheelToPaint,
    EscapeToUnmap,
    CloseToExit,
    // Only the traced program's runs take this one, once it has exited.
    ReadTrace,
    // Only the test bed's runs, between dialog-load and key-to-paint; last
    // here so that the steps before keep their numbers, which seed the
    // inputs' phases. A check's outcome is no step reached.
    Behaviours,
};
// The steps that every run takes.
constexpr int stepCount = 8;
QString stepName(Step step);
QStringList allStepNames();

// One timed input: how long the probe waited once the dialog had gone quiet
// (which sets the phase within the load's block) and how long the next paint
// took to come.
struct Sample
{
    double waitMs = 0;
    double latencyMs = 0;
    // From sending the input to the server reporting it back to the probe,
    // and the same latency in the server's own millisecond clock; both only
    // where the server reports the input (keys), NaN otherwise.
    double echoMs;
    double serverLatencyMs;
    // The same input on the probe's clock, CLOCK_MONOTONIC, for the merge
    // with the traced program's records: when it was sent, when its paint
    // was reported, and the key press's server time (-1: not reported).
    qint64 sentNs = 0;
    qint64 damageNs = 0;
    qint64 serverTime = -1;
    // Where its time went, for the traced program only.
    Phases phases;

    Sample();
};

// Event-loop passes per second, from the GUI thread's voluntary context
// switches (each 10 ms sleep gives one up), and CPU use in percent of a core,
// counted from fromNs to toNs. Under input the GUI thread also gives up the
// CPU to wait for locks it shares with the toolkit's reader threads, so
// there the traced program's own count tells passes and slots apart.
struct LoadFigures
{
    double passesPerSecond;
    double cpuPercent;
    qint64 fromNs = 0;
    qint64 toNs = 0;
    // The traced program and the load variant only: the event loop's passes
    // and the load timer's slots per second, as the program counted them (in
    // its trace, in its load counters).
    double tracedPassesPerSecond;
    double timerSlotsPerSecond;

    LoadFigures();
    bool isMeasured() const;
};

// A yes-or-no question put to a run several times, each time from the same
// state of the dialog: how often what the user should see came about.
struct BehaviourOutcome
{
    QString name;  // "wheel-then-leave"
    int trials = 0;
    int held = 0;
    // What each trial that did not hold saw, or why it could not be taken:
    // "trial 2: the list stayed at rows 0 to 12, current 0".
    QStringList notes;
};

// What a trace must match to belong to the run: its id, and times of the
// probe's own clock between the program's start and the reading.
struct TraceExpectation
{
    QByteArray runId;
    qint64 notBeforeNs = 0;
    qint64 notAfterNs = 0;
};

struct RunResult
{
    Configuration configuration;
    QStringList stepsReached;   // names of the steps that completed
    QString failedStep;         // empty when the run completed
    QString error;
    // The Qt the program ran with ("6.8.2"), read from the running process;
    // empty when it never got that far.
    QString qtVersion;

    double startToMapMs;
    double releaseToDialogMapMs;
    double escapeToUnmapMs;
    double closeToExitMs;
    LoadFigures idle;
    LoadFigures dialog;
    // While a stream of wheel steps goes to the dialog's list: a loop that
    // let input go before everything else would run its load timer less.
    LoadFigures wheelStream;
    long long peakResidentKiB = -1;
    int exitStatus = -1;
    QList<Sample> keySamples;
    QList<Sample> wheelSamples;
    // The test bed's runs only, in the order checked.
    QList<BehaviourOutcome> behaviours;
    // For the traced program: why its trace could not be read (the samples
    // then keep their outside figures and have no phases), and what
    // recording one delivery cost it.
    QString traceError;
    double traceCostPerDeliveryNs;
    // Where the program's trace is kept, beside the report, so that it can be
    // analysed again; empty where the program left none. The expectation is
    // the run's, kept or not.
    QString keptTrace;
    TraceExpectation traceExpectation;

    RunResult();
    bool succeeded() const { return failedStep.isEmpty(); }
};

QList<double> latencies(const QList<Sample> &samples);

} // namespace probe

#endif // LOADBED_PROBE_RESULT_H
