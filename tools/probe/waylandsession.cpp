/*
 * Takes one program through a fixed series of steps on the Wayland desktop and fills a RunResult
 * with what each step measured. run() ties the result, the desktop and the program together in a
 * Context, and takeSteps() does the work through it. The order matters: the start step finds the
 * window that later steps click and close, the click finds the dialog, and the frame watch put on
 * the dialog serves the key, wheel and Escape steps. A step that fails throws StepFailure, so the
 * steps after it are not taken.
 */
#include "waylandsession.h"

#include "frametimer.h"
#include "interruption.h"
#include "runcontext.h"
#include "waylanddesktop.h"

#include <QPoint>
#include <QRect>

#include <algorithm>
#include <utility>

#include <linux/input-event-codes.h>

namespace probe {

namespace {

using std::chrono::milliseconds;

// Both pairs are opposites, so the list does not drift however many samples are taken. Up comes
// first because the current entry is the last one by then: Down would change nothing there and
// give no frame to time.
MeasuredInputs measuredInputs()
{
    return {KEY_UP, KEY_DOWN, 1, -1, QStringLiteral("changed frame")};
}

} // namespace

// The state that the steps of one run hand on to each other, on top of what RunContext keeps.
struct WaylandSession::Context : RunContext
{
    Context(RunResult &result, const SessionOptions &options, const Session::Progress &progress,
            wdrive::WaylandDesktop &desktop)
        : RunContext(result, options, progress),
          desktop(desktop)
    {
    }

    // Asks the compositor's tree until condition holds; returns when it was
    // first seen to hold.
    template<typename Condition>
    Clock::time_point pollWindows(Condition condition, const QString &failure)
    {
        // The tree is asked anew on each poll, so a condition may also store the window it found.
        // The failure texts leave %1 open for the timeout.
        return pollUntil([&] { return condition(desktop.compositorIpc().windowsOf(program.pid())); },
                         options.stepTimeout, failure);
    }

    wdrive::WaylandDesktop &desktop;
    // A copy from the moment the window was seen mapped. Later steps rely on its id and its
    // geometry.
    wdrive::SwayWindow window;
    wdrive::SwayWindow dialog;

protected:
    // Makes the end of the compositor a failure of the step under way, with its own reason instead
    // of a timeout's.
    void checkDesktop() override
    {
        if (!desktop.compositor().isRunning())
            throw StepFailure{step, QStringLiteral("the compositor ended")};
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
    // Context writes into result by reference, so result is declared first and outlives it.
    Context context(result, options, progress, desktop);
    context.run([&] { takeSteps(context); });
    // A full run has already dropped the watch in takeSteps(); this is for steps that end before
    // that.
    timer.unwatch();
    context.endProgram();
    return result;
}

void WaylandSession::takeSteps(Context &context)
{
    RunResult &result = context.result;
    xdrive::Program &program = context.program;
    wdrive::VirtualInput &input = desktop.virtualInput();
    // Reads context.step when it throws, so the failure names the step under way and not the one
    // in which the lambda was made.
    const auto moveOrFail = [&](QPoint where) {
        if (!input.moveTo(where))
            throw StepFailure{context.step, input.lastError()};
    };

    context.begin(Step::StartToMap);
    const QProcessEnvironment environment = context.programEnvironment(desktop.environment());
    // Taken before start(), so that creating the process counts in the figure.
    const Clock::time_point started = Clock::now();
    QString error;
    if (!program.start(result.configuration.executable, {}, environment, &error))
        throw StepFailure{context.step, error};
    cli::setProgramUnderTest(program.pid());
    const Clock::time_point mapped = context.pollWindows(
        [&](const QList<wdrive::SwayWindow> &windows) {
            // value(0) gives a default window while the list is empty; the poll that ends the wait
            // stores the real one.
            context.window = windows.value(0);
            return !windows.isEmpty();
        },
        QStringLiteral("the window was not mapped within %1 ms"));
    result.startToMapMs = msBetween(started, mapped);
    result.qtVersion = program.loadedQtVersion();
    context.reached();

    context.begin(Step::IdleLoad);
    // The corner is the last pixel inside the output: for 1280 by 720 at the origin it is (1279,
    // 719). There the pointer causes no hover painting in a window that does not reach it.
    moveOrFail(desktop.outputRect().bottomRight());
    if (!timer.watch(context.window.geometry, &error))
        throw StepFailure{context.step, error};
    // Painting left over from the start would count as idle load, so the window has to be still
    // first.
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{context.step, QStringLiteral("the window kept painting without input")};
    timer.unwatch();
    context.measureLoad(&result.idle);
    context.reached();

    context.begin(Step::ReleaseToDialogMap);
    moveOrFail(context.window.geometry.center());
    if (!input.pressButton(BTN_LEFT))
        throw StepFailure{context.step, input.lastError()};
    // Holds the button down for a moment, so that press and release arrive apart. The figure
    // starts at the release and leaves this time out.
    context.sleepFor(milliseconds(100));
    const Clock::time_point released = Clock::now();
    if (!input.releaseButton(BTN_LEFT))
        throw StepFailure{context.step, input.lastError()};
    const Clock::time_point dialogMapped = context.pollWindows(
        [&](const QList<wdrive::SwayWindow> &windows) {
            for (const wdrive::SwayWindow &window : windows) {
                // Whatever window of the program is not the first one is taken for the dialog.
                if (window.id != context.window.id) {
                    context.dialog = window;
                    return true;
                }
            }
            return false;
        },
        QStringLiteral("no dialog was mapped within %1 ms of the button's release"));
    result.releaseToDialogMapMs = msBetween(released, dialogMapped);
    context.reached();

    context.begin(Step::DialogLoad);
    // Keys go to the focused dialog wherever the pointer is; it is kept off
    // both windows so that no hover effect paints along.
    moveOrFail(desktop.outputRect().bottomRight());
    // A mapped dialog need not have the keyboard yet, and keys sent too early would go to the
    // other window.
    context.pollWindows(
        [&](const QList<wdrive::SwayWindow> &windows) {
            return std::any_of(windows.cbegin(), windows.cend(), [&](const wdrive::SwayWindow &window) {
                return window.id == context.dialog.id && window.focused;
            });
        },
        QStringLiteral("the dialog did not take the keyboard within %1 ms"));
    // This watch stays on until the dialog is unmapped; the key and wheel samples depend on it.
    if (!timer.watch(context.dialog.geometry, &error))
        throw StepFailure{context.step, error};
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{context.step, QStringLiteral("the dialog kept painting without input")};
    context.measureLoad(&result.dialog);
    context.reached();

    context.step = Step::KeyToPaint;
    // From the last entry, Up and Down in turn each move the current entry.
    timer.timeKey(KEY_END, options.paintTimeout);
    timeInputs(context, timer, measuredInputs(), &result.keySamples);
    context.reached();

    context.step = Step::WheelToPaint;
    // The pointer moves before the samples: a move repaints the cursor.
    moveOrFail(context.dialog.geometry.center());
    timeInputs(context, timer, measuredInputs(), &result.wheelSamples);
    context.reached();

    context.begin(Step::EscapeToUnmap);
    // Lets the frames of the last wheel sample pass before Escape is sent.
    if (!timer.waitForQuiet(settleQuiet, options.stepTimeout))
        throw StepFailure{context.step, QStringLiteral("the dialog kept painting without input")};
    const Clock::time_point escaped = timer.sendKey(KEY_ESC);
    const Clock::time_point unmapped = context.pollWindows(
        [&](const QList<wdrive::SwayWindow> &windows) {
            // Also holds for an empty list, in which the dialog is just as absent.
            return std::none_of(windows.cbegin(), windows.cend(),
                                [&](const wdrive::SwayWindow &window) { return window.id == context.dialog.id; });
        },
        QStringLiteral("the dialog was still mapped %1 ms after Escape"));
    result.escapeToUnmapMs = msBetween(escaped, unmapped);
    timer.unwatch();
    // Read while the program still runs, and late enough for the peak to take in the time with the
    // dialog open.
    result.peakResidentKiB = program.peakResidentKiB();
    context.reached();

    context.begin(Step::CloseToExit);
    context.closeToExit([&] {
        if (!desktop.compositorIpc().requestClose(context.window.id, &error))
            throw StepFailure{context.step, error};
    });
    context.reached();
}

} // namespace probe
