#include "tour.h"

#include "atomicfile.h"
#include "commandline.h"
#include "interruption.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QThread>

namespace {

using Clock = std::chrono::steady_clock;

// How long the tour waits for anything the desktop or the program is to do.
constexpr drive::Milliseconds waitLimit{15000};

// What the tour says of each kind of desktop where the steps differ in how
// they are done, not in what they do.
struct Wording
{
    const char *heading;
    const char *startDesktop;
    const char *startProgram;
    const char *moveDialog;
    const char *saveScreenshot;
    const char *closeWindow;
};

const Wording &wordingFor(const QString &platform)
{
    static const Wording x11{
        "loadbed tour: the test bed on a private desktop, driven with real input",
        "start a private desktop (Xvfb, openbox, a session bus)",
        "start the test bed",
        "drag the dialog by its title bar to beside the window",
        "save a screenshot of the window and the dialog",
        "close the window as a window manager does (WM_DELETE_WINDOW)",
    };
    static const Wording wayland{
        "loadbed tour: the test bed on a private Wayland desktop, driven with real input",
        "start a private Wayland desktop (headless sway, virtual keyboard and pointer, a session bus)",
        "start the test bed on Qt's Wayland platform",
        "move the dialog to beside the window (sway's move position)",
        "save a screenshot of the window and the dialog (screencopy)",
        "close the window as the compositor does (xdg_toplevel.close)",
    };
    return platform == QLatin1String("wayland") ? wayland : x11;
}

template<typename Condition>
bool pollUntil(Condition condition, drive::Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace

Tour::Tour(const Settings &settings, drive::AbstractDesktop &desktop)
    : settings(settings), desktop(desktop)
{
}

int Tour::run()
{
    printTourLine(QString::fromUtf8(wordingFor(desktop.platform()).heading) + QLatin1Char('\n'));
    const QList<TourStep> table = steps();
    int number = 0;
    for (const TourStep &step : table) {
        if (!takeTourStep(++number, step, [this] { return program.standardError(); })) {
            const int signalNumber = cli::interruptionSignal();
            if (signalNumber)
                return cli::exitCodeForSignal(signalNumber);
            return step.setsUp || screenshotUnwritable ? cli::SetupFailed : cli::StepFailed;
        }
    }
    printTourLine(QStringLiteral("screenshot: %1\n").arg(screenshotPath));
    printTourLine(QStringLiteral("program exit status: %1\n").arg(program.exitCode()));
    return program.exitCode() == 0 ? cli::Done : cli::StepFailed;
}

QString Tour::screenshotFile(const QString &outputDirectory)
{
    return QFileInfo(QDir(outputDirectory), QStringLiteral("window-and-dialog.png")).absoluteFilePath();
}

QList<TourStep> Tour::steps()
{
    // Whatever a step was doing, a part of the desktop that has gone is the
    // reason; a step done on a desktop that lost one fails with it.
    const auto step = [this](bool (Tour::*action)(QString *)) {
        return [this, action](QString *detail) {
            const bool done = (this->*action)(detail);
            if (!desktop.isStarted())
                return done;
            const QString ended = done ? desktop.partThatEnded() : endedPartOfDesktop();
            if (ended.isEmpty())
                return done;
            *detail = done ? ended : QStringLiteral("%1 (%2)").arg(*detail, ended);
            return false;
        };
    };
    const Wording wording = wordingFor(desktop.platform());
    return {
        {wording.startDesktop, step(&Tour::startDesktop), true},
        {wording.startProgram, step(&Tour::startProgram)},
        {"release the button \"Show Dialog Box ...\" with a click", step(&Tour::openDialog)},
        {wording.moveDialog, step(&Tour::moveDialogAside)},
        {"scroll the list with the mouse wheel", step(&Tour::scrollWithWheel)},
        {"scroll the list with the arrow keys", step(&Tour::scrollWithKeys)},
        {"watch the GUI thread for a second with the dialog open", step(&Tour::watchLoad)},
        {wording.saveScreenshot, step(&Tour::saveScreenshot)},
        {"close the dialog with Escape", step(&Tour::closeDialog)},
        {wording.closeWindow, step(&Tour::closeWindow)},
        {"stop the desktop", step(&Tour::stopDesktop)},
    };
}

// A server killed under a step closes its sockets a moment before its
// parent can see that it has ended.
QString Tour::endedPartOfDesktop()
{
    QString ended;
    pollUntil(
        [this, &ended] {
            ended = desktop.partThatEnded();
            return !ended.isEmpty() || !desktop.driver().isServerRunning();
        },
        drive::Milliseconds(1000));
    if (ended.isEmpty() && !desktop.driver().isServerRunning())
        ended = QStringLiteral("%1 has ended").arg(desktop.driver().serverName());
    return ended;
}

bool Tour::parkPointer()
{
    return desktop.driver().pointerMotion(desktop.driver().screenRect().bottomRight());
}

bool Tour::startDesktop(QString *detail)
{
    if (!desktop.start(detail))
        return false;
    *detail = desktop.describe();
    return true;
}

bool Tour::startProgram(QString *detail)
{
    if (!program.start(settings.program, settings.programArguments, desktop.environment(), detail))
        return false;
    cli::setProgramUnderTest(program.pid());
    actions.emplace(desktop.driver(), program, waitLimit);
    if (!actions->waitForWindow()) {
        *detail = actions->lastError();
        return false;
    }
    window = actions->window();
    *detail = QStringLiteral("%1, pid %2, window %3")
                  .arg(settings.program)
                  .arg(program.pid())
                  .arg(desktop.driver().windowName(window));
    return true;
}

bool Tour::openDialog(QString *detail)
{
    if (!actions->openDialog()) {
        *detail = actions->lastError();
        return false;
    }
    dialog = actions->dialog();
    *detail = QStringLiteral("dialog %1 is open").arg(desktop.driver().windowName(dialog));
    return true;
}

// The desktop puts the dialog over the middle of the screen, on top of the
// window; a user would move it aside to see both.
bool Tour::moveDialogAside(QString *detail)
{
    drive::DesktopDriver &driver = desktop.driver();
    const QRect windowFrame = driver.frameGeometry(window);
    const QRect dialogFrame = driver.frameGeometry(dialog);
    const int gap = 24;
    QPoint target(windowFrame.right() + 1 + gap, windowFrame.top());
    if (target.x() + dialogFrame.width() > driver.screenRect().width())
        target.setX(windowFrame.left() - gap - dialogFrame.width());
    const bool moved = driver.moveWindow(dialog, target, waitLimit, detail);
    const bool apart = moved
        && pollUntil([&] { return !driver.frameGeometry(dialog).intersects(driver.frameGeometry(window)); },
                     waitLimit);
    // No hover in the screenshot.
    if (!parkPointer()) {
        *detail = driver.lastError();
        return false;
    }
    if (moved && !apart)
        *detail = QStringLiteral("the dialog still covers the window");
    return apart;
}

bool Tour::listChangesAfter(const std::function<bool()> &input, QString *detail, const char *what)
{
    drive::DesktopDriver &driver = desktop.driver();
    const QRect area = driver.windowGeometry(dialog);
    const QImage before = driver.grabSettled(area, waitLimit);
    if (!input()) {
        *detail = driver.lastError();
        return false;
    }
    const bool changed = pollUntil(
        [&] {
            const QImage now = driver.grabSettled(area, waitLimit);
            return !now.isNull() && now != before;
        },
        waitLimit);
    if (!changed)
        *detail = QStringLiteral("the list did not move on %1").arg(QLatin1String(what));
    return changed;
}

// The pointer goes over the list before the first picture and stays there
// until the list has moved: its hover highlight is then in both pictures,
// and the wheel's steps come with the pointer where they were sent. Qt 6.11
// on Wayland drops the steps when the busy program reads the pointer's
// entry, the steps and its leaving all at once; a user's pointer stays
// where the wheel turns.
bool Tour::scrollWithWheel(QString *detail)
{
    drive::DesktopDriver &driver = desktop.driver();
    const QPoint overList = driver.windowGeometry(dialog).center();
    if (!driver.pointerMotion(overList)) {
        *detail = driver.lastError();
        return false;
    }
    const bool scrolled = listChangesAfter([&] { return driver.wheel(overList, 5); }, detail, "the wheel");
    return parkPointer() && scrolled;
}

bool Tour::scrollWithKeys(QString *detail)
{
    const int presses = 40;
    const bool moved = listChangesAfter(
        [&] {
            for (int i = 0; i < presses; ++i) {
                if (!desktop.driver().keyTap(drive::Key::Down))
                    return false;
            }
            return true;
        },
        detail, "Down");
    if (moved)
        *detail = QStringLiteral("Down %1 times").arg(presses);
    return moved;
}

// Each 10 ms sleep of the load timer makes the GUI thread give up the
// processor once: the count of voluntary context switches shows the load.
bool Tour::watchLoad(QString *detail)
{
    drive::Milliseconds measured(0);
    const long long switches = program.voluntaryContextSwitchesOver(drive::Milliseconds(1000), &measured);
    if (switches < 0) {
        *detail = QStringLiteral("the program is gone");
        return false;
    }
    const double seconds = double(measured.count()) / 1000.0;
    *detail = QStringLiteral("it gave up the processor %1 times in %2 s (%3 a second): the load timer's sleeps")
                  .arg(switches)
                  .arg(seconds, 0, 'f', 2)
                  .arg(double(switches) / seconds, 0, 'f', 0);
    return true;
}

bool Tour::saveScreenshot(QString *detail)
{
    drive::DesktopDriver &driver = desktop.driver();
    const int margin = 16;
    const QRect area = driver.frameGeometry(window)
                           .united(driver.frameGeometry(dialog))
                           .adjusted(-margin, -margin, margin, margin)
        & driver.screenRect();
    const QImage image = driver.grabSettled(area, waitLimit);
    if (image.isNull()) {
        *detail = QStringLiteral("the screen did not come to rest");
        return false;
    }
    // Only the directory itself is made, never its parents: a mistyped
    // path leaves no tree of directories behind.
    const QFileInfo directory(QDir::cleanPath(settings.outputDirectory));
    if (!directory.isDir() && !QDir(directory.absolutePath()).mkdir(directory.fileName())) {
        *detail = QStringLiteral("cannot create %1").arg(settings.outputDirectory);
        return false;
    }
    screenshotPath = screenshotFile(settings.outputDirectory);
    if (!cli::writeAtomically(screenshotPath, image, detail)) {
        screenshotUnwritable = true;
        return false;
    }
    *detail = screenshotPath;
    return true;
}

bool Tour::closeDialog(QString *detail)
{
    if (!actions->closeDialogWithEscape()) {
        *detail = actions->lastError();
        return false;
    }
    return true;
}

// After the close the program is to end by itself, with no crash; its
// status is the tour's.
bool Tour::closeWindow(QString *detail)
{
    if (!actions->closeWindow()) {
        *detail = actions->lastError();
        return false;
    }
    cli::setProgramUnderTest(-1);
    *detail = QStringLiteral("the program ended with status %1").arg(program.exitCode());
    return true;
}

// What a program starts for itself, such as a session bus of its own, is
// not stopped by anyone when it ends; the desktop finds it by its mark.
bool Tour::stopDesktop(QString *detail)
{
    const QStringList left = desktop.stop();
    if (!left.isEmpty()) {
        *detail = QStringLiteral("left running, now stopped: %1").arg(left.join(QLatin1String(", ")));
        return false;
    }
    *detail = QStringLiteral("nothing left running");
    return true;
}
