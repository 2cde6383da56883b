#include "session.h"

#include "inputtimer.h"
#include "interruption.h"
#include "runcontext.h"
#include "traceformat.h"
#include "tracemerge.h"
#include "xdrive.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QUuid>

#include <memory>
#include <utility>

#include <X11/keysym.h>

namespace probe {

namespace {

using std::chrono::milliseconds;

const int wheelUp = 4;
const int wheelDown = 5;

MeasuredInputs measuredInputs()
{
    return {XK_Up, XK_Down, wheelUp, wheelDown, QStringLiteral("paint")};
}

} // namespace

struct Session::Context : RunContext
{
    using RunContext::RunContext;

    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_window_t dialog = XCB_WINDOW_NONE;
    // The traced program's trace: where it goes, and what it must match.
    QString tracePath;
    TraceExpectation traceExpectation;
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
    Context context(result, options, progress);
    context.run([&] { takeSteps(context); });
    timer.unwatch();
    context.endProgram();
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
        context.step = Step::ReadTrace;
        context.reached();
    }
}

void Session::takeSteps(Context &context)
{
    RunResult &result = context.result;
    xdrive::Program &program = context.program;
    xdrive::Display &display = desktop.display();
    xdrive::Input &input = desktop.input();

    context.begin(Step::StartToMap);
    QProcessEnvironment environment = context.programEnvironment(desktop.environment());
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
    context.reached();

    // Idle means after the first paints: the start-up's own work is not
    // what the loop does when nothing happens.
    context.begin(Step::IdleLoad);
    if (!timer.watch(context.window, &error))
        throw StepFailure{context.step, error};
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{context.step, QStringLiteral("the window kept painting without input")};
    timer.unwatch();
    context.measureLoad(&result.idle);
    context.reached();

    context.begin(Step::ReleaseToDialogMap);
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
    context.reached();

    context.begin(Step::DialogLoad);
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{context.step, QStringLiteral("the dialog kept painting without input")};
    context.measureLoad(&result.dialog);
    context.reached();

    // Keys go to the focused dialog wherever the pointer is; it is kept off
    // the list so that no hover effect paints along.
    context.step = Step::KeyToPaint;
    input.moveTo(display.screenRect().bottomRight() - QPoint(2, 2));
    // From the last entry, Up and Down in turn each move the current entry,
    // so that every key is answered by a paint.
    timer.timeKey(XK_End, options.paintTimeout);
    timeInputs(context, timer, measuredInputs(), &result.keySamples);
    context.reached();

    context.step = Step::WheelToPaint;
    input.moveTo(display.geometryOnRoot(context.dialog).center());
    timeInputs(context, timer, measuredInputs(), &result.wheelSamples);
    context.reached();

    context.begin(Step::EscapeToUnmap);
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{context.step, QStringLiteral("the dialog kept painting without input")};
    const Clock::time_point escaped = timer.sendKey(XK_Escape);
    const Clock::time_point unmapped = context.pollUntil(
        [&] { return !display.isViewable(context.dialog); }, options.stepTimeout,
        QStringLiteral("the dialog was still mapped %1 ms after Escape"));
    result.escapeToUnmapMs = msBetween(escaped, unmapped);
    timer.unwatch();
    result.peakResidentKiB = program.peakResidentKiB();
    context.reached();

    context.begin(Step::CloseToExit);
    context.closeToExit([&] { display.requestClose(context.window); });
    context.reached();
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

} // namespace probe
