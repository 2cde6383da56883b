#include "behaviours.h"

#include "runcontext.h"

#include <QImage>
#include <QRect>

namespace probe {

namespace {

using std::chrono::milliseconds;

// Long enough for an input that waits several blocks to have been painted;
// the grab after it then waits until the screen has come to rest.
const milliseconds answerTime(200);

// Where a check's trials take place. start is what the screen showed when
// the first trial began: every later one waits until it shows that again,
// so that no trial starts from what the one before left behind.
struct Stage
{
    drive::WindowId dialog = drive::noWindow;
    QPoint parking;
    QImage start;
};

using Trial = bool (*)(RunContext &context, Stage &stage);

struct Check
{
    const char *name;
    Trial trial;
};

void tapOrFail(RunContext &context, drive::Key key)
{
    if (!context.driver.keyTap(key))
        throw StepFailure{context.step, context.driver.lastError()};
}

QImage grabOrFail(RunContext &context, const QRect &area)
{
    context.checkAlive();
    QImage grab = context.driver.grabSettled(area, context.options.stepTimeout);
    if (grab.isNull()) {
        context.checkAlive();
        throw StepFailure{context.step, QStringLiteral("the dialog did not come to rest on the screen within %1 ms")
                                            .arg(context.options.stepTimeout.count())};
    }
    return grab;
}

// The list's first rows, well above the pointer's way through the middle
// of the dialog: a row lit up under a passing pointer is not the list
// moving, and a step of the wheel takes every one of them out of view.
QRect topRowsOf(const QRect &dialog)
{
    return QRect(dialog.left(), dialog.top(), dialog.width(), dialog.height() / 4);
}

// The screen at rest in area once it shows the stage's start, or, for the
// first trial, as it is once the keys that made it have been painted: a
// paint that waits several blocks (a key under a screen reader does) can
// come after the screen has looked at rest.
QImage grabTheStart(RunContext &context, const QRect &area, Stage &stage)
{
    if (stage.start.isNull())
        context.sleepFor(answerTime);
    const Clock::time_point deadline = Clock::now() + context.options.stepTimeout;
    for (;;) {
        QImage shown = grabOrFail(context, area);
        if (stage.start.isNull())
            stage.start = shown;
        if (shown == stage.start)
            return shown;
        if (Clock::now() >= deadline)
            throw StepFailure{context.step, QStringLiteral("the dialog did not come back to where the trials start "
                                                           "within %1 ms")
                                                .arg(context.options.stepTimeout.count())};
    }
}

// The pointer comes into the list, turns the wheel a step down and leaves
// the window, all within one block of the GUI thread, which then reads the
// entry, the step and the leave at once. Held: the list moved. Each trial
// starts at the top of the list with its first entry current; End comes
// first because Home alone does not scroll back where the first entry is
// current already.
bool wheelThenLeave(RunContext &context, Stage &stage)
{
    drive::DesktopDriver &driver = context.driver;
    tapOrFail(context, drive::Key::End);
    tapOrFail(context, drive::Key::Home);
    const QRect geometry = driver.windowGeometry(stage.dialog);
    const QImage before = grabTheStart(context, topRowsOf(geometry), stage);
    if (!driver.send(drive::Scenario().moveTo(geometry.center()).wheel(1).moveTo(stage.parking)))
        throw StepFailure{context.step, driver.lastError()};
    context.sleepFor(answerTime);
    return grabOrFail(context, topRowsOf(geometry)) != before;
}

const Check checks[] = {
    {"wheel-then-leave", wheelThenLeave},
};

} // namespace

QStringList behaviourNames()
{
    QStringList names;
    for (const Check &check : checks)
        names << QLatin1String(check.name);
    return names;
}

void checkBehaviours(RunContext &context, drive::WindowId dialog, QPoint parking)
{
    const SessionOptions &options = context.options;
    const QString label = context.result.configuration.label();
    for (const Check &check : checks) {
        const QString name = QLatin1String(check.name);
        if (!options.behaviours.contains(name))
            continue;
        BehaviourOutcome outcome{name, options.behaviourTrials, 0};
        Stage stage{dialog, parking, QImage()};
        for (int trial = 0; trial < options.behaviourTrials; ++trial) {
            context.progress(QStringLiteral("%1: %2 %3 %4/%5")
                                 .arg(label, stepName(context.step), name)
                                 .arg(trial + 1)
                                 .arg(options.behaviourTrials));
            if (check.trial(context, stage))
                ++outcome.held;
        }
        context.result.behaviours << outcome;
    }
}

} // namespace probe
