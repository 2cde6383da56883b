#ifndef LOADBED_PROBE_PROGRESSLINE_H
#define LOADBED_PROBE_PROGRESSLINE_H

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace probe {

// Where a matrix stands: its run (from 1; 0 before the first) of all its
// runs, X11 and Wayland together, and the time since it began.
struct ProgressState
{
    int run = 0;
    int runs = 0;
    std::chrono::milliseconds elapsed{0};
    std::optional<std::chrono::milliseconds> remaining;
};

// What a run of the test bed takes before any has finished, from what it
// is asked: its start, steps and close, its samples of each timed input and
// the trials of its behaviour checks (as measured on a quiet machine; the
// estimate follows the runs as they finish).
std::chrono::milliseconds expectedRunTime(int samples, int behaviourTrials);

// The time left: as long again for each run still to come as those finished
// took on average, or as expected while none has, less what the current one
// has had. Nothing for a matrix of no runs.
std::optional<std::chrono::milliseconds> remainingTime(int runs, const QList<std::chrono::milliseconds> &finishedRuns,
                                                       std::chrono::milliseconds currentRun,
                                                       std::chrono::milliseconds expectedRun);

// "[9/16 1:05, 2:10 left] text", cut to at most width characters (any
// length for a width of 0): the times give way first, then the place, then
// the middle of the run's name, so that what the run is doing stays,
// "label: step".
QString progressText(const ProgressState &state, const QString &text, int width);

// How a run ended, for the log: "qt6 default loadbed #2: done", or
// "...: failed at escape-to-unmap".
QString runOutcome(const QString &label, const QString &failedStep);

// The progress on standard error: on a terminal, one line rewritten in place,
// as wide as the terminal at most so that it never wraps; in a log, a line
// for each finished run with its place and the time left.
class ProgressLine
{
public:
    enum class Detail {
        None,
        Runs,   // on a terminal every step; in a log a line a finished run
        Steps,  // in a log every step as well (but each sample)
    };
    explicit ProgressLine(Detail detail);

    // The runs of the whole matrix, the counts going over all of them, and
    // what one is expected to take until one has finished; with several at
    // a time, the time from one run's end to the next.
    void setRunCount(int runCount, std::chrono::milliseconds expectedRun);
    void beginRun();
    // outcome, "label: done", is the log's line of the run.
    void endRun(const QString &outcome);

    void show(const QString &text);
    void finish();

private:
    ProgressState state() const;

    Detail detail;
    bool terminal;
    int runs = 0;
    int run = 0;
    std::chrono::milliseconds expectedRun{0};
    QElapsedTimer sinceStart;
    QElapsedTimer sinceRunStart;
    QList<std::chrono::milliseconds> finishedRuns;
};

} // namespace probe

#endif // LOADBED_PROBE_PROGRESSLINE_H
