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

// The time left, from the runs finished so far: as long again for each run
// still to come as they took on average, less what the current one has had.
// Nothing before a run has finished.
std::optional<std::chrono::milliseconds> remainingTime(int runs, const QList<std::chrono::milliseconds> &finishedRuns,
                                                       std::chrono::milliseconds currentRun);

// "[9/16 1:05, 2:10 left] text", cut to at most width characters; any
// length for a width of 0.
QString progressText(const ProgressState &state, const QString &text, int width);

// The progress on standard error: one line rewritten in place on a
// terminal, as wide as the terminal at most so that it never wraps; one
// line per step in a log.
class ProgressLine
{
public:
    explicit ProgressLine(bool enabled);

    // The runs of the whole matrix; the counts go over all of them.
    void setRunCount(int runCount);
    void beginRun();
    void endRun();

    void show(const QString &text);
    void finish();

private:
    ProgressState state() const;

    bool enabled;
    bool terminal;
    int runs = 0;
    int run = 0;
    QElapsedTimer sinceStart;
    QElapsedTimer sinceRunStart;
    QList<std::chrono::milliseconds> finishedRuns;
};

} // namespace probe

#endif // LOADBED_PROBE_PROGRESSLINE_H
