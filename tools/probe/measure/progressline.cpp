/*
 * Turns the counts and times of a matrix's runs into a status text on standard error. beginRun and
 * endRun, called in pairs, build the list of finished durations, from which show works out the
 * time left. Nothing is redrawn between calls to show, so the times on screen are those of the
 * latest step.
 */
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

std::optional<Milliseconds> remainingTime(int runs, const QList<Milliseconds> &finishedRuns, Milliseconds currentRun)
{
    if (finishedRuns.isEmpty())
        return std::nullopt;
    Milliseconds total(0);
    for (const Milliseconds run : finishedRuns)
        total += run;
    const Milliseconds average = total / finishedRuns.size();
    // With 4 runs, 60 and 80 s finished and 30 s into the third, this is 70 * 2 - 30 = 110 s. A
    // current run that outlasts the average can make it negative, hence the floor of 0.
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
    const QString ellipsis = QStringLiteral("...");
    // At width 10, a text of 12 characters keeps 7 and the dots; at 3 or less there is no room for
    // dots, so it is just cut.
    if (width > 0 && line.size() > width)
        line = width > ellipsis.size() ? line.left(width - ellipsis.size()) + ellipsis : line.left(width);
    return line;
}

ProgressLine::ProgressLine(bool enabled)
    : enabled(enabled), terminal(isatty(STDERR_FILENO) == 1)
{
    sinceStart.start();
}

void ProgressLine::setRunCount(int runCount)
{
    runs = runCount;
}

void ProgressLine::beginRun()
{
    ++run;
    sinceRunStart.start();
}

void ProgressLine::endRun()
{
    finishedRuns << Milliseconds(sinceRunStart.elapsed());
}

ProgressState ProgressLine::state() const
{
    ProgressState now;
    now.run = run;
    now.runs = runs;
    now.elapsed = Milliseconds(sinceStart.elapsed());
    // Between runs the timer still holds the last run's start, whose time is already in
    // finishedRuns; passing 0 avoids subtracting it from the runs to come.
    const bool inRun = run > finishedRuns.size();
    now.remaining = remainingTime(runs, finishedRuns, Milliseconds(inRun ? sinceRunStart.elapsed() : 0));
    return now;
}

void ProgressLine::show(const QString &text)
{
    if (!enabled)
        return;
    if (terminal) {
        // One column short of the width: a line that fills it makes some
        // terminals wrap before the next \r.
        std::fprintf(stderr, "\r\033[K%s", qPrintable(progressText(state(), text, terminalWidth() - 1)));
        std::fflush(stderr);
        return;
    }
    // A log gets one line per step, not one per sample.
    static const QRegularExpression laterSample(QStringLiteral(" ([2-9]|\\d\\d+)/\\d+$"));
    if (!laterSample.match(text).hasMatch())
        std::fprintf(stderr, "%s\n", qPrintable(progressText(state(), text, 0)));
}

void ProgressLine::finish()
{
    // Clears the status line so that later output starts on an empty one; a log has nothing to
    // clear.
    if (enabled && terminal)
        std::fprintf(stderr, "\r\033[K");
}

} // namespace probe
