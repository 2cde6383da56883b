#include "behaviours.h"

#include "listscreen.h"
#include "runcontext.h"
#include "testbedactions.h"

#include <QRect>

#include <algorithm>
#include <iterator>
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
    testbed::TestBedActions &actions;
    ListScreen &list;
    drive::WindowId dialog = drive::noWindow;
    QPoint parking;
    // escape-during-wheel: the list as the steps before Escape leave it.
    std::optional<ListPosition> afterTwoSteps;
    // type-to-jump: when the last trial typed.
    std::optional<Clock::time_point> typed;
};

// QApplication::keyboardInputInterval(), 400 ms by default, and a margin
// for a busy machine: keys further apart start a new search.
const std::chrono::milliseconds searchInterval(500);

// A trial's answer, and what the screen showed, for a trial that did not
// hold.
struct Verdict
{
    bool held;
    QString seen;
};

using Trial = Verdict (*)(Stage &stage);

struct Check
{
    const char *name;
    Trial trial;
    // It may close the window and so end the program: it comes after the
    // samples, and reads nothing of the list.
    bool mayEndTheProgram;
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

// Long enough for an input to an idle program to have been painted: the
// twin on Wayland, whose loop sleeps until input comes and so gives the
// driver nothing to tell an answer by.
const std::chrono::milliseconds idleAnswerTime(200);

bool waitForAnswer(RunContext &context, testbed::TestBedActions &actions)
{
    const Configuration &configuration = context.result.configuration;
    if (configuration.platform == Platform::Wayland && configuration.load.isNone()) {
        context.sleepFor(idleAnswerTime);
        return true;
    }
    return actions.waitForAnswer();
}

// An action of the test bed's that did not end as wanted ends the trial,
// or, where the program or the desktop has gone, the step.
void actionOrFail(Stage &stage, bool done)
{
    if (done)
        return;
    stage.context.checkAlive();
    throw TrialFailure{stage.actions.lastError()};
}

void answerOrFail(Stage &stage)
{
    stage.context.checkAlive();
    actionOrFail(stage, waitForAnswer(stage.context, stage.actions));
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

// The dialog opened as a user opens it, with the pointer parked again.
void openDialog(Stage &stage)
{
    actionOrFail(stage, stage.actions.openDialog());
    stage.dialog = stage.actions.dialog();
    sendOrFail(stage, drive::Scenario().moveTo(stage.parking));
}

void closeWithEscape(Stage &stage)
{
    actionOrFail(stage, stage.actions.closeDialogWithEscape());
}

int shownDialogs(Stage &stage)
{
    return int(driverOf(stage).shownWindowsOf(stage.context.program.pid()).size()) - 1;
}

// Every trial starts with the dialog open and its list at the top, its
// first entry current: a trial before may have left the dialog closed.
void startTrial(Stage &stage)
{
    if (!driverOf(stage).isWindowShown(stage.dialog) && stage.actions.shownDialog() == drive::noWindow) {
        openDialog(stage);
    } else {
        // A dialog a check before left shown may not have the keyboard back
        // from the window manager yet: keys typed now would go elsewhere and
        // read as the program's doing.
        actionOrFail(stage, stage.actions.waitForDialog(QStringLiteral("the trial before")));
        stage.dialog = stage.actions.dialog();
    }
    if (!stage.list.bringToTop(stage.dialog))
        throw TrialFailure{stage.list.lastError()};
}

// The pointer comes into the list, turns the wheel a step down and leaves
// the window, all within one block of the GUI thread, which then reads the
// entry, the step and the leave at once. Held: the list moved.
Verdict wheelThenLeave(Stage &stage)
{
    startTrial(stage);
    const QRect geometry = driverOf(stage).windowGeometry(stage.dialog);
    sendOrFail(stage, drive::Scenario().moveTo(geometry.center()).wheel(1).moveTo(stage.parking));
    const ListPosition shown = readOrFail(stage);
    return {shown.firstRow > 0, QStringLiteral("the list stayed at %1").arg(shown.toString())};
}

// Two pages down make an entry current that is neither at the top nor the
// first; Escape closes the dialog and the button opens it again. Held: the
// list shows the same rows with the same current entry.
Verdict reopenKeepsPosition(Stage &stage)
{
    startTrial(stage);
    sendOrFail(stage, drive::Scenario().tap(drive::Key::PageDown).tap(drive::Key::PageDown));
    const ListPosition left = readOrFail(stage);
    if (left.firstRow <= 0 || left.current < 0)
        throw TrialFailure{QStringLiteral("two pages down left the list at %1").arg(left.toString())};
    closeWithEscape(stage);
    openDialog(stage);
    const ListPosition shown = readOrFail(stage);
    return {shown == left, QStringLiteral("left at %1, opened again at %2").arg(left.toString(), shown.toString())};
}

// Two wheel steps, Escape and two more steps in one burst. Held: the dialog
// closes, and opened again shows the list as the two steps before Escape
// leave it, which the first trial learns from a burst of those two alone.
Verdict escapeDuringWheel(Stage &stage)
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
    actionOrFail(stage,
                 stage.actions.waitForDialogClosed(stage.dialog, QStringLiteral("Escape amid the wheel's steps")));
    openDialog(stage);
    const ListPosition shown = readOrFail(stage);
    return {shown.firstRow == stage.afterTwoSteps->firstRow,
            QStringLiteral("opened again at %1, where the steps before Escape leave %2")
                .arg(shown.toString(), stage.afterTwoSteps->toString())};
}

// Escape and Space at once: Escape closes the dialog, and Space would press
// the window's button, which has the focus, and open it again, but it was
// typed while the dialog still had the keyboard. Held: the dialog stays
// closed once the program has answered, as the unloaded twin's does.
Verdict keyWhileClosing(Stage &stage)
{
    startTrial(stage);
    sendOrFail(stage, drive::Scenario().tap(drive::Key::Escape).tap(drive::Key::Space));
    answerOrFail(stage);
    answerOrFail(stage);
    return {stage.actions.shownDialog() == drive::noWindow, QStringLiteral("the dialog was shown again")};
}

// With the dialog closed, a double click on the button: two presses and two
// releases in one burst. Held: one dialog opens, and once Escape has closed
// it none follows, for the second click met a window the dialog blocks.
Verdict doubleRelease(Stage &stage)
{
    startTrial(stage);
    closeWithEscape(stage);
    actionOrFail(stage, stage.actions.waitForButton());
    sendOrFail(stage, drive::Scenario()
                          .moveTo(stage.actions.buttonPosition())
                          .press()
                          .release()
                          .press()
                          .release()
                          .moveTo(stage.parking));
    actionOrFail(stage, stage.actions.waitForDialog(QStringLiteral("a double click on the button")));
    stage.dialog = stage.actions.dialog();
    answerOrFail(stage);
    const int opened = shownDialogs(stage);
    closeWithEscape(stage);
    answerOrFail(stage);
    answerOrFail(stage);
    const bool again = stage.actions.shownDialog() != drive::noWindow;
    return {opened == 1 && !again, QStringLiteral("%1 dialogs shown at once%2")
                                       .arg(opened)
                                       .arg(again ? QStringLiteral(", and one again after Escape") : QString())};
}

// The scroll bar's handle pressed, dragged down by half its travel in
// steps of a hand and released, all in one burst. Held: the list shows the
// rows for where the handle was let go.
Verdict dragTheHandle(Stage &stage)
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
    const ListPosition shown = readOrFail(stage);
    const int expected = stage.list.firstRowForHandleAt(travel);
    return {shown.firstRow == expected,
            QStringLiteral("the list at %1, where the handle let go shows row %2 first").arg(shown.toString()).arg(expected)};
}

// "0" and "5" typed in one burst, well within the toolkit's interval for
// one search, once the interval since the trial before has passed: keys
// typed within it would go on that search. Held: "050" is current.
Verdict typeToJump(Stage &stage)
{
    startTrial(stage);
    if (stage.typed)
        stage.context.sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            qMax(Clock::duration::zero(), *stage.typed + searchInterval - Clock::now())));
    stage.typed = Clock::now();
    sendOrFail(stage, drive::Scenario().type('0').type('5'));
    const ListPosition shown = readOrFail(stage);
    return {shown.current == 50, QStringLiteral("the list at %1").arg(shown.toString())};
}

// The window manager's close of the window while the dialog is open.
// Held: the toolkit refuses the close of a window a modal dialog blocks,
// and both stay; the run's last step then closes the window, which must
// end the program with status 0.
Verdict closeUnderModal(Stage &stage)
{
    testbed::TestBedActions &actions = stage.actions;
    if (!driverOf(stage).isWindowShown(actions.window()))
        throw TrialFailure{QStringLiteral("the window is gone")};
    if (actions.shownDialog() == drive::noWindow)
        openDialog(stage);
    actionOrFail(stage, actions.requestClose(actions.window()));
    answerOrFail(stage);
    answerOrFail(stage);
    const bool windowStayed = driverOf(stage).isWindowShown(actions.window());
    const bool dialogStayed = actions.shownDialog() == stage.dialog;
    return {windowStayed && dialogStayed,
            QStringLiteral("the window %1, the dialog %2")
                .arg(windowStayed ? QStringLiteral("stayed") : QStringLiteral("closed"),
                     dialogStayed ? QStringLiteral("stayed") : QStringLiteral("closed"))};
}

const Check checks[] = {
    {"wheel-then-leave", wheelThenLeave, false},
    {"reopen-keeps-position", reopenKeepsPosition, false},
    {"escape-during-wheel", escapeDuringWheel, false},
    {"key-while-closing", keyWhileClosing, false},
    {"double-release", doubleRelease, false},
    {"drag-the-handle", dragTheHandle, false},
    {"type-to-jump", typeToJump, false},
    {"close-under-modal", closeUnderModal, true},
};

// The checks of the run's options that may end the program, or those that
// may not; returns the dialog open at the end, noWindow if none is.
drive::WindowId takeChecks(RunContext &context, drive::WindowId window, drive::WindowId dialog, QPoint parking,
                           bool closing)
{
    const SessionOptions &options = context.options;
    const QString label = context.result.configuration.label();
    testbed::TestBedActions actions(context.driver, context.program, options.stepTimeout);
    actions.setWindow(window);
    ListScreen list(context.driver, [&context, &actions] { return waitForAnswer(context, actions); },
                    options.stepTimeout);
    const auto asked = [&](const Check &check) {
        return check.mayEndTheProgram == closing && options.behaviours.contains(QLatin1String(check.name));
    };
    if (std::none_of(std::cbegin(checks), std::cend(checks), asked))
        return dialog;
    // Without the pictures of its list no trial has a start to go from.
    QString unlearned;
    if (!closing && !list.learn(dialog)) {
        context.checkAlive();
        unlearned = list.lastError();
    }
    Stage stage{context, actions, list, dialog, parking, std::nullopt, std::nullopt};
    for (const Check &check : checks) {
        if (!asked(check))
            continue;
        const QString name = QLatin1String(check.name);
        BehaviourOutcome outcome{name, options.behaviourTrials, 0, {}};
        for (int trial = 0; trial < options.behaviourTrials; ++trial) {
            context.progress(QStringLiteral("%1: %2 %3 %4/%5")
                                 .arg(label, stepName(context.step), name)
                                 .arg(trial + 1)
                                 .arg(options.behaviourTrials));
            try {
                if (!unlearned.isEmpty())
                    throw TrialFailure{unlearned};
                const Verdict verdict = check.trial(stage);
                if (verdict.held)
                    ++outcome.held;
                else
                    outcome.notes << QStringLiteral("trial %1: %2").arg(trial + 1).arg(verdict.seen);
            } catch (const TrialFailure &failure) {
                outcome.notes << QStringLiteral("trial %1 could not be taken: %2").arg(trial + 1).arg(failure.reason);
            }
        }
        context.result.behaviours << outcome;
    }
    // What follows the checks that leave the program as they found it
    // wants the dialog open, as the run opened it.
    if (!closing && actions.shownDialog() == drive::noWindow) {
        try {
            openDialog(stage);
        } catch (const TrialFailure &failure) {
            throw StepFailure{context.step, failure.reason};
        }
    }
    return actions.shownDialog();
}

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
    return takeChecks(context, window, dialog, parking, false);
}

void checkClosingBehaviours(RunContext &context, drive::WindowId window, drive::WindowId dialog, QPoint parking)
{
    takeChecks(context, window, dialog, parking, true);
}

} // namespace probe
