#include "session.h"

#include "abstractdesktop.h"
#include "behaviours.h"
#include "interruption.h"
#include "listinputs.h"
#include "loadcounters.h"
#include "ownqt.h"
#include "painttimer.h"
#include "procfs.h"
#include "rootprogram.h"
#include "runcontext.h"
#include "screenreader.h"
#include "testbedactions.h"
#include "tracefile.h"
#include "tracemerge.h"

#include <QPoint>
#include <QRect>
#include <QUuid>
#include <QVersionNumber>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace probe {

using std::chrono::milliseconds;

// Where the traced program writes its trace.
struct Session::Trace
{
    std::unique_ptr<TraceFile> file;
};

Session::Session(drive::AbstractDesktop &desktop, PaintTimer &timer, const SessionOptions &options,
                 Progress progress)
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
    RunContext context(result, options, progress, desktop);
    Trace trace;
    context.run([&] { takeSteps(context, trace); });
    timer.unwatch();
    context.endProgram();
    if (configuration.program == Program::Traced && !cli::interruptionSignal())
        collectTrace(context, trace);
    return result;
}

// The outside figures stand whatever becomes of the trace; a trace that
// cannot be read fails this step only if no earlier one failed. What the
// program wrote is kept whether it reads as a trace or not: the analysis
// can be taken again, and a trace refused looked at.
void Session::collectTrace(RunContext &context, Trace &trace)
{
    RunResult &result = context.result;
    result.traceExpectation.notAfterNs = clockNs(Clock::now());
    QByteArray text;
    if (!trace.file) {
        result.traceError = QStringLiteral("the program was not started with a trace to write");
    } else if (trace.file->read(&text, &result.traceError)) {
        QString keepError;
        if (!options.traceDirectory.isEmpty()
            && !keepTrace(text, options.traceDirectory, result.configuration, &result.keptTrace, &keepError))
            result.traceError = keepError;
        else
            mergeTrace(text, result.traceExpectation, &result);
    }
    if (!result.traceError.isEmpty() && result.succeeded()) {
        result.failedStep = stepName(Step::ReadTrace);
        result.error = result.traceError;
    } else if (result.traceError.isEmpty()) {
        context.step = Step::ReadTrace;
        context.reached();
    }
}

void Session::startProgram(RunContext &context, Trace &trace)
{
    const Configuration &configuration = context.result.configuration;
    QProcessEnvironment environment = context.programEnvironment(desktop.environment(), options.programEnvironment);
    drive::ProgramCommand command{configuration.executable, {}, QString()};
    QStringList sharedDirectories;
    // What the probe makes for a program of a root to write is handed to the
    // sandbox's user.
    const std::optional<cli::TemporaryDirectory::OtherUser> programUser =
        configuration.root.isEmpty() ? std::nullopt : drive::sandboxUser();
    if (configuration.program == Program::Load) {
        command.arguments << QStringLiteral("--block") << configuration.load.text();
        context.loadCounters = std::make_unique<LoadCounters>(programUser);
        if (!context.loadCounters->isValid())
            throw StepFailure{context.step, QStringLiteral("cannot make the load counters: %1")
                                                .arg(context.loadCounters->errorString())};
        context.loadCounters->addTo(&environment);
        sharedDirectories << context.loadCounters->directoryPath();
    }
    command.arguments << options.programArguments;
    if (configuration.program == Program::Traced) {
        trace.file = std::make_unique<TraceFile>(programUser);
        if (!trace.file->isValid())
            throw StepFailure{context.step, QStringLiteral("cannot make a directory for the trace: %1")
                                                .arg(trace.file->errorString())};
        // A new id for every run, so that a trace of another one is refused.
        const QByteArray runId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        context.result.traceExpectation.runId = runId;
        context.result.traceExpectation.notBeforeNs = clockNs(Clock::now());
        trace.file->addTo(&environment, runId);
        sharedDirectories << trace.file->directoryPath();
    }
    // A program of a root has no session bus to find the accessibility bus
    // on: it is named to it, and its socket comes into the sandbox.
    if (!configuration.root.isEmpty() && configuration.accessibility)
        environment.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), desktop.accessibilityBusAddress());
    // A program of a root is the command of the root's sandbox, which the
    // helper makes.
    if (!configuration.root.isEmpty())
        command = drive::commandInRoot(configuration.root, options.enterRoot, command.executable, command.arguments,
                                       sharedDirectories, configuration.qt.path);
    QString error;
    // A root's program that ends at once may have gone before the probe has
    // found it in its sandbox: what it said still tells why.
    if (!context.program.start(command, environment, &error)) {
        const QString plugin = context.missingPlatformPlugin();
        throw StepFailure{context.step, plugin.isEmpty() ? error : QStringLiteral("%1: %2").arg(error, plugin)};
    }
    cli::setProgramUnderTest(context.program.pid());
}

void Session::takeSteps(RunContext &context, Trace &trace)
{
    RunResult &result = context.result;
    const drive::Program &program = context.program;
    drive::DesktopDriver &driver = desktop.driver();
    QString error;
    const auto moveOrFail = [&](QPoint where) {
        if (!driver.pointerMotion(where))
            throw StepFailure{context.step, driver.lastError()};
    };
    const auto watchOrFail = [&](drive::WindowId window) {
        if (!timer.watch(window, &error))
            throw StepFailure{context.step, error};
    };
    const auto waitForQuiet = [&](const char *what) {
        if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
            throw StepFailure{context.step,
                              QStringLiteral("the %1 kept painting without input").arg(QLatin1String(what))};
    };
    // Off both windows, so that no hover effect paints along.
    const QPoint parking = driver.screenRect().bottomRight() - QPoint(2, 2);
    drive::WindowId window = drive::noWindow;
    drive::WindowId dialog = drive::noWindow;
    testbed::TestBedActions actions(driver, program, options.stepTimeout);

    context.begin(Step::StartToMap);
    const Clock::time_point started = Clock::now();
    startProgram(context, trace);
    const Clock::time_point mapped = context.pollUntil(
        [&] {
            window = driver.shownWindowsOf(program.pid()).value(0, drive::noWindow);
            return window != drive::noWindow;
        },
        options.stepTimeout, QStringLiteral("the window was not mapped within %1 ms"));
    result.startToMapMs = msBetween(started, mapped);
    actions.setWindow(window);
    result.qtVersion = program.loadedQtVersion();
    if (!result.configuration.root.isEmpty() && !result.configuration.qt.isSet())
        checkQtOfRoot(context);
    if (!result.configuration.root.isEmpty() && result.configuration.accessibility)
        checkBridgeOfRoot(context);
    if (result.configuration.qt.isSet())
        checkOwnQt(context);
    if (result.configuration.accessibility)
        waitForAccessibilityBridge(context);
    context.reached();

    // Idle means after the first paints: the start-up's own work is not
    // what the loop does when nothing happens.
    context.begin(Step::IdleLoad);
    moveOrFail(parking);
    watchOrFail(window);
    waitForQuiet("window");
    timer.unwatch();
    context.measureLoad(&result.idle);
    context.reached();

    context.begin(Step::ReleaseToDialogMap);
    moveOrFail(actions.buttonPosition());
    if (!driver.pointerPress())
        throw StepFailure{context.step, driver.lastError()};
    // The press must have been handled before the release is timed.
    context.sleepFor(milliseconds(100));
    const Clock::time_point released = Clock::now();
    if (!driver.pointerRelease())
        throw StepFailure{context.step, driver.lastError()};
    const Clock::time_point dialogMapped = context.pollUntil(
        [&] {
            dialog = actions.shownDialog();
            return dialog != drive::noWindow;
        },
        options.stepTimeout, QStringLiteral("no dialog was mapped within %1 ms of the button's release"));
    result.releaseToDialogMapMs = msBetween(released, dialogMapped);
    context.reached();

    // Keys go to the focused dialog wherever the pointer is.
    context.begin(Step::DialogLoad);
    moveOrFail(parking);
    context.pollUntil([&] { return driver.isWindowActive(dialog); }, options.stepTimeout,
                      QStringLiteral("the dialog did not take the keyboard within %1 ms"));
    watchOrFail(dialog);
    waitForQuiet("dialog");
    context.measureLoad(&result.dialog);
    context.reached();

    // The twin answers each check as the same widgets do without the load:
    // what the test bed should do.
    const Program measured = result.configuration.program;
    if ((measured == Program::TestBed || measured == Program::Twin) && !options.behaviours.isEmpty()) {
        context.begin(Step::Behaviours);
        const drive::WindowId shown = checkBehaviours(context, window, dialog, parking);
        if (shown != dialog) {
            timer.unwatch();
            dialog = shown;
            watchOrFail(dialog);
        }
        waitForQuiet("dialog");
    }

    // From the last entry, each of the key inputs changes the view, so that
    // it is answered by a paint.
    context.step = Step::KeyToPaint;
    timer.timeKey(drive::Key::End, options.paintTimeout);
    const ListInputs keyInputs(result.configuration.keys, driver.windowGeometry(dialog));
    const std::optional<QPoint> held = keyInputs.heldAt();
    if (held) {
        moveOrFail(*held);
        if (!driver.pointerPress())
            throw StepFailure{context.step, driver.lastError()};
    }
    timeInputs(context, timer, &keyInputs, &result.keySamples);
    if (held && !driver.pointerRelease())
        throw StepFailure{context.step, driver.lastError()};
    context.reached();

    // The pointer moves before the samples: a move repaints a cursor that
    // the compositor draws.
    context.step = Step::WheelToPaint;
    const QPoint list = driver.windowGeometry(dialog).center();
    moveOrFail(list);
    timeInputs(context, timer, nullptr, &result.wheelSamples);
    // Down and up in turn, so that the list keeps moving and painting.
    int direction = 1;
    context.measureLoad(&result.wheelStream, [&] {
        if (!driver.wheel(list, direction))
            throw StepFailure{context.step, driver.lastError()};
        direction = -direction;
    });
    context.reached();

    // Last, with the samples taken: these checks may close the window.
    if ((measured == Program::TestBed || measured == Program::Twin) && !options.behaviours.isEmpty()) {
        context.step = Step::Behaviours;
        moveOrFail(parking);
        checkClosingBehaviours(context, window, dialog, parking);
    }

    context.begin(Step::EscapeToUnmap);
    waitForQuiet("dialog");
    // A window that the toolkit closed under the dialog takes the program
    // along as the dialog goes: its end can come before the unmap is seen,
    // and its status is judged at the close.
    const bool windowClosed = !driver.isWindowShown(window);
    const Clock::time_point escaped = timer.sendKey(drive::Key::Escape);
    const Clock::time_point unmapped =
        context.pollUntil([&] { return !driver.isWindowShown(dialog); }, options.stepTimeout,
                          QStringLiteral("the dialog was still mapped %1 ms after Escape"), windowClosed);
    result.escapeToUnmapMs = msBetween(escaped, unmapped);
    timer.unwatch();
    result.peakResidentKiB = program.peakResidentKiB();
    context.reached();

    context.begin(Step::CloseToExit);
    // A window the toolkit closed under the modal dialog has no close left
    // to ask for: the program must end all the same.
    context.closeToExit(
        [&] {
            if (!actions.requestClose(window))
                throw StepFailure{context.step, actions.lastError()};
        },
        windowClosed);
    context.reached();
}

// A row of a root's build names the root's Qt: the program must run with
// the root's libQt*Core and platform plugin, as the root's sandbox leaves it
// nothing else to load; this keeps it so.
void Session::checkQtOfRoot(RunContext &context)
{
    const QString &root = context.result.configuration.root;
    checkQtLoadedFrom(context, {root}, QStringLiteral("the root %1").arg(root));
}

// A root's sandbox has no session bus, and only Qt 6's bridge takes the
// accessibility bus from AT_SPI_BUS_ADDRESS instead: Qt 5's would stay
// asleep, and the row would measure the program without it.
void Session::checkBridgeOfRoot(RunContext &context)
{
    const QString &version = context.result.qtVersion;
    if (QVersionNumber::fromString(version).majorVersion() < 6)
        throw StepFailure{context.step,
                          QStringLiteral("the Qt %1 of the root %2 finds the accessibility bus only on a session bus, "
                                         "which a root's sandbox has none of: its programs run without accessibility")
                              .arg(version.isEmpty() ? QStringLiteral("(of no version the probe can tell)") : version,
                                   context.result.configuration.root)};
}

// A row of a build on a Qt of one's own names that Qt: the environment only
// asks the program to take it, and a library found elsewhere first (a run
// path, a plugin path of the system's) would measure another.
void Session::checkOwnQt(RunContext &context)
{
    const OwnQt &qt = context.result.configuration.qt;
    const QtDirectories directories = directoriesOf(qt, context.result.configuration.root);
    checkQtLoadedFrom(context, {directories.libraries, directories.plugins},
                      QStringLiteral("the Qt of %1").arg(qt.path));
}

void Session::checkQtLoadedFrom(RunContext &context, const QStringList &directories, const QString &whose)
{
    const QStringList files = drive::procfs::qtFilesOfLibraries(context.program.mappedFiles());
    bool plugin = false;
    for (const QString &file : files) {
        const bool inside = std::any_of(directories.cbegin(), directories.cend(), [&file](const QString &directory) {
            return file.startsWith(directory + QLatin1Char('/'));
        });
        if (!inside)
            throw StepFailure{context.step,
                              QStringLiteral("the program to run on %1 runs with %2, from outside it").arg(whose, file)};
        plugin = plugin || file.contains(QLatin1String("/plugins/platforms/"));
    }
    if (!plugin)
        throw StepFailure{context.step,
                          QStringLiteral("the program to run on %1 has loaded no Qt platform plugin").arg(whose)};
}

// A screen reader sees a program only once Qt's bridge has embedded it in
// the registry; a run before that would measure the bridge asleep.
void Session::waitForAccessibilityBridge(RunContext &context)
{
    QString error;
    const std::unique_ptr<drive::ScreenReader> reader =
        drive::ScreenReader::connect(desktop.accessibilityBusAddress(), &error);
    if (!reader)
        throw StepFailure{context.step, error};
    context.pollUntil([&] { return !reader->applicationOf(context.program.pid()).isNull(); }, options.stepTimeout,
                      QStringLiteral("Qt's accessibility bridge did not register the program within %1 ms"));
}

} // namespace probe
