#include "session.h"

#include "inputtimer.h"
#include "interruption.h"
#include "traceformat.h"
#include "tracemerge.h"
#include "xdrive.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>

#include <X11/keysym.h>

namespace probe {

namespace {

using std::chrono::milliseconds;

const int wheelUp = 4;
const int wheelDown = 5;

// Paints that follow a map or a pointer move have settled once the window
// has been quiet this long.
const milliseconds settleQuiet(150);
// A paint that comes before its key was reported is retaken this often.
const int strayRetries = 3;

struct StepFailure
{
    Step step;
    QString message;
};

// An input can bring more than one paint: under load a second one follows
// a pass, that is a block, after the first. The next input is only sent once
// the dialog has been quiet for longer than a pass, or its "next paint"
// would be the previous input's second one.
const milliseconds quietBetweenInputs(15);

// The phase of an input within the 10 ms block is set by how long it waits
// after that quiet time; the waits cover a little more than a whole block
// evenly.
constexpr double waitSpanMs = 10.5;

struct LoadReading
{
    long long voluntarySwitches = -1;
    long long cpuNs = -1;
    Clock::time_point at;

    bool isValid() const { return voluntarySwitches >= 0 && cpuNs >= 0; }
};

// The clock's own reading, CLOCK_MONOTONIC in ns, as the traced program
// stamps its records.
qint64 clockNs(Clock::time_point at)
{
    return at.time_since_epoch() / std::chrono::nanoseconds(1);
}

LoadReading readLoad(const xdrive::Program &program)
{
    LoadReading reading;
    reading.voluntarySwitches = program.voluntaryContextSwitches();
    reading.cpuNs = program.cpuTimeNs();
    reading.at = Clock::now();
    return reading;
}

} // namespace

struct Session::Context
{
    explicit Context(RunResult &result) : result(result) {}

    RunResult &result;
    xdrive::Program program;
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_window_t dialog = XCB_WINDOW_NONE;
    Step step = Step::StartToMap;
    // The traced program's trace: where it goes, and what it must match.
    QString tracePath;
    TraceExpectation traceExpectation;

    // Why the program is gone, for a step that needed it.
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
        if (!program.isRunning())
            throw StepFailure{step, endedMessage()};
    }

    // Polls condition until it holds; returns when it was first seen to hold.
    template <typename Condition>
    Clock::time_point pollUntil(Condition condition, milliseconds timeout, const QString &failure)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            checkAlive();
            if (condition())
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

Session::Session(xdrive::Desktop &desktop, InputTimer &timer, const SessionOptions &options, Progress progress)
    : desktop(desktop),
      timer(timer),
      options(options),
      progress(std::move(progress))
{
}

RunResult Session::run(const Configuration &configuration)
{
    RunResult result;
    result.configuration = configuration;
    Context context(result);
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
    if (configuration.program == QLatin1String("traced") && !cli::interruptionSignal())
        collectTrace(context);
    return result;
}

// The outside figures stand whatever becomes of the trace; a trace that
// cannot be read fails this step only if no earlier one failed.
void Session::collectTrace(Context &context)
{
    RunResult &result = context.result;
    QFile file(context.tracePath);
    context.traceExpectation.notAfterNs = clockNs(Clock::now());
    if (!file.open(QIODevice::ReadOnly))
        result.traceError = QStringLiteral("the program wrote no trace to %1").arg(context.tracePath);
    else
        mergeTrace(file.readAll(), context.traceExpectation, &result);
    file.close();
    file.remove();
    if (!result.traceError.isEmpty() && result.succeeded()) {
        result.failedStep = stepName(Step::ReadTrace);
        result.error = result.traceError;
    } else if (result.traceError.isEmpty()) {
        reached(context, Step::ReadTrace);
    }
}

void Session::reached(Context &context, Step step)
{
    context.result.stepsReached << stepName(step);
}

void Session::takeSteps(Context &context)
{
    RunResult &result = context.result;
    xdrive::Program &program = context.program;
    xdrive::Display &display = desktop.display();
    xdrive::Input &input = desktop.input();
    const QString label = result.configuration.label();

    context.step = Step::StartToMap;
    progress(QStringLiteral("%1: %2").arg(label, stepName(context.step)));
    QProcessEnvironment environment = desktop.environment();
    if (result.configuration.dispatcher == QLatin1String("no-glib"))
        environment.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    else
        environment.remove(QStringLiteral("QT_NO_GLIB"));
    QString executable = result.configuration.executable;
    QStringList arguments;
    if (!result.configuration.root.isEmpty()) {
        // The helper mounts what a program there needs in a namespace of
        // the program's own and execs chroot, so the pid is the program's.
        // The desktop's runtime directory, with its session bus, is seen at
        // the same place inside.
        const QString root = result.configuration.root;
        const QString runtimeDirectory = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
        if (!runtimeDirectory.isEmpty())
            arguments << QStringLiteral("--bind") << runtimeDirectory;
        arguments << root << executable.mid(root.size());
        executable = options.enterRoot;
    }
    const Clock::time_point started = Clock::now();
    if (result.configuration.program == QLatin1String("traced")) {
        // A new id for every run, so that a file left over from another one
        // is refused; the file is removed first for the same reason.
        const QByteArray runId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        context.tracePath = QDir(options.traceDirectory).filePath(QLatin1String("trace-") + QLatin1String(runId));
        QFile::remove(context.tracePath);
        context.traceExpectation.runId = runId;
        context.traceExpectation.notBeforeNs = clockNs(started);
        environment.insert(QLatin1String(tracefmt::fileVariable), context.tracePath);
        environment.insert(QLatin1String(tracefmt::runVariable), QString::fromLatin1(runId));
    }
    QString error;
    if (!program.start(executable, arguments, environment, &error))
        throw StepFailure{context.step, error};
    cli::setProgramUnderTest(program.pid());
    const Clock::time_point mapped = context.pollUntil(
        [&] {
            const QList<xcb_window_t> windows = display.viewableWindowsOf(program.pid());
            context.window = windows.value(0, XCB_WINDOW_NONE);
            return !windows.isEmpty();
        },
        options.stepTimeout, QStringLiteral("the window was not mapped within %1 ms"));
    result.startToMapMs = msBetween(started, mapped);
    result.qtVersion = program.loadedQtVersion();
    if (result.configuration.accessibility)
        waitForAccessibilityBridge(context);
    reached(context, context.step);

    // Idle means after the first paints: the start-up's own work is not
    // what the loop does when nothing happens.
    context.step = Step::IdleLoad;
    progress(QStringLiteral("%1: %2").arg(label, stepName(context.step)));
    if (!timer.watch(context.window, &error))
        throw StepFailure{context.step, error};
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{context.step, QStringLiteral("the window kept painting without input")};
    timer.unwatch();
    measureLoad(context, context.step, &result.idle);
    reached(context, context.step);

    context.step = Step::ReleaseToDialogMap;
    progress(QStringLiteral("%1: %2").arg(label, stepName(context.step)));
    const QRect windowArea = display.geometryOnRoot(context.window);
    input.moveTo(windowArea.center());
    input.pressButton(1);
    // The press must have been handled before the release is timed.
    context.sleepFor(milliseconds(100));
    const Clock::time_point released = Clock::now();
    input.releaseButton(1);
    const Clock::time_point dialogMapped = context.pollUntil(
        [&] {
            for (xcb_window_t window : display.viewableWindowsOf(program.pid())) {
                if (window != context.window) {
                    context.dialog = window;
                    return true;
                }
            }
            return false;
        },
        options.stepTimeout, QStringLiteral("no dialog was mapped within %1 ms of the button's release"));
    result.releaseToDialogMapMs = msBetween(released, dialogMapped);
    if (!timer.watch(context.dialog, &error))
        throw StepFailure{context.step, error};
    reached(context, context.step);

    context.step = Step::DialogLoad;
    progress(QStringLiteral("%1: %2").arg(label, stepName(context.step)));
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{context.step, QStringLiteral("the dialog kept painting without input")};
    measureLoad(context, context.step, &result.dialog);
    reached(context, context.step);

    // Keys go to the focused dialog wherever the pointer is; it is kept off
    // the list so that no hover effect paints along.
    context.step = Step::KeyToPaint;
    input.moveTo(display.screenRect().bottomRight() - QPoint(2, 2));
    // From the last entry, Up and Down in turn each move the current entry,
    // so that every key is answered by a paint.
    timer.timeKey(XK_End, options.paintTimeout);
    timeInputs(context, context.step, &result.keySamples);
    reached(context, context.step);

    context.step = Step::WheelToPaint;
    input.moveTo(display.geometryOnRoot(context.dialog).center());
    timeInputs(context, context.step, &result.wheelSamples);
    reached(context, context.step);

    context.step = Step::EscapeToUnmap;
    progress(QStringLiteral("%1: %2").arg(label, stepName(context.step)));
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{context.step, QStringLiteral("the dialog kept painting without input")};
    const Clock::time_point escaped = timer.sendKey(XK_Escape);
    const Clock::time_point unmapped = context.pollUntil(
        [&] { return !display.isViewable(context.dialog); }, options.stepTimeout,
        QStringLiteral("the dialog was still mapped %1 ms after Escape"));
    result.escapeToUnmapMs = msBetween(escaped, unmapped);
    timer.unwatch();
    result.peakResidentKiB = program.peakResidentKiB();
    reached(context, context.step);

    context.step = Step::CloseToExit;
    progress(QStringLiteral("%1: %2").arg(label, stepName(context.step)));
    context.checkAlive();
    const Clock::time_point closed = Clock::now();
    display.requestClose(context.window);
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
    reached(context, context.step);
}

// A screen reader sees a program only once Qt's bridge has embedded it in
// the registry; a run before that would measure the bridge asleep.
void Session::waitForAccessibilityBridge(Context &context)
{
    QString error;
    const std::unique_ptr<xdrive::ScreenReader> reader =
        xdrive::ScreenReader::connect(desktop.accessibilityBusAddress(), &error);
    if (!reader)
        throw StepFailure{context.step, error};
    context.pollUntil([&] { return !reader->applicationOf(context.program.pid()).isNull(); }, options.stepTimeout,
                      QStringLiteral("Qt's accessibility bridge did not register the program within %1 ms"));
}

void Session::measureLoad(Context &context, Step step, LoadFigures *figures)
{
    context.checkAlive();
    const LoadReading before = readLoad(context.program);
    context.sleepFor(options.loadWindow);
    const LoadReading after = readLoad(context.program);
    if (!before.isValid() || !after.isValid()) {
        context.checkAlive();
        throw StepFailure{step, QStringLiteral("cannot read the program's /proc figures")};
    }
    const double seconds = msBetween(before.at, after.at) / 1000.0;
    figures->passesPerSecond = double(after.voluntarySwitches - before.voluntarySwitches) / seconds;
    figures->cpuPercent = double(after.cpuNs - before.cpuNs) / 1e7 / seconds;
}

QList<double> phaseWaits(const SessionOptions &options, int salt)
{
    QList<double> waits;
    for (int i = 0; i < options.samples; ++i)
        waits << waitSpanMs * (i + 0.5) / options.samples;
    std::mt19937 generator(options.seed * 2654435761u + quint32(salt));
    std::shuffle(waits.begin(), waits.end(), generator);
    return waits;
}

void Session::timeInputs(Context &context, Step step, QList<Sample> *samples)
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
            // Up and Down (wheel up and down) in turn keep the list moving
            // between two positions, so that every input changes the view.
            if (step == Step::KeyToPaint)
                timing = timer.timeKey(i % 2 == 0 ? XK_Up : XK_Down, options.paintTimeout);
            else
                timing = timer.timeWheel(i % 2 == 0 ? wheelUp : wheelDown, options.paintTimeout);
            if (!timing.painted || !timing.stray)
                break;
        }
        if (!timing.painted || timing.stray) {
            context.checkAlive();
            throw StepFailure{step, QStringLiteral("input %1 of %2 brought no paint of the dialog within %3 ms")
                                        .arg(i + 1)
                                        .arg(options.samples)
                                        .arg(options.paintTimeout.count())};
        }
        Sample sample;
        sample.waitMs = waits.at(i);
        sample.latencyMs = timing.latencyMs;
        if (timing.echoMs >= 0)
            sample.echoMs = timing.echoMs;
        if (timing.serverLatencyMs >= 0)
            sample.serverLatencyMs = timing.serverLatencyMs;
        sample.sentNs = clockNs(timing.sentAt);
        sample.damageNs = clockNs(timing.paintedAt);
        sample.serverTime = timing.inputServerTime;
        samples->append(sample);
    }
}

} // namespace probe
