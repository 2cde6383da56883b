#include "matrixrunner.h"

#include "commandline.h"
#include "frametimer.h"
#include "hostcontext.h"
#include "inputtimer.h"
#include "interruption.h"
#include "noise.h"
#include "parallelruns.h"
#include "progressline.h"
#include "screenreader.h"
#include "session.h"
#include "waylanddesktop.h"
#include "x11desktop.h"

#include <QThread>

#include <algorithm>
#include <memory>

namespace probe {

namespace {

int failForSetup(const QString &message)
{
    const int signalNumber = cli::interruptionSignal();
    return cli::fail(signalNumber ? cli::exitCodeForSignal(signalNumber) : int(cli::SetupFailed), message);
}

// Done, or the status of a signal that came during the run.
int interruptedDuring(const Configuration &configuration)
{
    const int signalNumber = cli::interruptionSignal();
    if (!signalNumber)
        return cli::Done;
    return cli::fail(cli::exitCodeForSignal(signalNumber),
                     QStringLiteral("interrupted by signal %1 during %2; everything it started is stopped")
                         .arg(signalNumber)
                         .arg(configuration.label()));
}

// The runs that a desktop with a part ended can no longer take: each fails
// at its first step, naming the part, rather than against a dead desktop.
void skipRuns(const QList<Configuration> &configurations, int from, const QString &ended, Report *report)
{
    for (int i = from; i < configurations.size(); ++i) {
        RunResult result;
        result.configuration = configurations.at(i);
        result.failedStep = stepName(Step::StartToMap);
        result.error = QStringLiteral("not run: %1 during an earlier run").arg(ended);
        report->runs << result;
    }
}

// Brings the desktop's accessibility bus and the reader listening on it to
// what a run asks for. Under a screen reader Qt's bridge also sends an event
// for every change of focus, state and selection, which it does only while
// someone has registered for them.
bool setScreenReader(drive::AbstractDesktop &desktop, bool on, std::unique_ptr<drive::ScreenReader> &reader,
                     QString *error)
{
    if (!on)
        reader.reset();
    if (!desktop.setAccessibility(on, error))
        return false;
    if (!on || reader)
        return true;
    reader = drive::ScreenReader::connect(desktop.accessibilityBusAddress(), error);
    if (reader && !reader->listenAsAScreenReader()) {
        *error = reader->lastError();
        reader.reset();
    }
    return reader != nullptr;
}

// The desktops measured on, each as a program on it finds it: an X
// display, a Wayland compositor's socket.
void addDisplay(Report *report, const QString &display)
{
    report->display = report->display.isEmpty() ? display : report->display + QStringLiteral(", ") + display;
}

} // namespace

MatrixRunner::MatrixRunner(const Settings &settings, ProgressLine &progress)
    : settings(settings), progress(progress)
{
}

int MatrixRunner::run(const QList<Configuration> &x11, const QList<Configuration> &wayland, Report *report,
                      QStringList *left)
{
    cli::installInterruptionHandler();
    const QList<Configuration> all = x11 + wayland;
    // A quarter of the cores: A/A compares at that many runs at a time gave
    // the verdicts of one run after the other, with no figure moved between
    // the two settings; at half the cores the tails grew by a few ms, each
    // run's programs and X server short of processor time now and then
    // (docs/trustworthy-compare.md).
    if (settings.jobs == Settings::fitTheMachine)
        settings.jobs = std::clamp((QThread::idealThreadCount() + 3) / 4, 1, int(std::max<qsizetype>(all.size(), 1)));
    const bool inParallel = settings.jobs > 1 && all.size() > 1;
    report->context.jobs = inParallel ? settings.jobs : 1;
    const int runsAtOnce = inParallel ? std::min(settings.jobs, int(all.size())) : 1;
    const QString spinWarning = spinWithoutFreeCoresWarning(report->context, all, runsAtOnce);
    if (!spinWarning.isEmpty()) {
        report->context.warnings << spinWarning;
        cli::warn(spinWarning);
    }
    if (inParallel)
        return runInParallel(all, report);
    return runSerially(x11, wayland, report, left);
}

int MatrixRunner::runInParallel(const QList<Configuration> &configurations, Report *report)
{
    ParallelRuns runs(settings.session, settings.windowManager, settings.jobs, progress);
    QString error;
    const bool ran = runs.run(configurations, report, &error);
    progress.finish();
    if (const int signalNumber = cli::interruptionSignal())
        return cli::fail(cli::exitCodeForSignal(signalNumber),
                         QStringLiteral("interrupted by signal %1; every run's probe stopped what it started")
                             .arg(signalNumber));
    if (!ran)
        return cli::fail(cli::SetupFailed, error);
    return cli::Done;
}

// Each platform's desktop starts only where it has runs to take, so that
// the report's display, round trips and versions are of the desktops the
// runs were measured on.
int MatrixRunner::runSerially(const QList<Configuration> &x11, const QList<Configuration> &wayland, Report *report,
                              QStringList *left)
{
    report->samplesPerMeasure = settings.session.samples;
    report->seed = settings.session.seed;
    progress.setRunCount(int(x11.size() + wayland.size()),
                         expectedRunTime(settings.session.samples,
                                         int(settings.session.behaviours.size()) * settings.session.behaviourTrials));
    if (!x11.isEmpty()) {
        if (const int status = runOnX11(x11, report, left))
            return status;
    }
    if (!wayland.isEmpty()) {
        if (const int status = runOnWayland(wayland, report, left))
            return status;
    }
    progress.finish();
    if (!left->isEmpty())
        cli::warn(QStringLiteral("stopped what the runs left running on the desktop: %1")
                      .arg(left->join(QLatin1String(", "))));
    return cli::Done;
}

// On one private X desktop, or on --display, that is stopped before this
// returns.
int MatrixRunner::runOnX11(const QList<Configuration> &configurations, Report *report, QStringList *left)
{
    QString error;
    drive::x11::X11Desktop::Options desktopOptions;
    desktopOptions.existingDisplay = settings.existingDisplay;
    desktopOptions.windowManager = settings.windowManager;
    drive::x11::X11Desktop desktop(desktopOptions);
    progress.show(QStringLiteral("starting the desktop"));
    if (!desktop.start(&error))
        return failForSetup(error);
    progress.show(QStringLiteral("desktop on %1").arg(desktop.displayName()));
    std::unique_ptr<InputTimer> timer = InputTimer::open(desktop.displayName(), &error);
    if (!timer)
        return failForSetup(error);

    addDisplay(report, desktop.displayName());
    report->context.xServerVersion = xServerVersion(desktop.displayName());
    if (settings.windowManager && settings.existingDisplay.isEmpty())
        report->context.windowManagerVersion = programVersion(QStringLiteral("openbox"));
    for (int i = 0; i < 200; ++i)
        report->roundTripMs << timer->roundTripMs();

    std::unique_ptr<drive::ScreenReader> screenReader;
    for (int i = 0; i < configurations.size(); ++i) {
        if (!setScreenReader(desktop, configurations.at(i).accessibility, screenReader, &error))
            return failForSetup(error);
        int status = cli::Done;
        if (!takeRun(desktop, *timer, configurations, i, report, &status)) {
            if (status != cli::Done)
                return status;
            break;
        }
    }
    screenReader.reset();
    timer.reset();
    *left << desktop.stop();
    return cli::Done;
}

bool MatrixRunner::takeRun(drive::AbstractDesktop &desktop, PaintTimer &timer,
                           const QList<Configuration> &configurations, int index, Report *report, int *status)
{
    const Configuration &configuration = configurations.at(index);
    Session session(desktop, timer, settings.session, [this](const QString &text) { progress.show(text); });
    progress.beginRun();
    // A run that a signal cut short is no measurement; those before it are.
    const RunResult result = session.run(configuration);
    if (cli::interruptionSignal()) {
        progress.finish();
        *status = interruptedDuring(configuration);
        return false;
    }
    report->runs << result;
    // Told only once the run is the report's: a signal on the word "done"
    // keeps it.
    progress.endRun(runOutcome(configuration.runLabel(report->repeats), result.failedStep));
    const QString ended = desktop.partThatEnded();
    if (ended.isEmpty())
        return true;
    skipRuns(configurations, index + 1, ended, report);
    return false;
}

// On a headless compositor of their own that is stopped before this
// returns.
int MatrixRunner::runOnWayland(const QList<Configuration> &configurations, Report *report, QStringList *left)
{
    QString error;
    drive::wayland::WaylandDesktop desktop;
    progress.show(QStringLiteral("starting the Wayland desktop"));
    if (!desktop.start(&error))
        return failForSetup(QStringLiteral("the Wayland desktop: ") + error);
    progress.show(QStringLiteral("Wayland desktop on %1").arg(desktop.compositor().waylandSocket()));
    addDisplay(report, desktop.compositor().waylandSocket());
    report->context.compositorVersion = programVersion(QStringLiteral("sway"));
    FrameTimer timer(desktop.connection(), desktop.virtualInput(), desktop.driver());
    for (int i = 0; i < 200; ++i)
        report->waylandRoundTripMs << timer.roundTripMs();
    std::unique_ptr<drive::ScreenReader> screenReader;
    for (int i = 0; i < configurations.size(); ++i) {
        if (!setScreenReader(desktop, configurations.at(i).accessibility, screenReader, &error))
            return failForSetup(QStringLiteral("the Wayland desktop: ") + error);
        int status = cli::Done;
        if (!takeRun(desktop, timer, configurations, i, report, &status)) {
            if (status != cli::Done)
                return status;
            break;
        }
    }
    screenReader.reset();
    *left << desktop.stop();
    return cli::Done;
}

} // namespace probe
