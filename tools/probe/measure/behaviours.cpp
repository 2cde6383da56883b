#include "behaviours.h"

#include "listscreen.h"
#include "runcontext.h"

#include <QRect>

#include <optional>

namespace probe {

namespace {

using testbed::ListPosition;
using testbed::ListScreen;

// A trial that cannot go on from where it is: it fails with the reason,
// and the next one starts afresh.
struct TrialFailure
{
    QString reason;
};

// Where a check's trials take place, and what the first trial of a check
// found out for the others.
struct Stage
{
    RunContext &context;
    ListScreen &list;
    drive::WindowId window;
    drive::WindowId dialog;
    QPoint parking;
    // escape-during-wheel: the list as the steps before Escape leave it.
    std::optional<ListPosition> afterTwoSteps;
};

using Trial = bool (*)(Stage &stage);

struct Check
{
    const char *name;
    Trial trial;
};

drive::DesktopDriver &driverOf(Stage &stage)
{
    return stage.context.driver;
}

void sendOrFail(Stage &stage, const drive::Scenario &scenario)
{
    if (!driverOf(stage).send(scenario))
        throw StepFailure{stage.context.step, driverOf(stage).lastError()};
}

void answerOrFail(Stage &stage)
{
    RunContext &context = stage.context;
    context.checkAlive();
    if (!context.driver.waitForAnswer(context.program.pid(), stage.window, context.options.stepTimeout))
        throw TrialFailure{QStringLiteral("the program did not answer within %1 ms")
                               .arg(context.options.stepTimeout.count())};
}

ListPosition readOrFail(Stage &stage)
{
    stage.context.checkAlive();
    ListPosition position;
    if (!stage.list.read(stage.dialog, &position)) {
        stage.context.checkAlive();
        throw TrialFailure{stage.list.lastError()};
    }
    return position;
}

// The dialog other than the window that the program shows now, noWindow
// if none: a toolkit may show it in a new window at each opening.
drive::WindowId shownDialog(Stage &stage)
{
    for (const drive::WindowId each : driverOf(stage).shownWindowsOf(stage.context.program.pid())) {
        if (each != stage.window)
            return each;
    }
    return drive::noWindow;
}

int shownDialogs(Stage &stage)
{
    return int(driverOf(stage).shownWindowsOf(stage.context.program.pid()).size()) - 1;
}

void waitForDialogWithKeyboard(Stage &stage)
{
    RunContext &context = stage.context;
    const drive::Milliseconds timeout = context.options.stepTimeout;
    drive::WindowId shown = drive::noWindow;
    const auto deadline = Clock::now() + timeout;
    while ((shown = shownDialog(stage)) == drive::noWindow || !driverOf(stage).isWindowActive(shown)) {
        context.checkAlive();
        if (Clock::now() >= deadline)
            throw TrialFailure{QStringLiteral("the dialog was not shown with the keyboard within %1 ms")
                                   .arg(timeout.count())};
        context.sleepFor(std::chrono::milliseconds(5));
    }
    stage.dialog = shown;
}

// A click of the window's button, which fills it but for the layout's
// margins, once nothing is over it there.
void openDialog(Stage &stage)
{
    drive::DesktopDriver &driver = driverOf(stage);
    const QPoint button = driver.windowGeometry(stage.window).center();
    if (!driver.waitForReachable(stage.window, button, stage.context.options.stepTimeout))
        throw TrialFailure{QStringLiteral("the window's button stayed covered")};
    sendOrFail(stage, drive::Scenario().moveTo(button).press().release().moveTo(stage.parking));
    waitForDialogWithKeyboard(stage);
}

void waitForDialogGone(Stage &stage, const QString &after)
{
    RunContext &context = stage.context;
    if (!driverOf(stage).waitForWindowHidden(stage.dialog, context.options.stepTimeout)) {
        context.checkAlive();
        throw TrialFailure{QStringLiteral("the dialog was still shown %1 ms after %2")
                               .arg(context.options.stepTimeout.count())
                               .arg(after)};
    }
}

void closeWithEscape(Stage &stage)
{
    sendOrFail(stage, drive::Scenario().tap(drive::Key::Escape));
    waitForDialogGone(stage, QStringLiteral("Escape"));
}

// Every trial starts with the dialog open and its list at the top, its
// first entry current: a trial before may have left the dialog closed.
void startTrial(Stage &stage)
{
    if (!driverOf(stage).isWindowShown(stage.dialog)) {
        const drive::WindowId shown = shownDialog(stage);
        if (shown == drive::noWindow)
            openDialog(stage);
        else
            stage.dialog = shown;
    }
    if (!stage.list.bringToTop(stage.dialog))
        throw TrialFailure{stage.list.lastError()};
}

// The pointer comes into the list, turns the wheel a step down and leaves
// the window, all within one block of the GUI thread, which then reads the
// entry, the step and the leave at once. Held: the list moved.
bool wheelThenLeave(Stage &stage)
{
    startTrial(stage);
    const QRect geometry = driverOf(stage).windowGeometry(stage.dialog);
    sendOrFail(stage, drive::Scenario().moveTo(geometry.center()).wheel(1).moveTo(stage.parking));
    return readOrFail(stage).firstRow > 0;
}

// Two pages down make an entry current that is neither at the top nor the
// first; Escape closes the dialog and the button opens it again. Held: the
// list shows the same rows with the same current entry.
bool reopenKeepsPosition(Stage &stage)
{
    startTrial(stage);
    sendOrFail(stage, drive::Scenario().tap(drive::Key::PageDown).tap(drive::Key::PageDown));
    const ListPosition left = readOrFail(stage);
    if (left.firstRow <= 0 || left.current < 0)
        throw TrialFailure{QStringLiteral("two pages down left the list at %1").arg(left.toString())};
    closeWithEscape(stage);
    openDialog(stage);
    return readOrFail(stage) == left;
}

// Two wheel steps, Escape and two more steps in one burst. Held: the dialog
// closes, and opened again shows the list as the two steps before Escape
// leave it, which the first trial learns from a burst of those two alone.
bool escapeDuringWheel(Stage &stage)
{
    startTrial(stage);
    const QPoint list = driverOf(stage).windowGeometry(stage.dialog).center();
    if (!stage.afterTwoSteps) {
        sendOrFail(stage, drive::Scenario().moveTo(list).wheel(1).wheel(1).moveTo(stage.parking));
        stage.afterTwoSteps = readOrFail(stage);
        if (!stage.list.bringToTop(stage.dialog))
            throw TrialFailure{stage.list.lastError()};
    }
    sendOrFail(stage, drive::Scenario()
                          .moveTo(list)
                          .wheel(1)
                          .wheel(1)
                          .tap(drive::Key::Escape)
                          .wheel(1)
                          .wheel(1)
                          .moveTo(stage.parking));
    waitForDialogGone(stage, QStringLiteral("Escape amid the wheel's steps"));
    openDialog(stage);
    return readOrFail(stage).firstRow == stage.afterTwoSteps->firstRow;
}

// Escape and Space at once: Escape closes the dialog, and Space would press
// the window's button, which has the focus, and open it again, but it was
// typed while the dialog still had the keyboard. Held: the dialog stays
// closed once the program has answered, as the unloaded twin's does.
bool keyWhileClosing(Stage &stage)
{
    startTrial(stage);
    sendOrFail(stage, drive::Scenario().tap(drive::Key::Escape).tap(drive::Key::Space));
    answerOrFail(stage);
    answerOrFail(stage);
    return shownDialog(stage) == drive::noWindow;
}

// With the dialog closed, a double click on the button: two presses and two
// releases in one burst. Held: one dialog opens, and once Escape has closed
// it none follows, for the second click met a window the dialog blocks.
bool doubleRelease(Stage &stage)
{
    startTrial(stage);
    closeWithEscape(stage);
    const QPoint button = driverOf(stage).windowGeometry(stage.window).center();
    if (!driverOf(stage).waitForReachable(stage.window, button, stage.context.options.stepTimeout))
        throw TrialFailure{QStringLiteral("the window's button stayed covered")};
    sendOrFail(stage,
               drive::Scenario().moveTo(button).press().release().press().release().moveTo(stage.parking));
    waitForDialogWithKeyboard(stage);
    answerOrFail(stage);
    const bool one = shownDialogs(stage) == 1;
    closeWithEscape(stage);
    answerOrFail(stage);
    answerOrFail(stage);
    return one && shownDialog(stage) == drive::noWindow;
}

// The scroll bar's handle pressed, dragged down by half its travel in
// steps of a hand and released, all in one burst. Held: the list shows the
// rows for where the handle was let go.
bool dragTheHandle(Stage &stage)
{
    startTrial(stage);
    const QPoint handle = stage.list.handleAtTop(stage.dialog);
    const int travel = stage.list.handleTravel() / 2;
    drive::Scenario drag;
    drag.moveTo(handle).press();
    const int moves = 8;
    for (int i = 1; i <= moves; ++i)
        drag.moveTo(handle + QPoint(0, travel * i / moves));
    drag.release().moveTo(stage.parking);
    sendOrFail(stage, drag);
    return readOrFail(stage).firstRow == stage.list.firstRowForHandleAt(travel);
}

// "0" and "5" typed in one burst, well within the toolkit's interval for
// one search. Held: "050" is current.
bool typeToJump(Stage &stage)
{
    startTrial(stage);
    sendOrFail(stage, drive::Scenario().type('0').type('5'));
    return readOrFail(stage).current == 50;
}

// The window manager's close of the window while the dialog is open.
// Held: the toolkit refuses the close of a window a modal dialog blocks,
// and both stay; the run's last step then closes the window, which must
// end the program with status 0.
bool closeUnderModal(Stage &stage)
{
    startTrial(stage);
    QString error;
    if (!driverOf(stage).requestClose(stage.window, &error))
        throw StepFailure{stage.context.step, error};
    answerOrFail(stage);
    answerOrFail(stage);
    return driverOf(stage).isWindowShown(stage.window) && shownDialog(stage) == stage.dialog;
}

const Check checks[] = {
    {"wheel-then-leave", wheelThenLeave},   {"reopen-keeps-position", reopenKeepsPosition},
    {"escape-during-wheel", escapeDuringWheel}, {"key-while-closing", keyWhileClosing},
    {"double-release", doubleRelease},      {"drag-the-handle", dragTheHandle},
    {"type-to-jump", typeToJump},           {"close-under-modal", closeUnderModal},
};

} // namespace

QStringList behaviourNames()
{
    QStringList names;
    for (const Check &check : checks)
        names << QLatin1String(check.name);
    return names;
}

drive::WindowId checkBehaviours(RunContext &context, drive::WindowId window, drive::WindowId dialog,
                                QPoint parking)
{
    const SessionOptions &options = context.options;
    const QString label = context.result.configuration.label();
    ListScreen list(context.driver, context.program.pid(), options.stepTimeout);
    // Without the pictures of its list no trial has a start to go from.
    QString unlearned;
    if (!list.learn(dialog)) {
        context.checkAlive();
        unlearned = list.lastError();
    }
    Stage stage{context, list, window, dialog, parking, std::nullopt};
    for (const Check &check : checks) {
        const QString name = QLatin1String(check.name);
        if (!options.behaviours.contains(name))
            continue;
        BehaviourOutcome outcome{name, options.behaviourTrials, 0, {}};
        for (int trial = 0; trial < options.behaviourTrials; ++trial) {
            context.progress(QStringLiteral("%1: %2 %3 %4/%5")
                                 .arg(label, stepName(context.step), name)
                                 .arg(trial + 1)
                                 .arg(options.behaviourTrials));
            try {
                if (!unlearned.isEmpty())
                    throw TrialFailure{unlearned};
                if (check.trial(stage))
                    ++outcome.held;
            } catch (const TrialFailure &failure) {
                outcome.failures << QStringLiteral("trial %1: %2").arg(trial + 1).arg(failure.reason);
            }
        }
        context.result.behaviours << outcome;
    }
    // The timing that follows wants the dialog open as the run opened it.
    if (shownDialog(stage) == drive::noWindow) {
        try {
            openDialog(stage);
        } catch (const TrialFailure &failure) {
            throw StepFailure{context.step, failure.reason};
        }
    }
    return shownDialog(stage);
}

} // namespace probe
