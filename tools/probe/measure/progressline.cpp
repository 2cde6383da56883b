#include "progressline.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace probe {

namespace {

using Milliseconds = std::chrono::milliseconds;

// "1:05", or "1:02:05" from an hour on.
QString clockText(Milliseconds time)
{
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    const QLatin1Char zero('0');
    // 3725 s gives 1 hour, 62 % 60 = 2 minutes and 5 seconds.
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, zero).arg(seconds % 60, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
}

// The columns of the terminal on standard error, or of COLUMNS; 80 when
// neither says.
int terminalWidth()
{
    winsize size = {};
    // The call can succeed and still report 0 columns, which falls through to COLUMNS.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 80;
}

} // namespace

Milliseconds expectedRunTime(int samples, int behaviourTrials)
{
    // A run of 60 samples without behaviour checks takes about 7 s, of which
    // 2 s are its start, steps and close (loadbed-probe --repeats 5
    // --behaviours none, 2027-01-03: 20 runs in 37 s at 4 at a time on 15
    // cores); a behaviour trial about half a second (scripts/bench.sh).
    return Milliseconds(2000) + samples * Milliseconds(80) + behaviourTrials * Milliseconds(500);
}

std::optional<Milliseconds> remainingTime(int runs, const QList<Milliseconds> &finishedRuns, Milliseconds currentRun,
                                          Milliseconds expectedRun)
{
    if (runs <= 0)
        return std::nullopt;
    Milliseconds total(0);
    for (const Milliseconds run : finishedRuns)
        total += run;
    const Milliseconds average = finishedRuns.isEmpty() ? expectedRun : Milliseconds(total / finishedRuns.size());
    const Milliseconds left = average * (runs - finishedRuns.size()) - currentRun;
    return std::max(left, Milliseconds(0));
}

QString progressText(const ProgressState &state, const QString &text, int width)
{
    QString line = text;
    if (state.run > 0) {
        QString where = QStringLiteral("%1/%2 %3").arg(state.run).arg(state.runs).arg(clockText(state.elapsed));
        if (state.remaining)
            where += QStringLiteral(", %1 left").arg(clockText(*state.remaining));
        line = QStringLiteral("[%1] %2").arg(where, text);
    }
    if (width <= 0 || line.size() <= width)
        return line;
    const QString ellipsis = QStringLiteral("...");
    if (state.run > 0) {
        const QString place = QStringLiteral("[%1/%2] ").arg(state.run).arg(state.runs);
        if (place.size() + text.size() <= width)
            return place + text;
    }
    if (text.size() <= width)
        return text;
    // "label: step": the label gives up its middle, down to a few characters
    // of each end.
    const qsizetype colon = text.lastIndexOf(QLatin1String(": "));
    const qsizetype labelRoom = width - (text.size() - colon) - ellipsis.size();
    if (colon > 0 && labelRoom >= 4) {
        const qsizetype head = (labelRoom + 1) / 2;
        return text.left(head) + ellipsis + text.mid(colon - (labelRoom - head));
    }
    return width > ellipsis.size() ? text.left(width - ellipsis.size()) + ellipsis : text.left(width);
}

QString runOutcome(const QString &label, const QString &failedStep)
{
    return failedStep.isEmpty() ? QStringLiteral("%1: done").arg(label)
                                : QStringLiteral("%1: failed at %2").arg(label, failedStep);
}

ProgressLine::ProgressLine(Detail detail)
    : detail(detail), terminal(isatty(STDERR_FILENO) == 1)
{
    sinceStart.start();
}

void ProgressLine::setRunCount(int runCount, Milliseconds expectedRunTime)
{
    runs = runCount;
    expectedRun = expectedRunTime;
}

void ProgressLine::beginRun()
{
    ++run;
    sinceRunStart.start();
}

void ProgressLine::endRun(const QString &outcome)
{
    finishedRuns << Milliseconds(sinceRunStart.elapsed());
    if (detail != Detail::None && !terminal)
        std::fprintf(stderr, "%s\n", qPrintable(progressText(state(), outcome, 0)));
}

ProgressState ProgressLine::state() const
{
    ProgressState now;
    now.run = run;
    now.runs = runs;
    now.elapsed = Milliseconds(sinceStart.elapsed());
    const bool inRun = run > finishedRuns.size();
    now.remaining = remainingTime(runs, finishedRuns, Milliseconds(inRun ? sinceRunStart.elapsed() : 0), expectedRun);
    return now;
}

void ProgressLine::show(const QString &text)
{
    if (detail == Detail::None)
        return;
    if (terminal) {
        // One column short of the width: a line that fills it makes some
        // terminals wrap before the next \r.
        std::fprintf(stderr, "\r\033[K%s", qPrintable(progressText(state(), text, terminalWidth() - 1)));
        std::fflush(stderr);
        return;
    }
    // A log gets what comes before the runs, the desktop; then a line for
    // each finished run (endRun()), and only where asked one per step, never
    // one per sample.
    static const QRegularExpression laterSample(QStringLiteral(" ([2-9]|\\d\\d+)/\\d+$"));
    if (run == 0 || (detail == Detail::Steps && !laterSample.match(text).hasMatch()))
        std::fprintf(stderr, "%s\n", qPrintable(progressText(state(), text, 0)));
}

void ProgressLine::finish()
{
    if (detail != Detail::None && terminal)
        std::fprintf(stderr, "\r\033[K");
}

} // namespace probe
