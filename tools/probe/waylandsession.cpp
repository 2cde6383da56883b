#include "waylandsession.h"

#include "frametimer.h"
#include "interruption.h"
#include "program.h"
#include "waylanddesktop.h"

#include <QPoint>
#include <QRect>

#include <thread>

#include <linux/input-event-codes.h>

namespace probe {

namespace {

using std::chrono::milliseconds;

// As on X11 (session.cpp): quiet times before the loads and between inputs,
// and how often a stray frame is retaken.
const milliseconds settleQuiet(150);
const milliseconds quietBetweenInputs(15);
const int strayRetries = 3;

struct StepFailure
{
    Step step;
    QString message;
};

} // namespace

struct WaylandSession::Context
{
    Context(RunResult &result, wdrive::WaylandDesktop &desktop) : result(result), desktop(desktop) {}

    RunResult &result;
    wdrive::WaylandDesktop &desktop;
    xdrive::Program program;
    wdrive::SwayWindow window;
    wdrive::SwayWindow dialog;
    Step step = Step::StartToMap;

    QString endedMessage()
    {
        const QString how = program.exitStatus() == QProcess::CrashExit
            ? QStringLiteral("crashed (signal %1)").arg(program.exitCode())
            : QStringLiteral("exited with status %1").arg(program.exitCode());
        const QList<QByteArray> lines = program.standardError().trimmed().split('\n');
        const QString last = QString::fromLocal8Bit(lines.last()).trimmed();
        return QStringLiteral("the program %1 during this step%2")
            .arg(how, last.isEmpty() ? QString() : QStringLiteral("; it said: ") + last);
    }

    void checkAlive()
    {
        if (const int signal = cli::interruptionSignal())
            throw StepFailure{step, QStringLiteral("interrupted by signal %1").arg(signal)};
        if (!desktop.compositor().isRunning())
            throw StepFailure{step, QStringLiteral("the compositor ended")};
        if (!program.isRunning())
            throw StepFailure{step, endedMessage()};
    }

    // Asks the compositor's tree until condition holds; returns when it was
    // first seen to hold.
    template<typename Condition>
    Clock::time_point pollUntil(Condition condition, milliseconds timeout, const QString &failure)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            checkAlive();
            if (condition(desktop.compositorIpc().windowsOf(program.pid())))
                return Clock::now();
            if (Clock::now() >= deadline)
                throw StepFailure{step, failure.arg(timeout.count())};
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    void sleepFor(milliseconds duration)
    {
        const Clock::time_point end = Clock::now() + duration;
        while (Clock::now() < end) {
            checkAlive();
            std::this_thread::sleep_for(std::min<Clock::duration>(milliseconds(20), end - Clock::now()));
        }
    }
};

WaylandSession::WaylandSession(wdrive::WaylandDesktop &desktop, FrameTimer &timer, const SessionOptions &options,
                               Session::Progress progress)
    : desktop(desktop),
      timer(timer),
      options(options),
      progress(std::move(progress))
{
}

RunResult WaylandSession::run(const Configuration &configuration)
{
    RunResult result;
    result.configuration = configuration;
    Context context(result, desktop);
    try {
        takeSteps(context);
    } catch (const StepFailure &failure) {
        result.failedStep = stepName(failure.step);
        result.error = failure.message;
    }
    timer.unwatch();
    cli::setProgramUnderTest(-1);
    context.program.kill();
    context.program.waitForExit(milliseconds(5000));
    return result;
}

void WaylandSession::takeSteps(Context &context)
{
    RunResult &result = context.result;
    xdrive::Program &program = context.program;
    wdrive::VirtualInput &input = desktop.virtualInput();
    const QString label = result.configuration.label();
    const auto begin = [&](Step step) {
        context.step = step;
        progress(QStringLiteral("%1: %2").arg(label, stepName(step)));
    };
    const auto reached = [&] { result.stepsReached << stepName(context.step); };
    const auto moveOrFail = [&](QPoint where) {
        if (!input.moveTo(where))
            throw StepFailure{context.step, input.lastError()};
    };

    begin(Step::StartToMap);
    QProcessEnvironment environment = desktop.environment();
    if (result.configuration.dispatcher == QLatin1String("no-glib"))
        environment.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    else
        environment.remove(QStringLiteral("QT_NO_GLIB"));
    const Clock::time_point started = Clock::now();
    QString error;
    if (!program.start(result.configuration.executable, {}, environment, &error))
        throw StepFailure{context.step, error};
    cli::setProgramUnderTest(program.pid());
    const Clock::time_point mapped = context.pollUntil(
        [&](const QList<wdrive::SwayWindow> &windows) {
            context.window = windows.value(0);
            return !windows.isEmpty();
        },
        options.stepTimeout, QStringLiteral("the window was not mapped within %1 ms"));
    result.startToMapMs = msBetween(started, mapped);
    result.qtVersion = program.loadedQtVersion();
    reached();

    begin(Step::IdleLoad);
    moveOrFail(desktop.outputRect().bottomRight());
    if (!timer.watch(context.window.geometry, &error))
        throw StepFailure{context.step, error};
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{context.step, QStringLiteral("the window kept painting without input")};
    timer.unwatch();
    measureLoad(context, context.step, &result.idle);
    reached();

    begin(Step::ReleaseToDialogMap);
    moveOrFail(context.window.geometry.center());
    if (!input.pressButton(BTN_LEFT))
        throw StepFailure{context.step, input.lastError()};
    context.sleepFor(milliseconds(100));
    const Clock::time_point released = Clock::now();
    if (!input.releaseButton(BTN_LEFT))
        throw StepFailure{context.step, input.lastError()};
    const Clock::time_point dialogMapped = context.pollUntil(
        [&](const QList<wdrive::SwayWindow> &windows) {
            for (const wdrive::SwayWindow &window : windows) {
                if (window.id != context.window.id) {
                    context.dialog = window;
                    return true;
                }
            }
            return false;
        },
        options.stepTimeout, QStringLiteral("no dialog was mapped within %1 ms of the button's release"));
    result.releaseToDialogMapMs = msBetween(released, dialogMapped);
    reached();

    begin(Step::DialogLoad);
    // Keys go to the focused dialog wherever the pointer is; it is kept off
    // both windows so that no hover effect paints along.
    moveOrFail(desktop.outputRect().bottomRight());
    context.pollUntil(
        [&](const QList<wdrive::SwayWindow> &windows) {
            return std::any_of(windows.cbegin(), windows.cend(), [&](const wdrive::SwayWindow &window) {
                return window.id == context.dialog.id && window.focused;
            });
        },
        options.stepTimeout, QStringLiteral("the dialog did not take the keyboard within %1 ms"));
    if (!timer.watch(context.dialog.geometry, &error))
        throw StepFailure{context.step, error};
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{context.step, QStringLiteral("the dialog kept painting without input")};
    measureLoad(context, context.step, &result.dialog);
    reached();

    context.step = Step::KeyToPaint;
    // From the last entry, Up and Down in turn each move the current entry.
    timer.timeKey(KEY_END, options.paintTimeout);
    timeInputs(context, context.step, &result.keySamples);
    reached();

    context.step = Step::WheelToPaint;
    // The pointer moves before the samples: a move repaints the cursor.
    moveOrFail(context.dialog.geometry.center());
    timeInputs(context, context.step, &result.wheelSamples);
    reached();

    begin(Step::EscapeToUnmap);
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{context.step, QStringLiteral("the dialog kept painting without input")};
    const Clock::time_point escaped = timer.sendKey(KEY_ESC);
    const Clock::time_point unmapped = context.pollUntil(
        [&](const QList<wdrive::SwayWindow> &windows) {
            return std::none_of(windows.cbegin(), windows.cend(),
                                [&](const wdrive::SwayWindow &window) { return window.id == context.dialog.id; });
        },
        options.stepTimeout, QStringLiteral("the dialog was still mapped %1 ms after Escape"));
    result.escapeToUnmapMs = msBetween(escaped, unmapped);
    timer.unwatch();
    result.peakResidentKiB = program.peakResidentKiB();
    reached();

    begin(Step::CloseToExit);
    context.checkAlive();
    const Clock::time_point closed = Clock::now();
    if (!desktop.compositorIpc().requestClose(context.window.id, &error))
        throw StepFailure{context.step, error};
    if (!program.waitForExit(options.stepTimeout)) {
        context.checkAlive();
        throw StepFailure{context.step, QStringLiteral("the program did not exit within %1 ms of the "
                                                       "window's close").arg(options.stepTimeout.count())};
    }
    result.closeToExitMs = msBetween(closed, Clock::now());
    if (const int signal = cli::interruptionSignal())
        throw StepFailure{context.step, QStringLiteral("interrupted by signal %1").arg(signal)};
    cli::setProgramUnderTest(-1);
    if (program.exitStatus() == QProcess::CrashExit)
        throw StepFailure{context.step, context.endedMessage()};
    result.exitStatus = program.exitCode();
    if (result.exitStatus != 0)
        throw StepFailure{context.step, context.endedMessage()};
    reached();
}

void WaylandSession::measureLoad(Context &context, Step step, LoadFigures *figures)
{
    context.checkAlive();
    const long long switchesBefore = context.program.voluntaryContextSwitches();
    const long long cpuBefore = context.program.cpuTimeNs();
    const Clock::time_point from = Clock::now();
    context.sleepFor(options.loadWindow);
    const long long switchesAfter = context.program.voluntaryContextSwitches();
    const long long cpuAfter = context.program.cpuTimeNs();
    const Clock::time_point to = Clock::now();
    if (switchesBefore < 0 || cpuBefore < 0 || switchesAfter < 0 || cpuAfter < 0) {
        context.checkAlive();
        throw StepFailure{step, QStringLiteral("cannot read the program's /proc figures")};
    }
    const double seconds = msBetween(from, to) / 1000.0;
    figures->passesPerSecond = double(switchesAfter - switchesBefore) / seconds;
    figures->cpuPercent = double(cpuAfter - cpuBefore) / 1e7 / seconds;
}

void WaylandSession::timeInputs(Context &context, Step step, QList<Sample> *samples)
{
    const QString label = context.result.configuration.label();
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{step, QStringLiteral("the dialog kept painting without input")};
    const QList<double> waits = phaseWaits(options, int(step));
    for (int i = 0; i < options.samples; ++i) {
        progress(QStringLiteral("%1: %2 %3/%4").arg(label, stepName(step)).arg(i + 1).arg(options.samples));
        InputTimer::Timing timing;
        for (int attempt = 0; attempt <= strayRetries; ++attempt) {
            context.checkAlive();
            if (!timer.waitForQuiet(quietBetweenInputs, options.stepTimeout))
                throw StepFailure{step, QStringLiteral("the dialog kept painting after input %1").arg(i)};
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(waits.at(i)));
            if (step == Step::KeyToPaint)
                timing = timer.timeKey(i % 2 == 0 ? KEY_UP : KEY_DOWN, options.paintTimeout);
            else
                timing = timer.timeWheel(i % 2 == 0 ? 1 : -1, options.paintTimeout);
            if (!timing.painted || !timing.stray)
                break;
        }
        if (!timing.painted || timing.stray) {
            context.checkAlive();
            throw StepFailure{step, QStringLiteral("input %1 of %2 brought no changed frame of the dialog within "
                                                   "%3 ms")
                                        .arg(i + 1)
                                        .arg(options.samples)
                                        .arg(options.paintTimeout.count())};
        }
        Sample sample;
        sample.waitMs = waits.at(i);
        sample.latencyMs = timing.latencyMs;
        sample.serverLatencyMs = timing.serverLatencyMs;
        samples->append(sample);
    }
}

} // namespace probe
